/*
 * Works through a block in passes: each channel is band-passed and its envelope followed, the
 * level in dB is held against a slowly moving reference, the boost left over becomes a linear
 * gain, and the band times that gain less one is added to the input. The passes reuse the same
 * arrays, `level` holding envelopes and then flags, `gainDb` levels, then boosts, then gains, so
 * their order matters. `prepare` has to run before the first block, since it sets the rates and
 * designs the filter.
 */
#include "dsp/BodyStage.h"
#include "dsp/BiquadDesign.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

void BodyStage::prepare (double rate)
{
    sampleRate = rate;
    dt = (float) (1.0 / rate);
    attack = kel::smoothingCoefficient (0.002, rate);
    release = kel::smoothingCoefficient (0.05, rate);
    // A zero `elapsed` makes the next tracked sample seed the reference with its own level.
    env = refDb = elapsed = overTime = 0.0f;
    rise30ms = kel::smoothingStep (0.03, rate);
    rise1s = kel::smoothingStep (1.0, rate);
    settle4s = kel::smoothingStep (4.0, rate);
    fall30s = kel::smoothingStep (30.0, rate);
    freqHz = 110.0f;
    // Called directly because `setParameters` skips the design when the centre asked for is
    // already 110 Hz.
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
    // A larger boost backs off sooner and harder: 4 dB gives an offset of 2 dB and a slope of 0.5,
    // 12 dB gives 0 dB and 0.75.
    offset = 3.0f - amount / 4.0f;
    slope = 1.0f - 1.0f / (1.0f + amount / 4.0f);
}

bool BodyStage::track (Tracking& t, float levelDb) const noexcept
{
    const float start = t.elapsed <= 0.0f ? levelDb : t.refDb;
    t.elapsed += dt;

    // The reference follows a sustained rise within tens of milliseconds, a normal rise within a
    // second, and falls only slowly; the first 0.3 s settle it without touching the boost.
    const bool early = t.elapsed < 0.3f;
    float follow;
    if (levelDb > start + 9.0f)
    {
        // Only after 60 ms in a row more than 9 dB over the reference does the fast rise start; a
        // shorter burst moves it at the 4 s rate, and one sample at or under the margin restarts
        // the count.
        t.overTime += dt;
        follow = t.overTime > 0.06f ? rise30ms : settle4s;
    }
    else
    {
        t.overTime = 0.0f;
        follow = levelDb > start ? rise1s : (levelDb > start - 10.0f ? settle4s : fall30s);
    }
    // While settling, the time constant equals the time tracked so far, but at least 20 ms, so the
    // reference stays close to an average of all it has seen.
    if (early)
        follow = 1.0f - std::exp (-dt / std::max (t.elapsed, 0.02f));
    t.refDb = start + (levelDb - start) * follow;
    return ! early;
}

void BodyStage::process (const float* v, float* out, int n, float w) noexcept
{
    BodyStage* self = this;
    processChannels (&self, &v, &out, 1, n, w);
}

void BodyStage::processChannels (BodyStage* const* bodies, const float* const* v, float* const* out, int numChannels, int n,
                                 float w) noexcept
{
    const bool wide = kel::avx512Loops();
    // Any other channel count does nothing and leaves the outputs unwritten.
    if (numChannels == 2)
        wide ? processAllAvx512<2> (bodies, v, out, n, w) : processAll<2> (bodies, v, out, n, w);
    else if (numChannels == 1)
        wide ? processAllAvx512<1> (bodies, v, out, n, w) : processAll<1> (bodies, v, out, n, w);
}

template <int numChannels>
void BodyStage::processAllAvx512 (BodyStage* const* bodies, const float* const* v, float* const* out, int n, float w) noexcept
{
    processAll<numChannels> (bodies, v, out, n, w);
}

template <int numChannels>
void BodyStage::processAll (BodyStage* const* bodies, const float* const* v, float* const* out, int n, float w) noexcept
{
    constexpr int C = numChannels;
    {
        // The recursions run on local copies, which are written back after the loop so that the
        // next block carries on from them.
        kel::Biquad filters[C];
        float e[C];
        for (int c = 0; c < C; ++c)
        {
            filters[c] = bodies[c]->filter;
            e[c] = bodies[c]->env;
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
            {
                BodyStage& b = *bodies[c];
                const float x = filters[c].process (v[c][i]);
                kel::follow (e[c], std::abs (x), b.attack, b.release);
                b.band[(size_t) i] = x;
                b.level[(size_t) i] = e[c];
            }
        for (int c = 0; c < C; ++c)
        {
            bodies[c]->filter = filters[c];
            bodies[c]->env = e[c];
        }
    }

    // Below this weight the filter and envelope still advance, while the reference and its timers
    // keep their values until tracking resumes.
    const bool tracking = w >= 0.5f;
    if (tracking)
        for (int c = 0; c < C; ++c)
            kel::toDb (bodies[c]->level.data(), bodies[c]->gainDb.data(), n);

    // The boost of each sample: the plain one while the level is not tracked, too low to track or
    // its reference still settling. The reference moves sample by sample; `level` then holds
    // whether the sample's boost backs off, which depends on that sample alone and so is worked
    // out several samples at a time.
    if (tracking)
    {
        Tracking state[C];
        for (int c = 0; c < C; ++c)
            state[c] = { bodies[c]->refDb, bodies[c]->elapsed, bodies[c]->overTime };
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
            {
                BodyStage& b = *bodies[c];
                const auto j = (size_t) i;
                // The level test comes first so that `track` is skipped at or below 3.0e-4, about
                // -70 dB: silence neither pulls the reference down nor counts towards its settling
                // time.
                const bool backsOff = b.level[j] > 3.0e-4f && b.track (state[c], b.gainDb[j]);
                b.reference[j] = state[c].refDb;
                b.level[j] = backsOff ? 1.0f : 0.0f;
            }
        for (int c = 0; c < C; ++c)
        {
            BodyStage& b = *bodies[c];
            b.refDb = state[c].refDb;
            b.elapsed = state[c].elapsed;
            b.overTime = state[c].overTime;

            const float full = b.amount, offset = b.offset, slope = b.slope;
            const float* __restrict backsOff = b.level.data();
            const float* __restrict referenceDb = b.reference.data();
            float* __restrict boostDb = b.gainDb.data();
            for (int i = 0; i < n; ++i)
            {
                // m is how far the level lies above the reference plus offset. The reduction
                // starts at -3 dB with a quadratic knee that meets the straight line at 3 dB (both
                // give 3 * slope), and past 8 dB it grows one dB per dB. With a 6 dB boost (offset
                // 1.5, slope 0.6) and a level 10 dB over the reference, m is 8.5, the reduction
                // 5.1 + 0.4 * 0.5 = 5.3 dB, and 0.7 dB of boost remains.
                const float m = boostDb[i] - (referenceDb[i] + offset);
                const float soft = m > -3.0f ? slope * (m + 3.0f) * (m + 3.0f) * (1.0f / 12.0f) : 0.0f;
                const float reduction = m > 3.0f ? slope * m : soft;
                const float steep = m > 8.0f ? reduction + (1.0f - slope) * (m - 8.0f) : reduction;
                boostDb[i] = backsOff[i] > 0.5f ? full - steep : full;
            }
        }
    }
    else
    {
        for (int c = 0; c < C; ++c)
            std::fill (bodies[c]->gainDb.begin(), bodies[c]->gainDb.begin() + n, bodies[c]->amount);
    }

    for (int c = 0; c < C; ++c)
    {
        BodyStage& b = *bodies[c];
        // With no boost the input passes through unchanged, but the filter, the envelope and any
        // tracking have already advanced, so a boost switched on later starts from current state.
        if (b.amount <= 0.0f)
        {
            if (out[c] != v[c])
                std::copy (v[c], v[c] + n, out[c]);
            continue;
        }

        // At most a cut of 12 dB of the band (a gain of 0.25).
        kel::fromDb (b.gainDb.data(), b.gainDb.data(), n);
        // The band already sits in the input once, hence the gain less one: 0 dB adds nothing.
        // Each input sample is read before its output is written, which lets `out` be `v`.
        for (int i = 0; i < n; ++i)
            out[c][i] = v[c][i] + b.band[(size_t) i] * (std::max (b.gainDb[(size_t) i], 0.25f) - 1.0f);
    }
}
