// `dravix live`'s client with the example preset, in this process, on the JACK server that
// JACK_DEFAULT_SERVER names, fed in a loop with the chain benchmark's voice-like second. After two
// seconds it measures for `seconds` (20 unless given): the server's DSP load (its mean and
// largest reading, four a second), the time the client's callback took and the CPU time of its
// process thread (which adds the thread's waiting for and waking the server), each in times real
// time, to compare with the chain benchmark's figures.
//   dravix_live_load [seconds]

#include "live/JackClient.h"
#include "render/PresetFile.h"
#include "VoiceLike.h"
#include "Processor/VelmoraProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <pthread.h>

namespace
{
constexpr double rate = 48000.0;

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
        client = jack_client_open ("dravix-bench-player", JackNoStartServer, nullptr);
        if (client == nullptr)
            throw std::runtime_error ("no JACK server");
        for (int c = 0; c < 2; ++c)
            ports[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
        jack_set_process_callback (
            client, [] (jack_nframes_t frames, void* self) {
                auto& p = *static_cast<Player*> (self);
                for (int c = 0; c < 2; ++c)
                {
                    auto* out = static_cast<float*> (jack_port_get_buffer (p.ports[c], frames));
                    for (jack_nframes_t i = 0; i < frames; ++i)
                        out[i] = p.source.getSample (c, (p.position + (int) i) % p.source.getNumSamples());
                }
                p.position = (p.position + (int) frames) % p.source.getNumSamples();
                return 0;
            },
            this);
        jack_activate (client);
    }

    ~Player()
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 20.0;
    const juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        VelmoraProcessor processor;
        PresetFile::load (processor, juce::File (DRAVIX_EXAMPLES).getChildFile ("voice-clean.preset"));
        std::atomic<bool> known { false };
        clockid_t processClock {};
        JackClient live (processor, "dravix-bench", false, [&] {
            pthread_getcpuclockid (pthread_self(), &processClock);
            known = true;
        });
        live.activate();
        Player player;
        live.connections().connectInputs ({ jack_port_name (player.ports[0]), jack_port_name (player.ports[1]) });

        juce::Thread::sleep (2000);
        if (! known)
            throw std::runtime_error ("the client's process thread never started");
        const double cpuBefore = threadSeconds (processClock), busyBefore = live.status().busySeconds;
        const auto framesBefore = jack_frame_time (player.client);
        double loadSum = 0.0, loadMax = 0.0, longest = 0.0, loudest = 0.0;
        int readings = 0;
        for (int i = 0; i < (int) (seconds * 4.0); ++i)
        {
            juce::Thread::sleep (250);
            live.service();
            const auto s = live.status();
            loadSum += s.dspLoad;
            loadMax = std::max (loadMax, (double) s.dspLoad);
            longest = std::max (longest, (double) s.longestCycleMs);
            loudest = std::max (loudest, (double) s.outputPeak);
            ++readings;
        }
        const double cpu = threadSeconds (processClock) - cpuBefore;
        const double busy = live.status().busySeconds - busyBefore;
        const double audio = (double) (jack_frame_time (player.client) - framesBefore) / rate;
        const auto status = live.status();

        if (loudest <= 0.0)
            throw std::runtime_error ("the client passed nothing");
        std::cout << "period " << status.period << " frames: DSP load " << juce::String (loadSum / readings, 2) << " % mean, "
                  << juce::String (loadMax, 2) << " % largest; longest cycle " << juce::String (longest, 3)
                  << " ms; the callback " << juce::String (audio / busy, 0) << "x real time, its thread (with the server's "
                  << "wake-ups) " << juce::String (audio / cpu, 0) << "x" << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "dravix_live_load: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
