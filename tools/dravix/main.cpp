/*
 * Turns the command line into one subcommand's run, and the outcome of that run into the exit
 * status. main() decodes the arguments, starts the framework and calls dispatch(), which answers
 * help and version requests itself and otherwise hands the whole argument list to the matching
 * entry of the command table. Failures travel up as exceptions, which main() prints to standard
 * error and maps to a code.
 */
#include "cli/CommandError.h"
#include "cli/Interrupt.h"
#include "cli/TextDistance.h"
#include "commands/Live.h"
#include "commands/Measure.h"
#include "commands/Params.h"
#include "commands/Presets.h"
#include "commands/Render.h"
#include "commands/Snapshot.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
const char* const usage =
    "usage: dravix render IN OUT [--preset FILE|NAME] [--set ID=VALUE]... [--loudness LUFS] [--format F] ...\n"
    "       dravix render IN... -o DIR [--recursive] [--from-list FILE|-] [--jobs N] [--overwrite] ...\n"
    "       dravix render - - [options]   (standard input to standard output)\n"
    "       dravix snapshot OUT.png [--preset FILE|NAME] [--set ID=VALUE]... [--audio IN | --test-signal] ...\n"
    "       dravix live [--preset FILE|NAME] [--set ID=VALUE]... [--name CLIENT] [--connect-input PORT]... ...\n"
    "       dravix measure IN... [--recursive] [--from-list FILE|-] [--json]\n"
    "       dravix presets [--export DIR [--preset FILE|NAME]...]\n"
    "       dravix params\n"
    "       dravix --version\n"
    "dravix COMMAND --help tells more of each.\n";

struct Command
{
    const char* name;
    const char* usage;
    int (*run) (const juce::StringArray&);
};

// An entry here is enough for dispatch() to run a command and to suggest its name after a typing
// slip; the general usage text above is separate and needs its own line.
const Command commands[] = {
    { "render", RenderCommand::usage, RenderCommand::run },
    { "snapshot", SnapshotCommand::usage, SnapshotCommand::run },
    { "live", LiveCommand::usage, LiveCommand::run },
    { "measure", MeasureCommand::usage, MeasureCommand::run },
    { "presets", PresetsCommand::usage, PresetsCommand::run },
    { "params", ParamsCommand::usage, ParamsCommand::run },
};

int dispatch (const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        std::cerr << usage;
        return CommandError::usage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::cout << usage;
        return 0;
    }
    if (args[0] == "--version")
    {
        std::cout << "dravix " << DRAVIX_VERSION << std::endl;
        return 0;
    }
    juce::StringArray names;
    for (const auto& command : commands)
    {
        names.add (command.name);
        if (args[0] != command.name)
            continue;
        // Looked for at every position, so "render IN OUT --help" prints the help and renders
        // nothing.
        if (args.contains ("--help") || args.contains ("-h"))
        {
            std::cout << command.usage;
            return 0;
        }
        if (args.contains ("--version"))
        {
            std::cout << "dravix " << DRAVIX_VERSION << std::endl;
            return 0;
        }
        return command.run (args);
    }
    auto message = "unknown command '" + args[0] + "'";
    const auto nearest = TextDistance::closest (args[0], names, 1)[0];
    if (TextDistance::edits (args[0], nearest) <= 2)
        message << "; did you mean '" << nearest << "'?";
    throw CommandError (CommandError::usage, message.toStdString());
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Lives until main() returns, since the message manager whose loop rendering runs must exist
    // for the whole of dispatch().
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        return dispatch (args);
    }
    catch (const CommandError& e)
    {
        // CommandError is itself a std::exception, so its handler has to come before the general
        // one, or its code would be lost.
        std::cerr << "dravix: " << e.what() << std::endl;
        return e.code == CommandError::interrupted ? Interrupt::exitCode() : e.code;
    }
    catch (const std::exception& e)
    {
        std::cerr << "dravix: " << e.what() << std::endl;
        return CommandError::rendering;
    }
}
