#include "dsp/BodyStage.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

void BodyStage::prepare (double rate)
{
    sampleRate = rate;
    dt = (float) (1.0 / rate);
    attack = (float) std::exp (-1.0 / (0.002 * rate));
    release = (float) std::exp (-1.0 / (0.05 * rate));
    env = refDb = elapsed = overTime = 0.0f;
    const auto follow = [rate] (double tau) { return (float) (1.0 - std::exp (-1.0 / (tau * rate))); };
    rise30ms = follow (0.03);
    rise1s = follow (1.0);
    settle4s = follow (4.0);
    fall30s = follow (30.0);
    freqHz = 110.0f;
    design();
    filter.reset();
}

void BodyStage::design() noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * freqHz / sampleRate;
    const double alpha = std::sin (w) / 2.0;
    const double a0 = 1.0 + alpha;
    filter.setCoefficients (alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0);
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
        const float c = std::abs (b) > e ? attack : release;
        e = (1.0f - c) * std::abs (b) + c * e;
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
        std::copy (v, v + n, out);
        return;
    }

    // At most a cut of 12 dB of the band (a gain of 0.25).
    kel::fromDb (gainDb.data(), gainDb.data(), n);
    for (int i = 0; i < n; ++i)
        out[i] = v[i] + band[(size_t) i] * (std::max (gainDb[(size_t) i], 0.25f) - 1.0f);
}
