#include "dsp/Compressor.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

void Compressor::prepare (double rate)
{
    sampleRate = rate;
    attackCoef = kel::smoothingCoefficient (0.004, rate);
    releaseCoef = kel::smoothingCoefficient (0.15, rate);
    levelDb = -120.0f;
    weightDelay.assign ((size_t) (0.06 * rate) + 8, 1.0f);
    weightWrite = 0;
    weightNow = weight = 1.0f;
    steadyFor = (int) weightDelay.size();
    weightRise = kel::smoothingStep (0.0015, rate);
    weightFall = kel::smoothingStep (0.06, rate);
}

void Compressor::setParameters (bool isOn, float thresholdDb, float newWeightNow, int automixDelay) noexcept
{
    on = isOn;
    threshold = thresholdDb;
    makeUp = -thresholdDb / 3.0f; // half the reduction a 0 dBFS level would get
    if (newWeightNow != weightNow)
        steadyFor = 0;
    weightNow = newWeightNow;
    weightLag = std::clamp (automixDelay - (int) (0.003 * sampleRate), 0, (int) weightDelay.size() - 1);
}

void Compressor::process (const float* peak, float* gains, int n) noexcept
{
    // The levels in dB several samples at a time; silence reads as -140 dB, under the -120 dB floor.
    for (int i = 0; i < n; ++i)
        level[(size_t) i] = std::max (peak[i], 1.0e-7f);
    kel::toDb (level.data(), level.data(), n);

    // The detector, smoothed in dB, and the reduction its level asks for.
    float smoothed = levelDb;
    for (int i = 0; i < n; ++i)
    {
        // Both moves are worked out and one kept, so that the comparison stays off the recursion.
        const float lp = std::max (level[(size_t) i], -120.0f);
        const float rising = lp * (1.0f - attackCoef) + smoothed * attackCoef;
        const float falling = lp * (1.0f - releaseCoef) + smoothed * releaseCoef;
        smoothed = lp > smoothed ? rising : falling;
        const float o = smoothed - threshold;
        reduction[(size_t) i] = o > 4.0f ? (2.0f / 3.0f) * o : (o > -4.0f ? (2.0f / 3.0f) * (o + 4.0f) * (o + 4.0f) * (1.0f / 16.0f) : 0.0f);
    }
    levelDb = smoothed;

    // The automix weight, delayed and smoothed; `level` now holds it. Once the line holds nothing
    // but the present weight and the smoothed weight has reached it, every step leaves both as
    // they are.
    const int length = (int) weightDelay.size();
    if (steadyFor >= length && weight == weightNow)
    {
        std::fill (level.begin(), level.begin() + n, weight);
        weightWrite = (weightWrite + n) % length;
    }
    else
    {
        float w = weight;
        for (int i = 0; i < n; ++i)
        {
            weightDelay[(size_t) weightWrite] = weightNow;
            int read = weightWrite - weightLag;
            if (read < 0)
                read += length;
            const float x = weightDelay[(size_t) read];
            if (++weightWrite == length)
                weightWrite = 0;
            w += (x - w) * (x > w ? weightRise : weightFall);
            level[(size_t) i] = w;
        }
        weight = w;
    }
    steadyFor = std::min (steadyFor + n, length);

    if (! on)
    {
        std::fill (gains, gains + n, 1.0f);
        return;
    }

    float most = maxReductionDb;
    const float madeUp = makeUp;
    for (int i = 0; i < n; ++i)
    {
        const float r = level[(size_t) i] * reduction[(size_t) i];
        most = std::max (most, r);
        gains[i] = level[(size_t) i] * madeUp - r;
    }
    maxReductionDb = most;
    kel::fromDb (gains, reduction.data(), n);
    for (int i = 0; i < n; ++i)
        gains[i] = gains[i] == 0.0f ? 1.0f : (gains[i] > -100.0f ? reduction[(size_t) i] : 0.0f);
}

float Compressor::takeReductionDb() noexcept
{
    const float r = maxReductionDb;
    maxReductionDb = 0.0f;
    return r;
}
