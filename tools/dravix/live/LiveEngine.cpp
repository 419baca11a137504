/*
 * Runs a VelmoraProcessor on an audio server's periods and keeps the figures for the status line.
 * prepare() and process() both need the processor and share it through the atomic `owner`:
 * prepare() sleeps until it can claim it, while process() tries once and plays silence if it
 * fails. Each processed cycle adds to atomic peaks and counters, which takeStatus() reads,
 * clearing the peaks and the longest cycle as it goes. prepare() has to run before the first
 * process(), which needs the rate and the allocated buffer.
 */
#include "live/LiveEngine.h"
#include "Processor/VelmoraProcessor.h"

#include <chrono>
#include <thread>

namespace
{
// A failed exchange reloads `seen`, so the loop ends once the stored peak is at least `value`,
// even if takeStatus() reset it to 0 in between.
void raiseTo (std::atomic<float>& peak, float value) noexcept
{
    float seen = peak.load (std::memory_order_relaxed);
    while (value > seen && ! peak.compare_exchange_weak (seen, value, std::memory_order_relaxed))
    {
    }
}

float peakOf (const float* samples, int frames) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}
} // namespace

LiveEngine::LiveEngine (VelmoraProcessor& p, int numChannels, std::function<void()> onThread)
    : processor (p), channels (numChannels), onProcessThread (std::move (onThread))
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setNonRealtime (false);
}

void LiveEngine::prepare (double newRate)
{
    // The callback gives the processor back within a cycle; until then this waits its turn.
    for (int expected = unowned; ! owner.compare_exchange_weak (expected, mainThread); expected = unowned)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Allocates for the largest block here, so that process() can shrink the buffer without
    // allocating.
    buffer.setSize (channels, largestBlock);
    processor.setRateAndBufferSizeDetails (newRate, largestBlock);
    processor.prepareToPlay (newRate, largestBlock);
    rate = newRate;
    owner.store (unowned);
}

void LiveEngine::process (const float* const* in, float* const* out, int frames, std::uint64_t frameTime) noexcept
{
    if (! firstCycleDone)
    {
        // The first cycle has no expected frame to compare with, so it counts nothing as missed.
        firstCycleDone = true;
        if (onProcessThread)
            onProcessThread();
    }
    // jackd's frame clock jumps when the period changes, with no period lost.
    else if (frameTime > expectedFrame && frames == lastPeriod.load (std::memory_order_relaxed))
    {
        // Rounds up to whole periods: at 512 frames, a gap of 1024 gives 1535 / 512 = 2 missed
        // cycles, and a gap of 600 also gives 2.
        missedCycles.fetch_add ((long) ((frameTime - expectedFrame + (std::uint64_t) frames - 1) / (std::uint64_t) frames),
                                std::memory_order_relaxed);
    }
    expectedFrame = frameTime + (std::uint64_t) frames;
    lastPeriod.store (frames, std::memory_order_relaxed);

    const auto began = std::chrono::steady_clock::now();
    const juce::ScopedNoDenormals noDenormals;

    int expected = unowned;
    // The strong exchange fails only when the main thread really holds the processor; a weak one
    // could fail for nothing and drop a cycle to silence.
    if (! owner.compare_exchange_strong (expected, processThread))
    {
        for (int c = 0; c < channels; ++c)
            std::fill (out[c], out[c] + frames, 0.0f);
        return;
    }

    float inPeak = 0.0f, outPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
        inPeak = std::max (inPeak, peakOf (in[c], frames));

    // A period of 5000 frames runs as blocks of 4096 and 904.
    for (int start = 0; start < frames;)
    {
        const int n = std::min (largestBlock, frames - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, in[c] + start, n);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[c] + start);
        start += n;
    }
    // Read before the processor is given back, because prepare() may change `rate` from then on.
    // 512 frames at 48000 Hz allow about 10667 microseconds.
    const double periodMicroseconds = 1.0e6 * frames / rate;
    owner.store (unowned);

    for (int c = 0; c < channels; ++c)
        outPeak = std::max (outPeak, peakOf (out[c], frames));
    raiseTo (inputPeak, inPeak);
    raiseTo (outputPeak, outPeak);
    const auto took = (juce::uint64) std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - began).count();
    raiseTo (longestCycle, (float) took / 1000.0f);
    busyMicroseconds.fetch_add (took, std::memory_order_relaxed);
    cycles.fetch_add (1, std::memory_order_relaxed);
    if ((double) took > periodMicroseconds)
        overlongCycles.fetch_add (1, std::memory_order_relaxed);
}

LiveStatus LiveEngine::takeStatus() noexcept
{
    // `rate` is not atomic, so this belongs on the thread that calls prepare().
    LiveStatus s;
    s.rate = (int) rate;
    s.period = lastPeriod.load();
    s.inputs = channels;
    s.inputPeak = inputPeak.exchange (0.0f);
    s.outputPeak = outputPeak.exchange (0.0f);
    s.longestCycleMs = longestCycle.exchange (0.0f);
    s.busySeconds = (double) busyMicroseconds.load() / 1.0e6;
    s.cycles = cycles.load();
    s.overlongCycles = overlongCycles.load();
    s.missedCycles = missedCycles.load();
    s.gateDb = processor.gateMeterDb.load();
    s.compressionDb = processor.compReductionDb.load();
    return s;
}
