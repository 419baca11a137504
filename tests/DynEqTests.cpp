#include "ProcessorHarness.h"
#include "Response.h"
#include "eq/FreeEq.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;

// The equaliser stage on its own, bound to a processor's parameters.
struct Stage : ProcessorHarness
{
    Stage()
    {
        processor.dynEq.attach (processor.apvts, "fq");
        processor.dynEq.prepare (fs);
    }

    void band (int b, int type, float f, float g, float q = 1.0f)
    {
        const auto id = [b] (const char* s) { return kel::FreeEq::pid (b, s, "fq"); };
        set (id ("on").toRawUTF8(), 1.0f);
        set (id ("t").toRawUTF8(), (float) type);
        set (id ("f").toRawUTF8(), f);
        set (id ("g").toRawUTF8(), g);
        set (id ("q").toRawUTF8(), q);
    }

    void dynamic (int b, float range, float manualThreshold)
    {
        const auto id = [b] (const char* s) { return kel::FreeEq::pid (b, s, "fq"); };
        set (id ("dyn").toRawUTF8(), 1.0f);
        set (id ("rng").toRawUTF8(), range);
        set (id ("athr").toRawUTF8(), manualThreshold > 0.0f ? 1.0f : 0.0f);
        if (manualThreshold <= 0.0f)
            set (id ("thr").toRawUTF8(), manualThreshold);
    }

    std::vector<float> process (std::vector<float> x, int block = 512)
    {
        for (size_t start = 0; start < x.size(); start += (size_t) block)
        {
            float* channels[] = { x.data() + start };
            processor.dynEq.process (channels, 1, (int) std::min ((size_t) block, x.size() - start));
        }
        return x;
    }
};

double settledGainDb (Stage& s, double f, float amplitude = 0.25f)
{
    const auto in = sine (f, fs, 48000, amplitude);
    return levelDb (in, s.process (in), 24000);
}
} // namespace

TEST (DynEq, StaticBandsApplyTheirDesignedResponse)
{
    struct Row { int type; float f, g, q; };
    const Row rows[] = { { 0, 1000, 6, 2 }, { 1, 200, -8, 1 }, { 2, 6000, 5, 1 }, { 5, 8000, 9, 1 }, { 5, 3000, -4, 1 },
                         { 3, 300, 0, 1 }, { 3, 300, 0, 2 }, { 3, 300, 0, 3 }, { 3, 300, 0, 4 }, { 4, 2000, 0, 1 }, { 4, 2000, 0, 4 } };
    for (const auto& r : rows)
    {
        kel::Biquad reference[4];
        const int n = kel::FreeEq::design (reference, r.type, fs, r.f, r.q, r.g);
        for (double f : { 100.0, 0.5 * r.f, (double) r.f, 2.0 * r.f, 12000.0 })
        {
            Stage s;
            s.band (0, r.type, r.f, r.g, r.q);
            EXPECT_NEAR (settledGainDb (s, f), responseDb (reference, n, f, fs), 0.02)
                << "type " << r.type << " at " << r.f << " Hz, slope " << r.q << ", measured at " << f << " Hz";
        }
    }
}

TEST (DynEq, DynamicBellSettlesByItsShareOfTheRange)
{
    // 6 kHz at 48 kHz puts a sample on every crest, so the detector reads the level exactly:
    // a 0.1 sine is at -20 dB.
    struct Row { float threshold; double expectedDb; };
    for (const Row r : { Row { -25.0f, -3.0 }, Row { -30.0f, -6.0 }, Row { -45.0f, -6.0 }, Row { -15.0f, 0.0 } })
    {
        Stage s;
        s.band (0, kel::FreeEq::bell, 6000.0f, 0.0f);
        s.dynamic (0, -6.0f, r.threshold);
        EXPECT_NEAR (settledGainDb (s, 6000.0, 0.1f), r.expectedDb, 0.02) << "threshold " << r.threshold;
        EXPECT_NEAR (s.processor.dynEq.liveGainDb[0].load(), r.expectedDb, 0.02);
        EXPECT_NEAR (s.processor.dynEq.liveLevelDb[0].load(), -20.0, 0.01);
        EXPECT_FLOAT_EQ (s.processor.dynEq.liveThresholdDb[0].load(), r.threshold);
    }
}

// The dynamic band's moves reach its own section and no other: a static bell and a three-section
// high-pass in front of it keep their responses.
TEST (DynEq, DynamicBandMovesOnlyItsOwnSection)
{
    Stage s;
    s.band (0, kel::FreeEq::bell, 300.0f, 6.0f);
    s.band (1, kel::FreeEq::highPass, 20.0f, 0.0f, 3.0f);
    s.band (2, kel::FreeEq::bell, 6000.0f, 0.0f);
    s.dynamic (2, -6.0f, -30.0f);
    EXPECT_NEAR (settledGainDb (s, 6000.0, 0.1f), -6.0, 0.1);
    EXPECT_NEAR (settledGainDb (s, 300.0, 0.001f), 6.0, 0.1); // too quiet for the dynamic band to act
}

TEST (DynEq, AutoThresholdLearnsOnlyAboveMinusSeventy)
{
    Stage quiet;
    quiet.band (0, kel::FreeEq::bell, 6000.0f, 0.0f);
    quiet.dynamic (0, -12.0f, 1.0f);
    const auto in = sine (6000.0, fs, 48000, 0.0001f); // -80 dB
    EXPECT_EQ (quiet.process (in), in);
    EXPECT_EQ (quiet.processor.dynEq.liveGainDb[0].load(), 0.0f);
    EXPECT_EQ (quiet.processor.dynEq.liveThresholdDb[0].load(), 0.0f);

    // A steady level is learnt, and the threshold sits 3 dB above it: no movement.
    Stage steady;
    steady.band (0, kel::FreeEq::bell, 6000.0f, 0.0f);
    steady.dynamic (0, -12.0f, 1.0f);
    EXPECT_NEAR (settledGainDb (steady, 6000.0, 0.1f), 0.0, 0.01);
    EXPECT_NEAR (steady.processor.dynEq.liveThresholdDb[0].load(), -17.0, 0.05);
}

TEST (DynEq, StaticCasesIgnoreTheDynamics)
{
    const auto loud = sine (1000.0, fs, 24000, 0.9f);

    // A pass type cannot be dynamic; a range of 0.05 dB or less is static.
    Stage pass;
    pass.band (0, kel::FreeEq::highPass, 1000.0f, 0.0f);
    pass.dynamic (0, -12.0f, -60.0f);
    EXPECT_NEAR (levelDb (loud, pass.process (loud), 12000), -3.01, 0.02);
    EXPECT_EQ (pass.processor.dynEq.liveGainDb[0].load(), 0.0f);

    Stage smallRange;
    smallRange.band (0, kel::FreeEq::bell, 1000.0f, 6.0f);
    smallRange.dynamic (0, 0.05f, -60.0f);
    EXPECT_NEAR (levelDb (loud, smallRange.process (loud), 12000), 6.0, 0.02);

    // A bell of 0.02 dB without dynamics is skipped altogether; 0.03 dB is not. The gain's
    // 0.1 dB step keeps hosts off such values, so they are written to the raw value directly.
    Stage skipped;
    skipped.band (0, kel::FreeEq::bell, 1000.0f, 0.0f);
    skipped.processor.apvts.getRawParameterValue ("fq1g")->store (0.02f);
    EXPECT_EQ (skipped.process (loud), loud);
    Stage kept;
    kept.band (0, kel::FreeEq::bell, 1000.0f, 0.0f);
    kept.processor.apvts.getRawParameterValue ("fq1g")->store (0.03f);
    EXPECT_NE (kept.process (loud), loud);

    // The equaliser's own bypass stops every band.
    Stage off;
    off.band (0, kel::FreeEq::bell, 1000.0f, 12.0f);
    off.set ("fqbyp", 1.0f);
    EXPECT_EQ (off.process (loud), loud);
}

TEST (DynEq, SteeperSlopeAddsASectionFromZeroState)
{
    Stage s;
    s.band (0, kel::FreeEq::highPass, 500.0f, 0.0f, 1.0f);
    const auto in = noise (4096, 17);
    const auto first = s.process (std::vector<float> (in.begin(), in.begin() + 2048));
    s.set ("fq1q", 2.0f);
    const auto second = s.process (std::vector<float> (in.begin() + 2048, in.end()));

    // Reference: one section carried across, redesigned in place, and a fresh second section.
    kel::Biquad ref[4];
    kel::FreeEq::design (ref, kel::FreeEq::highPass, fs, 500.0, 1.0, 0.0);
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_NEAR (first[i], ref[0].process (in[i]), 1.0e-6f);
    kel::FreeEq::design (ref, kel::FreeEq::highPass, fs, 500.0, 2.0, 0.0);
    ref[1].reset();
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_NEAR (second[i], ref[1].process (ref[0].process (in[2048 + i])), 1.0e-6f) << i;
}

TEST (DynEq, SoloLetsThroughTheBandsRegionFromZeroState)
{
    struct Row { double f; double expectedDb; };
    for (const Row r : { Row { 50.0, -0.26 }, Row { 100.0, -3.01 }, Row { 1000.0, -40.0 } })
    {
        // The band is off and the plug-in bypassed: the audition does not care.
        ProcessorHarness h;
        h.set ("fq1t", kel::FreeEq::highPass);
        h.set ("fq1f", 100.0f);
        h.set ("bypass", 1.0f);
        h.prepare (fs);
        h.processor.soloBand = 0;
        const auto in = sine (r.f, fs, 48000);
        EXPECT_NEAR (levelDb (in, h.run ({ in })[0], 24000), r.expectedDb, 0.1) << r.f;
    }

    Stage s;
    s.band (2, kel::FreeEq::bell, 2000.0f, 0.0f, 4.0f);
    const auto in = noise (512, 5);
    const auto audition = [&s] (std::vector<float> x, int band) {
        float* channels[] = { x.data() };
        s.processor.dynEq.audition (channels, 1, (int) x.size(), band);
        return x;
    };
    const auto fresh = audition (in, 2);
    EXPECT_NE (audition (in, 2), fresh); // carried on while it lasts
    audition (in, -1);
    EXPECT_EQ (audition (in, 2), fresh);
}

TEST (DynEq, ABandAboveTheHighestDesignableFrequencyStillHearsAndSolos)
{
    // 10 kHz at a 16 kHz rate is designed at 0.45 of the rate, 7.2 kHz: the detector and the
    // audition listen there, not at the Nyquist frequency, where a band-pass hears nothing.
    constexpr double rate = 16000.0;
    Stage s;
    s.processor.dynEq.prepare (rate);
    s.band (0, kel::FreeEq::bell, 10000.0f, 0.0f);
    s.dynamic (0, -6.0f, -30.0f);
    const auto loud = sine (7200.0, rate, 16000, 0.3f);
    s.process (loud);
    EXPECT_NEAR (s.processor.dynEq.liveGainDb[0].load(), -6.0, 0.5);

    std::vector<float> solo = loud;
    float* channels[] = { solo.data() };
    s.processor.dynEq.audition (channels, 1, (int) solo.size(), 0);
    EXPECT_GT (rmsDb (solo, 8000, 16000) - rmsDb (loud, 8000, 16000), -6.0);
}

TEST (DynEq, PumpsByItsRangeOnLoudAndQuietSeconds)
{
    Stage s;
    s.band (0, kel::FreeEq::bell, 6000.0f, 0.0f);
    s.dynamic (0, -6.0f, -30.0f);
    s.set ("fq1arel", 0.0f); // manual release of 150 ms; the automatic attack at 6 kHz is 1 ms
    s.set ("fq1rel", 150.0f);

    for (int second = 0; second < 4; ++second)
    {
        const bool loud = second % 2 == 0;
        const auto in = sine (6000.0, fs, 48000, loud ? 0.3f : 0.003f); // -10.5 dB or -50.5 dB
        std::vector<float> gains;
        for (int block = 0; block < 100; ++block)
        {
            s.process (std::vector<float> (in.begin() + block * 480, in.begin() + (block + 1) * 480), 480);
            gains.push_back (s.processor.dynEq.liveGainDb[0].load());
        }
        SCOPED_TRACE (second);
        EXPECT_NEAR (gains.back(), loud ? -6.0 : 0.0, 0.01);
        if (loud)
            EXPECT_NEAR (gains[1], -6.0, 0.01); // down within 20 ms
        else
            EXPECT_NEAR (gains[14], -6.0 * std::exp (-(14 * 480 + 16) / (0.15 * fs)), 0.1); // about one release time in
    }
}

TEST (DynEq, StereoChannelsRunTheSameBandsIndependently)
{
    // Two dynamic bands behind a three-section high-pass, so that the moving sections sit among
    // fixed ones.
    const auto setUp = [] (Stage& s) {
        s.band (0, kel::FreeEq::lowShelf, 150.0f, 4.0f);
        s.band (3, kel::FreeEq::highPass, 60.0f, 0.0f, 3.0f);
        s.band (6, kel::FreeEq::bell, 2500.0f, -5.0f, 3.0f);
        s.dynamic (6, -6.0f, -60.0f);
        s.band (7, kel::FreeEq::highShelf, 8000.0f, 2.0f);
        s.dynamic (7, 6.0f, -60.0f);
    };
    Stage stereo, left, right;
    for (auto* s : { &stereo, &left, &right })
        setUp (*s);

    auto l = noise (3000, 21), r = noise (3000, 22);
    const auto monoL = left.process (l, 300), monoR = right.process (r, 300);
    for (size_t start = 0; start < l.size(); start += 300)
    {
        float* channels[] = { l.data() + start, r.data() + start };
        stereo.processor.dynEq.process (channels, 2, 300);
    }
    EXPECT_EQ (l, monoL);
    EXPECT_EQ (r, monoR);
    EXPECT_LT (stereo.processor.dynEq.liveGainDb[6].load(), -0.5f); // the dynamics did move
    EXPECT_GT (stereo.processor.dynEq.liveGainDb[7].load(), 0.5f);
}
