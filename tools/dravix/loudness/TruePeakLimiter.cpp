#include "loudness/TruePeakLimiter.h"

#include <cmath>

namespace
{
double onePole (double seconds, double rate)
{
    return 1.0 - std::exp (-1.0 / (seconds * rate));
}
} // namespace

TruePeakLimiter::TruePeakLimiter (int numChannels, double rate, double ceilingDb, int envelopeDelay)
    : channels (numChannels), lookAhead (std::max (1, (int) std::lround (0.005 * rate))),
      // The interpolation filter's half width: a point between two frames depends on this many
      // frames on either side.
      reach (8), delay (envelopeDelay + lookAhead + reach - 1),
      // A fiftieth of a decibel below the ceiling: the gain moves a little within the filter's
      // reach of a peak, and the output is rounded to its format.
      ceiling ((float) juce::Decibels::decibelsToGain (ceilingDb - 0.02)), fastRelease (onePole (0.04, rate)),
      slowRelease (onePole (0.4, rate)), sustainCoefficient (onePole (1.0, rate)),
      audio ((size_t) numChannels, std::vector<float> ((size_t) delay)),
      envelopeRing ((size_t) (lookAhead + reach - 1)),
      minimum ((size_t) juce::nextPowerOfTwo (lookAhead + 2 * reach + 1)),
      heldRing ((size_t) lookAhead, 1.0), perLookAhead (1.0 / lookAhead)
{
    heldSum = (double) lookAhead;
}

float TruePeakLimiter::needed (float envelopeValue, float gain) const noexcept
{
    const float peak = envelopeValue * gain;
    return peak > ceiling ? ceiling / peak : 1.0f;
}

float TruePeakLimiter::step (float envelopeValue, float gain) noexcept
{
    const int window = lookAhead + 2 * reach;
    const int mask = (int) minimum.size() - 1;

    // The gain that the frame the newest envelope value describes needs, into the sliding
    // minimum over the window that a frame's gain has to respect.
    const float need = needed (envelopeValue, gain);
    while (minCount > 0 && minimum[(size_t) ((minHead + minCount - 1) & mask)].second >= need)
        --minCount;
    minimum[(size_t) ((minHead + minCount) & mask)] = { frame, need };
    ++minCount;
    while (minimum[(size_t) minHead].first <= frame - window)
    {
        minHead = (minHead + 1) & mask;
        --minCount;
    }
    const double hold = minimum[(size_t) minHead].second;

    const bool active = hold < 1.0;
    sustain += ((active ? 1.0 : 0.0) - sustain) * sustainCoefficient;
    const double release = fastRelease + (slowRelease - fastRelease) * sustain;
    released = std::min (hold, released + (1.0 - released) * release);
    // The last millionth of a release is let go, so that the limiter can be seen to be idle.
    if (released > 0.999999)
        released = 1.0;

    heldSum += released - heldRing[(size_t) heldAt];
    heldRing[(size_t) heldAt] = released;
    heldAt = heldAt + 1 == lookAhead ? 0 : heldAt + 1;
    const auto smoothed = (float) std::min (1.0, heldSum * perLookAhead);

    const float leavingEnvelope = envelopeRing[(size_t) envelopeAt];
    envelopeRing[(size_t) envelopeAt] = envelopeValue * gain;
    envelopeAt = envelopeAt + 1 == (int) envelopeRing.size() ? 0 : envelopeAt + 1;
    if (frame >= delay)
    {
        ++written;
        // What counts as limiting: more than a tenth of a decibel, not the last of a release.
        if (smoothed < 0.98855309f)
            ++limited;
        deepest = std::min (deepest, smoothed);
        peakOut = std::max (peakOut, leavingEnvelope * smoothed);
    }
    ++frame;
    return smoothed;
}

void TruePeakLimiter::process (const juce::AudioBuffer<float>& in, int inStart, const float* envelope, int count, float gain,
                               juce::AudioBuffer<float>& out, int outStart, float* appliedGains)
{
    for (int i = 0; i < count; ++i)
    {
        const float smoothed = step (envelope[i], gain);
        for (int c = 0; c < channels; ++c)
        {
            auto& line = audio[(size_t) c];
            // The frame `delay` before this one leaves as this one comes in.
            const float leaving = line[(size_t) audioAt];
            line[(size_t) audioAt] = in.getSample (c, inStart + i);
            out.setSample (c, outStart + i, leaving * gain * smoothed);
        }
        audioAt = audioAt + 1 == delay ? 0 : audioAt + 1;
        if (appliedGains != nullptr)
            appliedGains[i] = smoothed;
    }
}

bool TruePeakLimiter::idle() const noexcept
{
    return released == 1.0 && heldSum >= lookAhead - 1.0e-9 && minimum[(size_t) minHead].second >= 1.0f;
}

void TruePeakLimiter::gains (const float* envelope, int count, float gain, float* smoothedGains) noexcept
{
    // Most of speech needs no limiting: a run that stays under the ceiling while the limiter is
    // idle gets a gain of one without stepping through it frame by frame.
    constexpr int run = 64;
    const float highest = ceiling / gain;
    for (int i = 0; i < count;)
    {
        const int n = std::min (run, count - i);
        if (idle() && frame >= delay)
        {
            float peak = 0.0f;
            for (int k = 0; k < n; ++k)
                peak = std::max (peak, envelope[i + k]);
            if (peak <= highest)
            {
                skipIdle (envelope + i, n, gain);
                std::fill (smoothedGains + i, smoothedGains + i + n, 1.0f);
                i += n;
                continue;
            }
        }
        for (int k = 0; k < n; ++k)
            smoothedGains[i + k] = step (envelope[i + k], gain);
        i += n;
    }
}

void TruePeakLimiter::skipIdle (const float* envelope, int count, float gain) noexcept
{
    // What count steps of an idle limiter under the ceiling leave behind: one entry of 1 in the
    // sliding minimum, the held gains all 1, the sustain decayed, the envelope ring moved on.
    minimum[(size_t) minHead] = { frame + count - 1, 1.0f };
    minCount = 1;
    sustain *= std::pow (1.0 - sustainCoefficient, count);
    heldAt = (int) ((heldAt + count) % lookAhead);
    for (int k = 0; k < count; ++k)
    {
        peakOut = std::max (peakOut, envelopeRing[(size_t) envelopeAt]);
        envelopeRing[(size_t) envelopeAt] = envelope[k] * gain;
        envelopeAt = envelopeAt + 1 == (int) envelopeRing.size() ? 0 : envelopeAt + 1;
    }
    written += count;
    frame += count;
}

float TruePeakLimiter::deepestReductionDb() const noexcept
{
    return juce::Decibels::gainToDecibels (deepest, -100.0f);
}
