/*
 * Streams a source through the processor in blocks, with one buffer for input and output. Each
 * turn fills the buffer, shows the sink the input, processes it in place and hands the sink the
 * part past the latency. The processor is laid out and prepared anew at the start of each run, and
 * peaks and reductions gather in Stats on the way.
 */
#include "render/Renderer.h"
#include "render/SourceAudio.h"
#include "cli/CommandError.h"
#include "Processor/VelmoraProcessor.h"

#include <limits>

Renderer::Renderer (VelmoraProcessor& p, int block) : processor (p), blockSize (block) {}

Renderer::Stats Renderer::run (SourceAudio& reader, Sink& sink, const std::function<void (double)>& progress,
                               const std::atomic<bool>* stop)
{
    const int channels = reader.channels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setNonRealtime (true);
    processor.prepareToPlay (reader.sampleRate(), blockSize);

    // A stream of unknown length is read to its end.
    juce::int64 length = reader.lengthKnown() ? reader.frames() : std::numeric_limits<juce::int64>::max() / 2;
    // Asked only after prepareToPlay, as preparing can change it. The halved maximum above leaves
    // room for adding it without overflow.
    const juce::int64 latency = processor.getLatencySamples();

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Stats stats;
    const double started = juce::Time::getMillisecondCounterHiRes();

    juce::int64 done = 0;
    // With 1000 frames, a latency of 256 and blocks of 512, the turns take 512, 512 and 232
    // samples and hand on 256, 512 and 232, which is 1000 again.
    while (done < length + latency)
    {
        if (stop != nullptr && stop->load())
            throw CommandError (CommandError::interrupted, "interrupted");

        const int n = (int) std::min<juce::int64> (blockSize, length + latency - done);
        buffer.setSize (channels, n, false, false, true);
        // What the read leaves unfilled has to be silence, not the last block's output.
        buffer.clear();

        if (done < length)
        {
            const int wanted = (int) std::min<juce::int64> (n, length - done);
            const int got = reader.read (buffer, wanted);
            // A short read moves the end of both the loop and the output.
            if (got < wanted)
                length = done + got;
            stats.inputPeak = std::max (stats.inputPeak, buffer.getMagnitude (0, got));
            sink.input (buffer, got);
        }

        processor.processBlock (buffer, midi);
        const float compressorDb = processor.compReductionDb.load();
        stats.maxReductionDb = std::max (stats.maxReductionDb, compressorDb);

        // The first `latency` samples out are the processor filling its frame.
        const juce::int64 skip = std::max<juce::int64> (0, latency - done);
        const juce::int64 end = std::min<juce::int64> (n, length + latency - done);
        if (skip < end)
        {
            const int start = (int) skip, count = (int) (end - skip);
            stats.outputPeak = std::max (stats.outputPeak, buffer.getMagnitude (start, count));
            sink.output (buffer, start, count);
            sink.reductions (processor.gateMeterDb.load(), compressorDb, count);
        }

        done += n;
        if (progress && reader.lengthKnown())
            progress ((double) done / (double) std::max<juce::int64> (1, length + latency));
    }

    // Only reading shows that a stream of unknown length is empty, so this waits until after the
    // loop.
    if (length == 0)
        throw CommandError (CommandError::rendering, "the input holds no audio");
    if (progress && ! reader.lengthKnown())
        progress (1.0);

    stats.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    stats.frames = length;
    stats.seconds = (double) length / reader.sampleRate();
    return stats;
}
