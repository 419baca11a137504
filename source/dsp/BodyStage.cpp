#include "dsp/BodyStage.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/FastMath.h"
#include "eq/Sections.h"

#include <algorithm>
#include <cmath>

void BodyStage::prepare (double rate)
{
    sampleRate = rate;
    dt = (float) (1.0 / rate);
    attack = kel::smoothingCoefficient (0.002, rate);
    release = kel::smoothingCoefficient (0.05, rate);
    env = refDb = elapsed = overTime = 0.0f;
    rise30ms = kel::smoothingStep (0.03, rate);
    rise1s = kel::smoothingStep (1.0, rate);
    settle4s = kel::smoothingStep (4.0, rate);
    fall30s = kel::smoothingStep (30.0, rate);
    freqHz = 110.0f;
    design();
    filter.reset();
}

void BodyStage::design() noexcept
{
    kel::designBandPass (filter, freqHz, sampleRate, 1.0);
}

void BodyStage::setParameters (float amountDb, float frequencyHz) noexcept
{
    if (frequencyHz != freqHz)
    {
        freqHz = frequencyHz;
        design(); // the state carries on
    }
    amount = amountDb;
    offset = 3.0f - amount / 4.0f;
    slope = 1.0f - 1.0f / (1.0f + amount / 4.0f);
}

void BodyStage::process (const float* v, float* out, int n, float w) noexcept
{
    float e = env;
    for (int i = 0; i < n; ++i)
    {
        const float b = filter.process (v[i]);
        kel::follow (e, std::abs (b), attack, release);
        band[(size_t) i] = b;
        level[(size_t) i] = e;
    }
    env = e;

    const bool tracking = w >= 0.5f;
    if (tracking)
        kel::toDb (level.data(), gainDb.data(), n);

    float ref = refDb, seconds = elapsed, over = overTime; // locals: the block stores cannot alias them
    for (int i = 0; i < n; ++i)
    {
        const auto j = (size_t) i;
        if (! tracking || level[j] <= 3.0e-4f)
        {
            gainDb[j] = amount; // the plain boost (or nothing, at no amount)
            continue;
        }

        const float levelDb = gainDb[j];
        const float start = seconds <= 0.0f ? levelDb : ref;
        seconds += dt;

        // The reference follows a sustained rise within tens of milliseconds, a normal rise
        // within a second, and falls only slowly; the first 0.3 s settle it without touching the boost.
        const bool early = seconds < 0.3f;
        float follow;
        if (levelDb > start + 9.0f)
        {
            over += dt;
            follow = over > 0.06f ? rise30ms : settle4s;
        }
        else
        {
            over = 0.0f;
            follow = levelDb > start ? rise1s : (levelDb > start - 10.0f ? settle4s : fall30s);
        }
        if (early)
            follow = 1.0f - std::exp (-dt / std::max (seconds, 0.02f));
        ref = start + (levelDb - start) * follow;

        const float m = levelDb - (ref + offset);
        float reduction = m > 3.0f ? slope * m : (m > -3.0f ? slope * (m + 3.0f) * (m + 3.0f) * (1.0f / 12.0f) : 0.0f);
        if (m > 8.0f)
            reduction += (1.0f - slope) * (m - 8.0f);
        gainDb[j] = early ? amount : amount - reduction;
    }
    refDb = ref;
    elapsed = seconds;
    overTime = over;

    if (amount <= 0.0f)
    {
        if (out != v)
            std::copy (v, v + n, out);
        return;
    }

    // At most a cut of 12 dB of the band (a gain of 0.25).
    kel::fromDb (gainDb.data(), gainDb.data(), n);
    for (int i = 0; i < n; ++i)
        out[i] = v[i] + band[(size_t) i] * (std::max (gainDb[(size_t) i], 0.25f) - 1.0f);
}
