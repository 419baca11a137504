#pragma once

#include <juce_core/juce_core.h>

// `dravix presets`: the built-in presets, which --preset NAME takes, with what each is for; and
// presets exported for the preset browsers of LV2 and VST3 hosts.
namespace PresetsCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace PresetsCommand
