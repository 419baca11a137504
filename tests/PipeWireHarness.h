#pragma once

#include <juce_core/juce_core.h>

#include <pipewire/pipewire.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// A PipeWire of the test's own, with wireplumber, on the dummy driver at 48 kHz (see
// pipewire-private.sh), which this process and its children reach through the environment it
// sets while it lives.
class PipeWireServer
{
public:
    explicit PipeWireServer (int quantum);
    ~PipeWireServer();

    PipeWireServer (const PipeWireServer&) = delete;
    PipeWireServer& operator= (const PipeWireServer&) = delete;

    bool running() const { return ! folder.empty(); }
    void stop();
    // Every cycle from the next ones on has this many frames, as a user's setting makes it.
    void forceQuantum (int frames) const;
    // The processing latency a node reports on its first output port, in frames, or -1.
    int reportedLatency (const juce::String& nodeName) const;
    bool hasNode (const juce::String& nodeName) const;

private:
    std::string folder;
    // What the environment held before, to put back: a name and its value, or no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> before;
};

// Plays a signal as a source node that nothing links by itself, or records from the node a
// target names, each sample at its place by the graph's clock: a cycle this peer misses leaves
// silence where it was, not a shift.
class PipeWirePeer
{
public:
    PipeWirePeer (const juce::String& nodeName, bool plays, const juce::String& target = {});
    ~PipeWirePeer();

    PipeWirePeer (const PipeWirePeer&) = delete;
    PipeWirePeer& operator= (const PipeWirePeer&) = delete;

    // Linked and running.
    bool streaming() const { return running.load(); }

    // Player: the signal starts on the next cycle (from frame `startFrame()` on) and repeats
    // when `loop` is set; silence after it otherwise.
    void play (std::vector<std::vector<float>> signal, bool loop = false);
    juce::int64 startFrame() const { return started.load(); }

    // Recorder: keeps up to `seconds` of what arrives from the next cycle on.
    void record (double seconds);
    const std::vector<std::vector<float>>& recording() const { return taken; }
    // The recording's sample of this frame of the graph's clock, or -1.
    int sampleAtFrame (juce::int64 frame) const;
    int recorded() const { return length.load(); }

private:
    static void onProcess (void* self);
    void process();

    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener {};
    const bool plays;
    std::vector<std::vector<float>> signal, taken;
    bool looping = false;
    std::atomic<spa_io_position*> position { nullptr };
    std::atomic<bool> armed { false }, running { false };
    std::atomic<juce::int64> started { -1 }; // the clock's frame of the first cycle played or recorded
    std::atomic<int> length { 0 };
};
