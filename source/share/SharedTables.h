#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kel
{
constexpr size_t spectraTableSize = 73348; // a viewer heartbeat and 48 slots of 1528 bytes
constexpr size_t micTableSize = 1548;      // 64 slots in parallel arrays and the automix-sync switch

// The per-user folder the instances and their companion programs share: "QuorvelAudio" under
// TMPDIR, or under /tmp. Created owner-only when missing.
juce::File sharedDir();

// Maps `name` inside `dir`, read-write and shared between processes, with exactly `size` bytes
// (a file of another size is replaced by zeros). The folder and the file are outside input on a
// machine shared by several users, so the mapping is refused, and the feature left off, unless
// the folder is a real directory of this user that nobody else may write to, and the file a
// regular file of this user reached without following a link. Returns null when refused or
// when anything fails; the mapping lives until the process ends.
void* mapSharedTable (const juce::File& dir, const char* name, size_t size);

// The process-wide mappings of the two tables, made on first use; null when unavailable.
void* spectraTable();
void* micTable();
} // namespace kel
