/*
 * Runs the processor inside a JACK client and prepares it again when the server's rate or period
 * changes. An atomic owner passes the processor between the main thread, which takes it in
 * prepare(), and the process thread, which takes it for each cycle and puts out silence when it
 * cannot. Callbacks note changes in atomics and write a byte to a pipe; service() drains the pipe
 * and acts on them. process() gathers peaks and timings that status() collects. The client must be
 * activated before its ports are connected.
 */
#include "live/LiveClient.h"
#include "cli/CommandError.h"
#include "Processor/VelmoraProcessor.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
// Raises a shared maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
// the value is stored or a larger one is found there: with 0.5 stored, 0.3 changes nothing. It
// therefore works alongside status(), which resets the same peaks to zero.
void raiseTo (std::atomic<float>& peak, float value) noexcept
{
    float seen = peak.load (std::memory_order_relaxed);
    while (value > seen && ! peak.compare_exchange_weak (seen, value, std::memory_order_relaxed))
    {
    }
}

// A NaN sample is passed over, because std::max keeps its first argument when the comparison is
// false. No frames give 0.
float peakOf (const float* samples, jack_nframes_t frames) noexcept
{
    float peak = 0.0f;
    for (jack_nframes_t i = 0; i < frames; ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}

juce::String serverDescription()
{
    // An empty variable counts as unset, so the message does not quote an empty name.
    const char* name = std::getenv ("JACK_DEFAULT_SERVER");
    return name != nullptr && *name != 0 ? "the JACK server '" + juce::String (name) + "'" : juce::String ("a JACK server");
}
} // namespace

LiveClient::LiveClient (VelmoraProcessor& p, const juce::String& name, bool mono, std::function<void()> onThread)
    : processor (p), channels (mono ? 1 : 2), onProcessThread (std::move (onThread))
{
    // libjack tells of every failed attempt on stderr; the caller says it once, in one line.
    jack_set_error_function ([] (const char*) {});
    // These handlers are global to libjack and stay in place after this client is gone.
    jack_set_info_function ([] (const char*) {});

    jack_status_t openStatus {};
    client = jack_client_open (name.toRawUTF8(), JackNoStartServer, &openStatus);
    if (client == nullptr)
        throw CommandError (CommandError::usage, ("cannot reach " + serverDescription() + " (is it running?)").toStdString());

    // If setUp() throws, the destructor will not run, so the client and any open pipe ends are
    // released here before the error goes on.
    try
    {
        setUp (mono);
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

void LiveClient::setUp (bool mono)
{
    int descriptors[2];
    // Non-blocking, so that draining stops at an empty pipe and a callback never waits on a full
    // one.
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

    // The bus layout is settled before prepare(), since prepareToPlay() sets the processor up for
    // the channels it has at that moment.
    const auto set = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setNonRealtime (false);
    // No callback is set yet, so nothing competes for the processor and this takes it at once.
    prepare (jack_get_sample_rate (client), (int) jack_get_buffer_size (client));

    // Set while the client is inactive, as JACK requires, and after preparing, so that the first
    // cycle finds the processor ready.
    jack_set_process_callback (client, processCallback, this);
    jack_set_buffer_size_callback (client, bufferSizeCallback, this);
    jack_set_sample_rate_callback (client, sampleRateCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);
    jack_set_latency_callback (client, latencyCallback, this);
    jack_on_info_shutdown (client, shutdownCallback, this);
}

LiveClient::~LiveClient()
{
    if (client != nullptr)
    {
        // Deactivation needs a live server, closing does not. The pipe outlasts the client because
        // callbacks may still write to it.
        if (active && ! lost.load())
            jack_deactivate (client);
        jack_client_close (client);
    }
    for (const int fd : { wakeRead, wakeWrite })
        if (fd >= 0)
            close (fd);
}

void LiveClient::activate()
{
    if (jack_activate (client) != 0)
        throw CommandError (CommandError::rendering, "the JACK server would not start our client");
    // Tells the destructor that there is something to deactivate, and service() that the server
    // can be asked to recompute latencies.
    active = true;
}

void LiveClient::connectInput (int index, const juce::String& port)
{
    auto* other = jack_port_by_name (client, port.toRawUTF8());
    if (other == nullptr)
        throw CommandError (CommandError::usage, ("there is no JACK port '" + port + "'").toStdString());
    // Flags describe a port from its own client's side, so one that can feed our input is an
    // output there.
    if ((jack_port_flags (other) & JackPortIsOutput) == 0)
        throw CommandError (CommandError::usage, ("JACK port '" + port + "' is an input, so it cannot feed " + portName (true, index))
                                                     .toStdString());
    const int result = jack_connect (client, port.toRawUTF8(), jack_port_name (inputs[index]));
    // An existing link returns EEXIST, which is as good as a new one, so asking twice does no
    // harm.
    if (result != 0 && result != EEXIST)
        throw CommandError (CommandError::usage, ("cannot connect '" + port + "' to " + portName (true, index)).toStdString());
}

void LiveClient::connectOutput (int index, const juce::String& port)
{
    auto* other = jack_port_by_name (client, port.toRawUTF8());
    if (other == nullptr)
        throw CommandError (CommandError::usage, ("there is no JACK port '" + port + "'").toStdString());
    // The reverse of connectInput(): what our output feeds must be an input of the other client.
    if ((jack_port_flags (other) & JackPortIsInput) == 0)
        throw CommandError (CommandError::usage, ("JACK port '" + port + "' is an output, so " + portName (false, index)
                                                  + " cannot feed it")
                                                     .toStdString());
    const int result = jack_connect (client, jack_port_name (outputs[index]), port.toRawUTF8());
    if (result != 0 && result != EEXIST)
        throw CommandError (CommandError::usage, ("cannot connect " + portName (false, index) + " to '" + port + "'").toStdString());
}

juce::String LiveClient::clientName() const
{
    return juce::String::fromUTF8 (jack_get_client_name (client));
}

juce::String LiveClient::portName (bool input, int index) const
{
    return juce::String::fromUTF8 (jack_port_name (input ? inputs[index] : outputs[index]));
}

void LiveClient::service()
{
    char drained[64];
    // Wakes may have piled up, and one pass answers them all. Emptying the pipe first means that a
    // change arriving during the work below wakes the reader again.
    while (read (wakeRead, drained, sizeof drained) > 0)
    {
    }
    if (lost.load())
        return;

    // Zero means the server has reported no change, and the prepared value is kept. Prepared at
    // 48000 Hz and 256 frames, a report of 512 frames alone leads to prepare (48000, 512).
    const int period = wantedPeriod.load(), rate = wantedRate.load();
    if ((period > 0 && period != preparedPeriod) || (rate > 0 && rate != (int) preparedRate))
        prepare (rate > 0 ? rate : preparedRate, period > 0 ? period : preparedPeriod);

    if (const int now = processor.latencySamples.load(); now != latency.load())
    {
        // Stored first, because the recompute makes the server call latencyCallback, which reads
        // this value.
        latency.store (now);
        if (active)
            jack_recompute_total_latencies (client);
    }
}

LiveClient::Status LiveClient::status()
{
    Status s;
    // After a loss the client is not asked for its load, and the field keeps its initial value.
    if (! lost.load())
        s.dspLoad = jack_cpu_load (client);
    s.xruns = xruns.load();
    s.rate = (int) preparedRate;
    s.period = preparedPeriod;
    s.latencyMs = preparedRate > 0.0 ? latency.load() * 1000.0 / preparedRate : 0.0;
    // Reading a peak also resets it, so each status covers the time since the one before, and two
    // readers would take values from each other. The counts and the busy time keep growing
    // instead.
    s.inputPeak = inputPeak.exchange (0.0f);
    s.outputPeak = outputPeak.exchange (0.0f);
    s.longestCycleMs = longestCycle.exchange (0.0f);
    s.busySeconds = (double) busyMicroseconds.load() / 1.0e6;
    s.cycles = cycles.load();
    s.overlongCycles = overlongCycles.load();
    s.gateDb = processor.gateMeterDb.load();
    s.compressionDb = processor.compReductionDb.load();
    return s;
}

// Holds the processor while it is set up again; cycles that arrive meanwhile put out silence
// instead of running a half-prepared processor. It sleeps while it waits, so it must not be called
// on the process thread.
void LiveClient::prepare (double rate, int period)
{
    // The callback gives the processor back within a cycle; until then this waits its turn.
    for (int expected = unowned; ! owner.compare_exchange_weak (expected, mainThread); expected = unowned)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // process() advances by pieces of this length, so a period of zero would keep its loop from
    // ever ending.
    period = std::max (period, 1);
    // Allocated here at full length, so that process() can shrink it without allocating.
    buffer.setSize (channels, period);
    processor.setRateAndBufferSizeDetails (rate, period);
    processor.prepareToPlay (rate, period);
    // Changed only while the processor is held, as process() reads both of these while it is the
    // owner.
    preparedRate = rate;
    preparedPeriod = period;
    latency.store (processor.latencySamples.load());
    // Handing back comes last: a cycle that then takes the processor sees everything written
    // above.
    owner.store (unowned);
}

void LiveClient::process (jack_nframes_t frames)
{
    if (! firstCycleDone)
    {
        firstCycleDone = true;
        if (onProcessThread)
            onProcessThread();
    }
    // Timing starts after the one-time hook, so its cost does not show up as a long first cycle.
    const auto began = jack_get_time();
    // Flushes denormal numbers to zero until the function returns, as they can slow the arithmetic
    // down greatly.
    const juce::ScopedNoDenormals noDenormals;
    const float* in[2] {};
    float* out[2] {};
    for (int c = 0; c < channels; ++c)
    {
        in[c] = static_cast<const float*> (jack_port_get_buffer (inputs[c], frames));
        out[c] = static_cast<float*> (jack_port_get_buffer (outputs[c], frames));
    }

    int expected = unowned;
    // One attempt and no waiting, since this thread has a deadline. The strong form matters: the
    // weak one may fail for no reason, which would silence a cycle.
    if (! owner.compare_exchange_strong (expected, processThread))
    {
        // Output buffers are not cleared for us, so silence has to be written. The early return
        // also leaves this cycle out of the counts and peaks.
        for (int c = 0; c < channels; ++c)
            std::fill (out[c], out[c] + frames, 0.0f);
        return;
    }

    float inPeak = 0.0f, outPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
        inPeak = std::max (inPeak, peakOf (in[c], frames));

    // A period longer than the one prepared for (the server changed it and the main thread has
    // not prepared again yet) runs in pieces of the prepared length.
    for (jack_nframes_t start = 0; start < frames;)
    {
        // With 256 frames prepared and 1000 to run, the pieces are 256, 256, 256 and 232.
        const int n = (int) std::min<jack_nframes_t> ((jack_nframes_t) preparedPeriod, frames - start);
        // The last argument keeps the existing allocation. A piece is never longer than the
        // prepared period, so no memory is requested on this thread.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, in[c] + start, n);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[c] + start);
        start += (jack_nframes_t) n;
    }
    // Worked out before the processor is given back, since preparedRate may change after that. 256
    // frames at 48000 Hz last about 5333 microseconds.
    const double periodMicroseconds = 1.0e6 * frames / preparedRate;
    // Released as early as possible to let a waiting prepare() in; what follows needs only the
    // port buffers and the atomics.
    owner.store (unowned);

    for (int c = 0; c < channels; ++c)
        outPeak = std::max (outPeak, peakOf (out[c], frames));
    raiseTo (inputPeak, inPeak);
    raiseTo (outputPeak, outPeak);
    const auto took = jack_get_time() - began;
    // Microseconds to milliseconds: 6000 becomes 6.0.
    raiseTo (longestCycle, (float) took / 1000.0f);
    busyMicroseconds.fetch_add (took, std::memory_order_relaxed);
    cycles.fetch_add (1, std::memory_order_relaxed);
    // The cycle took longer than the audio it covers: 6000 microseconds is over the 5333 that 256
    // frames last at 48000 Hz.
    if ((double) took > periodMicroseconds)
        overlongCycles.fetch_add (1, std::memory_order_relaxed);
}

void LiveClient::wake() noexcept
{
    const char byte = 1;
    // A write that fails because the pipe is full loses nothing, as the waiting bytes already wake
    // the reader.
    [[maybe_unused]] const auto written = write (wakeWrite, &byte, 1);
}

int LiveClient::processCallback (jack_nframes_t frames, void* self)
{
    static_cast<LiveClient*> (self)->process (frames);
    return 0;
}

int LiveClient::bufferSizeCallback (jack_nframes_t frames, void* self)
{
    auto& c = *static_cast<LiveClient*> (self);
    // Only the wish is stored. Until service() prepares for it, process() cuts longer periods into
    // pieces and runs shorter ones as they are.
    c.wantedPeriod.store ((int) frames);
    c.wake();
    return 0;
}

int LiveClient::sampleRateCallback (jack_nframes_t rate, void* self)
{
    auto& c = *static_cast<LiveClient*> (self);
    // The processor keeps running at its old rate until service() has prepared it for this one.
    c.wantedRate.store ((int) rate);
    c.wake();
    return 0;
}

int LiveClient::xrunCallback (void* self)
{
    ++static_cast<LiveClient*> (self)->xruns;
    return 0;
}

void LiveClient::latencyCallback (jack_latency_callback_mode_t mode, void* self)
{
    auto& c = *static_cast<LiveClient*> (self);
    // A negative latency would turn into a huge unsigned number, so it is raised to zero first.
    const auto ours = (jack_nframes_t) std::max (0, c.latency.load());
    for (int i = 0; i < c.channels; ++i)
    {
        jack_latency_range_t range {};
        // Capture latency builds up downstream and playback latency upstream, so the source and
        // target ports swap. With 480 samples of ours, a range of 0 to 128 becomes 480 to 608.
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

void LiveClient::shutdownCallback (jack_status_t, const char*, void* self)
{
    auto& c = *static_cast<LiveClient*> (self);
    // The flag goes up before the wake, so the reader finds it set and makes no further requests
    // of the server.
    c.lost.store (true);
    c.wake();
}

