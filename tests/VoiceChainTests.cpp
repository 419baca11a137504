/*
 * Runs whole signals through the voice chain in a ProcessorHarness and checks the audio, the
 * meters and the scope rings that come out. Parameters are set before prepare, and some tests
 * change them between two runs to see a bypass take hold on a chain that is already working. The
 * ring helper unrolls a scope ring into time order, so its contents can be compared with the input
 * sample by sample. The silence test drives a Scope on its own, and the last test compares two
 * forms of the processing loops.
 */
#include "ProcessorHarness.h"
#include "VoiceSignal.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;

// The write position is also where the oldest sample lies, so reading starts there and the result
// runs from oldest to newest. The mask wraps the index because the size, 8192, is a power of two:
// from 8190 the reads go to 8190, 8191, 0, 1.
std::vector<float> ring (const kel::Scope& scope, int which)
{
    std::vector<float> r;
    const int start = scope.writeIndex.load();
    for (int i = 0; i < kel::Scope::size; ++i)
        r.push_back (scope.rings[(size_t) which][(size_t) ((start + i) & (kel::Scope::size - 1))]);
    return r;
}

} // namespace

TEST (Scope, CarriesTheMixAndWhatTheBodyAndEnhancerAdd)
{
    ProcessorHarness h;
    h.set ("body", 6.0f);
    h.set ("enh", 60.0f);
    h.prepare (fs);
    const auto voice = voiceSignal (fs, 24000);
    auto out = h.run (voice);
    EXPECT_GT (rmsDb (ring (h.processor.scope, 1), 0, 8192), -80.0);
    EXPECT_GT (rmsDb (ring (h.processor.scope, 2), 0, 8192), -80.0);

    // Fully bypassed: the dry output downmixed, and nothing added.
    h.set ("bypass", 1.0f);
    out = h.run (voice);
    const auto mix = ring (h.processor.scope, 0);
    // The ring keeps the last 8192 of the 24000 frames, so mix[0] belongs to frame 15808 and
    // mix[8191] to frame 23999.
    for (size_t i = 0; i < 8192; ++i)
        ASSERT_FLOAT_EQ (mix[i], 0.5f * (voice[0][i + 24000 - 8192] + voice[1][i + 24000 - 8192])) << i;
    EXPECT_EQ (ring (h.processor.scope, 1), std::vector<float> (8192, 0.0f));
    EXPECT_EQ (ring (h.processor.scope, 2), std::vector<float> (8192, 0.0f));

    // A block longer than the ring moves the write position on by its length modulo 8192.
    const int before = h.processor.scope.writeIndex.load();
    h.run ({ noise (10000, 1), noise (10000, 2) }, 10000);
    EXPECT_EQ (h.processor.scope.writeIndex.load(), (before + 1808) % 8192);
}

// A ring counts as silent once a whole ring's length of zeros has been published after its last
// sound, whatever the block sizes; one that nothing has been published to yet does not.
TEST (Scope, KnowsARingOfSilenceWithoutReadingIt)
{
    kel::Scope scope;
    EXPECT_FALSE (scope.silent (0));
    const std::vector<float> zeros (3000, 0.0f);
    std::vector<float> click (3000, 0.0f);
    // Placed at the very end of its block, so that the count of zeros starts with the next block.
    click[2999] = 1.0e-30f; // however small, a sample is sound
    // All three rings get the same samples, so the answer must be the same whichever ring is asked
    // about.
    const auto block = [&scope] (const std::vector<float>& mix, int n) {
        scope.write (0, mix.data(), mix.data(), mix.data(), n);
        scope.publish (n);
    };

    block (click, 3000);
    block (zeros, 3000);
    block (zeros, 3000);
    // 3000 + 3000 + 2191 = 8191 zeros since the click, and the single zero after the next check
    // completes the 8192.
    block (zeros, 2191);
    EXPECT_FALSE (scope.silent (0)) << "one sample short of a ring's length of zeros";
    block (zeros, 1);
    EXPECT_TRUE (scope.silent (0));
    EXPECT_TRUE (scope.silent (2));

    // Sound after a silence has to start the count again; the 9000 zeros that follow are then more
    // than a ring's length.
    block (click, 3000);
    EXPECT_FALSE (scope.silent (0));
    block (zeros, 3000);
    block (zeros, 3000);
    block (zeros, 3000);
    EXPECT_TRUE (scope.silent (1));
}

TEST (VoiceChain, EnhancerBypassFadesTheAddedSignalOutInFiftyMilliseconds)
{
    ProcessorHarness h;
    h.set ("enh", 80.0f);
    h.prepare (fs);
    // Gets the enhancer working first, so that the bypass has a signal to fade.
    h.run (voiceSignal (fs, 24000));
    h.set ("enhbyp", 1.0f);
    // 50 ms are 2400 samples at 48 kHz, and the 8192 after them fill the ring exactly. The fade
    // must therefore have reached a true zero by its end, since one leftover sample, however
    // small, fails the comparison.
    h.run (voiceSignal (fs, 2400 + 8192, 0.003f, 2), 480);
    const auto added = ring (h.processor.scope, 1);
    EXPECT_EQ (added, std::vector<float> (8192, 0.0f)); // all of the ring lies past the fade
}

TEST (VoiceChain, MetersReadZeroForModulesThatDidNotRun)
{
    ProcessorHarness h;
    h.set ("thr", -40.0f);
    h.set ("harsh", 42.0f);
    h.set ("harshbyp", 0.0f);
    h.set ("gatebyp", 0.0f);
    h.set ("gate", -30.0f);
    h.prepare (fs);
    h.run (voiceSignal (fs, 48000));
    // Shows that the compressor and tamer meters were moving, so the zeros below come from the
    // bypass and not from modules that never had anything to do.
    EXPECT_GT (h.processor.compReductionDb.load(), 1.0f);
    EXPECT_GT (h.processor.tamerDetectDb.load(), 0.0f);

    h.set ("thrbyp", 1.0f);
    h.set ("harshbyp", 1.0f);
    h.set ("gatebyp", 1.0f);
    h.run (voiceSignal (fs, 24000));
    EXPECT_EQ (h.processor.compReductionDb.load(), 0.0f);
    EXPECT_EQ (h.processor.tamerDetectDb.load(), 0.0f);
    EXPECT_NEAR (h.processor.gateMeterDb.load(), 0.0f, 1.0e-4f);
}

TEST (VoiceChain, ExamplePresetCleansNoiseBetweenPhrasesAndKeepsTheSpeechLevel)
{
    // The same speech with and without a noise bed; the clean one tells speech from pauses.
    const int length = (int) (6.4 * fs);
    const auto clean = voiceSignal (fs, length, 0.0f);
    const auto noisy = voiceSignal (fs, length, 0.004f);

    ProcessorHarness h;
    juce::MemoryBlock preset;
    ASSERT_TRUE (juce::File (DRAVIX_EXAMPLES).getChildFile ("voice-clean.preset").loadFileAsData (preset));
    h.processor.setStateInformation (preset.getData(), (int) preset.getSize());
    h.prepare (fs);
    // Read once the preset is loaded and the chain prepared; it lines each output window up with
    // the input window it came from.
    const int latency = h.processor.getLatencySamples();
    auto out = h.run (noisy);

    // Gives the sum of squares, not the mean. The range is cut to the vector's bounds, so a window
    // that starts before 0 or runs past the end is allowed.
    const auto energy = [] (const std::vector<float>& x, int from, int to) {
        double e = 0.0;
        for (int i = std::max (from, 0); i < std::min (to, (int) x.size()); ++i)
            e += (double) x[(size_t) i] * x[(size_t) i];
        return e;
    };

    // Speech: windows where the clean voice is well up. Pauses: windows with no voice within
    // 150 ms before them (the release of the gate and the compressor belong to the phrase).
    double speechIn = 0, speechOut = 0, pauseIn = 0, pauseOut = 0;
    const int window = 960, margin = (int) (0.15 * fs);
    // Steps through windows of 20 ms. The latency is part of the end condition so that the delayed
    // output window still lies inside the signal.
    for (int start = (int) (1.6 * fs); start + window + latency < length; start += window) // after the first phrase
    {
        const double voice = energy (clean[0], start, start + window);
        const double in = energy (noisy[0], start, start + window);
        const double processed = energy (out[0], start + latency, start + latency + window);
        // The clean voice decides, because the noise bed would blur the border. A mean square of
        // 0.001 is -30 dB.
        if (voice / window > 1.0e-3)
        {
            speechIn += in;
            speechOut += processed;
        }
        else if (energy (clean[0], start - margin, start + window) == 0.0)
        {
            // The test for exactly zero works because the clean signal was made with a noise level
            // of 0. Windows that are neither loud nor fully silent, such as the tail of a phrase,
            // count for neither side.
            pauseIn += in;
            pauseOut += processed;
        }
    }
    // The noise in the pauses must fall to about a sixteenth of its energy, while speech may
    // change by no more than a factor of two either way. If no pause window were found, 0 / 0
    // would give NaN and the check would fail.
    EXPECT_LT (10.0 * std::log10 (pauseOut / pauseIn), -12.0);
    EXPECT_NEAR (10.0 * std::log10 (speechOut / speechIn), 0.0, 3.0);
}

TEST (VoiceChain, CornerSettingsNeverProduceNaNOrInfinity)
{
    std::vector<std::vector<float>> signals;
    signals.push_back (std::vector<float> (24000, 0.0f));
    signals.push_back (noise (24000, 3, 1.0f));
    std::vector<float> square (24000), sweep (24000);
    for (size_t i = 0; i < square.size(); ++i)
    {
        // 40 samples up and 40 down make a full-scale square wave of 600 Hz.
        square[i] = (i / 40) % 2 == 0 ? 1.0f : -1.0f;
        const double t = (double) i / fs;
        // The frequency is the derivative of the phase, 20 + 40000 t, so over this half second it
        // climbs from 20 Hz to about 20 kHz, still below half the sample rate.
        sweep[i] = (float) std::sin (2.0 * M_PI * (20.0 * t + 0.5 * 40000.0 * t * t));
    }
    signals.push_back (square);
    signals.push_back (sweep);

    using Settings = std::vector<std::pair<const char*, float>>;
    const Settings corners[] = {
        { { "gain", 36 }, { "out", 24 }, { "clar", 9 }, { "body", 12 }, { "enh", 100 }, { "enhs", 2 }, { "harshbyp", 0 }, { "harsh", 42 } },
        { { "gain", 36 }, { "nrbyp", 0 }, { "nr", 24 }, { "gatebyp", 0 }, { "gate", -30 }, { "thr", -50 }, { "enhad", 0 } },
        { { "hpf", 200 }, { "clarf", 10000 }, { "thr", -50 }, { "enh", 100 }, { "enhad", 1 }, { "enhs", 0 }, { "out", -12 } },
        { { "gate", -80 }, { "gatebyp", 0 }, { "nrbyp", 0 }, { "nr", 0 }, { "bodyv", 1 }, { "body", 12 }, { "harshhi", 1 }, { "harshbyp", 0 } },
        { { "fq1on", 1 }, { "fq1g", 18 }, { "fq1q", 30 }, { "fq1f", 20000 }, { "fq2on", 1 }, { "fq2t", 5 }, { "fq2g", 18 }, { "fq2f", 20000 },
          { "fq3on", 1 }, { "fq3dyn", 1 }, { "fq3rng", 18 }, { "fq3athr", 0 }, { "fq3thr", -70 }, { "fq3att", 0.1f }, { "fq3aatt", 0 } },
    };

    for (size_t c = 0; c < std::size (corners); ++c)
        for (size_t s = 0; s < signals.size(); ++s)
        {
            // A new harness for each pair, so that no filter state or setting from one case
            // carries into the next.
            ProcessorHarness h;
            for (auto& [id, v] : corners[c])
                h.set (id, v);
            h.prepare (fs);
            // 333 does not divide 24000, so the signal is not a whole number of blocks.
            const auto out = h.run ({ signals[s], signals[s] }, 333);
            for (const auto& ch : out)
                for (float x : ch)
                    ASSERT_TRUE (std::isfinite (x)) << "corner " << c << ", signal " << s;
        }
}

TEST (VoiceChain, Avx512FormsGiveThePlainFormsResultsBitForBit)
{
    if (! kel::avx512Loops())
        GTEST_SKIP() << "no AVX-512 here";

    using Settings = std::vector<std::pair<const char*, float>>;
    const Settings settings[] = {
        { { "nr", 24 }, { "gate", -45 }, { "body", 3 }, { "enh", 20 }, { "enhad", 1 }, { "harsh", 4 } },
        { { "nr", 12 }, { "body", 12 }, { "clar", 6 }, { "thr", -30 }, { "enh", 80 }, { "enhs", 2 }, { "harsh", 42 },
          { "harshhi", 1 }, { "fq1on", 1 }, { "fq1dyn", 1 }, { "fq1f", 3000 } },
        // Six sections in the cascade, in two runs, and three detectors.
        { { "fq1on", 1 }, { "fq1dyn", 1 }, { "fq1f", 200 }, { "fq2on", 1 }, { "fq2f", 700 }, { "fq2g", 3 },
          { "fq3on", 1 }, { "fq3dyn", 1 }, { "fq3f", 2500 }, { "fq4on", 1 }, { "fq4f", 5000 }, { "fq4g", -3 },
          { "fq5on", 1 }, { "fq5dyn", 1 }, { "fq5f", 9000 }, { "fq6on", 1 }, { "fq6f", 12000 }, { "fq6g", 2 } },
    };
    const auto voice = voiceSignal (fs, 96000, 0.01f);
    const auto render = [&] (const Settings& s, bool avx512, size_t channels) {
        // The switch is global, so it is set before the harness exists, and preparing and running
        // both see the same form.
        kel::useAvx512Loops (avx512);
        ProcessorHarness h;
        for (auto& [id, v] : s)
            h.set (id, v);
        h.prepare (fs);
        auto out = h.run (std::vector<std::vector<float>> (voice.begin(), voice.begin() + (long) channels), 333);
        // Back to the state the test began in: the skip above means the loops were on at the
        // start, and later tests should find them so.
        kel::useAvx512Loops (true);
        return out;
    };
    // Mono and stereo are both compared, and each pair of renders gets the same voice and
    // settings, so a difference can come only from the switch.
    for (size_t c = 0; c < std::size (settings); ++c)
        for (size_t channels : { 1u, 2u })
            EXPECT_TRUE (render (settings[c], false, channels) == render (settings[c], true, channels))
                << "settings " << c << ", " << channels << " channel(s)";
}
