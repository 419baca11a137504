#pragma once

#include "live/JackConnections.h"
#include "live/LiveClient.h"
#include "live/LiveEngine.h"

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class VelmoraProcessor;

// The processor as a JACK client: ports in_1, in_2, out_1, out_2 (in_1 and out_1 alone when
// mono), run at the server's rate and whatever period it has at the moment.
class JackClient : public LiveClient
{
public:
    // Opens the client on the server JACK_DEFAULT_SERVER names (or the default one) without
    // starting a server; throws CommandError (usage) when there is none. `onProcessThread` runs
    // on the process thread at the start of its first cycle (the server may start other threads
    // with its thread-start callback, so that one cannot tell which is which).
    JackClient (VelmoraProcessor& processor, const juce::String& name, bool mono, std::function<void()> onProcessThread = {});
    ~JackClient() override;

    JackClient (const JackClient&) = delete;
    JackClient& operator= (const JackClient&) = delete;

    void activate() override;
    // After activate(); see JackConnections.
    JackConnections& connections() { return *links; }

    juce::String name() const override;
    juce::String serverDescription() const override;
    juce::String portName (bool input, int index) const;
    int numChannels() const noexcept { return channels; }

    // Prepares the processor again after the server changed its rate, tells the server a new
    // latency, and links wanted ports that appeared.
    void service() override;
    LiveStatus status() override;
    bool serverLost() const noexcept override { return lost.load(); }
    int wakeDescriptor() const noexcept override { return wakeRead; }

private:
    static int processCallback (jack_nframes_t frames, void* self);
    static int bufferSizeCallback (jack_nframes_t frames, void* self);
    static int sampleRateCallback (jack_nframes_t rate, void* self);
    static int xrunCallback (void* self);
    static void latencyCallback (jack_latency_callback_mode_t mode, void* self);
    static void portRegistrationCallback (jack_port_id_t port, int registered, void* self);
    static void shutdownCallback (jack_status_t code, const char* reason, void* self);

    void setUp();
    void wake() noexcept;

    const int channels;
    LiveEngine engine;
    VelmoraProcessor& processor;
    jack_client_t* client = nullptr;
    jack_port_t* inputs[2] {};
    jack_port_t* outputs[2] {};
    std::unique_ptr<JackConnections> links;
    bool active = false;

    std::atomic<int> period { 0 }, wantedRate { 0 };
    std::atomic<int> latency { 0 };
    std::atomic<int> xruns { 0 };
    // Ports the server told of since the main thread last looked, named on the thread that told.
    std::mutex newPortsLock;
    juce::StringArray newPorts;
    std::atomic<bool> lost { false };
    int wakeRead = -1, wakeWrite = -1;
};
