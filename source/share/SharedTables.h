#pragma once

#include "share/SharedLayout.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace kel
{
constexpr size_t spectraTableSize = sharedLayout::spectra::tableSize;
constexpr size_t micTableSize = sharedLayout::mics::tableSize;

// The per-user folder the instances and their companion programs share: "QuorvelAudio" under
// TMPDIR when that is an absolute path, else under /tmp; on Windows under the user's temporary
// folder. Created owner-only when missing.
juce::File sharedDir();

// The shared folder opened once, checked through what was opened rather than by its path, and
// locked for as long as the object lives, so that several processes starting at once (a host
// scanning plug-ins) check and replace the tables one at a time. The folder is outside input on
// a machine shared by several users: it is refused unless it is a real directory of this user
// that nobody else may write to. Any program of the user may hold the lock, so it is waited for
// at most `lockWaitMs`, in attempts that never block. Windows locks no folder: there the lock is
// on a file ".lock" inside it, and the folder, held open without leave to delete it, cannot be
// renamed or replaced while the object lives.
class SharedFolder
{
public:
    enum class State { usable, busy, refused };

    SharedFolder (const juce::File& dir, int lockWaitMs);
    ~SharedFolder();

    State state() const noexcept { return current; }
#if JUCE_WINDOWS
    // The folder while usable, else a default File.
    juce::File location() const { return current == State::usable ? path : juce::File(); }
#else
    // The folder's descriptor while usable, else -1.
    int descriptor() const noexcept { return current == State::usable ? fd : -1; }
#endif

    SharedFolder (const SharedFolder&) = delete;
    SharedFolder& operator= (const SharedFolder&) = delete;

private:
#if JUCE_WINDOWS
    juce::File path;
    void* folderHandle = nullptr; // HANDLEs, null when not open
    void* lockHandle = nullptr;
#else
    int fd = -1;
#endif
    State current = State::refused;
};

// A table file in the shared folder, mapped read-write and shared between processes, with
// exactly `size` bytes. The file is reached relative to the folder's descriptor (on Windows, by
// its path in the folder held open) without following a link or any other reparse point, and
// refused, leaving the feature off, unless it is a regular file of this user with no other name.
// A missing file, or one of another size, is replaced by a fresh zeroed one renamed over it: a
// process that still maps the old file keeps its bytes (Windows refuses to rename over a file
// that another process maps, and the feature then stays off). The mapping is released with the
// object.
class SharedMapping
{
public:
    SharedMapping (const SharedFolder& folder, const char* name, size_t size);
    // A table on its own: opens and locks the folder for the time it takes.
    SharedMapping (const juce::File& dir, const char* name, size_t size);
    ~SharedMapping();

    uint8_t* data() const noexcept { return bytes; }

    SharedMapping (const SharedMapping&) = delete;
    SharedMapping& operator= (const SharedMapping&) = delete;

private:
    uint8_t* bytes = nullptr;
    size_t length = 0;
};

// The process-wide mappings of the two tables, shared by all its instances and released when the
// plug-in library is unloaded; null until mapped. A lock-free load, for the audio thread too.
uint8_t* spectraTable() noexcept;
uint8_t* micTable() noexcept;

// Maps whichever table is not mapped yet. The first call of the process waits for the folder's
// lock at most 150 ms; when another program holds it longer, the process goes on without the
// tables, and later calls, from the instances' ticks, try again with a single attempt that does
// not wait, at most once a second. Cheap once both are mapped.
void mapSharedTables();

// For a program whose output must depend on its inputs alone: from now on the tables are never
// mapped, so its instances claim no slot, follow no mic table and take no commands. Called before
// it makes any instance.
void optOutOfSharedTables() noexcept;
} // namespace kel
