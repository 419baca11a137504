#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <deque>
#include <vector>

// What a plot of a render shows, gathered as it runs: the input's and the output's level (RMS
// over 50 ms windows, in dBFS), how far the output's level lies under the input's in the same
// window (what the chain took out, in dB), and the gate's and the compressor's gain reduction
// (in dB), each as the largest value within each of at most 1100 columns across the file (one a
// window for a short file), so that the memory it takes does not grow with the file's length.
// A stream of unknown length starts at one column a window and halves its columns' resolution
// whenever it runs past them, so that the columns still span what was read.
class RenderTrace
{
public:
    // expectedFrames: -1 when the stream does not say.
    RenderTrace (juce::int64 expectedFrames, double sampleRate);

    void input (const juce::AudioBuffer<float>& buffer, int start, int count) { inputLane.add (buffer, start, count, *this); }
    void output (const juce::AudioBuffer<float>& buffer, int start, int count) { outputLane.add (buffer, start, count, *this); }
    void reductions (float gateDb, float compressorDb, int count);

    std::vector<float> inputLevels() const { return used (inputLane.values); }
    std::vector<float> outputLevels() const { return used (outputLane.values); }
    std::vector<float> takenOut() const { return used (takenOutDb); }
    std::vector<float> gate() const { return used (gateDb); }
    std::vector<float> compressor() const { return used (compressorDb); }

private:
    struct LevelLane
    {
        std::vector<float> values;
        juce::int64 position = 0;
        double sum = 0.0;
        int inWindow = 0;

        void add (const juce::AudioBuffer<float>& buffer, int start, int count, RenderTrace& trace);
    };

    static constexpr int maxColumns = 1100;
    static constexpr float silentDb = -200.0f;

    int columnAt (juce::int64 position);
    void windowDone (const LevelLane& lane, int column, float levelDb);
    void halveResolution();
    std::vector<float> used (const std::vector<float>& values) const;

    bool growing;
    int window;
    juce::int64 expected;
    int columns;
    juce::int64 reached = 0;
    LevelLane inputLane, outputLane;
    // The input's windows the output has not reached yet: the chain's latency and a block.
    std::deque<float> inputWindowsAhead;
    std::vector<float> takenOutDb;
    juce::int64 reductionPosition = 0;
    std::vector<float> gateDb, compressorDb;
};
