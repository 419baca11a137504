#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The switches a parameter acts through: a module's levels do nothing while its switch is off
// (noise reduction and the gate are off until switched on), an equaliser band's settings while
// the band is off, and everything while the whole is bypassed.
namespace ParamSwitches
{
// The settings, "nrbyp=On" and the like, that let a parameter act, the module's own first
// (bypass=Active, which all need, aside); empty for a parameter that is itself a switch.
juce::StringArray needs (const juce::String& id);

// One line for each "ID=VALUE" of sets that a switch, as the parameters now stand, keeps from
// acting: "--set nr=24 does nothing while Noise (off) is Off: add --set nrbyp=On".
juce::StringArray warnings (juce::AudioProcessorValueTreeState& apvts, const juce::StringArray& sets);
} // namespace ParamSwitches
