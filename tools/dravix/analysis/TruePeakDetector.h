#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The peak of a signal between its samples as well as at them, as BS.1770's true-peak meters
// read it: the signal interpolated to four times its rate (twice from 96 kHz, not at all from
// 192 kHz) by the 49-tap Hann-windowed sinc such meters use, worked as a polyphase filter. For
// each frame it gives the largest magnitude, over every channel, of the interpolated points from
// that frame up to just before the next, `delay()` frames late.
class TruePeakDetector
{
public:
    TruePeakDetector (int channels, double sampleRate);

    int delay() const noexcept { return lag; }
    void reset();

    // Writes count values into envelope.
    void process (const juce::AudioBuffer<float>& buffer, int start, int count, float* envelope);

private:
    static constexpr int length = 49;

    int channels, factor, taps, lag;
    // Each phase's taps, the one for the newest sample first.
    std::vector<std::vector<float>> phases;
    // Per channel, its last taps - 1 samples followed by the block at hand, so that every phase
    // is a plain filter over one contiguous run, worked out eight frames to a vector.
    std::vector<std::vector<float>> lines;
    std::vector<float> phaseOut;
};
