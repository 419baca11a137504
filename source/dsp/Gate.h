#pragma once

// A gentle downward expander between phrases: 1:1.5 below a soft-kneed threshold, at most
// 10 dB down, with a 100 ms hold. One gain for both channels, from the louder of the two.
class Gate
{
public:
    void prepare (double sampleRate);

    // Per block: the switch and the threshold in dB.
    void setParameters (bool on, float thresholdDb) noexcept;

    float process (float h0, float h1) noexcept;

    // The deepest attenuation since the last call, in dB (positive); starts a new block.
    float takeMeterDb() noexcept;

private:
    bool on = false;
    float threshold = -55.0f;
    float peakDecay = 0.0f, attack = 1.0f, release = 1.0f;
    int holdSamples = 0;

    float env = 0.0f, gain = 1.0f, minGain = 1.0f;
    int hold = 0;
};
