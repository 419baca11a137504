/*
 * Draws the window in layers: background, logo, header, section titles, group frames and meters
 * first, then, once the child components are drawn, the activity arcs on top of the knobs. The
 * edge and text helpers of the meters are shared with the tick's comparison, so both sides judge a
 * meter by the same numbers. Painting is not free of side effects: it records the latency, the bar
 * edges and the captions it showed, and it advances the smoothing of the arcs. Those records are
 * what stops further repaint requests.
 */
#include "editor/Editor.h"
#include "editor/Palette.h"

namespace kel
{
namespace
{
const juce::PathStrokeType arcStroke { 5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
constexpr int maxTicks = 200; // a scale finer than this would be a solid bar of marks

// Scale marks left of a meter bar: a dark notch across the bar, a cream tick and its number.
void paintScale (juce::Graphics& g, juce::Rectangle<float> bar, float ty, float number)
{
    const auto cream = kCream.withAlpha ((juce::uint8) 0x8C);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.fillRect (bar.getX(), ty - 0.5f, bar.getWidth(), 1.0f);
    g.setColour (cream);
    g.fillRect (bar.getX() - 4.0f, ty - 0.5f, 3.0f, 1.0f);
    // The number's box ends 6 pixels left of the bar, which keeps it clear of the tick, drawn from
    // 4 to 1 pixels left of it.
    g.drawText (juce::String (juce::roundToInt (number)), juce::Rectangle<float> (bar.getX() - 25.0f, ty - 6.0f, 19.0f, 12.0f),
                juce::Justification::centredRight, false);
}

void paintCaptions (juce::Graphics& g, juce::Rectangle<float> bar, float margin, const juce::String& upper,
                    const juce::String& lower)
{
    // The lower limit keeps the width from going below zero. A 22-pixel bar with a margin of 24
    // gives 70 pixels, the full column of the main meter.
    const auto width = std::max (bar.getWidth(), -2.0f * margin) + 2.0f * margin;
    g.drawText (lower, juce::Rectangle<float> (bar.getX() - margin, bar.getBottom() + 2.0f, width, 16.0f),
                juce::Justification::centred, false);
    g.drawText (upper, juce::Rectangle<float> (bar.getX() - margin, bar.getY() - 18.0f, width, 16.0f),
                juce::Justification::centred, false);
}

} // namespace

juce::String latencyReadout (int samples, double sampleRate)
{
    if (samples <= 0)
        return "ZERO LATENCY";
    // 64 samples at 48000 Hz are 1.33 ms and read "LATENCY 1.3 ms"; 480 samples read "LATENCY 10
    // ms". The choice of format looks at the unrounded value, so 9.96 ms reads "10.0 ms". Without
    // a sample rate the division is avoided and the result is 0.0 ms.
    const double ms = sampleRate > 0.0 ? samples * 1000.0 / sampleRate : 0.0;
    return "LATENCY " + (ms < 10.0 ? oneDecimal ((float) ms) : juce::String (juce::roundToInt (ms))) + " ms";
}

void Editor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (kBg);
    if (backdrop)
        backdrop (g, { 0, 0, w, h });

    const int left = std::min (w, panelWidth);
    const juce::Rectangle<float> logoArea { 12.0f, 12.0f, (float) std::max (left - 24, 0), (float) std::max (h - 24, 0) };
    if (logo.isValid() && logo.getWidth() > 0 && logo.getHeight() > 0 && ! logoArea.isEmpty())
    {
        const auto lw = (float) logo.getWidth(), lh = (float) logo.getHeight();
        // The smaller ratio fits the whole logo without distortion, and the translation centres
        // it. In a window 400 high, a logo of 332 by 100 gets the scale 0.5 and is drawn 166 by 50
        // at (12, 175).
        const auto s = std::min (logoArea.getWidth() / lw, logoArea.getHeight() / lh);
        g.drawImageTransformed (logo, juce::AffineTransform::scale (s).translated (
                                          12.0f + (logoArea.getWidth() - lw * s) / 2.0f,
                                          12.0f + (logoArea.getHeight() - lh * s) / 2.0f));
    }

    paintHeader (g);

    for (const auto& section : sections)
    {
        g.setColour (kCyan);
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.drawText (section.title.toUpperCase(), 196, section.y + 48, columns * cellWidth - 12, 24,
                    juce::Justification::centredLeft, true);
        g.setColour (kCyan.withAlpha ((juce::uint8) 0x59));
        // This lies on the last pixel row of the 24-pixel title box, which starts at section.y +
        // 48.
        g.fillRect (196, section.y + 71, columns * cellWidth - 12, 1);
    }

    paintGroups (g);
    paintMainMeter (g);
    paintSideMeters (g);
}

void Editor::paintHeader (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int left = std::min (w, panelWidth);
    const juce::Font titleFont (22.0f, juce::Font::bold);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, left + 8, 0, std::max (w - left - 8, 0), std::min (h, 44), juce::Justification::centredLeft, true);
    const int titleWidth = juce::roundToInt (titleFont.getStringWidthFloat (title));

    // Recording the value that is about to be drawn ends the header repaints that tick() requests
    // while the latency differs.
    lastLatency = processor.getLatencySamples();
    g.setColour (kCream.withAlpha ((juce::uint8) 0x73));
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText (latencyReadout (lastLatency, processor.getSampleRate()), left + titleWidth + 22, 15, 150, 14,
                juce::Justification::centredLeft, true);
}

void Editor::paintGroups (juce::Graphics& g)
{
    for (const auto& [first, last] : groups)
    {
        // Both indices are inclusive and must be valid positions in controls, since the cells are
        // used without a check. Three cells at x 0 to 208 cover 190 to 502 in the window, and
        // their frame runs from 193 to 499.
        const auto* a = controls[first];
        const auto* b = controls[last];
        const auto x = (float) (a->x + 193), y = (float) (a->y + 47);
        const auto right = x + (float) (b->x - a->x + 98);
        const auto bottom = y + (float) (a->height + 10);

        // A knob followed by buttons: the frame is tall around the knob and narrows to the
        // buttons' height beside it. One cell alone keeps the plain frame.
        bool knobGroup = last > first && a->slider != nullptr;
        // One cell without a button, or with a knob of its own, is enough to fall back to the
        // plain frame.
        for (int i = first + 1; i <= last && knobGroup; ++i)
            knobGroup = controls[i]->button != nullptr && controls[i]->slider == nullptr;

        juce::Path frame;
        if (knobGroup)
        {
            // The middle of the area under the label, where buttons are centred. In a default cell
            // this is a->y + 118, so the narrow part runs from 72 to 144 below a->y and encloses a
            // button at 104 to 132 and its label at 82 to 100.
            const auto m = (float) a->y + 48.0f + 18.0f + (float) (a->height - 18) / 2.0f;
            const auto t = m - 46.0f, u = m + 26.0f;
            // The narrowing starts 8 pixels before the first cell ends and takes 40 pixels.
            // Placing both control points of each curve at the middle, km, makes it leave and
            // arrive horizontally, without a kink.
            const auto k = (float) (a->x + 286), k2 = k + 40.0f, km = (k + k2) / 2.0f;
            frame.startNewSubPath (x + 8.0f, y);
            frame.lineTo (k, y);
            frame.cubicTo (km, y, km, t, k2, t);
            frame.lineTo (right - 8.0f, t);
            frame.quadraticTo (right, t, right, t + 8.0f);
            frame.lineTo (right, u - 8.0f);
            frame.quadraticTo (right, u, right - 8.0f, u);
            frame.lineTo (k2, u);
            frame.cubicTo (km, u, km, bottom, k, bottom);
            frame.lineTo (x + 8.0f, bottom);
            frame.quadraticTo (x, bottom, x, bottom - 8.0f);
            frame.lineTo (x, y + 8.0f);
            frame.quadraticTo (x, y, x + 8.0f, y);
            frame.closeSubPath();
        }
        else
            frame.addRoundedRectangle (x, y, right - x, bottom - y, 8.0f);

        g.setColour (kCyan.withAlpha ((juce::uint8) 0x08));
        g.fillPath (frame);
        g.setColour (kCyan.withAlpha ((juce::uint8) 0x2E));
        g.strokePath (frame, juce::PathStrokeType (1.0f));
    }
}

float Editor::mainMeterEdge() const
{
    // The edge is a distance from the top, as this bar hangs downwards: level 5 in a range of 20
    // fills 75 of 300 pixels. A range of zero or less gives an empty bar.
    const auto f = meterRange > 0.0f ? juce::jlimit (0.0f, 1.0f, meterLevel / meterRange) : 0.0f;
    return f * (float) meterBounds.getHeight();
}

// The two captions, upper and lower, one per line.
juce::String Editor::mainMeterText() const
{
    if (! meterText)
        return oneDecimal (-meterLevel) + " dB\n" + meterLabel;
    // A source may supply both captions separated by a line break; a single line becomes the upper
    // one and meterLabel the lower.
    const auto text = meterText();
    return text.containsChar ('\n') ? text : text + "\n" + meterLabel;
}

void Editor::paintMainMeter (juce::Graphics& g)
{
    const auto bar = meterBounds.toFloat();
    g.setColour (kPanel);
    g.fillRoundedRectangle (bar, 4.0f);
    paintedMeterEdge = mainMeterEdge();
    g.setColour (kCyan);
    g.fillRoundedRectangle (bar.withHeight (paintedMeterEdge), 4.0f);

    if (meterTickStep > 0.0f)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.setFont (juce::Font (9.5f, juce::Font::plain));
        // Both ends of the scale stay unmarked: a step of 5 in a range of 20 gives 5, 10 and 15.
        // The margin of 0.01 keeps rounding from adding a mark at the very end.
        for (int k = 1; k <= maxTicks && (float) k * meterTickStep < meterRange - 0.01f; ++k)
        {
            const float v = (float) k * meterTickStep;
            paintScale (g, bar, bar.getY() + juce::jlimit (0.0f, 1.0f, v / meterRange) * bar.getHeight(), v);
        }
    }

    paintedMeterText = mainMeterText();
    g.setColour (kCream);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    paintCaptions (g, bar, 24.0f, paintedMeterText.upToFirstOccurrenceOf ("\n", false, false),
                   paintedMeterText.fromFirstOccurrenceOf ("\n", false, false));
}

float Editor::sideMeterEdge (const Meter& meter, float value)
{
    const auto span = meter.high - meter.low;
    // From -60 to 0, a value of -15 gives 0.75, so in a bar of 200 pixels the fill starts 50 below
    // the top. A value under low, or a span that is not positive, returns the full height, which
    // means an empty bar.
    const float f = span > 0.0f ? (value - meter.low) / span : -1.0f;
    const auto height = (float) meter.bar.getHeight();
    return f < 0.0f ? height : (1.0f - std::min (f, 1.0f)) * height;
}

juce::String Editor::sideMeterText (const Meter& meter, float value)
{
    return meter.text ? meter.text() : oneDecimal (value) + " dB";
}

void Editor::paintSideMeters (juce::Graphics& g)
{
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.setColour (kCream);
    for (auto& meter : meters)
    {
        const auto bar = meter.bar.toFloat();
        const auto span = meter.high - meter.low;
        g.setColour (kPanel);
        g.fillRoundedRectangle (bar, 4.0f);

        // Read once, so that the edge, the default text and the recorded state belong to the same
        // reading.
        const float value = meter.value ? meter.value() : meter.low;
        const float e = sideMeterEdge (meter, value);
        g.setColour (kCyan);
        g.fillRoundedRectangle (bar.getX(), bar.getY() + e, bar.getWidth(), std::max (bar.getHeight() - e, 0.0f), 4.0f);

        if (meter.tickStep > 0.0f)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.setFont (juce::Font (9.5f, juce::Font::plain));
            // Steps are counted upwards from low: -60 to 0 with a step of 12 is marked -48, -36,
            // -24 and -12.
            for (int k = 1; k <= maxTicks && (float) k * meter.tickStep < span - 0.01f; ++k)
            {
                const float d = (float) k * meter.tickStep;
                paintScale (g, bar, bar.getBottom() - juce::jlimit (0.0f, 1.0f, d / span) * bar.getHeight(), meter.low + d);
            }
        }

        const auto s = sideMeterText (meter, value);
        const auto lower = s.containsChar ('\n') ? s.fromFirstOccurrenceOf ("\n", false, false) : meter.caption;
        g.setColour (kCream);
        paintCaptions (g, bar, 26.0f, s.upToFirstOccurrenceOf ("\n", false, false), lower);
        meter.paintedEdge = e;
        meter.paintedText = s;
    }
}

void Editor::paintOverChildren (juce::Graphics& g)
{
    for (auto& record : knobThresholds)
        for (auto* cell : controls)
        {
            if (cell->paramId != record.controlId || cell->slider == nullptr || ! cell->slider->isVisible())
                continue;

            const float level = juce::jlimit (0.0f, 1.0f, record.activity ? record.activity() : 0.0f);
            // The smoothing advances here, once for each matching visible knob that is drawn, so
            // its speed follows the repaints. It rises at once and otherwise closes 15 percent of
            // the gap.
            record.smoothed = level > record.smoothed ? level : record.smoothed * 0.85f + level * 0.15f;
            if (record.smoothed <= 0.004f)
                continue;

            auto& slider = *cell->slider;
            // This repeats the geometry of Look::drawRotarySlider, a 6-pixel inset and a radius 3
            // pixels under half the size, so that the arcs lie exactly on the track. Change both
            // together. The slider's position is added because this drawing uses the editor's
            // coordinates.
            const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
            const auto inner = layout.sliderBounds;
            const auto bw = (float) std::max (inner.getWidth() - 12, 0);
            const auto bh = (float) std::max (inner.getHeight() - 12, 0);
            const auto radius = std::min (bw, bh) * 0.5f - 3.0f;
            const auto cx = (float) (slider.getX() + inner.getX()) + 6.0f + bw / 2.0f;
            const auto cy = (float) (slider.getY() + inner.getY()) + 6.0f + bh / 2.0f;
            const auto rotary = slider.getRotaryParameters();
            const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
            const auto angle = [&] (float q) {
                return rotary.startAngleRadians + q * (rotary.endAngleRadians - rotary.startAngleRadians);
            };
            const auto arc = [&] (float from, float to, juce::Colour colour) {
                juce::Path path;
                path.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
                g.setColour (colour);
                g.strokePath (path, arcStroke);
            };

            // Activity reaches back from the end of the travel. At 0.3 the threshold is 0.7: a
            // knob at 0.9 gets orange from 0.7 to 0.9 and cream from there to the end, while a
            // knob at 0.5 gets just cream from 0.7 on.
            const float threshold = 1.0f - record.smoothed;
            const float v = std::max (p, threshold);
            if (v < 0.999f)
                arc (angle (v), rotary.endAngleRadians, kCream.withAlpha ((juce::uint8) 0x8C));
            if (p > threshold + 0.004f)
                arc (angle (threshold), angle (p), kDynOrange);
        }
}
} // namespace kel
