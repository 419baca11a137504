#pragma once

#include <cstddef>
#include <cstdint>

// The byte layout of the two files shared with other programs, the one place it is written
// down: the instances, the peer tool and the companions' side all follow it, field by field.
// Every field is a little-endian 32-bit integer or float, read and written whole.
namespace kel::sharedLayout
{
// "spectra_v2.bin": a viewer's heartbeat, then one slot per instance.
namespace spectra
{
constexpr size_t viewerHeartbeatAt = 0;
constexpr size_t firstSlotAt = 4;
constexpr int numSlots = 48;
constexpr size_t slotSize = 1528;

// A slot's fields, from the slot's start.
constexpr size_t ownerIdAt = 0, heartbeatAt = 4, spectrumTimeAt = 8, nameAt = 12, spectrumAt = 108, eqBandCountAt = 748,
                 eqGenerationAt = 752, commandGenerationAt = 756, eqStateAt = 760, eqCommandAt = 1144;
constexpr size_t nameBytes = 96;
constexpr int spectrumPoints = 160;
// The equaliser blocks: per band "on", "f", "g", "q", "byp" and "t", as floats.
constexpr int eqBands = 16, eqValuesPerBand = 6;
constexpr size_t eqBytes = (size_t) eqBands * eqValuesPerBand * 4;

constexpr size_t tableSize = firstSlotAt + (size_t) numSlots * slotSize;

static_assert (nameAt + nameBytes == spectrumAt);
static_assert (spectrumAt + (size_t) spectrumPoints * 4 == eqBandCountAt);
static_assert (eqStateAt + eqBytes == eqCommandAt);
static_assert (eqCommandAt + eqBytes == slotSize);
static_assert (tableSize == 73348);
} // namespace spectra

// "mics_v4.bin": an automix program's 64 slots as parallel arrays, then the automix-sync switch.
namespace mics
{
constexpr int numSlots = 64;
constexpr size_t channelIdAt = 0x000, gainAt = 0x100, delayAt = 0x200, heartbeatAt = 0x300, ackAt = 0x400,
                 fingerprintAt = 0x500;
constexpr size_t amxOnAt = 0x600, amxGenerationAt = 0x604, amxHeartbeatAt = 0x608;
constexpr size_t tableSize = 0x60c;

// The array's field for a slot.
constexpr size_t at (size_t array, int slot) { return array + 4 * (size_t) slot; }

static_assert (at (fingerprintAt, numSlots) == amxOnAt);
static_assert (amxGenerationAt == amxOnAt + 4 && amxHeartbeatAt == amxOnAt + 8);
static_assert (tableSize == 1548);
} // namespace mics
} // namespace kel::sharedLayout
