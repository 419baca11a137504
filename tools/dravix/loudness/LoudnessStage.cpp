#include "loudness/LoudnessStage.h"
#include "analysis/FileFigures.h"
#include "analysis/KWeighting.h"
#include "audiofile/SoundFile.h"
#include "cli/CommandError.h"
#include "loudness/TruePeakLimiter.h"

#include <cmath>

namespace LoudnessStage
{
namespace
{
constexpr int chunk = 16384;
// How close to the target the gain is tried until; each try costs a read of the scratch and the
// limiter's gain computer, a small part of the render's time.
constexpr double closeEnough = 0.02;
// Past this much limiting the target is left alone: the result would be a different sound.
constexpr double deepestLimiting = 30.0;

struct Pass
{
    double integratedLufs = -HUGE_VAL;
    float deepestDb = 0.0f;
    double limitedShare = 0.0;
    double truePeakDbtp = -HUGE_VAL;
};

void checkStop (const std::atomic<bool>* stop)
{
    if (stop != nullptr && stop->load())
        throw CommandError (CommandError::interrupted, "interrupted");
}

// Hands the scratch on in chunks (the audio, then the envelope and the power), followed by
// `latency` frames of silence whose envelope is the detector's tail, so that a limiter's
// look-ahead lets the last frames out.
void readScratch (const Scratch& s, int latency, const std::atomic<bool>* stop, const std::function<void (double)>& progress,
                  const std::function<void (const juce::AudioBuffer<float>&, int)>& use)
{
    SoundFileReader reader (s.file, SoundFileReader::Origin::ownScratch);
    juce::AudioBuffer<float> in (s.channels + 2, chunk);
    for (juce::int64 done = 0; done < s.frames;)
    {
        checkStop (stop);
        const int n = reader.read (in, (int) std::min<juce::int64> (chunk, s.frames - done));
        if (n == 0)
            throw CommandError (CommandError::rendering, "the rendered audio could not be read back (disk full?)");
        use (in, n);
        done += n;
        if (progress)
            progress ((double) done / (double) s.frames);
    }
    for (int left = latency; left > 0;)
    {
        const int n = std::min (left, chunk);
        in.clear();
        const int fromTail = (int) std::min<juce::int64> (n, (juce::int64) s.envelopeTail.size() - (latency - left));
        for (int i = 0; i < fromTail; ++i)
            in.setSample (s.channels, i, s.envelopeTail[(size_t) (latency - left + i)]);
        use (in, n);
        left -= n;
    }
}

// Reads the scratch once: the gain, the limiter when there is a ceiling to keep, and each block
// on to the meter and the writer when there are any; the limiter's lowest gain in each of the
// columns of lowestGains when it is given.
Pass run (const Scratch& s, double gainDb, std::optional<double> ceilingDbtp, LoudnessMeter* meter, SoundFileWriter* writer,
          const std::function<void (double)>& progress, const std::atomic<bool>* stop, std::vector<float>* lowestGains = nullptr)
{
    const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
    std::optional<TruePeakLimiter> limiter;
    if (ceilingDbtp)
        limiter.emplace (s.channels, s.sampleRate, *ceilingDbtp, s.envelopeDelay);
    const int latency = limiter ? limiter->latency() : 0;

    juce::AudioBuffer<float> out (s.channels, chunk);
    std::vector<float> gains (limiter && lowestGains != nullptr ? (size_t) chunk : 0);
    juce::int64 taken = 0, emitted = 0;
    const auto emit = [&] (int count) {
        // The limiter's first `latency` frames are the silence it started with.
        const int start = (int) juce::jlimit<juce::int64> (0, count, latency - taken);
        taken += count;
        const int n = (int) std::min<juce::int64> (count - start, s.frames - emitted);
        if (n <= 0)
            return;
        if (writer != nullptr)
            writer->write (out, start, n);
        if (meter != nullptr)
            meter->add (out, start, n);
        for (int i = 0; i < (gains.empty() ? 0 : n); ++i)
        {
            auto& lowest = (*lowestGains)[(size_t) ((emitted + i) * (juce::int64) lowestGains->size() / s.frames)];
            lowest = std::min (lowest, gains[(size_t) (start + i)]);
        }
        emitted += n;
    };
    readScratch (s, latency, stop, progress, [&] (const juce::AudioBuffer<float>& in, int n) {
        if (limiter)
            limiter->process (in, 0, in.getReadPointer (s.channels), n, gain, out, 0, gains.empty() ? nullptr : gains.data());
        else
            for (int c = 0; c < s.channels; ++c)
                out.copyFrom (c, 0, in.getReadPointer (c), n, gain);
        emit (n);
    });

    Pass p;
    if (meter != nullptr)
        p.integratedLufs = meter->result().integratedLufs;
    if (limiter)
    {
        p.deepestDb = limiter->deepestReductionDb();
        p.limitedShare = limiter->framesWritten() > 0 ? (double) limiter->framesLimited() / (double) limiter->framesWritten() : 0.0;
        p.truePeakDbtp = juce::Decibels::gainToDecibels ((double) limiter->outputPeak(), -HUGE_VAL);
    }
    return p;
}

// The integrated loudness after the gain and the limiter, from the power column: the power of
// each frame times the square of the gain it gets.
double estimated (const Scratch& s, double gainDb, double ceilingDbtp, const std::atomic<bool>* stop)
{
    const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
    TruePeakLimiter limiter (s.channels, s.sampleRate, ceilingDbtp, s.envelopeDelay);
    const int latency = limiter.latency();
    GatedLoudness loudness (s.sampleRate);
    std::vector<float> gains ((size_t) chunk), powers ((size_t) latency);
    const double square = (double) gain * gain;
    juce::int64 taken = 0;
    readScratch (s, latency, stop, nullptr, [&] (const juce::AudioBuffer<float>& in, int n) {
        limiter.gains (in.getReadPointer (s.channels), n, gain, gains.data());
        const float* power = in.getReadPointer (s.channels + 1);
        for (int i = 0; i < n; ++i, ++taken)
        {
            // The power of the frame the gain is for, `latency` frames back.
            const auto at = (size_t) (taken % latency);
            if (taken >= latency)
                loudness.add (square * gains[(size_t) i] * gains[(size_t) i] * powers[at]);
            powers[at] = power[i];
        }
    });
    // The render's own reading and the power column's differ by the meter's rounding alone; the
    // estimate is put on the meter's scale.
    return loudness.integratedLufs() + s.rendered.integratedLufs - s.poweredLufs;
}

struct Limited
{
    double gainDb = 0.0, reachedLufs = -HUGE_VAL;
    juce::String missedBecause;
};

// The gain that, after the limiter, reaches the loudness: tried, measured and corrected by the
// slope seen so far (limiting takes back a little of each decibel added).
Limited limitedGain (const Scratch& s, double lufs, double ceilingDbtp, const std::atomic<bool>* stop)
{
    const double unlimited = ceilingDbtp - s.rendered.truePeakDbtp; // the most gain without limiting
    Limited best;
    double gain = lufs - s.rendered.integratedLufs, previousGain = 0.0, previousLufs = 0.0;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        gain = std::min (gain, unlimited + deepestLimiting);
        const double reached = estimated (s, gain, ceilingDbtp, stop);
        if (! std::isfinite (reached))
            break;
        best = { gain, reached, {} };
        const double error = lufs - reached;
        if (std::abs (error) <= closeEnough)
            return best;
        if (error > 0.0 && gain >= unlimited + deepestLimiting - 1.0e-9)
        {
            best.missedBecause = "reaching it would take more than " + juce::String ((int) deepestLimiting) + " dB of limiting";
            return best;
        }
        // The first correction assumes that what limiting takes grows in proportion to the gain
        // past the point where it starts; later ones follow the slope seen between two tries.
        double slope = 1.0;
        if (attempt > 0 && std::abs (gain - previousGain) > 1.0e-6)
            slope = (reached - previousLufs) / (gain - previousGain);
        else if (gain > unlimited + 1.0e-6)
            slope = 1.0 - (s.rendered.integratedLufs + gain - reached) / (gain - unlimited);
        slope = juce::jlimit (0.05, 1.0, slope);
        previousGain = gain;
        previousLufs = reached;
        gain += error / slope;
    }
    return best;
}

juce::String missedBy (double target, double reached, const juce::String& because)
{
    return "target missed by " + juce::String (std::abs (target - reached), 1) + " dB" + (because.isEmpty() ? "" : ": " + because);
}
} // namespace

juce::int64 scratchBytes (int channels, juce::int64 frames)
{
    return (juce::int64) (channels + 2) * 4 * std::max<juce::int64> (frames, 0) + 4096;
}

AudioFiles::Output finish (const Scratch& s, const Target& target, const std::function<AudioFiles::Output()>& open,
                           const AudioFiles::OutputSpec& spec, bool measure, const std::function<void (double)>& progress,
                           const std::atomic<bool>* stop, Outcome& outcome)
{
    const auto write = [&] (double gainDb, std::optional<double> ceiling, LoudnessMeter::Result& figures, Pass& pass) {
        auto output = open();
        std::optional<LoudnessMeter> meter;
        if (measure)
            meter.emplace (s.channels, s.sampleRate, true, true);
        outcome.limiterGains.assign (ceiling ? (size_t) std::max (0, target.traceColumns) : 0, 1.0f);
        pass = run (s, gainDb, ceiling, meter ? &*meter : nullptr, output.writer.get(), progress, stop,
                    outcome.limiterGains.empty() ? nullptr : &outcome.limiterGains);
        AudioFiles::finish (output, s.frames, s.channels);
        if (meter)
            figures = meter->result();
        return output;
    };

    outcome = {};
    if (! std::isfinite (s.rendered.integratedLufs))
    {
        outcome.missedBecause = "too quiet to measure its loudness; no gain applied";
        Pass pass;
        auto output = write (0.0, std::nullopt, outcome.after, pass);
        if (! measure)
            outcome.after = s.rendered;
        return output;
    }

    double lufs = target.lufs, ceiling = target.ceilingDbtp;
    for (int round = 0;; ++round)
    {
        const double wanted = lufs - s.rendered.integratedLufs;
        const bool fits = s.rendered.truePeakDbtp + wanted <= ceiling;
        Pass pass;
        LoudnessMeter::Result figures;
        AudioFiles::Output output;
        if (fits || ! target.limit)
        {
            outcome.gainDb = std::min (wanted, ceiling - s.rendered.truePeakDbtp);
            outcome.limited = false;
            outcome.missedBecause = fits ? juce::String()
                                         : "to keep the true peak under " + juce::String (target.ceilingDbtp, 1)
                                               + " dBTP without limiting";
            output = write (outcome.gainDb, std::nullopt, figures, pass);
            if (! measure)
            {
                figures = s.rendered;
                figures.integratedLufs += outcome.gainDb;
                figures.truePeakDbtp += outcome.gainDb;
                figures.samplePeakDbfs += outcome.gainDb;
                figures.noiseFloorDbfs += outcome.gainDb;
            }
        }
        else
        {
            const auto found = limitedGain (s, lufs, ceiling, stop);
            outcome.gainDb = found.gainDb;
            outcome.limited = true;
            outcome.missedBecause = found.missedBecause;
            output = write (outcome.gainDb, ceiling, figures, pass);
            outcome.deepestReductionDb = pass.deepestDb;
            outcome.limitedShare = pass.limitedShare;
            if (! measure)
            {
                figures = {};
                figures.seconds = (double) s.frames / s.sampleRate;
                figures.integratedLufs = found.reachedLufs;
                figures.truePeakDbtp = pass.truePeakDbtp;
            }
        }
        outcome.after = figures;

        // A lossy encoder moves both figures (it drops the top octave, it shifts peaks): the file
        // as decoded is what counts, and it is made once more with the aim corrected.
        if (spec.format->lossy)
        {
            outcome.after = FileFigures::of (output.file->temporary(), stop);
            const double overshoot = outcome.after.truePeakDbtp - target.ceilingDbtp;
            const double shortfall = target.lufs - outcome.after.integratedLufs;
            if (round == 0 && (overshoot > 0.0 || std::abs (shortfall) > 0.05))
            {
                if (overshoot > 0.0)
                    ceiling -= overshoot + 0.05;
                lufs += shortfall;
                continue;
            }
        }

        const double reached = outcome.after.integratedLufs;
        if (outcome.missedBecause.isEmpty() && std::abs (reached - target.lufs) > 0.1)
            outcome.missedBecause = outcome.limited ? "the limiter could not get closer" : juce::String();
        if (outcome.missedBecause.isNotEmpty() && std::isfinite (reached))
            outcome.missedBecause = missedBy (target.lufs, reached, outcome.missedBecause);
        return output;
    }
}
} // namespace LoudnessStage
