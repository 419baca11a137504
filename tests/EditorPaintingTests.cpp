/*
 * Renders editors and the dynamics panel off screen and checks the resulting pixels, glyphs and
 * colours instead of comparing whole reference images. Most tests build an editor from a short
 * control list, change a parameter, a meter source or a colour, take a snapshot and sample chosen
 * points of it. Painting is not free of side effects here: the threshold arcs advance their
 * smoothing on each paint, so the number and order of snapshots matter. The last test bypasses the
 * snapshot and paints into a recording renderer, because it needs the glyphs themselves.
 */
#include "EditorHarness.h"
#include "editor/Palette.h"
#include "eq/FreeEq.h"
#include "eqeditor/DynPanel.h"

#include <gtest/gtest.h>

namespace
{
// Drawn at scale 1.0, so a pixel position in the image equals a position in the component's own
// coordinates. Each call runs the whole paint again and therefore shows the state at that moment.
juce::Image paint (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Compares red, green and blue separately and ignores alpha. With the default tolerance a channel
// value of 100 matches 98 to 102; a tolerance of 0 demands the exact colour.
bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

TEST (EditorPainting, LatencyReadout)
{
    struct Case { int samples; double rate; const char* text; };
    // The number of decimals follows the unrounded time: 479 samples at 48 kHz are 9.98 ms, still
    // under ten, so they read 10.0 ms, while 960 samples are exactly 20 ms and lose the decimal.
    // Negative samples count as none, and a rate of zero gives 0.0 ms instead of a division by
    // zero.
    const Case cases[] = { { 0, 48000.0, "ZERO LATENCY" }, { -5, 48000.0, "ZERO LATENCY" }, { 64, 48000.0, "LATENCY 1.3 ms" },
                           { 960, 48000.0, "LATENCY 20 ms" }, { 1024, 44100.0, "LATENCY 23 ms" }, { 479, 48000.0, "LATENCY 10.0 ms" },
                           { 2048, 0.0, "LATENCY 0.0 ms" } };
    for (const auto& c : cases)
        EXPECT_EQ (kel::latencyReadout (c.samples, c.rate), c.text) << c.samples << " at " << c.rate;
    // The tie at -6.25 goes away from zero, and a negative zero must not show its sign.
    EXPECT_EQ (kel::oneDecimal (-6.25f), "-6.3");
    EXPECT_EQ (kel::oneDecimal (-0.0f), "0.0");
}

TEST (EditorPainting, MeterBarsFillFromTheirEnds)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "gain" });
    float side = 0.0f;
    editor->meters.push_back (sideMeter ("Gate", [&side] { return side; }, 0.0f, 12.0f));
    // The meter was added after the editor was built, so the size has to change to run the layout
    // again. Both bar rectangles are read only after that.
    editor->setSize (editor->getWidth() + 76, editor->getHeight());
    const auto main = editor->meterBounds;
    const auto bar = editor->meters[0].bar;
    // Samples the bar's middle column at a fraction of its height from the top. It repaints for
    // every sample, so it picks up the level and side value set just before.
    const auto at = [&] (juce::Rectangle<int> r, float fraction) {
        return paint (*editor).getPixelAt (r.getCentreX(), r.getY() + (int) (fraction * (float) r.getHeight()));
    };

    // The flags tell whether the points a quarter and three quarters down each bar are lit. The
    // side bar runs from 0 to 12, so 6 fills its lower half: the point at 0.75 is lit and the one
    // at 0.25 is not.
    struct Case { float main, side; bool mainTopLit, mainBottomLit, sideTopLit, sideBottomLit; };
    const Case cases[] = {
        { 0.0f, -1.0f, false, false, false, false },  // empty bars; a value under the range draws nothing
        { 9.0f, 6.0f, true, false, false, true },     // half: main grows down, side grows up
        { 40.0f, 20.0f, true, true, true, true },     // beyond the range: full
        { -3.0f, 0.0f, false, false, false, false },  // a negative level draws no fill
    };
    for (const auto& c : cases)
    {
        editor->meterLevel = c.main;
        side = c.side;
        EXPECT_EQ (sameColour (at (main, 0.25f), kel::kCyan), c.mainTopLit) << c.main;
        EXPECT_EQ (sameColour (at (main, 0.75f), kel::kCyan), c.mainBottomLit) << c.main;
        EXPECT_EQ (sameColour (at (bar, 0.25f), kel::kCyan), c.sideTopLit) << c.side;
        EXPECT_EQ (sameColour (at (bar, 0.75f), kel::kCyan), c.sideBottomLit) << c.side;
        // An unlit point must show the panel colour itself; merely not being cyan would let a
        // stray colour pass.
        if (! c.mainTopLit)
            EXPECT_TRUE (sameColour (at (main, 0.25f), kel::kPanel));
    }
}

TEST (EditorPainting, KnobGroupsGetTheSteppedOutline)
{
    VelmoraProcessor p;
    // Returns the colour at one point near the lower right corner of the first group. The group
    // stores the indices of its first and last control, which supply the vertical and horizontal
    // position in turn.
    const auto groupFill = [&] (const juce::StringArray& spec) {
        auto editor = makeEditor (p, spec);
        const auto* a = editor->controls[editor->groups[0].first];
        const auto* b = editor->controls[editor->groups[0].second];
        // Just inside the frame's lower right corner: beside the buttons the stepped frame has ended.
        const int x = b->x + 193 + 98 - 20;
        const int y = a->y + 47 + a->height + 10 - 6;
        return paint (*editor).getPixelAt (x, y);
    };
    // Compared without tolerance, since the panel and background colours may lie close together.
    // Only the group with the two trailing buttons leaves bare background at this point; the plain
    // groups, even one with a single control, still cover it.
    EXPECT_TRUE (sameColour (groupFill ({ "[harsh>harshbyp", "~enhs", "~enhad]" }), kel::kBg, 0));
    EXPECT_FALSE (sameColour (groupFill ({ "[gain", "hpf]" }), kel::kBg, 0));
    EXPECT_FALSE (sameColour (groupFill ({ "[gain]" }), kel::kBg, 0));
}

TEST (EditorPainting, ThresholdArcsDecayAndVanish)
{
    VelmoraProcessor p;
    setReal (p, "harsh", 6.0f);
    float activity = 1.0f;
    auto editor = makeEditor (p, { "harsh>harshbyp" });
    // The reference is taken before the threshold is added, so any later difference from it comes
    // from the arc.
    const auto plain = paint (*editor);
    editor->knobThresholds.push_back ({ "harsh", [&activity] { return activity * 3.0f; }, 0.0f }); // clamped to 1

    const auto differs = [&] (const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != plain.getPixelAt (x, y))
                    return true;
        return false;
    };

    EXPECT_TRUE (differs (paint (*editor)));
    // The rise is immediate: one paint takes the smoothed value from 0 to the clamped maximum.
    // Only the fall is gradual.
    EXPECT_FLOAT_EQ (editor->knobThresholds[0].smoothed, 1.0f);
    activity = 0.0f;
    int paints = 0;
    // Each pass paints exactly once, because each paint multiplies the value by 0.85. After 33
    // paints it is about 0.0047 and the loop goes on; after 34 it is about 0.0040, just under the
    // limit. An extra snapshot in here would upset the count.
    while (editor->knobThresholds[0].smoothed > 0.004f)
    {
        const auto before = editor->knobThresholds[0].smoothed;
        const auto image = paint (*editor);
        ++paints;
        EXPECT_NEAR (editor->knobThresholds[0].smoothed, before * 0.85f, 1.0e-6f);
        // A visible difference is demanded only while the value is above 0.05; fainter arcs are
        // left unchecked.
        if (editor->knobThresholds[0].smoothed > 0.05f)
            EXPECT_TRUE (differs (image));
    }
    EXPECT_EQ (paints, 34); // 0.85^34 is the first power at or below 0.004
    // At rest the picture must equal the reference pixel for pixel, so nothing of the arc may
    // remain.
    EXPECT_FALSE (differs (paint (*editor)));
}

TEST (EditorPainting, AccentColourReplacesTheValueArc)
{
    VelmoraProcessor p;
    setReal (p, "gain", 12.0f);
    auto editor = makeEditor (p, { "gain" });
    auto& slider = *editor->controls[0]->slider;
    // Counts matching pixels inside the slider's bounds in a fresh snapshot of the editor. The
    // wider tolerance of 6 takes in slightly blended pixels of the arc.
    const auto countNear = [&] (juce::Colour colour) {
        const auto image = paint (*editor);
        int n = 0;
        for (int y = slider.getY(); y < slider.getBottom(); ++y)
            for (int x = slider.getX(); x < slider.getRight(); ++x)
                n += sameColour (image.getPixelAt (x, y), colour, 6) ? 1 : 0;
        return n;
    };
    EXPECT_GT (countNear (kel::kCyan), 50);
    EXPECT_EQ (countNear (kel::kDynOrange), 0);
    // The colour is set on this slider alone. Afterwards no cyan may be left within it, which
    // shows that the arc is replaced and not drawn over.
    slider.setColour (juce::Slider::rotarySliderFillColourId, kel::kDynOrange);
    EXPECT_GT (countNear (kel::kDynOrange), 50);
    EXPECT_EQ (countNear (kel::kCyan), 0);
}

TEST (EditorPainting, NeonBackdropIsCachedAtTwiceTheSize)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "gain", "hpf" });
    const auto plain = paint (*editor);
    editor->setNeonBackdrop (false);
    const auto neon = paint (*editor);
    // The cache is measured after a paint, and it is twice the editor's size although the snapshot
    // itself is taken at scale 1.
    EXPECT_EQ (editor->backdropCache.getWidth(), 2 * editor->getWidth());
    EXPECT_EQ (editor->backdropCache.getHeight(), 2 * editor->getHeight());
    EXPECT_NE (neon.getPixelAt (20, editor->getHeight() - 40), plain.getPixelAt (20, editor->getHeight() - 40));
}

// Walks the component tree depth first, parent before children. The pointers it collects are not
// owned and last only as long as the window.
void collectEditors (juce::Component& c, std::vector<kel::Editor*>& into)
{
    if (auto* editor = dynamic_cast<kel::Editor*> (&c))
        into.push_back (editor);
    for (auto* child : c.getChildren())
        collectEditors (*child, into);
}

// A slider keeps its text box as a child label. Returns the first one, or null when the slider has
// none.
juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

TEST (EditorPainting, ValueBoxesShowTheLooksColours)
{
    ScopedHome home;
    VelmoraProcessor p;
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<juce::Component>()> open;
        const char* boxed;
    };
    const Case cases[] = {
        // The window a host opens: the editor sits in the EQ drawer inside the scaled window.
        { "host window", [&p] { return std::unique_ptr<juce::Component> (p.createEditorIfNeeded()); },
          "Input, High Pass, Clarity Freq, Output" },
        // A tall slider takes colours of its own and a sleeping knob is dimmed; a knob with a
        // switch shows its value on the switch instead.
        { "tall, sleeping and switched",
          [&p] { return std::unique_ptr<juce::Component> (makeEditor (p, { "|out", "?hpf", "thr>thrbyp" })); },
          "Output, High Pass" },
    };
    for (const auto& c : cases)
    {
        const auto window = c.open();
        std::vector<kel::Editor*> editors;
        // Exactly one editor is required before the first entry is used below.
        collectEditors (*window, editors);
        ASSERT_EQ (editors.size(), 1u) << c.what;

        juce::StringArray boxed;
        for (auto* cell : editors[0]->controls)
        {
            // Cells without a slider or without a text box have no value box to check.
            if (cell->slider == nullptr || cell->slider->getTextBoxPosition() == juce::Slider::NoTextBox)
                continue;
            const auto name = cell->label.getText();
            boxed.add (name);
            auto* box = valueBoxOf (*cell->slider);
            ASSERT_NE (box, nullptr) << c.what << ": " << name;
            // The lookup falls back from the box to the look and feel it inherits, so the box is
            // checked in place within its window. Comparing strings makes a failure print readable
            // colours.
            EXPECT_EQ (box->findColour (juce::Label::textColourId).toDisplayString (true), kel::kCream.toDisplayString (true))
                << c.what << ": " << name;
            EXPECT_EQ (box->findColour (juce::Label::outlineColourId).getAlpha(), 0) << c.what << ": " << name;
            // The same colours while a value is typed in.
            EXPECT_EQ (box->findColour (juce::TextEditor::textColourId).toDisplayString (true), kel::kCream.toDisplayString (true))
                << c.what << ": " << name;
            EXPECT_EQ (box->findColour (juce::TextEditor::outlineColourId).getAlpha(), 0) << c.what << ": " << name;
        }
        // The joined names prove that the expected boxes were visited, in order; a loop that
        // skipped them all would otherwise pass.
        EXPECT_EQ (boxed.joinIntoString (", "), c.boxed) << c.what;
    }
}

// Keeps every glyph a paint draws, with its font and where it starts.
struct GlyphRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    struct Drawn
    {
        int glyph;
        juce::Font font;
        float x;
    };

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        // The font is copied now because the renderer's current font can change before the next
        // glyph. The call then goes on to the base class, so the glyph is still drawn.
        drawn.push_back ({ glyph, getFont(), t.getTranslationX() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    std::vector<Drawn> drawn;
};

TEST (EditorPainting, DynPanelSubtitleIsDrawnWholeInsideItsBox)
{
    // The subtitle's box: right of the "Band N" heading, stopping short of the DYN button.
    constexpr float boxLeft = 62.0f, boxRight = 62.0f + 94.0f;
    VelmoraProcessor p;
    kel::DynPanel panel (p.apvts, &p.dynEq);
    ASSERT_LT (boxRight, (float) panel.dynButton.getX());
    panel.band = 0;
    const auto set = [&p] (const char* suffix, float value) {
        setReal (p, kel::FreeEq::pid (0, suffix, "fq").toRawUTF8(), value);
    };

    struct Case { int type; float hz, q; const char* text; };
    const Case cases[] = {
        { 2, 10000.0f, 0.71f, "10.00 kHz  slope 0.71" },
        { 1, 1000.0f, 2.0f, "1.00 kHz  slope 2.00" },
        { 2, 20000.0f, 0.3f, "20.00 kHz  slope 0.40" }, // a shelf's slope stops at 0.4
        { 0, 12500.0f, 30.0f, "12.50 kHz  Q 30.00" },
        { 1, 250.0f, 1.0f, "250 Hz  slope 1.00" },
    };
    for (const auto& c : cases)
    {
        set ("t", (float) c.type);
        set ("f", c.hz);
        set ("q", c.q);
        // The text is checked before the drawing, so a glyph mismatch below points at the
        // painting.
        ASSERT_EQ (panel.subtitle(), c.text);

        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            panel.paint (g);
        }
        std::vector<GlyphRecorder::Drawn> line;
        // The heading starts left of the box, so its glyphs are dropped here and only the subtitle
        // remains.
        for (const auto& d : recorder.drawn)
            if (d.x >= boxLeft - 0.5f)
                line.push_back (d);
        ASSERT_FALSE (line.empty()) << c.text;

        // Every visible character of the text, in order, in the font it was drawn with.
        const auto font = line.front().font;
        const juce::String text (c.text);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions (text, glyphs, offsets);
        std::vector<int> expected, got;
        for (int i = 0; i < text.length() && i < glyphs.size(); ++i)
            if (! juce::CharacterFunctions::isWhitespace (text[i]))
                expected.push_back (glyphs[i]);
        for (const auto& d : line)
            got.push_back (d.glyph);
        // A cut-off text or an ellipsis would change this sequence.
        EXPECT_EQ (got, expected) << c.text;

        const auto& last = line.back();
        // The recorded position is where a glyph starts, so the width of the last character is
        // added to find where the line ends.
        const auto right = last.x + last.font.getStringWidthFloat (text.getLastCharacters (1));
        EXPECT_LE (right, boxRight + 0.01f) << c.text;
        EXPECT_GE (line.front().x, boxLeft - 0.5f) << c.text;
        // Still the panel's small text, at most a little condensed.
        EXPECT_NEAR (font.getHeight(), 11.0f, 0.01f) << c.text;
        EXPECT_GE (font.getHorizontalScale(), 0.8f) << c.text;
    }
}
} // namespace
