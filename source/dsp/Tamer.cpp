#include "dsp/Tamer.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

void bandPass (Biquad& out, double f, double rate)
{
    const double w = 2.0 * pi * std::min (f, 0.45 * rate) / rate;
    const double alpha = std::sin (w) / 5.0; // Q 2.5
    const double a0 = 1.0 + alpha;
    out.setCoefficients (alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0);
}

void butterworth (Biquad& out, bool highPass, double fc, double rate)
{
    const double w = 2.0 * pi * fc / rate;
    const double cosw = std::cos (w), alpha = std::sin (w) / 1.41422;
    const double a0 = 1.0 + alpha;
    const double b0 = (highPass ? 1.0 + cosw : 1.0 - cosw) / 2.0 / a0;
    out.setCoefficients (b0, highPass ? -2.0 * b0 : 2.0 * b0, b0, -2.0 * cosw / a0, (1.0 - alpha) / a0);
}

void follow (float& env, float x, float attack, float release) noexcept
{
    const float c = x > env ? attack : release;
    env = (1.0f - c) * x + c * env;
}
} // namespace

void Tamer::prepare (double rate)
{
    const double freqs[3] = { 2000.0, 3000.0, 4000.0 };
    for (size_t k = 0; k < 3; ++k)
    {
        bandPass (detectA[k], freqs[k], rate);
        bandPass (detectB[k], freqs[k], rate);
        detectA[k].reset();
        detectB[k].reset();
    }
    butterworth (lowSplit, false, 2500.0, rate);
    butterworth (highSplit, true, std::min (4500.0, 0.45 * rate), rate);
    lowSplit.reset();
    highSplit.reset();

    const auto coefficient = [rate] (double seconds) { return (float) std::exp (-1.0 / (seconds * rate)); };
    tiltAttack = coefficient (0.001);
    tiltRelease = coefficient (0.012);
    envAttack = coefficient (0.002);
    envRelease = coefficient (0.03);
    cutAttack = coefficient (0.004);
    cutRelease = coefficient (0.08);
    dt = (float) (1.0 / rate);
    const auto follow = [rate] (double tau) { return (float) (1.0 - std::exp (-1.0 / (tau * rate))); };
    rise20ms = follow (0.02);
    rise150ms = follow (0.15);
    fall60s = follow (60.0);

    tiltEnv = { 1.0e-6f, 1.0e-6f };
    levelEnv = 1.0e-6f;
    elapsed = 0.0f;
    bandEnv = { 1.0e-6f, 1.0e-6f, 1.0e-6f };
    cutDb = {};
    detect = 0.0f;
    referenceDb = 0.0f;
}

void Tamer::setParameters (float harsh, bool high) noexcept
{
    amount = harsh;
    thresholdOffset = 42.0f - harsh;
    slope = high ? 0.875f : 0.75f;
}

void Tamer::updateReference (float levelDb) noexcept
{
    // Rises fast to the voice's level and sinks very slowly.
    const float start = elapsed == 0.0f ? std::max (levelDb, -14.0f) : referenceDb;
    elapsed += dt;
    const float follow = start < levelDb ? (elapsed < 0.3f ? rise20ms : rise150ms) : fall60s;
    referenceDb = start + (levelDb - start) * follow;
}

float Tamer::process (float x) noexcept
{
    follow (levelEnv, std::abs (x), envAttack, envRelease);
    follow (tiltEnv[0], std::abs (lowSplit.process (x)), tiltAttack, tiltRelease);
    follow (tiltEnv[1], std::abs (highSplit.process (x)), tiltAttack, tiltRelease);

    float a[3];
    for (size_t k = 0; k < 3; ++k)
    {
        a[k] = detectA[k].process (x);
        follow (bandEnv[k], std::abs (detectB[k].process (a[k])), envAttack, envRelease); // fourth order for detection
    }

    // The three bands, the broadband level and the tilt, in dB, from two vector logarithms.
    const Float4 bandsDb = 8.6858896380650365f * log4 (Float4 { bandEnv[0], bandEnv[1], bandEnv[2], levelEnv } + 1.0e-9f);
    const float tiltDb = 8.6858896380650365f * log4 (splat ((tiltEnv[1] + 1.0e-9f) / (tiltEnv[0] + 1.0e-9f)))[0];
    const float levelDb = bandsDb[3];

    // 0 when the highs lie 12 dB or more below the lows, 1 from 4 dB below: bright material is left alone.
    const float brightness = std::clamp ((tiltDb + 12.0f) * 0.125f, 0.0f, 1.0f);

    const bool audible = levelEnv > 0.001f;
    if (audible)
        updateReference (levelDb);

    float harshness = 0.0f;
    bool cutting = false;
    for (size_t k = 0; k < 3; ++k)
    {
        float cut = 0.0f;
        if (audible && elapsed > 0.3f)
        {
            const float excess = (1.0f - brightness)
                                 * std::clamp (std::min (bandsDb[k] - levelDb + 36.0f, bandsDb[k] - referenceDb + 46.0f), 0.0f, 42.0f);
            harshness = std::max (harshness, excess);
            const float over = excess - thresholdOffset;
            cut = over > 2.0f ? slope * over : (over > -2.0f ? slope * (over + 2.0f) * (over + 2.0f) * 0.125f : 0.0f);
            cut = std::min (cut, 18.0f);
        }
        if (amount <= 0.05f)
            cut = 0.0f;

        follow (cutDb[k], cut, cutAttack, cutRelease);
        cutting = cutting || cutDb[k] > 0.01f;
    }

    float y = x;
    if (cutting)
    {
        // Each cut band's singly filtered signal is partly taken out again.
        const Float4 gains = exp4 (Float4 { cutDb[0], cutDb[1], cutDb[2], 0.0f } * -0.11512925464970229f);
        for (size_t k = 0; k < 3; ++k)
            if (cutDb[k] > 0.01f)
                y += a[k] * (gains[(int) k] - 1.0f);
    }

    detect = harshness > detect ? harshness : (1.0f - cutRelease) * harshness + cutRelease * detect;
    return y;
}
} // namespace kel
