#include "ProcessorHarness.h"
#include "dsp/BodyStage.h"
#include "dsp/Compressor.h"
#include "dsp/Denoiser.h"
#include "dsp/Enhancer.h"
#include "dsp/Gate.h"
#include "dsp/Tamer.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;

double toDb (double x) { return 20.0 * std::log10 (x); }

// Level of a tone at f in x[from, end), from its projection on a sine and a cosine.
double toneLevel (const std::vector<float>& x, double f, size_t from)
{
    double s = 0.0, c = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        s += x[i] * std::sin (2.0 * M_PI * f * (double) i / fs);
        c += x[i] * std::cos (2.0 * M_PI * f * (double) i / fs);
    }
    return 2.0 * std::sqrt (s * s + c * c) / (double) (x.size() - from);
}

} // namespace

TEST (Denoiser, NoReductionIsAPureDelayOfOneFrame)
{
    for (const auto& [rate, frame] : { std::pair { 48000.0, 1024 }, std::pair { 96000.0, 2048 } })
    {
        Denoiser d;
        d.prepare (rate);
        ASSERT_EQ (d.frameSize(), frame);
        const auto in = noise (8 * frame, 3);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float y = d.process (in[i], 1.0f);
            ASSERT_NEAR (y, i < (size_t) frame ? 0.0f : in[i - (size_t) frame], 2.0e-6f) << rate << " Hz, sample " << i;
        }
    }
}

TEST (Denoiser, SilenceStaysSilentAndTeachesNothing)
{
    Denoiser d;
    d.prepare (fs);
    for (float x : noise (48000, 4, 0.01f))
        d.process (x, 0.1f);
    for (int i = 0; i < 1024; ++i) // until the frames hold nothing but silence
        d.process (0.0f, 0.1f);
    const auto learnt = d.noiseEstimate();

    std::vector<float> out;
    for (int i = 0; i < 48000; ++i)
        out.push_back (d.process (0.0f, 0.1f));
    EXPECT_EQ (d.noiseEstimate(), learnt);
    for (size_t i = 1024; i < out.size(); ++i) // after the tail of the last noisy frames
        ASSERT_EQ (out[i], 0.0f) << i;
}

TEST (Denoiser, SteadyNoiseIsPulledDownToTheFloorWhileAToneAboveItPasses)
{
    Denoiser d;
    d.prepare (fs);
    const float floor = std::pow (10.0f, -24.0f / 20.0f);
    const auto hiss = noise (5 * 48000, 5, 0.003f);
    std::vector<float> out;
    for (float x : hiss)
        out.push_back (d.process (x, floor));
    // Once learnt (after a second), the noise sits close to 24 dB down.
    EXPECT_NEAR (rmsDb (out, 2 * 48000, 5 * 48000) - rmsDb (hiss, 2 * 48000, 5 * 48000), -24.0, 1.5);

    const auto tone = sine (1000.0, fs, 48000, 0.3f);
    std::vector<float> mixed (tone.size()), toneOut;
    for (size_t i = 0; i < tone.size(); ++i)
        toneOut.push_back (d.process (tone[i] + hiss[i], floor));
    std::vector<float> aligned (toneOut.begin() + 1024, toneOut.end());
    aligned.resize (tone.size(), 0.0f);
    EXPECT_NEAR (toDb (toneLevel (aligned, 1000.0, 4800) / 0.3), 0.0, 0.5);
}

TEST (Denoiser, ResetStartsTheModelAgain)
{
    Denoiser d;
    d.prepare (fs);
    for (float x : noise (96000, 6, 0.1f))
        d.process (x, 0.1f);
    const float loudModel = d.noiseEstimate()[100];

    d.reset();
    for (float x : noise (24000, 7, 0.001f))
        d.process (x, 0.1f);
    EXPECT_LT (d.noiseEstimate()[100], loudModel * 1.0e-3f); // 40 dB quieter, learnt from scratch
}

TEST (Denoiser, TheNoiseModelClimbsOneAndAHalfDecibelsASecond)
{
    // Noise that steps up by 10 dB, less than the 14.8 dB that lets the model jump: every bin's
    // estimate then creeps up at the specified 1.5 dB a second, whatever the noise does in it.
    Denoiser d;
    d.prepare (fs);
    for (float x : noise (2 * 48000, 11, 0.01f))
        d.process (x, 0.1f);

    const auto louder = noise (5 * 48000, 12, 0.0316f);
    const auto meanDb = [&d] {
        double sum = 0.0;
        for (size_t k = 10; k < 500; ++k)
            sum += 10.0 * std::log10 (d.noiseEstimate()[k]);
        return sum / 490.0;
    };
    std::vector<double> seconds;
    for (size_t i = 0; i < louder.size(); ++i)
    {
        if (i % 48000 == 0)
            seconds.push_back (meanDb());
        d.process (louder[i], 0.1f);
    }
    EXPECT_NEAR ((seconds[4] - seconds[1]) / 3.0, 1.5, 0.05);
}

namespace
{
// One sample through the gate or the compressor.
float step (Gate& g, float h0, float h1)
{
    float gain = 0.0f;
    g.process (&h0, &h1, &gain, 1);
    return gain;
}

float step (Compressor& c, float peak)
{
    float gain = 0.0f;
    c.process (&peak, &gain, 1);
    return gain;
}
} // namespace

TEST (Gate, StaticCurveKneeAndDepth)
{
    // A steady level, so that the peak envelope reads it exactly.
    struct Row { float overThresholdDb; double expectedDb; };
    for (const Row r : { Row { 3.0f, 0.0 }, Row { 10.0f, 0.0 }, Row { 0.0f, -0.375 }, Row { -3.0f, -1.5 },
                         Row { -10.0f, -5.0 }, Row { -23.0f, -10.0 }, Row { -40.0f, -10.0 } })
    {
        Gate g;
        g.prepare (fs);
        g.setParameters (true, -40.0f);
        const float level = std::pow (10.0f, (-40.0f + r.overThresholdDb) / 20.0f);
        float gain = 1.0f;
        for (int i = 0; i < 96000; ++i)
            gain = step (g, level, -level * 0.5f);
        // The release's float steps stall a few thousandths of a dB short of the target.
        EXPECT_NEAR (toDb (gain), r.expectedDb, 0.005) << r.overThresholdDb;
        EXPECT_NEAR (g.takeMeterDb(), -r.expectedDb, 0.005);
    }
}

TEST (Gate, HoldsThenReleasesAndReopensQuickly)
{
    Gate g;
    g.prepare (fs);
    g.setParameters (true, -40.0f);
    for (int i = 0; i < 4800; ++i)
        step (g, 0.1f, 0.0f);

    // Silence: the 60 ms peak decay takes the level under the knee (-37 dB) after 17 dB, at
    // sample 5637; the gain then holds for 100 ms (4800 samples) before the release starts.
    std::vector<float> gains;
    for (int i = 0; i < 2 * 48000; ++i)
        gains.push_back (step (g, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ (gains[10400], 1.0f);
    EXPECT_LT (gains[10480], 1.0f);
    const double floor = std::pow (10.0, -0.5);
    EXPECT_NEAR (gains.back(), floor, 0.002);

    // The signal returns: the gain reopens with the 2 ms attack.
    float gain = 0.0f;
    for (int i = 0; i < 96; ++i)
        gain = step (g, 0.1f, 0.0f);
    EXPECT_NEAR (gain, 1.0 - (1.0 - floor) * std::exp (-1.0), 0.01);

    // Switched off, it opens within a few milliseconds and the meter reads 0.
    g.setParameters (false, -40.0f);
    for (int i = 0; i < 48000; ++i)
        step (g, 0.0f, 0.0f);
    g.takeMeterDb();
    step (g, 0.0f, 0.0f);
    EXPECT_NEAR (g.takeMeterDb(), 0.0f, 1.0e-4f);
}

TEST (Compressor, StaticCurveAndMakeUp)
{
    struct Row { bool on; float threshold, levelDb; double expectedGainDb, expectedReduction; };
    const Row rows[] = { { true, 0.0f, 0.0f, -0.6667, 0.6667 }, { true, 0.0f, -4.5f, 0.0, 0.0 },
                         { true, -30.0f, -10.0f, -3.3333, 13.3333 }, { true, -30.0f, -30.0f, 10.0 - 2.0 / 3.0, 2.0 / 3.0 },
                         { false, -30.0f, -10.0f, 0.0, 0.0 } };
    for (const auto& r : rows)
    {
        Compressor c;
        c.prepare (fs);
        c.setParameters (r.on, r.threshold, 1.0f, 0);
        const float p = std::pow (10.0f, r.levelDb / 20.0f);
        float gain = 1.0f;
        for (int i = 0; i < 96000; ++i)
            gain = step (c, p);
        EXPECT_NEAR (toDb (gain), r.expectedGainDb, 0.001) << r.threshold << " / " << r.levelDb;
        EXPECT_NEAR (c.takeReductionDb(), r.expectedReduction, 0.001);
    }
}

// The detector follows a step in level in dB, as a one-pole filter with a 4 ms attack and a 150 ms
// release; above the knee the reduction is two thirds of the detector's excess over the threshold,
// so the gain after n samples of a step has a closed form.
TEST (Compressor, AttackAndReleaseFollowTheirTimeConstants)
{
    constexpr float threshold = -40.0f;
    const double makeUp = -threshold / 3.0;
    const auto gainDbAt = [&] (double detectorDb) { return makeUp - 2.0 / 3.0 * (detectorDb - threshold); };
    const auto settle = [] (Compressor& c, float levelDb) {
        for (int i = 0; i < 96000; ++i)
            step (c, std::pow (10.0f, levelDb / 20.0f));
    };

    struct Row { const char* what; float fromDb, toDb; double timeConstant; int samples; };
    for (const Row r : { Row { "attack", -60.0f, -10.0f, 0.004, 192 }, Row { "attack, twice as long", -60.0f, -10.0f, 0.004, 384 },
                         Row { "release", -10.0f, -30.0f, 0.15, 7200 }, Row { "release, a third", -10.0f, -30.0f, 0.15, 2400 } })
    {
        SCOPED_TRACE (r.what);
        Compressor c;
        c.prepare (fs);
        c.setParameters (true, threshold, 1.0f, 0);
        settle (c, r.fromDb);
        float gain = 1.0f;
        for (int i = 0; i < r.samples; ++i)
            gain = step (c, std::pow (10.0f, r.toDb / 20.0f));
        const double detector = r.toDb + (r.fromDb - r.toDb) * std::exp (-r.samples / (r.timeConstant * fs));
        ASSERT_GT (detector - threshold, 4.0) << "the check needs the detector above the knee";
        EXPECT_NEAR (toDb (gain), gainDbAt (detector), 0.05);
    }
}

TEST (Compressor, AWeightOfZeroLeavesTheChannelAlone)
{
    Compressor c;
    c.prepare (fs);
    c.setParameters (true, -40.0f, 0.0f, 0);
    float gain = 0.0f;
    for (int i = 0; i < 48000; ++i)
        gain = step (c, 0.5f);
    EXPECT_NEAR (gain, 1.0f, 1.0e-6f);
}

// Runs a signal through a body stage in blocks.
std::vector<float> runBody (BodyStage& body, std::vector<float> x, float weight = 1.0f)
{
    for (size_t start = 0; start < x.size(); start += BodyStage::maxBlock)
        body.process (x.data() + start, x.data() + start, (int) std::min ((size_t) BodyStage::maxBlock, x.size() - start), weight);
    return x;
}

TEST (Body, TransparentAtZeroAndFullBoostWhileSettling)
{
    const auto in = sine (110.0, fs, 96000, 0.1f);
    BodyStage off;
    off.prepare (fs);
    off.setParameters (0.0f, 110.0f);
    EXPECT_EQ (runBody (off, in), in);

    // A = 12: the full 12 dB during the first 0.3 s, then the knee at the band's own level.
    BodyStage body;
    body.prepare (fs);
    body.setParameters (12.0f, 110.0f);
    const auto out = runBody (body, in);
    EXPECT_NEAR (rmsDb (out, 4800, 12000) - rmsDb (in, 4800, 12000), 12.0, 0.15);
    const double s = 0.75; // 1 - 1 / (1 + 12 / 4)
    // The envelope's ripple on a steady tone spreads the level over the knee a little.
    EXPECT_NEAR (rmsDb (out, 72000, 96000) - rmsDb (in, 72000, 96000), 12.0 - s * 9.0 / 12.0, 0.2);

    // The band steps up 4 dB over its settled reference: boosted by 12 - 0.75 x 4 = 9 dB.
    const auto louder = sine (110.0, fs, 2400, 0.1f * std::pow (10.0f, 0.2f));
    const auto stepOut = runBody (body, louder);
    EXPECT_NEAR (rmsDb (stepOut, 960, 2400) - rmsDb (louder, 960, 2400), 9.0, 0.25);

    // Held down by an automixer, the plain boost applies.
    BodyStage held;
    held.prepare (fs);
    held.setParameters (12.0f, 110.0f);
    const auto heldOut = runBody (held, in, 0.2f);
    EXPECT_NEAR (rmsDb (heldOut, 72000, 96000) - rmsDb (in, 72000, 96000), 12.0, 0.1);
}

TEST (Enhancer, WetCurve)
{
    struct Row { float percent, wet; };
    for (const Row r : { Row { 0, 0 }, Row { 25, 0.0358f }, Row { 50, 0.2602f }, Row { 60, 0.41344f }, Row { 100, 1.0f },
                         Row { -5, 0 }, Row { 140, 1.0f } })
        EXPECT_NEAR (kel::Enhancer::wetFromPercent (r.percent), r.wet, 1.0e-6f) << r.percent;
}

TEST (Enhancer, AdaptiveDriveMakesTheEffectIndependentOfLevel)
{
    const auto addedDb = [] (bool adaptive, float level) {
        kel::Enhancer e;
        e.adaptive = adaptive;
        e.prepare (fs);
        double in = 0.0, added = 0.0;
        const std::vector<float> wet (256, 0.5f);
        std::vector<float> x (256), y (256);
        for (int block = 0; block < 4 * 48000 / 256; ++block)
        {
            for (int i = 0; i < 256; ++i)
            {
                const double t = (block * 256 + i) / fs;
                x[(size_t) i] = level * (float) (std::sin (2.0 * M_PI * 220.0 * t) + 0.5 * std::sin (2.0 * M_PI * 2500.0 * t));
            }
            e.process (x.data(), wet.data(), y.data(), 256, 0.0f);
            if (block * 256 > 3 * 48000)
                for (size_t i = 0; i < 256; ++i)
                {
                    in += (double) x[i] * x[i];
                    added += (double) (y[i] - x[i]) * (y[i] - x[i]);
                }
        }
        return 10.0 * std::log10 (added / in);
    };
    EXPECT_NEAR (addedDb (true, 0.3f), addedDb (true, 0.03f), 0.1);
    EXPECT_GT (std::abs (addedDb (false, 0.3f) - addedDb (false, 0.03f)), 1.0);
}

// Runs a signal through a tamer in blocks; returns the output and the largest reading.
std::pair<std::vector<float>, float> runTamer (kel::Tamer& t, std::vector<float> x)
{
    float detect = 0.0f;
    for (size_t start = 0; start < x.size(); start += kel::Tamer::maxBlock)
    {
        const int n = (int) std::min ((size_t) kel::Tamer::maxBlock, x.size() - start);
        detect = std::max (detect, t.process (x.data() + start, x.data() + start, n));
    }
    return { x, detect };
}

TEST (Tamer, DetectsWithoutCuttingAtTheBottomOfItsRange)
{
    // A voice-like low buzz with a piercing 3 kHz component on top.
    std::vector<float> harsh;
    for (int i = 0; i < 2 * 48000; ++i)
        harsh.push_back ((float) (0.2 * std::sin (2.0 * M_PI * 150.0 * i / fs) + 0.2 * std::sin (2.0 * M_PI * 3000.0 * i / fs)));

    kel::Tamer quiet;
    quiet.prepare (fs);
    quiet.setParameters (0.05f, false);
    const auto [untouched, detect] = runTamer (quiet, harsh);
    EXPECT_EQ (untouched, harsh);
    EXPECT_GT (detect, 10.0f);

    kel::Tamer active;
    active.prepare (fs);
    active.setParameters (40.0f, true);
    const auto out = runTamer (active, harsh).first;
    EXPECT_LT (toDb (toneLevel (out, 3000.0, 48000) / toneLevel (harsh, 3000.0, 48000)), -3.0);
    EXPECT_NEAR (toDb (toneLevel (out, 150.0, 48000) / toneLevel (harsh, 150.0, 48000)), 0.0, 0.2);

    // Below -60 dBFS nothing is detected any more, and the reading falls away.
    runTamer (active, sine (3000.0, fs, 48000, 0.0005f));
    EXPECT_LT (active.detect, 0.01f);
}

TEST (Tamer, CutsAHarshToneInThePresenceRegionAndHarderWhenHigh)
{
    // A voice-like buzz with a narrow tone on top: at 3 kHz it is harsh, at 300 Hz it is not.
    const auto material = [] (double toneHz) {
        std::vector<float> x;
        for (int i = 0; i < 2 * 48000; ++i)
            x.push_back ((float) (0.2 * std::sin (2.0 * M_PI * 150.0 * i / fs) + 0.2 * std::sin (2.0 * M_PI * toneHz * i / fs)));
        return x;
    };
    const auto toneChangeDb = [&material] (double toneHz, bool high) {
        kel::Tamer t;
        t.prepare (fs);
        t.setParameters (25.0f, high); // the cut stays well below its 18 dB ceiling
        const auto in = material (toneHz);
        return toDb (toneLevel (runTamer (t, in).first, toneHz, 48000) / toneLevel (in, toneHz, 48000));
    };

    // Above the knee each dB of excess removes 0.75 dB ("Normal") or 0.875 dB ("High").
    const double normal = toneChangeDb (3000.0, false), high = toneChangeDb (3000.0, true);
    EXPECT_LT (normal, -3.0);
    EXPECT_NEAR (high / normal, 0.875 / 0.75, 0.05);
    EXPECT_NEAR (toneChangeDb (300.0, true), 0.0, 0.2);
}

TEST (Tamer, BrightMaterialIsLeftAlone)
{
    kel::Tamer t;
    t.prepare (fs);
    t.setParameters (42.0f, true);
    EXPECT_EQ (runTamer (t, noise (2 * 48000, 9, 0.3f)).second, 0.0f);
}
