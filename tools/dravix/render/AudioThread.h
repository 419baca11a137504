#pragma once

#include <functional>

// As in a host: runs the audio work on a thread of its own while this thread runs the message
// loop, so that the processor's and the editor's timers tick meanwhile. Returns when the work is
// done and rethrows whatever it threw.
void runOnAudioThread (const std::function<void()>& work);
