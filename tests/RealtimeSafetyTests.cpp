#include "AllocationCounter.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

TEST (RealtimeSafety, TheCounterSeesAllocations)
{
    // Through a volatile pointer, so that the compiler cannot drop the pair as unused.
    void* (*volatile allocate) (std::size_t) = std::malloc;
    AllocationCounter counter;
    void* block = allocate (10);
    std::free (block);
    juce::String text ("long enough to need its own heap block");
    EXPECT_EQ (counter.count(), 2);
}

TEST (RealtimeSafety, NoAllocationWhileBlocksRun)
{
    ProcessorHarness h;
    h.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);

    const auto runBlocks = [&] (int count) {
        long allocations = 0;
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.3f * std::sin ((float) (b * 512 + i) * 0.05f));
            AllocationCounter counter;
            h.processor.processBlock (buffer, h.midi);
            allocations += counter.count();
        }
        return allocations;
    };

    EXPECT_EQ (runBlocks (4), 0);

    // Every switch of the chain on and off, and a latency change each way.
    struct Step { const char* id; float value; };
    const Step steps[] = { { "nrbyp", 0 }, { "clar", 6 }, { "clarf", 3000 }, { "hpf", 120 }, { "gain", 12 },
                           { "out", -6 }, { "bypass", 1 }, { "bypass", 0 }, { "clarbyp", 1 }, { "nrbyp", 1 },
                           { "clarbyp", 0 }, { "nrbyp", 0 }, { "gatebyp", 0 }, { "harshbyp", 0 }, { "thrbyp", 1 },
                           { "enhbyp", 1 }, { "bodybyp", 1 },
                           // The voice modules at work, then their switches flipped back.
                           { "enh", 60 }, { "enhbyp", 0 }, { "enhs", 2 }, { "enhad", 1 }, { "harsh", 30 }, { "harshhi", 1 },
                           { "body", 8 }, { "bodybyp", 0 }, { "bodyv", 1 }, { "gate", -30 }, { "nr", 20 }, { "thr", -30 },
                           { "thrbyp", 0 }, { "harshbyp", 1 }, { "gatebyp", 1 },
                           // Equaliser bands of every type, static and dynamic, a slope change and the bypass.
                           { "fq1on", 1 }, { "fq1g", 6 }, { "fq2on", 1 }, { "fq2t", 3 }, { "fq2q", 4 }, { "fq2q", 1 },
                           { "fq3on", 1 }, { "fq3t", 5 }, { "fq3g", -4 }, { "fq1dyn", 1 }, { "fq1athr", 0 },
                           { "fq1thr", -60 }, { "fq4on", 1 }, { "fq4t", 1 }, { "fq4dyn", 1 }, { "fq4g", 3 },
                           { "fq5on", 1 }, { "fq5t", 2 }, { "fq5dyn", 1 }, { "fq5g", -3 }, { "fq1byp", 1 },
                           { "fqbyp", 1 }, { "fqbyp", 0 } };
    for (const auto& s : steps)
    {
        h.set (s.id, s.value);
        EXPECT_EQ (runBlocks (3), 0) << s.id << " = " << s.value;
    }

    // Auditioning a band, and ending the audition.
    for (int band : { 0, 3, -1 })
    {
        h.processor.soloBand = band;
        EXPECT_EQ (runBlocks (3), 0) << "solo " << band;
    }
}
