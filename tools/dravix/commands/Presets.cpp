/*
 * Either lists the built-in presets or writes presets out as an LV2 bundle and .vstpreset files,
 * depending on whether --export gave a folder. The options are collected first and judged after
 * the loop, so --preset may stand before or after --export. An export loads its presets before it
 * makes the folder, so a preset that makes the load throw leaves no new folder behind.
 */
#include "commands/Presets.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "presets/Lv2Presets.h"
#include "presets/PresetExport.h"
#include "render/PresetFile.h"

#include <iostream>

namespace PresetsCommand
{
const char* const usage =
    "usage: dravix presets\n"
    "       dravix presets --export DIR [--preset FILE|NAME]...\n"
    "  lists the built-in presets, which --preset NAME takes; --export writes presets for hosts'\n"
    "  preset browsers into DIR: an LV2 bundle, dravix-presets.lv2 (for ~/.lv2), and a NAME.vstpreset\n"
    "  for each (for ~/.vst3/presets/Quorvel Audio/KEL Dravix), of the presets named, or of the\n"
    "  built-in ones when none is\n";

namespace
{
void list()
{
    // Padding does not cut: a name longer than 20 characters pushes its description to the right.
    for (const auto& preset : PresetFile::builtIns())
        std::cout << juce::String (preset.name).paddedRight (' ', 20) << preset.description << "\n";
}

// Takes the array by value because an empty one is filled here with the built-ins. Their names go
// through the same CommandLine::file as a typed --preset, so both reach PresetExport::load in the
// same form.
void exportTo (const juce::File& folder, juce::Array<juce::File> presets)
{
    if (presets.isEmpty())
        for (const auto& preset : PresetFile::builtIns())
            presets.add (CommandLine::file (preset.name));

    const auto loaded = PresetExport::load (presets);
    if (! folder.isDirectory() && ! folder.createDirectory())
        throw CommandError (CommandError::rendering, "cannot make the folder " + quoted (folder));
    const auto bundle = folder.getChildFile ("dravix-presets.lv2");
    Lv2Presets::writeBundle (bundle, loaded);
    PresetExport::writeVstPresets (folder, loaded);
    std::cout << "Wrote " << loaded.size() << " preset" << (loaded.size() == 1 ? "" : "s") << " to "
              << bundle.getFullPathName() << " and " << folder.getFullPathName() << "/*.vstpreset" << std::endl;
}
} // namespace

int run (const juce::StringArray& args)
{
    juce::File folder;
    juce::Array<juce::File> presets;
    CommandLine line (args, { "--export", "--preset", "--help" });
    while (line.next())
    {
        if (line.current() == "--export")
            folder = CommandLine::file (line.value());
        else if (line.current() == "--preset")
            presets.add (CommandLine::file (line.value()));
        else if (line.isOption())
            line.unknownOption();
        else
            throw CommandError (CommandError::usage, "presets takes no argument '" + line.current().toStdString() + "'");
    }

    // A default-constructed File means that --export was not given. A --preset alone is then
    // refused, as the listing would have no use for it.
    if (folder == juce::File())
    {
        if (! presets.isEmpty())
            throw CommandError (CommandError::usage, "--preset goes with --export DIR");
        list();
    }
    else
        exportTo (folder, presets);
    return 0;
}
} // namespace PresetsCommand
