#pragma once

#include <cmath>

namespace kel
{
// -100 dB and below is silence, so a fader at its floor really mutes.
inline float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

// The per-sample conversions of the level detectors, through the natural logarithm and
// exponential, which are several times cheaper than log10 and pow and agree with them to well
// within a part in a million.
inline float toDb (float gain) noexcept
{
    return 8.6858896380650365f * std::log (gain); // 20 / ln 10
}

inline float fromDb (float db) noexcept
{
    return std::exp (db * 0.11512925464970229f); // ln 10 / 20
}
} // namespace kel
