#pragma once

#include "dsp/Avx512.h"
#include "dsp/Biquad.h"
#include "dsp/Lanes.h"

#include <array>

namespace kel
{
// Parallel multiband compression ("Zestor"): four bands, each compressed gently with a soft
// knee, added on top of the untouched signal. Adaptive mode drives the compressors from a fixed
// reference level so that the effect does not depend on the recording level; Preserve S pulls
// the added signal back while sibilants sound.
class Enhancer
{
public:
    // The wet amount for a percentage of the knob: a curve that starts gently.
    static float wetFromPercent (float percent) noexcept;

    void prepare (double sampleRate);

    static constexpr int maxBlock = 256;

    // u: n compressed samples (n <= maxBlock); w: the wet amount per sample; preserveAmount: how
    // far sibilants pull the added signal back. Writes the n results to out.
    void process (const float* u, const float* w, float* out, int n, float preserveAmount) noexcept;

    // The channels' enhancers (one or two) over the same n samples, each with its own u and out:
    // the results of one `process` call each, with the channels' recursions side by side in the
    // same loops so that one channel's step fills the time the other waits on its last one.
    static void processChannels (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out,
                                 int numChannels, int n, float preserveAmount) noexcept;

    bool adaptive = true;
    float targetDb = -16.0f;

private:
    template <int numChannels>
    KEL_SHARED_BODY static void processAll (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out,
                                            int n, float preserveAmount) noexcept;
    template <int numChannels>
    KEL_AVX512 static void processAllAvx512 (Enhancer* const* enhancers, const float* const* u, const float* w,
                                             float* const* out, int n, float preserveAmount) noexcept;
    template <int numChannels>
    KEL_SHARED_BODY static void enhance (Enhancer* const* enhancers, const float* const* u, const float* w, float* const* out,
                                         int offset, int n, float preserveAmount) noexcept;
    void bypass (const float* u, float* out, int n) noexcept;

    // The level reference and the preserve amount, one sample on, from values held by the caller.
    struct Tracking
    {
        float referenceDb, preserve;
        bool started;
        int warmCount;
    };
    void trackLevel (Tracking& t, float levelDb) const noexcept;
    void updatePreserve (Tracking& t, float preserveAmount, float inputDb, float ratioDb) const noexcept;
    // Both, for samples from..to of two channels (this one's and other's, which may be this
    // one) whose references have settled. A preserveAmount of 0 leaves the preserve amounts alone.
    void trackSettled (Enhancer& other, Tracking& mine, Tracking& others, int from, int to, float preserveAmount) noexcept;

    using Block = std::array<float, maxBlock>;
    Block level, ratio, inputDb, ratioDb, reference, drive, scratch;
    // Per sample, for both channels at once (the first four lanes for the first channel, the
    // other four for the second): the splits (bass, presence, air, sibilance low), the level and
    // sibilance envelopes, the bands, and the bands' envelopes, levels and gains in turn. Only the
    // first channel's enhancer uses its own.
    std::array<Float8, maxBlock> split, envelope, bandSignal, bandGain;

    double sampleRate = 48000.0;
    Biquad bassSplit, presenceSplit, airSplit, sibLow, sibHigh;
    float levelAttack = 0.0f, sibRelease = 0.0f, levelRelease = 0.0f;
    float refRise = 0.0f, refFall = 0.0f, preserveRise = 0.0f, preserveFall = 0.0f;
    std::array<float, 2> sibEnv { 1.0e-6f, 1.0e-6f };
    float levelEnv = 1.0e-6f, referenceDb = -30.0f, preserve = 1.0f;
    bool started = false;
    float warmRise = 0.0f;
    int warmSamples = 0, warmCount = 0;
    std::array<float, 4> bandFast { 1.0e-6f, 1.0e-6f, 1.0e-6f, 1.0e-6f }, bandHeld { 1.0e-6f, 1.0e-6f, 1.0e-6f, 1.0e-6f };
    float bandAttack = 0.0f, bandRelease = 0.0f, bandHold = 0.0f;
};
} // namespace kel
