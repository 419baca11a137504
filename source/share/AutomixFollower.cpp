/*
 * Finds the slot of a shared table that belongs to this audio channel and reads its gain and
 * delay. follow() tries the channel id first, then the slot already matched, then searches for a
 * slot with the same audio fingerprint. The match and its counters persist between calls, so it
 * expects one call per block.
 */
#include "share/AutomixFollower.h"
#include "share/SharedLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using namespace kel::sharedLayout::mics;

uint32_t* cell (uint8_t* table, size_t array, int slot)
{
    return reinterpret_cast<uint32_t*> (table + at (array, slot));
}

// The table is written by another process while this one reads it; single fields are read whole.
uint32_t read (uint8_t* table, size_t array, int slot)
{
    return __atomic_load_n (cell (table, array, slot), __ATOMIC_RELAXED);
}

bool live (uint8_t* table, int slot, uint32_t nowMs)
{
    // Unsigned subtraction survives the clock's wrap: a heartbeat 200 ms old still gives 200. One
    // ahead of nowMs gives a huge age and counts as dead.
    return nowMs - read (table, heartbeatAt, slot) < 400;
}
} // namespace

uint32_t AutomixFollower::fingerprint (const float* x, int n) noexcept
{
    if (x == nullptr || n <= 0)
        return 0;

    // Hashes about 24 samples spread over the block: 512 samples give a step of 21, and blocks
    // under 48 use every sample. Zero is reserved for silence or no input, so a real hash of 0
    // becomes 1.
    const int step = n / 24 < 2 ? 1 : n / 24;
    uint32_t h = 2166136261u;
    bool audible = false;
    for (int j = 0; j < n; j += step)
    {
        uint32_t bits;
        std::memcpy (&bits, x + j, sizeof bits);
        h = (h ^ bits) * 16777619u;
        audible = audible || std::abs (x[j]) > 0x1p-25f;
    }
    if (! audible)
        return 0;
    return h == 0 ? 1 : h;
}

AutomixFollower::Result AutomixFollower::apply (uint8_t* table, int slot, bool compressorOn, int status, uint32_t nowMs) noexcept
{
    __atomic_store_n (cell (table, ackAt, slot), nowMs, __ATOMIC_RELAXED);

    // Outside input: the gain is kept to its 0..65535 scale and the delay to what a delay line can hold.
    Result r;
    r.status = status;
    r.delay = (int) std::clamp ((int32_t) read (table, delayAt, slot), 0, 1 << 20);
    r.weight = (float) std::clamp ((int32_t) read (table, gainAt, slot), 0, 65535) / 65535.0f;
    // With the compressor off the gain in force is 1, while weight still reports the table's
    // value.
    r.weightNow = compressorOn ? r.weight : 1.0f;
    return r;
}

AutomixFollower::Result AutomixFollower::follow (uint8_t* table, bool syncOn, bool compressorOn, uint32_t channelId,
                                                 const float* firstChannel, int numSamples, uint32_t nowMs) noexcept
{
    Result searchingResult;
    searchingResult.status = searching;
    if (! syncOn)
        return {};
    if (table == nullptr)
        return searchingResult;

    if (channelId != 0)
        for (int i = 0; i < numSlots; ++i)
            if (read (table, channelIdAt, i) == channelId && live (table, i, nowMs))
                return apply (table, i, compressorOn, byChannel, nowMs);

    const uint32_t f = fingerprint (firstChannel, numSamples);

    if (matchedSlot >= 0)
    {
        if (live (table, matchedSlot, nowMs))
        {
            // A silent block keeps the match; a few differing blocks are tolerated (torn reads,
            // a writer a block behind).
            if (f == 0)
                return apply (table, matchedSlot, compressorOn, byFingerprint, nowMs);
            if (f == read (table, fingerprintAt, matchedSlot))
            {
                mismatchCount = 0;
                return apply (table, matchedSlot, compressorOn, byFingerprint, nowMs);
            }
            // Forty mismatches in a row are tolerated; the next one drops the slot and searches
            // again within the same call.
            if (mismatchCount++ < 40)
                return apply (table, matchedSlot, compressorOn, byFingerprint, nowMs);
            matchedSlot = -1;
            confirmCount = 0;
            mismatchCount = 0;
        }
        else
        {
            matchedSlot = -1;
            confirmCount = 0;
        }
    }

    if (f == 0)
        return searchingResult;

    int found = -1;
    for (int i = 0; i < numSlots && found < 0; ++i)
        if (live (table, i, nowMs) && read (table, fingerprintAt, i) == f)
            found = i;

    if (found < 0)
    {
        confirmCount = 0;
        return searchingResult;
    }
    if (found != candidateSlot)
    {
        candidateSlot = found;
        confirmCount = 1;
        return searchingResult;
    }
    // A new candidate starts at 1, so the third sighting makes the match. A miss starts the count
    // again, but a silent block leaves it alone.
    if (confirmCount++ >= 2)
    {
        matchedSlot = found;
        mismatchCount = 0;
        return apply (table, found, compressorOn, byFingerprint, nowMs);
    }
    return searchingResult;
}
