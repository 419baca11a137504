#pragma once

#include "Parameters.h"
#include "dsp/Avx512.h"
#include "dsp/Biquad.h"
#include "eq/FreeEq.h"

#include <array>
#include <atomic>

namespace kel
{
// The eight-band equaliser at the head of the chain. Each band is a static filter that can be
// made dynamic: its gain then moves towards gain + range as the level in the band's own region
// rises above a manual or learned threshold. Also auditions one band's region on request.
class DynEq
{
public:
    static constexpr int numBands = 8;
    static constexpr int chunk = 16; // the dynamic part decides once per chunk of samples

    // Appends the global switch, then six settings per band, then eight dynamics settings per
    // band, in the order hosts list them.
    static void addParams (ParameterLayout& layout, const juce::String& idPrefix, const juce::String& namePrefix);

    void attach (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix);
    void prepare (double sampleRate);
    void reset();

    // Filters the first numChannels (1 or 2) channels in place.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Lets only the region of band `band` (0..7) through; any other value ends the audition.
    void audition (float* const* channels, int numChannels, int numSamples, int band) noexcept;

    // Read by the editor: per band the dynamic gain offset, detector level and threshold in use.
    std::array<std::atomic<float>, numBands> liveGainDb, liveLevelDb, liveThresholdDb;

private:
    enum Setting { on, freq, gain, q, byp, type, dyn, rng, thr, athr, att, rel, arel, aatt, st, numSettings };

    struct Band
    {
        std::array<std::atomic<float>*, numSettings> params {};

        std::array<std::array<Biquad, 4>, 2> sections;
        std::array<Biquad, 2> detectors;
        int sectionCount = 1;
        std::array<float, 6> designKey { -1.0f, 0, 0, 0, 0, 0 };
        std::array<float, 3> detectorKey { -1.0f, 0, 0 };
        float designedGainDb = 0.0f;
        FreeEq::GainShape shape; // of the current design, for the moves of a dynamic band
        float envelope = 0.0f, amount = 0.0f, slowAmount = 0.0f;
        float learnedDb = -200.0f;
        int learnCount = 0;
        float detectorDecay = 0.0f;

        // This block's settings.
        int type = 0, placement = 0;
        float f = 1000.0f, g = 0.0f, bandQ = 1.0f, range = 0.0f, threshold = -30.0f;
        bool active = false, dynamic = false, autoThreshold = true, autoRelease = true;
        float attackCoef = 0.0f, releaseCoef = 0.0f, slowReleaseStep = 0.0f;
    };

    float coef (float ms) const noexcept;
    void readSettings (Band& band, int numChannels) noexcept;
    void designDetectors (Band& band) noexcept;
    template <int numChannels>
    KEL_SHARED_BODY void processStereo (float* const* channels, int numSamples, float coef200,
                                        float coef3000) noexcept;
    template <int numChannels>
    KEL_AVX512 void processStereoAvx512 (float* const* channels, int numSamples, float coef200, float coef3000) noexcept;
    static float placedPeak (Band& band, const float* const* channels, int numChannels, int start, int length) noexcept;
    void decide (Band& band, float peak, float coef200, float coef3000, bool firstChunk, int index) noexcept;
    static void filterPlaced (Band& band, float* const* channels, int start, int length) noexcept; // two channels

    std::array<Band, numBands> bands;
    std::array<int, numBands> active {}, dynamic {}; // this block's active and dynamic bands, in order
    int numActive = 0, numDynamic = 0;
    bool allStereo = true; // every active band on both channels alike: the common, faster path
    std::atomic<float>* eqBypass = nullptr;
    double sampleRate = 48000.0;

    std::array<Biquad, 2> soloSections;
    bool soloRunning = false;
};
} // namespace kel
