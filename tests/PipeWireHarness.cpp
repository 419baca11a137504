/*
 * Starts a PipeWire server through a script and gives tests stream peers that play into its graph
 * or record from it. The server object copies the script's exported variables into this process's
 * environment, which is how the pw-* tools and the peers find that server, so it has to exist
 * before them. Each peer owns a loop thread and one stream. The test thread hands over a signal or
 * a recording buffer through `armed`; the stream's callback then notes the clock's frame in
 * `started` and places each sample relative to it.
 */
#include "PipeWireHarness.h"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const juce::String script = DRAVIX_PIPEWIRE_SCRIPT;

// Collects what the command prints until its output closes. The status is the raw one from pclose,
// so an exit code of 1 shows as 256 on Linux and only 0 means success. If no pipe opens it is left
// alone, hence the caller's initial -1.
juce::String output (const juce::String& command, int* exitCode = nullptr)
{
    juce::String text;
    if (FILE* pipe = popen (command.toRawUTF8(), "r"))
    {
        char chunk[4096];
        while (const auto n = std::fread (chunk, 1, sizeof chunk, pipe))
            text += juce::String::fromUTF8 (chunk, (int) n);
        const int status = pclose (pipe);
        if (exitCode != nullptr)
            *exitCode = status;
    }
    return text;
}

// The graph's objects as pw-dump lists them.
juce::var graph()
{
    // Output that is not valid JSON parses to a void var of size 0, so the searches below find
    // nothing.
    return juce::JSON::parse (output ("pw-dump 2>/dev/null"));
}

juce::var propsOf (const juce::var& object)
{
    // A missing property yields a void var, which can be indexed again, so objects without props
    // need no check of their own.
    return object["info"]["props"];
}
} // namespace

PipeWireServer::PipeWireServer (int quantum)
{
    int status = -1;
    const auto exports = output (script.quoted() + " start --quantum " + juce::String (quantum), &status);
    // A failed start leaves `folder` empty and the environment untouched: running() is false and
    // stop() does nothing.
    if (status != 0)
        return;
    // Lines of `export NAME=VALUE`; the values are paths under the test's own folder.
    for (const auto& line : juce::StringArray::fromLines (exports))
    {
        if (! line.startsWith ("export "))
            continue;
        const auto name = line.fromFirstOccurrenceOf ("export ", false, false).upToFirstOccurrenceOf ("=", false, false);
        // Splits at the first "=" only, so `export A=b=c` gives the name A and the value b=c.
        const auto value = line.fromFirstOccurrenceOf ("=", false, false);
        const char* was = std::getenv (name.toRawUTF8());
        // Copied before setenv, which may invalidate the pointer from getenv. A variable that was
        // absent is kept as no value, so that it is unset later and not left empty.
        before.emplace_back (name.toStdString(), was != nullptr ? std::optional<std::string> (was) : std::nullopt);
        setenv (name.toRawUTF8(), value.toRawUTF8(), 1);
        if (name == "DRAVIX_PW_DIR")
            folder = value.toStdString();
    }
}

PipeWireServer::~PipeWireServer()
{
    // Comes before the environment is put back, so the stop script still runs with the variables
    // of the server it ends.
    stop();
    for (const auto& [name, value] : before)
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
}

void PipeWireServer::stop()
{
    if (folder.empty())
        return;
    [[maybe_unused]] const int stopped = std::system ((script.quoted() + " stop " + juce::String (folder).quoted()).toRawUTF8());
    // Makes a second call do nothing, so a test can stop the server early and the destructor won't
    // run the script again.
    folder.clear();
}

void PipeWireServer::forceQuantum (int frames) const
{
    [[maybe_unused]] const int set =
        std::system (("pw-metadata -n settings 0 clock.force-quantum " + juce::String (frames) + " > /dev/null").toRawUTF8());
}

bool PipeWireServer::hasNode (const juce::String& nodeName) const
{
    // Takes a fresh dump on each call, so callers can poll until a node appears.
    const auto objects = graph();
    for (int i = 0; i < objects.size(); ++i)
        if (objects[i]["type"].toString().endsWith ("Node") && propsOf (objects[i])["node.name"].toString() == nodeName)
            return true;
    return false;
}

int PipeWireServer::reportedLatency (const juce::String& nodeName) const
{
    // Ports refer to their node by id and not by name, so one pass finds the id and a second looks
    // for that node's output port.
    const auto objects = graph();
    juce::var node;
    for (int i = 0; i < objects.size(); ++i)
        if (objects[i]["type"].toString().endsWith ("Node") && propsOf (objects[i])["node.name"].toString() == nodeName)
            node = objects[i]["id"];
    for (int i = 0; i < objects.size(); ++i)
    {
        const auto props = propsOf (objects[i]);
        if (! objects[i]["type"].toString().endsWith ("Port") || props["node.id"] != node || props["port.direction"] != "out")
            continue;
        const auto* latencies = objects[i]["info"]["params"]["Latency"].getArray();
        if (latencies != nullptr)
            for (const auto& l : *latencies)
                if (l["direction"] == "Output")
                    return (int) l["maxRate"];
    }
    return -1;
}

PipeWirePeer::PipeWirePeer (const juce::String& nodeName, bool player, const juce::String& target) : plays (player)
{
    pw_init (nullptr, nullptr);
    thread = pw_thread_loop_new (nodeName.toRawUTF8(), nullptr);
    context = pw_context_new (pw_thread_loop_get_loop (thread), nullptr, 0);
    pw_thread_loop_start (thread);
    // The loop is already running, so the lock holds back its events until the stream is fully set
    // up.
    pw_thread_loop_lock (thread);
    core = pw_context_connect (context, nullptr, 0);
    auto* props = plays ? pw_properties_new (PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, nodeName.toRawUTF8(), nullptr)
                        : pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
                                             nodeName.toRawUTF8(), PW_KEY_TARGET_OBJECT, target.toRawUTF8(), nullptr);
    // Without a connection there is no stream, and streaming() stays false.
    if (core != nullptr)
        stream = pw_stream_new (core, nodeName.toRawUTF8(), props);
    if (stream != nullptr)
    {
        // PipeWire keeps a pointer to this table, so it must outlive the streams. All peers share
        // it and are told apart by the `this` passed with the listener.
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = onProcess;
            e.io_changed = [] (void* self, std::uint32_t id, void* area, std::uint32_t) {
                if (id == SPA_IO_Position)
                    static_cast<PipeWirePeer*> (self)->position.store (static_cast<spa_io_position*> (area));
            };
            e.state_changed = [] (void* self, pw_stream_state, pw_stream_state state, const char*) {
                static_cast<PipeWirePeer*> (self)->running.store (state == PW_STREAM_STATE_STREAMING);
            };
            return e;
        }();
        pw_stream_add_listener (stream, &listener, &events, this);
        // The format pod is built inside this buffer, which must therefore last until the connect
        // call below.
        std::uint8_t buffer[1024];
        spa_pod_builder builder {};
        spa_pod_builder_init (&builder, buffer, sizeof buffer);
        spa_audio_info_raw info {};
        // Planar floats give each channel a data block of its own, which process() relies on.
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* format[] = { spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info) };
        // RT_PROCESS runs process() on the realtime data thread, outside the loop's lock, so state
        // is shared through atomics. Only a recorder asks to be linked automatically.
        const auto flags = PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS | (plays ? 0 : PW_STREAM_FLAG_AUTOCONNECT);
        pw_stream_connect (stream, plays ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, (pw_stream_flags) flags, format, 1);
    }
    else
        pw_properties_free (props);
    pw_thread_loop_unlock (thread);
}

PipeWirePeer::~PipeWirePeer()
{
    // The loop stops first, so none of its events can reach objects being destroyed. The rest goes
    // in reverse order of creation.
    pw_thread_loop_stop (thread);
    if (stream != nullptr)
        pw_stream_destroy (stream);
    if (core != nullptr)
        pw_core_disconnect (core);
    pw_context_destroy (context);
    pw_thread_loop_destroy (thread);
}

void PipeWirePeer::play (std::vector<std::vector<float>> s, bool loop)
{
    // Needs two channels, since process() reads signal[0] and signal[1].
    signal = std::move (s);
    looping = loop;
    started.store (-1);
    // Stored last with release order: a cycle that reads this store also sees the signal, the loop
    // flag and the reset start.
    armed.store (true, std::memory_order_release);
}

void PipeWirePeer::record (double seconds)
{
    // Sized and zeroed here so the callback never allocates, and missed cycles stay silent. Half a
    // second is 24000 samples a channel.
    taken.assign (2, std::vector<float> ((size_t) (seconds * 48000.0)));
    length.store (0);
    started.store (-1);
    armed.store (true, std::memory_order_release);
}

int PipeWirePeer::sampleAtFrame (juce::int64 frame) const
{
    const auto first = started.load();
    // Checks against the buffer's size, not what has arrived: a frame still to come gets an index
    // whose sample is zero. With a start of 4800, frame 4900 gives 100.
    if (first < 0 || frame < first || frame - first >= (juce::int64) taken[0].size())
        return -1;
    return (int) (frame - first);
}

void PipeWirePeer::onProcess (void* self)
{
    static_cast<PipeWirePeer*> (self)->process();
}

void PipeWirePeer::process()
{
    pw_buffer* b = pw_stream_dequeue_buffer (stream);
    const auto* where = position.load();
    if (b == nullptr)
        return;
    if (b->buffer->n_datas < 2 || where == nullptr)
    {
        // A dequeued buffer must go back on this path too, or the stream would run out of them.
        pw_stream_queue_buffer (stream, b);
        return;
    }
    const auto clock = (juce::int64) where->clock.position;
    // Only the first cycle after arming sets the start; later ones measure from it.
    if (armed.load (std::memory_order_acquire) && started.load() < 0)
        started.store (clock);
    const auto first = started.load();

    if (plays)
    {
        const auto frames = std::min<std::uint32_t> ((std::uint32_t) where->clock.duration, b->buffer->datas[0].maxsize / sizeof (float));
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            auto& d = b->buffer->datas[c];
            auto* out = static_cast<float*> (d.data);
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                // With a start of 4800 and a clock of 5824, i = 10 gives 1034. A looping signal of
                // 1000 samples then plays sample 34, any other is silent.
                const auto at = clock - first + (juce::int64) i;
                // Size 0 covers both a peer not yet armed and an empty channel, and keeps the
                // modulo below from dividing by zero.
                const auto size = first >= 0 ? (juce::int64) signal[c].size() : 0;
                out[i] = size > 0 && (looping || at < size) ? signal[c][(size_t) (at % size)] : 0.0f;
            }
            d.chunk->offset = 0;
            // Chunk sizes are in bytes: 1024 frames are 4096.
            d.chunk->size = frames * sizeof (float);
            d.chunk->stride = sizeof (float);
        }
    }
    else if (first >= 0)
    {
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            const auto& d = b->buffer->datas[c];
            const auto* in = SPA_PTROFF (d.data, d.chunk->offset, const float);
            const auto frames = (juce::int64) (d.chunk->size / sizeof (float));
            for (juce::int64 i = 0; i < frames; ++i)
                if (const auto at = clock - first + i; at < (juce::int64) taken[c].size())
                    taken[c][(size_t) at] = in[i];
            // Measures how far the clock has come, not how many samples arrived, so missed cycles
            // count too. It stops at the buffer's size.
            if (c == 0)
                length.store ((int) std::min (clock - first + frames, (juce::int64) taken[c].size()));
        }
    }
    pw_stream_queue_buffer (stream, b);
}
