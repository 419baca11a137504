#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kel
{
// Soft glows, two light ribbons and a dark spot behind the logo over a W x H area; `strength`
// scales every alpha.
void paintNeonBackdrop (juce::Graphics& g, float width, float height, float strength);
} // namespace kel
