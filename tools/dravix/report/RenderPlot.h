#pragma once

#include "render/RenderJob.h"

// `--plot`: a picture of what a render did. The input's and the output's level over time on one
// axis with the loudness target across it; under them what the chain took out (the input's level
// less the output's) beside the gate's reduction, and under those the compressor's and the
// limiter's reduction on a finer scale; the figures at the foot. 1200 pixels wide.
namespace RenderPlot
{
juce::Image draw (const RenderResult& result, const RenderSettings& settings);
// Where the plot of a render into output goes: plot when one is named; else, in plotFolder, the
// output's name with ".png" (below outputFolder's place, when there is one, its subfolders too),
// whose folder this makes; none when neither is named.
juce::File placeFor (const juce::File& plot, const juce::File& plotFolder, const juce::File& outputFolder,
                     const juce::File& output);
// Draws and writes a PNG atomically; throws CommandError when it cannot.
void write (const RenderResult& result, const RenderSettings& settings, const juce::File& png);
} // namespace RenderPlot
