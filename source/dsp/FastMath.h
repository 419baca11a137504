#pragma once

#include <cstdint>
#include <cstring>

namespace kel
{
// Four floats processed together, for the detectors that follow several bands or both channels
// at once.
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
