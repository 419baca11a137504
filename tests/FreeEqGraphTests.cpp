#include "EqGraphHarness.h"

#include <gtest/gtest.h>

namespace
{
constexpr int bell = 0, highPass = 3;

TEST (FreeEqGraph, MapsFrequencyAndGainOntoThePlot)
{
    GraphFixture f;
    auto& g = f.graph;
    EXPECT_EQ (g.plot(), juce::Rectangle<float> (46.0f, 16.0f, 930.0f, 186.0f));
    EXPECT_FLOAT_EQ (g.xForFrequency (25.0), 46.0f);
    EXPECT_FLOAT_EQ (g.xForFrequency (30.0), 46.0f);
    EXPECT_FLOAT_EQ (g.xForFrequency (50000.0), 976.0f);
    EXPECT_NEAR (g.xForFrequency (std::sqrt (30.0 * 20000.0)), 46.0f + 465.0f, 1.0e-3f);
    EXPECT_NEAR (g.frequencyAtX (g.xForFrequency (1234.0)), 1234.0, 1.0e-2);
    EXPECT_NEAR (g.frequencyAtX (0.0f), 30.0, 1.0e-9);
    EXPECT_FLOAT_EQ (g.yForGain (18.0), 16.0f);
    EXPECT_FLOAT_EQ (g.yForGain (0.0), 16.0f + 93.0f);
    EXPECT_FLOAT_EQ (g.yForGain (-30.0), 202.0f);
    EXPECT_FLOAT_EQ (g.gainAtY (g.yForGain (-7.5)), -7.5f);
    EXPECT_FLOAT_EQ (g.gainAtY (500.0f), -18.0f);
}

TEST (FreeEqGraph, CurveFollowsTheBandsAndTheirDynamics)
{
    GraphFixture f;
    auto& g = f.graph;
    EXPECT_DOUBLE_EQ (g.curveDb (1000.0, false, -1), 0.0);

    // A peaking band reaches its gain at its centre; a band under 0.02 dB is left out.
    f.band (0, bell, 1000.0f, 6.0f, 1.0f);
    EXPECT_NEAR (g.curveDb (1000.0, false, -1), 6.0, 0.01);
    f.band (1, bell, 4000.0f, 0.01f);
    EXPECT_NEAR (g.curveDb (4000.0, false, -1), g.curveDb (4000.0, false, 0), 1.0e-12);
    g.set (0, "on", 0.0f);
    EXPECT_DOUBLE_EQ (g.curveDb (4000.0, false, -1), 0.0);

    // A high pass ignores its gain, on the curve and for its handle.
    f.band (2, highPass, 80.0f, 12.0f, 2.0f);
    EXPECT_NEAR (g.curveDb (10000.0, false, -1), 0.0, 0.02);
    EXPECT_LT (g.curveDb (30.0, false, -1), -12.0);
    EXPECT_FLOAT_EQ (g.centre (2).y, g.yForGain (0.0));
    g.set (2, "on", 0.0f);

    // A bypassed band counts for nothing.
    f.band (3, bell, 1000.0f, -6.0f);
    g.set (3, "byp", 1.0f);
    EXPECT_DOUBLE_EQ (g.curveDb (1000.0, false, -1), 0.0);
    g.set (3, "on", 0.0f);

    // Dynamics: the live offset when the band has a range, the whole range at full range.
    g.set (1, "on", 0.0f);
    float live = -3.0f, range = -6.0f;
    g.liveDynGain = [&live] (int) { return live; };
    g.dynRange = [&range] (int) { return range; };
    f.band (4, bell, 2000.0f, 0.0f);
    EXPECT_NEAR (g.curveDb (2000.0, false, -1), -3.0, 0.01);
    EXPECT_NEAR (g.curveDb (2000.0, true, -1), -6.0, 0.01);
    range = 0.0f;
    EXPECT_DOUBLE_EQ (g.curveDb (2000.0, false, -1), 0.0);
}

TEST (FreeEqGraph, LineAtToleratesTwelvePixels)
{
    GraphFixture f;
    const auto onLine = f.onMainLine (1000.0);
    EXPECT_EQ (f.graph.lineAt (onLine.translated (0.0f, 10.0f)), 0);
    EXPECT_EQ (f.graph.lineAt (onLine.translated (0.0f, -12.0f)), 0);
    EXPECT_EQ (f.graph.lineAt (onLine.translated (0.0f, 13.0f)), -1);
}

TEST (FreeEqGraph, RemovingResetsTheBandAndItsGroup)
{
    GraphFixture f;
    auto& g = f.graph;
    f.band (0, highPass, 120.0f, 4.0f, 3.0f);
    g.set (0, "byp", 1.0f);
    f.band (1, bell, 500.0f, 3.0f);
    f.band (2, bell, 2000.0f, 3.0f);
    g.hot = 0;
    g.remove (0);
    EXPECT_EQ (f.get (0, "on"), 0.0f);
    EXPECT_EQ (f.get (0, "g"), 0.0f);
    EXPECT_EQ (f.get (0, "byp"), 0.0f);
    EXPECT_EQ (f.get (0, "t"), 0.0f);
    EXPECT_EQ (f.get (0, "f"), 120.0f); // frequency and Q stay
    EXPECT_EQ (f.get (0, "q"), 3.0f);
    EXPECT_EQ (g.hot, -1);

    g.groupMask = 0b110;
    f.band (3, bell, 5000.0f, 1.0f);
    g.removeWithGroup (3); // outside the group: only itself
    EXPECT_EQ (f.get (3, "on"), 0.0f);
    EXPECT_EQ (g.groupMask, 0b110u);
    g.removeWithGroup (2);
    EXPECT_EQ (f.get (1, "on"), 0.0f);
    EXPECT_EQ (f.get (2, "on"), 0.0f);
    EXPECT_EQ (g.groupMask, 0u);
}

TEST (FreeEqGraph, AnalyserReadsTheOutputRingAtItsLevel)
{
    GraphFixture f;
    // A 0.5 amplitude sine: -6 dB, plus the display's tilt of 3 dB per octave around 1 kHz.
    const auto fill = [&f] (double hz) {
        for (int i = 0; i < kel::Scope::size; ++i)
            f.p.scope.rings[0][(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / 48000.0);
        f.p.scope.publish (0); // as the audio thread does after every block
    };
    const auto settled = [&f] (int point) {
        for (int i = 0; i < 40; ++i)
            f.graph.compute();
        return f.graph.spectrum (0)[(size_t) point];
    };
    const auto nearestPoint = [] (double hz) {
        return juce::roundToInt (299.0 * std::log (hz / 30.0) / std::log (20000.0 / 30.0));
    };

    // Below about 150 Hz a point interpolates between two bins (the window's scalloping is at
    // most 1.42 dB); above, it averages the bins within 3 %, whose total power is 1.5 times the
    // peak bin's for a Hann window (Parseval), spread over the averaged bins.
    const int low = nearestPoint (100.0);
    const double lowHz = kel::FreeEqGraph::pointFrequency (low);
    fill (lowHz);
    EXPECT_NEAR (settled (low), -6.02 + 3.0 * std::log2 (lowHz / 1000.0), 1.5);

    const int high = nearestPoint (2000.0);
    const double highHz = kel::FreeEqGraph::pointFrequency (high);
    fill (highHz);
    const double c = highHz / (48000.0 / 8192.0);
    const int a = (int) std::floor (c / 1.03), b = (int) std::ceil (c * 1.03);
    const double expected = -6.02 + 10.0 * std::log10 (1.5 / (b - a + 1)) + 3.0 * std::log2 (highHz / 1000.0);
    EXPECT_NEAR (settled (high), expected, 0.3);

    // Without overlays the other two spectra stay untouched.
    EXPECT_EQ (f.graph.spectrum (1)[(size_t) high], -120.0f);
}
} // namespace
