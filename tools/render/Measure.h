#pragma once

#include <juce_core/juce_core.h>

// `dravix measure IN... [--json]`: loudness, loudness range, true peak, sample peak and noise
// floor of each file, as a table or as JSON. A file that cannot be read is reported in one line
// and the others are measured; the exit code is then 1.
namespace Measure
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace Measure
