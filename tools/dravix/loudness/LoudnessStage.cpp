#include "loudness/LoudnessStage.h"
#include "analysis/FileFigures.h"
#include "audiofile/SoundFile.h"
#include "cli/CommandError.h"
#include "loudness/TruePeakLimiter.h"

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace LoudnessStage
{
namespace
{
// The frames of a record of the scratch, and of a block handed on from it.
constexpr int chunk = 16384;
// How close to the target the gain is tried until; each try costs a read of the scratch's
// envelope and power and the limiter's gain computer, a small part of the render's time.
constexpr double closeEnough = 0.02;
// Past this much limiting the target is left alone: the result would be a different sound.
constexpr double deepestLimiting = 30.0;
// How close to the target an output's loudness counts as reaching it.
constexpr double reachedWithin = 0.1;
// What an MP3 or Vorbis encoder typically takes from speech's loudness, in LU, and adds to its
// true peak, in dB.
constexpr double encoderLoudnessLoss = 0.05, encoderPeakRise = 0.1;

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

void readExactly (int descriptor, float* to, size_t values, juce::int64 offset)
{
    auto* bytes = reinterpret_cast<char*> (to);
    for (size_t left = values * sizeof (float); left > 0;)
    {
        const auto got = ::pread (descriptor, bytes, left, (off_t) offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw CommandError (CommandError::rendering, "the rendered audio could not be read back (disk full?)");
        bytes += got;
        left -= (size_t) got;
        offset += got;
    }
}

// What a block of the scratch holds: the audio (when it was asked for), the envelope, the power.
struct Block
{
    const float* const* audio;
    const float* envelope;
    const float* power;
    int frames;
};

// Hands the scratch on record by record, the audio too when `withAudio`, followed by `latency`
// frames of silence whose envelope is the detector's tail, so that a limiter's look-ahead lets
// the last frames out.
void readScratch (const Scratch& s, bool withAudio, int latency, const std::atomic<bool>* stop,
                  const std::function<void (double)>& progress, const std::function<void (const Block&)>& use)
{
    const int columns = s.channels + 2;
    std::vector<float> record ((size_t) (columns * chunk));
    std::vector<const float*> audio ((size_t) s.channels);
    for (juce::int64 done = 0; done < s.frames;)
    {
        checkStop (stop);
        const int n = (int) std::min<juce::int64> (chunk, s.frames - done);
        const juce::int64 offset = done * columns * (juce::int64) sizeof (float);
        // Every record but the last is whole; the last is as long as what is left.
        if (withAudio)
            readExactly (s.descriptor, record.data(), (size_t) (columns * n), offset);
        else
            readExactly (s.descriptor, record.data() + s.channels * n, (size_t) (2 * n),
                         offset + (juce::int64) s.channels * n * (juce::int64) sizeof (float));
        for (int c = 0; c < s.channels; ++c)
            audio[(size_t) c] = record.data() + c * n;
        use ({ audio.data(), record.data() + s.channels * n, record.data() + (s.channels + 1) * n, n });
        done += n;
        if (progress)
            progress ((double) done / (double) s.frames);
    }
    for (int left = latency; left > 0;)
    {
        const int n = std::min (left, chunk);
        std::fill (record.begin(), record.begin() + columns * n, 0.0f);
        const int fromTail = (int) std::min<juce::int64> (n, (juce::int64) s.envelopeTail.size() - (latency - left));
        for (int i = 0; i < fromTail; ++i)
            record[(size_t) (s.channels * n + i)] = s.envelopeTail[(size_t) (latency - left + i)];
        for (int c = 0; c < s.channels; ++c)
            audio[(size_t) c] = record.data() + c * n;
        use ({ audio.data(), record.data() + s.channels * n, record.data() + (s.channels + 1) * n, n });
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
    readScratch (s, true, latency, stop, progress, [&] (const Block& b) {
        if (limiter)
        {
            const juce::AudioBuffer<float> in (const_cast<float* const*> (b.audio), s.channels, b.frames);
            limiter->process (in, 0, b.envelope, b.frames, gain, out, 0, gains.empty() ? nullptr : gains.data());
        }
        else
            for (int c = 0; c < s.channels; ++c)
                out.copyFrom (c, 0, b.audio[c], b.frames, gain);
        emit (b.frames);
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
    // A gain is for the frame `latency` before its envelope value: the power of the last
    // `latency` frames is kept for the gains of the next block.
    std::vector<float> weighted ((size_t) chunk), earlier ((size_t) latency);
    const auto square = gain * gain;
    juce::int64 taken = 0;
    readScratch (s, false, latency, stop, nullptr, [&] (const Block& b) {
        float* w = weighted.data();
        limiter.gains (b.envelope, b.frames, gain, w);
        const int fromEarlier = std::min (latency, b.frames);
        for (int i = 0; i < fromEarlier; ++i)
            w[i] *= square * w[i] * earlier[(size_t) i];
        for (int i = fromEarlier; i < b.frames; ++i)
            w[i] *= square * w[i] * b.power[i - latency];
        // The limiter's first `latency` gains are for the silence before the start.
        const int start = (int) juce::jlimit<juce::int64> (0, b.frames, latency - taken);
        loudness.add (w + start, b.frames - start);
        if (b.frames >= latency)
            std::copy (b.power + b.frames - latency, b.power + b.frames, earlier.begin());
        else
        {
            std::copy (earlier.begin() + b.frames, earlier.end(), earlier.begin());
            std::copy (b.power, b.power + b.frames, earlier.end() - b.frames);
        }
        taken += b.frames;
    });
    return loudness.integratedLufs();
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
    return (juce::int64) (channels + 2) * 4 * std::max<juce::int64> (frames, 0);
}

ScratchWriter::ScratchWriter (AtomicFile& scratchFile, int numChannels, double sampleRate)
    : file (scratchFile), channels (numChannels), rate (sampleRate), detector (numChannels, sampleRate),
      weighting (numChannels, sampleRate), loudness (sampleRate), record ((size_t) ((numChannels + 2) * chunk))
{
}

void ScratchWriter::add (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    for (int done = 0; done < count;)
    {
        const int n = std::min (count - done, chunk - filled);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c, start + done);
            std::copy (x, x + n, record.begin() + c * chunk + filled);
            samplePeak = std::max (samplePeak, juce::FloatVectorOperations::findMaximum (x, n));
            samplePeak = std::max (samplePeak, -juce::FloatVectorOperations::findMinimum (x, n));
        }
        float* envelope = record.data() + channels * chunk + filled;
        detector.process (buffer, start + done, n, envelope);
        truePeak = std::max (truePeak, juce::FloatVectorOperations::findMaximum (envelope, n));
        float* power = record.data() + (channels + 1) * chunk + filled;
        weighting.process (buffer, start + done, n, power);
        loudness.add (power, n);
        filled += n;
        done += n;
        if (filled == chunk)
            writeRecord();
    }
    frames += count;
}

void ScratchWriter::writeRecord()
{
    for (int column = 0; column < channels + 2; ++column)
        file.write (record.data() + column * chunk, (size_t) filled * sizeof (float));
    filled = 0;
}

Scratch ScratchWriter::finish()
{
    if (filled > 0)
        writeRecord();
    Scratch s;
    s.descriptor = file.descriptor();
    s.channels = channels;
    s.sampleRate = rate;
    s.frames = frames;
    s.rendered.seconds = (double) frames / rate;
    s.rendered.integratedLufs = loudness.integratedLufs();
    // The detector's last few frames are still in its filter: a peak there has been seen at the
    // samples themselves.
    s.rendered.truePeakDbtp = juce::Decibels::gainToDecibels ((double) std::max (truePeak, samplePeak), -HUGE_VAL);
    s.rendered.samplePeakDbfs = juce::Decibels::gainToDecibels ((double) samplePeak, -HUGE_VAL);
    // Silence pushes the last frames through the filter.
    s.envelopeDelay = detector.delay();
    juce::AudioBuffer<float> silence (channels, s.envelopeDelay);
    silence.clear();
    s.envelopeTail.resize ((size_t) s.envelopeDelay);
    detector.process (silence, 0, s.envelopeDelay, s.envelopeTail.data());
    return s;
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

    // A lossy encoder moves both figures (it drops the top octave, it shifts peaks): the file as
    // decoded is what counts. The first encode aims a little above the target and under the
    // ceiling by about what encoders of speech take and add, so that it is seldom made again.
    const bool lossy = spec.format->lossy;
    double lufs = target.lufs + (lossy ? encoderLoudnessLoss : 0.0), ceiling = target.ceilingDbtp - (lossy ? encoderPeakRise : 0.0);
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

        // A decoded file over the ceiling or off the target is made once more with the aim
        // corrected.
        if (lossy)
        {
            outcome.after = FileFigures::of (output.file->temporary(), stop, measure);
            const double overshoot = outcome.after.truePeakDbtp - target.ceilingDbtp;
            const double shortfall = target.lufs - outcome.after.integratedLufs;
            if (round == 0 && (overshoot > 0.0 || std::abs (shortfall) > reachedWithin))
            {
                if (overshoot > 0.0)
                    ceiling -= overshoot + 0.05;
                lufs += shortfall;
                continue;
            }
        }

        const double reached = outcome.after.integratedLufs;
        if (outcome.missedBecause.isEmpty() && std::abs (reached - target.lufs) > reachedWithin)
            outcome.missedBecause = outcome.limited ? "the limiter could not get closer" : juce::String();
        if (outcome.missedBecause.isNotEmpty() && std::isfinite (reached))
            outcome.missedBecause = missedBy (target.lufs, reached, outcome.missedBecause);
        return output;
    }
}
} // namespace LoudnessStage
