#include "dsp/Enhancer.h"

#include "dsp/BiquadDesign.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/Lanes.h"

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

void Enhancer::trackSettled (Enhancer& other, Tracking& mine, Tracking& others, int from, int to,
                             float preserveAmount) noexcept
{
    // The steps of trackLevel after the warm-up and of updatePreserve, lane by lane; every move is
    // worked out and one kept, so that no comparison sits on the path from one sample to the next.
    const auto lanes = [] (float a, float b) { return Float4 { a, b, a, b }; };
    Float4 tracked = lanes (mine.referenceDb, others.referenceDb), kept = lanes (mine.preserve, others.preserve);
    const float* inDb[2] = { inputDb.data(), other.inputDb.data() };
    const float* sibilanceDb[2] = { ratioDb.data(), other.ratioDb.data() };
    float* referenceOut[2] = { this->reference.data(), other.reference.data() };
    float* preserveOut[2] = { ratio.data(), other.ratio.data() };
    for (int i = from; i < to; ++i)
    {
        const auto j = (size_t) i;
        const Float4 now = lanes (inDb[0][j], inDb[1][j]);
        const Float4 step = now - tracked;
        const Float4 moved = select (now > tracked, tracked + step * refRise, tracked + step * refFall);
        tracked = select (now > -60.0f, moved, tracked);
        referenceOut[0][j] = tracked[0];
        referenceOut[1][j] = tracked[1];
        if (preserveAmount > 0.0f)
        {
            const Float4 zero = splat (0.0f), one = splat (1.0f);
            const Float4 quiet = clampLanes ((tracked - 22.0f - now) * (1.0f / 12.0f), zero, one);
            const Float4 sibilance = clampLanes ((lanes (sibilanceDb[0][j], sibilanceDb[1][j]) + 8.0f + 8.0f * quiet) * (1.0f / 7.0f), zero, one);
            const Float4 target = 1.0f - preserveAmount * sibilance;
            const Float4 toGo = target - kept;
            kept = select (target > kept, kept + toGo * preserveRise, kept + toGo * preserveFall);
            preserveOut[0][j] = kept[0];
            preserveOut[1][j] = kept[1];
        }
    }
    mine.referenceDb = tracked[0];
    others.referenceDb = tracked[1];
    mine.preserve = kept[0];
    others.preserve = kept[1];
}

void Enhancer::process (const float* u, const float* w, float* out, int n, float preserveAmount) noexcept
{
    Enhancer* self = this;
    processChannels (&self, &u, w, &out, 1, n, preserveAmount);
}

void Enhancer::processChannels (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out,
                                int numChannels, int n, float preserveAmount) noexcept
{
    const bool wide = avx512Loops();
    if (numChannels == 2)
        wide ? processAllAvx512<2> (enhancers, u, w, out, n, preserveAmount) : processAll<2> (enhancers, u, w, out, n, preserveAmount);
    else if (numChannels == 1)
        wide ? processAllAvx512<1> (enhancers, u, w, out, n, preserveAmount) : processAll<1> (enhancers, u, w, out, n, preserveAmount);
}

template <int numChannels>
void Enhancer::processAllAvx512 (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out, int n,
                                 float preserveAmount) noexcept
{
    processAll<numChannels> (enhancers, u, w, out, n, preserveAmount);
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
// logarithms and exponentials several samples at a time. Both channels share vectors of eight
// lanes, four each; a single channel runs in both halves and keeps the first.
template <int numChannels>
void Enhancer::enhance (Enhancer* const* enhancers, const float* const* input, const float* wet, float* const* output,
                        int offset, int n, float preserveAmount) noexcept
{
    constexpr int C = numChannels;
    Enhancer& first = *enhancers[0]; // the coefficients, which depend on the rate alone, and the shared buffers
    Enhancer& second = *enhancers[C - 1];
    const bool preserving = preserveAmount > 0.0f;
    bool tracking[C];
    const float* u[C];
    for (int c = 0; c < C; ++c)
    {
        tracking[c] = preserving || enhancers[c]->adaptive;
        u[c] = input[c] + offset;
    }
    const float* u0 = u[0];
    const float* u1 = u[C - 1];
    const float* w = wet + offset;

    // The band splits and the sibilance detector's low split run as lanes of one vector, the
    // level and sibilance envelopes as lanes of another; only what this block asks for is kept.
    {
        BiquadLanes8 splits ({ &first.bassSplit, &first.presenceSplit, &first.airSplit, &first.sibLow, &second.bassSplit,
                               &second.presenceSplit, &second.airSplit, &second.sibLow });
        BiquadPair high ({ &first.sibHigh, &second.sibHigh });
        Float8 envelopes { first.levelEnv,  first.sibEnv[0],  first.sibEnv[1],  0.0f,
                           second.levelEnv, second.sibEnv[0], second.sibEnv[1], 0.0f };
        const Float8 rise = splat8 (first.levelAttack);
        const float levelFall = first.levelRelease, sibFall = first.sibRelease;
        const Float8 fall { levelFall, sibFall, sibFall, levelFall, levelFall, sibFall, sibFall, levelFall };
        if (preserving)
            for (int i = 0; i < n; ++i)
            {
                const Float8 y = splits.process (halves (u0[i], u1[i]));
                const Float2 highs = high.process (Float2 { u0[i], u1[i] });
                followLanes (envelopes, magnitude (Float8 { u0[i], y[3], highs[0], 0.0f, u1[i], y[7], highs[1], 0.0f }), rise, fall);
                first.split[(size_t) i] = y;
                first.envelope[(size_t) i] = envelopes;
            }
        else if (tracking[0] || tracking[C - 1])
            for (int i = 0; i < n; ++i)
            {
                const Float8 y = splits.process (halves (u0[i], u1[i]));
                followLanes (envelopes, magnitude (Float8 { u0[i], 0.0f, 0.0f, 0.0f, u1[i], 0.0f, 0.0f, 0.0f }), rise, fall);
                first.split[(size_t) i] = y;
                first.envelope[(size_t) i] = envelopes;
            }
        else
            for (int i = 0; i < n; ++i)
                first.split[(size_t) i] = splits.process (halves (u0[i], u1[i]));

        // The second half's states go back only to a second channel; with one channel they were
        // the first channel's again and are dropped.
        Biquad* secondSplits[4] = {};
        Biquad* secondHigh = nullptr;
        if constexpr (C == 2)
        {
            secondSplits[0] = &second.bassSplit;
            secondSplits[1] = &second.presenceSplit;
            secondSplits[2] = &second.airSplit;
            secondSplits[3] = preserving ? &second.sibLow : nullptr;
            secondHigh = &second.sibHigh;
        }
        splits.store ({ &first.bassSplit, &first.presenceSplit, &first.airSplit, preserving ? &first.sibLow : nullptr,
                        secondSplits[0], secondSplits[1], secondSplits[2], secondSplits[3] });
        if (preserving)
            high.store ({ &first.sibHigh, secondHigh });

        for (int c = 0; c < C; ++c)
        {
            Enhancer& m = *enhancers[c];
            const int lane = 4 * c;
            if (tracking[c])
            {
                m.levelEnv = envelopes[lane];
                for (int i = 0; i < n; ++i)
                    m.level[(size_t) i] = first.envelope[(size_t) i][lane] + 1.0e-9f;
            }
            if (preserving)
            {
                m.sibEnv = { envelopes[lane + 1], envelopes[lane + 2] };
                // The highs against the lows.
                for (int i = 0; i < n; ++i)
                {
                    const Float8& e = first.envelope[(size_t) i];
                    m.ratio[(size_t) i] = (e[lane + 2] + 1.0e-9f) / (e[lane + 1] + 1.0e-9f);
                }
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
        // While a reference is still being taken or warming up, sample by sample and channel by
        // channel; once every channel's has settled, both channels as the lanes of one vector.
        bool allTracking = true;
        for (int c = 0; c < C; ++c)
            allTracking = allTracking && tracking[c];
        const auto settled = [&] {
            for (int c = 0; c < C; ++c)
                if (! state[c].started || state[c].warmCount < first.warmSamples)
                    return false;
            return true;
        };
        int next = 0;
        for (; next < n && ! (allTracking && settled()); ++next)
            for (int c = 0; c < C; ++c)
            {
                if (! tracking[c])
                    continue;
                Enhancer& m = *enhancers[c];
                const auto j = (size_t) next;
                m.trackLevel (state[c], m.inputDb[j]);
                m.reference[j] = state[c].referenceDb;
                if (preserving)
                {
                    m.updatePreserve (state[c], preserveAmount, m.inputDb[j], m.ratioDb[j]);
                    m.ratio[j] = state[c].preserve;
                }
            }
        if (next < n)
            first.trackSettled (second, state[0], state[C - 1], next, n, preserving ? preserveAmount : 0.0f);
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
    {
        Float8 fast, held;
        for (int half = 0; half < 2; ++half)
        {
            const Enhancer& m = half == 0 ? first : second;
            for (int k = 0; k < 4; ++k)
            {
                fast[4 * half + k] = m.bandFast[(size_t) k];
                held[4 * half + k] = m.bandHeld[(size_t) k];
            }
        }
        const Float8 attack = splat8 (first.bandAttack), release = splat8 (first.bandRelease), hold = splat8 (first.bandHold);
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            const Float8 y = first.split[j]; // bass, presence, air, then the same for the second half
            const Float8 b = halves (first.drive[j], second.drive[j])
                             * Float8 { y[0], u0[i] - y[0] - y[1], y[1], y[2], y[4], u1[i] - y[4] - y[5], y[5], y[6] };
            followLanes (fast, magnitude (b), attack, release);
            const Float8 rising = (1.0f - hold) * fast + hold * held;
            held = select (fast > held, rising, fast);
            first.bandSignal[j] = b;
            first.bandGain[j] = held + 1.0e-9f;
        }
        for (int c = 0; c < C; ++c)
            for (int k = 0; k < 4; ++k)
            {
                enhancers[c]->bandFast[(size_t) k] = fast[4 * c + k];
                enhancers[c]->bandHeld[(size_t) k] = held[4 * c + k];
            }
    }

    // The held envelopes become levels, then reductions, then gains, all lanes at once.
    const Float8 offsets { 28.3434f, 27.2779f, 27.0795f, 39.0864f, 28.3434f, 27.2779f, 27.0795f, 39.0864f };
    auto* gains = reinterpret_cast<float*> (first.bandGain.data());
    toDb (gains, gains, 8 * n);
    for (int i = 0; i < n; ++i)
    {
        const Float8 l = first.bandGain[(size_t) i] + offsets;
        const Float8 knee = l + 7.9147f;
        const Float8 reduction = select (l > 7.9147f, 0.3073f * l, select (l > -7.9147f, knee * knee * (0.3073f / 31.6588f), splat8 (0.0f)));
        first.bandGain[(size_t) i] = -reduction;
    }
    fromDb (gains, gains, 8 * n);

    // Each channel's sum of its weighted bands (`scratch`), both channels at once; then dividing
    // by the drive returns the added signal to the input's own level.
    const Float8 weights { 1.0f, 1.0f, 1.0f, 0.5673f, 1.0f, 1.0f, 1.0f, 0.5673f };
    for (int i = 0; i < n; ++i)
    {
        const Float8 t = weights * first.bandSignal[(size_t) i] * first.bandGain[(size_t) i];
        const Float8 sum = ((t + __builtin_shufflevector (t, t, 1, 1, 1, 1, 5, 5, 5, 5))
                            + __builtin_shufflevector (t, t, 2, 2, 2, 2, 6, 6, 6, 6))
                           + __builtin_shufflevector (t, t, 3, 3, 3, 3, 7, 7, 7, 7);
        first.scratch[(size_t) i] = sum[0];
        second.scratch[(size_t) i] = sum[4];
    }
    for (int c = 0; c < C; ++c)
    {
        const Enhancer& m = *enhancers[c];
        const float* in = u[c];
        float* out = output[c] + offset; // may be the input itself
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            out[i] = in[i] + m.scratch[j] * (m.ratio[j] * w[i] * 2.4137f) / m.drive[j];
        }
    }
}
} // namespace kel
