#pragma once

#include <juce_core/juce_core.h>

// What the status line shows of a running client, whichever server it runs under.
struct LiveStatus
{
    int rate = 0, period = 0;
    double latencyMs = 0.0;
    float dspLoad = -1.0f; // per cent, as the server reports it; negative when it does not
    int xruns = 0;         // as the server reports them
    long missedCycles = 0; // periods the server's clock moved on without calling us
    int inputs = 0, inputsConnected = 0;
    float inputPeak = 0.0f, outputPeak = 0.0f; // since the previous status
    float gateDb = 0.0f, compressionDb = 0.0f;
    float longestCycleMs = 0.0f; // the longest the callback took, since the previous status
    double busySeconds = 0.0;    // the callback's time in all, since the client opened
    long cycles = 0, overlongCycles = 0; // since the client opened; overlong: longer than the period
};

// The processor as a client of an audio server. The server's process callback neither allocates,
// locks nor calls the system; the rest happens on the main thread, in service(), which runs a few
// times a second and whenever the wake descriptor becomes readable.
class LiveClient
{
public:
    virtual ~LiveClient() = default;

    virtual void activate() = 0;
    // The name other programs see it by.
    virtual juce::String name() const = 0;
    // "the JACK server", "PipeWire": what went away when serverLost() turns true.
    virtual juce::String serverDescription() const = 0;

    virtual void service() = 0;
    virtual LiveStatus status() = 0;
    virtual bool serverLost() const noexcept = 0;
    virtual int wakeDescriptor() const noexcept = 0;
};
