/*
 * Checks how instances share the spectra table: claiming and losing slots, publishing equaliser
 * settings, taking commands, and writing a spectrum while a viewer's heartbeat is fresh. Most
 * tests place SpectrumShare objects over a private Store and play the other side by writing raw
 * values at slot offsets, after which tick() does the work that they check. Whoever sends a
 * command writes its values first and raises the slot's counter last. Two tests use the
 * process-wide tables through a whole processor, and the last of them forks a child that writes
 * junk into both tables while blocks are rendered.
 */
#include "ProcessorHarness.h"
#include "share/SharedTables.h"
#include "share/SpectrumShare.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A private store in a folder of its own, as a per-user shared folder would hold it.
struct Store
{
    // Must come before dir, which takes its path from it.
    juce::TemporaryFile holder;
    juce::File dir = holder.getFile();
    std::unique_ptr<kel::SharedMapping> mapping;
    // Points into mapping, and is null when that failed, so a test has to check it before using a
    // slot. A SpectrumShare clears its slot as it closes, so it must be declared after the Store
    // and go first.
    uint8_t* table = nullptr;

    Store()
    {
        dir.createDirectory();
        chmod (dir.getFullPathName().toRawUTF8(), 0700);
        mapping = std::make_unique<kel::SharedMapping> (dir, "spectra_v2.bin", kel::spectraTableSize);
        table = mapping->data();
    }
    // The folder goes while the mapping is still open; the mapped bytes stay valid until the
    // members are destroyed after this body.
    ~Store() { dir.deleteRecursively(); }

    // Byte offsets in a slot: 0 owner id, 4 heartbeat, 8 non-zero once a spectrum is written, 12
    // name (96 bytes), 108 spectrum (160 floats), 748 band count, 752 count of published settings,
    // 756 count of commands, 760 settings and 1144 command (96 floats each). The end, 1144 + 384 =
    // 1528, is the slot size.
    uint8_t* slot (int i) const { return table + 4 + (size_t) i * kel::SpectrumShare::slotSize; }
    uint32_t& u32 (int i, size_t offset) const { return *reinterpret_cast<uint32_t*> (slot (i) + offset); }
    juce::String name (int i) const { return juce::String::fromUTF8 ((const char*) slot (i) + 12); }
    float* eq (int i, size_t offset) const { return reinterpret_cast<float*> (slot (i) + offset); }
    // The first four bytes of the table, before slot 0; one value serves all the slots.
    uint32_t& viewerHeartbeat() const { return *reinterpret_cast<uint32_t*> (table); }
};

// Unsigned, so that taking an age from it wraps cleanly when the counter is small.
uint32_t now() { return juce::Time::getMillisecondCounter(); }
} // namespace

TEST (SpectrumShare, ClaimsNamesAndFreesSlots)
{
    Store store;
    ASSERT_NE (store.table, nullptr);

    // Held by pointer so that it can be closed in the middle of the test.
    auto first = std::make_unique<kel::SpectrumShare> ("Dravix", nullptr, store.table);
    kel::SpectrumShare second ("Dravix", nullptr, store.table);
    EXPECT_EQ (first->slotIndex(), 0);
    EXPECT_EQ (second.slotIndex(), 1);
    // The number in a default name is the slot index plus one.
    EXPECT_EQ (store.name (0), "Dravix 1");
    EXPECT_EQ (store.name (1), "Dravix 2");
    EXPECT_EQ (store.u32 (1, 0), (uint32_t) second.id());

    second.setTrackName ("Vocals");
    EXPECT_EQ (store.name (1), "Vocals  (Dravix)");

    first.reset(); // closing frees the slot at once
    EXPECT_EQ (store.u32 (0, 0), 0u);
    // Slot 0 is free again and slot 2 was never used; the lower one is taken.
    kel::SpectrumShare third ("Dravix", nullptr, store.table);
    EXPECT_EQ (third.slotIndex(), 0);
}

TEST (SpectrumShare, AStaleSlotIsTakenOverAndALiveOneIsNot)
{
    Store store;
    store.u32 (0, 0) = 123;
    // 100 ms short of the limit, which is the time the test has to reach the claim before this
    // slot goes stale as well.
    store.u32 (0, 4) = now() - 4900; // still live
    store.u32 (1, 0) = 456;
    store.u32 (1, 4) = now() - 5100; // silent for more than 5 s
    kel::SpectrumShare share ("Dravix", nullptr, store.table);
    // Slot 2 is empty, yet the stale slot 1 comes first in the search and is taken.
    EXPECT_EQ (share.slotIndex(), 1);

    // A participant that takes the slot over makes this instance claim another on its next tick.
    store.u32 (1, 0) = 789;
    // With a fresh heartbeat the newcomer counts as live, so the instance may not take the slot
    // back. Slot 0 is live too, which leaves slot 2.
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
    // Each band takes six floats, among them on at 0, frequency at 1, gain at 2, Q at 3 and type
    // at 5. Band 2 therefore starts at index 6, and its frequency is at 7.
    EXPECT_FLOAT_EQ (store.eq (s, 760)[6 + 1], 2500.0f); // band 2's frequency
    EXPECT_FLOAT_EQ (store.eq (s, 760)[6 + 5], 5.0f);
    EXPECT_EQ (store.u32 (s, 8), 0u); // no viewer: no spectrum

    share.tick();
    EXPECT_EQ (store.u32 (s, 752), 1u); // nothing changed, nothing published

    // A peer sets band 3's gain and frequency, with a value out of range and one not a number.
    float* command = store.eq (s, 1144);
    // A command carries all the bands, so it starts as a copy of the published settings and only
    // the three values edited below differ.
    std::memcpy (command, store.eq (s, 760), 384);
    command[12 + 2] = 7.5f;
    command[12 + 1] = 50000.0f;
    // Index 18 is where band 4 starts, so this is its Q.
    command[18 + 3] = std::numeric_limits<float>::quiet_NaN();
    // Raised after the values are in place: a reader that sees the new count must also see the
    // whole command.
    __atomic_fetch_add (&store.u32 (s, 756), 1u, __ATOMIC_ACQ_REL);
    share.tick();
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq3g")->load(), 7.5f);
    // The value out of range is dropped, not clamped: the frequency stays at 1000 instead of
    // moving to the end of its range.
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq3f")->load(), 1000.0f);
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq4q")->load(), 1.0f);
    // The gain that was applied is published in the same tick, and the count goes up by one for
    // the whole command.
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
    // An exact copy this time; only the counter tells the instance that a command has come.
    std::memcpy (command, store.eq (s, 760), 384);
    __atomic_fetch_add (&store.u32 (s, 756), 1u, __ATOMIC_ACQ_REL);
    share.tick();
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (store.u32 (s, 752), 2u);
    // The counter is destroyed before the processor, so it must not stay registered with the
    // parameters.
    for (auto* p : h.processor.getParameters())
        p->removeListener (&counter);
}

TEST (SpectrumShare, TheEqualiserExchangeWaitsForTheHostsPreparation)
{
    // Built as a host that only scans plug-ins builds it: the processor prepares itself, but
    // offers no bands and takes no commands until the host prepares it.
    ProcessorHarness h;
    // The processor's own share works on the process-wide table, so a private Store would not see
    // it.
    auto* table = kel::spectraTable();
    ASSERT_NE (table, nullptr);
    auto& share = h.processor.share;
    share.tick();
    ASSERT_GE (share.slotIndex(), 0);
    auto* slot = table + 4 + (size_t) share.slotIndex() * kel::SpectrumShare::slotSize;
    const auto u32 = [slot] (size_t offset) { return __atomic_load_n (reinterpret_cast<uint32_t*> (slot + offset), __ATOMIC_ACQUIRE); };
    // A band count of 0 tells peers that there is no equaliser to set yet.
    EXPECT_EQ (u32 (748), 0u);

    auto* command = reinterpret_cast<float*> (slot + 1144);
    // 96 floats are 16 bands of six, the whole command area, so nothing left from before can be
    // taken for a setting.
    std::fill (command, command + 96, 0.0f);
    command[0] = 1.0f; // band 1 on, at 200 Hz and +6 dB
    command[1] = 200.0f;
    command[2] = 6.0f;
    __atomic_fetch_add (reinterpret_cast<uint32_t*> (slot + 756), 1u, __ATOMIC_ACQ_REL);
    // This tick meets the raised counter while the instance is still unprepared. The command must
    // be passed over here and not be caught up on after prepare().
    share.tick();
    h.prepare (48000.0);
    share.tick();
    EXPECT_EQ (u32 (748), 8u);
    EXPECT_FLOAT_EQ (h.processor.apvts.getRawParameterValue ("fq1g")->load(), 0.0f) << "a command sent before stays unapplied";
}

TEST (SpectrumShare, WritesTheSpectrumWhileAViewerLooks)
{
    Store store;
    kel::Scope scope;
    // A 1 kHz sine at 48 kHz repeats every 48 samples. It fills the whole ring, so the result does
    // not depend on where reading starts.
    for (int i = 0; i < kel::Scope::size; ++i)
        scope.rings[0][(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * i / 48000.0);
    kel::SpectrumShare share ("Dravix", &scope, store.table);
    ProcessorHarness h;
    share.prepare (h.processor.apvts, 8, 48000.0);

    // Set before the tick, because without a fresh viewer no spectrum is written.
    store.viewerHeartbeat() = now();
    share.tick();
    const int s = share.slotIndex();
    EXPECT_NE (store.u32 (s, 8), 0u);

    // The loudest of the 160 log-spaced points sits at 1 kHz: 30 x 666.67^(i / 159) = 1000 at i = 85.7.
    const float* spectrum = store.eq (s, 108);
    // Point 85 lies at about 970 Hz and point 86 at about 1010 Hz; the bounds leave one more point
    // on either side.
    const auto peak = std::max_element (spectrum, spectrum + 160) - spectrum;
    EXPECT_GE (peak, 84);
    EXPECT_LE (peak, 87);
    for (int i = 0; i < 160; ++i)
        ASSERT_TRUE (std::isfinite (spectrum[i])) << i;
}

TEST (SpectrumShare, AViewerCountsAsLookingForTwoSeconds)
{
    struct Row { uint32_t heartbeatAgeMs; bool written; };
    // The limit has to fall between 1990 and 2100 ms. The first of these leaves only 10 ms for the
    // tick to come.
    for (const Row r : { Row { 0, true }, Row { 1990, true }, Row { 2100, false } })
    {
        SCOPED_TRACE (r.heartbeatAgeMs);
        // A new store for each row, so that the field at offset 8 starts at 0 and nothing written
        // for an earlier row counts.
        Store store;
        kel::Scope scope;
        kel::SpectrumShare share ("Dravix", &scope, store.table);
        store.viewerHeartbeat() = now() - r.heartbeatAgeMs;
        share.tick();
        EXPECT_EQ (store.u32 (share.slotIndex(), 8) != 0, r.written);
    }
}

TEST (SpectrumShare, ThePeerRefusesSlotsOutsideTheTables)
{
    // The tables hold 48 spectrum slots and 64 mic slots, so 48 and 64 are the first indices past
    // the end, and band 17 is the first past 16. 4294967295 is the largest 32-bit value and would
    // turn into -1 in an int; the empty text must not be read as slot 0.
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

TEST (SpectrumShare, AnInstanceOutlastsAnotherProcessWritingGarbageIntoBothFiles)
{
    ProcessorHarness h;
    h.prepare (48000.0, 256);
    h.set ("amx", 0.0f); // automix sync on: the blocks follow the mic table
    // The value that the writer puts into mic slots, so that the processor finds its own channel
    // among the junk.
    h.processor.grInfo.channelHash = 0x5eed;
    // Fetched before the fork, so that the child inherits the shared mappings and its writes reach
    // this process.
    auto* store = kel::spectraTable();
    auto* mics = kel::micTable();
    ASSERT_NE (store, nullptr);
    ASSERT_NE (mics, nullptr);

    // The writer shares the mappings as another process of the user would; it allocates nothing,
    // since the parent has threads. Random bytes anywhere, slots made live with fresh heartbeats,
    // broken names, commands full of junk, a viewer that looks, mic slots with this channel.
    const pid_t writer = fork();
    ASSERT_GE (writer, 0);
    if (writer == 0)
    {
        // A small xorshift generator that needs no memory from the heap. Its state must not be
        // zero, or it would give nothing but zeros.
        uint64_t state = 0x9e3779b97f4a7c15ull;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return (uint32_t) state;
        };
        // Relaxed stores keep each 32-bit value whole but promise no order between values, so the
        // reader may meet a slot that is half old and half new.
        const auto put = [] (uint8_t* at, uint32_t value) { __atomic_store_n (reinterpret_cast<uint32_t*> (at), value, __ATOMIC_RELAXED); };
        const uint32_t end = juce::Time::getMillisecondCounter() + 3000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            const uint32_t now = juce::Time::getMillisecondCounter();
            auto* slot = store + 4 + (next() % 48) * kel::SpectrumShare::slotSize;
            for (int i = 0; i < 64; ++i)
                store[next() % kel::spectraTableSize] = (uint8_t) next();
            // The lowest bit keeps the owner from being 0, which would mark the slot as free.
            put (slot, next() | 1);
            put (slot + 4, now);
            // The high bit is set in all 96 bytes, so the name has neither plain ASCII nor a
            // closing zero, and a reader must stop at the end of the field by itself.
            for (int i = 0; i < 96; ++i)
                slot[12 + i] = (uint8_t) (0x80 | next());
            // Random bits read as floats give huge values, infinities and NaN as well as ordinary
            // numbers.
            for (int i = 0; i < 96; ++i)
                put (slot + 1144 + 4 * (size_t) i, next());
            __atomic_fetch_add (reinterpret_cast<uint32_t*> (slot + 756), 1u, __ATOMIC_RELAXED);
            put (slot + 748, next());
            // Ages from 0 to 2999 ms lie on both sides of the two-second limit, so the viewer
            // comes and goes.
            put (store, now - next() % 3000);

            const size_t mic = next() % 64;
            for (int i = 0; i < 16; ++i)
                mics[next() % kel::micTableSize] = (uint8_t) next();
            // About half of these writes name this processor's channel; the others are random.
            put (mics + 0x000 + 4 * mic, (next() & 1) != 0 ? 0x5eed : next());
            put (mics + 0x100 + 4 * mic, next());
            put (mics + 0x200 + 4 * mic, next());
            put (mics + 0x300 + 4 * mic, now);
            put (mics + 0x600, next());
            __atomic_fetch_add (reinterpret_cast<uint32_t*> (mics + 0x604), 1u, __ATOMIC_RELAXED);
        }
        // Leaves without running destructors or exit handlers, which would act on the child's copy
        // of the parent's objects.
        _exit (0);
    }

    const auto signal = noise (256, 3, 0.3f);
    juce::AudioBuffer<float> buffer (2, 256);
    int blocks = 0;
    // waitpid gives 0 while the child runs, so blocks are rendered until the writer has ended, and
    // that last call also reaps it.
    for (int status = 0; waitpid (writer, &status, WNOHANG) == 0; ++blocks)
    {
        // processBlock writes its output into the buffer, so the input is put back each time;
        // otherwise a block would process the result of the one before.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data(), 256);
        h.processor.processBlock (buffer, h.midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "block " << blocks;
        // Every fourth block, the first included, does the work that a plug-in does outside its
        // audio callback, here in turn on one thread.
        if (blocks % 4 == 0)
        {
            h.processor.share.tick();
            h.processor.followAutomixSwitch();
            h.processor.share.setTrackName ("Take " + juce::String (blocks));
        }
        for (auto* p : h.processor.getParameters())
            ASSERT_TRUE (p->getValue() >= 0.0f && p->getValue() <= 1.0f) << p->getName (32);
    }
    // Shows that a fair number of blocks really ran beside the writer.
    EXPECT_GT (blocks, 100);
    std::memset (store, 0, kel::spectraTableSize); // the next test process finds a clean folder
    std::memset (mics, 0, kel::micTableSize);
}
