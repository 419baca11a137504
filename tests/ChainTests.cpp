/*
 * Drives the whole processor through ProcessorHarness and measures what comes out: filter
 * response, gains, ramps, bypass, latency and channel handling. Tests set parameters, call
 * prepare, then pass one vector per channel to run and compare the output with the input or with
 * another run. The order matters: a value set before prepare holds from the first sample, while a
 * gain or bypass change made afterwards is faded in. A harness keeps its state between runs, which
 * the ramp and crossfade tests rely on.
 */
#include "ProcessorHarness.h"
#include "eq/FreeEq.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;
}

TEST (Chain, DefaultsAreTheTwentyHertzHighPassAlone)
{
    // The reference is an independent fourth-order Butterworth: two designed pass sections.
    kel::Biquad ref[4];
    // Two second-order sections in series make the fourth order. The count is asserted because the
    // loop below uses exactly ref[0] and ref[1].
    ASSERT_EQ (kel::FreeEq::design (ref, kel::FreeEq::highPass, fs, 20.0, 2.0, 0.0), 2);

    ProcessorHarness h;
    h.prepare (fs);
    const auto in = noise (20000, 1);
    const auto out = h.run ({ in, in });
    for (size_t i = 0; i < in.size(); ++i)
    {
        // The sections carry state, so each input sample must pass through them once and in order.
        const float expected = ref[1].process (ref[0].process (in[i]));
        ASSERT_NEAR (out[0][i], expected, 1.0e-6f) << i;
        ASSERT_EQ (out[1][i], out[0][i]) << i;
    }
}

TEST (Chain, HighPassCornerAndPassband)
{
    struct Row { float hpf; double freq; double expectedDb; };
    // A Butterworth filter is 3.01 dB down at its corner whatever its order. An octave below, the
    // fourth order gives 10 * log10 (1 + 2^8) = 24.1 dB of loss.
    const Row rows[] = { { 20.0f, 1000.0, 0.0 }, { 20.0f, 20.0, -3.01 }, { 100.0f, 100.0, -3.01 },
                         { 100.0f, 50.0, -24.1 }, { 200.0f, 4000.0, 0.0 } };
    for (const auto& r : rows)
    {
        ProcessorHarness h;
        h.set ("hpf", r.hpf);
        h.prepare (fs);
        const auto in = sine (r.freq, fs, 96000);
        const auto out = h.run ({ in });
        EXPECT_NEAR (levelDb (in, out[0], 48000), r.expectedDb, 0.05) << r.hpf << " Hz corner, " << r.freq << " Hz";
    }
}

TEST (Chain, GainsAndClarity)
{
    struct Row { const char* what; std::vector<std::pair<const char*, float>> sets; double rate, freq, expectedDb; };
    // Gains in dB add up, so +20 and -8 give 12. The last row needs the limit because 10 kHz lies
    // above half of its 16 kHz rate.
    const Row rows[] = {
        { "input +6", { { "gain", 6.0f } }, fs, 1000.0, 6.0 },
        { "output -12", { { "out", -12.0f } }, fs, 1000.0, -12.0 },
        { "input and output", { { "gain", 20.0f }, { "out", -8.0f } }, fs, 1000.0, 12.0 },
        { "clarity at its centre", { { "clar", 6.0f } }, fs, 5800.0, 6.0 },
        { "clarity bypassed", { { "clar", 6.0f }, { "clarbyp", 1.0f } }, fs, 5800.0, 0.0 },
        // 10 kHz at 16 kHz is held at 0.45 of the rate, 7.2 kHz.
        { "clarity above the limit", { { "clar", 9.0f }, { "clarf", 10000.0f } }, 16000.0, 7200.0, 9.0 },
    };
    for (const auto& r : rows)
    {
        ProcessorHarness h;
        for (auto& [id, v] : r.sets)
            h.set (id, v);
        h.prepare (r.rate);
        const auto in = sine (r.freq, r.rate, 48000, 0.05f);
        const auto out = h.run ({ in, in });
        EXPECT_NEAR (levelDb (in, out[0], 24000), r.expectedDb, 0.05) << r.what;
    }
}

TEST (Chain, GainChangesRampOverFiftyMilliseconds)
{
    ProcessorHarness h;
    h.prepare (fs);
    // This run settles the chain at the old gain. Its 9600 samples are 200 whole cycles, so the
    // next tone joins on without a jump in phase.
    h.run ({ sine (1000.0, fs, 9600) });
    h.set ("out", 6.0f);
    const auto in = sine (1000.0, fs, 4800);
    const auto out = h.run ({ in });

    const auto slice = [] (const std::vector<float>& v, size_t from, size_t to) {
        return std::vector<float> (v.begin() + (long) from, v.begin() + (long) to);
    };
    // The first 10 ms are still low on the ramp; after 50 ms the full 6 dB is there.
    EXPECT_LT (levelDb (slice (in, 0, 480), slice (out[0], 0, 480), 0), 1.5);
    // 2400 samples are 50 ms, and the rest holds 50 whole cycles. An abrupt change would already
    // show 6 dB in the first slice and break the 1.5 dB limit above.
    EXPECT_NEAR (levelDb (slice (in, 2400, 4800), slice (out[0], 2400, 4800), 0), 6.0, 0.02);
}

TEST (Chain, BypassReturnsTheInputAndCrossfadesOverThirtyMilliseconds)
{
    const auto in = noise (24000, 7);
    {
        // Bypass is set before prepare, so there is no fade and the very first sample must match,
        // in spite of the 12 dB of gain.
        ProcessorHarness h;
        h.set ("bypass", 1.0f);
        h.set ("gain", 12.0f);
        h.prepare (fs);
        EXPECT_EQ (h.run ({ in, in })[0], in);
    }

    ProcessorHarness h;
    h.set ("gain", 12.0f);
    h.prepare (fs);
    h.run ({ in, in });
    h.set ("bypass", 1.0f);
    const auto out = h.run ({ in, in }, 480);
    // 0.03 * 48000 = 1440 samples. Halfway, at 720, the processed signal must still be heard; from
    // 1440 on not even a trace of it may remain, as the match is exact.
    const int fade = (int) (0.03 * fs);
    EXPECT_NE (out[0][(size_t) fade / 2], in[(size_t) fade / 2]);
    for (size_t i = (size_t) fade; i < in.size(); ++i)
        ASSERT_EQ (out[0][i], in[i]) << i;
}

TEST (Chain, NoiseReductionLatencyAndDryPath)
{
    struct Row { double rate; int latency; };
    // The rows pin the latency at 1024 samples up to 50 kHz and at 2048 from 88.2 kHz.
    for (const Row r : { Row { 44100.0, 1024 }, Row { 48000.0, 1024 }, Row { 50000.0, 1024 }, Row { 88200.0, 2048 }, Row { 192000.0, 2048 } })
    {
        ProcessorHarness h;
        h.set ("nrbyp", 0.0f);
        h.prepare (r.rate);
        EXPECT_EQ (h.processor.getLatencySamples(), r.latency) << r.rate;
    }

    // Bypassed while noise reduction runs: the dry path carries the same delay as the wet one.
    ProcessorHarness h;
    h.set ("nrbyp", 0.0f);
    h.set ("bypass", 1.0f);
    h.prepare (fs);
    const auto in = noise (5000, 3);
    const auto out = h.run ({ in });
    // Output sample 1024 is input sample 0, and everything before it is silence.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (out[0][i], i < 1024 ? 0.0f : in[i - 1024]) << i;
}

TEST (Chain, SwitchingNoiseReductionReportsTheLatencyFromTheMessageThread)
{
    ProcessorHarness h;
    h.prepare (fs);
    EXPECT_EQ (h.processor.getLatencySamples(), 0);

    h.set ("nrbyp", 0.0f);
    h.run ({ noise (512, 1) });
    // Processing only stores the new latency in this atomic; the value the host sees stays at 0
    // until reportLatency passes it on.
    EXPECT_EQ (h.processor.latencySamples.load(), 1024);
    EXPECT_EQ (h.processor.getLatencySamples(), 0); // not reported from the audio thread
    h.processor.reportLatency();
    EXPECT_EQ (h.processor.getLatencySamples(), 1024);

    h.set ("nrbyp", 1.0f);
    h.run ({ noise (512, 1) });
    h.processor.reportLatency();
    EXPECT_EQ (h.processor.getLatencySamples(), 0);
}

TEST (Chain, ChannelCounts)
{
    const auto in = noise (4096, 11);

    ProcessorHarness stereo;
    stereo.set ("gain", 6.0f);
    stereo.prepare (fs);
    const auto s = stereo.run ({ in, in });

    ProcessorHarness mono;
    mono.set ("gain", 6.0f);
    mono.prepare (fs);
    // With equal input, a mono run must match the left channel of a stereo run bit for bit.
    EXPECT_EQ (mono.run ({ in })[0], s[0]);

    ProcessorHarness wide;
    wide.set ("gain", 6.0f);
    wide.prepare (fs);
    const auto w = wide.run ({ in, in, in, in });
    EXPECT_EQ (w[0], s[0]);
    // Channels beyond the second are fed noise but must come out silent, not passed through.
    EXPECT_EQ (w[2], std::vector<float> (in.size(), 0.0f));
    EXPECT_EQ (w[3], std::vector<float> (in.size(), 0.0f));

    // With no channels nothing is written, yet the gain ramp still moves on.
    ProcessorHarness none, settled;
    // `none` is prepared at the default gain and changed afterwards, so it has a ramp to run;
    // `settled` starts at 6 dB.
    none.prepare (fs);
    settled.set ("gain", 6.0f);
    settled.prepare (fs);
    none.set ("gain", 6.0f);
    // 4800 samples are 100 ms, twice the ramp's length, so the gain must have arrived by the time
    // real audio follows.
    juce::AudioBuffer<float> empty (0, 4800);
    none.processor.processBlock (empty, none.midi);
    EXPECT_EQ (none.run ({ in })[0], settled.run ({ in })[0]);
}
