#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>

class VelmoraProcessor;

// The processor as a JACK client: ports in_1, in_2, out_1, out_2 (in_1 and out_1 alone when
// mono), run at the server's rate and period. The process callback neither allocates, locks nor
// calls the system; what the main thread shows is handed over through atomics. Preparing the
// processor again (a new period or rate) happens on the main thread, while the callback, which
// only ever tries for the processor, plays silence.
class LiveClient
{
public:
    struct Status
    {
        float dspLoad = 0.0f; // per cent, as the server reports it
        int xruns = 0;
        double latencyMs = 0.0;
        float inputPeak = 0.0f, outputPeak = 0.0f; // since the previous status
        float gateDb = 0.0f, compressionDb = 0.0f;
        float longestCycleMs = 0.0f; // the longest the callback took, since the previous status
        double busySeconds = 0.0;    // the callback's time in all, since the client opened
        long cycles = 0, overlongCycles = 0; // since the client opened; overlong: longer than the period
        int rate = 0, period = 0;
    };

    // Opens the client on the server JACK_DEFAULT_SERVER names (or the default one) without
    // starting a server; throws CommandError (usage) when there is none. `onProcessThread` runs
    // on the process thread at the start of its first cycle (the server may start other threads
    // with its thread-start callback, so that one cannot tell which is which).
    LiveClient (VelmoraProcessor& processor, const juce::String& name, bool mono,
                std::function<void()> onProcessThread = {});
    ~LiveClient();

    LiveClient (const LiveClient&) = delete;
    LiveClient& operator= (const LiveClient&) = delete;

    void activate();
    // Connects another client's port to our k-th input, or our k-th output to another port;
    // throws CommandError (usage) when the port does not exist or the link cannot be made.
    void connectInput (int index, const juce::String& port);
    void connectOutput (int index, const juce::String& port);

    juce::String clientName() const;
    juce::String portName (bool input, int index) const;
    int numChannels() const noexcept { return channels; }

    // Main-thread housekeeping, a few times a second or when woken: prepares the processor again
    // after the server changed its period or rate, and tells the server a new latency.
    void service();
    Status status();
    bool serverLost() const noexcept { return lost.load(); }

    // A descriptor that becomes readable when the main thread has something to do (the server
    // went away, or changed its period or rate); service() drains it.
    int wakeDescriptor() const noexcept { return wakeRead; }

private:
    static int processCallback (jack_nframes_t frames, void* self);
    static int bufferSizeCallback (jack_nframes_t frames, void* self);
    static int sampleRateCallback (jack_nframes_t rate, void* self);
    static int xrunCallback (void* self);
    static void latencyCallback (jack_latency_callback_mode_t mode, void* self);
    static void shutdownCallback (jack_status_t code, const char* reason, void* self);

    void setUp (bool mono);
    void process (jack_nframes_t frames);
    void prepare (double rate, int period);
    void wake() noexcept;

    VelmoraProcessor& processor;
    const int channels;
    std::function<void()> onProcessThread;
    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] {};
    jack_port_t* outputs[2] {};
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int preparedPeriod = 0;
    double preparedRate = 0.0;
    bool active = false;
    bool firstCycleDone = false;

    // The processor belongs to whoever moves this from `unowned`: the callback for a cycle, or the
    // main thread while it prepares.
    enum Owner { unowned, processThread, mainThread };
    std::atomic<int> owner { unowned };
    std::atomic<int> wantedPeriod { 0 }, wantedRate { 0 };
    std::atomic<int> latency { 0 };
    std::atomic<int> xruns { 0 };
    std::atomic<juce::uint64> busyMicroseconds { 0 };
    std::atomic<long> cycles { 0 }, overlongCycles { 0 };
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f }, longestCycle { 0.0f };
    std::atomic<bool> lost { false };
    int wakeRead = -1, wakeWrite = -1;
};
