/*
 * Paints the editor's background back to front: four radial glows, a fade into the background
 * colour along the bottom edge, two wavy ribbons, and last a dark spot that dims what lies beneath
 * it. The helpers keep no state: paintNeonBackdrop() hands them geometry, and ribbon() fills
 * outlines built from wavePoint(). The factor k scales the alphas of glows and ribbons, while the
 * two kBg fades do not depend on it.
 */
#include "editor/NeonBackdrop.h"
#include "editor/Palette.h"

#include <cmath>

namespace kel
{
namespace
{
const juce::Colour violet { 0xFFB45CFF };

juce::Colour withAlphaFraction (juce::Colour c, float alpha)
{
    return c.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f));
}

// Alpha drops to 30 % of its peak halfway out and to zero at the radius. Beyond that the gradient
// keeps its last, transparent colour, so filling the whole area adds nothing outside the circle.
void glow (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c, juce::Point<float> centre, float radius, float alpha)
{
    juce::ColourGradient gradient (withAlphaFraction (c, alpha), centre, withAlphaFraction (c, 0.0f),
                                   centre.translated (radius, 0.0f), true);
    gradient.addColour (0.5, withAlphaFraction (c, 0.3f * alpha));
    g.setGradientFill (gradient);
    g.fillRect (area);
}

struct Ribbon
{
    juce::Point<float> a, b;
    float amplitude, cycles, phase, spread, strength;
};

// t runs from 0 to 1 along the line from a to b. `waves` must be at least 2, since d divides by
// waves - 1.
juce::Point<float> wavePoint (const Ribbon& ribbon, int wave, int waves, float t)
{
    const auto e = ribbon.b - ribbon.a;
    // The floor of 1 avoids a division by zero when a and b coincide.
    const auto normal = juce::Point<float> (-e.y, e.x) / std::max (e.getDistanceFromOrigin(), 1.0f);
    const float d = (float) wave / (float) (waves - 1);
    const float offset = (d - 0.5f) * ribbon.spread;
    // Zero at both ends, so the waves of a ribbon meet at a and b. Rounding can make the sine of
    // pi slightly negative, and a negative base with a fractional exponent would give NaN.
    const float envelope = std::pow (std::max (std::sin (juce::MathConstants<float>::pi * t), 0.0f), 1.3f);
    const float y = envelope * ribbon.amplitude
                        * std::sin (0.9f * d + juce::MathConstants<float>::twoPi * ribbon.cycles * t + ribbon.phase)
                    + offset * envelope * (1.0f + 0.35f * std::sin (5.0f * t + 2.0f * d));
    return ribbon.a + e * t + normal * y;
}

void ribbon (juce::Graphics& g, const Ribbon& r, float strength)
{
    constexpr int waves = 6;
    constexpr int steps = 120;
    // Waves are filled in pairs, 0-1, 2-3 and 4-5, which leaves gaps between the three bands.
    for (int j = 0; j + 1 < waves; j += 2)
    {
        juce::Path band;
        band.startNewSubPath (wavePoint (r, j, waves, 0.0f));
        for (int i = 1; i <= steps; ++i)
            band.lineTo (wavePoint (r, j, waves, (float) i / steps));
        // The second edge runs backwards so that the closed outline does not cross itself.
        for (int i = steps; i >= 0; --i)
            band.lineTo (wavePoint (r, j + 1, waves, (float) i / steps));
        band.closeSubPath();
        g.setGradientFill (juce::ColourGradient (withAlphaFraction (kCyan, 0.10f * r.strength * strength), r.a,
                                                 withAlphaFraction (violet, 0.16f * r.strength * strength), r.b, false));
        g.fillPath (band);
    }
}
} // namespace

void paintNeonBackdrop (juce::Graphics& g, float w, float h, float k)
{
    const juce::Rectangle<float> area { 0.0f, 0.0f, w, h };
    glow (g, area, kCyan, { -40.0f, h - 125.0f }, 200.0f, 0.18f * k);
    glow (g, area, violet, { 30.0f, h - 35.0f }, 230.0f, 0.32f * k);
    glow (g, area, violet, { w - 90.0f, -40.0f }, 250.0f, 0.24f * k);
    glow (g, area, kCyan, { w - 300.0f, -60.0f }, 200.0f, 0.08f * k);

    g.setGradientFill (juce::ColourGradient (kBg.withAlpha (0.0f), 0.0f, h - 44.0f, kBg, 0.0f, h - 2.0f, false));
    g.fillRect (0.0f, h - 44.0f, w, 44.0f);

    ribbon (g, { { -50.0f, h - 90.0f }, { 186.0f, h - 14.0f }, 10.0f, 0.62f, 2.5f, 34.0f, 0.85f }, k);
    ribbon (g, { { w - 330.0f, 34.0f }, { w + 40.0f, 2.0f }, 11.0f, 1.0f, 0.3f, 16.0f, 0.8f }, k);

    // Drawn last, so it also covers the ribbons: alpha 235 at the centre, 204 at 0.62 * 135 = 84
    // pixels out, zero at 135.
    juce::ColourGradient shade (kBg.withAlpha ((juce::uint8) 0xEB), 95.0f, h / 2.0f, kBg.withAlpha (0.0f), 95.0f + 135.0f,
                                h / 2.0f, true);
    shade.addColour (0.62, kBg.withAlpha ((juce::uint8) 0xCC));
    g.setGradientFill (shade);
    g.fillRect (area);
}
} // namespace kel
