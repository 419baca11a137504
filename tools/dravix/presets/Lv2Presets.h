#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Presets as LV2 hosts find them: Turtle that names each one, says which plug-in it applies to
// and carries the state the framework's LV2 wrapper restores.
namespace Lv2Presets
{
struct Preset
{
    juce::String uri; // absolute, or relative to the file that describes it
    juce::String label;
    juce::MemoryBlock state; // as getStateInformation writes it
};

// A document describing the presets: label and state of each.
juce::String describe (const std::vector<Preset>& presets);

// The manifest statements that make each preset known, described in the file seeAlso names.
juce::String manifestEntries (const std::vector<Preset>& presets, const juce::String& seeAlso);

// Lists the presets in the plug-in's own bundle, described in presets.ttl beside its manifest,
// in place of the blank one the framework writes for its single program. Throws CommandError.
void addToPluginBundle (const juce::File& bundle, const std::vector<Preset>& presets);

// A bundle of presets alone, as hosts keep a user's: a description file per preset, named after
// it, and a manifest of every preset in the bundle, those of an earlier export included. Each
// file is replaced whole. Throws CommandError.
void writeBundle (const juce::File& bundle, const std::vector<Preset>& presets);
} // namespace Lv2Presets
