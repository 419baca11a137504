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

    // u: the compressed sample; w: the wet amount; preserveAmount: how far sibilants pull back.
    float process (float u, float w, float preserveAmount) noexcept;

    bool adaptive = true;
    float targetDb = -16.0f;

private:
    void trackLevel (float inputDb) noexcept;
    Float4 bandGains (Float4 bands) noexcept;
    void updatePreserve (float preserveAmount, float inputDb, float ratioDb) noexcept;

    double sampleRate = 48000.0;
    Biquad bassSplit, presenceSplit, airSplit, sibLow, sibHigh;
    float levelAttack = 0.0f, sibRelease = 0.0f, levelRelease = 0.0f;
    float refRise = 0.0f, refFall = 0.0f, preserveRise = 0.0f, preserveFall = 0.0f;
    std::array<float, 2> sibEnv { 1.0e-6f, 1.0e-6f };
    float levelEnv = 1.0e-6f, referenceDb = -30.0f, preserve = 1.0f;
    bool started = false;
    float warmRise = 0.0f;
    int warmSamples = 0, warmCount = 0;
    Float4 bandFast = splat (1.0e-6f), bandHeld = splat (1.0e-6f); // per band: fast and held envelopes
    float bandAttack = 0.0f, bandRelease = 0.0f, bandHold = 0.0f;
};
} // namespace kel
