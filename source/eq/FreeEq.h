#pragma once

#include "eq/Biquad.h"
#include <juce_core/juce_core.h>

namespace kel
{
// Band design shared by the audio path and the graph, so that both use exactly the same curve.
struct FreeEq
{
    enum Type { bell = 0, lowShelf = 1, highShelf = 2, highPass = 3, lowPass = 4, air = 5 };

    static constexpr int maxSections = 4;

    // Writes the band's sections to out (room for maxSections) and returns how many it uses.
    static int design (Biquad* out, int type, double sampleRate, double freq, double q, double gainDb);

    // The parameter ID of a band's setting; bands count from 0 here and from 1 in IDs.
    static juce::String pid (int band, const char* suffix, const juce::String& prefix);
};
} // namespace kel
