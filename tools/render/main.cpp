/*
 * Runs the command named by the first argument and turns the outcome into an exit code. main()
 * starts JUCE, picks the command and catches what it throws; snapshot, measure and live are handed
 * to their own namespaces, while render is done here. render() parses its arguments, sets up a
 * processor, opens the files, streams the audio on an audio thread, then commits the output and
 * saves the preset if asked. Results go to stdout, errors and progress to stderr.
 */
#include "AudioFiles.h"
#include "AudioThread.h"
#include "CommandLine.h"
#include "Live.h"
#include "Measure.h"
#include "ParamText.h"
#include "PresetFile.h"
#include "RenderError.h"
#include "Renderer.h"
#include "Snapshot.h"
#include "Processor/VelmoraProcessor.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
const char* usage =
    "usage: dravix render IN OUT [--preset FILE|NAME] [--set ID=VALUE]... [--save-preset FILE]\n"
    "                            [--block N] [--bits 16|24|32f]\n"
    "       dravix snapshot OUT.png [--preset FILE|NAME] [--set ID=VALUE]... [--audio IN | --test-signal]\n"
    "                               [--at SECONDS] [--scale 100|85|75] [--size WxH]\n"
    "                               [--drawer open|closed] [--select BAND]\n"
    "       dravix live [--preset FILE|NAME] [--set ID=VALUE]... [--name CLIENT] [--connect-input PORT]...\n"
    "                   [--connect-output PORT]... [--mono] [--quiet]\n"
    "       dravix measure IN... [--json]\n"
    "       dravix presets\n"
    "       dravix params\n";

// A default juce::File means the argument was not given. bits stays 0 without --bits and goes to
// openOutput() as it is.
struct RenderArgs
{
    juce::File input, output, preset, savePreset;
    juce::StringArray sets;
    int block = 512;
    int bits = 0;
};

RenderArgs parseRender (const juce::StringArray& args)
{
    RenderArgs r;
    juce::StringArray positional;
    CommandLine line (args);
    while (line.next())
    {
        const auto& a = line.current();
        // Asked first, since --preset and --set would otherwise reach unknownOption() below.
        if (line.takeSettings (r.preset, r.sets))
            continue;
        if (a == "--save-preset")
            r.savePreset = CommandLine::file (line.value());
        else if (a == "--block")
            r.block = line.wholeNumber (1, 65536);
        else if (a == "--bits")
        {
            const auto v = line.value();
            if (v == "16" || v == "24")
                r.bits = v.getIntValue();
            else if (v == "32f" || v == "32")
                r.bits = 32;
            else
                throw RenderError (RenderError::usage, ("--bits takes 16, 24 or 32f, not '" + v + "'").toStdString());
        }
        else if (line.isOption())
            line.unknownOption();
        else
            positional.add (a);
    }

    if (positional.size() != 2)
        throw RenderError (RenderError::usage, "render needs an input and an output file");
    r.input = CommandLine::file (positional[0]);
    r.output = CommandLine::file (positional[1]);
    return r;
}

juce::String dbfs (float peak)
{
    // Zero has no logarithm, so it is handled apart; a peak of 0.5 gives -6.0 dBFS.
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 1) + " dBFS" : "-inf dBFS";
}

void drawProgress (double fraction)
{
    // The callback comes after each block, so the bar is redrawn only when the whole percent
    // changes. At 0.456, percent is 45 and 18 of the 40 cells are filled.
    static int last = -1;
    const int percent = (int) (fraction * 100.0);
    if (percent == last)
        return;
    last = percent;
    const int filled = percent * 40 / 100;
    std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (40 - filled), ' ').c_str(), percent);
    if (percent == 100)
        std::fputc ('\n', stderr);
}

int render (const juce::StringArray& args)
{
    const auto r = parseRender (args);

    VelmoraProcessor processor;
    if (r.preset != juce::File())
        PresetFile::load (processor, r.preset);
    // Applied after the preset, so that a --set value overrides the one loaded.
    for (const auto& s : r.sets)
        ParamText::apply (processor.apvts, s);

    AudioFiles files;
    auto reader = files.openInput (r.input);
    // The check comes before the render; the save itself waits until the output has been
    // committed.
    if (r.savePreset != juce::File())
        AudioFiles::checkWritable (r.savePreset, { r.input, r.output });
    auto output = files.openOutput (r.output, { r.input, r.preset }, *reader, r.bits);

    // The processor's timers (the spectrum share among them) tick during the render.
    Renderer renderer (processor, r.block);
    Renderer::Stats stats;
    // stats and output are captured by reference and used afterwards, so this call must not return
    // before the run is over.
    runOnAudioThread ([&] {
        // Without a terminal on stderr the callback is empty and the renderer skips it.
        stats = renderer.run (*reader, *output.writer, isatty (STDERR_FILENO) ? std::function<void (double)> (drawProgress) : nullptr);
    });
    // The renderer drops the latency, so the output has the input's length.
    files.commit (output, reader->lengthInSamples, reader->numChannels);

    if (r.savePreset != juce::File())
        PresetFile::save (processor, r.savePreset);

    // The lower bound on the elapsed time avoids a division by zero.
    std::cout << "rendered " << juce::String (stats.seconds, 2) << " s in " << juce::String (stats.elapsedSeconds, 2)
              << " s (" << juce::String (stats.seconds / std::max (stats.elapsedSeconds, 1.0e-6), 0) << "x real time)"
              << ", input peak " << dbfs (stats.inputPeak) << ", output peak " << dbfs (stats.outputPeak)
              << ", max compression " << juce::String (stats.maxReductionDb, 1) << " dB" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Declared outside the try block, so processors made inside it are destroyed before JUCE shuts
    // down.
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        // A missing command is an error, so the usage goes to stderr with a failure code; when
        // asked for, it goes to stdout with 0.
        if (args.isEmpty())
        {
            std::cerr << usage;
            return RenderError::usage;
        }
        if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
        {
            std::cout << usage;
            return 0;
        }
        if (args[0] == "presets")
        {
            for (const auto& preset : PresetFile::builtIns())
                std::cout << juce::String (preset.name).paddedRight (' ', 20) << preset.description << "\n";
            return 0;
        }
        if (args[0] == "params")
        {
            VelmoraProcessor processor;
            std::cout << ParamText::table (processor);
            return 0;
        }
        if (args[0] == "render")
            return render (args);
        if (args[0] == "snapshot")
            return Snapshot::run (args);
        if (args[0] == "measure")
        {
            // Looked for anywhere in the list before parsing, so "measure a.wav --help" prints the
            // usage and measures nothing.
            if (args.contains ("--help") || args.contains ("-h"))
            {
                std::cout << Measure::usage;
                return 0;
            }
            return Measure::run (args);
        }
        if (args[0] == "live")
        {
            if (args.contains ("--help") || args.contains ("-h"))
            {
                std::cout << Live::usage;
                return 0;
            }
            return Live::run (args);
        }

        throw RenderError (RenderError::usage, ("unknown command '" + args[0] + "'").toStdString());
    }
    catch (const RenderError& e)
    {
        // A RenderError brings its own exit code; other standard exceptions end with the rendering
        // code.
        std::cerr << "dravix: " << e.what() << std::endl;
        return e.code;
    }
    catch (const std::exception& e)
    {
        std::cerr << "dravix: " << e.what() << std::endl;
        return RenderError::rendering;
    }
}
