#include "dsp/Enhancer.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kel
{
namespace
{
float coefficient (double seconds, double rate)
{
    return (float) std::exp (-1.0 / (seconds * rate));
}

float rate01 (double seconds, double rate)
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
}

// Second-order Butterworth (Q 1/1.41422), unclamped unless the caller limits the frequency.
void butterworth (Biquad& out, bool highPass, double fc, double rate)
{
    const double w = 2.0 * 3.14159265358979323846 * fc / rate;
    const double cosw = std::cos (w), alpha = std::sin (w) / 1.41422;
    const double a0 = 1.0 + alpha;
    if (highPass)
        out.setCoefficients ((1.0 + cosw) / 2.0 / a0, -(1.0 + cosw) / a0, (1.0 + cosw) / 2.0 / a0, -2.0 * cosw / a0, (1.0 - alpha) / a0);
    else
        out.setCoefficients ((1.0 - cosw) / 2.0 / a0, (1.0 - cosw) / a0, (1.0 - cosw) / 2.0 / a0, -2.0 * cosw / a0, (1.0 - alpha) / a0);
}

void follow (float& env, float x, float rising, float falling) noexcept
{
    const float c = x > env ? rising : falling;
    env = (1.0f - c) * x + c * env;
}
} // namespace

float Enhancer::wetFromPercent (float percent) noexcept
{
    static const float x[5] = { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f };
    static const float y[5] = { 0.0f, 0.0358f, 0.2602f, 0.6433f, 1.0f };
    percent = std::clamp (percent, 0.0f, 100.0f);
    const int i = std::min ((int) (percent / 25.0f), 3);
    return y[i] + (percent - x[i]) * (y[i + 1] - y[i]) / 25.0f;
}

void Enhancer::prepare (double rate)
{
    sampleRate = rate;
    const double limit = 0.45 * rate;
    butterworth (bassSplit, false, 600.7265507600101 / (2.0 * 3.14159265358979323846), rate);
    butterworth (presenceSplit, true, std::min (3711.0172, limit), rate);
    butterworth (airSplit, true, std::min (8783.4198, limit), rate);
    butterworth (sibLow, false, 2500.0, rate);
    butterworth (sibHigh, true, std::min (3500.0, limit), rate);
    for (auto* f : { &bassSplit, &presenceSplit, &airSplit, &sibLow, &sibHigh })
        f->reset();

    levelAttack = coefficient (0.001, rate);
    sibRelease = coefficient (0.012, rate);
    levelRelease = coefficient (0.06, rate);
    refRise = rate01 (0.5, rate);
    refFall = rate01 (6.0, rate);
    preserveRise = rate01 (0.01, rate);
    preserveFall = rate01 (0.003, rate);
    sibEnv = { 1.0e-6f, 1.0e-6f };
    levelEnv = 1.0e-6f;
    referenceDb = -30.0f;
    preserve = 1.0f;
    started = false;
    warmRise = rate01 (0.03, rate);
    warmSamples = (int) (0.3 * rate);
    warmCount = 0;
    bandFast = bandHeld = splat (1.0e-6f);
    bandAttack = coefficient (0.0005899, rate);
    bandRelease = coefficient (0.025134, rate);
    bandHold = coefficient (0.0080575, rate);
}

void Enhancer::trackLevel (float inputDb) noexcept
{
    if (inputDb <= -60.0f)
        return;

    if (! started)
    {
        referenceDb = inputDb;
        started = true;
        warmCount = 0;
    }
    if (warmCount < warmSamples)
    {
        // The warm-up only raises the reference, so that a soft start does not set it low.
        ++warmCount;
        if (inputDb > referenceDb)
            referenceDb += (inputDb - referenceDb) * warmRise;
    }
    else
    {
        referenceDb += (inputDb - referenceDb) * (inputDb > referenceDb ? refRise : refFall);
    }
}

Float4 Enhancer::bandGains (Float4 bands) noexcept
{
    // The four bands side by side: a fast envelope, a held one, and about 1.44:1 above a knee
    // 15.83 dB wide.
    const Float4 magnitude = select (bands < 0.0f, -bands, bands);
    const Float4 c = select (magnitude > bandFast, splat (bandAttack), splat (bandRelease));
    bandFast = (1.0f - c) * magnitude + c * bandFast;
    bandHeld = select (bandFast > bandHeld, (1.0f - bandHold) * bandFast + bandHold * bandHeld, bandFast);

    const Float4 offsets { 28.3434f, 27.2779f, 27.0795f, 39.0864f };
    const Float4 level = 8.6858896380650365f * log4 (bandHeld + 1.0e-9f) + offsets;
    const Float4 knee = level + 7.9147f;
    const Float4 r = select (level > 7.9147f, 0.3073f * level, select (level > -7.9147f, knee * knee * (0.3073f / 31.6588f), splat (0.0f)));
    return exp4 (r * -0.11512925464970229f);
}

void Enhancer::updatePreserve (float preserveAmount, float inputDb, float ratioDb) noexcept
{
    // The highs above 3.5 kHz against the lows below 2.5 kHz; a quiet voice lowers both limits.
    const float quiet = std::clamp ((referenceDb - 22.0f - inputDb) * (1.0f / 12.0f), 0.0f, 1.0f);
    const float sibilance = std::clamp ((ratioDb + 8.0f + 8.0f * quiet) * (1.0f / 7.0f), 0.0f, 1.0f);
    const float target = 1.0f - preserveAmount * sibilance;
    preserve += (target - preserve) * (target > preserve ? preserveRise : preserveFall);
}

float Enhancer::process (float u, float w, float preserveAmount) noexcept
{
    if (w <= 0.0f)
    {
        bassSplit.process (u);
        presenceSplit.process (u);
        airSplit.process (u);
        return u;
    }

    // The broadband level and the sibilance ratio, in dB, from one logarithm of both.
    const bool preserving = preserveAmount > 0.0f;
    const bool tracking = preserving || adaptive;
    if (tracking)
        follow (levelEnv, std::abs (u), levelAttack, levelRelease);
    if (preserving)
    {
        follow (sibEnv[0], std::abs (sibLow.process (u)), levelAttack, sibRelease);
        follow (sibEnv[1], std::abs (sibHigh.process (u)), levelAttack, sibRelease);
    }
    float inputDb = 0.0f, ratioDb = 0.0f;
    if (tracking)
    {
        const Float4 db = 8.6858896380650365f * log4 (Float4 { levelEnv + 1.0e-9f, (sibEnv[1] + 1.0e-9f) / (sibEnv[0] + 1.0e-9f), 1.0f, 1.0f });
        inputDb = db[0];
        ratioDb = db[1];
        trackLevel (inputDb);
    }

    const float drive = adaptive ? kel::fromDb (std::clamp (targetDb - referenceDb, -30.0f, 30.0f)) : 1.0f;

    const float lo = bassSplit.process (u);
    const float hi = presenceSplit.process (u);
    const float air = airSplit.process (u);
    const float mid = u - lo - hi;

    const Float4 bands = drive * Float4 { lo, mid, hi, air };
    const Float4 compressed = bands * bandGains (bands) * Float4 { 1.0f, 1.0f, 1.0f, 0.5673f };
    const float mix = compressed[0] + compressed[1] + compressed[2] + compressed[3];

    if (preserving)
        updatePreserve (preserveAmount, inputDb, ratioDb);
    else
        preserve = 1.0f;

    // Dividing by the drive returns the added signal to the input's own level.
    return u + mix * (preserve * w * 2.4137f) / drive;
}
} // namespace kel
