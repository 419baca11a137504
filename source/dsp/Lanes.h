#pragma once

#include "dsp/FastMath.h"
#include "eq/Biquad.h"

namespace kel
{
// Four independent second-order sections as the lanes of one vector; each lane computes exactly
// what its scalar `Biquad` would, and the four recursions share one chain of instructions.
struct BiquadLanes
{
    Float4 b0, b1, b2, a1, a2, z1, z2;

    BiquadLanes() = default;
    BiquadLanes (const Biquad& p, const Biquad& q, const Biquad& r, const Biquad& s)
        : b0 { p.b0, q.b0, r.b0, s.b0 }, b1 { p.b1, q.b1, r.b1, s.b1 }, b2 { p.b2, q.b2, r.b2, s.b2 },
          a1 { p.a1, q.a1, r.a1, s.a1 }, a2 { p.a2, q.a2, r.a2, s.a2 }, z1 { p.z1, q.z1, r.z1, s.z1 },
          z2 { p.z2, q.z2, r.z2, s.z2 }
    {
    }

    Float4 process (Float4 x) noexcept
    {
        const Float4 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Hands the filter states back to the scalar sections.
    void store (Biquad& p, Biquad& q, Biquad& r, Biquad& s) const noexcept
    {
        Biquad* sections[4] = { &p, &q, &r, &s };
        for (int k = 0; k < 4; ++k)
        {
            sections[k]->z1 = z1[k];
            sections[k]->z2 = z2[k];
        }
    }
};

using Float2 = float __attribute__ ((vector_size (8)));

// One section for both channels: lane 0 holds the left channel's coefficients and states, lane 1
// the right's, and each computes exactly what its scalar `Biquad` would.
struct BiquadPair
{
    Float2 b0, b1, b2, a1, a2, z1, z2;

    BiquadPair (const Biquad& l, const Biquad& r)
        : b0 { l.b0, r.b0 }, b1 { l.b1, r.b1 }, b2 { l.b2, r.b2 }, a1 { l.a1, r.a1 }, a2 { l.a2, r.a2 }, z1 { l.z1, r.z1 },
          z2 { l.z2, r.z2 }
    {
    }

    Float2 process (Float2 x) noexcept
    {
        const Float2 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Hands the states back to the scalar sections, the second only when there is one.
    void store (Biquad& l, Biquad* r) const noexcept
    {
        l.z1 = z1[0];
        l.z2 = z2[0];
        if (r != nullptr)
        {
            r->z1 = z1[1];
            r->z2 = z2[1];
        }
    }
};

inline Float4 magnitude (Float4 x) noexcept
{
    return fromBits (bits (x) & 0x7fffffff);
}

// `follow` lane by lane, with a rising and a falling coefficient per lane.
inline void followLanes (Float4& env, Float4 x, Float4 rising, Float4 falling) noexcept
{
    const Float4 up = (1.0f - rising) * x + rising * env;
    const Float4 down = (1.0f - falling) * x + falling * env;
    env = select (x > env, up, down);
}
} // namespace kel
