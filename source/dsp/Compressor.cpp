#include "dsp/Compressor.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"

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
    weightRise = kel::smoothingStep (0.0015, rate);
    weightFall = kel::smoothingStep (0.06, rate);
}

void Compressor::setParameters (bool isOn, float thresholdDb, float newWeightNow, int automixDelay) noexcept
{
    on = isOn;
    threshold = thresholdDb;
    makeUp = -thresholdDb / 3.0f; // half the reduction a 0 dBFS level would get
    weightNow = newWeightNow;
    weightLag = std::clamp (automixDelay - (int) (0.003 * sampleRate), 0, (int) weightDelay.size() - 1);
}

float Compressor::process (float p) noexcept
{
    const float lp = p > 0.0f ? std::max (kel::toDb (p), -120.0f) : -120.0f;
    const float c = lp > levelDb ? attackCoef : releaseCoef;
    levelDb = lp * (1.0f - c) + levelDb * c;

    const float o = levelDb - threshold;
    const float r = o > 4.0f ? (2.0f / 3.0f) * o : (o > -4.0f ? (2.0f / 3.0f) * (o + 4.0f) * (o + 4.0f) * (1.0f / 16.0f) : 0.0f);

    const int length = (int) weightDelay.size();
    weightDelay[(size_t) weightWrite] = weightNow;
    int read = weightWrite - weightLag;
    if (read < 0)
        read += length;
    const float x = weightDelay[(size_t) read];
    if (++weightWrite == length)
        weightWrite = 0;
    weight += (x - weight) * (x > weight ? weightRise : weightFall);

    if (! on)
        return 1.0f;

    const float reduction = weight * r;
    maxReductionDb = std::max (maxReductionDb, reduction);
    const float gainDb = weight * makeUp - reduction;
    return gainDb == 0.0f ? 1.0f : (gainDb > -100.0f ? kel::fromDb (gainDb) : 0.0f);
}

float Compressor::takeReductionDb() noexcept
{
    const float r = maxReductionDb;
    maxReductionDb = 0.0f;
    return r;
}
