#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Holds a signal's true peak under a ceiling, for the loudness stage of a render (it is not part
// of the processing chain). It works from the true-peak envelope TruePeakDetector gives of the
// signal before any gain, so that trying one gain after another needs no interpolation again.
//
// The gain that each stretch needs is held over a look-ahead of 5 ms before it and the
// interpolation filter's reach on both sides, then averaged over the look-ahead, so that the gain
// is down by the time a peak arrives and stays down while any interpolated point depends on it:
// it never lets an oversampled peak through, and never jumps. It comes back up with a release
// that is quick after a lone peak and slower where limiting has been going on for a while, so
// that dense speech is not pumped. Offline it has no latency to show: the caller feeds it
// latency() frames of silence after the signal and drops as many from the start.
class TruePeakLimiter
{
public:
    // `envelopeDelay`: how many frames the envelope lags the audio it describes.
    TruePeakLimiter (int channels, double sampleRate, double ceilingDb, int envelopeDelay);

    int latency() const noexcept { return delay; }

    // Multiplies by gain, limits, and writes count frames, latency() frames late, into out
    // (channels, from outStart). envelope: the true-peak envelope of the unscaled input.
    // appliedGains, when given, takes the limiter's own gain (1 where it did nothing) of each of
    // the count frames written.
    void process (const juce::AudioBuffer<float>& in, int inStart, const float* envelope, int count, float gain,
                  juce::AudioBuffer<float>& out, int outStart, float* appliedGains = nullptr);

    // The limiter's own gain alone, for the frames latency() before each envelope value: what
    // process() would apply after `gain`, for working out the loudness without the audio.
    void gains (const float* envelope, int count, float gain, float* smoothedGains) noexcept;

    // Of the frames written so far; limited: by more than 0.1 dB.
    float deepestReductionDb() const noexcept;
    juce::int64 framesLimited() const noexcept { return limited; }
    juce::int64 framesWritten() const noexcept { return written; }
    // The largest true peak of the output, as the envelope and the gains applied give it.
    float outputPeak() const noexcept { return peakOut; }

private:
    float needed (float envelopeValue, float gain) const noexcept;
    float step (float envelopeValue, float gain) noexcept;
    bool idle() const noexcept;
    void skipIdle (const float* envelope, int count, float gain) noexcept;

    const int channels, lookAhead, reach, delay;
    const float ceiling;
    const double fastRelease, slowRelease, sustainCoefficient; // one-pole coefficients per frame

    // The audio waiting for its gain.
    std::vector<std::vector<float>> audio;
    // The scaled envelope of the last frames, for the output's peak.
    std::vector<float> envelopeRing;
    int audioAt = 0, envelopeAt = 0, heldAt = 0;
    // Sliding minimum of the needed gain: a ring of (frame, value) with values rising, its size a
    // power of two.
    std::vector<std::pair<juce::int64, float>> minimum;
    int minHead = 0, minCount = 0;
    // The held gain after its release, and the running sum of the last `lookAhead` of them.
    std::vector<double> heldRing;
    double perLookAhead;
    double heldSum = 0.0, released = 1.0, sustain = 0.0;
    juce::int64 frame = 0; // frames taken in
    juce::int64 limited = 0, written = 0;
    float deepest = 1.0f, peakOut = 0.0f;
};
