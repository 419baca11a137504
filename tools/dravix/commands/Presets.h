#pragma once

#include <juce_core/juce_core.h>

// `dravix presets`: the built-in presets, which --preset NAME takes, with what each is for.
namespace PresetsCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace PresetsCommand
