/*
 * Loads the preset before applying the typed settings, so these override it, and a later one
 * overrides an earlier.
 */
#include "render/ProcessorSettings.h"
#include "render/ParamText.h"
#include "render/PresetFile.h"

void applySettings (VelmoraProcessor& processor, const juce::File& preset, const juce::StringArray& sets)
{
    // A default-made File stands for no preset.
    if (preset != juce::File())
        PresetFile::load (processor, preset);
    for (const auto& s : sets)
        ParamText::apply (processor.apvts, s);
}
