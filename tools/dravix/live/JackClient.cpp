/*
 * Runs the processor as a JACK client. Construction opens the client, registers the ports,
 * prepares the engine and sets the callbacks; activate() then starts the cycles and creates the
 * object that keeps the links. Audio passes straight from the port buffers to the engine on the
 * process thread. The other callbacks record what changed in atomics or in a locked list, and
 * those that need a follow-up write a byte to a pipe. service() drains that pipe and does the
 * slower work: preparing again, announcing latency and linking new ports.
 */
#include "live/JackClient.h"
#include "cli/CommandError.h"
#include "Processor/VelmoraProcessor.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The server's name when the environment picks one, or else empty.
juce::String chosenServer()
{
    // An unset variable and an empty one give the same empty string, so callers need only
    // isEmpty().
    const char* name = std::getenv ("JACK_DEFAULT_SERVER");
    return name != nullptr ? juce::String::fromUTF8 (name) : juce::String();
}
} // namespace

JackClient::JackClient (VelmoraProcessor& p, const juce::String& clientName, bool mono, std::function<void()> onThread)
    : channels (mono ? 1 : 2), engine (p, mono ? 1 : 2, std::move (onThread)), processor (p)
{
    // libjack tells of every failed attempt on stderr; the caller says it once, in one line.
    jack_set_error_function ([] (const char*) {});
    // Both handlers are global to libjack, so they silence every client in this process, not just
    // this one.
    jack_set_info_function ([] (const char*) {});

    jack_status_t openStatus {};
    // JackNoStartServer makes the open fail when no server runs. The server may change the name to
    // keep it unique, so name() asks the library rather than remembering clientName.
    client = jack_client_open (clientName.toRawUTF8(), JackNoStartServer, &openStatus);
    if (client == nullptr)
        throw CommandError (CommandError::usage,
                            ("cannot reach " + (chosenServer().isEmpty() ? juce::String ("a JACK server") : serverDescription())
                             + " (is it running?)")
                                .toStdString());

    // The destructor does not run when a constructor throws, so whatever setUp() acquired is
    // released here. A descriptor still at -1 was never opened.
    try
    {
        setUp();
    }
    catch (...)
    {
        jack_client_close (client);
        client = nullptr;
        for (const int fd : { wakeRead, wakeWrite })
            if (fd >= 0)
                close (fd);
        throw;
    }
}

void JackClient::setUp()
{
    int descriptors[2];
    // Both ends are non-blocking: service() can read until the pipe is empty without hanging, and
    // wake() cannot stall a JACK thread on a full pipe.
    if (pipe2 (descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        throw CommandError (CommandError::rendering, "cannot make a pipe");
    wakeRead = descriptors[0];
    wakeWrite = descriptors[1];

    for (int c = 0; c < channels; ++c)
    {
        const auto suffix = juce::String (c + 1);
        inputs[c] = jack_port_register (client, ("in_" + suffix).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        outputs[c] = jack_port_register (client, ("out_" + suffix).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (inputs[c] == nullptr || outputs[c] == nullptr)
            throw CommandError (CommandError::rendering, "the JACK server refused our ports");
    }

    // The first cycle may come as soon as the client is activated, so the engine is prepared
    // before that. Latency is read afterwards, to pick up a value that preparing has set.
    engine.prepare (jack_get_sample_rate (client));
    period.store ((int) jack_get_buffer_size (client));
    latency.store (processor.latencySamples.load());

    // JACK accepts these callbacks only while the client is inactive, so they are set before
    // activate().
    jack_set_process_callback (client, processCallback, this);
    jack_set_buffer_size_callback (client, bufferSizeCallback, this);
    jack_set_sample_rate_callback (client, sampleRateCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);
    jack_set_latency_callback (client, latencyCallback, this);
    jack_set_port_registration_callback (client, portRegistrationCallback, this);
    jack_on_info_shutdown (client, shutdownCallback, this);
}

JackClient::~JackClient()
{
    if (client != nullptr)
    {
        // A lost server cannot take a deactivation, but the handle must still be closed. The pipe
        // is closed after the client, since callbacks may write to it until then.
        if (active && ! lost.load())
            jack_deactivate (client);
        jack_client_close (client);
    }
    for (const int fd : { wakeRead, wakeWrite })
        if (fd >= 0)
            close (fd);
}

void JackClient::activate()
{
    if (jack_activate (client) != 0)
        throw CommandError (CommandError::rendering, "the JACK server would not start our client");
    // JACK refuses to connect ports of an inactive client, so the links object comes only now.
    // Until then it is null, which service() and status() allow for but connections() does not.
    active = true;
    links = std::make_unique<JackConnections> (client, std::vector<jack_port_t*> (inputs, inputs + channels),
                                               std::vector<jack_port_t*> (outputs, outputs + channels));
}

juce::String JackClient::name() const
{
    return juce::String::fromUTF8 (jack_get_client_name (client));
}

juce::String JackClient::serverDescription() const
{
    const auto server = chosenServer();
    return server.isEmpty() ? juce::String ("the JACK server") : "the JACK server '" + server + "'";
}

juce::String JackClient::portName (bool input, int index) const
{
    return juce::String::fromUTF8 (jack_port_name (input ? inputs[index] : outputs[index]));
}

void JackClient::service()
{
    char drained[64];
    // One pass handles any number of wakes, so the bytes themselves are ignored. Draining comes
    // before the state is read: a change that arrives later leaves a new byte for the next call.
    while (read (wakeRead, drained, sizeof drained) > 0)
    {
    }
    if (lost.load())
        return;

    // wantedRate is 0 until the server reports a rate. A new period needs no step here, because
    // the engine is handed each cycle's frame count.
    if (const int rate = wantedRate.load(); rate > 0 && rate != (int) engine.preparedRate())
        engine.prepare (rate);

    if (const int now = processor.latencySamples.load(); now != latency.load())
    {
        // Stored before the recompute, which leads the server to call latencyCallback, where this
        // value is read.
        latency.store (now);
        if (active)
            jack_recompute_total_latencies (client);
    }

    juce::StringArray appeared;
    {
        // The swap keeps the lock short, so the JACK calls made while linking do not hold up the
        // notification thread.
        const std::lock_guard<std::mutex> hold (newPortsLock);
        appeared.swapWith (newPorts);
    }
    if (links != nullptr && ! appeared.isEmpty())
        links->portsAppeared (appeared);
}

LiveStatus JackClient::status()
{
    auto s = engine.takeStatus();
    if (! lost.load())
        s.dspLoad = jack_cpu_load (client);
    s.xruns = xruns.load();
    s.period = period.load();
    // Samples to milliseconds: 480 samples at 48000 Hz give 480 * 1000 / 48000 = 10 ms. A rate of
    // zero gives 0 instead of a division by zero.
    s.latencyMs = s.rate > 0 ? latency.load() * 1000.0 / s.rate : 0.0;
    s.inputsConnected = links != nullptr && ! lost.load() ? links->inputsConnected() : 0;
    return s;
}

void JackClient::wake() noexcept
{
    const char byte = 1;
    // The result can be ignored: when the pipe is full, unread bytes are already there to wake the
    // reader.
    [[maybe_unused]] const auto written = write (wakeWrite, &byte, 1);
}

int JackClient::processCallback (jack_nframes_t frames, void* self)
{
    auto& c = *static_cast<JackClient*> (self);
    const float* in[2] {};
    float* out[2] {};
    for (int i = 0; i < c.channels; ++i)
    {
        // Port buffers may move between cycles, so they are fetched anew each time. When mono, the
        // second pointers stay null.
        in[i] = static_cast<const float*> (jack_port_get_buffer (c.inputs[i], frames));
        out[i] = static_cast<float*> (jack_port_get_buffer (c.outputs[i], frames));
    }
    c.engine.process (in, out, (int) frames, jack_last_frame_time (c.client));
    return 0;
}

int JackClient::bufferSizeCallback (jack_nframes_t frames, void* self)
{
    static_cast<JackClient*> (self)->period.store ((int) frames);
    return 0;
}

int JackClient::sampleRateCallback (jack_nframes_t rate, void* self)
{
    auto& c = *static_cast<JackClient*> (self);
    // Only noted here; service() prepares the engine on its own thread.
    c.wantedRate.store ((int) rate);
    c.wake();
    return 0;
}

int JackClient::xrunCallback (void* self)
{
    ++static_cast<JackClient*> (self)->xruns;
    return 0;
}

// On the client's notification thread, not the process thread, so it may take a lock.
void JackClient::portRegistrationCallback (jack_port_id_t id, int registered, void* self)
{
    auto& c = *static_cast<JackClient*> (self);
    // A port that was removed, or is already gone again, has nothing to link and ends here.
    auto* port = registered != 0 ? jack_port_by_id (c.client, id) : nullptr;
    if (port == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> hold (c.newPortsLock);
        c.newPorts.add (juce::String::fromUTF8 (jack_port_name (port)));
    }
    c.wake();
}

void JackClient::latencyCallback (jack_latency_callback_mode_t mode, void* self)
{
    auto& c = *static_cast<JackClient*> (self);
    const auto ours = (jack_nframes_t) std::max (0, c.latency.load());
    for (int i = 0; i < c.channels; ++i)
    {
        jack_latency_range_t range {};
        // Capture latency travels from inputs to outputs, playback latency from outputs back to
        // inputs; our own delay is added on the way. With 480 samples of ours, an input range of
        // 256 to 512 becomes 736 to 992 at the output.
        if (mode == JackCaptureLatency)
        {
            jack_port_get_latency_range (c.inputs[i], JackCaptureLatency, &range);
            range.min += ours;
            range.max += ours;
            jack_port_set_latency_range (c.outputs[i], JackCaptureLatency, &range);
        }
        else
        {
            jack_port_get_latency_range (c.outputs[i], JackPlaybackLatency, &range);
            range.min += ours;
            range.max += ours;
            jack_port_set_latency_range (c.inputs[i], JackPlaybackLatency, &range);
        }
    }
}

void JackClient::shutdownCallback (jack_status_t, const char*, void* self)
{
    auto& c = *static_cast<JackClient*> (self);
    // Set before the wake, so that the service() call it causes already sees the loss.
    c.lost.store (true);
    c.wake();
}
