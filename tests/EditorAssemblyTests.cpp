#include "EditorHarness.h"
#include "editor/Palette.h"
#include "editor/ScaledEditor.h"

#include <gtest/gtest.h>

namespace
{
struct Assembled
{
    ScopedHome home;
    VelmoraProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window { processor.createEditorIfNeeded() };

    kel::Editor& editor()
    {
        auto* scaled = dynamic_cast<kel::ScaledEditor*> (window.get());
        auto* inner = scaled != nullptr ? dynamic_cast<kel::Editor*> (&scaled->getInner()) : nullptr;
        if (inner == nullptr)
            throw std::runtime_error ("the window does not hold the knob-grid editor");
        return *inner;
    }
};

TEST (EditorAssembly, SixteenCellsInTwoRowsWithTheGateMeter)
{
    Assembled a;
    auto& editor = a.editor();
    EXPECT_EQ (editor.getWidth(), 1168);
    EXPECT_EQ (editor.getHeight(), 315);
    EXPECT_EQ (a.window->getWidth(), 1168);
    EXPECT_EQ (a.window->getHeight(), 341);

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
    EXPECT_EQ (editor.groups[0], std::make_pair (10, 12));
    EXPECT_NE (editor.bypassButton, nullptr);

    ASSERT_EQ (editor.meters.size(), 1u);
    EXPECT_EQ (editor.meters[0].bar.getX(), 1168 - 76 + 27);
    EXPECT_EQ (editor.meterBounds.getX(), 1168 - 76 - 70 + 24);
    EXPECT_FLOAT_EQ (editor.meterTickStep, 3.0f);
    a.processor.gateMeterDb = 6.25f;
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
        editor.timerCallback();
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
    std::unique_ptr<juce::AudioProcessorEditor> first (p.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (p.createEditor());
    ASSERT_NE (first.get(), second.get());
    first.reset();
    setReal (p, "amx", 0.0f);
    auto& editor = dynamic_cast<kel::Editor&> (dynamic_cast<kel::ScaledEditor&> (*second).getInner());
    EXPECT_EQ (findControl (editor, "amx")->button->getButtonText(), "On");
}
} // namespace
