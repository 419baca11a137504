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
    // (channels, from outStart; another buffer than in). envelope: the true-peak envelope of the unscaled input.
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
    // Frames worked at a time; a multiple of the runs an idle limiter skips.
    static constexpr int block = 4096, run = 64;

    void holdPeaks (const float* envelope, int count) noexcept;
    void smooth (int count, float gain, float* smoothedGains) noexcept;
    // Writes x, `length` frames late, into `to`, the first frames from `last`, the `length`
    // frames before x.
    static void delayed (const float* last, int length, const float* x, int count, float* to) noexcept;
    // Keeps the last `length` frames of what came before and x in `last`.
    static void keepLast (float* last, int length, const float* x, int count) noexcept;

    const int channels, lookAhead, reach, delay, window;
    const float ceiling;
    const double fastRelease, slowRelease, sustainCoefficient; // one-pole coefficients per frame

    // The envelope of the last window - 1 frames; the largest value over spans doubling up to the
    // window, over those frames and the block at hand; the largest over the window.
    std::vector<float> recent, spans, spread, held;
    // The held gain after its release, and the running sum of the last `lookAhead` of them.
    std::vector<double> heldRing;
    double perLookAhead;
    double heldSum = 0.0, released = 1.0, sustain = 0.0;
    int heldAt = 0, sinceLimiting = 0; // frames since the released gain was last under one

    // Per channel the audio of the last `delay` frames, and the envelope of the frames between a
    // gain's envelope value and the frame it is for.
    std::vector<std::vector<float>> audio;
    std::vector<float> recentEnvelope, smoothed, products;
    const int envelopeLag;
    const double idleRunDecay; // of the sustain over an idle run
    juce::int64 frame = 0; // frames taken in
    juce::int64 limited = 0, written = 0;
    float deepest = 1.0f, peakOut = 0.0f;
};
