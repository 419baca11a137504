#pragma once

#include <initializer_list>

// Signals for a command that runs the message loop. They arrive on any thread; their handler
// only passes each one on as a byte through a pipe, which the message thread reads.
namespace SignalPipe
{
// Throws CommandError when the pipe cannot be made. A hangup that the process was started to
// ignore (under nohup) stays ignored.
void catchSignals (std::initializer_list<int> numbers);
// Readable once a signal came; each byte read is one signal's number.
int descriptor();
} // namespace SignalPipe
