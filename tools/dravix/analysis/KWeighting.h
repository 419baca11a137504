#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The K-weighting of BS.1770 (a high shelf for the head, then the revised low-frequency
// B-curve), from the standard's analogue prototypes at any rate, and the power of each frame
// after it, summed over the channels. From that power the loudness of a signal under a gain
// that changes slowly (a limiter's) can be worked out without filtering the signal again: the
// power under the gain is the gain squared times the power without it.
class KWeighting
{
public:
    KWeighting (int channels, double sampleRate);

    // Writes count frames' power into power.
    void process (const juce::AudioBuffer<float>& buffer, int start, int count, float* power);

private:
    struct Biquad
    {
        double b0, b1, b2, a1, a2;
    };
    Biquad shelf {}, highPass {};
    struct State
    {
        double z1 = 0.0, z2 = 0.0, w1 = 0.0, w2 = 0.0;
    };
    std::vector<State> states;
};

// The gated integrated loudness of BS.1770 (400 ms blocks every 100 ms, an absolute gate at
// -70 LUFS and a relative one 10 LU below) from frames' K-weighted power.
class GatedLoudness
{
public:
    explicit GatedLoudness (double sampleRate);

    void add (double power) noexcept
    {
        stepSum += power;
        if (++inStep == stepLength)
            closeStep();
    }
    void add (const float* powers, int count) noexcept;
    // -inf when no block passes the gates.
    double integratedLufs() const;

private:
    void closeStep();

    int stepLength, inStep = 0;
    double stepSum = 0.0;
    std::vector<double> steps; // the mean power of each 100 ms
};
