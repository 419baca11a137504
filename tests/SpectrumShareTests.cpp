#include "ProcessorHarness.h"
#include "share/SharedTables.h"
#include "share/SpectrumShare.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// A private store in a folder of its own, as a per-user shared folder would hold it.
struct Store
{
    juce::TemporaryFile holder;
    juce::File dir = holder.getFile();
    uint8_t* table = nullptr;

    Store()
    {
        dir.createDirectory();
        chmod (dir.getFullPathName().toRawUTF8(), 0700);
        table = static_cast<uint8_t*> (kel::mapSharedTable (dir, "spectra_v2.bin", kel::spectraTableSize));
    }
    ~Store() { dir.deleteRecursively(); }

    uint8_t* slot (int i) const { return table + 4 + (size_t) i * kel::SpectrumShare::slotSize; }
    uint32_t& u32 (int i, size_t offset) const { return *reinterpret_cast<uint32_t*> (slot (i) + offset); }
    juce::String name (int i) const { return juce::String::fromUTF8 ((const char*) slot (i) + 12); }
    float* eq (int i, size_t offset) const { return reinterpret_cast<float*> (slot (i) + offset); }
    uint32_t& viewerHeartbeat() const { return *reinterpret_cast<uint32_t*> (table); }
};

uint32_t now() { return juce::Time::getMillisecondCounter(); }
} // namespace

TEST (SpectrumShare, ClaimsNamesAndFreesSlots)
{
    Store store;
    ASSERT_NE (store.table, nullptr);

    auto first = std::make_unique<kel::SpectrumShare> ("Dravix", nullptr, store.table);
    kel::SpectrumShare second ("Dravix", nullptr, store.table);
    EXPECT_EQ (first->slotIndex(), 0);
    EXPECT_EQ (second.slotIndex(), 1);
    EXPECT_EQ (store.name (0), "Dravix 1");
    EXPECT_EQ (store.name (1), "Dravix 2");
    EXPECT_EQ (store.u32 (1, 0), (uint32_t) second.id());

    second.setTrackName ("Vocals");
    EXPECT_EQ (store.name (1), "Vocals  (Dravix)");

    first.reset(); // closing frees the slot at once
    EXPECT_EQ (store.u32 (0, 0), 0u);
    kel::SpectrumShare third ("Dravix", nullptr, store.table);
    EXPECT_EQ (third.slotIndex(), 0);
}

TEST (SpectrumShare, AStaleSlotIsTakenOverAndALiveOneIsNot)
{
    Store store;
    store.u32 (0, 0) = 123;
    store.u32 (0, 4) = now() - 4900; // still live
    store.u32 (1, 0) = 456;
    store.u32 (1, 4) = now() - 5100; // silent for more than 5 s
    kel::SpectrumShare share ("Dravix", nullptr, store.table);
    EXPECT_EQ (share.slotIndex(), 1);

    // A participant that takes the slot over makes this instance claim another on its next tick.
    store.u32 (1, 0) = 789;
    store.u32 (1, 4) = now();
    share.tick();
    EXPECT_EQ (share.slotIndex(), 2);
}

TEST (SpectrumShare, PublishesTheEqualiserAndAppliesValidCommands)
{
    Store store;
    ProcessorHarness h;
    kel::SpectrumShare share ("Dravix", nullptr, store.table);
    share.prepare (h.processor.apvts, 8, 48000.0);
    h.set ("fq2f", 2500.0f);
    h.set ("fq2t", 5.0f);

    share.tick();
    const int s = share.slotIndex();
    EXPECT_EQ (store.u32 (s, 748), 8u);
    EXPECT_EQ (store.u32 (s, 752), 1u);
    EXPECT_FLOAT_EQ (store.eq (s, 760)[6 + 1], 2500.0f); // band 2's frequency
    EXPECT_FLOAT_EQ (store.eq (s, 760)[6 + 5], 5.0f);
    EXPECT_EQ (store.u32 (s, 8), 0u); // no viewer: no spectrum

    share.tick();
    EXPECT_EQ (store.u32 (s, 752), 1u); // nothing changed, nothing published

    // A peer sets band 3's gain and frequency, with a value out of range and one not a number.
    float* command = store.eq (s, 1144);
    std::memcpy (command, store.eq (s, 760), 384);
    command[12 + 2] = 7.5f;
    command[12 + 1] = 50000.0f;
    command[18 + 3] = std::numeric_limits<float>::quiet_NaN();
    __atomic_fetch_add (&store.u32 (s, 756), 1u, __ATOMIC_ACQ_REL);
    share.tick();
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq3g")->load(), 7.5f);
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq3f")->load(), 1000.0f);
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq4q")->load(), 1.0f);
    EXPECT_EQ (store.u32 (s, 752), 2u);

    // A command that repeats the current settings moves nothing and publishes nothing.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int changes = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
    } counter;
    for (auto* p : h.processor.getParameters())
        p->addListener (&counter);
    std::memcpy (command, store.eq (s, 760), 384);
    __atomic_fetch_add (&store.u32 (s, 756), 1u, __ATOMIC_ACQ_REL);
    share.tick();
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (store.u32 (s, 752), 2u);
    for (auto* p : h.processor.getParameters())
        p->removeListener (&counter);
}

TEST (SpectrumShare, WritesTheSpectrumWhileAViewerLooks)
{
    Store store;
    kel::Scope scope;
    for (int i = 0; i < kel::Scope::size; ++i)
        scope.rings[0][(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * i / 48000.0);
    kel::SpectrumShare share ("Dravix", &scope, store.table);
    ProcessorHarness h;
    share.prepare (h.processor.apvts, 8, 48000.0);

    store.viewerHeartbeat() = now();
    share.tick();
    const int s = share.slotIndex();
    EXPECT_NE (store.u32 (s, 8), 0u);

    // The loudest of the 160 log-spaced points sits at 1 kHz: 30 x 666.67^(i / 159) = 1000 at i = 85.7.
    const float* spectrum = store.eq (s, 108);
    const auto peak = std::max_element (spectrum, spectrum + 160) - spectrum;
    EXPECT_GE (peak, 84);
    EXPECT_LE (peak, 87);
    for (int i = 0; i < 160; ++i)
        ASSERT_TRUE (std::isfinite (spectrum[i])) << i;
}

TEST (SpectrumShare, ThePeerRefusesSlotsOutsideTheTables)
{
    for (const auto& args : { juce::StringArray { "eq", "4294967295", "1", "on", "1" }, juce::StringArray { "spectrum", "48" },
                              juce::StringArray { "eq", "", "1", "on", "1" }, juce::StringArray { "mixer", "64", "1", "0", "0.1" },
                              juce::StringArray { "eq", "0", "17", "on", "1" }, juce::StringArray { "bogus" } })
    {
        juce::ChildProcess peer;
        juce::StringArray command { DRAVIX_PEER };
        command.addArray (args);
        ASSERT_TRUE (peer.start (command, juce::ChildProcess::wantStdErr));
        const auto said = peer.readAllProcessOutput();
        peer.waitForProcessToFinish (10000);
        EXPECT_EQ (peer.getExitCode(), 2u) << args.joinIntoString (" ") << ": " << said;
    }
}
