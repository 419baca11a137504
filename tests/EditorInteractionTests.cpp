/*
 * Drives a control grid by hand and checks the parameter values, host gestures and button looks
 * that follow. Presses go to the editor's own mouseDown, because a dimmed or bypassed knob lets
 * clicks through to it; buttons are driven by calling onClick. Statuses and the main meter are
 * advanced by calling tick, so a test sets its inputs first and reads the result after.
 */
#include "EditorHarness.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace
{
// The index under which GestureLog records this parameter.
int indexOf (VelmoraProcessor& p, const char* id)
{
    return p.apvts.getParameter (id)->getParameterIndex();
}

TEST (EditorInteraction, PressingASleepingKnobOnlyWakesIt)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "?gain" });
    auto& cell = *editor->controls[0];
    setReal (p, "gain", 3.0f);

    // The sleeping knob does not take clicks, so the press is given to the editor at the knob's
    // centre. It must leave the value set above alone.
    editor->mouseDown (pressAt (*editor, cell.slider->getBounds().getCentre().toFloat()));
    EXPECT_FALSE (cell.dimmed);
    EXPECT_FLOAT_EQ (cell.slider->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (cell.label.getAlpha(), 1.0f);
    EXPECT_TRUE (takesClicks (*cell.slider));
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("gain")->load(), 3.0f);
}

TEST (EditorInteraction, PressingABypassedKnobSwitchesItsModuleBackOn)
{
    VelmoraProcessor p;
    GestureLog log;
    // The log is declared after the processor and so dies first; it has to be removed from the
    // listeners before the test ends.
    p.addListener (&log);
    auto editor = makeEditor (p, { "thr>thrbyp", "gain" });
    auto& cell = *editor->controls[0];
    setReal (p, "thr", -12.0f);
    setReal (p, "thrbyp", 1.0f);
    EXPECT_FALSE (takesClicks (*cell.slider));

    // A press on the background or on another knob changes nothing.
    editor->mouseDown (pressAt (*editor, { 5.0f, 5.0f }));
    editor->mouseDown (pressAt (*editor, editor->controls[1]->slider->getBounds().getCentre().toFloat()));
    EXPECT_GT (normalised (p, "thrbyp"), 0.5f);

    editor->mouseDown (pressAt (*editor, cell.slider->getBounds().getCentre().toFloat()));
    EXPECT_LT (normalised (p, "thrbyp"), 0.5f);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("thr")->load(), -12.0f);
    // One begin and one end, both for the bypass switch: the host sees a complete gesture there
    // and none for the knob itself.
    EXPECT_EQ (log.begun, std::vector<int> { indexOf (p, "thrbyp") });
    EXPECT_EQ (log.ended, std::vector<int> { indexOf (p, "thrbyp") });
    EXPECT_TRUE (takesClicks (*cell.slider));
    p.removeListener (&log);
}

TEST (EditorInteraction, ChoiceButtonsStepAsCompleteGestures)
{
    VelmoraProcessor p;
    GestureLog log;
    p.addListener (&log);
    auto editor = makeEditor (p, { "~amx", "~enhs", "bodyv" });
    auto& amx = *editor->controls[0]->button;
    auto& enhs = *editor->controls[1]->button;

    // Choice 1 is Off and choice 0 is On; a button made with "~" lights on the first choice, so
    // the click back to 0 lights it.
    setReal (p, "amx", 1.0f); // "Off"
    EXPECT_FALSE (amx.getToggleState());
    amx.onClick();
    EXPECT_EQ (p.apvts.getParameter ("amx")->getCurrentValueAsText(), "On");
    EXPECT_TRUE (amx.getToggleState());
    EXPECT_EQ (amx.getButtonText(), "On");

    // Names that include "Off" step On -> High -> Off -> On; the third state lights orange.
    const char* expected[] = { "High", "Off", "On" };
    for (const auto* name : expected)
    {
        enhs.onClick();
        EXPECT_EQ (p.apvts.getParameter ("enhs")->getCurrentValueAsText(), name);
        EXPECT_EQ (enhs.getButtonText(), name);
        EXPECT_EQ (enhs.getToggleState(), juce::String (name) != "Off");
        if (juce::String (name) == "High")
            EXPECT_EQ (enhs.findColour (juce::TextButton::buttonOnColourId), kel::kDynOrange);
    }
    // One click on amx and three on enhs; setReal adds no gesture.
    EXPECT_EQ (log.begun.size(), 4u);
    EXPECT_EQ (log.ended.size(), 4u);
    p.removeListener (&log);
}

TEST (EditorInteraction, ResetButtonRestoresDefaultsAndSkipsUnknownNames)
{
    VelmoraProcessor p;
    // The text before the colon is the caption, the names after it are the parameters to reset.
    // The space before hpf is tolerated and nosuch is passed over.
    auto editor = makeEditor (p, { "*Reset:gain, hpf,nosuch", "out" });
    auto& cell = *editor->controls[0];
    EXPECT_EQ (cell.button->getButtonText(), "Reset");
    EXPECT_TRUE (cell.paramId.isEmpty());
    EXPECT_FALSE (cell.label.isShowing());

    setReal (p, "gain", 6.0f);
    setReal (p, "hpf", 200.0f);
    setReal (p, "out", -3.0f);
    cell.button->onClick();
    EXPECT_FLOAT_EQ (normalised (p, "gain"), p.apvts.getParameter ("gain")->getDefaultValue());
    EXPECT_FLOAT_EQ (normalised (p, "hpf"), p.apvts.getParameter ("hpf")->getDefaultValue());
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("out")->load(), -3.0f);
}

TEST (EditorInteraction, AlertStatusBlinksAndRestoresTheButtonsColours)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "~amx" });
    juce::String status = "Synced";
    editor->buttonStatuses.push_back (buttonStatus ("amx", [&status] { return status; }));
    auto& button = *editor->controls[0]->button;
    // Kept to check that the button gets its own colours back once the alert is over.
    const auto buttonColour = button.findColour (juce::TextButton::buttonColourId);
    const auto textColour = button.findColour (juce::TextButton::textColourOffId);

    editor->tick();
    EXPECT_EQ (button.getButtonText(), "Synced");
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), buttonColour);

    // The two phases of the blink differ in brightness only. The first alert tick may fall in
    // either, so both are accepted.
    const auto bright = juce::Colour::fromHSV (0.08156028f, 0.7372549f, 1.0f, 1.0f);
    const auto dim = juce::Colour::fromHSV (0.08156028f, 0.7372549f, 0.45f, 1.0f);
    status = "!No mixer";
    editor->tick();
    EXPECT_EQ (button.getButtonText(), "No mixer");
    const auto alertColour = button.findColour (juce::TextButton::buttonColourId);
    EXPECT_TRUE (alertColour == bright || alertColour == dim);
    // The lit and unlit colours are both overridden, so the alert looks the same in either toggle
    // state.
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), alertColour);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), button.findColour (juce::TextButton::textColourOnId));

    // The blink follows a 400 ms phase: wait for the middle of the next one, whatever point of
    // this one the first tick fell on.
    const auto now = juce::Time::getMillisecondCounter();
    // At 150 ms into a phase, for example, this sleeps 450 ms and wakes 200 ms into the next, far
    // from either edge.
    juce::Thread::sleep ((int) (400 - now % 400 + 200));
    editor->tick();
    EXPECT_NE (button.findColour (juce::TextButton::buttonColourId), alertColour);

    status = "!"; // an alert without a text keeps the text
    editor->tick();
    EXPECT_EQ (button.getButtonText(), "No mixer");

    status = "Off";
    editor->tick();
    EXPECT_EQ (button.getButtonText(), "Off");
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), buttonColour);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), textColour);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), kel::kCyan);
}

TEST (EditorInteraction, MainMeterRisesAtOnceAndFallsSmoothly)
{
    VelmoraProcessor p;
    float reduction = 10.0f;
    // Built directly because makeEditor's meter source cannot change.
    kel::Editor editor (p, p.apvts, { "gain" }, "T", "GR", [&reduction] { return reduction; }, 18.0f, nullptr);
    editor.tick();
    EXPECT_FLOAT_EQ (editor.meterLevel, 10.0f);
    reduction = -5.0f; // below zero counts as zero
    editor.tick();
    // With the target at zero, a falling level keeps 0.8 of itself per tick: 10, 8, 6.4. A rise is
    // taken over whole, as the first tick shows.
    EXPECT_FLOAT_EQ (editor.meterLevel, 8.0f);
    editor.tick();
    EXPECT_FLOAT_EQ (editor.meterLevel, 6.4f);
}
} // namespace
