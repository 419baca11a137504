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

void Enhancer::trackLevel (Tracking& t, float levelDb) const noexcept
{
    if (levelDb <= -60.0f)
        return;

    if (! t.started)
    {
        t.referenceDb = levelDb;
        t.started = true;
        t.warmCount = 0;
    }
    if (t.warmCount < warmSamples)
    {
        // The warm-up only raises the reference, so that a soft start does not set it low.
        ++t.warmCount;
        if (levelDb > t.referenceDb)
            t.referenceDb += (levelDb - t.referenceDb) * warmRise;
    }
    else
    {
        const float up = t.referenceDb + (levelDb - t.referenceDb) * refRise;
        const float down = t.referenceDb + (levelDb - t.referenceDb) * refFall;
        t.referenceDb = levelDb > t.referenceDb ? up : down;
    }
}

void Enhancer::updatePreserve (Tracking& t, float preserveAmount, float inDb, float sibilanceDb) const noexcept
{
    // The highs above 3.5 kHz against the lows below 2.5 kHz; a quiet voice lowers both limits.
    const float quiet = std::clamp ((t.referenceDb - 22.0f - inDb) * (1.0f / 12.0f), 0.0f, 1.0f);
    const float sibilance = std::clamp ((sibilanceDb + 8.0f + 8.0f * quiet) * (1.0f / 7.0f), 0.0f, 1.0f);
    const float target = 1.0f - preserveAmount * sibilance;
    // Both steps are worked out and one kept, so that the comparison stays off the recursion.
    const float up = t.preserve + (target - t.preserve) * preserveRise;
    const float down = t.preserve + (target - t.preserve) * preserveFall;
    t.preserve = target > t.preserve ? up : down;
}

void Enhancer::process (const float* u, const float* w, float* out, int n, float preserveAmount) noexcept
{
    Enhancer* self = this;
    processAll<1> (&self, &u, w, &out, n, preserveAmount);
}

void Enhancer::processChannels (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out,
                                int numChannels, int n, float preserveAmount) noexcept
{
    if (numChannels == 2)
        processAll<2> (enhancers, u, w, out, n, preserveAmount);
    else if (numChannels == 1)
        processAll<1> (enhancers, u, w, out, n, preserveAmount);
}

template <int numChannels>
void Enhancer::processAll (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out, int n,
                           float preserveAmount) noexcept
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
            enhance<numChannels> (enhancers, u, w, out, start, end - start, preserveAmount);
        else
            for (int c = 0; c < numChannels; ++c)
                enhancers[c]->bypass (u[c] + start, out[c] + start, end - start);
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
// logarithms and exponentials several samples at a time.
template <int numChannels>
void Enhancer::enhance (Enhancer* const* enhancers, const float* const* input, const float* wet, float* const* output,
                        int offset, int n, float preserveAmount) noexcept
{
    constexpr int C = numChannels;
    const Enhancer& first = *enhancers[0]; // the coefficients, which depend on the rate alone
    const bool preserving = preserveAmount > 0.0f;
    bool tracking[C];
    const float* u[C];
    for (int c = 0; c < C; ++c)
    {
        tracking[c] = preserving || enhancers[c]->adaptive;
        u[c] = input[c] + offset;
    }
    const float* w = wet + offset;

    // The band splits and the sibilance detector's low split run as the lanes of one vector,
    // the three envelopes as the lanes of another; only what this block asks for is kept.
    {
        BiquadLanes splits[C];
        Biquad high[C];
        Float4 envelopes[C];
        for (int c = 0; c < C; ++c)
        {
            const Enhancer& m = *enhancers[c];
            splits[c] = BiquadLanes (m.bassSplit, m.presenceSplit, m.airSplit, m.sibLow);
            high[c] = m.sibHigh;
            envelopes[c] = Float4 { m.levelEnv, m.sibEnv[0], m.sibEnv[1], 0.0f };
        }
        const Float4 rise = splat (first.levelAttack);
        const Float4 fall { first.levelRelease, first.sibRelease, first.sibRelease, first.levelRelease };
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
            {
                Enhancer& m = *enhancers[c];
                const auto j = (size_t) i;
                const Float4 y = splits[c].process (splat (u[c][i]));
                m.split[j] = y;
                if (tracking[c])
                {
                    const float highs = preserving ? high[c].process (u[c][i]) : 0.0f;
                    followLanes (envelopes[c], magnitude (Float4 { u[c][i], y[3], highs, 0.0f }), rise, fall);
                    m.level[j] = envelopes[c][0] + 1.0e-9f;
                    m.ratio[j] = envelopes[c][2] + 1.0e-9f;
                    m.scratch[j] = envelopes[c][1] + 1.0e-9f;
                }
            }
        for (int c = 0; c < C; ++c)
        {
            Enhancer& m = *enhancers[c];
            // The highs against the lows, divided several samples at a time.
            if (tracking[c])
                for (int i = 0; i < n; ++i)
                    m.ratio[(size_t) i] /= m.scratch[(size_t) i];
            Biquad unusedLow = m.sibLow;
            splits[c].store (m.bassSplit, m.presenceSplit, m.airSplit, preserving ? m.sibLow : unusedLow);
            if (tracking[c])
                m.levelEnv = envelopes[c][0];
            if (preserving)
            {
                m.sibHigh = high[c];
                m.sibEnv = { envelopes[c][1], envelopes[c][2] };
            }
        }
    }

    // The level reference and the preserve amount are two recursions that run side by side;
    // `ratio` then holds the preserve amount of each sample.
    {
        Tracking state[C];
        for (int c = 0; c < C; ++c)
        {
            Enhancer& m = *enhancers[c];
            state[c] = { m.referenceDb, m.preserve, m.started, m.warmCount };
            if (tracking[c])
            {
                toDb (m.level.data(), m.inputDb.data(), n);
                if (preserving)
                    toDb (m.ratio.data(), m.ratioDb.data(), n);
            }
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
            {
                if (! tracking[c])
                    continue;
                Enhancer& m = *enhancers[c];
                const auto j = (size_t) i;
                m.trackLevel (state[c], m.inputDb[j]);
                m.reference[j] = state[c].referenceDb;
                if (preserving)
                {
                    m.updatePreserve (state[c], preserveAmount, m.inputDb[j], m.ratioDb[j]);
                    m.ratio[j] = state[c].preserve;
                }
            }
        for (int c = 0; c < C; ++c)
        {
            Enhancer& m = *enhancers[c];
            m.referenceDb = state[c].referenceDb;
            m.preserve = preserving ? state[c].preserve : 1.0f;
            m.started = state[c].started;
            m.warmCount = state[c].warmCount;
            if (! preserving)
                std::fill (m.ratio.begin(), m.ratio.begin() + n, 1.0f);

            // The adaptive drive brings the voice's reference level to the target.
            if (m.adaptive)
            {
                for (int i = 0; i < n; ++i)
                    m.scratch[(size_t) i] = std::clamp (m.targetDb - m.reference[(size_t) i], -30.0f, 30.0f);
                fromDb (m.scratch.data(), m.drive.data(), n);
            }
            else
            {
                std::fill (m.drive.begin(), m.drive.begin() + n, 1.0f);
            }
        }
    }

    // Each band: a fast envelope, a held one, and about 1.44:1 above a knee 15.83 dB wide.
    // The four bands are the four lanes of one vector, kept together from here on.
    {
        Float4 fast[C], held[C];
        for (int c = 0; c < C; ++c)
        {
            std::memcpy (&fast[c], enhancers[c]->bandFast.data(), sizeof (Float4));
            std::memcpy (&held[c], enhancers[c]->bandHeld.data(), sizeof (Float4));
        }
        const Float4 attack = splat (first.bandAttack), release = splat (first.bandRelease), hold = splat (first.bandHold);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
            {
                Enhancer& m = *enhancers[c];
                const auto j = (size_t) i;
                const Float4 y = m.split[j]; // bass, presence, air
                const Float4 b = m.drive[j] * Float4 { y[0], u[c][i] - y[0] - y[1], y[1], y[2] };
                followLanes (fast[c], magnitude (b), attack, release);
                const Float4 rising = (1.0f - hold) * fast[c] + hold * held[c];
                held[c] = select (fast[c] > held[c], rising, fast[c]);
                m.bandSignal[j] = b;
                m.bandGain[j] = held[c] + 1.0e-9f;
            }
        for (int c = 0; c < C; ++c)
        {
            std::memcpy (enhancers[c]->bandFast.data(), &fast[c], sizeof (Float4));
            std::memcpy (enhancers[c]->bandHeld.data(), &held[c], sizeof (Float4));
        }
    }

    const Float4 offsets { 28.3434f, 27.2779f, 27.0795f, 39.0864f };
    const Float4 weights { 1.0f, 1.0f, 1.0f, 0.5673f };
    for (int c = 0; c < C; ++c)
    {
        Enhancer& m = *enhancers[c];
        // The held envelopes become levels, then reductions, then gains, all lanes at once.
        auto* gains = reinterpret_cast<float*> (m.bandGain.data());
        toDb (gains, gains, 4 * n);
        for (int i = 0; i < n; ++i)
        {
            const Float4 l = m.bandGain[(size_t) i] + offsets;
            const Float4 knee = l + 7.9147f;
            const Float4 reduction = select (l > 7.9147f, 0.3073f * l, select (l > -7.9147f, knee * knee * (0.3073f / 31.6588f), splat (0.0f)));
            m.bandGain[(size_t) i] = -reduction;
        }
        fromDb (gains, gains, 4 * n);

        // Dividing by the drive returns the added signal to the input's own level.
        float* out = output[c] + offset;
        for (int i = 0; i < n; ++i)
        {
            const Float4 t = weights * m.bandSignal[(size_t) i] * m.bandGain[(size_t) i];
            const float mix = ((t[0] + t[1]) + t[2]) + t[3];
            out[i] = u[c][i] + mix * (m.ratio[(size_t) i] * w[i] * 2.4137f) / m.drive[(size_t) i];
        }
    }
}
} // namespace kel
