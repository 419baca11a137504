#include "dsp/FastMathWide.h"

#include <cstdint>
#include <cstring>

// Built with AVX2 and FMA enabled (see CMakeLists.txt); called only when wideAvailable(), which
// lives with the portable code since it must run anywhere.
namespace kel
{
namespace
{
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = std::int32_t __attribute__ ((vector_size (32)));

Float8 splat8 (float x) noexcept { return Float8 { x, x, x, x, x, x, x, x }; }

Int8 bits8 (Float8 x) noexcept
{
    Int8 i;
    std::memcpy (&i, &x, sizeof i);
    return i;
}

Float8 fromBits8 (Int8 i) noexcept
{
    Float8 x;
    std::memcpy (&x, &i, sizeof x);
    return x;
}

Float8 select8 (Int8 mask, Float8 a, Float8 b) noexcept
{
    return fromBits8 ((mask & bits8 (a)) | (~mask & bits8 (b)));
}

// The same series as the four-wide log4 and exp4.
Float8 log8 (Float8 x) noexcept
{
    const Int8 i = bits8 (x);
    Int8 e = ((i >> 23) & 0xff) - 127;
    Float8 m = fromBits8 ((i & 0x007fffff) | 0x3f800000);
    const Int8 high = m > splat8 (1.41421356f);
    m = select8 (high, m * 0.5f, m);
    e = e - high;

    const Float8 s = (m - 1.0f) / (m + 1.0f);
    const Float8 s2 = s * s;
    const Float8 series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    return __builtin_convertvector (e, Float8) * 0.693147180559945f + 2.0f * s * series;
}

Float8 exp8 (Float8 x) noexcept
{
    const Float8 t = x * 1.44269504088896f + 0.5f;
    Int8 n = __builtin_convertvector (t, Int8);
    n = n + (__builtin_convertvector (n, Float8) > t);
    const Float8 nf = __builtin_convertvector (n, Float8);
    const Float8 r = (x - nf * 0.693145751953125f) - nf * 1.428606765330187e-06f;
    const Float8 p = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
    return p * fromBits8 ((n + 127) << 23);
}

// The tail of a block goes through a full vector padded with ones (log) or zeros (exp).
template <typename Convert>
void blocks (const float* in, float* out, int n, float padding, Convert&& convert) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Float8 x;
        std::memcpy (&x, in + i, sizeof x);
        const Float8 y = convert (x);
        std::memcpy (out + i, &y, sizeof y);
    }
    if (i < n)
    {
        Float8 x = splat8 (padding);
        std::memcpy (&x, in + i, sizeof (float) * (size_t) (n - i));
        const Float8 y = convert (x);
        std::memcpy (out + i, &y, sizeof (float) * (size_t) (n - i));
    }
}
} // namespace

void toDbWide2 (const float* in, float* outDb, int n) noexcept
{
    blocks (in, outDb, n, 1.0f, [] (Float8 x) { return 8.6858896380650365f * log8 (x); });
}

void fromDbWide2 (const float* db, float* out, int n) noexcept
{
    blocks (db, out, n, 0.0f, [] (Float8 x) { return exp8 (x * 0.11512925464970229f); });
}
} // namespace kel
