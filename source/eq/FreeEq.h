#pragma once

#include "dsp/Biquad.h"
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

    // What a bell, shelf or air design needs of its frequency, worked out once, so that a
    // dynamic band can move its gain every few samples at the cost of the gain alone. Designs
    // made through it equal those of design() exactly.
    struct GainShape
    {
        int type = bell;
        double cosw = 1.0, bellAlpha = 0.0, shelfAlpha = 0.0, t = 0.0;

        void design (Biquad& out, double gainDb) const noexcept;
    };
    static GainShape gainShape (int type, double sampleRate, double freq, double q) noexcept;

    // The parameter ID of a band's setting; bands count from 0 here and from 1 in IDs.
    static juce::String pid (int band, const char* suffix, const juce::String& prefix);
};
} // namespace kel
