#pragma once

#include <array>
#include <vector>

// A 3:1 soft-knee compressor with a peak detector smoothed in dB and automatic make-up, one gain
// for both channels. An automixer's weight for the channel, delayed to line up with its audio,
// scales both the reduction and the make-up: a channel the automixer holds down is left alone.
class Compressor
{
public:
    void prepare (double sampleRate);

    // Per block: the switch, the threshold in dB, the automix weight and its delay in samples.
    void setParameters (bool on, float thresholdDb, float weightNow, int automixDelay) noexcept;

    static constexpr int maxBlock = 256;

    // peak: the louder channel's magnitude at each of n samples (n <= maxBlock). Writes the
    // linear gains.
    void process (const float* peak, float* gains, int n) noexcept;

    // The largest reduction since the last call, in dB (positive); starts a new block.
    float takeReductionDb() noexcept;

private:
    double sampleRate = 48000.0;
    bool on = true;
    float threshold = 0.0f, makeUp = 0.0f;
    float attackCoef = 0.0f, releaseCoef = 0.0f;
    float levelDb = -120.0f;

    std::vector<float> weightDelay;
    int weightWrite = 0, weightLag = 0;
    int steadyFor = 0; // samples written into the line since the present weight arrived
    float weightNow = 1.0f, weight = 1.0f, weightRise = 1.0f, weightFall = 1.0f;

    float maxReductionDb = 0.0f;
    std::array<float, maxBlock> level, reduction;
};
