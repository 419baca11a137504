// Run by the build: fills the bash completion script's template with the built-in presets'
// names, the parameters' IDs and each switch's choices, taken from the processor itself, so that
// completion offers exactly what --preset and --set accept. The options are not filled in here:
// the script reads them from each command's --help when it runs.
//   dravix-completion-words TEMPLATE OUT

#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"
#include "render/PresetFile.h"
#include "Processor/VelmoraProcessor.h"
#include "share/SharedTables.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Single quotes keep every character but the quote itself, which closes, escapes and reopens.
juce::String shellQuoted (const juce::String& word)
{
    return "'" + word.replace ("'", "'\\''") + "'";
}

juce::String presetNames()
{
    juce::StringArray names;
    for (const auto& preset : PresetFile::builtIns())
        names.add (preset.name);
    return names.joinIntoString (" ");
}

juce::String parameterIds (juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());
    return ids.joinIntoString (" ");
}

// One case pattern per switch: "        ID) choices=('A' 'B') ;;".
juce::String choiceCases (juce::AudioProcessor& processor)
{
    juce::String cases;
    for (auto* p : processor.getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
        if (choice == nullptr)
            continue;
        juce::StringArray quoted;
        for (const auto& name : choice->choices)
            quoted.add (shellQuoted (name));
        cases << "        " << choice->getParameterID() << ") choices=(" << quoted.joinIntoString (" ") << ") ;;\n";
    }
    return cases.trimEnd();
}

juce::String replaceOnce (const juce::String& text, const juce::String& from, const juce::String& to, const juce::File& file)
{
    if (text.indexOf (from) < 0 || text.indexOf (from) != text.lastIndexOf (from))
        throw CommandError (CommandError::rendering, quoted (file) + " does not have one " + from.toStdString());
    return text.replace (from, to);
}

int run (const juce::StringArray& args)
{
    if (args.size() != 2)
        throw CommandError (CommandError::usage, "usage: dravix-completion-words TEMPLATE OUT");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto templateFile = cwd.getChildFile (args[0]);
    if (! templateFile.existsAsFile())
        throw CommandError (CommandError::usage, "cannot read " + quoted (templateFile));

    kel::optOutOfSharedTables(); // the build claims no slot in the user's shared store
    VelmoraProcessor processor;
    auto text = templateFile.loadFileAsString();
    text = replaceOnce (text, "@PRESETS@", presetNames(), templateFile);
    text = replaceOnce (text, "@PARAMETERS@", parameterIds (processor), templateFile);
    text = replaceOnce (text, "@CHOICES@", choiceCases (processor), templateFile);
    AtomicFile::replace (cwd.getChildFile (args[1]), text.toRawUTF8(), text.getNumBytesAsUTF8());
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
        std::cerr << "dravix-completion-words: " << e.what() << std::endl;
        return e.code;
    }
}
