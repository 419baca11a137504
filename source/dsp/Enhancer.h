#pragma once

#include "dsp/FastMath.h"
#include "eq/Biquad.h"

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

    bool adaptive = true;
    float targetDb = -16.0f;

private:
    void bypass (const float* u, float* out, int n) noexcept;
    void enhance (const float* u, const float* w, float* out, int n, float preserveAmount) noexcept;
    void trackLevel (float levelDb) noexcept;
    void updatePreserve (float preserveAmount, float inputDb, float ratioDb, float reference) noexcept;

    using Block = std::array<float, maxBlock>;
    Block lo, hi, air, level, ratio, inputDb, ratioDb, reference, drive, mix, scratch;
    std::array<Block, 4> bandSignal, bandLevel;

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
