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
    bandEnv = {};
    bandAttack = coefficient (0.0005899, rate);
    bandRelease = coefficient (0.025134, rate);
    bandHold = coefficient (0.0080575, rate);
}

float Enhancer::trackLevel (float u) noexcept
{
    follow (levelEnv, std::abs (u), levelAttack, levelRelease);
    const float inputDb = toDb (levelEnv + 1.0e-9f);

    if (inputDb > -60.0f)
    {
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
    return inputDb;
}

float Enhancer::bandGain (BandEnvelope& env, float b, float offsetDb) noexcept
{
    follow (env.fast, std::abs (b), bandAttack, bandRelease);
    env.held = env.fast > env.held ? (1.0f - bandHold) * env.fast + bandHold * env.held : env.fast;

    // About 1.44:1 above a knee 15.83 dB wide.
    const float level = toDb (env.held + 1.0e-9f) + offsetDb;
    const float r = level > 7.9147f ? 0.3073f * level
                                    : (level > -7.9147f ? 0.3073f * (level + 7.9147f) * (level + 7.9147f) / 31.6588f : 0.0f);
    return fromDb (-r);
}

void Enhancer::updatePreserve (float u, float preserveAmount, float inputDb) noexcept
{
    follow (sibEnv[0], std::abs (sibLow.process (u)), levelAttack, sibRelease);
    follow (sibEnv[1], std::abs (sibHigh.process (u)), levelAttack, sibRelease);
    const float ratioDb = toDb ((sibEnv[1] + 1.0e-9f) / (sibEnv[0] + 1.0e-9f));

    // The highs above 3.5 kHz against the lows below 2.5 kHz; a quiet voice lowers both limits.
    const float quiet = std::clamp ((referenceDb - 22.0f - inputDb) / 12.0f, 0.0f, 1.0f);
    const float sibilance = std::clamp ((ratioDb + 8.0f + 8.0f * quiet) / 7.0f, 0.0f, 1.0f);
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

    float drive = 1.0f, inputDb = 0.0f;
    if (preserveAmount > 0.0f || adaptive)
    {
        inputDb = trackLevel (u);
        if (adaptive)
            drive = fromDb (std::clamp (targetDb - referenceDb, -30.0f, 30.0f));
    }

    const float lo = bassSplit.process (u);
    const float hi = presenceSplit.process (u);
    const float air = airSplit.process (u);
    const float mid = u - lo - hi;

    const float mix = drive * lo * bandGain (bandEnv[0], drive * lo, 28.3434f)
                      + drive * mid * bandGain (bandEnv[1], drive * mid, 27.2779f)
                      + drive * hi * bandGain (bandEnv[2], drive * hi, 27.0795f)
                      + 0.5673f * drive * air * bandGain (bandEnv[3], drive * air, 39.0864f);

    if (preserveAmount > 0.0f)
        updatePreserve (u, preserveAmount, inputDb);
    else
        preserve = 1.0f;

    // Dividing by the drive returns the added signal to the input's own level.
    return u + mix * (preserve * w * 2.4137f) / drive;
}
} // namespace kel
