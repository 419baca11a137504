// `dravix live` against a real JACK server of the test's own (jackd on its dummy backend): what
// it passes, how it starts and stops, and its process thread.
#include "AllocationCounter.h"
#include "JackHarness.h"
#include "PipeWireHarness.h"
#include "live/JackClient.h"
#include "live/LiveEngine.h"
#include "live/PipeWireClient.h"
#include "live/StatusLine.h"
#include "render/PresetFile.h"
#include "ProcessorHarness.h"
#include "VoiceSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
const std::string dravix = DRAVIX_RENDERER;

juce::File examplePreset()
{
    return juce::File (DRAVIX_EXAMPLES).getChildFile ("voice-clean.preset");
}

std::vector<std::vector<float>> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<std::vector<float>> out;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return out;
}

// What the renderer makes of a signal with a preset, as a user would run it, after `leadIn`
// samples of silence, which are dropped again.
std::vector<std::vector<float>> rendered (const std::vector<std::vector<float>>& signal, const juce::File& preset, int leadIn)
{
    const juce::TemporaryFile in (".wav"), out (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (in.getFile().createOutputStream().release(), rate, 2, 32, {}, 0));
        const std::vector<float> silence ((size_t) std::max (leadIn, 1));
        std::vector<const float*> channels { silence.data(), silence.data() };
        writer->writeFromFloatArrays (channels.data(), 2, leadIn);
        channels = { signal[0].data(), signal[1].data() };
        writer->writeFromFloatArrays (channels.data(), 2, (int) signal[0].size());
    }
    Child render ({ dravix, "render", in.getFile().getFullPathName().toStdString(), out.getFile().getFullPathName().toStdString(),
                    "--preset", preset.getFullPathName().toStdString(), "--bits", "32f" });
    EXPECT_EQ (render.wait (120.0), 0) << render.errors();
    auto result = readWav (out.getFile());
    for (auto& channel : result)
        channel.erase (channel.begin(), channel.begin() + std::min ((size_t) leadIn, channel.size()));
    return result;
}

jack_port_t* portOf (const JackPeer& peer, const juce::String& name)
{
    return jack_port_by_name (peer.handle(), name.toRawUTF8());
}

// The latency a client reports on its output: the capture latency past it, with nothing before.
int reportedLatency (const JackPeer& peer, const juce::String& port)
{
    jack_latency_range_t range {};
    jack_port_get_latency_range (portOf (peer, port), JackCaptureLatency, &range);
    return (int) range.max;
}

// How far under the reference a recording lies from `from` seconds of the signal on, once the
// latency is taken off: the level of the difference against the reference's, in dB. The
// recording's sample from the cycle the signal started in lines up with its first sample.
template <typename Player, typename Recorder>
double differenceDb (const Player& player, const Recorder& recorder, const std::vector<std::vector<float>>& reference, int latency,
                     double from)
{
    const int first = recorder.sampleAtFrame (player.startFrame());
    if (first < 0)
        return 0.0;
    const auto shift = (juce::int64) -first - latency;
    double error = 0.0, level = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < recorder.recorded(); ++i)
        {
            const auto k = (juce::int64) i + shift;
            if (k < (juce::int64) (from * rate) || k >= (juce::int64) reference[c].size())
                continue;
            const double r = reference[c][(size_t) k], d = recorder.recording()[c][(size_t) i] - r;
            error += d * d;
            level += r * r;
        }
    return 10.0 * std::log10 ((error + 1.0e-30) / (level + 1.0e-30));
}

// `dravix live` between a player and a recorder of the test's.
struct LiveBetween
{
    JackPeer player { "dravix-test-player", true, 2 };
    JackPeer recorder { "dravix-test-recorder", false, 2 };
    std::unique_ptr<Child> live;

    explicit LiveBetween (const juce::File& preset)
    {
        live = std::make_unique<Child> (std::vector<std::string> {
            dravix, "live", "--preset", preset.getFullPathName().toStdString(), "--quiet", "--connect-input",
            player.port (0).toStdString(), "--connect-input", player.port (1).toStdString(), "--connect-output",
            recorder.port (0).toStdString(), "--connect-output", recorder.port (1).toStdString() });
    }

    bool connected()
    {
        return eventually ([this] { return jack_port_connected (portOf (recorder, recorder.port (1))) > 0; }, 15.0);
    }

    // Plays the signal and records what comes back, with `extra` seconds after it.
    void playAndRecord (const std::vector<std::vector<float>>& signal, double extra)
    {
        recorder.record ((double) signal[0].size() / rate + extra);
        player.play (signal);
        ASSERT_TRUE (eventually ([this] { return recorder.recorded() == (int) recorder.recording()[0].size(); },
                                 (double) recorder.recording()[0].size() / rate + 20.0));
    }

    double differenceDb (const std::vector<std::vector<float>>& reference, int latency, double from) const
    {
        return ::differenceDb (player, recorder, reference, latency, from);
    }
};

// How many ports the client under test has on the server, as another client sees them.
int dravixPorts (const JackPeer& watcher)
{
    const char** found = jack_get_ports (watcher.handle(), "^Dravix:", nullptr, 0);
    int n = 0;
    while (found != nullptr && found[n] != nullptr)
        ++n;
    jack_free (found);
    return n;
}

// Runs a client's housekeeping as the command does, for `milliseconds`; the loudest output seen.
float loudestOutputWhileServicing (LiveClient& client, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    float loudest = 0.0f;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (250);
        client.service();
        loudest = std::max (loudest, client.status().outputPeak);
    }
    return loudest;
}

int lines (const std::string& text)
{
    return (int) std::count (text.begin(), text.end(), '\n');
}


// The references for a live client that heard some silence before the signal: the longer it
// hears it, the further its noise model sinks, and it climbs back at 1.5 dB a second. The noise
// reduction works on frames that began when the client did, some whole periods before the
// signal; the renders start their frames as many periods early, for every place within a frame.
std::map<int, std::vector<std::vector<float>>> referencesFor (const std::vector<std::vector<float>>& signal, int period)
{
    std::map<int, std::vector<std::vector<float>>> references;
    for (int leadIn = 0; leadIn < 1024; leadIn += period)
        references[leadIn] = rendered (signal, examplePreset(), leadIn);
    return references;
}

// How close the recording comes to the closest of the references, from `from` seconds on.
template <typename Between>
double closestDb (const Between& between, const std::map<int, std::vector<std::vector<float>>>& references, int latency,
                  double from)
{
    double closest = 0.0;
    for (const auto& [leadIn, reference] : references)
        closest = std::min (closest, between.differenceDb (reference, latency, from));
    return closest;
}

// `dravix live --pipewire` told to clean a source of the test's, and a recorder of its microphone.
struct MicrophoneBetween
{
    PipeWirePeer player { "dravix-test-voice", true };
    std::unique_ptr<Child> live;
    std::unique_ptr<PipeWirePeer> recorder;

    explicit MicrophoneBetween (const juce::File& preset)
    {
        live = std::make_unique<Child> (std::vector<std::string> { dravix, "live", "--pipewire", "--target", "dravix-test-voice",
                                                                   "--preset", preset.getFullPathName().toStdString(), "--quiet" });
    }

    // Once the microphone is there, the recorder asks for it, as `pw-record --target` does.
    bool linked (const PipeWireServer& server)
    {
        if (! eventually ([&] { return server.hasNode ("dravix-microphone"); }, 15.0))
            return false;
        recorder = std::make_unique<PipeWirePeer> ("dravix-test-recorder", false, "dravix-microphone");
        return eventually ([&] { return player.streaming() && recorder->streaming(); }, 15.0);
    }

    double differenceDb (const std::vector<std::vector<float>>& reference, int latency, double from) const
    {
        return ::differenceDb (player, *recorder, reference, latency, from);
    }
};

void changePeriod (const JackPeer& peer, int period)
{
    jack_set_buffer_size (peer.handle(), (jack_nframes_t) period);
    ASSERT_TRUE (eventually ([&] { return (int) jack_get_buffer_size (peer.handle()) == period; }, 5.0));
}
} // namespace

TEST (Live, PassesWhatTheRendererMakesOfTheSameSignalAtTwoPeriods)
{
    const auto signal = voiceSignal (rate, (int) (5.0 * rate));
    const auto references = referencesFor (signal, 128);
    ASSERT_EQ (references.at (0).size(), 2u);

    JackServer server (128);
    ASSERT_TRUE (server.running()) << server.log();

    // PipeWire does not hold a cycle for a client that a busy machine wakes late, as jackd -S
    // does: at 128 frames this machine drops periods there, so the external server is compared at
    // the period it was started with.
    const auto periods = JackServer::external() ? std::vector<int> { 0 } : std::vector<int> { 128, 1024 };
    for (const int period : periods)
    {
        SCOPED_TRACE ("period " + std::to_string (period));
        LiveBetween between (examplePreset());
        ASSERT_TRUE (between.connected()) << between.live->errors();
        if (period > 0 && (int) jack_get_buffer_size (between.recorder.handle()) != period)
            changePeriod (between.recorder, period);
        const int latency = reportedLatency (between.recorder, "Dravix:out_1");
        EXPECT_EQ (latency, 1024); // the preset's noise reduction works on frames of this length

        between.playAndRecord (signal, 1.0);
        // After the first seconds the envelopes and trackers agree.
        EXPECT_LT (closestDb (between, references, latency, 2.0), -60.0);

        between.live->signal (SIGTERM);
        EXPECT_EQ (between.live->wait (10.0), 0);
        EXPECT_EQ (between.live->errors(), "");
    }
}

TEST (Live, APeriodChangeInTheMiddleOfTheSignalNeitherGapsNorStartsTheProcessorAgain)
{
    if (JackServer::external())
        GTEST_SKIP() << "PipeWire's quantum changes are the PipeWire mode's test";
    const auto signal = voiceSignal (rate, (int) (6.0 * rate));
    const auto references = referencesFor (signal, 128);

    JackServer server (128);
    ASSERT_TRUE (server.running()) << server.log();
    LiveBetween between (examplePreset());
    ASSERT_TRUE (between.connected()) << between.live->errors();
    const int latency = reportedLatency (between.recorder, "Dravix:out_1");

    between.recorder.record (7.0);
    between.player.play (signal);
    for (const auto& [at, period] : { std::pair { 2.5, 1024 }, std::pair { 4.0, 256 } })
    {
        ASSERT_TRUE (eventually ([&, at = at] { return between.recorder.recorded() > (int) (at * rate); }, 20.0));
        changePeriod (between.recorder, period);
    }
    ASSERT_TRUE (eventually ([&] { return between.recorder.recorded() == (int) (7.0 * rate); }, 20.0));
    EXPECT_EQ (reportedLatency (between.recorder, "Dravix:out_1"), latency);
    EXPECT_LT (closestDb (between, references, latency, 2.0), -60.0);

    between.live->signal (SIGTERM);
    EXPECT_EQ (between.live->wait (10.0), 0);
}

TEST (Live, AHangupLoadsTheChangedPresetWithinAPeriodAndTheSmoothing)
{
    JackServer server (128);
    ASSERT_TRUE (server.running()) << server.log();
    const juce::TemporaryFile preset (".preset");
    const auto savePreset = [&preset] (float outputDb) {
        VelmoraProcessor processor;
        setReal (processor, "out", outputDb);
        PresetFile::save (processor, preset.getFile());
    };
    savePreset (0.0f);
    LiveBetween between (preset.getFile());
    ASSERT_TRUE (between.connected()) << between.live->errors();
    const int latency = reportedLatency (between.recorder, "Dravix:out_1");

    // A steady tone; halfway through, the preset gains 12 dB and the client is told.
    std::vector<std::vector<float>> tone (2, std::vector<float> ((size_t) (3.0 * rate)));
    for (size_t i = 0; i < tone[0].size(); ++i)
        tone[0][i] = tone[1][i] = 0.05f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / rate);
    between.recorder.record (3.5);
    between.player.play (tone);
    ASSERT_TRUE (eventually ([&] { return between.recorder.recorded() > (int) (1.5 * rate); }, 10.0));
    savePreset (12.0f);
    // Where the recording stands when the signal goes: counted in samples, not in the server's
    // frame time, which jumps when a busy machine wakes its driver late.
    const int told = between.recorder.recorded();
    between.live->signal (SIGHUP);
    ASSERT_TRUE (eventually ([&] { return between.recorder.recorded() == (int) (3.5 * rate); }, 10.0));

    // The level over each period of the recording, from the hangup on: it is 12 dB up once a
    // period (the cycle that was running), the output's 50 ms of smoothing and the time a
    // process needs to notice a signal and read a file (10 ms here) have passed.
    const auto& out = between.recorder.recording()[0];
    const auto levelDb = [&] (int from) {
        double sum = 0.0;
        for (int i = from; i < from + 480; ++i)
            sum += (double) out[(size_t) i] * out[(size_t) i];
        return 10.0 * std::log10 (sum / 480.0 + 1.0e-30);
    };
    const double before = levelDb (told - 4800);
    const int settled = told + 128 + (int) (0.060 * rate) + latency;
    EXPECT_NEAR (levelDb (settled), before + 12.0, 0.5);
    EXPECT_NEAR (levelDb (told - 960), before, 0.5);

    between.live->signal (SIGTERM);
    EXPECT_EQ (between.live->wait (10.0), 0);
}

TEST (Live, ThirtySecondsAtOneHundredTwentyEightFramesWithoutAnAllocationOrAnXrun)
{
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "two clients in one process share port buffers under the JACK library's own "
                    "semaphores, which ThreadSanitizer cannot see";
 #endif
#endif
    JackServer server (128);
    ASSERT_TRUE (server.running()) << server.log();
    VelmoraProcessor processor;
    PresetFile::load (processor, examplePreset());
    // Made on the process thread before its first cycle; counting starts at the end of that.
    std::atomic<AllocationCounter*> counter { nullptr };
    // Goes after the client, whose process thread counts with it.
    std::unique_ptr<AllocationCounter> owned;
    JackClient client (processor, "dravix-counted", false, [&counter] { counter = new AllocationCounter(); });
    client.activate();

    JackPeer player ("dravix-test-player", true, 2);
    player.play (voiceSignal (rate, (int) (4.0 * rate)), true);
    client.connections().connectInputs ({ player.port (0), player.port (1) });
    ASSERT_TRUE (eventually ([&] { return counter.load() != nullptr; }, 5.0));
    owned.reset (counter.load());

    EXPECT_GT (loudestOutputWhileServicing (client, 30000), 0.01f);
    EXPECT_EQ (counter.load()->count(), 0);

    // The server's dummy driver wakes late now and then on a busy virtual machine and counts
    // that as an xrun, with or without this client. One of the client's own is a callback longer
    // than the period; the machine also stops a thread mid-cycle now and then, which looks the
    // same from inside, so a few in a thousand are allowed and a client that is slow at its
    // work (every noise-reduction frame, say) still fails.
    const auto s = client.status();
    EXPECT_GT (s.cycles, 10000);
    EXPECT_LE (s.overlongCycles, s.cycles / 1000);
}

TEST (Live, StopsCleanlyAndSaysInOneLineWhatKeepsItFromRunning)
{
    {
        JackServer server (128);
        ASSERT_TRUE (server.running()) << server.log();
        JackPeer watcher ("dravix-test-watcher", false, 1);
        const auto ports = [&watcher] { return dravixPorts (watcher); };

        for (const int stop : { SIGTERM, SIGINT })
        {
            Child live ({ dravix, "live", "--quiet" });
            ASSERT_TRUE (eventually ([&] { return ports() == 4; }, 15.0)) << live.errors();
            // Outside programs see it as a host's instance: a live slot of its own.
            EXPECT_TRUE (eventually ([] {
                juce::ChildProcess peer;
                if (! peer.start (juce::StringArray { DRAVIX_PEER, "list" }))
                    return false;
                for (const auto& line : juce::StringArray::fromLines (peer.readAllProcessOutput()))
                    if (line.contains ("live") && line.contains ("Dravix"))
                        return true;
                return false;
            }, 5.0));
            live.signal (stop);
            EXPECT_EQ (live.wait (10.0), 0);
            EXPECT_EQ (ports(), 0);
        }

        // A preset with a value out of range and one with a value that is not a number.
        const juce::TemporaryFile loud (".preset"), garbled (".preset");
        const auto presetWith = [] (const juce::File& file, const char* id, const char* value) {
            VelmoraProcessor processor;
            PresetFile::load (processor, examplePreset());
            auto xml = processor.apvts.copyState().createXml();
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == id)
                    param->setAttribute ("value", value);
            file.replaceWithText (xml->toString());
        };
        presetWith (loud.getFile(), "out", "99");
        presetWith (garbled.getFile(), "nr", "abc");

        struct Case
        {
            std::vector<std::string> options;
            const char* says;
        };
        for (const auto& c : { Case { { "--preset", loud.getFile().getFullPathName().toStdString() }, "out=99 is outside out's range" },
                               Case { { "--preset", garbled.getFile().getFullPathName().toStdString() }, "nr=abc is not a number" },
                               Case { { "--auto-connect", "--connect-input", "x" }, "not both" }, Case { { "--connect-input", "nobody:out" }, "no JACK port 'nobody:out'" },
                               Case { { "--connect-output", "dravix-test-watcher:in_1", "--connect-output", "x", "--connect-output", "y" },
                                      "no more" },
                               Case { { "--preset", "/nonexistent.preset" }, "cannot be read" },
                               Case { { "--set", "nosuch=1" }, "nosuch" },
                               // 40 characters, 80 bytes: JACK counts bytes.
                               Case { { "--name", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 40).toStdString() },
                                      "bytes" } })
        {
            std::vector<std::string> arguments { dravix, "live" };
            arguments.insert (arguments.end(), c.options.begin(), c.options.end());
            Child live (arguments);
            EXPECT_EQ (live.wait (15.0), 2);
            const auto said = live.errors();
            EXPECT_EQ (lines (said), 1) << said;
            EXPECT_NE (said.find (c.says), std::string::npos) << said;
            EXPECT_EQ (ports(), 0);
        }

        // The server goes away under a running client. Under ThreadSanitizer the JACK library's
        // close does not come back once its server is gone, so that suite leaves this case out.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
        return;
 #endif
#endif
        Child live ({ dravix, "live", "--quiet", "--connect-output", "dravix-test-watcher:in_1" });
        ASSERT_TRUE (eventually ([&] { return jack_port_connected (jack_port_by_name (watcher.handle(), "dravix-test-watcher:in_1")) > 0; },
                                 15.0));
        server.stop();
        EXPECT_EQ (live.wait (15.0), 1);
        const auto said = live.errors();
        EXPECT_EQ (lines (said), 1) << said;
        EXPECT_NE (said.find ("went away"), std::string::npos) << said;
    }

    if (JackServer::external())
        return;
    setenv ("JACK_DEFAULT_SERVER", "dravix-test-nobody-here", 1);
    Child alone ({ dravix, "live" });
    EXPECT_EQ (alone.wait (15.0), 2);
    const auto said = alone.errors();
    unsetenv ("JACK_DEFAULT_SERVER");
    EXPECT_EQ (lines (said), 1) << said;
    EXPECT_NE (said.find ("cannot reach the JACK server 'dravix-test-nobody-here'"), std::string::npos) << said;
}

TEST (Live, ConnectsByNameAliasOrPatternAndAgainWhenThePortComesBack)
{
    JackServer server (128);
    ASSERT_TRUE (server.running()) << server.log();
    JackPeer watcher ("dravix-test-watcher", false, 1);
    auto player = std::make_unique<JackPeer> ("dravix-test-player", true, 2);
    // As PipeWire names each port by its node too.
    jack_port_set_alias (portOf (*player, player->port (0)), "test-mic:capture_FL");
    jack_port_set_alias (portOf (*player, player->port (1)), "test-mic:capture_FR");
    const auto feeds = [&watcher] (const char* theirs, const char* ours) {
        auto* port = jack_port_by_name (watcher.handle(), ours);
        return port != nullptr && jack_port_connected_to (port, theirs) != 0;
    };

    struct Case
    {
        std::vector<std::string> options;
        const char *first, *second;
    };
    for (const auto& c : { Case { { "--connect-input", "test-mic:capture_FL", "--connect-input", "test-mic:capture_FR" },
                                  "dravix-test-player:out_1", "dravix-test-player:out_2" },
                           Case { { "--connect-input", "dravix-test-player:out_.*" }, "dravix-test-player:out_1", "dravix-test-player:out_2" },
                           Case { { "--auto-connect" }, "system:capture_1", "system:capture_2" } })
    {
        SCOPED_TRACE (c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        std::vector<std::string> arguments { dravix, "live" };
        arguments.insert (arguments.end(), c.options.begin(), c.options.end());
        Child live (arguments);
        EXPECT_TRUE (eventually ([&] { return feeds (c.first, "Dravix:in_1") && feeds (c.second, "Dravix:in_2"); }, 15.0))
            << live.errors();
        // The first line says so.
        EXPECT_TRUE (eventually ([&] { return live.errors().find ("2 of 2 inputs connected") != std::string::npos; }, 5.0))
            << live.errors();
        live.signal (SIGTERM);
        EXPECT_EQ (live.wait (10.0), 0);
    }

    // The program feeding it goes away and starts again.
    Child live ({ dravix, "live", "--quiet", "--connect-input", "dravix-test-player:out_1", "--connect-input", "dravix-test-player:out_[2]" });
    ASSERT_TRUE (eventually ([&] { return feeds ("dravix-test-player:out_1", "Dravix:in_1") && feeds ("dravix-test-player:out_2", "Dravix:in_2"); },
                             15.0))
        << live.errors();
    player.reset();
    ASSERT_TRUE (eventually ([&] { return jack_port_connected (jack_port_by_name (watcher.handle(), "Dravix:in_1")) == 0; }, 5.0));
    player = std::make_unique<JackPeer> ("dravix-test-player", true, 2);
    EXPECT_TRUE (eventually ([&] { return feeds ("dravix-test-player:out_1", "Dravix:in_1") && feeds ("dravix-test-player:out_2", "Dravix:in_2"); },
                             1.5));
    live.signal (SIGTERM);
    EXPECT_EQ (live.wait (10.0), 0);
}

TEST (Live, OnATerminalTheStatusLineFitsItsWidthAndClosingItEndsTheClient)
{
    JackServer server (128);
    ASSERT_TRUE (server.running()) << server.log();
    JackPeer watcher ("dravix-test-watcher", false, 1);
    JackPeer player ("dravix-test-player", true, 2);
    const auto ports = [&watcher] { return dravixPorts (watcher); };

    // Everything the child needs is made before the fork: the test's process has JACK's threads.
    const auto preset = examplePreset().getFullPathName().toStdString();
    const auto in1 = player.port (0).toStdString(), in2 = player.port (1).toStdString();
    std::vector<char*> argv;
    for (const auto* a : { dravix.c_str(), "live", "--preset", preset.c_str(), "--connect-input", in1.c_str(), "--connect-input", in2.c_str() })
        argv.push_back (const_cast<char*> (a));
    argv.push_back (nullptr);
    winsize size {};
    size.ws_col = 60;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty (&terminal, nullptr, nullptr, &size);
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        execv (argv[0], argv.data());
        _exit (127);
    }
    fcntl (terminal, F_SETFL, O_NONBLOCK);

    // The status lines drawn so far, each as it shows.
    std::string shown;
    const auto statusLines = [&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read (terminal, chunk, sizeof chunk)) > 0)
            shown.append (chunk, (size_t) n);
        std::vector<std::string> lines;
        for (const auto& piece : juce::StringArray::fromTokens (juce::String (shown), "\r\n", ""))
            if (piece.startsWith ("48000 Hz"))
                lines.push_back (piece.replace ("\033[K", "").toStdString());
        return lines;
    };
    ASSERT_TRUE (eventually ([&] { return statusLines().size() >= 3 && ports() == 4; }, 15.0)) << shown;
    for (const auto& line : statusLines())
    {
        EXPECT_LE (line.size(), 59u) << line;
        EXPECT_NE (line.find ("voice-clean"), std::string::npos) << line;
    }
    EXPECT_TRUE (eventually ([&] { return statusLines().back().find ("in 2/2 connected") != std::string::npos; }, 5.0)) << shown;

    // A wider terminal gets more of the figures at once.
    size.ws_col = 200;
    ioctl (terminal, TIOCSWINSZ, &size);
    EXPECT_TRUE (eventually ([&] { return statusLines().back().find ("longest cycle") != std::string::npos; }, 5.0)) << shown;

    // Closing the terminal hangs its session up.
    close (terminal);
    int status = -1;
    EXPECT_TRUE (eventually ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 10.0));
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    EXPECT_EQ (ports(), 0);
    if (! WIFEXITED (status))
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }
}

TEST (LiveEngine, CountsThePeriodsTheServerClockSkippedButNotAChangeOfPeriod)
{
    VelmoraProcessor processor;
    LiveEngine engine (processor, 2);
    engine.prepare (rate);
    std::vector<std::vector<float>> in (2, std::vector<float> (10000, 0.1f)), out (2, std::vector<float> (10000));
    const float* inputs[] = { in[0].data(), in[1].data() };
    float* outputs[] = { out[0].data(), out[1].data() };

    struct Cycle
    {
        int frames;
        std::uint64_t frameTime;
    };
    // Two periods of 128 skipped; a change to 1024 with the jump jackd makes; one of 1024
    // skipped; one longer than the processor's largest block.
    for (const auto& c : { Cycle { 128, 0 }, Cycle { 128, 128 }, Cycle { 128, 512 }, Cycle { 1024, 2048 }, Cycle { 1024, 3072 },
                           Cycle { 1024, 5120 }, Cycle { 10000, 7000 } })
        engine.process (inputs, outputs, c.frames, c.frameTime);

    const auto figures = engine.takeStatus();
    EXPECT_EQ (figures.missedCycles, 3);
    EXPECT_EQ (figures.cycles, 7);
    EXPECT_EQ (figures.period, 10000);
    for (const auto& channel : out)
        for (const float v : channel)
            ASSERT_TRUE (std::isfinite (v));
}

TEST (LiveStatusLine, FitsTheTerminalAndLeavesOutTheLeastImportantFirst)
{
    LiveStatus s;
    s.rate = 48000;
    s.period = 128;
    s.inputs = 2;
    s.inputsConnected = 1;
    s.xruns = 1;
    s.missedCycles = 3; // a server that does not report them
    s.dspLoad = 3.4f;
    s.latencyMs = 21.3;
    s.longestCycleMs = 0.12f;

    struct Case
    {
        int columns;
        std::vector<const char*> shows, leavesOut;
    };
    for (const auto& c : { Case { 200, { "48000 Hz, 128 frames", "noisy-room", "in 1/2 connected", "xruns 3", "DSP 3.4 %", "longest cycle 0.12 ms" }, {} },
                           Case { 60, { "48000 Hz, 128 frames", "noisy-room", "in 1/2 connected", "xruns 3" }, { "gate", "longest" } },
                           Case { 0, { "xruns 3" }, { "longest" } }, // not a terminal's answer: 80 columns
                           Case { 12, { "48000 Hz, 1" }, { "noisy-room" } } })
    {
        const auto line = liveStatusLine (s, "noisy-room", c.columns).toStdString();
        SCOPED_TRACE (line);
        EXPECT_LE ((int) line.size(), (c.columns > 0 ? c.columns : 80) - 1);
        for (const auto* text : c.shows)
            EXPECT_NE (line.find (text), std::string::npos) << text;
        for (const auto* text : c.leavesOut)
            EXPECT_EQ (line.find (text), std::string::npos) << text;
    }
    s.inputsConnected = 0;
    EXPECT_NE (liveStatusLine (s, "noisy-room", 80).indexOf ("inputs not connected"), -1);
}

TEST (Live, ThePipeWireMicrophonePassesWhatTheRendererMakesAtTwoQuantaAndThroughAQuantumChange)
{
    const auto signal = voiceSignal (rate, (int) (6.0 * rate));
    const auto references = referencesFor (signal, 256);
    struct Run
    {
        int quantum;
        std::vector<std::pair<double, int>> changes; // at how many seconds of the recording, to what
    };
    for (const auto& run : { Run { 1024, {} }, Run { 256, {} }, Run { 1024, { { 2.5, 256 }, { 4.0, 1024 } } } })
    {
        SCOPED_TRACE ("quantum " + std::to_string (run.quantum) + (run.changes.empty() ? "" : " with changes"));
        PipeWireServer server (run.quantum);
        ASSERT_TRUE (server.running());

        // PipeWire does not wait for a client that a busy machine wakes late: a cycle lost now and
        // then spoils that attempt's comparison, and a second attempt decides.
        double closest = 0.0;
        for (int attempt = 0; attempt < 2 && closest >= -60.0; ++attempt)
        {
            MicrophoneBetween between (examplePreset());
            ASSERT_TRUE (between.linked (server)) << between.live->errors();
            const int latency = server.reportedLatency ("dravix-microphone");
            EXPECT_EQ (latency, 1024); // the preset's noise reduction works on frames of this length

            between.recorder->record (7.0);
            between.player.play (signal);
            for (const auto& [at, quantum] : run.changes)
            {
                ASSERT_TRUE (eventually ([&, at = at] { return between.recorder->recorded() > (int) (at * rate); }, 20.0));
                server.forceQuantum (quantum);
            }
            ASSERT_TRUE (eventually ([&] { return between.recorder->recorded() == (int) (7.0 * rate); }, 30.0));
            EXPECT_EQ (server.reportedLatency ("dravix-microphone"), latency);
            if (! run.changes.empty())
                server.forceQuantum (0);
            // After the first seconds the envelopes and trackers agree.
            closest = closestDb (between, references, latency, 2.0);

            between.live->signal (SIGTERM);
            EXPECT_EQ (between.live->wait (10.0), 0);
            EXPECT_EQ (between.live->errors(), "");
        }
        EXPECT_LT (closest, -60.0);
    }
}

TEST (Live, ThePipeWireMicrophoneRunsTenSecondsAtTwoHundredFiftySixFramesWithoutAnAllocation)
{
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the player hands its buffers to the client through PipeWire's shared memory and eventfds, "
                    "which ThreadSanitizer cannot see ordered";
 #endif
#endif
    PipeWireServer server (256);
    ASSERT_TRUE (server.running());
    PipeWirePeer player ("dravix-test-voice", true);
    player.play (voiceSignal (rate, (int) (4.0 * rate)), true);

    VelmoraProcessor processor;
    PresetFile::load (processor, examplePreset());
    // Made on the process thread before its first cycle; counting starts at the end of that.
    std::atomic<AllocationCounter*> counter { nullptr };
    // Goes after the client, whose process thread counts with it.
    std::unique_ptr<AllocationCounter> owned;
    PipeWireClient client (processor, "Dravix Counted", false, "dravix-test-voice", [&counter] { counter = new AllocationCounter(); });
    client.activate();
    ASSERT_TRUE (eventually ([&] {
        client.service();
        return counter.load() != nullptr;
    }, 10.0));
    owned.reset (counter.load());

    EXPECT_GT (loudestOutputWhileServicing (client, 10000), 0.01f);
    EXPECT_EQ (counter.load()->count(), 0);
    const auto s = client.status();
    EXPECT_EQ (s.inputsConnected, 2);
    EXPECT_GT (s.cycles, 1500);
    EXPECT_LE (s.overlongCycles, s.cycles / 100);
}

TEST (Live, ThePipeWireMicrophoneStopsCleanlyAndSaysInOneLineWhatKeepsItFromRunning)
{
    {
        PipeWireServer server (1024);
        ASSERT_TRUE (server.running());
        PipeWirePeer player ("dravix-test-voice", true);

        for (const int stop : { SIGTERM, SIGINT })
        {
            Child live ({ dravix, "live", "--pipewire", "--quiet" });
            ASSERT_TRUE (eventually ([&] { return server.hasNode ("dravix-microphone"); }, 15.0)) << live.errors();
            live.signal (stop);
            EXPECT_EQ (live.wait (10.0), 0);
            EXPECT_FALSE (server.hasNode ("dravix-microphone"));
        }

        struct Case
        {
            std::vector<std::string> options;
            const char* says;
        };
        for (const auto& c : { Case { { "--pipewire", "--target", "nobody" }, "no PipeWire node 'nobody'" },
                               Case { { "--pipewire", "--connect-input", "dravix-test-voice" }, "JACK's" },
                               Case { { "--pipewire", "--auto-connect" }, "JACK's" },
                               Case { { "--target", "dravix-test-voice" }, "--target" },
                               Case { { "--pipewire", "--preset", "/nonexistent.preset" }, "cannot be read" } })
        {
            std::vector<std::string> arguments { dravix, "live" };
            arguments.insert (arguments.end(), c.options.begin(), c.options.end());
            Child live (arguments);
            EXPECT_EQ (live.wait (15.0), 2);
            const auto said = live.errors();
            EXPECT_EQ (lines (said), 1) << said;
            EXPECT_NE (said.find (c.says), std::string::npos) << said;
            EXPECT_FALSE (server.hasNode ("dravix-microphone"));
        }

        Child live ({ dravix, "live", "--pipewire", "--quiet", "--target", "dravix-test-voice" });
        ASSERT_TRUE (eventually ([&] { return player.streaming(); }, 15.0)) << live.errors();
        server.stop();
        EXPECT_EQ (live.wait (15.0), 1);
        const auto said = live.errors();
        EXPECT_EQ (lines (said), 1) << said;
        EXPECT_NE (said.find ("PipeWire went away"), std::string::npos) << said;
    }

    // No PipeWire at all: a runtime folder with no socket in it, for the child alone.
    const juce::TemporaryFile nowhere;
    ASSERT_TRUE (nowhere.getFile().createDirectory());
    Child alone ({ "env", "XDG_RUNTIME_DIR=" + nowhere.getFile().getFullPathName().toStdString(),
                   "PIPEWIRE_RUNTIME_DIR=" + nowhere.getFile().getFullPathName().toStdString(), "PIPEWIRE_REMOTE=pipewire-0", dravix,
                   "live", "--pipewire" });
    EXPECT_EQ (alone.wait (15.0), 2);
    const auto said = alone.errors();
    EXPECT_EQ (lines (said), 1) << said;
    EXPECT_NE (said.find ("cannot reach PipeWire (is it running?)"), std::string::npos) << said;
}
