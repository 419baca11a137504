#include "dsp/Tamer.h"

#include "dsp/BiquadDesign.h"
#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>

namespace kel
{

void Tamer::prepare (double rate)
{
    const double freqs[3] = { 2000.0, 3000.0, 4000.0 };
    for (size_t k = 0; k < 3; ++k)
    {
        designBandPass (detectA[k], std::min (freqs[k], 0.45 * rate), rate, 2.5);
        designBandPass (detectB[k], std::min (freqs[k], 0.45 * rate), rate, 2.5);
        detectA[k].reset();
        detectB[k].reset();
    }
    designPass (lowSplit, false, 2500.0, rate, 0.70711);
    designPass (highSplit, true, std::min (4500.0, 0.45 * rate), rate, 0.70711);
    lowSplit.reset();
    highSplit.reset();

    const auto coefficient = [rate] (double seconds) { return smoothingCoefficient (seconds, rate); };
    tiltAttack = coefficient (0.001);
    tiltRelease = coefficient (0.012);
    envAttack = coefficient (0.002);
    envRelease = coefficient (0.03);
    cutAttack = coefficient (0.004);
    cutRelease = coefficient (0.08);
    dt = (float) (1.0 / rate);
    rise20ms = smoothingStep (0.02, rate);
    rise150ms = smoothingStep (0.15, rate);
    fall60s = smoothingStep (60.0, rate);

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

float Tamer::process (const float* x, float* y, int n) noexcept
{
    Tamer* self = this;
    return processChannels (&self, &x, &y, 1, n);
}

float Tamer::processChannels (Tamer* const* tamers, const float* const* x, float* const* y, int numChannels, int n) noexcept
{
    const bool wide = avx512Loops();
    if (numChannels == 2)
        return wide ? processAllAvx512<2> (tamers, x, y, n) : processAll<2> (tamers, x, y, n);
    if (numChannels == 1)
        return wide ? processAllAvx512<1> (tamers, x, y, n) : processAll<1> (tamers, x, y, n);
    return 0.0f;
}

template <int numChannels>
float Tamer::processAllAvx512 (Tamer* const* tamers, const float* const* x, float* const* y, int n) noexcept
{
    return processAll<numChannels> (tamers, x, y, n);
}

template <int numChannels>
float Tamer::processAll (Tamer* const* tamers, const float* const* x, float* const* y, int n) noexcept
{
    constexpr int C = numChannels;
    // The first channel's tamer holds the coefficients (which depend on the rate alone) and the
    // bands of both channels.
    Tamer& t0 = *tamers[0];
    Tamer& t1 = *tamers[C - 1];

    // The filters and envelopes as lanes of vectors, both channels side by side (a single channel
    // runs in both halves and keeps the first): the three band-pass detectors and the low split
    // of each channel in one, the second detector stages and the high split in another, the band
    // and high envelopes in a third, and the level and low envelopes in a fourth. Each lane
    // computes exactly what its scalar filter or envelope would. What the later steps read of
    // every sample is taken out here; the bands themselves stay as they are, for the rare block
    // that cuts.
    {
        Tamer* const kept = C == 2 ? &t1 : nullptr; // the second half's owner, if it has one
        BiquadLanes8 firstStage ({ &t0.detectA[0], &t0.detectA[1], &t0.detectA[2], &t0.lowSplit, &t1.detectA[0],
                                   &t1.detectA[1], &t1.detectA[2], &t1.lowSplit });
        BiquadLanes8 secondStage ({ &t0.detectB[0], &t0.detectB[1], &t0.detectB[2], &t0.highSplit, &t1.detectB[0],
                                    &t1.detectB[1], &t1.detectB[2], &t1.highSplit });
        Float8 bandsAndHigh { t0.bandEnv[0], t0.bandEnv[1], t0.bandEnv[2], t0.tiltEnv[1],
                              t1.bandEnv[0], t1.bandEnv[1], t1.bandEnv[2], t1.tiltEnv[1] };
        // The level envelope in the first lane of each half (the next two repeat it), the low one in the last.
        Float8 levelAndLow { t0.levelEnv, t0.levelEnv, t0.levelEnv, t0.tiltEnv[0],
                             t1.levelEnv, t1.levelEnv, t1.levelEnv, t1.tiltEnv[0] };
        const float attack = t0.envAttack, release = t0.envRelease;
        const float tiltAttack = t0.tiltAttack, tiltRelease = t0.tiltRelease;
        const Float8 rise { attack, attack, attack, tiltAttack, attack, attack, attack, tiltAttack };
        const Float8 fall { release, release, release, tiltRelease, release, release, release, tiltRelease };
        const Int8 last { 0, 0, 0, -1, 0, 0, 0, -1 }; // the last lane of each half
        const float* x0 = x[0];
        const float* x1 = x[C - 1];
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            const Float8 in = halves (x0[i], x1[i]);
            const Float8 a = firstStage.process (in);
            const Float8 b = secondStage.process (select (last, in, a));
            followLanes (bandsAndHigh, magnitude (b), rise, fall);
            followLanes (levelAndLow, magnitude (select (last, a, in)), rise, fall);
            t0.bandSignals[j] = a;
            t0.bandLevels[j] = bandsAndHigh;

            const Float8 bands = bandsAndHigh + 1.0e-9f, levels = levelAndLow + 1.0e-9f;
            // The highs against the lows in the last lane of each half.
            const Float8 tilt = bands / levels;
            // The excess grows with the band's level, so the loudest band gives the reading.
            const Float8 next = __builtin_shufflevector (bands, bands, 1, 2, 0, 3, 5, 6, 4, 7);
            const Float8 after = __builtin_shufflevector (bands, bands, 2, 0, 1, 3, 6, 4, 5, 7);
            const Float8 loudest = select (bands < next, next, bands);
            const Float8 harshness = select (loudest < after, after, loudest);
            t0.level[j] = levelAndLow[0];
            t0.levelDb[j] = levels[0];
            t0.tilt[j] = tilt[3];
            t0.harshness[j] = harshness[0];
            t1.level[j] = levelAndLow[4];
            t1.levelDb[j] = levels[4];
            t1.tilt[j] = tilt[7];
            t1.harshness[j] = harshness[4];
        }
        firstStage.store ({ &t0.detectA[0], &t0.detectA[1], &t0.detectA[2], &t0.lowSplit, kept ? &kept->detectA[0] : nullptr,
                            kept ? &kept->detectA[1] : nullptr, kept ? &kept->detectA[2] : nullptr,
                            kept ? &kept->lowSplit : nullptr });
        secondStage.store ({ &t0.detectB[0], &t0.detectB[1], &t0.detectB[2], &t0.highSplit, kept ? &kept->detectB[0] : nullptr,
                             kept ? &kept->detectB[1] : nullptr, kept ? &kept->detectB[2] : nullptr,
                             kept ? &kept->highSplit : nullptr });
        for (int c = 0; c < C; ++c)
        {
            Tamer& t = *tamers[c];
            t.bandEnv = { bandsAndHigh[4 * c], bandsAndHigh[4 * c + 1], bandsAndHigh[4 * c + 2] };
            t.tiltEnv = { levelAndLow[4 * c + 3], bandsAndHigh[4 * c + 3] };
            t.levelEnv = levelAndLow[4 * c];
        }
    }

    for (int c = 0; c < C; ++c)
    {
        Tamer& t = *tamers[c];
        toDb (t.levelDb.data(), t.levelDb.data(), n);
        toDb (t.tilt.data(), t.tiltDb.data(), n);
        toDb (t.harshness.data(), t.harshness.data(), n);
    }

    // 0 when the highs lie 12 dB or more below the lows, 1 from 4 dB below: bright material
    // is left alone. `tiltDb` then holds 1 minus that: how dull each sample is.
    for (int c = 0; c < C; ++c)
    {
        float* __restrict dull = tamers[c]->tiltDb.data();
        for (int i = 0; i < n; ++i)
            dull[i] = 1.0f - std::clamp ((dull[i] + 12.0f) * 0.125f, 0.0f, 1.0f);
    }

    // Three recursions side by side, both channels as lanes of vectors, every move worked out and
    // one kept so that no comparison sits on the path from one sample to the next. The long-term
    // reference follows the level while the voice is audible; a sample decides only once the
    // reference has settled; the loudest band's excess over both levels gives the harshness, and
    // the reading follows it. Buffers that are done with are reused in place: `tilt` holds the
    // reference and `level` whether the sample decides.
    const auto lanes = [] (float a, float b) { return Float4 { a, b, a, b }; };
    Float4 loudestExcess = splat (0.0f), mostRead = splat (0.0f);
    {
        Float4 reference = lanes (t0.referenceDb, t1.referenceDb), elapsed = lanes (t0.elapsed, t1.elapsed);
        Float4 reading = lanes (t0.detect, t1.detect);
        const Float4 zero = splat (0.0f), most = splat (42.0f);
        const float fall = t0.cutRelease;
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            const Float4 now = lanes (t0.levelDb[j], t1.levelDb[j]);
            const Int4 audible = lanes (t0.level[j], t1.level[j]) > 0.001f;
            // Rises fast to the voice's level and sinks very slowly.
            const Float4 start = select (elapsed == 0.0f, select (now < -14.0f, splat (-14.0f), now), reference);
            const Float4 later = elapsed + t0.dt;
            const Float4 step = now - start;
            const Float4 fast = start + step * t0.rise20ms, slow = start + step * t0.rise150ms,
                         sink = start + step * t0.fall60s;
            reference = select (audible, select (start < now, select (later < 0.3f, fast, slow), sink), reference);
            elapsed = select (audible, later, elapsed);
            const Int4 decides = audible & (elapsed > 0.3f);
            t0.tilt[j] = reference[0];
            t1.tilt[j] = reference[1];
            const Float4 decided = select (decides, splat (1.0f), zero);
            t0.level[j] = decided[0];
            t1.level[j] = decided[1];

            const Float4 band = lanes (t0.harshness[j], t1.harshness[j]);
            const Float4 overNow = band - now + 36.0f, overReference = band - reference + 46.0f;
            const Float4 raw = clampLanes (select (overReference < overNow, overReference, overNow), zero, most);
            const Float4 harshness = select (decides, lanes (t0.tiltDb[j], t1.tiltDb[j]) * raw, zero);
            loudestExcess = select (loudestExcess < harshness, harshness, loudestExcess);

            reading = select (harshness > reading, harshness, (1.0f - fall) * harshness + fall * reading);
            mostRead = select (mostRead < reading, reading, mostRead);
        }
        for (int c = 0; c < C; ++c)
        {
            tamers[c]->referenceDb = reference[c];
            tamers[c]->elapsed = elapsed[c];
            tamers[c]->detect = reading[c];
        }
    }

    // The cut each band asks for depends on this sample alone, so these loops run several samples
    // at a time; every branch is worked out and one kept. The bands need working out only when
    // one of them can be cut (the loudest comes within the knee of the threshold) or a cut is
    // still fading; otherwise every target is 0 and every cut stays at 0.
    bool bandsAct[C];
    for (int c = 0; c < C; ++c)
    {
        Tamer& t = *tamers[c];
        const bool cutsAllowed = t.amount > 0.05f;
        const float offset = t.thresholdOffset, slope = t.slope;
        const float* __restrict deciding = t.level.data();
        const float* __restrict dull = t.tiltDb.data();
        const float* __restrict nowDb = t.levelDb.data();
        const float* __restrict referenceDb = t.tilt.data();
        const auto excess = [&] (int i, float bandDb) {
            const float raw = std::clamp (std::min (bandDb - nowDb[i] + 36.0f, bandDb - referenceDb[i] + 46.0f), 0.0f, 42.0f);
            return deciding[i] > 0.5f ? dull[i] * raw : 0.0f;
        };

        bandsAct[c] = (cutsAllowed && loudestExcess[c] - offset > -2.0f) || t.cutDb[0] != 0.0f || t.cutDb[1] != 0.0f
                      || t.cutDb[2] != 0.0f;
        if (! bandsAct[c])
            continue;

        for (size_t k = 0; k < 3; ++k)
        {
            float* __restrict cut = t.cut[k].data();
            for (int i = 0; i < n; ++i)
                cut[i] = t0.bandLevels[(size_t) i][4 * c + (int) k] + 1.0e-9f;
            toDb (cut, cut, n);
            for (int i = 0; i < n; ++i)
            {
                const float over = excess (i, cut[i]) - offset;
                const float hard = slope * over;
                const float soft = slope * (over + 2.0f) * (over + 2.0f) * 0.125f;
                const float target = std::min (over > 2.0f ? hard : (over > -2.0f ? soft : 0.0f), 18.0f);
                cut[i] = deciding[i] > 0.5f && cutsAllowed ? target : 0.0f;
            }
        }
    }

    // The smoothing of the cuts, sample by sample as the lanes of one vector, where the bands act.
    bool cutting[C];
    Float4 cuts[C];
    bool anyActs = false;
    for (int c = 0; c < C; ++c)
    {
        cutting[c] = false;
        cuts[c] = Float4 { tamers[c]->cutDb[0], tamers[c]->cutDb[1], tamers[c]->cutDb[2], 0.0f };
        anyActs = anyActs || bandsAct[c];
    }
    const Float4 cutRise = splat (t0.cutAttack), cutFall = splat (t0.cutRelease);
    if (anyActs)
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < C; ++c)
            {
                if (! bandsAct[c])
                    continue;
                Tamer& t = *tamers[c];
                const auto j = (size_t) i;
                followLanes (cuts[c], Float4 { t.cut[0][j], t.cut[1][j], t.cut[2][j], 0.0f }, cutRise, cutFall);
                for (size_t k = 0; k < 3; ++k)
                {
                    t.cut[k][j] = cuts[c][k];
                    cutting[c] = cutting[c] || cuts[c][k] > 0.01f;
                }
            }

    const float loudest = std::max (mostRead[0], mostRead[C - 1]);

    for (int c = 0; c < C; ++c)
    {
        Tamer& t = *tamers[c];
        t.cutDb = { cuts[c][0], cuts[c][1], cuts[c][2] };

        // Each cut band's singly filtered signal is partly taken out again.
        float* out = y[c];
        if (out != x[c])
            std::copy (x[c], x[c] + n, out);
        if (cutting[c])
            for (size_t k = 0; k < 3; ++k)
            {
                const float* cut = t.cut[k].data();
                float* gain = t.level.data();
                for (int i = 0; i < n; ++i)
                    t.levelDb[(size_t) i] = -cut[i];
                fromDb (t.levelDb.data(), gain, n);
                for (int i = 0; i < n; ++i)
                {
                    const float band = t0.bandSignals[(size_t) i][4 * c + (int) k];
                    out[i] += cut[i] > 0.01f ? band * (gain[i] - 1.0f) : 0.0f;
                }
            }
    }
    return loudest;
}
} // namespace kel
