/*
 * Maps the two shared tables once per process and hands out their addresses without a lock.
 * mapSharedTables opens the folder, maps what is still lacking and publishes each address with a
 * release store, paired with the acquire loads in spectraTable and micTable. A table that fails
 * stays null until a later call succeeds.
 */
#include "share/SharedTables.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kel
{
namespace
{
constexpr int firstLockWaitMs = 150, retryIntervalMs = 1000;

// The process's tables: mapped by whichever instance gets there first, published for the audio
// thread through the atomic pointers.
struct ProcessTables
{
    std::mutex mapping; // only ever tried: a caller finding another at work goes on without waiting
    bool tried = false;
    uint32_t lastTryMs = 0;
    std::unique_ptr<SharedMapping> spectra, mics;
    std::atomic<uint8_t*> spectraBytes { nullptr }, micBytes { nullptr };
    std::atomic<bool> optedOut { false };
};

ProcessTables& processTables() noexcept
{
    static ProcessTables tables;
    return tables;
}

void mapInto (const SharedFolder& folder, const char* name, size_t size, std::unique_ptr<SharedMapping>& holder,
              std::atomic<uint8_t*>& bytes)
{
    // A published mapping is never replaced, since readers may still be using its address.
    if (holder != nullptr)
        return;
    auto mapping = std::make_unique<SharedMapping> (folder, name, size);
    if (mapping->data() == nullptr)
        return;
    holder = std::move (mapping);
    bytes.store (holder->data(), std::memory_order_release);
}
} // namespace

// The temporary folder lives until the delegated constructor returns, so the lock covers the
// checking and mapping of the file.
SharedMapping::SharedMapping (const juce::File& dir, const char* name, size_t size)
    : SharedMapping (SharedFolder (dir, firstLockWaitMs), name, size)
{
}

uint8_t* spectraTable() noexcept
{
    return processTables().spectraBytes.load (std::memory_order_acquire);
}

uint8_t* micTable() noexcept
{
    return processTables().micBytes.load (std::memory_order_acquire);
}

void mapSharedTables()
{
    auto& t = processTables();
    if (t.optedOut || (t.spectraBytes.load() != nullptr && t.micBytes.load() != nullptr))
        return;
    const std::unique_lock<std::mutex> attempt (t.mapping, std::try_to_lock);
    // The unsigned difference survives the counter's wrap: from 0xFFFFFF00 to 0x00000100 it is 512
    // ms, still too early.
    if (! attempt.owns_lock() || (t.tried && juce::Time::getMillisecondCounter() - t.lastTryMs < (uint32_t) retryIntervalMs))
        return;

    const SharedFolder folder (sharedDir(), t.tried ? 0 : firstLockWaitMs);
    t.tried = true;
    // Taken after the wait for the lock, so the retry interval counts from its end.
    t.lastTryMs = juce::Time::getMillisecondCounter();
    mapInto (folder, "spectra_v2.bin", spectraTableSize, t.spectra, t.spectraBytes);
    mapInto (folder, "mics_v4.bin", micTableSize, t.mics, t.micBytes);
}

void optOutOfSharedTables() noexcept
{
    processTables().optedOut = true;
}
} // namespace kel
