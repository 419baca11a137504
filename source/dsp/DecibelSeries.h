#pragma once

#include <cstdint>
#include <cstring>

// The series behind the block decibel conversions, for vectors of any width: four lanes in the
// portable form (FastMath.cpp), eight and sixteen in the wide ones (FastMathWide.cpp,
// FastMathWide16.cpp). Each width computes every lane with the same steps, so the eight- and
// sixteen-lane forms agree bit for bit. log agrees with std::log and exp with std::exp to within
// a part in ten million over the range the detectors use (positive normal inputs; |x| < 87 for
// exp).
// The series fuse their multiply-adds where the source is built for a processor that has them
// (the wide forms always): a third fewer instructions, and each step is rounded once instead of
// twice, so the results stay within the same part in ten million of the exact values, though
// not bit for bit the same as the unfused form's.
#pragma clang fp contract(fast)
namespace kel
{
// Internal to each source that includes this, so that no instance built for one processor can
// stand in for another's.
namespace
{
template <int width>
struct DecibelLanes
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

    static Float log (Float x) noexcept
    {
        // x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s), s = (m - 1) / (m + 1).
        const Int i = bits (x);
        Int e = ((i >> 23) & 0xff) - 127;
        Float m = fromBits ((i & 0x007fffff) | 0x3f800000);
        const Int high = m > splat (1.41421356f);
        m = select (high, m * 0.5f, m);
        e = e - high; // high is -1 where set

        const Float s = (m - 1.0f) / (m + 1.0f);
        const Float s2 = s * s;
        const Float series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
        return __builtin_convertvector (e, Float) * 0.693147180559945f + 2.0f * s * series;
    }

    static Float exp (Float x) noexcept
    {
        // e^x = 2^n e^r with n = round(x / ln 2) and |r| <= ln 2 / 2, ln 2 split in two for accuracy.
        const Float t = x * 1.44269504088896f + 0.5f;
        Int n = __builtin_convertvector (t, Int);
        n = n + (__builtin_convertvector (n, Float) > t); // truncation to floor for negative t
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
} // namespace kel
