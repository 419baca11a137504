#include "dsp/BodyStage.h"
#include "dsp/Decibels.h"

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
    boost = kel::fromDb (amount) - 1.0f;
    offset = 3.0f - amount / 4.0f;
    slope = 1.0f - 1.0f / (1.0f + amount / 4.0f);
}

float BodyStage::process (float v, float w) noexcept
{
    const float b = filter.process (v);
    const float mag = std::abs (b);
    const float c = mag > env ? attack : release;
    env = (1.0f - c) * mag + c * env;

    if (w < 0.5f || env <= 3.0e-4f)
        return amount > 0.0f ? v + b * boost : v;

    const float level = kel::toDb (env);
    const float start = elapsed <= 0.0f ? level : refDb;
    elapsed += dt;

    // The reference follows a sustained rise within tens of milliseconds, a normal rise within a
    // second, and falls only slowly; the first 0.3 s settle it without touching the boost.
    const bool early = elapsed < 0.3f;
    float follow;
    if (level > start + 9.0f)
    {
        overTime += dt;
        follow = early ? 0.0f : (overTime > 0.06f ? rise30ms : settle4s);
    }
    else
    {
        overTime = 0.0f;
        follow = early ? 0.0f : (level > start ? rise1s : (level > start - 10.0f ? settle4s : fall30s));
    }
    if (early)
        follow = 1.0f - std::exp (-dt / std::max (elapsed, 0.02f));
    refDb = start + (level - start) * follow;

    if (amount <= 0.0f)
        return v;

    const float m = level - (refDb + offset);
    float reduction = m > 3.0f ? slope * m : (m > -3.0f ? slope * (m + 3.0f) * (m + 3.0f) * (1.0f / 12.0f) : 0.0f);
    if (m > 8.0f)
        reduction += (1.0f - slope) * (m - 8.0f);
    if (early)
        reduction = 0.0f;

    const float g = kel::fromDb (amount - reduction);
    return v + b * (std::max (g, 0.25f) - 1.0f);
}
