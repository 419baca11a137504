#pragma once

#include "audiofile/ChannelChoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

class SoundFileReader;
struct soxr;

// The input as the chain takes it: the file's chosen channels, at the rate the output is made at.
// The chain runs at the output's rate rather than the file's, so that the loudness stage, the
// limiter and the meters work on the very samples written: a true-peak ceiling met before a
// resampler would not hold after it. The resampler is libsoxr at high quality, and its output
// keeps the file's timing: sample n of the file lands at n * rate / fileRate.
class SourceAudio
{
public:
    // Throws a usage CommandError when the choice does not fit the file.
    SourceAudio (SoundFileReader& file, const ChannelChoice& choice, double rate);
    ~SourceAudio();

    SourceAudio (const SourceAudio&) = delete;
    SourceAudio& operator= (const SourceAudio&) = delete;

    int channels() const { return outChannels; }
    double sampleRate() const { return rate; }
    bool resampled() const { return resampler != nullptr; }
    // The file's length at this rate, or -1 when the file does not say.
    juce::int64 frames() const { return length; }
    bool lengthKnown() const { return length >= 0; }

    // Up to count frames from sample 0 of buffer, which has channels() channels; fewer only at the end.
    int read (juce::AudioBuffer<float>& buffer, int count);

    SoundFileReader& file() { return reader; }

private:
    SoundFileReader& reader;
    const ChannelChoice choice;
    const int outChannels;
    const double rate;
    juce::int64 length = -1;
    soxr* resampler = nullptr;
    juce::AudioBuffer<float> fileBlock, chosen;
    juce::int64 produced = 0;
    int pending = 0, offset = 0; // frames of chosen not yet taken by the resampler, and where they start
    bool fileEnded = false;

    int readChosen (juce::AudioBuffer<float>& buffer, int count);
    juce::int64 atRate (juce::int64 fileFrames) const;
};
