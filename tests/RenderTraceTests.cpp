#include "analysis/RenderTrace.h"

#include <gtest/gtest.h>

// A second of full scale, then a second of silence, at 1 kHz: the trace's columns show the loud
// half as 0 dBFS and the quiet half as nothing, whether or not the length was known beforehand.
TEST (RenderTrace, AStreamOfUnknownLengthSpansWhatWasRead)
{
    constexpr double rate = 1000.0;
    for (const juce::int64 frames : { (juce::int64) 2000, (juce::int64) 200000, (juce::int64) 2000000 })
    {
        for (const bool known : { true, false })
        {
            SCOPED_TRACE (juce::String (frames) + (known ? " frames, known" : " frames, unknown"));
            RenderTrace trace (known ? frames : -1, rate);
            juce::AudioBuffer<float> block (1, 500);
            for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
            {
                block.clear();
                if (done < frames / 2)
                    juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, block.getNumSamples());
                trace.input (block, 0, block.getNumSamples());
                trace.reductions (done < frames / 2 ? 6.0f : 0.0f, 0.0f, block.getNumSamples());
            }

            const auto levels = trace.inputLevels();
            const auto gate = trace.gate();
            ASSERT_EQ (gate.size(), levels.size());
            EXPECT_LE (levels.size(), 1100u);
            EXPECT_GE (levels.size(), std::min<size_t> (40, (size_t) frames / 50));
            const size_t middle = levels.size() / 2;
            for (size_t c = 0; c < levels.size(); ++c)
            {
                if (c + 1 < middle)
                {
                    EXPECT_NEAR (levels[c], 0.0f, 0.01f) << "column " << c;
                    EXPECT_EQ (gate[c], 6.0f) << "column " << c;
                }
                else if (c > middle)
                {
                    EXPECT_LT (levels[c], -150.0f) << "column " << c;
                    EXPECT_EQ (gate[c], 0.0f) << "column " << c;
                }
            }
        }
    }
}

// What the chain took out, window by window, with the output arriving a latency and a block behind
// the input as it does from the processor: a louder output took nothing out, one 40 dB down took 40.
TEST (RenderTrace, WhatTheChainTookOutIsTheInputLevelLessTheOutputLevelOfTheSameWindow)
{
    constexpr double rate = 1000.0;
    constexpr int frames = 4000, block = 100, latency = 330;
    const auto gainAt = [] (int frame) { return frame < frames / 2 ? 2.0f : 0.01f; };
    RenderTrace trace (frames, rate);
    juce::AudioBuffer<float> in (2, block), out (2, block);
    const auto input = [] (int frame) { return frame % 2 == 0 ? 0.1f : -0.1f; };
    for (int done = 0; done < frames + latency; done += block)
    {
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
            {
                in.setSample (c, i, input (done + i));
                const int outFrame = done + i - latency;
                out.setSample (c, i, outFrame >= 0 ? input (outFrame) * gainAt (outFrame) : 0.0f);
            }
        if (done < frames)
            trace.input (in, 0, block);
        // The first `latency` frames out are the chain filling up, as the renderer drops them.
        const int first = std::max (0, latency - done), last = std::min (block, frames + latency - done);
        if (first < last)
            trace.output (out, first, last - first);
    }

    const auto takenOut = trace.takenOut();
    ASSERT_EQ (takenOut.size(), 80u);
    for (size_t c = 0; c < takenOut.size(); ++c)
        EXPECT_NEAR (takenOut[c], c < takenOut.size() / 2 ? 0.0f : 40.0f, 0.01f) << "column " << c;
}
