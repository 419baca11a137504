#include "dsp/Tamer.h"

#include "dsp/Decibels.h"
#include "dsp/Envelope.h"
#include "dsp/Lanes.h"
#include "eq/Sections.h"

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

void Tamer::updateReference (float nowDb) noexcept
{
    // Rises fast to the voice's level and sinks very slowly.
    const float start = elapsed == 0.0f ? std::max (nowDb, -14.0f) : referenceDb;
    elapsed += dt;
    // Every step is worked out and one kept, so that the comparisons stay off the recursion.
    const float step = nowDb - start;
    const float fast = start + step * rise20ms, slow = start + step * rise150ms, fall = start + step * fall60s;
    referenceDb = start < nowDb ? (elapsed < 0.3f ? fast : slow) : fall;
}

float Tamer::process (const float* x, float* y, int n) noexcept
{
    // The filters and envelopes as lanes of vectors: the three band-pass detectors and the low
    // split in one, the second detector stages and the high split in another, the band and
    // high envelopes in a third and the level and low envelopes in a fourth. Each lane computes
    // exactly what its scalar filter or envelope would.
    {
        BiquadLanes first (detectA[0], detectA[1], detectA[2], lowSplit);
        BiquadLanes second (detectB[0], detectB[1], detectB[2], highSplit);
        Float4 bandsAndHigh { bandEnv[0], bandEnv[1], bandEnv[2], tiltEnv[1] };
        Float4 levelAndLow { levelEnv, tiltEnv[0], 0.0f, 0.0f };
        const Float4 bandsRise { envAttack, envAttack, envAttack, tiltAttack };
        const Float4 bandsFall { envRelease, envRelease, envRelease, tiltRelease };
        const Float4 levelRise { envAttack, tiltAttack, envAttack, tiltAttack };
        const Float4 levelFall { envRelease, tiltRelease, envRelease, tiltRelease };
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            const Float4 a = first.process (splat (x[i]));
            const Float4 b = second.process (Float4 { a[0], a[1], a[2], x[i] });
            followLanes (bandsAndHigh, magnitude (b), bandsRise, bandsFall);
            followLanes (levelAndLow, magnitude (Float4 { x[i], a[3], 0.0f, 0.0f }), levelRise, levelFall);
            level[j] = levelAndLow[0];
            tilt[j] = bandsAndHigh[3] + 1.0e-9f;
            tiltDb[j] = levelAndLow[1] + 1.0e-9f;
            for (size_t k = 0; k < 3; ++k)
            {
                bandSignal[k][j] = a[k];
                bandLevel[k][j] = bandsAndHigh[k] + 1.0e-9f;
            }
        }
        first.store (detectA[0], detectA[1], detectA[2], lowSplit);
        second.store (detectB[0], detectB[1], detectB[2], highSplit);
        bandEnv = { bandsAndHigh[0], bandsAndHigh[1], bandsAndHigh[2] };
        tiltEnv = { levelAndLow[1], bandsAndHigh[3] };
        levelEnv = levelAndLow[0];
    }

    // The highs against the lows (held in `tiltDb` until now), divided several samples at a time.
    for (int i = 0; i < n; ++i)
    {
        tilt[(size_t) i] /= tiltDb[(size_t) i];
        levelDb[(size_t) i] = level[(size_t) i] + 1.0e-9f;
    }
    toDb (levelDb.data(), levelDb.data(), n);
    toDb (tilt.data(), tiltDb.data(), n);
    for (size_t k = 0; k < 3; ++k)
        toDb (bandLevel[k].data(), bandDb[k].data(), n);

    // The long-term reference follows the level while the voice is audible; a sample decides
    // only once the reference has settled. Buffers that are done with are reused in place:
    // `tilt` holds the reference and `level` whether the sample decides.
    for (int i = 0; i < n; ++i)
    {
        const auto j = (size_t) i;
        const bool audible = level[j] > 0.001f;
        if (audible)
            updateReference (levelDb[j]);
        tilt[j] = referenceDb;
        level[j] = audible && elapsed > 0.3f ? 1.0f : 0.0f;
    }

    // Each band's excess and the cut it asks for depend on this sample alone, so these loops run
    // several samples at a time. The excess replaces the band's level in dB, the target waits in
    // `cut` for the smoothing below.
    const bool cutsAllowed = amount > 0.05f;
    for (int i = 0; i < n; ++i)
    {
        // 0 when the highs lie 12 dB or more below the lows, 1 from 4 dB below: bright material is left alone.
        const auto j = (size_t) i;
        tiltDb[j] = 1.0f - std::clamp ((tiltDb[j] + 12.0f) * 0.125f, 0.0f, 1.0f);
    }
    for (size_t k = 0; k < 3; ++k)
        for (int i = 0; i < n; ++i)
        {
            const auto j = (size_t) i;
            const bool deciding = level[j] > 0.5f;
            const float excess = deciding ? tiltDb[j] * std::clamp (std::min (bandDb[k][j] - levelDb[j] + 36.0f, bandDb[k][j] - tilt[j] + 46.0f), 0.0f, 42.0f)
                                          : 0.0f;
            const float over = excess - thresholdOffset;
            float target = over > 2.0f ? slope * over : (over > -2.0f ? slope * (over + 2.0f) * (over + 2.0f) * 0.125f : 0.0f);
            target = std::min (target, 18.0f);
            bandDb[k][j] = excess;
            cut[k][j] = deciding && cutsAllowed ? target : 0.0f;
        }

    // The smoothing of the cuts (as the lanes of one vector) and of the reading, sample by sample.
    float loudest = 0.0f;
    bool cutting = false;
    Float4 cuts { cutDb[0], cutDb[1], cutDb[2], 0.0f };
    const Float4 cutRise = splat (cutAttack), cutFall = splat (cutRelease);
    for (int i = 0; i < n; ++i)
    {
        const auto j = (size_t) i;
        const float harshness = std::max (std::max (std::max (0.0f, bandDb[0][j]), bandDb[1][j]), bandDb[2][j]);
        followLanes (cuts, Float4 { cut[0][j], cut[1][j], cut[2][j], 0.0f }, cutRise, cutFall);
        for (size_t k = 0; k < 3; ++k)
        {
            cut[k][j] = cuts[k];
            cutting = cutting || cuts[k] > 0.01f;
        }
        detect = harshness > detect ? harshness : (1.0f - cutRelease) * harshness + cutRelease * detect;
        loudest = std::max (loudest, detect);
    }
    cutDb = { cuts[0], cuts[1], cuts[2] };

    // Each cut band's singly filtered signal is partly taken out again.
    if (y != x)
        std::copy (x, x + n, y);
    if (cutting)
        for (size_t k = 0; k < 3; ++k)
        {
            for (int i = 0; i < n; ++i)
                levelDb[(size_t) i] = -cut[k][(size_t) i];
            fromDb (levelDb.data(), level.data(), n);
            for (int i = 0; i < n; ++i)
                if (cut[k][(size_t) i] > 0.01f)
                    y[i] += bandSignal[k][(size_t) i] * (level[(size_t) i] - 1.0f);
        }
    return loudest;
}
} // namespace kel
