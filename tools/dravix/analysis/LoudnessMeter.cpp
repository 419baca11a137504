/*
 * Measures a signal handed over block by block, in a constant amount of state apart from buffers
 * the size of a block. Each block is interleaved once; libebur128 and the 50 ms noise-floor
 * windows read that copy, while the true-peak detector reads the buffer itself. Windows and
 * filters carry over from call to call, so blocks must come in order, but may be of differing
 * sizes. The result is worked out from the running state without changing the meter.
 */
#include "analysis/LoudnessMeter.h"
#include "cli/CommandError.h"

#include <algorithm>
#include <cmath>

namespace
{
// A gain of 1 gives 0 dB and 0.5 about -6.02 dB; zero gives -inf.
double decibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -HUGE_VAL;
}
} // namespace

// At 48000 Hz a window is 2400 frames. The levels from -150 to 10 dB in 0.1 dB steps need 1601
// counters, both ends included.
LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool withRange, bool withTruePeak)
    : channels (numChannels), rate (sampleRate), truePeaks (numChannels, sampleRate), truePeakToo (withTruePeak), noiseFloorToo (withRange), windowLength (std::max (1, (int) std::lround (sampleRate * 0.05))),
      windowLevels ((size_t) ((highestDb - lowestDb) / stepDb) + 1)
{
    state = ebur128_init ((unsigned) channels, (unsigned long) std::lround (sampleRate),
                          EBUR128_MODE_I | (withRange ? EBUR128_MODE_LRA : 0) | EBUR128_MODE_HISTOGRAM);
    // The destructor does not run after a throw here, but with no state there is nothing to free.
    if (state == nullptr)
        throw CommandError (CommandError::usage, "loudness cannot be measured at " + std::to_string (sampleRate) + " Hz with "
                                                     + std::to_string (channels) + " channels");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    interleaved.resize ((size_t) (numSamples * channels));
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer (c, start);
        float* to = interleaved.data() + c;
        float peak = samplePeak;
        for (int i = 0; i < numSamples; ++i)
        {
            to[i * channels] = x[i];
            peak = std::max (peak, std::abs (x[i]));
        }
        samplePeak = peak;
    }
    // A window's figure is the square averaged over the channels, then over the frames, and a
    // window may begin in one block and end in another.
    if (noiseFloorToo)
        for (int i = 0; i < numSamples; ++i)
        {
            double square = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const double x = interleaved[(size_t) (i * channels + c)];
                square += x * x;
            }
            windowSum += square / channels;
            if (++inWindow == windowLength)
                closeWindow();
        }
    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
    if (truePeakToo)
    {
        envelope.resize ((size_t) numSamples);
        truePeaks.process (buffer, start, numSamples, envelope.data());
        for (const float e : envelope)
            truePeak = std::max (truePeak, e);
    }
    frames += numSamples;
}

void LoudnessMeter::closeWindow()
{
    // Digital silence (a gap the recorder left, a fade's end) is no noise floor.
    if (const double mean = windowSum / inWindow; mean > 1.0e-20)
    {
        // The clamp keeps the index between 0 and 1600: a mean square of 1.0e-6 is -60 dB, which
        // is counted at step 900.
        const double db = juce::jlimit (lowestDb, highestDb, 10.0 * std::log10 (mean));
        ++windowLevels[(size_t) std::lround ((db - lowestDb) / stepDb)];
        ++windowsHeard;
    }
    // A silent window is cleared too, or its frames would run into the next one.
    windowSum = 0.0;
    inWindow = 0;
}

LoudnessMeter::Result LoudnessMeter::result() const
{
    Result r;
    r.seconds = (double) frames / rate;
    double value = 0.0;
    // Without a finite value the field keeps its -inf.
    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS && std::isfinite (value))
        r.integratedLufs = value;
    if ((state->mode & EBUR128_MODE_LRA) == EBUR128_MODE_LRA && ebur128_loudness_range (state, &value) == EBUR128_SUCCESS
        && std::isfinite (value))
        r.rangeLu = value;
    // The detector's last few frames are still in its filter: a peak there has been seen at the
    // samples themselves.
    if (truePeakToo)
        r.truePeakDbtp = decibels (std::max (truePeak, samplePeak));
    r.samplePeakDbfs = decibels (samplePeak);

    if (windowsHeard > 0)
    {
        // The running count stops at the first step that passes a tenth of the windows: of 100
        // windows, the step holding the eleventh quietest. Below ten windows the tenth is 0, so
        // the quietest one decides.
        juce::uint64 below = 0;
        for (size_t step = 0; step < windowLevels.size(); ++step)
            if ((below += windowLevels[step]) > windowsHeard / 10)
            {
                r.noiseFloorDbfs = lowestDb + stepDb * (double) step;
                break;
            }
    }
    return r;
}
