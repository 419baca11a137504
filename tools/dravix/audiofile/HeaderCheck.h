#pragma once

#include <juce_core/juce_core.h>

// Whether libsndfile can parse a file's header, tried in a child process that is killed after a
// deadline. Some damaged headers (a LIST entry whose size wraps the library's byte count round, in
// WAV, RF64 and the others that share its chunk code) make the library jump back and read the
// same bytes for ever, all inside its own header cache, where no callback of ours could stop it.
// A copy of the process can be stopped; the process itself opens the file only once the copy
// has shown that the open ends.
namespace HeaderCheck
{
enum class Outcome
{
    ends,    // the library opened the file, or refused it, in time
    stalls,  // still parsing at the deadline
    crashes, // the child died of a signal while parsing
    unknown  // no child could be made
};

constexpr int deadlineMs = 3000;

Outcome run (const juce::File& file, int timeLimitMs = deadlineMs);
} // namespace HeaderCheck
