#pragma once

#include <cmath>

namespace kel
{
// -100 dB and below is silence, so a fader at its floor really mutes.
inline float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}
} // namespace kel
