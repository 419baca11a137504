#pragma once

#include "analysis/KWeighting.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/TruePeakDetector.h"
#include "audiofile/AtomicFile.h"
#include "audiofile/AudioFiles.h"

#include <atomic>
#include <functional>
#include <optional>

// Brings a render to an integrated loudness under a true-peak ceiling. The render is first kept
// as a float scratch file together with its true-peak envelope and its K-weighted power, both of
// which scale with a gain, so that trying a gain costs a read of those two and the limiter's gain
// computer, not another interpolation, another loudness meter or another pass through the chain.
// The scratch is in records of a fixed number of frames, each column after column (the audio's,
// then the envelope and the power), so that a try reads the last two columns of each record and
// never the audio.
//
// When the gain that reaches the target keeps the true peak under the ceiling (or limiting is
// off), that one static gain is all. Otherwise the audio goes through a true-peak limiter after
// the gain, and the gain is tried again, measured after limiting, until the loudness is within
// 0.02 LU of the target, as the power under the limiter's gain gives it. A lossy output is
// decoded and measured, and made once more with the gain and ceiling corrected for what the
// encoder moved when it misses the target by more than 0.1 LU or goes over the ceiling.
namespace LoudnessStage
{
struct Target
{
    double lufs = -16.0, ceilingDbtp = -1.0;
    bool limit = true;
    int traceColumns = 0; // above 0: Outcome::limiterGains across the output in so many columns
};

// What the render left for the stage.
struct Scratch
{
    int descriptor = -1; // of the scratch file, open for reading
    int channels = 2;
    double sampleRate = 48000.0;
    juce::int64 frames = 0;
    LoudnessMeter::Result rendered;  // of the audio before any gain: its loudness and peaks
    std::vector<float> envelopeTail; // the envelope of the last frames, still in the detector at the end
    int envelopeDelay = 0;           // how many frames the envelope lags the audio
};

// Keeps a render's output in the scratch, with its envelope and power, and measures it on the way.
class ScratchWriter
{
public:
    // The file stays the caller's, and so does removing it.
    ScratchWriter (AtomicFile& file, int channels, double sampleRate);

    void add (const juce::AudioBuffer<float>& buffer, int start, int count);
    // Writes what is left and says what the scratch holds.
    Scratch finish();

private:
    void writeRecord();

    AtomicFile& file;
    const int channels;
    const double rate;
    TruePeakDetector detector;
    KWeighting weighting;
    GatedLoudness loudness;
    std::vector<float> record; // column after column, each as long as a whole record
    int filled = 0;
    juce::int64 frames = 0;
    float truePeak = 0.0f, samplePeak = 0.0f;
};

struct Outcome
{
    double gainDb = 0.0;
    bool limited = false;
    float deepestReductionDb = 0.0f; // negative, or 0 when the limiter did nothing
    double limitedShare = 0.0;       // of the time, 0 to 1
    LoudnessMeter::Result after;
    juce::String missedBecause;      // empty when the target was reached
    std::vector<float> limiterGains; // the lowest gain the limiter gave each column; empty without it
};

// How many bytes the scratch of a render takes.
juce::int64 scratchBytes (int channels, juce::int64 frames);

// Writes the output from the scratch into a file that `open` opens, and returns it finished for
// the caller to move into place. `measure` asks for the whole set of figures of the result
// (range, noise floor) from the file itself.
AudioFiles::Output finish (const Scratch& scratch, const Target& target, const std::function<AudioFiles::Output()>& open,
                           const AudioFiles::OutputSpec& spec, bool measure, const std::function<void (double)>& progress,
                           const std::atomic<bool>* stop, Outcome& outcome);
} // namespace LoudnessStage
