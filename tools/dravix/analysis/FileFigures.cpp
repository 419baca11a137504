/*
 * Streams an audio file through a LoudnessMeter in one reused buffer, and turns the meter's result
 * into rounded JSON properties.
 */
#include "analysis/FileFigures.h"
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"

#include <cmath>

namespace FileFigures
{
LoudnessMeter::Result of (const juce::File& path, const std::atomic<bool>* stop, bool withRange)
{
    const auto reader = AudioFiles::openInput (path);
    const int channels = reader->channels();
    LoudnessMeter meter (channels, reader->sampleRate(), withRange);
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> buffer (channels, chunk);
    // The last chunk may be shorter, so the meter is told n rather than the buffer's length; a
    // read of 0 ends the loop. The stop flag is looked at once per chunk, before its samples are
    // counted.
    while (const int n = reader->read (buffer, chunk))
    {
        if (stop != nullptr && stop->load())
            throw CommandError (CommandError::interrupted, "interrupted");
        meter.add (buffer, n);
    }
    return meter.result();
}

namespace
{
// With 2 decimals, -23.456 becomes -2345.6, then -2346, then -23.46. Values that are not finite
// become an empty var, which JUCE writes as null.
juce::var rounded (double value, int decimals)
{
    return std::isfinite (value) ? juce::var (std::round (value * std::pow (10.0, decimals)) / std::pow (10.0, decimals))
                                 : juce::var();
}
} // namespace

void addTo (juce::DynamicObject& record, const LoudnessMeter::Result& r)
{
    record.setProperty ("seconds", rounded (r.seconds, 3));
    record.setProperty ("integrated_lufs", rounded (r.integratedLufs, 2));
    record.setProperty ("range_lu", rounded (r.rangeLu, 2));
    record.setProperty ("true_peak_dbtp", rounded (r.truePeakDbtp, 2));
    record.setProperty ("sample_peak_dbfs", rounded (r.samplePeakDbfs, 2));
    record.setProperty ("noise_floor_dbfs", rounded (r.noiseFloorDbfs, 1));
}
} // namespace FileFigures
