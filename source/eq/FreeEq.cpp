/*
 * Turns a band's type, frequency, Q and gain into biquad coefficients. The pass types become a
 * cascade of one to four sections, while the other types take a single section designed through a
 * GainShape. design() builds that shape itself, so a caller that keeps one and changes just the
 * gain gets the same coefficients. The frequency is capped below half the sample rate on both
 * routes.
 */
#include "eq/FreeEq.h"
#include "dsp/BiquadDesign.h"

#include <cmath>

namespace kel
{
namespace
{
// For the pass types q is a section count, not a resonance: 2.5 rounds to 2 and gives the Q values
// 0.5412 and 1.3066, while 0.3 is raised to 1.
int designCascade (Biquad* out, bool isHighPass, double fc, double sampleRate, double q)
{
    // Row n - 1 holds the Q values that make n second-order sections together a Butterworth filter
    // of order 2n. The zeros are padding that the loop below doesn't reach.
    static const double bw[4][4] = { { 0.7071, 0.0, 0.0, 0.0 },
                                     { 0.5412, 1.3066, 0.0, 0.0 },
                                     { 0.5176, 0.7071, 1.9319, 0.0 },
                                     { 0.5098, 0.6013, 0.9, 2.5629 } };

    // The slope control rounds halves to the even count, as the graph shows it.
    const int n = juce::jlimit (1, FreeEq::maxSections, (int) std::nearbyint (q));
    for (int k = 0; k < n; ++k)
        designPass (out[k], isHighPass, fc, sampleRate, bw[n - 1][k]);
    return n;
}

// 10^(dB/40) through exp, which is cheaper than pow for the dynamic bands' frequent redesigns.
double amplitude (double gainDb)
{
    return std::exp (gainDb * (2.302585092994045684 / 40.0));
}

void designBell (Biquad& out, double cosw, double alpha, double gainDb)
{
    // A is the square root of the linear gain, since the numerator and the denominator each
    // contribute one factor of A at the centre. Negating the gain swaps the two, so a cut undoes
    // an equal boost, and 0 dB leaves the signal unchanged.
    const double A = amplitude (gainDb);
    const double a0 = 1.0 + alpha / A;
    const double b1 = -2.0 * cosw / a0;
    out.setCoefficients ((1.0 + alpha * A) / a0, b1, (1.0 - alpha * A) / a0, b1, (1.0 - alpha / A) / a0);
}

void designShelf (Biquad& out, bool isLow, double cosw, double alpha, double gainDb)
{
    const double A = amplitude (gainDb);
    const double r = 2.0 * std::sqrt (A) * alpha;

    if (isLow)
    {
        const double a0 = (A + 1.0) + (A - 1.0) * cosw + r;
        out.setCoefficients (A * ((A + 1.0) - (A - 1.0) * cosw + r) / a0,
                             2.0 * A * ((A - 1.0) - (A + 1.0) * cosw) / a0,
                             A * ((A + 1.0) - (A - 1.0) * cosw - r) / a0,
                             -2.0 * ((A - 1.0) + (A + 1.0) * cosw) / a0,
                             ((A + 1.0) + (A - 1.0) * cosw - r) / a0);
    }
    else
    {
        const double a0 = (A + 1.0) - (A - 1.0) * cosw + r;
        out.setCoefficients (A * ((A + 1.0) + (A - 1.0) * cosw + r) / a0,
                             -2.0 * A * ((A - 1.0) + (A + 1.0) * cosw) / a0,
                             A * ((A + 1.0) + (A - 1.0) * cosw - r) / a0,
                             2.0 * ((A - 1.0) - (A + 1.0) * cosw) / a0,
                             ((A + 1.0) - (A - 1.0) * cosw - r) / a0);
    }
}

// A first-order lift of the highs added to the dry signal, with a tenth of the lift below the
// corner; the cut is the exact reciprocal of the boost, so that opposite settings cancel.
void designAir (Biquad& out, double t, double gainDb)
{
    const double G = std::pow (10.0, std::abs (gainDb) / 20.0) - 1.0;
    // The gain is h / t at 0 Hz and 1 + G at the top. At +6 dB G is about 0.995, so the highs
    // double while the lows rise by about 0.8 dB.
    const double h = (1.0 + 0.1 * G) * t;

    if (gainDb >= 0.0)
        out.setCoefficients ((h + 1.0 + G) / (1.0 + t), (h - (1.0 + G)) / (1.0 + t), 0.0, (t - 1.0) / (t + 1.0), 0.0);
    else
        out.setCoefficients ((1.0 + t) / (h + 1.0 + G), (t - 1.0) / (h + 1.0 + G), 0.0, (h - (1.0 + G)) / (h + 1.0 + G), 0.0);
}
} // namespace

int FreeEq::design (Biquad* out, int type, double sampleRate, double freq, double q, double gainDb)
{
    if (type == highPass || type == lowPass)
        return designCascade (out, type == highPass, std::min (freq, 0.45 * sampleRate), sampleRate, q);

    gainShape (type, sampleRate, freq, q).design (out[0], gainDb);
    return 1;
}

FreeEq::GainShape FreeEq::gainShape (int type, double sampleRate, double freq, double q) noexcept
{
    // At 48 kHz the cap is 21.6 kHz. At or above half the sample rate the sine and tangent below
    // would reach zero or change sign and spoil the design.
    const double fc = std::min (freq, 0.45 * sampleRate);
    const double w = 2.0 * pi * fc / sampleRate;

    GainShape shape;
    shape.type = type;
    shape.cosw = std::cos (w);
    shape.bellAlpha = std::sin (w) / (2.0 * q);
    shape.shelfAlpha = std::sin (w) / 2.0 * std::sqrt (2.0);
    shape.t = std::tan (pi * fc / sampleRate);
    return shape;
}

void FreeEq::GainShape::design (Biquad& out, double gainDb) const noexcept
{
    switch (type)
    {
        case lowShelf:  designShelf (out, true, cosw, shelfAlpha, gainDb); break;
        case highShelf: designShelf (out, false, cosw, shelfAlpha, gainDb); break;
        case air:       designAir (out, t, gainDb); break;
        // Pass types would also land here as bells, so design() must branch off to the cascade
        // first.
        default:        designBell (out, cosw, bellAlpha, gainDb); break;
    }
}

juce::String FreeEq::pid (int band, const char* suffix, const juce::String& prefix)
{
    // Band 0 with suffix "f" and prefix "fq" gives "fq1f".
    return prefix + juce::String (band + 1) + suffix;
}
} // namespace kel
