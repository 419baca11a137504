#pragma once

#include <juce_core/juce_core.h>

// `dravix live`: the processor as a JACK client until SIGINT or SIGTERM; SIGHUP loads the
// preset again. Returns the exit code; throws CommandError for what it cannot start with.
namespace LiveCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace LiveCommand
