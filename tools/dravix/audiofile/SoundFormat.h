#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The file types the renderer writes, each as libsndfile knows it, with what it can hold.
struct SoundFormat
{
    const char* name;      // as --format takes it
    const char* extension; // what outputs get
    int sndfileFormat;     // container and encoding, bits aside
    bool lossy;
    std::vector<int> bits;  // the depths it stores (32: float); empty for the lossy formats
    std::vector<int> rates; // the only rates it takes; empty for any
    double defaultQuality;  // 0 to 10, 10 best; lossy formats only

    // The format of a name (--format) or of a file's extension; nullptr when there is none.
    static const SoundFormat* named (const juce::String& name);
    static const SoundFormat* forFile (const juce::File& file);
    // The format written for what libsndfile reads as this format, or nullptr when none is.
    static const SoundFormat* forStream (int sndfileFormat);
    static const std::vector<SoundFormat>& all();

    // "wav, rf64, w64, aiff, flac, ogg, opus, mp3", for error lines.
    static juce::String list();
    // One line saying why this format cannot store audio at the rate, or empty when it can.
    juce::String rateProblem (double sampleRate) const;
    // The rate an input at this rate is written at: its own where the format takes it, else
    // 48 kHz for Opus (its own rate, which every decoder plays) and the nearest it takes for others.
    double rateFor (double sampleRate) const;
    // The encoding of a PCM depth, or 0 when this format has no such depth.
    int encodingFor (int depth) const;
};
