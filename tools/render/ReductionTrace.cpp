/*
 * Splits blocks into fixed windows and keeps the largest figures of each; the window length must
 * be above zero, or add() would not end.
 */
#include "ReductionTrace.h"

#include <algorithm>

void ReductionTrace::add (float gate, float compressor, int count)
{
    // A block may straddle windows: each window it touches takes its figures.
    while (count > 0)
    {
        gateMax = std::max (gateMax, std::clamp (gate, 0.0f, 100.0f));
        compressorMax = std::max (compressorMax, std::clamp (compressor, 0.0f, 100.0f));
        // Window 2400, 2000 filled, block of 1000: 400 close this window, 600 start the next.
        const int taken = std::min (count, window - filled);
        filled += taken;
        count -= taken;
        if (filled == window)
        {
            gateDb.push_back (gateMax);
            compressorDb.push_back (compressorMax);
            gateMax = compressorMax = 0.0f;
            filled = 0;
        }
    }
}
