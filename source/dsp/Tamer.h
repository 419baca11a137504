#pragma once

#include "dsp/Avx512.h"
#include "dsp/Biquad.h"
#include "dsp/Lanes.h"

#include <array>

namespace kel
{
// Softens harsh energy in the upper presence region: three narrow dynamic cuts at 2, 3 and 4 kHz
// that act when a band stands out both from the voice's current level and from its long-term
// level, unless the material is bright all over.
class Tamer
{
public:
    void prepare (double sampleRate);

    // Per block: the amount (0..42), and whether to cut harder ("High").
    void setParameters (float harsh, bool high) noexcept;

    static constexpr int maxBlock = 256;

    // Processes n samples (n <= maxBlock) from x into y (which may be x); returns the largest
    // harshness reading of the block.
    float process (const float* x, float* y, int n) noexcept;

    // The channels' tamers (one or two) over the same n samples, each with its own x and y: the
    // results of one `process` call each, with the channels' recursions side by side in the same
    // loops. Returns the largest reading of either.
    static float processChannels (Tamer* const* tamers, const float* const* x, float* const* y, int numChannels, int n) noexcept;

    // The smoothed harshness reading, 0..42.
    float detect = 0.0f;

private:
    template <int numChannels>
    KEL_SHARED_BODY static float processAll (Tamer* const* tamers, const float* const* x, float* const* y, int n) noexcept;
    template <int numChannels>
    KEL_AVX512 static float processAllAvx512 (Tamer* const* tamers, const float* const* x, float* const* y, int n) noexcept;

    std::array<Biquad, 3> detectA, detectB;
    Biquad lowSplit, highSplit;
    std::array<float, 2> tiltEnv { 1.0e-6f, 1.0e-6f };
    float tiltAttack = 0.0f, tiltRelease = 0.0f, dt = 0.0f;
    float rise20ms = 0.0f, rise150ms = 0.0f, fall60s = 0.0f; // 1 - exp(-dt / tau) of the reference
    float envAttack = 0.0f, envRelease = 0.0f, cutAttack = 0.0f, cutRelease = 0.0f;
    float levelEnv = 1.0e-6f, elapsed = 0.0f;
    std::array<float, 3> bandEnv { 1.0e-6f, 1.0e-6f, 1.0e-6f };
    std::array<float, 3> cutDb {};
    float referenceDb = 0.0f;

    float amount = 0.0f, thresholdOffset = 42.0f, slope = 0.75f;

    using Block = std::array<float, maxBlock>;
    Block level, levelDb, tilt, tiltDb, harshness;
    std::array<Block, 3> cut;
    // Per sample, for both channels at once (four lanes each): the singly filtered bands and the
    // low split, and the band and high envelopes. Only the first channel's tamer uses its own.
    std::array<Float8, maxBlock> bandSignals, bandLevels;
};
} // namespace kel
