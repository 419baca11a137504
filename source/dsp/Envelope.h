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

// Moves an envelope towards x, with the rising coefficient while x is above it.
inline void follow (float& env, float x, float rising, float falling) noexcept
{
    const float c = x > env ? rising : falling;
    env = (1.0f - c) * x + c * env;
}
} // namespace kel
