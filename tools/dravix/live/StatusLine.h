#pragma once

#include "live/LiveClient.h"

// The one line a running client keeps up to date on a terminal: what matters most first (the
// rate and period, the preset, whether the inputs are connected, lost periods, the load), and
// as much of the rest as the terminal's width leaves room for, so that it never wraps.
juce::String liveStatusLine (const LiveStatus& status, const juce::String& preset, int columns);
