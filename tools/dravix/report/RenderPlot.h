#pragma once

#include "render/RenderJob.h"

// `--plot`: a picture of what a render did. The input's and the output's level over time on one
// axis, the gate's and the compressor's gain reduction under them, and the loudness figures in a
// corner. 1200 pixels wide.
namespace RenderPlot
{
juce::Image draw (const RenderResult& result);
// Where the plot of a render into output goes: plot when one is named; else, in plotFolder, the
// output's name with ".png" (below outputFolder's place, when there is one, its subfolders too),
// whose folder this makes; none when neither is named.
juce::File placeFor (const juce::File& plot, const juce::File& plotFolder, const juce::File& outputFolder,
                     const juce::File& output);
// Draws and writes a PNG atomically; throws CommandError when it cannot.
void write (const RenderResult& result, const juce::File& png);
} // namespace RenderPlot
