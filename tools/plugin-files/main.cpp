// Run by the build after the plug-in wrappers link: finishes what the framework generates for
// hosts. The LV2 bundle gets the built-in presets and a description without made-up addresses;
// the VST3 presets are written for the install step to place.
//   dravix-plugin-files --lv2 BUNDLE | --vst3-presets PRESETS-ROOT

#include "cli/CommandError.h"
#include "presets/Lv2Presets.h"
#include "presets/PresetExport.h"
#include "render/PresetFile.h"
#include "audiofile/AtomicFile.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
std::vector<Lv2Presets::Preset> builtIns()
{
    juce::Array<juce::File> names;
    for (const auto& preset : PresetFile::builtIns())
        names.add (juce::File::getCurrentWorkingDirectory().getChildFile (preset.name));
    return PresetExport::load (names);
}

juce::String replaceOnce (const juce::String& text, const juce::String& from, const juce::String& to, const juce::File& file)
{
    if (text.indexOf (from) < 0 || text.indexOf (from) != text.lastIndexOf (from))
        throw CommandError (CommandError::rendering, quoted (file) + " does not have one '" + from.trim().toStdString() + "'");
    return text.replace (from, to);
}

// The framework points the maintainer's homepage and mail at the description itself when the
// project gives none, which is no address at all; those lines go. The plug-in is filed under
// spectral processors, as its noise reduction is.
void describePlugin (const juce::File& bundle)
{
    const auto dsp = bundle.getChildFile ("dsp.ttl");
    auto text = dsp.loadFileAsString();
    const juce::String category = "\ta lv2:Plugin , lv2:SpectralPlugin ;\n";
    if (! text.contains (category))
        text = replaceOnce (text, "\ta lv2:Plugin ;\n", category, dsp);
    text = text.replace ("\t\tfoaf:homepage <> ;\n", "").replace ("\t\tfoaf:mbox <> ;\n", "");
    AtomicFile::replace (dsp, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

int run (const juce::StringArray& args)
{
    if (args.size() != 2)
        throw CommandError (CommandError::usage, "usage: dravix-plugin-files --lv2 BUNDLE | --vst3-presets DIR");

    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    if (args[0] == "--lv2")
    {
        describePlugin (target);
        auto presets = builtIns();
        for (auto& p : presets)
            p.uri = JucePlugin_LV2URI ":preset:" + p.label;
        Lv2Presets::addToPluginBundle (target, presets);
    }
    else if (args[0] == "--vst3-presets")
        PresetExport::writeVstPresets (PresetExport::vstPresetFolder (target), builtIns());
    else
        throw CommandError (CommandError::usage, "unknown option '" + args[0].toStdString() + "'");
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        return run (args);
    }
    catch (const CommandError& e)
    {
        std::cerr << "dravix-plugin-files: " << e.what() << std::endl;
        return e.code;
    }
}
