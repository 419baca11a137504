#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kel
{
using ParameterLayout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Every parameter carries version hint 1 and at most a unit label, so hosts show the
// framework's own value text.
inline void addFloatParam (ParameterLayout& layout, const juce::String& id, const juce::String& name,
                           float start, float end, float step, float skew, float def, const juce::String& label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                             juce::NormalisableRange<float> (start, end, step, skew), def,
                                                             juce::AudioParameterFloatAttributes().withLabel (label)));
}

inline void addChoiceParam (ParameterLayout& layout, const juce::String& id, const juce::String& name,
                            const juce::StringArray& choices, int def)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, def));
}

// Sets a parameter to a normalised value as one complete host gesture, as a click does.
inline void setAsGesture (juce::RangedAudioParameter& param, float normalised)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}
} // namespace kel
