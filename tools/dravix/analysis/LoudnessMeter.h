#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "analysis/TruePeakDetector.h"

#include <ebur128.h>

#include <cmath>
#include <vector>

// Loudness after ITU-R BS.1770-4 and EBU R 128: integrated loudness and loudness range by
// libebur128, true peak by our own detector (libebur128's costs more than the rest of a render's
// measuring), sample peak. Beside them an estimate of the noise floor: the level of the
// quietest stretches, the tenth percentile of the signal's level over 50 ms windows. Its memory
// does not grow with the length of what it measures: libebur128 keeps histograms of its blocks,
// and the window levels go into one of 0.1 dB steps.
class LoudnessMeter
{
public:
    struct Result
    {
        double seconds = 0.0;
        double integratedLufs = -HUGE_VAL; // -inf: nothing above the absolute gate
        double rangeLu = 0.0;
        double truePeakDbtp = -HUGE_VAL;
        double samplePeakDbfs = -HUGE_VAL;
        double noiseFloorDbfs = -HUGE_VAL;
    };

    // withRange: the loudness range and the noise floor too, which cost a little more;
    // withTruePeak: the true peak, which costs an interpolation filter.
    LoudnessMeter (int channels, double sampleRate, bool withRange = true, bool withTruePeak = true);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& buffer, int numSamples) { add (buffer, 0, numSamples); }
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples);
    Result result() const;

private:
    void closeWindow();

    ebur128_state* state = nullptr;
    int channels;
    double rate;
    std::vector<float> interleaved, envelope;
    TruePeakDetector truePeaks;
    float truePeak = 0.0f, samplePeak = 0.0f;
    bool truePeakToo, noiseFloorToo;
    juce::int64 frames = 0;
    int windowLength, inWindow = 0;
    double windowSum = 0.0;
    static constexpr double lowestDb = -150.0, highestDb = 10.0, stepDb = 0.1;
    std::vector<juce::uint32> windowLevels; // how many whole 50 ms windows had each level
    juce::uint64 windowsHeard = 0;           // those that were not digital silence
};
