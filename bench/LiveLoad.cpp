// `dravix live`'s client with the example preset, in this process, on the JACK server that
// JACK_DEFAULT_SERVER names (or, with --pipewire, as the PipeWire microphone on the PipeWire the
// environment names), fed in a loop with the chain benchmark's voice-like second. After two
// seconds it measures for `seconds` (20 unless given): the server's DSP load (its mean and
// largest reading, four a second; JACK only), the time the client's callback took and the CPU
// time of its process thread (which adds the thread's waiting for and waking the server), each in
// times real time and in microseconds a period, to compare with the chain benchmark's figures.
//   dravix_live_load [seconds] [--pipewire]

#include "live/JackClient.h"
#include "live/PipeWireClient.h"
#include "render/PresetFile.h"
#include "VoiceLike.h"
#include "Processor/VelmoraProcessor.h"

#include <juce_events/juce_events.h>

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <pthread.h>

namespace
{
// Used both to generate the source and to turn cycles into seconds, so the figures hold for a
// server running at this rate.
constexpr double rate = 48000.0;

// Reads any clock as seconds. Given another thread's CPU clock, it lets the main thread time that
// thread from outside; only differences between two readings are used.
double threadSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec / 1.0e9;
}

// Loops the voice-like second into the client's inputs.
struct Player
{
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] {};
    juce::AudioBuffer<float> source = voiceLike (rate);
    int position = 0;

    Player()
    {
        // With JackNoStartServer the call fails instead of launching a server, so a missing one is
        // reported rather than replaced by one with other settings.
        client = jack_client_open ("dravix-bench-player", JackNoStartServer, nullptr);
        if (client == nullptr)
            throw std::runtime_error ("no JACK server");
        for (int c = 0; c < 2; ++c)
            ports[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
        // Registered before jack_activate, as JACK requires. The lambda captures nothing so that
        // it can be a C callback; the object arrives through self.
        jack_set_process_callback (
            client, [] (jack_nframes_t frames, void* self) {
                auto& p = *static_cast<Player*> (self);
                for (int c = 0; c < 2; ++c)
                {
                    auto* out = static_cast<float*> (jack_port_get_buffer (p.ports[c], frames));
                    // The index wraps within a period. With 48000 samples, position 47900 and 256
                    // frames, it plays the last 100 samples and then samples 0 to 155.
                    for (jack_nframes_t i = 0; i < frames; ++i)
                        out[i] = p.source.getSample (c, (p.position + (int) i) % p.source.getNumSamples());
                }
                // Advances once after both channels, so they stay aligned; in that example
                // position becomes 156.
                p.position = (p.position + (int) frames) % p.source.getNumSamples();
                return 0;
            },
            this);
        jack_activate (client);
    }

    ~Player()
    {
        // Deactivating first stops the callback, which reads source and ports, before the members
        // are destroyed.
        jack_deactivate (client);
        jack_client_close (client);
    }
};

// The same loop as a PipeWire source node, "dravix-bench-voice", for the microphone to clean.
struct PipeWirePlayer
{
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener {};
    juce::AudioBuffer<float> source = voiceLike (rate);
    int position = 0;

    PipeWirePlayer()
    {
        pw_init (nullptr, nullptr);
        thread = pw_thread_loop_new ("dravix-bench-voice", nullptr);
        context = pw_context_new (pw_thread_loop_get_loop (thread), nullptr, 0);
        pw_thread_loop_start (thread);
        // The loop thread is already running, so the core and stream are made under its lock. The
        // lock is released before the throw below.
        pw_thread_loop_lock (thread);
        core = pw_context_connect (context, nullptr, 0);
        if (core != nullptr)
            stream = pw_stream_new (core, "dravix-bench-voice",
                                    pw_properties_new (PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, "dravix-bench-voice", nullptr));
        if (stream != nullptr)
        {
            // Static because the listener keeps a pointer to this table after the constructor
            // returns.
            static const pw_stream_events events = [] {
                pw_stream_events e {};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.process = [] (void* self) { static_cast<PipeWirePlayer*> (self)->process(); };
                return e;
            }();
            pw_stream_add_listener (stream, &listener, &events, this);
            // The format description is built inside this buffer, so it must stay in scope until
            // pw_stream_connect has been called.
            std::uint8_t buffer[1024];
            spa_pod_builder builder {};
            spa_pod_builder_init (&builder, buffer, sizeof buffer);
            spa_audio_info_raw info {};
            // Planar floats give each channel its own data block, which is the layout process()
            // fills.
            info.format = SPA_AUDIO_FORMAT_F32P;
            info.channels = 2;
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
            const spa_pod* format[] = { spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info) };
            // MAP_BUFFERS makes the data pointers usable directly, and RT_PROCESS runs process()
            // on the realtime thread, so it should not block or allocate.
            pw_stream_connect (stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                               (pw_stream_flags) (PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), format, 1);
        }
        pw_thread_loop_unlock (thread);
        if (stream == nullptr)
            throw std::runtime_error ("no PipeWire");
    }

    ~PipeWirePlayer()
    {
        // Stops the thread first, so the teardown needs no lock. The objects then go in reverse
        // order of creation, each before the one it depends on.
        pw_thread_loop_stop (thread);
        pw_stream_destroy (stream);
        pw_core_disconnect (core);
        pw_context_destroy (context);
        pw_thread_loop_destroy (thread);
    }

    void process()
    {
        // With no free buffer the cycle is skipped and position stays put, so the loop resumes
        // where it left off.
        pw_buffer* b = pw_stream_dequeue_buffer (stream);
        if (b == nullptr)
            return;
        // Takes the requested frame count, or 1024 when none is given, capped by what the block
        // holds. With 8192 bytes, room for 2048 floats, a request of 256 gives 256 and a request
        // of 0 gives 1024.
        const auto frames = std::min<std::uint32_t> (b->requested > 0 ? (std::uint32_t) b->requested : 1024,
                                                     b->buffer->datas[0].maxsize / sizeof (float));
        for (std::uint32_t c = 0; c < std::min<std::uint32_t> (2, b->buffer->n_datas); ++c)
        {
            auto& d = b->buffer->datas[c];
            auto* out = static_cast<float*> (d.data);
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i] = source.getSample ((int) c, (position + (int) i) % source.getNumSamples());
            d.chunk->offset = 0;
            // Sizes are in bytes for one channel: 256 frames are 1024 bytes, with a stride of 4.
            d.chunk->size = frames * sizeof (float);
            d.chunk->stride = sizeof (float);
        }
        position = (position + (int) frames) % source.getNumSamples();
        pw_stream_queue_buffer (stream, b);
    }
};
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    const bool pipewire = args.contains ("--pipewire");
    // The duration counts only as the first argument; after --pipewire it is ignored and 20
    // applies. Values below 1, and text that is not a number, become 1, so at least four readings
    // are taken.
    const double seconds = args.size() > 0 && args[0] != "--pipewire" ? std::max (1.0, args[0].getDoubleValue()) : 20.0;
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        VelmoraProcessor processor;
        PresetFile::load (processor, juce::File (DRAVIX_EXAMPLES).getChildFile ("voice-clean.preset"));
        // Declared, like the processor and the clock, before the clients that use them, so they
        // are destroyed after them, also when an exception unwinds.
        std::atomic<bool> known { false };
        clockid_t processClock {};
        // Has to run on the thread to be measured, since it asks for the caller's own CPU clock.
        // The clock is written before known is set, so the main thread sees a complete id once
        // known is true.
        const auto onProcessThread = [&] {
            pthread_getcpuclockid (pthread_self(), &processClock);
            known = true;
        };
        std::unique_ptr<LiveClient> live;
        std::unique_ptr<Player> player;
        std::unique_ptr<PipeWirePlayer> pipeWirePlayer;
        if (pipewire)
        {
            pipeWirePlayer = std::make_unique<PipeWirePlayer>();
            juce::Thread::sleep (500); // for the session manager to see the source
            live = std::make_unique<PipeWireClient> (processor, "Dravix Bench", false, "dravix-bench-voice", onProcessThread);
            live->activate();
        }
        else
        {
            // Kept as a JackClient until its inputs are connected, then moved into the common
            // pointer. Both clients are active by then, since JACK only connects ports of active
            // clients.
            auto jack = std::make_unique<JackClient> (processor, "dravix-bench", false, onProcessThread);
            jack->activate();
            player = std::make_unique<Player>();
            jack->connections().connectInputs ({ jack_port_name (player->ports[0]), jack_port_name (player->ports[1]) });
            live = std::move (jack);
        }

        // Eight waits of 250 ms give the two seconds of settling, with the client serviced as it
        // is during the measurement.
        for (int i = 0; i < 8; ++i)
        {
            juce::Thread::sleep (250);
            live->service();
        }
        // Without this check the zero clock id would be read, which on Linux is the wall clock,
        // and the CPU figure would be meaningless.
        if (! known)
            throw std::runtime_error ("the client's process thread never started");
        // The counters run from the client's start, so this snapshot is subtracted later to leave
        // out the settling time.
        const auto before = live->status();
        const double cpuBefore = threadSeconds (processClock);
        double loadSum = 0.0, loadMax = 0.0, longest = 0.0, loudest = 0.0;
        int readings = 0;
        // Four readings a second: 20 seconds give 80.
        for (int i = 0; i < (int) (seconds * 4.0); ++i)
        {
            juce::Thread::sleep (250);
            live->service();
            const auto s = live->status();
            loadSum += s.dspLoad;
            loadMax = std::max (loadMax, (double) s.dspLoad);
            longest = std::max (longest, (double) s.longestCycleMs);
            loudest = std::max (loudest, (double) s.outputPeak);
            ++readings;
        }
        const double cpu = threadSeconds (processClock) - cpuBefore;
        const auto status = live->status();
        const double busy = status.busySeconds - before.busySeconds;
        const auto cycles = (double) (status.cycles - before.cycles);
        // Audio time passed: 7500 cycles of 128 frames at 48000 Hz are 20 s. If the callback was
        // busy for 0.1 s of that, it ran at 200 times real time and took 13.3 microseconds a
        // period.
        const double audio = cycles * status.period / rate;

        // Silent output means the source never reached the client, and zero cycles would make the
        // divisions below meaningless, so neither prints a figure.
        if (loudest <= 0.0 || cycles <= 0.0)
            throw std::runtime_error ("the client passed nothing");
        std::cout << "period " << status.period << " frames: ";
        if (! pipewire)
            std::cout << "DSP load " << juce::String (loadSum / readings, 2) << " % mean, " << juce::String (loadMax, 2)
                      << " % largest; ";
        std::cout << "longest cycle " << juce::String (longest, 3) << " ms; the callback " << juce::String (juce::roundToInt (audio / busy))
                  << "x real time (" << juce::String (busy / cycles * 1.0e6, 1) << " us a period), its thread (with the server's "
                  << "wake-ups) " << juce::String (juce::roundToInt (audio / cpu)) << "x (" << juce::String (cpu / cycles * 1.0e6, 1)
                  << " us a period)" << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "dravix_live_load: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
