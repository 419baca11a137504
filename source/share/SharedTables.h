#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace kel
{
constexpr size_t spectraTableSize = 73348; // a viewer heartbeat and 48 slots of 1528 bytes
constexpr size_t micTableSize = 1548;      // 64 slots in parallel arrays and the automix-sync switch

// The per-user folder the instances and their companion programs share: "QuorvelAudio" under
// TMPDIR when that is an absolute path, else under /tmp. Created owner-only when missing.
juce::File sharedDir();

// A table file in the shared folder, mapped read-write and shared between processes, with
// exactly `size` bytes. The folder and the file are outside input on a machine shared by several
// users, so the mapping is refused, and the feature left off, unless the folder is a real
// directory of this user that nobody else may write to, and the file a regular file of this user
// with no other name, reached without following a link. A missing file, or one of another size,
// is replaced by a fresh zeroed one renamed over it: a process that still maps the old file keeps
// its bytes. The mapping is released with the object.
class SharedMapping
{
public:
    SharedMapping (const juce::File& dir, const char* name, size_t size);
    ~SharedMapping();

    uint8_t* data() const noexcept { return bytes; }

    SharedMapping (const SharedMapping&) = delete;
    SharedMapping& operator= (const SharedMapping&) = delete;

private:
    uint8_t* bytes = nullptr;
    size_t length = 0;
};

// The process-wide mappings of the two tables, made on first use and released when the plug-in
// library is unloaded; null when unavailable.
uint8_t* spectraTable();
uint8_t* micTable();
} // namespace kel
