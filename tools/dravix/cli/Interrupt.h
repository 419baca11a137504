#pragma once

#include <atomic>

// Ctrl-C and SIGTERM during a render. The first signal raises a flag, which the render checks
// between blocks, so that whatever it was writing is removed on the way out. A call that blocks
// (an input that never delivers, a list read from a terminal, a long folder walk) never gets to
// look at the flag: a second signal, or the first one left unanswered for two seconds, ends the
// process at once, after removing the temporary files it was told of.
namespace Interrupt
{
void install();
const std::atomic<bool>& flag();
// 130 after SIGINT, 143 after SIGTERM, as a shell reports them.
int exitCode();

// Adds a temporary file to those an ending at once removes, and returns the place it holds for
// forget(). The signal handler may neither lock nor allocate, so the places are fixed in number
// and in length; throws CommandError when none is free or the path does not fit one.
int remember (const char* path);
// Called once the file is gone or renamed.
void forget (int place);
} // namespace Interrupt
