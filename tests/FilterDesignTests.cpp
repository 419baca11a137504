/*
 * Checks the equaliser's filter designs against closed-form figures: centre gains, plateaus,
 * Butterworth slopes and the upper frequency limit. Each test designs a set of biquad sections and
 * reads their combined response in decibels from the coefficients; two tests also run a sine
 * through a section, so that the running filter and the computed response are held to the same
 * figure. The last test covers redesigning a filter that already holds state.
 */
#include "Response.h"
#include "eq/FreeEq.h"

#include <gtest/gtest.h>

using kel::Biquad;
using kel::FreeEq;

namespace
{
constexpr double fs = 48000.0;

struct Design
{
    // Room for four sections, the most a pass filter uses; n says how many of them the design
    // filled, and the response is taken over those alone.
    Biquad s[4];
    int n = 0;
    double db (double f, double rate = fs) const { return responseDb (s, n, f, rate); }
};

Design design (int type, double f, double q, double g, double rate = fs)
{
    Design d;
    d.n = FreeEq::design (d.s, type, rate, f, q, g);
    return d;
}

// Digital Butterworth of order 2n after the bilinear transform: the analog magnitude at the
// pre-warped frequencies.
double butterworthDb (bool highPass, int sections, double f, double fc)
{
    // The bilinear transform maps a digital frequency f to tan (pi f / fs), so the ratio is taken
    // between warped frequencies. At f = fc it is 1 and the result is -10 log10 (2) = -3.01 dB for
    // any number of sections.
    const double ratio = std::tan (M_PI * f / fs) / std::tan (M_PI * fc / fs);
    const double r = highPass ? 1.0 / ratio : ratio;
    return -10.0 * std::log10 (1.0 + std::pow (r, 4.0 * sections));
}
} // namespace

TEST (FilterDesign, BellGivesItsGainAtTheCentreAndNothingFarAway)
{
    for (double g : { -18.0, -6.0, 3.0, 18.0 })
        for (double q : { 0.3, 1.0, 8.0 })
        {
            const auto d = design (FreeEq::bell, 1000.0, q, g);
            EXPECT_EQ (d.n, 1);
            EXPECT_NEAR (d.db (1000.0), g, 0.01) << g << " dB, q " << q;
            EXPECT_NEAR (d.db (1.0), 0.0, 0.01);
        }

    // The same figure measured with a sine through the running section.
    auto d = design (FreeEq::bell, 2000.0, 2.0, 9.0);
    EXPECT_NEAR (measuredGainDb ([&] (float x) { return d.s[0].process (x); }, 2000.0, fs, 4800, 48000), 9.0, 0.02);

    // Any type index outside 1..5 designs a bell.
    EXPECT_NEAR (design (17, 1000.0, 1.0, 6.0).db (1000.0), 6.0, 0.01);
}

TEST (FilterDesign, PassTypesAreButterworthCascades)
{
    for (bool hp : { true, false })
        for (int n = 1; n <= 4; ++n)
        {
            // For the pass types the q argument carries the number of sections. The 12 dB of gain
            // must have no effect: the corner is still expected at -3.01 dB.
            const auto d = design (hp ? FreeEq::highPass : FreeEq::lowPass, 1000.0, n, 12.0);
            ASSERT_EQ (d.n, n);
            EXPECT_NEAR (d.db (1000.0), -3.0103, 0.01) << (hp ? "high" : "low") << " pass, " << n << " sections";
            for (double f : { 100.0, 250.0, 500.0, 2000.0, 4000.0, 10000.0 })
                EXPECT_NEAR (d.db (f), butterworthDb (hp, n, f, 1000.0), 0.02) << f << " Hz, " << n << " sections";
        }

    auto hp = design (FreeEq::highPass, 500.0, 1.0, 0.0);
    EXPECT_NEAR (measuredGainDb ([&] (float x) { return hp.s[0].process (x); }, 500.0, fs, 4800, 48000), -3.01, 0.02);
}

TEST (FilterDesign, SlopeRoundsHalvesToEvenAndClampsToOneToFour)
{
    struct Row { double q; int sections; };
    // 1.5 and 2.5 both give 2, as halves go to the even neighbour, while 3.5 gives 4. 0.3 would
    // round to 0 and is raised to 1; 30 is held at 4.
    const Row rows[] = { { 0.3, 1 }, { 1.0, 1 }, { 1.49, 1 }, { 1.5, 2 }, { 2.5, 2 }, { 2.51, 3 },
                         { 3.5, 4 }, { 30.0, 4 } };
    for (const auto& r : rows)
    {
        EXPECT_EQ (design (FreeEq::highPass, 100.0, r.q, 0.0).n, r.sections) << "q " << r.q;
        EXPECT_EQ (design (FreeEq::lowPass, 100.0, r.q, 0.0).n, r.sections) << "q " << r.q;
    }
}

TEST (FilterDesign, ShelvesReachTheirPlateaus)
{
    for (double g : { -12.0, 6.0 })
    {
        const auto low = design (FreeEq::lowShelf, 300.0, 5.0, g);
        EXPECT_NEAR (low.db (0.5), g, 0.01);
        // 23999 Hz lies just under half the sample rate, the top of the digital range, where a low
        // shelf must be back at 0 dB.
        EXPECT_NEAR (low.db (23999.0), 0.0, 0.01);
        EXPECT_NEAR (low.db (300.0), g / 2.0, 0.01); // the shelf's midpoint sits at its corner

        const auto high = design (FreeEq::highShelf, 5000.0, 0.5, g);
        EXPECT_NEAR (high.db (0.5), 0.0, 0.01);
        EXPECT_NEAR (high.db (23999.0), g, 0.01);
        EXPECT_NEAR (high.db (5000.0), g / 2.0, 0.01);
    }
}

TEST (FilterDesign, ZeroGainIsTransparent)
{
    for (int type : { FreeEq::bell, FreeEq::lowShelf, FreeEq::highShelf, FreeEq::air })
    {
        const auto d = design (type, 1234.0, 0.7, 0.0);
        for (double f : { 20.0, 1234.0, 15000.0 })
            EXPECT_NEAR (d.db (f), 0.0, 1.0e-4) << "type " << type << " at " << f;
    }
}

TEST (FilterDesign, AirLiftsTheHighsAndATenthBelow)
{
    const auto boost = design (FreeEq::air, 10000.0, 1.0, 12.0);
    // G is the linear gain less one: 12 dB is a factor of 3.981, so G = 2.981. Far below the
    // corner a tenth of it remains, 1 + 0.298 = 1.298 or 2.27 dB; at half the sample rate all of
    // it does, 3.981 or 12 dB.
    const double G = std::pow (10.0, 12.0 / 20.0) - 1.0;
    EXPECT_NEAR (G, 2.981, 0.001);
    EXPECT_NEAR (boost.db (0.01), 20.0 * std::log10 (1.0 + 0.1 * G), 0.01);
    EXPECT_NEAR (boost.db (0.01), 2.27, 0.01);
    EXPECT_NEAR (boost.db (24000.0), 12.0, 0.01);

    // A cut is the exact reciprocal of the boost of the same size.
    const auto cut = design (FreeEq::air, 3000.0, 1.0, -6.0);
    const auto lift = design (FreeEq::air, 3000.0, 1.0, 6.0);
    for (double f : { 20.0, 500.0, 3000.0, 8000.0, 20000.0 })
        EXPECT_NEAR (cut.db (f) + lift.db (f), 0.0, 1.0e-4) << f;
}

TEST (FilterDesign, FrequenciesAboveTheLimitAreDesignedAtIt)
{
    for (int type = 0; type <= 5; ++type)
    {
        const auto above = design (type, 30000.0, 2.0, 6.0);
        // The limit is 0.45 of the sample rate, 21600 Hz here. Both designs must work from that
        // same frequency, so the coefficients are compared exactly, without a tolerance. A q of 2
        // gives the pass types two sections to compare.
        const auto limit = design (type, 0.45 * fs, 2.0, 6.0);
        ASSERT_EQ (above.n, limit.n);
        for (int k = 0; k < above.n; ++k)
        {
            EXPECT_EQ (above.s[k].b0, limit.s[k].b0) << "type " << type;
            EXPECT_EQ (above.s[k].a1, limit.s[k].a1) << "type " << type;
            EXPECT_EQ (above.s[k].b2, limit.s[k].b2) << "type " << type;
        }
    }
    // Without the limit the bell would sit above the 21.6 kHz it is held at.
    EXPECT_NEAR (design (FreeEq::bell, 20000.0, 2.0, 6.0, 44100.0).db (0.45 * 44100.0, 44100.0), 6.0, 0.01);
}

TEST (FilterDesign, RedesignKeepsTheRunningState)
{
    Biquad s[4];
    FreeEq::design (s, FreeEq::bell, fs, 1000.0, 1.0, 6.0);
    for (int i = 0; i < 100; ++i)
        s[0].process ((float) std::sin (i * 0.1));
    // Taken after 100 samples, so the delay values come from real signal. A redesign may replace
    // the coefficients but not these, even when the type changes from bell to shelf; clearing them
    // would put a jump into the running audio.
    const float z1 = s[0].z1, z2 = s[0].z2;
    FreeEq::design (s, FreeEq::highShelf, fs, 3000.0, 1.0, -3.0);
    EXPECT_EQ (s[0].z1, z1);
    EXPECT_EQ (s[0].z2, z2);
}
