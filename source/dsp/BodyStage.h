#pragma once

#include "dsp/Avx512.h"
#include "dsp/Biquad.h"

#include <array>

// Adds weight to a thin voice by boosting the region of its fundamental with a band-pass added
// in parallel, and backs the boost off when that region is already loud against its own
// long-term level.
class BodyStage
{
public:
    void prepare (double sampleRate);

    // Per block: the boost in dB (0 when bypassed) and the centre, 110 Hz or 200 Hz.
    void setParameters (float amountDb, float frequencyHz) noexcept;

    static constexpr int maxBlock = 256;

    // n samples (n <= maxBlock) from v into out (which may be v). w is the automix weight: below
    // 0.5 the level is not tracked and the plain boost applies.
    void process (const float* v, float* out, int n, float w) noexcept;

    // The channels' stages (one or two) over the same n samples, each with its own v and out: the
    // results of one `process` call each, with the channels' recursions side by side in the same
    // loops.
    static void processChannels (BodyStage* const* bodies, const float* const* v, float* const* out, int numChannels, int n,
                                 float w) noexcept;

private:
    void design() noexcept;

    template <int numChannels>
    KEL_SHARED_BODY static void processAll (BodyStage* const* bodies, const float* const* v, float* const* out, int n, float w) noexcept;
    template <int numChannels>
    KEL_AVX512 static void processAllAvx512 (BodyStage* const* bodies, const float* const* v, float* const* out, int n,
                                             float w) noexcept;

    // The long-term reference, one tracked sample on, from values held by the caller; returns
    // whether the sample's boost backs off (false while the reference is still settling).
    struct Tracking
    {
        float refDb, elapsed, overTime;
    };
    bool track (Tracking& t, float levelDb) const noexcept;

    kel::Biquad filter;
    double sampleRate = 48000.0;
    float dt = 0.0f, attack = 0.0f, release = 0.0f;
    float rise30ms = 0.0f, rise1s = 0.0f, settle4s = 0.0f, fall30s = 0.0f; // 1 - exp(-dt / tau) for the fixed taus
    float env = 0.0f, refDb = 0.0f, elapsed = 0.0f, freqHz = 110.0f, overTime = 0.0f;

    float amount = 0.0f, offset = 3.0f, slope = 0.0f;

    using Block = std::array<float, maxBlock>;
    Block band, level, gainDb, reference;
};
