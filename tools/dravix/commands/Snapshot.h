#pragma once

#include <juce_core/juce_core.h>

// `dravix snapshot OUT.png ...`: builds the processor and its editor as a host would, runs audio
// through it so that meters and statuses are live, and writes a picture of the whole window.
namespace SnapshotCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace SnapshotCommand
