#include "dsp/Enhancer.h"

#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/Lanes.h"
#include "eq/Sections.h"

#include <algorithm>
#include <cmath>

namespace kel
{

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
    designPass (bassSplit, false, 600.7265507600101 / (2.0 * pi), rate, 0.70711);
    designPass (presenceSplit, true, std::min (3711.0172, limit), rate, 0.70711);
    designPass (airSplit, true, std::min (8783.4198, limit), rate, 0.70711);
    designPass (sibLow, false, 2500.0, rate, 0.70711);
    designPass (sibHigh, true, std::min (3500.0, limit), rate, 0.70711);
    for (auto* f : { &bassSplit, &presenceSplit, &airSplit, &sibLow, &sibHigh })
        f->reset();

    levelAttack = smoothingCoefficient (0.001, rate);
    sibRelease = smoothingCoefficient (0.012, rate);
    levelRelease = smoothingCoefficient (0.06, rate);
    refRise = smoothingStep (0.5, rate);
    refFall = smoothingStep (6.0, rate);
    preserveRise = smoothingStep (0.01, rate);
    preserveFall = smoothingStep (0.003, rate);
    sibEnv = { 1.0e-6f, 1.0e-6f };
    levelEnv = 1.0e-6f;
    referenceDb = -30.0f;
    preserve = 1.0f;
    started = false;
    warmRise = smoothingStep (0.03, rate);
    warmSamples = (int) (0.3 * rate);
    warmCount = 0;
    bandFast = bandHeld = { 1.0e-6f, 1.0e-6f, 1.0e-6f, 1.0e-6f };
    bandAttack = smoothingCoefficient (0.0005899, rate);
    bandRelease = smoothingCoefficient (0.025134, rate);
    bandHold = smoothingCoefficient (0.0080575, rate);
}

void Enhancer::trackLevel (float levelDb) noexcept
{
    if (levelDb <= -60.0f)
        return;

    if (! started)
    {
        referenceDb = levelDb;
        started = true;
        warmCount = 0;
    }
    if (warmCount < warmSamples)
    {
        // The warm-up only raises the reference, so that a soft start does not set it low.
        ++warmCount;
        if (levelDb > referenceDb)
            referenceDb += (levelDb - referenceDb) * warmRise;
    }
    else
    {
        const float up = referenceDb + (levelDb - referenceDb) * refRise;
        const float down = referenceDb + (levelDb - referenceDb) * refFall;
        referenceDb = levelDb > referenceDb ? up : down;
    }
}

void Enhancer::updatePreserve (float preserveAmount, float inDb, float sibilanceDb, float ref) noexcept
{
    // The highs above 3.5 kHz against the lows below 2.5 kHz; a quiet voice lowers both limits.
    const float quiet = std::clamp ((ref - 22.0f - inDb) * (1.0f / 12.0f), 0.0f, 1.0f);
    const float sibilance = std::clamp ((sibilanceDb + 8.0f + 8.0f * quiet) * (1.0f / 7.0f), 0.0f, 1.0f);
    const float target = 1.0f - preserveAmount * sibilance;
    // Both steps are worked out and one kept, so that the comparison stays off the recursion.
    const float up = preserve + (target - preserve) * preserveRise;
    const float down = preserve + (target - preserve) * preserveFall;
    preserve = target > preserve ? up : down;
}

void Enhancer::process (const float* u, const float* w, float* out, int n, float preserveAmount) noexcept
{
    // At no wet amount the enhancer only keeps its split filters current; otherwise it works.
    // The wet amount ramps linearly, so a block holds at most one run of each.
    int start = 0;
    while (start < n)
    {
        const bool on = w[start] > 0.0f;
        int end = start + 1;
        while (end < n && (w[end] > 0.0f) == on)
            ++end;
        if (on)
            enhance (u + start, w + start, out + start, end - start, preserveAmount);
        else
            bypass (u + start, out + start, end - start);
        start = end;
    }
}

void Enhancer::bypass (const float* u, float* out, int n) noexcept
{
    Biquad bass = bassSplit, presence = presenceSplit, airs = airSplit;
    for (int i = 0; i < n; ++i)
    {
        bass.process (u[i]);
        presence.process (u[i]);
        airs.process (u[i]);
        out[i] = u[i];
    }
    bassSplit = bass;
    presenceSplit = presence;
    airSplit = airs;
}

// Stage by stage over the block: the recursive parts run sample by sample in short loops, the
// logarithms and exponentials four samples at a time.
void Enhancer::enhance (const float* u, const float* w, float* out, int n, float preserveAmount) noexcept
{
    // The band splits and the sibilance detector's low split run as the lanes of one vector,
    // the three envelopes as the lanes of another; only what this block asks for is kept.
    const bool preserving = preserveAmount > 0.0f;
    const bool tracking = preserving || adaptive;
    {
        BiquadLanes splits (bassSplit, presenceSplit, airSplit, sibLow);
        Biquad high = sibHigh;
        Float4 envelopes { levelEnv, sibEnv[0], sibEnv[1], 0.0f };
        const Float4 rise = splat (levelAttack);
        const Float4 fall { levelRelease, sibRelease, sibRelease, levelRelease };
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            const Float4 y = splits.process (splat (u[i]));
            lo[j] = y[0];
            hi[j] = y[1];
            air[j] = y[2];
            if (tracking)
            {
                const float highs = preserving ? high.process (u[i]) : 0.0f;
                followLanes (envelopes, magnitude (Float4 { u[i], y[3], highs, 0.0f }), rise, fall);
                level[j] = envelopes[0] + 1.0e-9f;
                ratio[j] = envelopes[2] + 1.0e-9f;
                scratch[j] = envelopes[1] + 1.0e-9f;
            }
        }
        // The highs against the lows, divided several samples at a time.
        if (tracking)
            for (int i = 0; i < n; ++i)
                ratio[(size_t) i] /= scratch[(size_t) i];
        Biquad unusedLow = sibLow;
        splits.store (bassSplit, presenceSplit, airSplit, preserving ? sibLow : unusedLow);
        if (tracking)
            levelEnv = envelopes[0];
        if (preserving)
        {
            sibHigh = high;
            sibEnv = { envelopes[1], envelopes[2] };
        }
    }

    // The level reference and the preserve amount are two recursions that run side by side;
    // `ratio` then holds the preserve amount of each sample.
    if (tracking)
    {
        toDb (level.data(), inputDb.data(), n);
        if (preserving)
            toDb (ratio.data(), ratioDb.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            trackLevel (inputDb[j]);
            reference[j] = referenceDb;
            if (preserving)
            {
                updatePreserve (preserveAmount, inputDb[j], ratioDb[j], referenceDb);
                ratio[j] = preserve;
            }
        }
    }
    if (! preserving)
    {
        preserve = 1.0f;
        std::fill (ratio.begin(), ratio.begin() + n, 1.0f);
    }

    // The adaptive drive brings the voice's reference level to the target.
    if (adaptive)
    {
        for (int i = 0; i < n; ++i)
            scratch[(size_t) i] = std::clamp (targetDb - reference[(size_t) i], -30.0f, 30.0f);
        fromDb (scratch.data(), drive.data(), n);
    }
    else
    {
        std::fill (drive.begin(), drive.begin() + n, 1.0f);
    }

    // Each band: a fast envelope, a held one, and about 1.44:1 above a knee 15.83 dB wide.
    static const float offsets[4] = { 28.3434f, 27.2779f, 27.0795f, 39.0864f };
    static const float weights[4] = { 1.0f, 1.0f, 1.0f, 0.5673f };
    // The four bands' envelopes as the four lanes of one vector.
    Float4 fast, held;
    std::memcpy (&fast, bandFast.data(), sizeof fast);
    std::memcpy (&held, bandHeld.data(), sizeof held);
    const Float4 attack = splat (bandAttack), release = splat (bandRelease), hold = splat (bandHold);
    for (int i = 0; i < n; ++i)
    {
        const auto j = (size_t) i;
        const Float4 b { drive[j] * lo[j], drive[j] * (u[i] - lo[j] - hi[j]), drive[j] * hi[j], drive[j] * air[j] };
        followLanes (fast, magnitude (b), attack, release);
        const Float4 rising = (1.0f - hold) * fast + hold * held;
        held = select (fast > held, rising, fast);
        for (int k = 0; k < 4; ++k)
        {
            bandLevel[(size_t) k][j] = held[k] + 1.0e-9f;
            bandSignal[(size_t) k][j] = b[k];
        }
    }
    std::memcpy (bandFast.data(), &fast, sizeof fast);
    std::memcpy (bandHeld.data(), &held, sizeof held);

    std::fill (mix.begin(), mix.begin() + n, 0.0f);
    for (size_t k = 0; k < 4; ++k)
    {
        toDb (bandLevel[k].data(), scratch.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const float l = scratch[(size_t) i] + offsets[k];
            const float knee = l + 7.9147f;
            scratch[(size_t) i] = -(l > 7.9147f ? 0.3073f * l : (l > -7.9147f ? knee * knee * (0.3073f / 31.6588f) : 0.0f));
        }
        fromDb (scratch.data(), scratch.data(), n);
        for (int i = 0; i < n; ++i)
            mix[(size_t) i] += weights[k] * bandSignal[k][(size_t) i] * scratch[(size_t) i];
    }

    // Dividing by the drive returns the added signal to the input's own level.
    for (int i = 0; i < n; ++i)
        out[i] = u[i] + mix[(size_t) i] * (ratio[(size_t) i] * w[i] * 2.4137f) / drive[(size_t) i];
}
} // namespace kel
