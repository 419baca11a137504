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
    Output openOutput (const juce::File& file, const juce::File& input, const juce::AudioFormatReader& source, int bits);

    // Moves a finished temporary file into place atomically.
    static void commit (Output& output);

    static void checkWritable (const juce::File& target, const juce::File& input);

private:
    juce::AudioFormatManager formats;
};
