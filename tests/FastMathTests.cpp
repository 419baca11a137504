#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The block conversions between levels and decibels stand in for std::log10 and std::pow in
// every detector: their own error must stay below a part in a million of the result.
TEST (FastMath, DecibelConversionsAgreeWithTheLibrary)
{
    std::vector<float> levels, db ((size_t) 4001), back ((size_t) 4001);
    for (int i = 0; i <= 4000; ++i)
        levels.push_back ((float) std::pow (10.0, -12.0 + 15.0 * i / 4000.0)); // -240 ... +60 dB
    kel::toDb (levels.data(), db.data(), (int) levels.size());
    kel::fromDb (db.data(), back.data(), (int) levels.size());

    double worstLog = 0.0, worstExp = 0.0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const double exactDb = 20.0 * std::log10 ((double) levels[i]);
        worstLog = std::max (worstLog, std::abs ((double) db[i] - exactDb) / std::max (std::abs (exactDb), 1.0));
        // The exponential of the float argument the routine is given (dB times ln 10 / 20).
        const double exactLevel = std::exp ((double) (db[i] * 0.11512925464970229f));
        worstExp = std::max (worstExp, std::abs ((double) back[i] - exactLevel) / exactLevel);
    }
    EXPECT_LT (worstLog, 1.0e-6);
    EXPECT_LT (worstExp, 1.0e-6);
}
