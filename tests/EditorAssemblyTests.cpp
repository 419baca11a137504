/*
 * Creates the plug-in's real editor window from a processor and checks the assembled result. The
 * window is nested, a scaled wrapper around the EQ drawer around the control grid, so the tests
 * unwrap it before they look inside. Values go in through the processor's parameters and public
 * fields and come back through the editor's callbacks, some of them only after a tick.
 */
#include "EditorHarness.h"
#include "editor/Palette.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"

#include <gtest/gtest.h>

namespace
{
// The member order matters: HOME is redirected before the processor and window are built, and on
// the way out the window goes before the processor it refers to.
struct Assembled
{
    ScopedHome home;
    VelmoraProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window { processor.createEditorIfNeeded() };

    kel::EqDrawer& drawer()
    {
        auto* scaled = dynamic_cast<kel::ScaledEditor*> (window.get());
        auto* inner = scaled != nullptr ? dynamic_cast<kel::EqDrawer*> (&scaled->getInner()) : nullptr;
        // Throws because a gtest ASSERT cannot be used in a function that returns a value; gtest
        // reports the exception as a failure of the running test.
        if (inner == nullptr)
            throw std::runtime_error ("the window does not hold the EQ drawer");
        return *inner;
    }

    kel::Editor& editor() { return drawer().getEditor(); }
};

TEST (EditorAssembly, SixteenCellsInTwoRowsWithTheGateMeter)
{
    Assembled a;
    auto& editor = a.editor();
    EXPECT_EQ (editor.getWidth(), 1168);
    EXPECT_EQ (editor.getHeight(), 315);
    EXPECT_EQ (a.window->getWidth(), 1168);
    EXPECT_EQ (a.window->getHeight(), 315 + 324 + 26); // the drawer opens by default

    const char* firstRow[] = { "gain", "hpf", "gate", "nr", "body", "bodyv", "clar", "clarf" };
    const char* secondRow[] = { "thr", "amx", "enh", "enhs", "enhad", "harsh", "out", "link" };
    ASSERT_EQ (editor.controls.size(), 16);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (editor.controls[i]->paramId, firstRow[i]);
        EXPECT_EQ (editor.controls[i]->y, 0);
        EXPECT_EQ (editor.controls[i + 8]->paramId, secondRow[i]);
        EXPECT_EQ (editor.controls[i + 8]->y, 126);
    }
    ASSERT_EQ (editor.groups.size(), 1u);
    // A group holds the indices of its first and last cell: 10 to 12 are enh, enhs and enhad in
    // the second row.
    EXPECT_EQ (editor.groups[0], std::make_pair (10, 12));
    EXPECT_NE (editor.bypassButton, nullptr);

    ASSERT_EQ (editor.meters.size(), 1u);
    // The side meter takes the rightmost 76 px and its bar starts 27 px in, at 1119; the main
    // meter's 70 px column lies left of that, with its bar at 1046.
    EXPECT_EQ (editor.meters[0].bar.getX(), 1168 - 76 + 27);
    EXPECT_EQ (editor.meterBounds.getX(), 1168 - 76 - 70 + 24);
    EXPECT_FLOAT_EQ (editor.meterTickStep, 3.0f);
    a.processor.gateMeterDb = 6.25f;
    // The text negates the reading and rounds it to one decimal, while value() hands it back as
    // stored.
    EXPECT_EQ (editor.meters[0].text(), "-6.3 dB");
    EXPECT_FLOAT_EQ (editor.meters[0].value(), 6.25f);
    a.processor.compReductionDb = 4.5f;
    EXPECT_FLOAT_EQ (editor.meterSource(), 4.5f);
}

TEST (EditorAssembly, RecordsTieTameAndAutomixToTheProcessor)
{
    Assembled a;
    auto& editor = a.editor();
    ASSERT_EQ (editor.minis.size(), 1u);
    EXPECT_EQ (editor.minis[0].button->getButtonText(), "HIGH");
    EXPECT_EQ (editor.minis[0].control->paramId, "harsh");

    ASSERT_EQ (editor.knobThresholds.size(), 1u);
    a.processor.tamerDetectDb = 21.0f;
    EXPECT_FLOAT_EQ (editor.knobThresholds[0].activity(), 0.5f);

    auto* automix = findControl (editor, "amx");
    struct Case { int status; const char* text; };
    const Case cases[] = { { 0, "Off" }, { 1, "Synced" }, { 2, "Synced" }, { 3, "No mixer" }, { 7, "Off" } };
    for (const auto& c : cases)
    {
        a.processor.automixStatus = c.status;
        // The tick refreshes the button, not the write to the status. Statuses 1 and 2 share a
        // text, 7 falls back to Off, and 3 alone raises the alert.
        editor.tick();
        EXPECT_EQ (automix->button->getButtonText(), c.text) << c.status;
        EXPECT_EQ (editor.buttonStatuses[0].lastAlert, c.status == 3);
    }
}

TEST (EditorAssembly, BodyAndZestorCarryTheirAccents)
{
    Assembled a;
    auto& editor = a.editor();
    const auto body = findControl (editor, "body");
    const auto zestor = findControl (editor, "enh");
    EXPECT_EQ (body->slider->findColour (juce::Slider::rotarySliderFillColourId), kel::kDynOrange);
    EXPECT_EQ (body->label.findColour (juce::Label::textColourId), kel::kDynOrange);
    EXPECT_EQ (zestor->slider->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xFFC77DFF));
    EXPECT_FALSE (findControl (editor, "gain")->slider->isColourSpecified (juce::Slider::rotarySliderFillColourId));
}

TEST (EditorAssembly, TwoEditorsAreIndependent)
{
    ScopedHome home;
    VelmoraProcessor p;
    // createEditorIfNeeded hands back an editor that is already active, so createEditor is called
    // directly to get two.
    std::unique_ptr<juce::AudioProcessorEditor> first (p.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (p.createEditor());
    ASSERT_NE (first.get(), second.get());
    first.reset();
    // With the first editor gone, a parameter change must still reach the second one's button.
    setReal (p, "amx", 0.0f);
    auto& editor = dynamic_cast<kel::EqDrawer&> (dynamic_cast<kel::ScaledEditor&> (*second).getInner()).getEditor();
    EXPECT_EQ (findControl (editor, "amx")->button->getButtonText(), "On");
}

TEST (EditorAssembly, ClosedDrawerGivesTheGridAlone)
{
    ScopedHome home;
    VelmoraProcessor p;
    p.eqOpen = false;
    std::unique_ptr<juce::AudioProcessorEditor> window (p.createEditor());
    EXPECT_EQ (window->getWidth(), 1168);
    // The grid's 315 plus the 26 px found in both states; the drawer's 324 are gone.
    EXPECT_EQ (window->getHeight(), 341);
}

TEST (EditorAssembly, OverlaysFollowBodyAndZestor)
{
    Assembled a;
    auto& overlays = a.drawer().graph.overlays;
    ASSERT_EQ (overlays.size(), 2u);
    EXPECT_EQ (overlays[0].kind, 0);
    EXPECT_EQ (overlays[0].label(), "BODY");
    EXPECT_EQ (overlays[1].kind, 1);
    EXPECT_EQ (overlays[1].label(), "ZESTOR");

    struct Case { float body; float bodyBypass; float zestor; float zestorBypass; bool bodyShown, zestorShown; };
    // Zero hides an overlay, a small amount shows it, and a bypassed module stays hidden even at 6
    // or 50.
    const Case cases[] = { { 0.0f, 0.0f, 0.0f, 0.0f, false, false }, { 0.1f, 0.0f, 1.0f, 0.0f, true, true },
                           { 6.0f, 1.0f, 50.0f, 1.0f, false, false } };
    for (const auto& c : cases)
    {
        setReal (a.processor, "body", c.body);
        setReal (a.processor, "bodybyp", c.bodyBypass);
        setReal (a.processor, "enh", c.zestor);
        setReal (a.processor, "enhbyp", c.zestorBypass);
        EXPECT_EQ (overlays[0].active(), c.bodyShown) << c.body;
        EXPECT_EQ (overlays[1].active(), c.zestorShown) << c.zestor;
    }
}
} // namespace
