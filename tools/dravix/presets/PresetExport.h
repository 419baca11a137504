#pragma once

#include "presets/Lv2Presets.h"

#include <juce_core/juce_core.h>

#include <vector>

// Presets made ready for hosts' preset browsers: each one's state as the plug-in saves it after
// the preset is applied the way `dravix render --preset` applies it.
namespace PresetExport
{
// Loads each preset, a file or a built-in name, and names it after the file (without its
// extension) or the built-in. Throws CommandError for the first that does not load, before
// anything is written.
std::vector<Lv2Presets::Preset> load (const juce::Array<juce::File>& presets);

// NAME.vstpreset in the folder for each preset, each file replaced whole. Throws CommandError.
void writeVstPresets (const juce::File& folder, const std::vector<Lv2Presets::Preset>& presets);

// The folder VST3 hosts on Linux look in for this plug-in's presets, below a presets root
// (~/.vst3/presets for a user, /usr/share/vst3/presets for the system).
juce::File vstPresetFolder (const juce::File& presetsRoot);
} // namespace PresetExport
