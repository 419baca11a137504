#pragma once

#include "live/LiveClient.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>

class VelmoraProcessor;

// The processor between an audio server's process callback and the main thread, whichever the
// server. It is prepared for the server's rate and for blocks of up to `largestBlock`, so that a
// server changing its period (PipeWire does whenever another application starts or stops) never
// prepares it again: a shorter period runs as it comes, a longer one in pieces. Only a new rate
// prepares it again, on the main thread, while the callback, which only ever tries for the
// processor, plays silence.
class LiveEngine
{
public:
    static constexpr int largestBlock = 4096;

    // `onProcessThread` runs on the process thread at the start of its first cycle.
    LiveEngine (VelmoraProcessor& processor, int channels, std::function<void()> onProcessThread = {});

    // Main thread: lays the processor out for the channels and prepares it for the rate, once
    // the callback has given it back.
    void prepare (double rate);
    double preparedRate() const noexcept { return rate; }

    // Process thread: one period. `frameTime` is the server's frame clock at the period's start,
    // from which periods the client was not called for are counted.
    void process (const float* const* in, float* const* out, int frames, std::uint64_t frameTime) noexcept;

    // What the engine knows of the status line's figures: the peaks and the longest cycle since
    // the previous call, the counts since the start, the last period run, the processor's meters.
    LiveStatus takeStatus() noexcept;

private:
    VelmoraProcessor& processor;
    const int channels;
    std::function<void()> onProcessThread;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double rate = 0.0;
    bool firstCycleDone = false;
    std::uint64_t expectedFrame = 0;

    // The processor belongs to whoever moves this from `unowned`: the callback for a cycle, or the
    // main thread while it prepares.
    enum Owner { unowned, processThread, mainThread };
    std::atomic<int> owner { unowned };
    std::atomic<juce::uint64> busyMicroseconds { 0 };
    std::atomic<long> cycles { 0 }, overlongCycles { 0 }, missedCycles { 0 };
    std::atomic<int> lastPeriod { 0 };
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f }, longestCycle { 0.0f };
};
