/*
 * Pins down how a follower finds its row in a mixer's table and what it hands to the compressor.
 * The tests fill a table in memory, call follow() block by block with a made-up clock, and check
 * the status, weight and delay that come back. A follower carries its match and its counts from
 * call to call, so a test that needs a clean start makes a new one. The last test runs whole
 * processors and compares their audio.
 */
#include "ProcessorHarness.h"
#include "share/AutomixFollower.h"

#include <gtest/gtest.h>

namespace
{
// A mic table in memory, as the automix program would have written it.
struct MicTable
{
    // The arrays start 0x100 bytes apart, room for 64 four-byte entries each. Six of them take
    // 1536 bytes, and 12 more follow.
    std::vector<uint8_t> bytes = std::vector<uint8_t> (1548, 0);

    // Slot 5 of the array at 0x400 is at byte 1024 + 20 = 1044.
    uint32_t& at (size_t array, int slot) { return *reinterpret_cast<uint32_t*> (bytes.data() + array + 4 * (size_t) slot); }
    // The array at 0x400 is left alone, because the follower itself writes its acknowledgement
    // there.
    void slot (int i, uint32_t channelId, int32_t gain, int32_t delay, uint32_t heartbeat, uint32_t fingerprint)
    {
        at (0x000, i) = channelId;
        at (0x100, i) = (uint32_t) gain;
        at (0x200, i) = (uint32_t) delay;
        at (0x300, i) = heartbeat;
        at (0x500, i) = fingerprint;
    }
};

// A fixed clock makes heartbeat ages exact, down to the one millisecond between held and dropped.
constexpr uint32_t now = 100000;
} // namespace

TEST (AutomixFollower, FingerprintIsFnvOverTwentyFourSamplesAndZeroForSilence)
{
    const auto x = noise (480, 3);
    uint32_t h = 2166136261u;
    // 480 samples in 24 steps gives a stride of 20. Each sample's raw bits are XORed in whole
    // before the multiplication.
    for (int j = 0; j < 480; j += 20)
    {
        uint32_t bits;
        std::memcpy (&bits, &x[(size_t) j], 4);
        h = (h ^ bits) * 16777619u;
    }
    EXPECT_EQ (AutomixFollower::fingerprint (x.data(), 480), h);
    // Zero stands for "no fingerprint", so near-silence, a null pointer and an empty block all
    // have to give it.
    EXPECT_EQ (AutomixFollower::fingerprint (std::vector<float> (480, 1.0e-8f).data(), 480), 0u);
    EXPECT_EQ (AutomixFollower::fingerprint (nullptr, 480), 0u);
    EXPECT_EQ (AutomixFollower::fingerprint (x.data(), 0), 0u);
}

TEST (AutomixFollower, StatusWithoutAMixer)
{
    AutomixFollower f;
    const auto x = noise (256, 1);
    MicTable empty;
    // Switched off wins even with a table present, while switched on without a table is already
    // searching.
    EXPECT_EQ (f.follow (empty.bytes.data(), false, true, 0, x.data(), 256, now).status, AutomixFollower::off);
    EXPECT_EQ (f.follow (nullptr, true, true, 0, x.data(), 256, now).status, AutomixFollower::searching);
    const auto r = f.follow (empty.bytes.data(), true, true, 0, x.data(), 256, now);
    EXPECT_EQ (r.status, AutomixFollower::searching);
    // Without a match the result is neutral: full weight and no delay.
    EXPECT_EQ (r.weight, 1.0f);
    EXPECT_EQ (r.delay, 0);
}

TEST (AutomixFollower, MatchesByChannelAtOnceAndByFingerprintOnTheThirdBlock)
{
    MicTable t;
    // The fingerprint is 0, so this row can be found by channel id 42 alone.
    t.slot (5, 42, 32767, 960, now - 10, 0);
    AutomixFollower byId;
    const auto x = noise (256, 2);
    const auto r = byId.follow (t.bytes.data(), true, true, 42, x.data(), 256, now);
    EXPECT_EQ (r.status, AutomixFollower::byChannel);
    // 32767 / 65535 is just under a half.
    EXPECT_NEAR (r.weight, 0.5f, 1.0e-4f);
    EXPECT_EQ (r.delay, 960);
    EXPECT_EQ (t.at (0x400, 5), now); // acknowledged

    // The follower is given channel id 0 here, which leaves the fingerprint as the way to match.
    t.slot (9, 7, 65535, 0, now - 10, AutomixFollower::fingerprint (x.data(), 256));
    AutomixFollower byPrint;
    for (int block = 1; block <= 3; ++block)
        EXPECT_EQ (byPrint.follow (t.bytes.data(), true, true, 0, x.data(), 256, now).status,
                   block < 3 ? AutomixFollower::searching : AutomixFollower::byFingerprint) << block;

    // A silent block keeps the match...
    const std::vector<float> silence (256, 0.0f);
    EXPECT_EQ (byPrint.follow (t.bytes.data(), true, true, 0, silence.data(), 256, now).status, AutomixFollower::byFingerprint);
    // ...but cannot start one.
    AutomixFollower fresh;
    for (int block = 0; block < 5; ++block)
        EXPECT_EQ (fresh.follow (t.bytes.data(), true, true, 0, silence.data(), 256, now).status, AutomixFollower::searching);
}

TEST (AutomixFollower, DropsAMatchWhenTheSlotGoesQuietOrStopsMatching)
{
    MicTable t;
    const auto x = noise (256, 4), other = noise (256, 5);
    t.slot (3, 9, 1000, 0, now, AutomixFollower::fingerprint (x.data(), 256));

    AutomixFollower stale;
    for (int block = 0; block < 3; ++block)
        stale.follow (t.bytes.data(), true, true, 0, x.data(), 256, now);
    // The limit lies between these two calls: a heartbeat 399 ms old holds the match, one of 400
    // ms drops it.
    EXPECT_EQ (stale.follow (t.bytes.data(), true, true, 0, x.data(), 256, now + 399).status, AutomixFollower::byFingerprint);
    const auto gone = stale.follow (t.bytes.data(), true, true, 0, x.data(), 256, now + 400);
    EXPECT_EQ (gone.status, AutomixFollower::searching);
    EXPECT_EQ (gone.weight, 1.0f);

    AutomixFollower drifting;
    for (int block = 0; block < 3; ++block)
        drifting.follow (t.bytes.data(), true, true, 0, x.data(), 256, now);
    // Silent blocks in between neither count as mismatches nor forgive the earlier ones.
    const std::vector<float> silence (256, 0.0f);
    // Forty mismatches are tolerated and the next one drops the match. If silence reset the count,
    // the match would outlast the final check; if silence counted, it would fall inside the loop.
    for (int block = 0; block < 40; ++block)
    {
        EXPECT_EQ (drifting.follow (t.bytes.data(), true, true, 0, other.data(), 256, now).status, AutomixFollower::byFingerprint);
        EXPECT_EQ (drifting.follow (t.bytes.data(), true, true, 0, silence.data(), 256, now).status, AutomixFollower::byFingerprint);
    }
    EXPECT_EQ (drifting.follow (t.bytes.data(), true, true, 0, other.data(), 256, now).status, AutomixFollower::searching);
}

TEST (AutomixFollower, TheWeightReachesTheCompressorOnlyWhileItRunsAndOutsideValuesAreKeptInRange)
{
    MicTable t;
    const auto x = noise (256, 6);
    // With the compressor off, a gain of 0 still reports weight 0, but weightNow stays at 1.
    // Negative values become 0, and 1 << 30 is held to weight 1 and a delay of 1 << 20.
    struct Row { int32_t gain, delay; bool compressorOn; float weight, weightNow; int delayOut; };
    const Row rows[] = { { 0, 0, true, 0.0f, 0.0f, 0 }, { 0, 0, false, 0.0f, 1.0f, 0 }, { -5, -100, true, 0.0f, 0.0f, 0 },
                         { 1 << 30, 1 << 30, true, 1.0f, 1.0f, 1 << 20 }, { 65535, 480, true, 1.0f, 1.0f, 480 } };
    for (const auto& r : rows)
    {
        t.slot (0, 11, r.gain, r.delay, now, 0);
        // A new follower for each row, so no match or smoothing carries over from the one before.
        AutomixFollower f;
        const auto result = f.follow (t.bytes.data(), true, r.compressorOn, 11, x.data(), 256, now);
        EXPECT_EQ (result.weight, r.weight) << r.gain;
        EXPECT_EQ (result.weightNow, r.weightNow) << r.gain;
        EXPECT_EQ (result.delay, r.delayOut) << r.delay;
    }
}

TEST (AutomixFollower, SyncOnWithoutAMixerLeavesTheAudioAlone)
{
    const auto voice = noise (9600, 8, 0.3f);
    ProcessorHarness on, off;
    on.set ("amx", 0.0f);
    on.set ("thr", -30.0f);
    off.set ("thr", -30.0f);
    on.prepare (48000.0);
    off.prepare (48000.0);
    EXPECT_EQ (on.run ({ voice, voice }), off.run ({ voice, voice }));
    // Shows that the two runs really differed in the sync setting; otherwise equal audio would
    // prove nothing.
    EXPECT_EQ (on.processor.automixStatus.load(), AutomixFollower::searching);
    EXPECT_EQ (off.processor.automixStatus.load(), AutomixFollower::off);
}
