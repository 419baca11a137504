#pragma once

#include <juce_core/juce_core.h>

// A preset as VST3 hosts keep them (.vstpreset): a header naming the processor's class, the
// component state the plug-in restores, the preset's name in its description, and the list of
// those chunks at the end.
namespace VstPresetFile
{
// The class the framework's VST3 wrapper registers for this plug-in, as the file spells it.
juce::String processorClassId();

// The file's bytes for a component state (what getStateInformation writes) under a name.
juce::MemoryBlock make (const juce::MemoryBlock& componentState, const juce::String& name);
} // namespace VstPresetFile
