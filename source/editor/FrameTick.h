#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kel
{
// Calls back on the window's display frames, on average once per period. The window system
// wakes the message thread for every frame anyway, so a tick that rides on those frames costs
// no wake-up of its own, where a timer of its own would add one for every tick. A component
// that is not on screen gets no ticks: there is nothing to show.
class FrameTick
{
public:
    FrameTick (juce::Component& owner, double periodMs, std::function<void()> callback);

private:
    void onFrame();

    const double periodMs;
    const std::function<void()> callback;
    double dueMs = 0.0;
    juce::VBlankAttachment attachment;
};
} // namespace kel
