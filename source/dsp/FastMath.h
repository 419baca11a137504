#pragma once

#include <cstdint>
#include <cstring>

namespace kel
{
// Four floats processed together, for the detectors that take a logarithm or an exponential of
// several bands each sample. log4 and exp4 agree with std::log and std::exp to within a part in
// ten million over the range the detectors use (positive normal inputs; |x| < 87 for exp4).
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = std::int32_t __attribute__ ((vector_size (16)));

inline Float4 splat (float x) noexcept { return Float4 { x, x, x, x }; }

inline Int4 bits (Float4 x) noexcept
{
    Int4 i;
    std::memcpy (&i, &x, sizeof i);
    return i;
}

inline Float4 fromBits (Int4 i) noexcept
{
    Float4 x;
    std::memcpy (&x, &i, sizeof x);
    return x;
}

// Lane by lane: where the mask is set (all ones), a; elsewhere b.
inline Float4 select (Int4 mask, Float4 a, Float4 b) noexcept
{
    return fromBits ((mask & bits (a)) | (~mask & bits (b)));
}

inline Float4 log4 (Float4 x) noexcept
{
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s), s = (m - 1) / (m + 1).
    const Int4 i = bits (x);
    Int4 e = ((i >> 23) & 0xff) - 127;
    Float4 m = fromBits ((i & 0x007fffff) | 0x3f800000);
    const Int4 high = m > splat (1.41421356f);
    m = select (high, m * 0.5f, m);
    e = e - high; // high is -1 where set

    const Float4 s = (m - 1.0f) / (m + 1.0f);
    const Float4 s2 = s * s;
    const Float4 series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    return __builtin_convertvector (e, Float4) * 0.693147180559945f + 2.0f * s * series;
}

inline Float4 exp4 (Float4 x) noexcept
{
    // e^x = 2^n e^r with n = round(x / ln 2) and |r| <= ln 2 / 2, ln 2 split in two for accuracy.
    const Float4 t = x * 1.44269504088896f + 0.5f;
    Int4 n = __builtin_convertvector (t, Int4);
    n = n + (__builtin_convertvector (n, Float4) > t); // truncation to floor for negative t
    const Float4 nf = __builtin_convertvector (n, Float4);
    const Float4 r = (x - nf * 0.693145751953125f) - nf * 1.428606765330187e-06f;
    const Float4 p = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
    return p * fromBits ((n + 127) << 23);
}
} // namespace kel

namespace kel
{
// 20 log10 of n positive values, several at a time.
void toDb (const float* in, float* outDb, int n) noexcept;

// 10^(dB / 20) of n values, several at a time.
void fromDb (const float* db, float* out, int n) noexcept;

// The four-wide forms that run on any x86-64 processor; toDb and fromDb use them unless the
// processor has AVX2 and fused multiply-add, when they use the wide forms (FastMathWide.h).
void toDbPortable (const float* in, float* outDb, int n) noexcept;
void fromDbPortable (const float* db, float* out, int n) noexcept;
} // namespace kel
