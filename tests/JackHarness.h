#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A JACK server of the test's own on the dummy backend, under a private name that this process
// and its children use through JACK_DEFAULT_SERVER. It runs synchronously: a cycle waits for
// every client, so a client that a busy machine wakes late still sees every period once. With DRAVIX_LIVE_SERVER=external the tests
// use the server the JACK library reaches instead (PipeWire's, under pw-jack) and start none.
class JackServer
{
public:
    explicit JackServer (int period);
    ~JackServer();

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    static bool external();
    bool running() const { return ready; }
    void stop(); // as a user would, with SIGTERM
    // What the server said on its standard error, for a test that fails to tell.
    std::string log() const;

private:
    pid_t pid = -1;
    bool ready = false;
    juce::File logFile;
    std::string savedName;
    bool hadName = false;
};

// Plays a signal into its outputs from a chosen cycle on, or records its inputs, each sample at
// its place by the server's frame clock (less the jumps it makes when the period changes); the test's graph runs the player before and the recorder
// after the client under test, so the two are separate clients.
class JackPeer
{
public:
    JackPeer (const char* name, bool plays, int channels);
    ~JackPeer();

    JackPeer (const JackPeer&) = delete;
    JackPeer& operator= (const JackPeer&) = delete;

    juce::String port (int index) const;
    jack_client_t* handle() const { return client; }

    // Player: the signal starts on the next cycle (from frame `startFrame()` on) and repeats
    // when `loop` is set; silence after it otherwise.
    void play (std::vector<std::vector<float>> signal, bool loop = false);
    juce::int64 startFrame() const { return started.load(); }

    // Recorder: keeps up to `seconds` of what arrives from the next cycle on, each sample at its
    // frame's distance from that cycle's; a cycle this client misses leaves silence.
    void record (double seconds);
    const std::vector<std::vector<float>>& recording() const { return taken; }
    // The recording's sample of this frame time, or -1.
    int sampleAtFrame (juce::int64 frame) const;
    // How far the recording reaches.
    int recorded() const { return length.load(); }

private:
    static int processCallback (jack_nframes_t frames, void* self);
    void process (jack_nframes_t frames);
    void pause();

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    bool plays;
    std::vector<std::vector<float>> signal, taken;
    bool looping = false;
    std::atomic<bool> armed { false };
    std::atomic<juce::int64> started { -1 }; // the frame time of the first cycle played or recorded
    std::atomic<int> length { 0 };
    std::atomic<long> cycles { 0 };
    juce::int64 lastFrame = 0, lastPeriod = 0, periodChangeJumps = 0;
};

// `dravix live` (or any program) as a child process whose standard error is kept.
class Child
{
public:
    explicit Child (const std::vector<std::string>& arguments);
    ~Child();

    void signal (int number) const;
    // Waits up to `seconds` for the end; its exit code, or -1 when it did not end.
    int wait (double seconds);
    std::string errors();

private:
    pid_t pid = -1;
    int errorRead = -1;
    std::string collected;
    bool ended = false;
};

// Waits up to `seconds` for a condition that another thread or process brings about.
bool eventually (const std::function<bool()>& condition, double seconds);
