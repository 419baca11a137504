/*
 * Gathers a render's curves in a fixed number of columns. The two level lanes sum squares over
 * windows and put each finished window's level into its column; the input's levels also wait in a
 * queue until the output's window of the same number takes them off, so input has to be fed ahead
 * of output. Gain reductions arrive separately with a position of their own. All share one mapping
 * from frame to column.
 */
#include "analysis/RenderTrace.h"

#include <algorithm>
#include <cmath>

// At 48000 Hz a known length of 480000 frames gives 200 columns. With an unknown length, the 1100
// columns first span 2640000 frames, or 55 seconds. The initialisers rely on the members' declared
// order, as each uses those before it.
RenderTrace::RenderTrace (juce::int64 expectedFrames, double sampleRate)
    : growing (expectedFrames < 0),
      window (std::max (1, (int) std::lround (sampleRate * 0.05))),
      expected (growing ? (juce::int64) window * maxColumns : std::max<juce::int64> (1, expectedFrames)),
      columns ((int) std::clamp<juce::int64> (expected / window, 1, maxColumns))
{
    inputLane.values.assign ((size_t) columns, silentDb);
    outputLane.values.assign ((size_t) columns, silentDb);
    takenOutDb.assign ((size_t) columns, 0.0f);
    gateDb.assign ((size_t) columns, 0.0f);
    compressorDb.assign ((size_t) columns, 0.0f);
}

int RenderTrace::columnAt (juce::int64 position)
{
    // One doubling may not be enough for a position far past the end, hence the loop.
    while (growing && position >= expected)
        halveResolution();
    reached = std::max (reached, position + 1);
    // A stream longer than announced puts its excess into the last column.
    return (int) std::clamp<juce::int64> (position * columns / expected, 0, columns - 1);
}

void RenderTrace::halveResolution()
{
    for (auto* lane : { &inputLane.values, &outputLane.values, &takenOutDb, &gateDb, &compressorDb })
    {
        auto& values = *lane;
        const float empty = lane == &inputLane.values || lane == &outputLane.values ? silentDb : 0.0f;
        // Columns 0 and 1 become 0, 2 and 3 become 1. Working upwards in place never overwrites a
        // value still to be read.
        for (int c = 0; c < columns / 2; ++c)
            values[(size_t) c] = std::max (values[(size_t) (2 * c)], values[(size_t) (2 * c + 1)]);
        std::fill (values.begin() + columns / 2, values.end(), empty);
    }
    expected *= 2;
}

std::vector<float> RenderTrace::used (const std::vector<float>& values) const
{
    if (! growing)
        return values;
    // Rounded up, so that a column only partly reached is still shown.
    const auto count = (size_t) std::clamp<juce::int64> ((reached * columns + expected - 1) / expected, 1, columns);
    return { values.begin(), values.begin() + (std::ptrdiff_t) count };
}

void RenderTrace::LevelLane::add (const juce::AudioBuffer<float>& buffer, int start, int count, RenderTrace& trace)
{
    const int channels = buffer.getNumChannels();
    for (int i = start; i < start + count; ++i)
    {
        double square = 0.0;
        for (int c = 0; c < channels; ++c)
            square += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
        sum += square / channels;
        if (++inWindow == trace.window)
        {
            const int column = trace.columnAt (position);
            // The small addend keeps the logarithm finite and puts digital silence at -200 dB, the
            // same as an empty column.
            const auto level = (float) (10.0 * std::log10 (sum / inWindow + 1.0e-20));
            values[(size_t) column] = std::max (values[(size_t) column], level);
            trace.windowDone (*this, column, level);
            sum = 0.0;
            inWindow = 0;
        }
        ++position;
    }
}

void RenderTrace::windowDone (const LevelLane& lane, int column, float levelDb)
{
    if (&lane == &inputLane)
    {
        inputWindowsAhead.push_back (levelDb);
        return;
    }
    // With no input window waiting there is nothing to compare this one with.
    if (inputWindowsAhead.empty())
        return;
    // A window that comes out louder than it went in took nothing out.
    const float takenOut = std::clamp (inputWindowsAhead.front() - levelDb, 0.0f, 100.0f);
    inputWindowsAhead.pop_front();
    takenOutDb[(size_t) column] = std::max (takenOutDb[(size_t) column], takenOut);
}

void RenderTrace::reductions (float gate, float compressor, int count)
{
    // The block's figures hold for every column it reaches into.
    const int first = columnAt (reductionPosition), last = columnAt (reductionPosition + count - 1);
    for (int c = first; c <= last; ++c)
    {
        // Reductions are positive dB, and a column shared by several blocks keeps the largest.
        gateDb[(size_t) c] = std::max (gateDb[(size_t) c], std::clamp (gate, 0.0f, 100.0f));
        compressorDb[(size_t) c] = std::max (compressorDb[(size_t) c], std::clamp (compressor, 0.0f, 100.0f));
    }
    reductionPosition += count;
}
