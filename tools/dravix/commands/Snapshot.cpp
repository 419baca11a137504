#include "commands/Snapshot.h"
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "render/AudioThread.h"
#include "render/ProcessorSettings.h"
#include "report/PngFile.h"
#include "Processor/VelmoraProcessor.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"
#include "share/SharedTables.h"

#include <iostream>

namespace Snapshot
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
constexpr int blockSize = 512;

struct Args
{
    juce::File output, preset, audio;
    juce::StringArray sets;
    bool testSignal = false, share = false;
    int scale = 0;
    int width = 0, height = 0;
    double at = -1.0;
    int select = 0;
    int drawer = -1; // -1 as the state says, 0 closed, 1 open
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
            a.testSignal = true;
        else if (option == "--scale")
        {
            const auto v = line.value();
            if (v != "100" && v != "85" && v != "75")
                throw CommandError (CommandError::usage, ("--scale takes 100, 85 or 75, not '" + v + "'").toStdString());
            a.scale = v.getIntValue();
        }
        else if (option == "--size")
        {
            const auto v = line.value();
            const auto w = v.upToFirstOccurrenceOf ("x", false, false), h = v.fromFirstOccurrenceOf ("x", false, false);
            a.width = w.getIntValue();
            a.height = h.getIntValue();
            if (! v.containsChar ('x') || w.isEmpty() || h.isEmpty() || ! w.containsOnly ("0123456789")
                || ! h.containsOnly ("0123456789") || a.width < 1 || a.height < 1 || a.width > 8192 || a.height > 8192)
                throw CommandError (CommandError::usage, ("--size takes WIDTHxHEIGHT up to 8192x8192, not '" + v + "'").toStdString());
        }
        else if (option == "--at")
        {
            const auto v = line.value();
            a.at = v.getDoubleValue();
            if (! v.containsOnly ("0123456789.") || v.isEmpty() || a.at < 0.0)
                throw CommandError (CommandError::usage, ("--at takes a time in seconds, not '" + v + "'").toStdString());
        }
        else if (option == "--drawer")
        {
            const auto v = line.value();
            if (v != "open" && v != "closed")
                throw CommandError (CommandError::usage, ("--drawer takes open or closed, not '" + v + "'").toStdString());
            a.drawer = v == "open" ? 1 : 0;
        }
        else if (option == "--select")
            a.select = line.wholeNumber (1, kel::FreeEqGraph::numBands);
        else if (option == "--share")
            a.share = true;
        else if (line.isOption())
            line.unknownOption();
        else
            positional.add (option);
    }

    if (positional.size() != 1)
        throw CommandError (CommandError::usage, "snapshot needs one output file");
    if (a.testSignal && a.audio != juce::File())
        throw CommandError (CommandError::usage, "--audio and --test-signal exclude each other");
    a.output = CommandLine::file (positional[0]);
    return a;
}

// Four seconds of a voiced, syllable-rate tone with a little hiss: enough to wake every meter.
juce::AudioBuffer<float> testSignal (double sampleRate)
{
    const int length = (int) (4.0 * sampleRate);
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double syllable = std::pow (std::max (0.0, std::sin (juce::MathConstants<double>::pi * 3.5 * t)), 2.0);
        double voice = 0.0;
        for (int h = 1; h <= 24; ++h)
            voice += std::sin (juce::MathConstants<double>::twoPi * 150.0 * h * t) / h;
        const auto sample = (float) (0.25 * syllable * voice) + 0.002f * (random.nextFloat() * 2.0f - 1.0f);
        signal.setSample (0, i, sample);
        signal.setSample (1, i, sample);
    }
    return signal;
}

void readBlock (SoundFileReader& reader, juce::AudioBuffer<float>& buffer, int n, juce::int64 pos)
{
    // A lossy stream may end a little before its estimated length: silence fills the rest.
    if (reader.read (buffer, n) < n && ! reader.lossy())
        throw CommandError (CommandError::rendering, "reading the audio failed at sample " + std::to_string (pos));
}

// The picture is placed by passes over the audio, so a stream that does not say how long it is
// is read through once to learn it.
juce::int64 lengthByReading (SoundFileReader& reader)
{
    juce::AudioBuffer<float> buffer (reader.channels(), blockSize);
    juce::int64 length = 0;
    for (int n; (n = reader.read (buffer, blockSize)) > 0;)
        length += n;
    reader.rewind();
    return length;
}

void feed (VelmoraProcessor& processor, SoundFileReader* reader, const juce::AudioBuffer<float>& signal,
           juce::int64 stop, const std::function<void (juce::int64)>& afterBlock = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    if (reader != nullptr)
        reader->rewind();
    for (juce::int64 pos = 0; pos < stop; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, stop - pos);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        if (reader != nullptr)
        {
            readBlock (*reader, buffer, n, pos);
            if (reader->channels() == 1)
                buffer.copyFrom (1, 0, buffer, 0, 0, n);
        }
        else
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal, c, (int) pos, n);
        processor.processBlock (buffer, midi);
        if (afterBlock)
            afterBlock (pos + n);
    }
}

// Where the audio stops: the requested time, or else the block where the processor is busiest
// (compression and harshness detection, each as a fraction of its own peak over the audio; the
// loudest block when neither ever acts), so that the picture shows the meters at work. Finding it takes
// a pass of its own; the caller starts the processor afresh afterwards.
juce::int64 stopSample (const Args& a, VelmoraProcessor& processor, SoundFileReader* reader,
                        const juce::AudioBuffer<float>& signal, juce::int64 length, double sampleRate)
{
    if (a.at >= 0.0)
        return std::min (length, (juce::int64) (a.at * sampleRate));

    std::vector<std::pair<float, float>> activity; // compression and harshness detection after each block
    feed (processor, reader, signal, length, [&] (juce::int64) {
        activity.emplace_back (processor.compReductionDb.load(), processor.tamerDetectDb.load());
    });
    float mostReduction = 0.0f, mostDetection = 0.0f;
    for (const auto& [reduction, detection] : activity)
    {
        mostReduction = std::max (mostReduction, reduction);
        mostDetection = std::max (mostDetection, detection);
    }
    juce::int64 busiest = length;
    float busiestScore = 0.0f;
    for (size_t i = 0; i < activity.size(); ++i)
    {
        const float score = (mostReduction > 0.0f ? activity[i].first / mostReduction : 0.0f)
                            + (mostDetection > 0.0f ? activity[i].second / mostDetection : 0.0f);
        if (score > busiestScore)
        {
            busiestScore = score;
            busiest = std::min<juce::int64> (length, (juce::int64) (i + 1) * blockSize);
        }
    }
    if (busiestScore > 0.0f)
        return busiest;

    juce::AudioBuffer<float> block (2, blockSize);
    float loudestRms = -1.0f;
    if (reader != nullptr)
        reader->rewind();
    for (juce::int64 pos = 0; pos < length; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, length - pos);
        block.clear();
        if (reader != nullptr)
            readBlock (*reader, block, n, pos);
        const auto rms = reader != nullptr ? block.getRMSLevel (0, 0, n) : signal.getRMSLevel (0, (int) pos, n);
        if (rms > loudestRms)
        {
            loudestRms = rms;
            busiest = pos + n;
        }
    }
    return busiest;
}

} // namespace

int run (const juce::StringArray& args)
{
    const auto a = parse (args);
    if (! a.output.getFileExtension().equalsIgnoreCase (".png"))
        throw CommandError (CommandError::usage, ("snapshot writes a .png file, not '" + a.output.getFileName() + "'").toStdString());
    if (! a.share)
        kel::optOutOfSharedTables();

    VelmoraProcessor processor;
    applySettings (processor, a.preset, a.sets);

    std::unique_ptr<SoundFileReader> reader;
    if (a.audio != juce::File())
        reader = AudioFiles::openInput (a.audio);
    AudioFiles::checkWritable (a.output, { a.audio, a.preset });

    const double sampleRate = reader != nullptr ? reader->sampleRate() : 48000.0;
    const auto signal = a.testSignal ? testSignal (sampleRate) : juce::AudioBuffer<float>();
    const juce::int64 length = reader == nullptr ? signal.getNumSamples() : reader->lengthKnown() ? reader->frames() : lengthByReading (*reader);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    const auto stop = length > 0 ? stopSample (a, processor, reader.get(), signal, length, sampleRate) : 0;
    processor.prepareToPlay (sampleRate, blockSize);

    if (a.drawer >= 0)
        processor.eqOpen = a.drawer == 1;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* scaled = dynamic_cast<kel::ScaledEditor*> (editor.get());
    if (scaled != nullptr)
    {
        if (a.scale != 0)
            scaled->setScale ((float) a.scale / 100.0f);
        if (a.width > 0)
            scaled->getInner().setSize (a.width, a.height);
    }

    runOnAudioThread ([&] { feed (processor, reader.get(), signal, stop); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    if (auto* drawer = scaled != nullptr ? dynamic_cast<kel::EqDrawer*> (&scaled->getInner()) : nullptr)
    {
        // An editor that is not on a screen gets no display frames to refresh on, so it is
        // refreshed here. The meters fall by a fifth per tick: 18 ticks, 600 ms on a screen,
        // settle them on the values the audio left to well under a pixel, so the same request
        // gives the same picture. The analyser is settled as the editor does when it opens.
        for (int i = 0; i < 18; ++i)
            drawer->refreshOffScreen();
        for (int i = 0; i < 12; ++i)
            drawer->graph.compute();
        if (a.select > 0)
        {
            drawer->selectBand (a.select - 1);
            drawer->refreshOffScreen();
        }
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();
    writePng (image, a.output);
    std::cout << "wrote " << a.output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")"
              << std::endl;
    return 0;
}
} // namespace Snapshot
