#pragma once

#include <juce_core/juce_core.h>

// `dravix params`: the parameters, which --set ID=VALUE takes, with their ranges.
namespace ParamsCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace ParamsCommand
