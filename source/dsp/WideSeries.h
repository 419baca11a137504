#pragma once

#include <cstdint>
#include <cstring>

// The series behind the wide decibel conversions, for vectors of any width. Only the sources
// built for the processors that run them include this (FastMathWide.cpp for eight lanes,
// FastMathWide16.cpp for sixteen), so that each width computes every lane with the same steps,
// and the results agree bit for bit whichever width a processor runs.
// The series fuse their multiply-adds: a third fewer instructions, and each step is rounded
// once instead of twice, so the results stay within the same part in ten million of the exact
// values as the four-wide form's, though not bit for bit the same as them.
#pragma clang fp contract(fast)
namespace kel::wide
{
// Internal to each source that includes this, so that no instance built for one processor can
// stand in for another's.
namespace
{
template <int width>
struct Lanes
{
    using Float = float __attribute__ ((vector_size (4 * width)));
    using Int = std::int32_t __attribute__ ((vector_size (4 * width)));

    static Float splat (float x) noexcept { return Float {} + x; }

    static Int bits (Float x) noexcept
    {
        Int i;
        std::memcpy (&i, &x, sizeof i);
        return i;
    }

    static Float fromBits (Int i) noexcept
    {
        Float x;
        std::memcpy (&x, &i, sizeof x);
        return x;
    }

    static Float select (Int mask, Float a, Float b) noexcept { return fromBits ((mask & bits (a)) | (~mask & bits (b))); }

    // The same series as the four-wide log4 and exp4.
    static Float log (Float x) noexcept
    {
        const Int i = bits (x);
        Int e = ((i >> 23) & 0xff) - 127;
        Float m = fromBits ((i & 0x007fffff) | 0x3f800000);
        const Int high = m > splat (1.41421356f);
        m = select (high, m * 0.5f, m);
        e = e - high;

        const Float s = (m - 1.0f) / (m + 1.0f);
        const Float s2 = s * s;
        const Float series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
        return __builtin_convertvector (e, Float) * 0.693147180559945f + 2.0f * s * series;
    }

    static Float exp (Float x) noexcept
    {
        const Float t = x * 1.44269504088896f + 0.5f;
        Int n = __builtin_convertvector (t, Int);
        n = n + (__builtin_convertvector (n, Float) > t);
        const Float nf = __builtin_convertvector (n, Float);
        const Float r = (x - nf * 0.693145751953125f) - nf * 1.428606765330187e-06f;
        const Float p = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
        return p * fromBits ((n + 127) << 23);
    }

    // The tail of a block goes through a full vector padded with ones (log) or zeros (exp).
    template <typename Convert>
    static void blocks (const float* in, float* out, int n, float padding, Convert&& convert) noexcept
    {
        int i = 0;
        for (; i + width <= n; i += width)
        {
            Float x;
            std::memcpy (&x, in + i, sizeof x);
            const Float y = convert (x);
            std::memcpy (out + i, &y, sizeof y);
        }
        if (i < n)
        {
            Float x = splat (padding);
            std::memcpy (&x, in + i, sizeof (float) * (size_t) (n - i));
            const Float y = convert (x);
            std::memcpy (out + i, &y, sizeof (float) * (size_t) (n - i));
        }
    }

    static void toDb (const float* in, float* outDb, int n) noexcept
    {
        blocks (in, outDb, n, 1.0f, [] (Float x) { return 8.6858896380650365f * log (x); });
    }

    static void fromDb (const float* db, float* out, int n) noexcept
    {
        blocks (db, out, n, 0.0f, [] (Float x) { return exp (x * 0.11512925464970229f); });
    }
};
} // namespace
} // namespace kel::wide
