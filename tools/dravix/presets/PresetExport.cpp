/*
 * Turns preset files into named plug-in states held in memory, and writes such states out as
 * .vstpreset files. load() gives the same structure that the LV2 writers take, so one load can
 * serve both formats.
 */
#include "presets/PresetExport.h"
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"
#include "presets/VstPresetFile.h"
#include "render/PresetFile.h"

namespace PresetExport
{
std::vector<Lv2Presets::Preset> load (const juce::Array<juce::File>& presets)
{
    std::vector<Lv2Presets::Preset> loaded;
    for (const auto& file : presets)
    {
        // A new processor for each file, so that nothing one preset sets can carry over into the
        // state saved for the next.
        VelmoraProcessor processor;
        PresetFile::load (processor, file);
        Lv2Presets::Preset p;
        p.label = file.getFileNameWithoutExtension();
        processor.getStateInformation (p.state);
        loaded.push_back (std::move (p));
    }
    return loaded;
}

void writeVstPresets (const juce::File& folder, const std::vector<Lv2Presets::Preset>& presets)
{
    if (! folder.isDirectory() && ! folder.createDirectory())
        throw CommandError (CommandError::rendering, "cannot make the folder " + quoted (folder));
    for (const auto& p : presets)
    {
        const auto bytes = VstPresetFile::make (p.state, p.label);
        AtomicFile::replace (folder.getChildFile (p.label + ".vstpreset"), bytes.getData(), bytes.getSize());
    }
}

juce::File vstPresetFolder (const juce::File& presetsRoot)
{
    return presetsRoot.getChildFile (JucePlugin_Manufacturer).getChildFile (JucePlugin_Name);
}
} // namespace PresetExport
