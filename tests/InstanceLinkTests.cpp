#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
float valueOf (ProcessorHarness& h, const char* id) { return h.processor.apvts.getRawParameterValue (id)->load(); }
} // namespace

TEST (InstanceLink, LinkedInstancesShareTheVoiceSettingsButNotTheirOwn)
{
    ProcessorHarness a, b;
    a.set ("thr", -20.0f);
    a.set ("hpf", 120.0f);
    a.set ("out", 3.0f);
    b.set ("thr", -5.0f);
    b.set ("bodyv", 1.0f);
    a.set ("link", 0.0f);
    b.set ("link", 0.0f);

    a.processor.instanceLink->tick(); // the first member publishes
    b.processor.instanceLink->tick(); // the second takes the group's values at once
    EXPECT_FLOAT_EQ (valueOf (b, "thr"), -20.0f);
    EXPECT_FLOAT_EQ (valueOf (b, "hpf"), 120.0f);
    EXPECT_FLOAT_EQ (valueOf (b, "out"), 0.0f);   // not linked
    EXPECT_FLOAT_EQ (valueOf (b, "bodyv"), 1.0f); // not linked

    b.set ("clar", 4.0f);
    b.set ("out", -6.0f);
    b.processor.instanceLink->tick();
    a.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (valueOf (a, "clar"), 4.0f);
    EXPECT_FLOAT_EQ (valueOf (a, "out"), 3.0f);

    // Free, a change elsewhere, then Linked again: the group's values come back.
    b.set ("link", 1.0f);
    b.processor.instanceLink->tick();
    a.set ("enh", 40.0f);
    a.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (valueOf (b, "enh"), 0.0f);
    b.set ("link", 0.0f);
    b.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (valueOf (b, "enh"), 40.0f);
}

TEST (InstanceLink, ARestoredStateIsPushedButNotTheAutomixSwitch)
{
    ProcessorHarness a, b;
    for (auto* h : { &a, &b })
    {
        h->set ("link", 0.0f);
        h->processor.instanceLink->tick();
    }

    ProcessorHarness source;
    source.set ("link", 0.0f);
    source.set ("nr", 18.0f);
    source.set ("amx", 0.0f);
    juce::MemoryBlock saved;
    source.processor.getStateInformation (saved);

    a.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    a.processor.instanceLink->tick();
    b.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (valueOf (b, "nr"), 18.0f);
    EXPECT_FLOAT_EQ (valueOf (a, "amx"), 0.0f); // restored locally...
    EXPECT_FLOAT_EQ (valueOf (b, "amx"), 1.0f); // ...and not pushed
}

TEST (InstanceLink, TheAutomixSwitchFollowsThroughTheSharedTable)
{
    // Both instances map the same mic table, as instances in two processes of one user would.
    ProcessorHarness a, b;
    a.processor.instanceLink->tick();
    b.processor.instanceLink->tick();

    a.set ("amx", 0.0f); // On
    a.processor.instanceLink->tick();
    b.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (valueOf (b, "amx"), 0.0f);

    b.set ("amx", 1.0f);
    b.processor.instanceLink->tick();
    a.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (valueOf (a, "amx"), 1.0f);
}

TEST (InstanceLink, TheAutomixSwitchArrivesFromAnotherProcess)
{
    ProcessorHarness h;
    h.processor.instanceLink->tick();
    ASSERT_FLOAT_EQ (valueOf (h, "amx"), 1.0f); // Off

    // dravix-peer switches it on in the shared table, as an instance in another host would.
    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (juce::StringArray { DRAVIX_PEER, "amx", "on" }, 0));
    peer.waitForProcessToFinish (10000);
    ASSERT_EQ (peer.getExitCode(), 0u);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (250); // the link ticks every 100 ms
    EXPECT_FLOAT_EQ (valueOf (h, "amx"), 0.0f); // On
}
