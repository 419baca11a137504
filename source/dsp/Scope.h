#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace kel
{
// The chain's most recent audio for the spectrum displays: ring 0 the output mix, ring 1 what
// the enhancer adds, ring 2 what the body stage adds. Written by the audio thread, read without
// locks by the message thread, which accepts that the oldest part may already be newer.
class Scope
{
public:
    static constexpr int size = 8192;

    // Writes sample n of the block that started at the published position.
    void write (int n, float mix, float enhancer, float body) noexcept
    {
        const auto i = (size_t) ((writeIndex.load (std::memory_order_relaxed) + n) & (size - 1));
        rings[0][i] = mix;
        rings[1][i] = enhancer;
        rings[2][i] = body;
    }

    // After the whole block: the next write position, where the oldest sample now lies.
    void publish (int numSamples) noexcept
    {
        writeIndex.store ((writeIndex.load (std::memory_order_relaxed) + numSamples) & (size - 1), std::memory_order_release);
    }

    std::array<std::array<float, size>, 3> rings {};
    std::atomic<int> writeIndex { 0 };
};
} // namespace kel
