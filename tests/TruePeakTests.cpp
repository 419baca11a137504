// The true-peak detector against libebur128's meter, and the limiter the loudness stage uses on
// signals that are hard to keep under a ceiling, measured by libebur128 as well.
#include "analysis/KWeighting.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/TruePeakDetector.h"
#include "loudness/TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;

using Signal = std::vector<std::vector<float>>;

juce::AudioBuffer<float> bufferOf (const Signal& s)
{
    juce::AudioBuffer<float> b ((int) s.size(), (int) s[0].size());
    for (int c = 0; c < b.getNumChannels(); ++c)
        std::copy (s[(size_t) c].begin(), s[(size_t) c].end(), b.getWritePointer (c));
    return b;
}

// libebur128's true peak, in dB.
double libraryTruePeakDb (const Signal& s, double sampleRate = rate)
{
    auto* state = ebur128_init ((unsigned) s.size(), (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (s.size() * s[0].size());
    for (size_t i = 0; i < s[0].size(); ++i)
        for (size_t c = 0; c < s.size(); ++c)
            interleaved[i * s.size() + c] = s[c][i];
    ebur128_add_frames_float (state, interleaved.data(), s[0].size());
    double peak = 0.0, value = 0.0;
    for (unsigned c = 0; c < s.size(); ++c)
        if (ebur128_true_peak (state, c, &value) == EBUR128_SUCCESS)
            peak = std::max (peak, value);
    ebur128_destroy (&state);
    return 20.0 * std::log10 (std::max (peak, 1.0e-12));
}

Signal generated (int length, const std::function<float (int)>& f, int channels = 2)
{
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));
    for (int i = 0; i < length; ++i)
        for (auto& channel : s)
            channel[(size_t) i] = f (i);
    return s;
}

// With 10 ms fades, so that no edge of its own rings.
Signal sine (double hz, double phase, float amplitude, int length)
{
    return generated (length, [=] (int i) {
        const float fade = std::min ({ 1.0f, (float) i / 480.0f, (float) (length - 1 - i) / 480.0f });
        return fade * amplitude * (float) std::sin (2.0 * M_PI * hz * i / rate + phase);
    });
}

struct Case
{
    const char* name;
    Signal signal;
};

// Signals whose true peak lies between their samples, and some whose peak is a sample.
std::vector<Case> peakyCases()
{
    juce::Random random (7);
    return {
        { "fs/4 at 45 degrees", sine (12000.0, M_PI / 4.0, 0.5f, 48000) },
        { "997 Hz", sine (997.0, 0.3, 0.7f, 48000) },
        { "5 kHz", sine (5000.0, 0.1, 0.5f, 48000) },
        { "11 kHz", sine (11025.0, 1.0, 0.5f, 48000) },
        { "full-scale step", generated (9600, [] (int i) { return i < 4800 ? 0.0f : 1.0f; }) },
        { "square at 1 kHz", generated (48000, [] (int i) { return (i / 24) % 2 == 0 ? 0.8f : -0.8f; }) },
        { "one-sample click", generated (9600, [] (int i) { return i == 4000 ? 0.9f : 0.0f; }) },
        { "noise", generated (48000, [&random] (int) { return 0.3f * (random.nextFloat() * 2.0f - 1.0f); }) },
    };
}

// The limiter over a whole signal as the loudness stage runs it: the envelope from the detector,
// silence after the signal for the look-ahead, the start dropped.
Signal limited (const Signal& s, float gain, double ceilingDb, TruePeakLimiter** kept = nullptr)
{
    const int channels = (int) s.size(), length = (int) s[0].size();
    TruePeakDetector detector (channels, rate);
    const int delay = detector.delay();
    auto in = bufferOf (s);
    in.setSize (channels + 1, length + 4096, true, true);
    std::vector<float> envelope ((size_t) in.getNumSamples());
    detector.process (in, 0, in.getNumSamples(), envelope.data());
    in.copyFrom (channels, 0, envelope.data(), in.getNumSamples());

    static std::unique_ptr<TruePeakLimiter> limiter;
    limiter = std::make_unique<TruePeakLimiter> (channels, rate, ceilingDb, delay);
    if (kept != nullptr)
        *kept = limiter.get();
    juce::AudioBuffer<float> out (channels, in.getNumSamples());
    limiter->process (in, 0, in.getReadPointer (channels), in.getNumSamples(), gain, out, 0);
    Signal result ((size_t) channels, std::vector<float> ((size_t) length));
    for (int c = 0; c < channels; ++c)
        std::copy (out.getReadPointer (c, limiter->latency()), out.getReadPointer (c, limiter->latency()) + length, result[(size_t) c].begin());
    return result;
}
} // namespace

TEST (TruePeakDetector, ReadsWhatLibebur128ReadsWithinFiveHundredthsOfADecibel)
{
    for (const auto& c : peakyCases())
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter meter ((int) c.signal.size(), rate);
        meter.add (bufferOf (c.signal), (int) c.signal[0].size());
        EXPECT_NEAR (meter.result().truePeakDbtp, libraryTruePeakDb (c.signal), 0.05);
    }
    // A sine at a quarter of the rate, sampled 45 degrees off its peaks: 3 dB above them.
    LoudnessMeter meter (2, rate);
    const auto quarter = sine (12000.0, M_PI / 4.0, 0.5f, 48000);
    meter.add (bufferOf (quarter), 48000);
    EXPECT_NEAR (meter.result().truePeakDbtp, 20.0 * std::log10 (0.5), 0.05);
    EXPECT_NEAR (meter.result().samplePeakDbfs, 20.0 * std::log10 (0.5 * std::sqrt (0.5)), 0.01);

    // At 96 kHz the signal is interpolated to twice its rate.
    const auto fast = generated (96000, [] (int i) { return 0.5f * std::min (1.0f, (float) i / 960.0f) * (float) std::sin (2.0 * M_PI * 24000.0 * i / 96000.0 + M_PI / 4.0); });
    LoudnessMeter meter96 (2, 96000.0);
    meter96.add (bufferOf (fast), 96000);
    EXPECT_NEAR (meter96.result().truePeakDbtp, libraryTruePeakDb (fast, 96000.0), 0.05);
}

TEST (TruePeakLimiter, LetsNoOversampledPeakOverTheCeiling)
{
    for (const auto& c : peakyCases())
        for (const float gainDb : { 0.0f, 12.0f })
        {
            SCOPED_TRACE (std::string (c.name) + " +" + std::to_string ((int) gainDb) + " dB");
            const auto out = limited (c.signal, juce::Decibels::decibelsToGain (gainDb), -1.0);
            EXPECT_LE (libraryTruePeakDb (out), -1.0);
            for (const auto& channel : out)
                for (const float v : channel)
                    ASSERT_TRUE (std::isfinite (v));
        }
}

TEST (TruePeakLimiter, LeavesWhatFitsAloneAndLimitsOnlyAroundThePeaks)
{
    // Under the ceiling: the gain and nothing else.
    const auto quiet = sine (997.0, 0.0, 0.2f, 24000);
    TruePeakLimiter* limiter = nullptr;
    const auto out = limited (quiet, 2.0f, -1.0, &limiter);
    for (size_t i = 0; i < quiet[0].size(); ++i)
        ASSERT_EQ (out[0][i], quiet[0][i] * 2.0f) << i;
    EXPECT_EQ (limiter->framesLimited(), 0);
    EXPECT_FLOAT_EQ (limiter->deepestReductionDb(), 0.0f);

    // A click in a steady tone: the tone is held down around it and comes back within half a second.
    auto clicked = sine (440.0, 0.0, 0.1f, 48000);
    clicked[0][12000] = clicked[1][12000] = 1.0f;
    const auto limitedClick = limited (clicked, 1.0f, -6.0, &limiter);
    EXPECT_LE (libraryTruePeakDb (limitedClick), -6.0);
    EXPECT_NEAR (limiter->deepestReductionDb(), -6.0, 0.5);
    EXPECT_LT (limiter->framesLimited(), (juce::int64) (0.5 * rate));
    for (const int i : { 6000, 40000 }) // well before the click, and well after it
        EXPECT_FLOAT_EQ (limitedClick[0][(size_t) i], clicked[0][(size_t) i]) << i;
}

// The loudness the loudness stage works out from K-weighted power against libebur128's reading.
TEST (KWeighting, GivesTheIntegratedLoudnessLibebur128Reads)
{
    juce::Random random (3);
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const int kind : { 0, 1, 2 })
        {
            SCOPED_TRACE (std::to_string ((int) sampleRate) + " Hz, signal " + std::to_string (kind));
            const int length = (int) (6.0 * sampleRate);
            // A low tone, a bright one with pauses, and noise.
            const auto signal = generated (length, [&] (int i) {
                const double t = i / sampleRate;
                if (kind == 0)
                    return 0.2f * (float) std::sin (2.0 * M_PI * 60.0 * t);
                if (kind == 1)
                    return (std::fmod (t, 1.0) < 0.6 ? 0.3f : 0.001f) * (float) std::sin (2.0 * M_PI * 4000.0 * t);
                return 0.1f * (random.nextFloat() * 2.0f - 1.0f);
            });
            KWeighting weighting (2, sampleRate);
            GatedLoudness gated (sampleRate);
            std::vector<float> power ((size_t) length);
            weighting.process (bufferOf (signal), 0, length, power.data());
            for (const float p : power)
                gated.add (p);
            LoudnessMeter meter (2, sampleRate, false, false);
            meter.add (bufferOf (signal), length);
            EXPECT_NEAR (gated.integratedLufs(), meter.result().integratedLufs, sampleRate < 96000.0 ? 0.02 : 0.05);
        }
}
