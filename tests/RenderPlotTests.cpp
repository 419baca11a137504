#include "report/RenderPlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

// The plot is checked by difference: the same render drawn twice, once without the thing looked
// for, so that the pixels that change are that thing's alone, wherever the layout puts it.
namespace
{
constexpr int traceColumns = 100;

RenderResult tenSeconds()
{
    RenderResult r;
    r.input = juce::File ("/in.wav");
    r.output = juce::File ("/out.wav");
    r.stats.seconds = 10.0;
    r.inputLevels.assign (traceColumns, -200.0f);
    r.outputLevels.assign (traceColumns, -200.0f);
    for (auto* lane : { &r.takenOutDb, &r.gateDb, &r.compressorDb, &r.limiterDb })
        lane->assign (traceColumns, 0.0f);
    return r;
}

RenderSettings withTarget (double lufs)
{
    RenderSettings s;
    s.loudness = lufs;
    return s;
}

// The rows that differ in each column where any does.
std::map<int, std::vector<int>> differences (const juce::Image& a, const juce::Image& b)
{
    EXPECT_EQ (a.getBounds(), b.getBounds());
    std::map<int, std::vector<int>> rows;
    for (int x = 0; x < a.getWidth(); ++x)
        for (int y = 0; y < a.getHeight(); ++y)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                rows[x].push_back (y);
    return rows;
}
} // namespace

// The target's line lies where an output level at the target is drawn, across the whole time
// axis; a lower target lies lower.
TEST (RenderPlot, TheTargetLineLiesWhereASignalAtTheTargetLevelIsDrawn)
{
    int previousRow = 0;
    for (const double target : { -16.0, -26.0 })
    {
        SCOPED_TRACE (target);
        const auto silent = tenSeconds();
        auto atTarget = silent;
        atTarget.outputLevels.assign (traceColumns, (float) target);
        const auto signal = differences (RenderPlot::draw (silent, {}), RenderPlot::draw (atTarget, {}));
        const auto line = differences (RenderPlot::draw (silent, {}), RenderPlot::draw (silent, withTarget (target)));
        ASSERT_FALSE (signal.empty());
        const int left = signal.begin()->first, right = signal.rbegin()->first;
        const int middle = (left + right) / 2;
        const int signalTop = signal.at (middle).front(), signalBottom = signal.at (middle).back();

        // Within the levels (the figures at the foot say the target too).
        std::set<int> lineColumns;
        std::vector<int> lineRows;
        for (const auto& [x, rows] : line)
            for (const int y : rows)
                if (x >= left && x <= right && y <= signalBottom)
                {
                    lineColumns.insert (x);
                    if (std::abs (x - middle) < 20)
                        lineRows.push_back (y);
                }
        EXPECT_GT ((int) lineColumns.size(), (right - left) * 55 / 100); // dashed
        ASSERT_FALSE (lineRows.empty());
        const auto [highest, lowest] = std::minmax_element (lineRows.begin(), lineRows.end());
        EXPECT_NEAR (*highest, signalTop, 2);
        EXPECT_NEAR (*lowest, signalTop, 2);
        EXPECT_GT (*highest, previousRow);
        previousRow = *highest;
    }
}

// The compressor and the limiter share a scale on which 3 dB is plain to see and 6 dB reaches
// twice as deep; each trace shows where in time it acted.
TEST (RenderPlot, CompressionAndLimitingShowWhenAndHowDeep)
{
    for (const bool limiter : { false, true })
    {
        SCOPED_TRACE (limiter ? "limiter" : "compressor");
        const auto base = tenSeconds();
        const auto reducing = [&] (float db, int from) {
            auto r = base;
            auto& lane = limiter ? r.limiterDb : r.compressorDb;
            std::fill (lane.begin() + from, lane.end(), db);
            return differences (RenderPlot::draw (base, withTarget (-16.0)), RenderPlot::draw (r, withTarget (-16.0)));
        };
        const auto whole = reducing (3.0f, 0);
        ASSERT_FALSE (whole.empty());
        const int left = whole.begin()->first, right = whole.rbegin()->first;

        std::map<float, int> depth;
        for (const float db : { 3.0f, 6.0f })
        {
            const auto secondHalf = reducing (db, traceColumns / 2);
            ASSERT_FALSE (secondHalf.empty());
            EXPECT_NEAR (secondHalf.begin()->first, (left + right) / 2, 2);
            EXPECT_EQ (secondHalf.rbegin()->first, right);
            const auto& rows = secondHalf.at ((3 * left + 5 * right) / 8);
            depth[db] = rows.back() - rows.front();
        }
        EXPECT_GE (depth[3.0f], 20);
        EXPECT_NEAR (depth[6.0f], 2 * depth[3.0f], 2);
    }
}

// Every column of a signal at full scale shows as much of it as every other: no figures, label or
// box lies over it.
TEST (RenderPlot, TheFiguresLeaveTheSignalUncovered)
{
    auto quiet = tenSeconds();
    LoudnessMeter::Result before, after;
    before.integratedLufs = -31.2;
    before.truePeakDbtp = -3.0;
    before.noiseFloorDbfs = -60.0;
    after.integratedLufs = -18.0;
    after.truePeakDbtp = -1.0;
    after.noiseFloorDbfs = -72.0;
    quiet.before = before;
    quiet.after = after;
    quiet.gainDb = 12.0;
    quiet.limited = true;
    quiet.limiterDeepestDb = -14.0f;
    quiet.limiterShare = 0.2;
    quiet.note = "target missed by 2.0 dB: reaching it would take more than 30 dB of limiting";
    auto loud = quiet;
    loud.outputLevels.assign (traceColumns, 0.0f);
    const auto settings = withTarget (-16.0);

    const auto signal = differences (RenderPlot::draw (quiet, settings), RenderPlot::draw (loud, settings));
    ASSERT_FALSE (signal.empty());
    size_t fewest = SIZE_MAX, most = 0;
    for (int x = signal.begin()->first + 2; x < signal.rbegin()->first - 1; ++x)
    {
        const auto shown = signal.count (x) != 0 ? signal.at (x).size() : 0;
        fewest = std::min (fewest, shown);
        most = std::max (most, shown);
    }
    EXPECT_GT (fewest, 200u);
    EXPECT_LE (most - fewest, 3u); // the target's dashes lie over it, a pixel or two
}
