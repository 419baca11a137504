#include "dsp/Gate.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/FastMath.h"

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

void Gate::process (const float* h0, const float* h1, float* gains, int n) noexcept
{
    float g = gain;
    if (! on)
    {
        for (int i = 0; i < n; ++i)
        {
            g += (1.0f - g) * attack;
            gains[i] = g;
        }
    }
    else
    {
        // The peak envelope sample by sample; its level and the gain it asks for several samples
        // at a time (`target` holds the envelope, then its level, then the gain).
        float e = env;
        for (int i = 0; i < n; ++i)
        {
            const float x = std::max (h0 != nullptr ? std::abs (h0[i]) : 0.0f, h1 != nullptr ? std::abs (h1[i]) : 0.0f);
            e = x > e ? x : e * peakDecay;
            target[(size_t) i] = std::max (e, 1.0e-7f); // silence reads as -140 dB, under the -120 dB floor
        }
        env = e;

        kel::toDb (target.data(), target.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const float d = threshold - std::max (target[(size_t) i], -120.0f);
            const float reduction = d > 3.0f ? 0.5f * d : (d > -3.0f ? (d + 3.0f) * (d + 3.0f) * (1.0f / 24.0f) : 0.0f);
            target[(size_t) i] = -std::min (reduction, 10.0f);
        }
        kel::fromDb (target.data(), target.data(), n);

        int held = hold;
        for (int i = 0; i < n; ++i)
        {
            const float t = target[(size_t) i];
            if (t >= g)
            {
                g += (t - g) * attack;
                held = holdSamples;
            }
            else if (held > 0)
            {
                --held;
            }
            else
            {
                g += (t - g) * release;
            }
            gains[i] = g;
        }
        hold = held;
    }
    gain = g;

    float lowest = minGain; // in dB only once per block: the logarithm keeps the order
    for (int i = 0; i < n; ++i)
        lowest = std::min (lowest, gains[i]);
    minGain = lowest;
}

float Gate::takeMeterDb() noexcept
{
    const float meter = minGain > 0.0f ? -std::max (kel::toDb (minGain), -100.0f) : 100.0f;
    minGain = 1.0f;
    return meter;
}
