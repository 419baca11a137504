/*
 * Draws the equaliser graph and places its two buttons. paint() keeps copies of the spectra and
 * drawn state, then works from back to front: grid, spectrum traces, response lines, band chips,
 * lasso and the hint for an empty graph. Traces and response lines are clipped to the plot; what
 * follows is not, so chips and their labels can reach past its edge. The grid alone is cached as
 * an image, so paintGrid() must depend on nothing but the component's size.
 */
#include "eqeditor/FreeEqGraph.h"
#include "eqeditor/SoloPill.h"
#include "editor/Palette.h"

namespace kel
{
namespace
{
const juce::Colour bandColour { 0xFFFF9F43 };
// Indexed by band type, 0 to 5. Type 0 has no name, so its read-out goes straight to the
// frequency; the trailing spaces separate the other names from it.
const char* const typeNames[] = { "", "Low Shelf   ", "High Shelf   ", "High Pass   ", "Low Pass   ", "Air   " };
// Indexed by placementOf() without a clamp, so a placement has to stay within 0 to 4.
const char* const shortPlacementNames[] = { "ST", "M", "S", "L", "R" };
const char* const hint = "Click on a line to add a band on that line (shelf near the ends)  -  click the left or right edge "
                         "for High Pass / Low Pass  -  wheel for Q or slope  -  double-click a band to remove it";

juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    // The cast picks the overload that takes 0 to 255; the float one expects 0 to 1. The new alpha
    // replaces the colour's own, so 0x99 gives 153 / 255, or 60 %.
    return c.withAlpha ((juce::uint8) alpha);
}
} // namespace

void FreeEqGraph::resized()
{
    // Both buttons hang from the bottom right corner: undo ends at width - 116, 6 px before bypass
    // begins.
    bypassButton.setBounds (getWidth() - 110, getHeight() - 28, 84, 18);
    undoButton.setBounds (getWidth() - 172, getHeight() - 28, 56, 18);
}

// Joins placement, type, frequency, gain and then slope or Q. A type 0 band with placement 0 at
// 1250 Hz, +3 dB and Q 1 reads "1.25 kHz   +3.0 dB   Q 1.00".
juce::String FreeEqGraph::infoText (int band) const
{
    const int t = juce::jlimit (0, 5, typeOf (band));
    const int st = placementOf (band);
    const float f = value (band, freq);
    juce::String text;
    if (st != 0)
        text << placeName (st) << "   ";
    text << typeNames[t];
    text << (f >= 1000.0f ? juce::String (f / 1000.0f, 2) + " kHz" : juce::String (juce::roundToInt (f)) + " Hz");
    if (! isCut (t))
    {
        const float g = value (band, gain);
        text << "   " << (g > 0.0f ? "+" : "") << juce::String (g, 1) << " dB";
    }
    // Cut types keep their slope in the q value, rounded and held to 1 to 4: 2.6 becomes 3 and
    // shows 36 dB/oct. The shelves, types 1 and 2, show neither slope nor Q.
    if (isCut (t))
        text << "   " << 12 * juce::jlimit (1, 4, juce::roundToInt (value (band, q))) << " dB/oct";
    else if (t == 0 || t == 5)
        text << "   Q " << juce::String (value (band, q), 2);
    return text;
}

void FreeEqGraph::paintGrid (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto p = plot();
    const float left = p.getX(), top = p.getY(), pw = p.getWidth(), ph = p.getHeight();
    const float bottom = top + ph;

    // This fill has to cover every pixel, because the cached image is created without being
    // cleared.
    g.fillAll (kBg);
    g.setColour (withAlphaByte (kPanel, 0x99));
    g.fillRoundedRectangle (10.0f, 4.0f, std::max (w - 20.0f, 0.0f), std::max (h - 8.0f, 0.0f), 8.0f);
    g.setFont (juce::Font (10.0f, juce::Font::plain));

    for (const int d : { -12, -6, 0, 6, 12 })
    {
        const float y = yForGain (d);
        if (pw > 0.0f)
        {
            g.setColour (withAlphaByte (kCream, d == 0 ? 0x38 : 0x12));
            // Truncating to a whole pixel keeps the 1 px line sharp instead of smearing it over
            // two rows.
            g.fillRect (left, (float) (int) y, pw, 1.0f);
        }
        g.setColour (withAlphaByte (kCream, 0x73));
        g.drawText ((d > 0 ? "+" : "") + juce::String (d), juce::Rectangle<float> (18.0f, y - 6.0f, 24.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
    for (const int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = xForFrequency (f);
        if (ph > 0.0f)
        {
            g.setColour (withAlphaByte (kCream, 0x12));
            g.fillRect ((float) (int) x, top, 1.0f, ph);
        }
        g.setColour (withAlphaByte (kCream, 0x73));
        g.drawText (f >= 1000 ? juce::String (f / 1000) + "k" : juce::String (f),
                    juce::Rectangle<float> (x - 20.0f, bottom + 3.0f, 40.0f, 12.0f), juce::Justification::centred, true);
    }
}

void FreeEqGraph::paint (juce::Graphics& g)
{
    const auto p = plot();
    const float left = p.getX(), top = p.getY(), pw = p.getWidth(), ph = p.getHeight();
    const float right = left + pw, bottom = top + ph;
    const bool eqBypassed = bypassButton.getToggleState();
    paintedSpectra = spectra;
    paintedState = drawnState();

    // The backdrop, panel and scales change only with the size: drawn once into an opaque image
    // and copied from there, wherever the window is drawn at its own pixel size.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        // A component of zero size gets a 1 x 1 image; using the same limit in this test keeps
        // that image from being rebuilt at each paint.
        if (grid.getWidth() != std::max (getWidth(), 1) || grid.getHeight() != std::max (getHeight(), 1))
        {
            grid = juce::Image (juce::Image::RGB, std::max (getWidth(), 1), std::max (getHeight(), 1), false);
            juce::Graphics cache (grid);
            paintGrid (cache);
        }
        g.drawImageAt (grid, 0, 0);
    }
    else
        paintGrid (g);

    const auto pointX = [&] (int i) { return left + pw * (float) i / (float) (numPoints - 1); };
    // Spectrum scale: -12 is the top of the plot and -96 the bottom, so -54 lands halfway. Levels
    // outside are held at the edges.
    const auto levelY = [&] (float level) { return top + ph * juce::jlimit (0.0f, 1.0f, (-12.0f - level) / 84.0f); };
    // Response scale: +18 dB is the top, -18 dB the bottom and 0 dB the middle. The wide limits,
    // reached at +90 and -90 dB, let a steep curve leave the plot and be clipped rather than run
    // flat along its edge, while coordinates stay bounded.
    const auto lineY = [&] (double db) { return top + ph * (float) juce::jlimit (-2.0, 3.0, (18.0 - db) / 36.0); };
    const auto tracePath = [&] (const std::array<float, numPoints>& values, auto&& toY) {
        juce::Path path;
        for (int i = 0; i < numPoints; ++i)
        {
            const juce::Point<float> point (pointX (i), toY (values[(size_t) i]));
            if (i == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        return path;
    };
    // Takes the path by value, so the caller's open trace can still be stroked without the closing
    // sides. It relies on the trace running from left to right.
    const auto closedTo = [&] (juce::Path path, float y) {
        path.lineTo (right, y);
        path.lineTo (left, y);
        path.closeSubPath();
        return path;
    };

    {
        // The saved state ends with this block, which lifts the clip before the chips are drawn.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (juce::Rectangle<float> (left, top, (float) juce::roundToInt (pw), (float) juce::roundToInt (ph)).toNearestInt());

        const auto trace = tracePath (spectra[0], levelY);
        g.setColour (withAlphaByte (kCyan, 0x21));
        g.fillPath (closedTo (trace, bottom));
        g.setColour (withAlphaByte (kCyan, 0x73));
        g.strokePath (trace, juce::PathStrokeType (1.0f));

        int labels = 0;
        // Walks backwards so that the first overlay is painted last, on top of the others.
        for (auto overlay = overlays.rbegin(); overlay != overlays.rend(); ++overlay)
        {
            // An overlay without an active callback counts as inactive. Skipped overlays do not
            // advance the label count, so the labels stack upwards without gaps: the first at
            // bottom - 18, the next at bottom - 33.
            if (! overlay->active || ! overlay->active())
                continue;
            const auto overlayTrace = tracePath (spectra[overlay->kind == 0 ? 1 : 2], levelY);
            g.setColour (withAlphaByte (overlay->colour, 0x42));
            g.fillPath (closedTo (overlayTrace, bottom));
            g.setColour (withAlphaByte (overlay->colour, 0xE6));
            g.strokePath (overlayTrace, juce::PathStrokeType (1.2f));
            g.setColour (overlay->colour.withAlpha ((juce::uint8) 0xFF));
            g.setFont (juce::Font (10.5f, juce::Font::bold));
            g.drawText (overlay->label ? overlay->label() : juce::String(),
                        juce::Rectangle<float> (54.0f, bottom - 18.0f - 15.0f * (float) labels, 260.0f, 13.0f),
                        juce::Justification::centredLeft, true);
            ++labels;
        }

        const auto used = placementsInUse();
        // Placement 0 is left out on purpose: when it is the only one in use, the main line is
        // enough.
        const bool multi = used[1] || used[2] || used[3] || used[4];
        if (multi && ! eqBypassed)
            for (int k = 1; k <= 4; ++k)
            {
                if (! used[(size_t) k])
                    continue;
                const auto line = responseLine (false, k);
                const auto colour = withAlphaByte (placeColour (k), 0xF2);
                g.setColour (colour);
                g.strokePath (tracePath (line, lineY), juce::PathStrokeType (1.6f));
                g.setFont (juce::Font (10.5f, juce::Font::bold));
                // The label sits just above the curve's height at 16 kHz. A value of 6 dB gives
                // (18 - 6) / 36, a third of the way down; the 0 to 1 limit keeps the label near
                // the plot when the curve has left it.
                const float y = top + ph * (float) juce::jlimit (0.0, 1.0, (18.0 - curveDb (16000.0, false, k)) / 36.0);
                g.drawText (placeName (k), juce::Rectangle<float> (right - 52.0f, y - 15.0f, 48.0f, 12.0f),
                            juce::Justification::centredRight, true);
            }

        const auto main = tracePath (responseLine (false, multi ? 0 : -1), lineY);
        g.setColour (withAlphaByte (bandColour, eqBypassed ? 0x0D : 0x29));
        // Closing to the 0 dB line, not the plot's bottom, fills boosts downwards and cuts
        // upwards.
        g.fillPath (closedTo (main, lineY (0.0)));
        g.setColour (eqBypassed ? withAlphaByte (kCream, 0x59) : kCream);
        g.strokePath (main, juce::PathStrokeType (1.8f));

        // The dashed line is drawn only if at least one band is on, not bypassed, not a cut and
        // has a non-zero dynamic range. dynRange is optional and is tested before it is called.
        bool dynamicBand = false;
        if (! eqBypassed && dynRange)
            for (int band = 0; band < numBands; ++band)
                dynamicBand = dynamicBand
                              || (isOn (band) && ! isBypassed (band) && ! isCut (typeOf (band)) && dynRange (band) != 0.0f);
        if (dynamicBand)
        {
            juce::Path dashed;
            const float dashes[] = { 4.0f, 4.0f };
            // The dashes come back as a closed outline, 4 px on and 4 px off, which is why the
            // result is filled and not stroked.
            juce::PathStrokeType (1.2f).createDashedStroke (dashed, tracePath (responseLine (true, -1), lineY), dashes, 2);
            g.setColour (withAlphaByte (bandColour, 0xCC));
            g.fillPath (dashed);
        }
    }

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    for (int band = 0; band < numBands; ++band)
        if (isOn (band))
            paintBand (g, band);

    if (lassoActive)
    {
        // The two points may be any opposite corners, so the lasso can be dragged in any
        // direction.
        const auto area = juce::Rectangle<float> (lassoStart, lassoEnd);
        g.setColour (withAlphaByte (kCream, 0x14));
        g.fillRect (area);
        g.setColour (withAlphaByte (kCream, 0x99));
        g.drawRect (area, 1.0f);
    }

    bool anyOn = false;
    for (int band = 0; band < numBands; ++band)
        anyOn = anyOn || isOn (band);
    if (! anyOn)
    {
        g.setColour (withAlphaByte (kCream, 0x73));
        g.setFont (juce::Font (11.0f, juce::Font::plain));
        g.drawText (hint, juce::Rectangle<float> (46.0f, bottom - 20.0f, pw, 20.0f), juce::Justification::centred, true);
    }
}

void FreeEqGraph::paintBand (juce::Graphics& g, int band)
{
    const auto c = centre (band);
    const bool bypassed = isBypassed (band);
    const int st = placementOf (band);
    // Bypass outranks placement, and placement outranks the gain's sign. The -0.05 dB threshold
    // keeps a gain that is practically zero from turning blue.
    juce::Colour colour = bypassed ? withAlphaByte (kCream, 0x59)
                                   : st != 0 ? placeColour (st) : value (band, gain) < -0.05f ? kBlue : bandColour;
    if (! bypassed)
        colour = withAlphaByte (colour, bypassButton.getToggleState() ? 0x66 : 0xFF);

    // A disc of background colour, 1 px wider than the ring's radius, hides the curves behind the
    // chip.
    g.setColour (kBg);
    g.fillEllipse (c.x - 8.0f, c.y - 8.0f, 16.0f, 16.0f);
    g.setColour (colour);
    g.drawEllipse (c.x - 7.0f, c.y - 7.0f, 14.0f, 14.0f, 2.0f);
    const bool active = band == grabbed || band == hot;
    if (active)
        g.fillEllipse (c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f);
    // Bit n of groupMask marks band n, so band 3 is tested with the value 8.
    if ((groupMask >> band) & 1u)
    {
        g.setColour (withAlphaByte (kCream, 0xE6));
        g.drawEllipse (c.x - 11.0f, c.y - 11.0f, 22.0f, 22.0f, 1.5f);
    }

    // The soloed band keeps its pill when the pointer leaves, so solo stays visible; the other
    // pills show on hover alone.
    if (soloBand != nullptr && (band == hover || band == solo()))
        SoloPill::paint (g, soloPillArea (band), band == solo(), bandColour, "S");
    if (band == hover)
    {
        SoloPill::paint (g, bypassPillArea (band), bypassed, kBlue, bypassed ? "OFF" : "ON");
        if (hasPlacement (band))
            SoloPill::paint (g, placementPillArea (band), st != 0, st != 0 ? placeColour (st) : kCream, shortPlacementNames[st]);
    }

    // An active chip needs no letter, since its read-out already begins with the placement name.
    if (st != 0 && ! active)
    {
        g.setColour (placeColour (st));
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (juce::String::charToString (placeName (st)[0]), juce::Rectangle<float> (c.x + 7.0f, c.y - 17.0f, 12.0f, 11.0f),
                    juce::Justification::centredLeft, true);
    }

    if (active)
    {
        const auto p = plot();
        const float right = p.getRight();
        // Centres the 300 px text on the chip, then pulls it inside the right edge: with the chip
        // at 700 and the edge at 800, x is 500, not 550. The left limit of 46 comes last, so it
        // wins in a narrow plot.
        float x = std::min (c.x - 150.0f, right - 300.0f);
        if (x < 46.0f)
            x = 46.0f;
        // The text goes above the chip, unless the chip is within 46 px of the top. At y = 100 it
        // spans 72 to 88, just clear of the group ring, which starts at 89.
        const float y = c.y < 46.0f ? c.y + 12.0f : c.y - 28.0f;
        g.setColour (withAlphaByte (kCream, 0xF2));
        g.setFont (juce::Font (13.5f, juce::Font::bold));
        g.drawText (infoText (band), juce::Rectangle<float> (x, y, 300.0f, 16.0f), juce::Justification::centred, true);
    }
}
} // namespace kel
