#include "editor/FrameTick.h"

namespace kel
{
FrameTick::FrameTick (juce::Component& owner, double period, std::function<void()> onTick)
    : periodMs (period),
      callback (std::move (onTick)),
      attachment (&owner, [this] { onFrame(); })
{
}

void FrameTick::onFrame()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (now < dueMs)
        return;
    // Keeps the average period when frames do not divide it (33 ms on 10 ms frames ticks after
    // 40, 30 and 30 ms), and starts afresh after a stall instead of catching up with a burst.
    dueMs = now - dueMs < periodMs ? dueMs + periodMs : now + periodMs;
    callback();
}
} // namespace kel
