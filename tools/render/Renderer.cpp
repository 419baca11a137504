/*
 * Pushes a file through the processor block by block, offline, and writes as many frames as the
 * file has. run() sets the layout, prepares the processor and reads its latency, then loops over
 * the file's length plus that latency, reading, processing and writing through one shared buffer.
 * A failed read or write throws and ends the run.
 */
#include "Renderer.h"
#include "RenderError.h"
#include "Processor/VelmoraProcessor.h"

Renderer::Renderer (VelmoraProcessor& p, int block) : processor (p), blockSize (block) {}

Renderer::Stats Renderer::run (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                               const std::function<void (double)>& progress)
{
    const int channels = (int) reader.numChannels;
    // The layout is mono or stereo while the buffer takes the file's channel count, so the input
    // must have one or two channels.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setNonRealtime (true);
    processor.prepareToPlay (reader.sampleRate, blockSize);

    const juce::int64 length = reader.lengthInSamples;
    const juce::int64 latency = processor.getLatencySamples();
    // Length 1000, latency 300, blocks of 512: the loop runs 512, 512 and 276 frames; the first
    // writes 212 and the others all of theirs, 1000 in total.
    const juce::int64 total = length + latency;

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Stats stats;
    const double started = juce::Time::getMillisecondCounterHiRes();

    juce::int64 done = 0;
    while (done < total)
    {
        const int n = (int) std::min<juce::int64> (blockSize, total - done);
        buffer.setSize (channels, n, false, false, true);
        // Frames past the end of the file must be silence, not the previous block's output.
        buffer.clear();

        if (done < length)
        {
            const int fromFile = (int) std::min<juce::int64> (n, length - done);
            if (! reader.read (&buffer, 0, fromFile, done, true, true))
                throw RenderError (RenderError::rendering, "reading the input failed at sample " + std::to_string (done));
            // Taken before processBlock() works on the same buffer.
            stats.inputPeak = std::max (stats.inputPeak, buffer.getMagnitude (0, fromFile));
        }

        processor.processBlock (buffer, midi);
        stats.maxReductionDb = std::max (stats.maxReductionDb, processor.compReductionDb.load());

        // The first `latency` samples out are the processor filling its frame.
        const juce::int64 skip = std::max<juce::int64> (0, latency - done);
        if (skip < n)
        {
            const int start = (int) skip, count = n - (int) skip;
            stats.outputPeak = std::max (stats.outputPeak, buffer.getMagnitude (start, count));
            if (! writer.writeFromAudioSampleBuffer (buffer, start, count))
                throw RenderError (RenderError::rendering, "writing the output failed (disk full?)");
        }

        done += n;
        if (progress)
            progress ((double) done / (double) std::max<juce::int64> (1, total));
    }

    stats.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    stats.seconds = (double) length / reader.sampleRate;
    return stats;
}
