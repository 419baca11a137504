/*
 * Puts the processor into PipeWire's graph as two streams, one capturing audio and one offering
 * the result as a source. The constructor connects, learns of the existing nodes and links,
 * prepares the engine and creates the streams; activate() then connects them. On each cycle
 * onProcess() takes a buffer from both streams, runs the engine from one to the other and triggers
 * the source. Callbacks from the main loop only note new rates, latencies and links in members,
 * and service() acts on them after turning the loop. What the data thread shares with the main
 * thread passes through atomics or the engine.
 */
#include "live/PipeWireClient.h"
#include "cli/CommandError.h"
#include "Processor/VelmoraProcessor.h"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace
{
// PipeWire's largest quantum; a longer cycle is cut to it rather than read past a buffer.
constexpr std::size_t longestCycle = 8192;
constexpr int answerMilliseconds = 5000;

juce::String text (const spa_dict* props, const char* key)
{
    const char* value = props != nullptr ? spa_dict_lookup (props, key) : nullptr;
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

// A missing or non-numeric property gives 0. Reading 64 bits first keeps ids above the range of a
// signed int intact.
std::uint32_t number (const spa_dict* props, const char* key)
{
    return (std::uint32_t) text (props, key).getLargeIntValue();
}

// The pod is written into the builder's own memory and lives no longer than that. The rate stays
// unset, which leaves it to the graph; onCaptureParam() learns the one chosen.
const spa_pod* audioFormat (spa_pod_builder& builder, int channels)
{
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.channels = (std::uint32_t) channels;
    if (channels == 1)
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    else
    {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    return spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info);
}

// "Dravix" becomes "dravix-microphone": a node name without spaces, as the session manager's
// settings and `pw-record --target` spell them.
juce::String nodeNameFor (const juce::String& name)
{
    // Replaces character by character, so "My Mic:1" becomes "my-mic-1-microphone".
    return name.toLowerCase().replaceCharacters (" \t:", "---") + "-microphone";
}
} // namespace

PipeWireClient::PipeWireClient (VelmoraProcessor& p, const juce::String& clientName, bool mono, const juce::String& target,
                                std::function<void()> onThread)
    : channels (mono ? 1 : 2),
      engine (p, mono ? 1 : 2, std::move (onThread)),
      processor (p),
      description (clientName + " Microphone"),
      sourceName (nodeNameFor (clientName)),
      silence (longestCycle, 0.0f)
{
    pw_init (nullptr, nullptr);
    // A constructor that throws never reaches the destructor, so whatever was made up to that
    // point is released here before the error goes on.
    try
    {
        connectToServer();
        juce::String targetName;
        if (target.isNotEmpty())
        {
            // Relies on connectToServer() having filled `nodes`. A target given by its description
            // is turned into the node's name, which is what the capture stream's target property
            // gets.
            targetName = nodeNamed (target);
            if (targetName.isEmpty())
                throw CommandError (CommandError::usage, ("no PipeWire node '" + target + "'").toStdString());
        }
        // The rate is the server's default if its info named one, otherwise 48000. It is a first
        // guess: when the capture format brings another, service() prepares again.
        engine.prepare (wantedRate.load() > 0 ? wantedRate.load() : 48000);
        ready.store (true);
        latency.store (processor.latencySamples.load());
        createStreams (targetName);
    }
    catch (...)
    {
        release();
        throw;
    }
}

void PipeWireClient::connectToServer()
{
    loop = pw_loop_new (nullptr);
    if (loop == nullptr)
        throw CommandError (CommandError::rendering, "cannot make PipeWire's main loop");
    // Entered on the constructing thread, which therefore also has to run service() and the
    // destructor; release() leaves the loop again.
    pw_loop_enter (loop);
    // client-rt.conf lets the data thread run at a real-time priority.
    context = pw_context_new (loop, pw_properties_new (PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context == nullptr)
        throw CommandError (CommandError::rendering, "cannot make a PipeWire context");
    core = pw_context_connect (context, nullptr, 0);
    if (core == nullptr)
        throw CommandError (CommandError::usage, "cannot reach PipeWire (is it running?)");

    // PipeWire keeps a pointer to the event table rather than a copy, so the table is static and
    // outlives the listener. The same holds for the other tables below.
    static const pw_core_events events = [] {
        pw_core_events e {};
        e.version = PW_VERSION_CORE_EVENTS;
        // Takes the default rate only while none is known, so that later server info cannot
        // replace the rate of a negotiated format.
        e.info = [] (void* self, const pw_core_info* info) {
            auto& c = *static_cast<PipeWireClient*> (self);
            if (const auto rate = (int) number (info->props, "default.clock.rate"); rate > 0 && c.wantedRate.load() == 0)
                c.wantedRate.store (rate);
        };
        e.done = onCoreDone;
        e.error = onCoreError;
        return e;
    }();
    pw_core_add_listener (core, &coreListener, &events, this);

    static const pw_registry_events registryEvents = [] {
        pw_registry_events e {};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        e.global_remove = onGlobalRemoved;
        return e;
    }();
    registry = pw_core_get_registry (core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener (registry, &registryListener, &registryEvents, this);

    // Every node and link that exists now has been told of once the server answers this.
    pendingSync = pw_core_sync (core, PW_ID_CORE, 0);
    // Also stops waiting when the connection breaks, hence the second look at `lost`: without it,
    // a lost server would pass for an answer.
    if (! iterateUntil ([this] { return synced || lost.load(); }, answerMilliseconds) || lost.load())
        throw CommandError (CommandError::usage, "cannot reach PipeWire (is it running?)");
}

PipeWireClient::~PipeWireClient()
{
    release();
}

// Takes things down in the reverse of the order they were made, since streams and registry depend
// on the core, the core on the context and the context on the loop. The null checks let it finish
// a half-built client, and clearing the pointers makes a second call do nothing.
void PipeWireClient::release() noexcept
{
    for (auto* stream : { capture, source })
        if (stream != nullptr)
            pw_stream_destroy (stream);
    capture = source = nullptr;
    if (registry != nullptr)
    {
        spa_hook_remove (&registryListener);
        pw_proxy_destroy (reinterpret_cast<pw_proxy*> (registry));
        registry = nullptr;
    }
    if (core != nullptr)
    {
        spa_hook_remove (&coreListener);
        pw_core_disconnect (core);
        core = nullptr;
    }
    if (context != nullptr)
        pw_context_destroy (context);
    context = nullptr;
    if (loop != nullptr)
    {
        pw_loop_leave (loop);
        pw_loop_destroy (loop);
    }
    loop = nullptr;
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left.
bool PipeWireClient::iterateUntil (const std::function<bool()>& done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! done())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= end)
            return false;
        // Waits 50 ms at most before testing the condition again, and less near the deadline: with
        // 30 ms left it waits 30. The check above keeps the unsigned difference from wrapping.
        pw_loop_iterate (loop, (int) std::min<juce::uint32> (end - now, 50));
    }
    return true;
}

// Searches all names before any description, so a node's exact name wins over another node's equal
// description. Among equals the lowest id wins, as the map is ordered by it. Empty when nothing
// matches.
juce::String PipeWireClient::nodeNamed (const juce::String& wanted) const
{
    for (const auto& [id, node] : nodes)
        if (node.first == wanted)
            return node.first;
    for (const auto& [id, node] : nodes)
        if (node.second == wanted)
            return node.first;
    return {};
}

void PipeWireClient::createStreams (const juce::String& target)
{
    // One group: both are run by the same driver, and the session manager never feeds the
    // capture stream from our own microphone.
    const auto group = "dravix-" + juce::String (getpid());
    auto* captureProps = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, (sourceName + "-input").toRawUTF8(),
                                            PW_KEY_NODE_DESCRIPTION, (description + " input").toRawUTF8(), PW_KEY_NODE_GROUP,
                                            group.toRawUTF8(), PW_KEY_NODE_LINK_GROUP, group.toRawUTF8(), nullptr);
    if (target.isNotEmpty())
        pw_properties_set (captureProps, PW_KEY_TARGET_OBJECT, target.toRawUTF8());
    // A source marked virtual: the class "Audio/Source/Virtual" makes the session manager lay the
    // node out in ports of its own, which a stream's node has no room for.
    auto* sourceProps = pw_properties_new (PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, sourceName.toRawUTF8(),
                                           PW_KEY_NODE_DESCRIPTION, description.toRawUTF8(), PW_KEY_NODE_GROUP,
                                           group.toRawUTF8(), PW_KEY_NODE_LINK_GROUP, group.toRawUTF8(), PW_KEY_NODE_VIRTUAL,
                                           "true", nullptr);
    // Each stream takes ownership of its properties, so they are not freed here.
    capture = pw_stream_new (core, (description + " input").toRawUTF8(), captureProps);
    source = pw_stream_new (core, description.toRawUTF8(), sourceProps);
    if (capture == nullptr || source == nullptr)
        throw CommandError (CommandError::rendering, "PipeWire refused our streams");

    static const pw_stream_events captureEvents = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.io_changed = onCaptureIo;
        e.param_changed = onCaptureParam;
        e.process = onProcess;
        return e;
    }();
    // There is no process callback for the source: the capture stream's onProcess() fills and
    // queues its buffers too.
    static const pw_stream_events sourceEvents = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = onSourceParam;
        return e;
    }();
    pw_stream_add_listener (capture, &captureListener, &captureEvents, this);
    pw_stream_add_listener (source, &sourceListener, &sourceEvents, this);
}

// Connects the source before the capture stream, so that it is already there when the first
// capture cycle triggers it. Only the capture stream asks to be linked automatically; the source
// waits for applications to pick it.
void PipeWireClient::activate()
{
    // Holds both format pods, and so has to last until the two connect calls below have returned.
    std::uint8_t buffer[1024];
    spa_pod_builder builder {};
    spa_pod_builder_init (&builder, buffer, sizeof buffer);
    const spa_pod* captureFormat[] = { audioFormat (builder, channels) };
    const spa_pod* sourceFormat[] = { audioFormat (builder, channels) };
    const auto common = (pw_stream_flags) (PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    // The source runs when the capture stream's cycle triggers it, right after that cycle's work.
    if (pw_stream_connect (source, PW_DIRECTION_OUTPUT, PW_ID_ANY, (pw_stream_flags) (common | PW_STREAM_FLAG_TRIGGER),
                           sourceFormat, 1)
            < 0
        || pw_stream_connect (capture, PW_DIRECTION_INPUT, PW_ID_ANY, (pw_stream_flags) (common | PW_STREAM_FLAG_AUTOCONNECT),
                              captureFormat, 1)
               < 0)
        throw CommandError (CommandError::rendering, "PipeWire would not connect our streams");

    // The session manager links the capture stream within moments when there is a source.
    iterateUntil ([this] { return inputsConnected() == channels || lost.load(); }, 1500);
    // Reached even when no link appeared in time: a missing input is not an error and shows in the
    // status instead. This first pass prepares for the rate negotiated meanwhile and reports the
    // latency.
    service();
}

int PipeWireClient::wakeDescriptor() const noexcept
{
    return pw_loop_get_fd (loop);
}

void PipeWireClient::service()
{
    if (lost.load())
        return;
    // A timeout of 0 handles what is waiting and returns at once. The callbacks run inside this
    // call and may set `lost`, which is why it is tested again.
    pw_loop_iterate (loop, 0);
    if (lost.load())
        return;

    if (const int rate = wantedRate.load(); rate > 0 && rate != (int) engine.preparedRate())
        engine.prepare (rate);
    // Read after any new preparation, so that a latency that changed with the rate is reported in
    // the same pass.
    latency.store (processor.latencySamples.load());
    reportLatency();
}

// Sends only when our latency differs from the one last reported. The parameter callbacks set
// `reportedLatency` to -1 to force a new report when a neighbour's latency changes while ours does
// not.
void PipeWireClient::reportLatency()
{
    const int ours = latency.load();
    if (source == nullptr || ours == reportedLatency)
        return;
    reportedLatency = ours;

    std::uint8_t buffer[1024];
    spa_pod_builder builder {};
    spa_pod_builder_init (&builder, buffer, sizeof buffer);
    // Works on copies, so that our share is added once to what the neighbours reported and does
    // not pile up with each report. With 128 samples of our own, an upstream range of 256 to 512
    // goes out as 384 to 640.
    auto out = upstream, back = downstream;
    for (auto* info : { &out, &back })
    {
        info->min_rate += (std::uint32_t) ours;
        info->max_rate += (std::uint32_t) ours;
    }
    const spa_pod* toSource[] = { spa_latency_build (&builder, SPA_PARAM_Latency, &out) };
    const spa_pod* toCapture[] = { spa_latency_build (&builder, SPA_PARAM_Latency, &back) };
    pw_stream_update_params (source, toSource, 1);
    pw_stream_update_params (capture, toCapture, 1);
}

// Counts the capture node's input ports that have a link, not the links: three links into ports
// 71, 71 and 72 count as 2. The result never exceeds the channel count.
int PipeWireClient::inputsConnected() const
{
    if (capture == nullptr)
        return 0;
    const auto self = pw_stream_get_node_id (capture);
    std::vector<std::uint32_t> ports;
    for (const auto& [id, link] : links)
        if (link.inputNode == self && std::find (ports.begin(), ports.end(), link.inputPort) == ports.end())
            ports.push_back (link.inputPort);
    return std::min (channels, (int) ports.size());
}

LiveStatus PipeWireClient::status()
{
    auto s = engine.takeStatus();
    // Before the first cycle the engine knows no period, so the graph's clock supplies it if there
    // is one.
    if (const auto* where = position.load(); s.period == 0 && where != nullptr)
        s.period = (int) where->clock.duration;
    // 480 samples at 48000 Hz give 10 ms.
    s.latencyMs = s.rate > 0 ? latency.load() * 1000.0 / s.rate : 0.0;
    s.inputsConnected = lost.load() ? 0 : inputsConnected();
    return s;
}

// Compares the sequence number, so that only the answer to connectToServer()'s own request counts
// as the end of the initial listing.
void PipeWireClient::onCoreDone (void* self, std::uint32_t id, int seq)
{
    auto& c = *static_cast<PipeWireClient*> (self);
    if (id == PW_ID_CORE && seq == c.pendingSync)
        c.synced = true;
}

void PipeWireClient::onCoreError (void* self, std::uint32_t id, int, int res, const char*)
{
    // A broken connection is the server gone; other errors belong to one object, and show in
    // that object's state.
    if (id == PW_ID_CORE && res == -EPIPE)
        static_cast<PipeWireClient*> (self)->lost.store (true);
}

// The properties are copied into strings and numbers here, as they are only valid during the
// callback. Other kinds of object are ignored.
void PipeWireClient::onGlobal (void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
{
    auto& c = *static_cast<PipeWireClient*> (self);
    if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0)
        c.nodes[id] = { text (props, PW_KEY_NODE_NAME), text (props, PW_KEY_NODE_DESCRIPTION) };
    else if (std::strcmp (type, PW_TYPE_INTERFACE_Link) == 0)
        c.links[id] = { number (props, PW_KEY_LINK_INPUT_NODE), number (props, PW_KEY_LINK_INPUT_PORT) };
}

void PipeWireClient::onGlobalRemoved (void* self, std::uint32_t id)
{
    // The server gives only the id, not the kind of object; erasing an id that a map does not hold
    // does nothing.
    auto& c = *static_cast<PipeWireClient*> (self);
    c.nodes.erase (id);
    c.links.erase (id);
}

// When the area is withdrawn, with a size of 0, the pointer becomes null, and process() then does
// without the graph's clock.
void PipeWireClient::onCaptureIo (void* self, std::uint32_t id, void* area, std::uint32_t size)
{
    if (id == SPA_IO_Position)
        static_cast<PipeWireClient*> (self)->position.store (size >= sizeof (spa_io_position) ? static_cast<spa_io_position*> (area)
                                                                                              : nullptr);
}

void PipeWireClient::onCaptureParam (void* self, std::uint32_t id, const spa_pod* param)
{
    auto& c = *static_cast<PipeWireClient*> (self);
    if (param == nullptr)
        return;
    // Only notes the rate; preparing is left to service(), which compares it with the engine's.
    if (id == SPA_PARAM_Format)
    {
        spa_audio_info_raw info {};
        if (spa_format_audio_raw_parse (param, &info) >= 0 && info.rate > 0)
            c.wantedRate.store ((int) info.rate);
    }
    else if (id == SPA_PARAM_Latency)
    {
        spa_latency_info info {};
        // Only the output direction describes what lies ahead of this stream. The input direction
        // is the one reportLatency() sends on it.
        if (spa_latency_parse (param, &info) >= 0 && info.direction == SPA_DIRECTION_OUTPUT)
        {
            c.upstream = info;
            c.reportedLatency = -1;
        }
    }
}

void PipeWireClient::onSourceParam (void* self, std::uint32_t id, const spa_pod* param)
{
    auto& c = *static_cast<PipeWireClient*> (self);
    // The mirror of the capture side: here the input direction counts, being the latency of
    // whatever records from the source.
    spa_latency_info info {};
    if (id == SPA_PARAM_Latency && param != nullptr && spa_latency_parse (param, &info) >= 0
        && info.direction == SPA_DIRECTION_INPUT)
    {
        c.downstream = info;
        c.reportedLatency = -1;
    }
}

void PipeWireClient::onProcess (void* self)
{
    static_cast<PipeWireClient*> (self)->process();
}

// Either stream may have no buffer to give. Without an output buffer the engine does not run in
// this cycle; without an input buffer it runs on silence.
void PipeWireClient::process() noexcept
{
    pw_buffer* in = pw_stream_dequeue_buffer (capture);
    pw_buffer* out = pw_stream_dequeue_buffer (source);
    const spa_io_position* where = position.load (std::memory_order_acquire);

    if (out != nullptr && out->buffer->n_datas >= (std::uint32_t) channels)
    {
        // The cycle's length comes from the graph's clock, or, without one, from the bytes in the
        // first input channel: 4096 bytes are 1024 frames.
        std::size_t frames = where != nullptr ? (std::size_t) where->clock.duration : 0;
        if (frames == 0 && in != nullptr && in->buffer->n_datas > 0)
            frames = in->buffer->datas[0].chunk->size / sizeof (float);
        // `silence` may stand in for an input, so no cycle can be longer than it: a duration of
        // 10000 frames is cut to 8192.
        frames = std::min (frames, silence.size());
        const float* inputs[2] {};
        float* outputs[2] {};
        // Settles `frames` over all output channels before the next loop compares the inputs with
        // it. An output of 2048 bytes limits every channel to 512 frames.
        for (int c = 0; c < channels; ++c)
        {
            const auto& o = out->buffer->datas[c];
            frames = std::min (frames, (std::size_t) o.maxsize / sizeof (float));
            outputs[c] = static_cast<float*> (o.data);
        }
        for (int c = 0; c < channels; ++c)
        {
            // A channel the stream has no buffer for, or less than a cycle of, is heard as silence.
            inputs[c] = silence.data();
            if (in != nullptr && (std::uint32_t) c < in->buffer->n_datas)
            {
                const auto& i = in->buffer->datas[c];
                if (i.data != nullptr && i.chunk->size / sizeof (float) >= frames)
                    inputs[c] = SPA_PTROFF (i.data, i.chunk->offset, const float);
            }
        }

        // With an output channel that has no memory, nothing is processed and the chunks below are
        // marked as empty.
        const bool mapped = std::all_of (outputs, outputs + channels, [] (const float* o) { return o != nullptr; });
        if (mapped && ready.load (std::memory_order_acquire))
            engine.process (inputs, outputs, (int) frames, where != nullptr ? where->clock.position : 0);
        else if (mapped)
            for (int c = 0; c < channels; ++c)
                std::fill (outputs[c], outputs[c] + frames, 0.0f);

        for (int c = 0; c < channels; ++c)
        {
            // The chunk tells the reader how many bytes are valid, so it is written on every
            // cycle, for silence as well.
            auto& chunk = *out->buffer->datas[c].chunk;
            chunk.offset = 0;
            chunk.size = mapped ? (std::uint32_t) (frames * sizeof (float)) : 0;
            chunk.stride = (std::int32_t) sizeof (float);
        }
    }

    // Each buffer taken is given back even if the other was missing; a stream whose buffers are
    // kept runs out of them.
    if (in != nullptr)
        pw_stream_queue_buffer (capture, in);
    if (out != nullptr)
        pw_stream_queue_buffer (source, out);
    // Comes after queueing, so that the source's run finds this cycle's buffer and not the next
    // cycle's.
    pw_stream_trigger_process (source);
}
