#pragma once

#include <juce_core/juce_core.h>

// `dravix measure IN... [--json]`: the figures of each file, as a table or as JSON. A file that
// cannot be read is reported in one line and the others are measured; the exit code is then 1.
namespace MeasureCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace MeasureCommand
