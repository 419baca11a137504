#include "EditorHarness.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace
{
juce::Image paint (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

TEST (EditorPainting, LatencyReadout)
{
    struct Case { int samples; double rate; const char* text; };
    const Case cases[] = { { 0, 48000.0, "ZERO LATENCY" }, { -5, 48000.0, "ZERO LATENCY" }, { 64, 48000.0, "LATENCY 1.3 ms" },
                           { 960, 48000.0, "LATENCY 20 ms" }, { 1024, 44100.0, "LATENCY 23 ms" }, { 479, 48000.0, "LATENCY 10.0 ms" },
                           { 2048, 0.0, "LATENCY 0.0 ms" } };
    for (const auto& c : cases)
        EXPECT_EQ (kel::latencyReadout (c.samples, c.rate), c.text) << c.samples << " at " << c.rate;
    EXPECT_EQ (kel::oneDecimal (-6.25f), "-6.3");
    EXPECT_EQ (kel::oneDecimal (-0.0f), "0.0");
}

TEST (EditorPainting, MeterBarsFillFromTheirEnds)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "gain" });
    float side = 0.0f;
    editor->meters.push_back (sideMeter ("Gate", [&side] { return side; }, 0.0f, 12.0f));
    editor->setSize (editor->getWidth() + 76, editor->getHeight());
    const auto main = editor->meterBounds;
    const auto bar = editor->meters[0].bar;
    const auto at = [&] (juce::Rectangle<int> r, float fraction) {
        return paint (*editor).getPixelAt (r.getCentreX(), r.getY() + (int) (fraction * (float) r.getHeight()));
    };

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
        if (! c.mainTopLit)
            EXPECT_TRUE (sameColour (at (main, 0.25f), kel::kPanel));
    }
}

TEST (EditorPainting, KnobGroupsGetTheSteppedOutline)
{
    VelmoraProcessor p;
    const auto groupFill = [&] (const juce::StringArray& spec) {
        auto editor = makeEditor (p, spec);
        const auto* a = editor->controls[editor->groups[0].first];
        const auto* b = editor->controls[editor->groups[0].second];
        // Just inside the frame's lower right corner: beside the buttons the stepped frame has ended.
        const int x = b->x + 193 + 98 - 20;
        const int y = a->y + 47 + a->height + 10 - 6;
        return paint (*editor).getPixelAt (x, y);
    };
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
    EXPECT_FLOAT_EQ (editor->knobThresholds[0].smoothed, 1.0f);
    activity = 0.0f;
    int paints = 0;
    while (editor->knobThresholds[0].smoothed > 0.004f)
    {
        const auto before = editor->knobThresholds[0].smoothed;
        const auto image = paint (*editor);
        ++paints;
        EXPECT_NEAR (editor->knobThresholds[0].smoothed, before * 0.85f, 1.0e-6f);
        if (editor->knobThresholds[0].smoothed > 0.05f)
            EXPECT_TRUE (differs (image));
    }
    EXPECT_EQ (paints, 34); // 0.85^34 is the first power at or below 0.004
    EXPECT_FALSE (differs (paint (*editor)));
}

TEST (EditorPainting, AccentColourReplacesTheValueArc)
{
    VelmoraProcessor p;
    setReal (p, "gain", 12.0f);
    auto editor = makeEditor (p, { "gain" });
    auto& slider = *editor->controls[0]->slider;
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
    EXPECT_EQ (editor->backdropCache.getWidth(), 2 * editor->getWidth());
    EXPECT_EQ (editor->backdropCache.getHeight(), 2 * editor->getHeight());
    EXPECT_NE (neon.getPixelAt (20, editor->getHeight() - 40), plain.getPixelAt (20, editor->getHeight() - 40));
}
} // namespace
