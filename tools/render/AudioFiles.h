#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Opens the renderer's input and its output, which is written beside its final place and
// moved there only once complete.
class AudioFiles
{
public:
    AudioFiles();

    // Throws RenderError for a missing, unreadable or unsupported input.
    std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file);

    // bits: 16, 24 or 32 (float); 0 picks the input's depth where the format can hold it.
    struct Output
    {
        std::unique_ptr<juce::TemporaryFile> temp;
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };
    Output openOutput (const juce::File& file, const juce::Array<juce::File>& inputs, const juce::AudioFormatReader& source, int bits);

    // Checks that the finished temporary file reads back whole, then moves it into place atomically.
    void commit (Output& output, juce::int64 expectedLength, unsigned int expectedChannels);

    // Refuses a target that is one of the files the run reads, a folder, or not writable.
    static void checkWritable (const juce::File& target, const juce::Array<juce::File>& inputs);

private:
    juce::AudioFormatManager formats;
};
