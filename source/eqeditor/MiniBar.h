#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace kel
{
// A named value bar of the dynamics panel; it can show a read-out of an automatic value in
// place of its slider.
class MiniBar : public juce::Component
{
public:
    MiniBar (const char* name, const char* unit);

    void bind (juce::AudioProcessorValueTreeState& state, const juce::String& id);

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool showAuto = false;
    std::function<juce::String()> autoText;
    juce::Label nameLabel;
    juce::Slider slider;
    juce::Rectangle<int> barArea;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};
} // namespace kel
