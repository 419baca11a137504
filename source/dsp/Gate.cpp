#include "dsp/Gate.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"

#include <algorithm>
#include <cmath>

void Gate::prepare (double sampleRate)
{
    peakDecay = kel::smoothingCoefficient (0.06, sampleRate);
    attack = kel::smoothingStep (0.002, sampleRate);
    release = kel::smoothingStep (0.18, sampleRate);
    holdSamples = (int) (0.1 * sampleRate);
    env = 0.0f;
    gain = 1.0f;
    hold = 0;
}

void Gate::setParameters (bool isOn, float thresholdDb) noexcept
{
    on = isOn;
    threshold = thresholdDb;
}

float Gate::process (float h0, float h1) noexcept
{
    if (on)
    {
        const float x = std::max (std::abs (h0), std::abs (h1));
        env = x > env ? x : env * peakDecay;
        const float level = env > 0.0f ? std::max (kel::toDb (env), -120.0f) : -120.0f;

        const float d = threshold - level;
        const float reduction = d > 3.0f ? 0.5f * d : (d > -3.0f ? (d + 3.0f) * (d + 3.0f) * (1.0f / 24.0f) : 0.0f);
        const float target = reduction > 0.0f ? kel::fromDb (-std::min (reduction, 10.0f)) : 1.0f;

        if (target >= gain)
        {
            gain += (target - gain) * attack;
            hold = holdSamples;
        }
        else if (hold > 0)
        {
            --hold;
        }
        else
        {
            gain += (target - gain) * release;
        }
    }
    else
    {
        gain += (1.0f - gain) * attack;
    }

    minGain = std::min (minGain, gain); // in dB only once per block: the logarithm keeps the order
    return gain;
}

float Gate::takeMeterDb() noexcept
{
    const float meter = minGain > 0.0f ? -std::max (kel::toDb (minGain), -100.0f) : 100.0f;
    minGain = 1.0f;
    return meter;
}
