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
      reach (8), delay (envelopeDelay + lookAhead + reach - 1), window (lookAhead + 2 * reach),
      // A fiftieth of a decibel below the ceiling: the gain moves a little within the filter's
      // reach of a peak, and the output is rounded to its format.
      ceiling ((float) juce::Decibels::decibelsToGain (ceilingDb - 0.02)), fastRelease (onePole (0.04, rate)),
      slowRelease (onePole (0.4, rate)), sustainCoefficient (onePole (1.0, rate)), recent ((size_t) (window - 1)),
      spans ((size_t) (window - 1 + block)), spread (spans.size()), held ((size_t) block), heldRing ((size_t) lookAhead, 1.0),
      perLookAhead (1.0 / lookAhead), audio ((size_t) numChannels, std::vector<float> ((size_t) delay)),
      recentEnvelope ((size_t) (lookAhead + reach - 1)), smoothed ((size_t) block), products ((size_t) block),
      envelopeLag (lookAhead + reach - 1), idleRunDecay (std::pow (1.0 - sustainCoefficient, run))
{
    heldSum = (double) lookAhead;
    sinceLimiting = lookAhead;
}

void TruePeakLimiter::holdPeaks (const float* envelope, int count) noexcept
{
    // The gain a frame needs falls as its envelope rises, so that the lowest gain needed over the
    // window is the one the highest envelope value in it needs. That is found by doubling spans:
    // the largest over 2s frames is the larger of two over s, whole arrays at a time, over the
    // last window - 1 frames and the block.
    const int kept = window - 1, total = kept + count;
    float* to = spans.data();
    to[0] = recent[0];
    for (int i = 1; i < kept; ++i)
        to[i] = std::max (recent[(size_t) i], recent[(size_t) i - 1]);
    to[kept] = std::max (envelope[0], recent[(size_t) kept - 1]);
    for (int i = 1; i < count; ++i)
        to[kept + i] = std::max (envelope[i], envelope[i - 1]);
    const float* from = to;
    int span = 2;
    for (; 2 * span <= window; span *= 2)
    {
        to = from == spans.data() ? spread.data() : spans.data();
        std::copy (from, from + span, to);
        for (int i = span; i < total; ++i)
            to[i] = std::max (from[i], from[i - span]);
        from = to;
    }
    // The window is two such spans, overlapping.
    for (int i = 0; i < count; ++i)
        held[(size_t) i] = std::max (from[kept + i], from[kept + i - (window - span)]);

    if (count >= kept)
        std::copy (envelope + count - kept, envelope + count, recent.begin());
    else
    {
        std::copy (recent.begin() + count, recent.end(), recent.begin());
        std::copy (envelope, envelope + count, recent.end() - count);
    }
}

void TruePeakLimiter::smooth (int count, float gain, float* smoothedGains) noexcept
{
    // The state in locals, which the compiler keeps in registers: the ring of held gains could
    // otherwise be any of them.
    double sustainNow = sustain, releasedNow = released, sum = heldSum;
    int at = heldAt, since = sinceLimiting;
    const double releaseRange = slowRelease - fastRelease;
    double* ring = heldRing.data();
    for (int i = 0; i < count;)
    {
        const int n = std::min (run, count - i);
        // Most of speech needs no limiting: a run that stays under the ceiling while the limiter
        // is idle (released, and every gain in the average back at one) gets a gain of one
        // without stepping through it frame by frame.
        if (releasedNow == 1.0 && since >= lookAhead
            && juce::FloatVectorOperations::findMaximum (held.data() + i, n) * gain <= ceiling)
        {
            sustainNow *= n == run ? idleRunDecay : std::pow (1.0 - sustainCoefficient, n);
            at = (at + n) % lookAhead;
            sum = (double) lookAhead;
            std::fill (smoothedGains + i, smoothedGains + i + n, 1.0f);
            i += n;
            continue;
        }
        for (const int end = i + n; i < end; ++i)
        {
            const float peak = held[(size_t) i] * gain;
            const double hold = peak > ceiling ? ceiling / peak : 1.0f;
            sustainNow += ((hold < 1.0 ? 1.0 : 0.0) - sustainNow) * sustainCoefficient;
            const double release = fastRelease + releaseRange * sustainNow;
            releasedNow = std::min (hold, releasedNow + (1.0 - releasedNow) * release);
            // The last millionth of a release is let go, so that the limiter can be seen to be idle.
            if (releasedNow > 0.999999)
                releasedNow = 1.0;
            since = releasedNow < 1.0 ? 0 : std::min (since + 1, lookAhead);

            sum += releasedNow - ring[at];
            ring[at] = releasedNow;
            at = at + 1 == lookAhead ? 0 : at + 1;
            smoothedGains[i] = (float) std::min (1.0, sum * perLookAhead);
        }
    }
    sustain = sustainNow;
    released = releasedNow;
    heldSum = sum;
    heldAt = at;
    sinceLimiting = since;
}

void TruePeakLimiter::gains (const float* envelope, int count, float gain, float* smoothedGains) noexcept
{
    for (int done = 0; done < count;)
    {
        const int n = std::min (block, count - done);
        holdPeaks (envelope + done, n);
        smooth (n, gain, smoothedGains + done);
        frame += n;
        done += n;
    }
}

void TruePeakLimiter::process (const juce::AudioBuffer<float>& in, int inStart, const float* envelope, int count, float gain,
                               juce::AudioBuffer<float>& out, int outStart, float* appliedGains)
{
    for (int done = 0; done < count;)
    {
        const int n = std::min (block, count - done);
        const juce::int64 first = frame;
        gains (envelope + done, n, gain, smoothed.data());
        const float* g = smoothed.data();

        // A frame's gain is for the audio `delay` frames back, whose envelope value came in
        // `envelopeLag` frames back; the limiter's first `delay` frames are silence.
        const int from = (int) juce::jlimit<juce::int64> (0, n, delay - first);
        if (from < n)
        {
            float* scaled = products.data();
            delayed (recentEnvelope.data(), envelopeLag, envelope + done, n, scaled);
            // What counts as limiting: more than a tenth of a decibel, not the last of a release.
            int limitedHere = 0;
            for (int i = from; i < n; ++i)
                limitedHere += g[i] < 0.98855309f ? 1 : 0;
            limited += limitedHere;
            written += n - from;
            deepest = std::min (deepest, juce::FloatVectorOperations::findMinimum (g + from, n - from));
            juce::FloatVectorOperations::multiply (scaled + from, g + from, n - from);
            peakOut = std::max (peakOut, gain * juce::FloatVectorOperations::findMaximum (scaled + from, n - from));
        }
        keepLast (recentEnvelope.data(), envelopeLag, envelope + done, n);

        for (int c = 0; c < channels; ++c)
        {
            const float* x = in.getReadPointer (c, inStart + done);
            float* o = out.getWritePointer (c, outStart + done);
            delayed (audio[(size_t) c].data(), delay, x, n, o);
            juce::FloatVectorOperations::multiply (o, gain, n);
            juce::FloatVectorOperations::multiply (o, g, n);
            keepLast (audio[(size_t) c].data(), delay, x, n);
        }
        if (appliedGains != nullptr)
            std::copy (g, g + n, appliedGains + done);
        done += n;
    }
}

void TruePeakLimiter::delayed (const float* last, int length, const float* x, int count, float* to) noexcept
{
    const int fromLast = std::min (length, count);
    std::copy (last, last + fromLast, to);
    std::copy (x, x + count - fromLast, to + fromLast);
}

void TruePeakLimiter::keepLast (float* last, int length, const float* x, int count) noexcept
{
    if (count >= length)
        std::copy (x + count - length, x + count, last);
    else
    {
        std::copy (last + count, last + length, last);
        std::copy (x, x + count, last + length - count);
    }
}

float TruePeakLimiter::deepestReductionDb() const noexcept
{
    return juce::Decibels::gainToDecibels (deepest, -100.0f);
}
