/*
 * Turns a frequency and a quality into normalised second-order coefficients, dividing by a0 up
 * front because `Biquad::process` has no such term.
 */
#include "dsp/BiquadDesign.h"

#include <cmath>

namespace kel
{
void designPass (Biquad& out, bool highPass, double fc, double sampleRate, double q) noexcept
{
    // fc must lie below half the sample rate: above it the sine, and so alpha, turns negative, a2
    // exceeds 1 and the filter is unstable.
    const double w = 2.0 * pi * fc / sampleRate;
    const double cosw = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cosw / a0, a2 = (1.0 - alpha) / a0;

    if (highPass)
        out.setCoefficients ((1.0 + cosw) / 2.0 / a0, -(1.0 + cosw) / a0, (1.0 + cosw) / 2.0 / a0, a1, a2);
    else
        out.setCoefficients ((1.0 - cosw) / 2.0 / a0, (1.0 - cosw) / a0, (1.0 - cosw) / 2.0 / a0, a1, a2);
}

void designBandPass (Biquad& out, double fc, double sampleRate, double q) noexcept
{
    const double w = 2.0 * pi * fc / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // At a quarter of the sample rate with q = 1, alpha is 0.5 and a0 1.5, so b0 and a2 are 1/3
    // and a1 is about 0.
    out.setCoefficients (alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0);
}
} // namespace kel
