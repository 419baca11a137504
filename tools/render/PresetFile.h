#pragma once

#include "Processor/VelmoraProcessor.h"

// Presets on disk: a saved plug-in state, or the XML text inside one.
namespace PresetFile
{
// Throws RenderError when the file cannot be read or is not a Dravix state.
void load (VelmoraProcessor& processor, const juce::File& file);

// Writes the processor's state atomically; throws RenderError when it cannot.
void save (VelmoraProcessor& processor, const juce::File& file);
} // namespace PresetFile
