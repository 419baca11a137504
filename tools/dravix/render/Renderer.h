#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class SourceAudio;
class VelmoraProcessor;

// Streams an input through the processor at its rate and hands on a result that lines up sample
// for sample with it: the processor's latency is fed with silence at the end and dropped from
// the start. An input that ends before its stated length ends the render there.
class Renderer
{
public:
    // Where the blocks go: the output always, the input and the dynamics for those who measure.
    struct Sink
    {
        virtual ~Sink() = default;
        virtual void input (const juce::AudioBuffer<float>&, int /*count*/) {}
        virtual void output (const juce::AudioBuffer<float>& buffer, int start, int count) = 0;
        // The gate's and the compressor's deepest reduction in a block of count samples, in dB.
        virtual void reductions (float /*gateDb*/, float /*compressorDb*/, int /*count*/) {}
    };

    struct Stats
    {
        juce::int64 frames = 0; // handed to the sink, as many as the input has
        double seconds = 0.0;
        double elapsedSeconds = 0.0;
        float inputPeak = 0.0f;
        float outputPeak = 0.0f;
        float maxReductionDb = 0.0f;
    };

    Renderer (VelmoraProcessor& processor, int blockSize);

    // progress(fraction) is called now and then; a raised stop ends the run with an interrupted
    // CommandError between two blocks. Returns the statistics of the run.
    Stats run (SourceAudio& reader, Sink& sink, const std::function<void (double)>& progress,
               const std::atomic<bool>* stop = nullptr);

private:
    VelmoraProcessor& processor;
    int blockSize;
};
