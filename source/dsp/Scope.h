#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace kel
{
// The chain's most recent audio for the spectrum displays: ring 0 the output mix, ring 1 what
// the enhancer adds, ring 2 what the body stage adds. Written by the audio thread, read without
// locks by the message thread, which accepts that the oldest part may already be newer. The
// samples are relaxed atomics, which cost the writer nothing on this processor but make the
// readers' view of a sample being written a defined one.
class Scope
{
public:
    static constexpr int size = 8192;

    // Writes n samples of each ring from sample `from` of the block that started at the
    // published position on.
    void write (int from, const float* mix, const float* enhancer, const float* body, int n) noexcept
    {
        const float* sources[3] = { mix, enhancer, body };
        const int start = writeIndex.load (std::memory_order_relaxed) + from;
        for (size_t r = 0; r < 3; ++r)
        {
            bool sound = false;
            for (int i = 0; i < n; ++i)
            {
                const float x = sources[r][i];
                rings[r][(size_t) ((start + i) & (size - 1))].store (x, std::memory_order_relaxed);
                sound |= x != 0.0f;
            }
            soundInBlock[r] = soundInBlock[r] || sound;
        }
    }

    // After the whole block: the next write position, where the oldest sample now lies.
    void publish (int numSamples) noexcept
    {
        const unsigned total = written.load (std::memory_order_relaxed) + (unsigned) numSamples;
        for (size_t r = 0; r < 3; ++r)
            if (soundInBlock[r])
            {
                lastSoundAt[r].store (total, std::memory_order_relaxed);
                soundInBlock[r] = false;
            }
        writeIndex.store ((writeIndex.load (std::memory_order_relaxed) + numSamples) & (size - 1), std::memory_order_release);
        written.store (total, std::memory_order_release);
        blocks.store (blocks.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // True when the audio side has written nothing but zeros to a ring for at least its whole
    // length, so that a reader need not look at the samples to know. Only what `write` and
    // `publish` carried counts: before the first block no ring is taken for silent.
    bool silent (size_t ring) const noexcept
    {
        const unsigned total = written.load (std::memory_order_acquire);
        return (int) (total - lastSoundAt[ring].load (std::memory_order_relaxed)) >= size;
    }

    // A sample of a ring at any position, taken round the ring.
    float sample (size_t ring, int position) const noexcept
    {
        return rings[ring][(size_t) (position & (size - 1))].load (std::memory_order_relaxed);
    }

    std::array<std::array<std::atomic<float>, size>, 3> rings {};
    std::atomic<int> writeIndex { 0 };
    // Counts the blocks published, so that a reader can tell new audio from none even when a
    // whole ring's length went by.
    std::atomic<unsigned> blocks { 0 };

private:
    // Samples published so far, and where each ring last carried anything but zero; both wrap.
    std::atomic<unsigned> written { 0 };
    std::array<std::atomic<unsigned>, 3> lastSoundAt {};
    std::array<bool, 3> soundInBlock {}; // the audio thread's own
};
} // namespace kel
