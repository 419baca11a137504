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
