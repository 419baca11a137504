#include "commands/Presets.h"
#include "cli/CommandError.h"
#include "render/PresetFile.h"

#include <iostream>

namespace PresetsCommand
{
const char* const usage = "usage: dravix presets\n  lists the built-in presets, which --preset NAME takes\n";

int run (const juce::StringArray& args)
{
    if (args.size() > 1)
        throw CommandError (CommandError::usage, "presets takes nothing more");
    for (const auto& preset : PresetFile::builtIns())
        std::cout << juce::String (preset.name).paddedRight (' ', 20) << preset.description << "\n";
    return 0;
}
} // namespace PresetsCommand
