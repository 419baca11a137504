#pragma once

#include <atomic>

// Ctrl-C and SIGTERM during a render: the handler only raises a flag, which the render checks
// between blocks, so that whatever it was writing is removed on the way out.
namespace Interrupt
{
void install();
const std::atomic<bool>& flag();
// 130 after SIGINT, 143 after SIGTERM, as a shell reports them.
int exitCode();
} // namespace Interrupt
