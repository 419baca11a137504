#pragma once

#include <array>

// A gentle downward expander between phrases: 1:1.5 below a soft-kneed threshold, at most
// 10 dB down, with a 100 ms hold. One gain for both channels, from the louder of the two.
class Gate
{
public:
    void prepare (double sampleRate);

    // Per block: the switch and the threshold in dB.
    void setParameters (bool on, float thresholdDb) noexcept;

    static constexpr int maxBlock = 256;

    // The gains for n samples (n <= maxBlock) of the two high-passed channels; a missing channel
    // (null) counts as silence.
    void process (const float* h0, const float* h1, float* gains, int n) noexcept;

    // The deepest attenuation since the last call, in dB (positive); starts a new block.
    float takeMeterDb() noexcept;

private:
    bool on = false;
    float threshold = -55.0f;
    float peakDecay = 0.0f, attack = 1.0f, release = 1.0f;
    int holdSamples = 0;

    float env = 0.0f, gain = 1.0f, minGain = 1.0f;
    int hold = 0;

    std::array<float, maxBlock> target;
};
