#pragma once

#include <algorithm>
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

    // Writes n samples of each ring from sample `from` of the block that started at the
    // published position on.
    void write (int from, const float* mix, const float* enhancer, const float* body, int n) noexcept
    {
        const float* sources[3] = { mix, enhancer, body };
        const int start = (writeIndex.load (std::memory_order_relaxed) + from) & (size - 1);
        const int first = std::min (n, size - start); // up to the end of the ring, then from its start
        for (size_t r = 0; r < 3; ++r)
        {
            std::copy (sources[r], sources[r] + first, rings[r].begin() + start);
            std::copy (sources[r] + first, sources[r] + n, rings[r].begin());
        }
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
