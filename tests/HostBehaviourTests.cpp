/*
 * Drives the processor the way hosts do: random automation, uneven block sizes, silence after loud
 * input, saved and restored state, and an editor opened beside a running audio thread. The two
 * signal tests judge the processed buffers with allNormalNumbers, while the state test compares
 * parameters between two processors. Random values come from fixed seeds, so a failing sequence
 * can be replayed; the editor test alone also depends on thread timing.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
void randomise (ProcessorHarness& h, juce::Random& r)
{
    for (auto* p : h.processor.getParameters())
        p->setValueNotifyingHost (r.nextFloat());
}

// Every parameter at one of its ends, to reach the corners a host's automation can.
void extremes (ProcessorHarness& h, juce::Random& r)
{
    for (auto* p : h.processor.getParameters())
        p->setValueNotifyingHost (r.nextBool() ? 1.0f : 0.0f);
}

::testing::AssertionResult allNormalNumbers (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (c, i);
            // Zero passes, since fpclassify gives it a class of its own: digital silence is a
            // valid output here.
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << c << " is " << x;
        }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (HostBehaviour, NoiseAtEveryRateAndBlockSizeGivesOnlyNormalNumbers)
{
    const std::vector<int> fixedSizes { 1, 64, 511, 1024, 4096 };
    juce::Random r (1234);

    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int pattern = 0; pattern <= (int) fixedSizes.size(); ++pattern)
        {
            // The loop goes one past the last index: patterns 0 to 4 pick a fixed size, and 5
            // draws a new size for each block.
            const bool varying = pattern == (int) fixedSizes.size();
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks " + (varying ? juce::String ("varying") : juce::String (fixedSizes[(size_t) pattern])));

            ProcessorHarness h;
            randomise (h, r);
            h.prepare (rate, 4096);

            const int total = (int) (rate * 0.25);
            int done = 0, blockIndex = 0;
            juce::AudioBuffer<float> buffer (2, 4096);
            while (done < total)
            {
                // The last block is cut to what is left: at 44100 Hz the total is 11025, so blocks
                // of 4096 end with one of 2833. The random size runs from 1 to 4096, so it is
                // never empty and never exceeds the prepared size.
                const int n = std::min (total - done, varying ? 1 + r.nextInt (4096) : fixedSizes[(size_t) pattern]);
                // Refers to the memory of buffer instead of copying it, so changing the length
                // allocates nothing.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        block.setSample (c, i, 2.0f * r.nextFloat() - 1.0f);

                // Now and then the host automates everything at once, to random values or to the ends.
                if (++blockIndex % 97 == 0)
                    (r.nextBool() ? randomise : extremes) (h, r);

                h.processor.processBlock (block, h.midi);
                ASSERT_TRUE (allNormalNumbers (block));
                done += n;
            }
        }
}

TEST (HostBehaviour, SilenceStaysCleanAfterLoudInput)
{
    // Recursive filters decaying towards zero are where subnormals appear.
    for (bool nr : { false, true })
    {
        ProcessorHarness h;
        h.set ("nrbyp", nr ? 0.0f : 1.0f);
        h.set ("hpf", 200.0f);
        h.set ("clar", 9.0f);
        h.prepare (48000.0);
        h.run ({ noise (4800, 5, 1.0f), noise (4800, 6, 1.0f) });

        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();
        // The same processor goes on without a second prepare, so what the filters hold from the
        // noise decays through this call. The buffer is processed in place and then holds the
        // output.
        h.processor.processBlock (silence, h.midi);
        EXPECT_TRUE (allNormalNumbers (silence));
    }
}

TEST (HostBehaviour, RandomisedStatesComeBackToTheirStep)
{
    juce::Random r (99);
    for (int round = 0; round < 20; ++round)
    {
        ProcessorHarness a;
        randomise (a, r);
        a.processor.eqOpen = r.nextBool();
        juce::MemoryBlock blob;
        a.processor.getStateInformation (blob);

        ProcessorHarness b;
        b.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (b.processor.eqOpen.load(), a.processor.eqOpen.load());

        for (auto* p : a.processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto id = ranged->getParameterID();
            // A random value can fall between two steps, so the expectation is the nearest legal
            // one: in a range of 0 to 10 with steps of 0.5, 3.33 becomes 3.5. The tolerance below
            // grows with the value but stays above zero at 0.
            const float expected = ranged->getNormalisableRange().snapToLegalValue (ranged->convertFrom0to1 (ranged->getValue()));
            EXPECT_NEAR (b.processor.apvts.getRawParameterValue (id)->load(), expected, std::abs (expected) * 1.0e-6f + 1.0e-6f) << id;
        }
    }
}

TEST (HostBehaviour, EditorOpensAndClosesWhileAudioRuns)
{
    ProcessorHarness h;
    h.prepare (48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random r (3);
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, r.nextFloat() - 0.5f);
            h.processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        // The caller owns the editor, and it is deleted at the end of each round, so the next
        // round builds a new one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (h.processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        h.set ("gain", (float) round * 5.0f); // the host automates while the editor is open
        // This thread acts as the message thread, so the editor's timers and repaints run only
        // while it dispatches.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), editor->getWidth());
    }

    // The thread uses h and both atomics by reference, so it must be joined before they go out of
    // scope.
    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}
