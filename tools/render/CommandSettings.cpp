/*
 * Loads the preset when one is given, then applies the settings in order on top of it.
 */
#include "CommandSettings.h"
#include "ParamText.h"
#include "PresetFile.h"

void applySettings (VelmoraProcessor& processor, const juce::File& preset, const juce::StringArray& sets)
{
    if (preset != juce::File())
        PresetFile::load (processor, preset);
    for (const auto& s : sets)
        ParamText::apply (processor.apvts, s);
}
