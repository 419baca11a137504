/*
 * Draws the processor's editor into a PNG file, with the settings, audio and view that the command
 * line asks for. The arguments are parsed and checked first, then the processor gets its settings,
 * the audio is opened if there is any, and the output's place is checked before EditorSnapshot
 * takes the picture. Each of these steps can end the command with an exception, so the PNG is
 * written only when all before it went well.
 */
#include "commands/Snapshot.h"
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "cli/DecoderMessages.h"
#include "render/EditorSnapshot.h"
#include "render/ProcessorSettings.h"
#include "report/PngFile.h"
#include "Processor/VelmoraProcessor.h"
#include "eqeditor/FreeEqGraph.h"
#include "share/SharedTables.h"

#include <iostream>

namespace SnapshotCommand
{
const char* const usage =
    "usage: dravix snapshot OUT.png [--preset FILE|NAME] [--set ID=VALUE]... [--audio IN | --test-signal]\n"
    "                               [--at SECONDS] [--scale 100|85|75] [--size WxH]\n"
    "                               [--drawer open|closed] [--select BAND] [--share]\n"
    "  --share  joins the user's shared store as a plug-in instance does: a viewer sees it and can change\n"
    "           its equaliser, and automix sync follows the mic table (default: the picture depends on the\n"
    "           settings and the audio alone)\n";

namespace
{
// The request holds what EditorSnapshot itself needs; the other fields are used up by run before
// or after the picture is taken. Empty Files mean options not given.
struct Args
{
    juce::File output, preset, audio;
    juce::StringArray sets;
    bool share = false;
    EditorSnapshot::Request request;
};

Args parse (const juce::StringArray& args)
{
    Args a;
    juce::StringArray positional;
    CommandLine line (args, { "--preset", "--set", "--audio", "--test-signal", "--at", "--scale", "--size", "--drawer", "--select",
                              "--share", "--help" });
    while (line.next())
    {
        const auto& option = line.current();
        if (line.takeSettings (a.preset, a.sets))
            continue;
        if (option == "--audio")
            a.audio = CommandLine::file (line.value());
        else if (option == "--test-signal")
            a.request.testSignal = true;
        else if (option == "--scale")
        {
            const auto v = line.value();
            if (v != "100" && v != "85" && v != "75")
                throw CommandError (CommandError::usage, ("--scale takes 100, 85 or 75, not '" + v + "'").toStdString());
            a.request.scale = v.getIntValue();
        }
        else if (option == "--size")
        {
            const auto v = line.value();
            // Splits at the first x: 800x600 gives 800 and 600, while 8x6x4 leaves 6x4 as the
            // height, which the digit check below refuses.
            const auto w = v.upToFirstOccurrenceOf ("x", false, false), h = v.fromFirstOccurrenceOf ("x", false, false);
            a.request.width = w.getIntValue();
            a.request.height = h.getIntValue();
            // The tests for empty parts are needed because containsOnly is true for an empty
            // string. The numbers were stored before this check, which does no harm, as a refusal
            // throws the whole request away.
            if (! v.containsChar ('x') || w.isEmpty() || h.isEmpty() || ! w.containsOnly ("0123456789")
                || ! h.containsOnly ("0123456789") || a.request.width < 1 || a.request.height < 1 || a.request.width > 8192 || a.request.height > 8192)
                throw CommandError (CommandError::usage, ("--size takes WIDTHxHEIGHT up to 8192x8192, not '" + v + "'").toStdString());
        }
        else if (option == "--at")
        {
            const auto v = line.value();
            a.request.at = v.getDoubleValue();
            // Only digits and the point pass, so -2 and 1e3 are refused; the empty string needs
            // its own test, as containsOnly accepts it.
            if (! v.containsOnly ("0123456789.") || v.isEmpty() || a.request.at < 0.0)
                throw CommandError (CommandError::usage, ("--at takes a time in seconds, not '" + v + "'").toStdString());
        }
        else if (option == "--drawer")
        {
            const auto v = line.value();
            if (v != "open" && v != "closed")
                throw CommandError (CommandError::usage, ("--drawer takes open or closed, not '" + v + "'").toStdString());
            // Set only when the option is given; otherwise the request keeps its own default.
            a.request.drawer = v == "open" ? 1 : 0;
        }
        else if (option == "--select")
            a.request.select = line.wholeNumber (1, kel::FreeEqGraph::numBands);
        else if (option == "--share")
            a.share = true;
        else if (line.isOption())
            line.unknownOption();
        else
            positional.add (option);
    }

    if (positional.size() != 1)
        throw CommandError (CommandError::usage, "snapshot needs one output file");
    // Checked after the loop, so the order of the two options makes no difference.
    if (a.request.testSignal && a.audio != juce::File())
        throw CommandError (CommandError::usage, "--audio and --test-signal exclude each other");
    a.output = CommandLine::file (positional[0]);
    return a;
}

} // namespace

int run (const juce::StringArray& args)
{
    const auto a = parse (args);
    // The case of the extension does not matter, so OUT.PNG passes. The check comes before a
    // processor is made or any audio opened.
    if (! a.output.getFileExtension().equalsIgnoreCase (".png"))
        throw CommandError (CommandError::usage, ("snapshot writes a .png file, not '" + a.output.getFileName() + "'").toStdString());
    // Has to come before the processor is constructed below.
    if (! a.share)
        kel::optOutOfSharedTables();

    VelmoraProcessor processor;
    applySettings (processor, a.preset, a.sets);

    // Stays null without --audio, and EditorSnapshot::take is then given a null pointer;
    // --test-signal travels in the request instead.
    std::unique_ptr<SoundFileReader> reader;
    if (a.audio != juce::File())
    {
        DecoderMessages::silence();
        reader = AudioFiles::openInput (a.audio);
        // More than two channels are refused, not mixed down, and the message names the command
        // that picks two.
        if (reader->channels() > 2)
            throw CommandError (CommandError::usage, "--audio " + quoted (a.audio) + " has " + std::to_string (reader->channels())
                                                         + " channels; a snapshot plays mono or stereo (dravix render --channels 1,2 makes one)");
    }
    // The audio and the preset are passed as the inputs to check against; either may be an empty
    // File.
    AudioFiles::checkWritable (a.output, { a.audio, a.preset });

    const auto image = EditorSnapshot::take (processor, reader.get(), a.request);
    writePng (image, a.output);
    // The size printed is that of the finished image, not the one asked for with --size.
    std::cout << "wrote " << a.output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")"
              << std::endl;
    return 0;
}
} // namespace SnapshotCommand
