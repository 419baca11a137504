/*
 * Reduces a render to a bounded set of columns, keeping the largest value in each. Levels are
 * summed over windows that carry on from one call to the next, while reductions arrive per block.
 * Positions are counted from the calls themselves, so these must follow the audio in order and
 * without gaps.
 */
#include "RenderTrace.h"

#include <algorithm>
#include <cmath>

// Each member uses the one before, so their declaration order matters. Ten seconds at 48 kHz:
// 480000 frames, windows of 2400, 200 columns.
RenderTrace::RenderTrace (juce::int64 expectedFrames, double sampleRate)
    : expected (std::max<juce::int64> (1, expectedFrames)),
      window (std::max (1, (int) std::lround (sampleRate * 0.05))),
      columns ((int) std::clamp<juce::int64> (expected / window, 1, 1100))
{
    inputLane.values.assign ((size_t) columns, -200.0f);
    outputLane.values.assign ((size_t) columns, -200.0f);
    gateDb.assign ((size_t) columns, 0.0f);
    compressorDb.assign ((size_t) columns, 0.0f);
}

int RenderTrace::columnAt (juce::int64 position) const
{
    return (int) std::clamp<juce::int64> (position * columns / expected, 0, columns - 1);
}

void RenderTrace::LevelLane::add (const juce::AudioBuffer<float>& buffer, int start, int count, const RenderTrace& trace)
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
            // position is still on the window's last sample: 2399 * 200 / 480000 is column 0,
            // while 2400 would give 1.
            auto& column = values[(size_t) trace.columnAt (position)];
            // The small term puts silence at -200 dB, the value the columns start with.
            column = std::max (column, (float) (10.0 * std::log10 (sum / inWindow + 1.0e-20)));
            sum = 0.0;
            inWindow = 0;
        }
        ++position;
    }
}

void RenderTrace::reductions (float gate, float compressor, int count)
{
    // The block's figures hold for every column it reaches into.
    const int first = columnAt (reductionPosition), last = columnAt (reductionPosition + count - 1);
    for (int c = first; c <= last; ++c)
    {
        gateDb[(size_t) c] = std::max (gateDb[(size_t) c], std::clamp (gate, 0.0f, 100.0f));
        compressorDb[(size_t) c] = std::max (compressorDb[(size_t) c], std::clamp (compressor, 0.0f, 100.0f));
    }
    reductionPosition += count;
}
