#pragma once

#include "dsp/Biquad.h"
#include "dsp/Pi.h"

namespace kel
{
// Second-order high- or low-pass at fc with quality q (0.7071 for a Butterworth section);
// fc is used as given.
void designPass (Biquad& out, bool highPass, double fc, double sampleRate, double q) noexcept;

// Band-pass with a 0 dB peak at fc and quality q.
void designBandPass (Biquad& out, double fc, double sampleRate, double q) noexcept;
} // namespace kel
