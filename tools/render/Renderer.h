#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

class VelmoraProcessor;

// Streams a file through the processor at the file's own rate and writes a result that lines
// up sample for sample with the input: the processor's latency is fed with silence at the end
// and dropped from the start.
class Renderer
{
public:
    struct Stats
    {
        double seconds = 0.0;
        double elapsedSeconds = 0.0;
        float inputPeak = 0.0f;
        float outputPeak = 0.0f;
        float maxReductionDb = 0.0f;
    };

    Renderer (VelmoraProcessor& processor, int blockSize);

    // progress(fraction) is called now and then; returns the statistics of the run.
    Stats run (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
               const std::function<void (double)>& progress);

private:
    VelmoraProcessor& processor;
    int blockSize;
};
