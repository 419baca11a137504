#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kel
{
// The small rounded switches of the EQ graph's band chip.
struct SoloPill
{
    static void paint (juce::Graphics& g, juce::Rectangle<float> area, bool on, juce::Colour colour, const char* text);
};
} // namespace kel
