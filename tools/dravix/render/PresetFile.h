#pragma once

#include "Processor/VelmoraProcessor.h"

#include <vector>

// Presets on disk: a saved plug-in state, or the XML text inside one; and the presets built in,
// for common recordings, which a name that is not a file picks.
namespace PresetFile
{
// A file, or else the built-in preset of the file's name. Throws CommandError when neither can be
// read or the data is not a Dravix state.
void load (VelmoraProcessor& processor, const juce::File& file);

struct BuiltIn
{
    const char* name;
    const char* description;
};
// The built-in presets, each with what it is for.
const std::vector<BuiltIn>& builtIns();

// Writes the processor's state atomically; throws CommandError when it cannot.
void save (VelmoraProcessor& processor, const juce::File& file);
} // namespace PresetFile
