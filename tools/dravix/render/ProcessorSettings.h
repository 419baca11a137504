#pragma once

#include <juce_core/juce_core.h>

class VelmoraProcessor;

// What every command that runs the processor takes from its command line: a preset, a file or a
// built-in one, and then each "--set ID=VALUE" in order. Throws CommandError when one does not load.
void applySettings (VelmoraProcessor& processor, const juce::File& preset, const juce::StringArray& sets);
