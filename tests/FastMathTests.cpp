#include "dsp/FastMath.h"
#include "dsp/FastMathWide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Block = void (*) (const float*, float*, int) noexcept;

// Worst relative errors of a log and an exponential routine over -240 ... +60 dB, each against
// the library on the very float argument it was given; 4001 values, so the tails are exercised.
std::pair<double, double> worstErrors (Block toDb, Block fromDb)
{
    std::vector<float> levels, db ((size_t) 4001), back ((size_t) 4001);
    for (int i = 0; i <= 4000; ++i)
        levels.push_back ((float) std::pow (10.0, -12.0 + 15.0 * i / 4000.0));
    toDb (levels.data(), db.data(), (int) levels.size());
    fromDb (db.data(), back.data(), (int) levels.size());

    double worstLog = 0.0, worstExp = 0.0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const double exactDb = 20.0 * std::log10 ((double) levels[i]);
        worstLog = std::max (worstLog, std::abs ((double) db[i] - exactDb) / std::max (std::abs (exactDb), 1.0));
        const double exactLevel = std::exp ((double) (db[i] * 0.11512925464970229f));
        worstExp = std::max (worstExp, std::abs ((double) back[i] - exactLevel) / exactLevel);
    }
    return { worstLog, worstExp };
}
} // namespace

// The block conversions between levels and decibels stand in for std::log10 and std::pow in
// every detector: their own error must stay below a part in a million of the result, in the
// portable form, in the wide ones where the processor runs them, and as dispatched.
TEST (FastMath, DecibelConversionsAgreeWithTheLibrary)
{
    struct Form { const char* name; Block toDb, fromDb; bool runs; };
    const Form forms[] = { { "portable", kel::toDbPortable, kel::fromDbPortable, true },
                           { "eight-wide", kel::toDbWide, kel::fromDbWide, kel::wideAvailable() },
                           { "sixteen-wide", kel::toDbWide16, kel::fromDbWide16, kel::wide16Available() },
                           { "dispatched", kel::toDb, kel::fromDb, true } };
    for (const auto& form : forms)
    {
        if (! form.runs)
            continue;
        const auto [log, exp] = worstErrors (form.toDb, form.fromDb);
        EXPECT_LT (log, 1.0e-6) << form.name;
        EXPECT_LT (exp, 1.0e-6) << form.name;
    }
}

TEST (FastMath, EveryBlockLengthConvertsEveryValue)
{
    for (int n = 0; n <= 19; ++n)
    {
        std::vector<float> in ((size_t) n + 1, 2.0f), out ((size_t) n + 1, -1.0f);
        in[(size_t) n] = -7.0f; // one past the block: must stay untouched
        out[(size_t) n] = 123.0f;
        kel::toDb (in.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (out[(size_t) i], 6.0206f, 1.0e-4f) << n;
        EXPECT_EQ (out[(size_t) n], 123.0f) << n;
        kel::fromDb (out.data(), in.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (in[(size_t) i], 2.0f, 1.0e-5f) << n;
        EXPECT_EQ (in[(size_t) n], -7.0f) << n;
    }
}

// Which wide form a processor picks must not change a single bit of the result: the sixteen
// lanes compute each value with the same steps as the eight, whatever its place in the block.
TEST (FastMath, SixteenLanesGiveTheEightLanesResultsBitForBit)
{
    if (! kel::wide16Available())
        GTEST_SKIP() << "no AVX-512F here";
    std::vector<float> levels, db;
    for (int i = 0; i < 30001; ++i)
        levels.push_back ((float) std::pow (10.0, -14.0 + 17.0 * i / 30000.0));
    for (int i = 0; i < 30001; ++i)
        db.push_back (-300.0f + 400.0f * (float) i / 30000.0f);
    const auto n = (int) levels.size(); // not a whole number of either width
    std::vector<float> eight ((size_t) n), sixteen ((size_t) n);
    kel::toDbWide (levels.data(), eight.data(), n);
    kel::toDbWide16 (levels.data(), sixteen.data(), n);
    EXPECT_EQ (0, std::memcmp (eight.data(), sixteen.data(), sizeof (float) * (size_t) n));
    kel::fromDbWide (db.data(), eight.data(), n);
    kel::fromDbWide16 (db.data(), sixteen.data(), n);
    EXPECT_EQ (0, std::memcmp (eight.data(), sixteen.data(), sizeof (float) * (size_t) n));
}
