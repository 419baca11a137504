#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A second of a voice-like signal: a 180 Hz buzz rich in harmonics with a syllable-rate
// envelope, over a little noise.
inline juce::AudioBuffer<float> voiceLike (double rate)
{
    juce::AudioBuffer<float> source (2, (int) rate);
    juce::Random r (7);
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const float t = (float) i / (float) rate;
        float buzz = 0.0f;
        for (int h = 1; h <= 12; ++h)
            buzz += std::sin (2.0f * juce::MathConstants<float>::pi * 180.0f * (float) h * t) / (float) h;
        const float syllables = 0.5f + 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 4.0f * t);
        for (int c = 0; c < 2; ++c)
            source.setSample (c, i, 0.15f * buzz * syllables + 0.01f * (r.nextFloat() - 0.5f));
    }
    return source;
}
