#pragma once

#include <juce_graphics/juce_graphics.h>

// Writes a picture as PNG beside its place and moves it there once whole; throws CommandError.
void writePng (const juce::Image& image, const juce::File& file);
