/*
 * Builds the plugin window from the inside out: the control panel is set up first, then handed to
 * the equaliser drawer, which is handed to the scaling window. Each step gives ownership to the
 * next, so everything done to a part must happen before it is released. Meters and status texts
 * are closures that read the processor's atomics whenever the editor asks, so the audio thread
 * never calls into the window.
 */
#include "Processor/VelmoraProcessor.h"
#include "editor/Editor.h"
#include "editor/Palette.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"

namespace
{
// The names between the marks are parameter IDs and must match those created in
// VelmoraProcessor::layout.
juce::StringArray layoutSpecification()
{
    return { "!bypass",   "gain", "hpf",  "gate>gatebyp", "nr>nrbyp",       "body>bodybyp", "bodyv", "clar>clarbyp", "clarf",
             "thr>thrbyp", "~amx", "[enh>enhbyp", "~enhs",   "~enhad]", "harsh>harshbyp", "out",   "~link" };
}

juce::String automixStatusText (int status)
{
    if (status == 1 || status == 2)
        return "Synced";
    // Any other number, 0 included, reads as Off.
    return status == 3 ? "!No mixer" : "Off";
}

void applyAccent (kel::Editor& editor, const juce::String& controlId, juce::Colour colour)
{
    // Cells without a slider are passed over, and an ID that matches nothing changes nothing.
    for (auto* cell : editor.controls)
        if (cell->paramId == controlId && cell->slider != nullptr)
        {
            cell->slider->setColour (juce::Slider::rotarySliderFillColourId, colour);
            cell->label.setColour (juce::Label::textColourId, colour);
            cell->slider->repaint();
        }
}
} // namespace

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    // Every closure captures only the processor, which outlives its editors.
    auto editor = std::make_unique<kel::Editor> (*this, apvts, layoutSpecification(), "Dravix", "GR",
                                                 [this] { return compReductionDb.load(); }, 18.0f, nullptr);
    editor->meterTickStep = 3.0f;
    editor->addMiniToggle ("harsh", "harshhi", "HIGH");
    // The detector level is divided by 42, the top of the Tame range, to land on the knob's 0 to 1
    // travel: 21 sits at the middle.
    editor->knobThresholds.push_back ({ "harsh", [this] { return tamerDetectDb.load() / 42.0f; }, 0.0f });
    kel::Editor::ButtonStatus automixRecord;
    automixRecord.controlId = "amx";
    automixRecord.status = [this] { return automixStatusText (automixStatus.load()); };
    editor->buttonStatuses.push_back (std::move (automixRecord));

    kel::Editor::Meter gateMeter;
    gateMeter.caption = "Gate";
    gateMeter.value = [this] { return gateMeterDb.load(); };
    gateMeter.low = 0.0f;
    gateMeter.high = 12.0f;
    gateMeter.tickStep = 3.0f;
    // The meter value is positive for a reduction, so the text flips the sign: 6 is shown as minus
    // 6.
    gateMeter.text = [this] { return kel::oneDecimal (-gateMeterDb.load()) + " dB"; };
    editor->meters.push_back (std::move (gateMeter));
    // Makes room for the meter just added.
    editor->setSize (editor->getWidth() + kel::Editor::sideMeterWidth, editor->getHeight());
    editor->resized();

    applyAccent (*editor, "body", kel::kDynOrange);
    applyAccent (*editor, "enh", juce::Colour (0xFFC77DFF));

    auto drawer = std::make_unique<kel::EqDrawer> (*this, editor.release(), apvts, scope, [this] { return sampleRate; }, eqOpen,
                                                   &soloBand, &dynEq);
    // The overlay conditions read the parameters in their own units on the message thread.
    const auto realValue = [this] (const char* id) {
        // The lookup gives null for an unknown ID and the result is used unchecked, so pass only
        // IDs from the layout.
        auto* param = apvts.getParameter (id);
        return param->convertFrom0to1 (param->getValue());
    };
    // Body moves in steps of 0.1 dB, so 0.05 separates zero from the first step.
    drawer->graph.overlays.push_back ({ 0, kel::kDynOrange,
                                        [realValue] { return realValue ("body") > 0.05f && realValue ("bodybyp") < 0.5f; },
                                        [] { return juce::String ("BODY"); } });
    drawer->graph.overlays.push_back ({ 1, juce::Colour (0xFFC77DFF),
                                        [realValue] { return realValue ("enh") > 0.5f && realValue ("enhbyp") < 0.5f; },
                                        [] { return juce::String ("ZESTOR"); } });
    for (int i = 0; i < 12; ++i)
        drawer->graph.compute();

    auto window = std::make_unique<kel::ScaledEditor> (*this, drawer.release());
    window->runOnFrames (BackgroundTick::periodMs, [this] { background.onFrame(); });
    // The caller takes ownership of the window, and with it the parts inside.
    return window.release();
}
