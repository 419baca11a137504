#include "eq/FreeEq.h"

#include <cmath>

namespace kel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

int designPass (Biquad* out, bool isHighPass, double w, double q)
{
    static const double bw[4][4] = { { 0.7071, 0.0, 0.0, 0.0 },
                                     { 0.5412, 1.3066, 0.0, 0.0 },
                                     { 0.5176, 0.7071, 1.9319, 0.0 },
                                     { 0.5098, 0.6013, 0.9, 2.5629 } };

    // The slope control rounds halves to the even count, as the graph shows it.
    const int n = juce::jlimit (1, FreeEq::maxSections, (int) std::nearbyint (q));
    const double cosw = std::cos (w), sinw = std::sin (w);

    for (int k = 0; k < n; ++k)
    {
        const double alpha = sinw / (2.0 * bw[n - 1][k]);
        const double a0 = 1.0 + alpha;
        const double a1 = -2.0 * cosw / a0, a2 = (1.0 - alpha) / a0;

        if (isHighPass)
            out[k].setCoefficients ((1.0 + cosw) / 2.0 / a0, -(1.0 + cosw) / a0, (1.0 + cosw) / 2.0 / a0, a1, a2);
        else
            out[k].setCoefficients ((1.0 - cosw) / 2.0 / a0, (1.0 - cosw) / a0, (1.0 - cosw) / 2.0 / a0, a1, a2);
    }
    return n;
}

void designBell (Biquad& out, double w, double q, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    const double b1 = -2.0 * std::cos (w) / a0;
    out.setCoefficients ((1.0 + alpha * A) / a0, b1, (1.0 - alpha * A) / a0, b1, (1.0 - alpha / A) / a0);
}

void designShelf (Biquad& out, bool isLow, double w, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double cosw = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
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
void designAir (Biquad& out, double fc, double sampleRate, double gainDb)
{
    const double G = std::pow (10.0, std::abs (gainDb) / 20.0) - 1.0;
    const double t = std::tan (pi * fc / sampleRate);
    const double h = (1.0 + 0.1 * G) * t;

    if (gainDb >= 0.0)
        out.setCoefficients ((h + 1.0 + G) / (1.0 + t), (h - (1.0 + G)) / (1.0 + t), 0.0, (t - 1.0) / (t + 1.0), 0.0);
    else
        out.setCoefficients ((1.0 + t) / (h + 1.0 + G), (t - 1.0) / (h + 1.0 + G), 0.0, (h - (1.0 + G)) / (h + 1.0 + G), 0.0);
}
} // namespace

int FreeEq::design (Biquad* out, int type, double sampleRate, double freq, double q, double gainDb)
{
    const double fc = std::min (freq, 0.45 * sampleRate);
    const double w = 2.0 * pi * fc / sampleRate;

    switch (type)
    {
        case highPass:  return designPass (out, true, w, q);
        case lowPass:   return designPass (out, false, w, q);
        case lowShelf:  designShelf (out[0], true, w, gainDb); return 1;
        case highShelf: designShelf (out[0], false, w, gainDb); return 1;
        case air:       designAir (out[0], fc, sampleRate, gainDb); return 1;
        default:        designBell (out[0], w, q, gainDb); return 1;
    }
}

juce::String FreeEq::pid (int band, const char* suffix, const juce::String& prefix)
{
    return prefix + juce::String (band + 1) + suffix;
}
} // namespace kel
