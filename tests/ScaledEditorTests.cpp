/*
 * Checks how the editor window picks, applies and stores its display scale. Tests wrap a
 * fixed-size inner editor in the window, then read back the window's size, the button and the
 * settings file. Expected heights are the inner height times the scale plus a 26 px bar that isn't
 * scaled.
 */
#include "EditorHarness.h"
#include "editor/ScaledEditor.h"

#include <gtest/gtest.h>

namespace
{
// Gives the tests a known unscaled size, so expected window sizes can be worked out by hand.
struct FixedEditor : juce::AudioProcessorEditor
{
    FixedEditor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
};

TEST (ScaledEditor, ReadsTheWindowSizeFile)
{
    struct Case { const char* text; float scale; };
    // Only the whole-number part counts, so 85.5 reads as 85. Anything other than 75 or 85,
    // including 90, empty text and words, falls back to full size.
    const Case cases[] = { { " 85\n", 0.85f }, { "85.5", 0.85f }, { "75", 0.75f }, { "90", 1.0f },
                           { "100", 1.0f }, { "", 1.0f }, { "big", 1.0f }, { "-85", 1.0f }, { "+85", 0.85f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (kel::scaleFromText (c.text), c.scale) << c.text;

    ScopedHome home;
    VelmoraProcessor p;
    // The file must exist before the window is built, since the scale is checked straight after
    // construction with no click.
    ASSERT_TRUE (kel::uiScaleFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (kel::uiScaleFile().replaceWithText ("75"));
    kel::ScaledEditor window (p, new FixedEditor (p, 1000, 500));
    EXPECT_FLOAT_EQ (window.getScale(), 0.75f);
    EXPECT_EQ (window.getWidth(), 750);
    // 500 * 0.75 + 26 = 401.
    EXPECT_EQ (window.getHeight(), 401);
    EXPECT_EQ (window.getScaleButton().getButtonText(), "75%");
}

TEST (ScaledEditor, ButtonCyclesTheSizeAndRemembersIt)
{
    // Declared first, so it is destroyed after the processor and window.
    ScopedHome home;
    VelmoraProcessor p;
    kel::ScaledEditor window (p, new FixedEditor (p, 1000, 500));
    // Opening at the default size must not write the file; only a click does.
    EXPECT_FALSE (kel::uiScaleFile().exists());
    EXPECT_EQ (window.getWidth(), 1000);
    EXPECT_EQ (window.getHeight(), 526);
    EXPECT_EQ (window.getScaleButton().getBounds(), juce::Rectangle<int> (950, 4, 44, 18));

    struct Step { const char* file; int width, height; const char* text; };
    // Order matters: each click continues from the previous size, and the third wraps round to
    // 100.
    const Step steps[] = { { "85", 850, 451, "85%" }, { "75", 750, 401, "75%" }, { "100", 1000, 526, "100%" } };
    for (const auto& s : steps)
    {
        window.getScaleButton().onClick();
        EXPECT_EQ (kel::uiScaleFile().loadFileAsString(), s.file);
        EXPECT_EQ (window.getWidth(), s.width);
        EXPECT_EQ (window.getHeight(), s.height);
        EXPECT_EQ (window.getScaleButton().getButtonText(), s.text);
        // The button is 44 wide, which leaves a 6 px margin on the right at each scale.
        EXPECT_EQ (window.getScaleButton().getX(), s.width - 50);
    }
}

TEST (ScaledEditor, WindowFollowsTheInnerEditor)
{
    ScopedHome home;
    VelmoraProcessor p;
    kel::ScaledEditor window (p, new FixedEditor (p, 1000, 500));
    window.getScaleButton().onClick(); // 85 %
    window.getInner().setSize (1000, 700);
    EXPECT_EQ (window.getWidth(), 850);
    // 700 * 0.85 + 26 = 621.
    EXPECT_EQ (window.getHeight(), 621);
    // The inner editor's own position stays at the origin, so the bar's offset doesn't show up in
    // its bounds.
    EXPECT_EQ (window.getInner().getPosition(), juce::Point<int> (0, 0));

    // Drawn scaled below the bar: the inner editor's far corner lands on the window's.
    const auto corner = window.getLocalPoint (&window.getInner(), juce::Point<int> (1000, 700));
    EXPECT_EQ (corner, juce::Point<int> (850, 621));
}

TEST (ScaledEditor, UnwritableFolderStillScalesTheWindow)
{
    ScopedHome home;
    // A file where the settings folder should be.
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).replaceWithText ("x"));
    VelmoraProcessor p;
    kel::ScaledEditor window (p, new FixedEditor (p, 1000, 500));
    window.getScaleButton().onClick();
    EXPECT_FALSE (kel::uiScaleFile().exists());
    // The new scale applies even though it couldn't be saved.
    EXPECT_EQ (window.getWidth(), 850);
}
} // namespace
