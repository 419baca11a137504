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
      minimum ((size_t) (lookAhead + 2 * reach + 1)),
      heldRing ((size_t) lookAhead, 1.0)
{
    heldSum = (double) lookAhead;
}

float TruePeakLimiter::needed (float envelopeValue, float gain) const noexcept
{
    const float peak = envelopeValue * gain;
    return peak > ceiling ? ceiling / peak : 1.0f;
}

void TruePeakLimiter::process (const juce::AudioBuffer<float>& in, int inStart, const float* envelope, int count, float gain,
                               juce::AudioBuffer<float>& out, int outStart, float* appliedGains)
{
    const int window = lookAhead + 2 * reach;
    const int minCapacity = (int) minimum.size();
    const int ringLength = delay;
    // What counts as limiting: more than a tenth of a decibel, not the last of a release.
    const float audible = juce::Decibels::decibelsToGain (-0.1f);
    for (int i = 0; i < count; ++i, ++frame)
    {
        // The gain that the frame the newest envelope value describes needs, into the sliding
        // minimum over the window that a frame's gain has to respect.
        const float need = needed (envelope[i], gain);
        while (minCount > 0 && minimum[(size_t) ((minHead + minCount - 1) % minCapacity)].second >= need)
            --minCount;
        minimum[(size_t) ((minHead + minCount) % minCapacity)] = { frame, need };
        ++minCount;
        while (minimum[(size_t) minHead].first <= frame - window)
        {
            minHead = (minHead + 1) % minCapacity;
            --minCount;
        }
        const double hold = minimum[(size_t) minHead].second;

        const bool active = hold < 1.0;
        sustain += ((active ? 1.0 : 0.0) - sustain) * sustainCoefficient;
        const double release = fastRelease + (slowRelease - fastRelease) * sustain;
        released = std::min (hold, released + (1.0 - released) * release);

        const int heldAt = (int) (frame % lookAhead);
        heldSum += released - heldRing[(size_t) heldAt];
        heldRing[(size_t) heldAt] = released;
        const auto smoothed = (float) std::min (1.0, heldSum / lookAhead);

        const int ringAt = (int) (frame % ringLength);
        for (int c = 0; c < channels; ++c)
        {
            auto& line = audio[(size_t) c];
            // The frame `delay` before this one leaves as this one comes in.
            const float leaving = line[(size_t) ringAt];
            line[(size_t) ringAt] = in.getSample (c, inStart + i);
            out.setSample (c, outStart + i, leaving * gain * smoothed);
        }
        if (appliedGains != nullptr)
            appliedGains[i] = smoothed;

        const int envelopeAt = (int) (frame % (juce::int64) envelopeRing.size());
        const float leavingEnvelope = envelopeRing[(size_t) envelopeAt];
        envelopeRing[(size_t) envelopeAt] = envelope[i] * gain;
        if (frame >= delay)
        {
            ++written;
            if (smoothed < audible)
                ++limited;
            deepest = std::min (deepest, smoothed);
            peakOut = std::max (peakOut, leavingEnvelope * smoothed);
        }
    }
}

float TruePeakLimiter::deepestReductionDb() const noexcept
{
    return juce::Decibels::gainToDecibels (deepest, -100.0f);
}
