#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

// A deterministic stand-in for speech: a buzz rich in harmonics with a syllable-rate envelope,
// pauses between phrases, a few sibilant bursts, and a steady noise bed under all of it.
inline std::vector<std::vector<float>> voiceSignal (double rate, int length, float noiseLevel = 0.003f, juce::int64 seed = 1)
{
    juce::Random random (seed);
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length));
    const double twoPi = 2.0 * M_PI;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double phrase = std::fmod (t, 1.6);
        const bool speaking = phrase < 1.1;
        const double syllables = speaking ? 0.5 + 0.5 * std::sin (twoPi * 4.0 * t) : 0.0;
        const double f0 = 140.0 + 25.0 * std::sin (twoPi * 0.7 * t);

        double buzz = 0.0;
        for (int h = 1; h <= 20; ++h)
            buzz += std::sin (twoPi * f0 * h * t + h) / h;
        const bool sibilant = speaking && std::fmod (t, 0.55) > 0.47;
        const double hiss = sibilant ? 0.15 * (random.nextDouble() * 2.0 - 1.0) : 0.0;

        for (size_t c = 0; c < 2; ++c)
            out[c][(size_t) i] = (float) (0.12 * buzz * syllables + hiss + noiseLevel * (random.nextDouble() * 2.0 - 1.0));
    }
    return out;
}
