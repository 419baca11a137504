#pragma once

#include "audiofile/AtomicFile.h"
#include "audiofile/SoundFile.h"

#include <memory>

// Opens the renderer's input and its output, which is written beside its final place and
// moved there only once complete.
namespace AudioFiles
{
// Throws CommandError for a missing, unreadable or unsupported input.
std::unique_ptr<SoundFileReader> openInput (const juce::File& file);

struct Output
{
    std::unique_ptr<AtomicFile> file;
    std::unique_ptr<SoundFileWriter> writer;
    // Once finished: samples an integer format had to clip, and the highest of them in dB over full scale.
    juce::int64 clippedSamples = 0;
    float clippedPeakDb = 0.0f;
};

// What an output is to hold. depth: 16, 24 or 32 (float), or 0 for the input's own where the
// format can hold it; quality: 0 to 10, or below 0 for the format's default.
struct OutputSpec
{
    const SoundFormat* format = nullptr;
    int channels = 2;
    double sampleRate = 48000.0;
    int depth = 0;
    double quality = -1.0;
    SoundTags tags;
};

// What an output of the source in format holds, with so many channels at the rate; throws
// CommandError when the format cannot hold it.
OutputSpec specFor (const SoundFormat& format, const SoundFileReader& source, int channels, double sampleRate, int depth,
                    double quality);

Output openOutput (const juce::File& file, const juce::Array<juce::File>& inputs, const OutputSpec& spec);

// Finishes the temporary file and checks that it reads back whole.
void finish (Output& output, juce::int64 expectedLength, int expectedChannels);
// Moves a finished file into place atomically.
void moveIntoPlace (Output& output);
// Both.
void commit (Output& output, juce::int64 expectedLength, int expectedChannels);

// Refuses a target that is one of the files the run reads, a folder, or not writable.
void checkWritable (const juce::File& target, const juce::Array<juce::File>& inputs);
} // namespace AudioFiles
