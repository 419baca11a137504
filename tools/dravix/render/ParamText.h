#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter settings as the user types them: "ID=VALUE" with VALUE in the parameter's own unit,
// or a choice's text or index.
namespace ParamText
{
// Sets one parameter from "ID=VALUE"; throws CommandError naming the problem.
void apply (juce::AudioProcessorValueTreeState& apvts, const juce::String& assignment);

// Checks a value as a saved state holds it (a choice by its index) the way a typed one is
// checked; throws CommandError naming the problem.
void checkStored (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, const juce::String& text);

// Every parameter's current value by its ID: a number in the parameter's own unit, or a choice's
// text.
juce::var values (juce::AudioProcessor& processor);

// One line per parameter: ID, name, range or choices, default, unit, and the switches it acts through.
juce::String table (juce::AudioProcessor& processor);
} // namespace ParamText
