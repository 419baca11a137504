#pragma once

#include "live/LiveClient.h"
#include "live/LiveEngine.h"

#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

class VelmoraProcessor;

// The processor as a microphone of PipeWire's own: a capture stream that the session manager
// links to the default source (or to the chosen node, and back to it when it returns), and a
// virtual source "<name> Microphone" that every application can record from. The source is
// triggered from the capture stream's cycle, so what it gives out is that very cycle's input.
// PipeWire's main loop runs on the caller's thread, in service(); the process callback runs on
// PipeWire's data thread.
class PipeWireClient : public LiveClient
{
public:
    // Connects to the PipeWire that the environment names (or the user's) and checks that
    // `target`, when given, is a node's name or description; throws CommandError (usage) when
    // there is no PipeWire or no such node. `onProcessThread` runs on the process thread at the
    // start of its first cycle.
    PipeWireClient (VelmoraProcessor& processor, const juce::String& name, bool mono, const juce::String& target,
                    std::function<void()> onProcessThread = {});
    ~PipeWireClient() override;

    PipeWireClient (const PipeWireClient&) = delete;
    PipeWireClient& operator= (const PipeWireClient&) = delete;

    // Connects the streams and waits (a few seconds at most) for the graph's rate.
    void activate() override;

    juce::String name() const override { return description; }
    juce::String serverDescription() const override { return "PipeWire"; }
    // The microphone's node name, by which `pw-record --target` finds it too.
    juce::String nodeName() const { return sourceName; }

    // Runs what PipeWire has for the main thread, prepares the processor again for a new rate
    // and tells the graph a new latency.
    void service() override;
    LiveStatus status() override;
    bool serverLost() const noexcept override { return lost.load(); }
    int wakeDescriptor() const noexcept override;

private:
    struct Link
    {
        std::uint32_t inputNode, inputPort;
    };

    static void onCoreDone (void* self, std::uint32_t id, int seq);
    static void onCoreError (void* self, std::uint32_t id, int seq, int res, const char* message);
    static void onGlobal (void* self, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                          const spa_dict* props);
    static void onGlobalRemoved (void* self, std::uint32_t id);
    static void onCaptureIo (void* self, std::uint32_t id, void* area, std::uint32_t size);
    static void onCaptureParam (void* self, std::uint32_t id, const spa_pod* param);
    static void onSourceParam (void* self, std::uint32_t id, const spa_pod* param);
    static void onProcess (void* self);

    void connectToServer();
    void release() noexcept;
    // Runs the main loop until `done` or the deadline; false when the deadline came first.
    bool iterateUntil (const std::function<bool()>& done, int milliseconds);
    juce::String nodeNamed (const juce::String& nameOrDescription) const;
    void createStreams (const juce::String& target);
    void reportLatency();
    int inputsConnected() const;
    void process() noexcept;

    const int channels;
    LiveEngine engine;
    VelmoraProcessor& processor;
    juce::String description, sourceName;

    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* capture = nullptr;
    pw_stream* source = nullptr;
    spa_hook coreListener {}, registryListener {}, captureListener {}, sourceListener {};
    int pendingSync = -1;
    bool synced = false;

    std::map<std::uint32_t, std::pair<juce::String, juce::String>> nodes; // id: name, description
    std::map<std::uint32_t, Link> links;
    // What reaches the capture stream from upstream, and the playback latency past the source.
    spa_latency_info upstream = SPA_LATENCY_INFO (SPA_DIRECTION_OUTPUT);
    spa_latency_info downstream = SPA_LATENCY_INFO (SPA_DIRECTION_INPUT);
    int reportedLatency = -1;

    std::atomic<spa_io_position*> position { nullptr };
    std::atomic<bool> ready { false }, lost { false };
    std::atomic<int> wantedRate { 0 }, latency { 0 };
    std::vector<float> silence;
};
