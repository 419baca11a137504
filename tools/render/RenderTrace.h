#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// What a plot of a render shows, gathered as it runs: the input's and the output's level (RMS
// over 50 ms windows, in dBFS) and the gate's and the compressor's gain reduction (in dB), each
// as the largest value within each of at most 1100 columns across the file (one a window for a
// short file), so that the memory it takes does not grow with the file's length.
class RenderTrace
{
public:
    RenderTrace (juce::int64 expectedFrames, double sampleRate);

    void input (const juce::AudioBuffer<float>& buffer, int start, int count) { inputLane.add (buffer, start, count, *this); }
    void output (const juce::AudioBuffer<float>& buffer, int start, int count) { outputLane.add (buffer, start, count, *this); }
    void reductions (float gateDb, float compressorDb, int count);

    const std::vector<float>& inputLevels() const { return inputLane.values; }
    const std::vector<float>& outputLevels() const { return outputLane.values; }
    const std::vector<float>& gate() const { return gateDb; }
    const std::vector<float>& compressor() const { return compressorDb; }

private:
    struct LevelLane
    {
        std::vector<float> values;
        juce::int64 position = 0;
        double sum = 0.0;
        int inWindow = 0;

        void add (const juce::AudioBuffer<float>& buffer, int start, int count, const RenderTrace& trace);
    };

    int columnAt (juce::int64 position) const;

    juce::int64 expected;
    int window, columns;
    LevelLane inputLane, outputLane;
    juce::int64 reductionPosition = 0;
    std::vector<float> gateDb, compressorDb;
};
