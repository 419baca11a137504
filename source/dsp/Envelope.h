#pragma once

#include <cmath>

namespace kel
{
// The one-pole coefficient exp(-1 / (T rate)) of a time constant of T seconds.
inline float smoothingCoefficient (double seconds, double sampleRate) noexcept
{
    return (float) std::exp (-1.0 / (seconds * sampleRate));
}

// The share of the remaining distance a one-pole covers per sample: 1 - exp(-1 / (T rate)).
inline float smoothingStep (double seconds, double sampleRate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

// Moves an envelope towards x, with the rising coefficient while x is above it. Both moves are
// worked out and one is kept, so that the comparison is not on the path from one sample's
// envelope to the next.
inline void follow (float& env, float x, float rising, float falling) noexcept
{
    const float up = (1.0f - rising) * x + rising * env;
    const float down = (1.0f - falling) * x + falling * env;
    env = x > env ? up : down;
}
} // namespace kel
