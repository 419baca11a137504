#pragma once

#include "dsp/Biquad.h"
#include "dsp/FastMath.h"

#include <cstdint>
#include <cstring>

namespace kel
{
using Float2 = float __attribute__ ((vector_size (8)));
// Eight floats: typically four lanes of one channel beside the same four of the other.
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = std::int32_t __attribute__ ((vector_size (32)));

inline Float8 splat8 (float x) noexcept { return Float8 { x, x, x, x, x, x, x, x }; }

// Four lanes of a, then four of b.
inline Float8 halves (float a, float b) noexcept { return Float8 { a, a, a, a, b, b, b, b }; }

inline Float8 select (Int8 mask, Float8 a, Float8 b) noexcept
{
    Int8 x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    const Int8 z = (mask & x) | (~mask & y);
    Float8 r;
    std::memcpy (&r, &z, sizeof r);
    return r;
}

inline Float8 magnitude (Float8 x) noexcept
{
    Int8 i;
    std::memcpy (&i, &x, sizeof i);
    i &= 0x7fffffff;
    std::memcpy (&x, &i, sizeof x);
    return x;
}

// Independent second-order sections as the lanes of one vector; each lane computes exactly what
// its scalar `Biquad` would, and the recursions share one chain of instructions.
template <typename Vector>
struct SectionLanes
{
    static constexpr int width = (int) (sizeof (Vector) / sizeof (float));
    Vector b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {};

    SectionLanes() = default;
    explicit SectionLanes (const Biquad* const (&sections)[width]) noexcept
    {
        takeCoefficients (sections);
        for (int k = 0; k < width; ++k)
        {
            z1[k] = sections[k]->z1;
            z2[k] = sections[k]->z2;
        }
    }

    // The sections' coefficients, the states staying as they are.
    void takeCoefficients (const Biquad* const (&sections)[width]) noexcept
    {
        for (int k = 0; k < width; ++k)
        {
            const Biquad& s = *sections[k];
            b0[k] = s.b0;
            b1[k] = s.b1;
            b2[k] = s.b2;
            a1[k] = s.a1;
            a2[k] = s.a2;
        }
    }

    Vector process (Vector x) noexcept
    {
        const Vector y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Hands the states back to the scalar sections; a null entry keeps its lane's state to itself.
    void store (Biquad* const (&sections)[width]) const noexcept
    {
        for (int k = 0; k < width; ++k)
            if (sections[k] != nullptr)
            {
                sections[k]->z1 = z1[k];
                sections[k]->z2 = z2[k];
            }
    }
};

using BiquadPair = SectionLanes<Float2>;
using BiquadLanes8 = SectionLanes<Float8>;

// std::clamp lane by lane.
template <typename Vector>
inline Vector clampLanes (Vector x, Vector low, Vector high) noexcept
{
    return select (x < low, low, select (high < x, high, x));
}

// `follow` lane by lane, with a rising and a falling coefficient per lane.
template <typename Vector>
inline void followLanes (Vector& env, Vector x, Vector rising, Vector falling) noexcept
{
    const Vector up = (1.0f - rising) * x + rising * env;
    const Vector down = (1.0f - falling) * x + falling * env;
    env = select (x > env, up, down);
}
} // namespace kel
