#pragma once

// SIGINT, SIGTERM and SIGHUP for a command that runs the message loop. Signals arrive on any
// thread; their handler only passes each one on as a byte through a pipe, which the message
// thread reads.
namespace SignalPipe
{
// Throws CommandError when the pipe cannot be made.
void catchSignals();
// Readable once a signal came; each byte read is one signal's number.
int descriptor();
} // namespace SignalPipe
