#include "render/RenderJob.h"
#include "analysis/FileFigures.h"
#include "analysis/RenderTrace.h"
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"
#include "Processor/VelmoraProcessor.h"

#include <cmath>

namespace
{
juce::String dbfs (float peak)
{
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 1) + " dBFS" : "-inf dBFS";
}

juce::String figure (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf");
}

juce::String signedFigure (double db)
{
    return (db >= 0.0 ? "+" : "") + juce::String (db, 1);
}

// Where the renderer's blocks go: the output file, and the meters when there are any.
struct JobSink : Renderer::Sink
{
    SoundFileWriter* writer = nullptr;
    LoudnessMeter* inputMeter = nullptr;
    LoudnessMeter* outputMeter = nullptr;
    RenderTrace* trace = nullptr;

    void input (const juce::AudioBuffer<float>& buffer, int count) override
    {
        if (inputMeter != nullptr)
            inputMeter->add (buffer, 0, count);
        if (trace != nullptr)
            trace->input (buffer, 0, count);
    }

    void output (const juce::AudioBuffer<float>& buffer, int start, int count) override
    {
        writer->write (buffer, start, count);
        if (outputMeter != nullptr)
            outputMeter->add (buffer, start, count);
        if (trace != nullptr)
            trace->output (buffer, start, count);
    }

    void reductions (float gateDb, float compressorDb, int count) override
    {
        if (trace != nullptr)
            trace->reductions (gateDb, compressorDb, count);
    }
};

LoudnessMeter::Result shifted (LoudnessMeter::Result r, double gainDb)
{
    r.integratedLufs += gainDb;
    r.truePeakDbtp += gainDb;
    r.samplePeakDbfs += gainDb;
    r.noiseFloorDbfs += gainDb;
    return r;
}

// Copies the float render into the output's format with a gain; returns the finished, unmoved file.
AudioFiles::Output encode (const juce::File& floatFile, const juce::File& output, const juce::Array<juce::File>& inputs,
                           const AudioFiles::OutputSpec& spec, double gainDb, juce::int64 frames,
                           const std::function<void (double)>& progress, const std::atomic<bool>* stop)
{
    auto out = AudioFiles::openOutput (output, inputs, spec);
    SoundFileReader rendered (floatFile);
    constexpr int chunk = 16384;
    juce::AudioBuffer<float> buffer (spec.channels, chunk);
    const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
    for (juce::int64 done = 0; done < frames;)
    {
        if (stop != nullptr && stop->load())
            throw CommandError (CommandError::interrupted, "interrupted");
        const int n = rendered.read (buffer, (int) std::min<juce::int64> (chunk, frames - done));
        if (n == 0)
            throw CommandError (CommandError::rendering, "the rendered audio could not be read back (disk full?)");
        out.writer->write (buffer, 0, n, gain);
        done += n;
        if (progress)
            progress (0.9 + 0.1 * (double) done / (double) frames);
    }
    AudioFiles::finish (out, frames, spec.channels);
    return out;
}
} // namespace

juce::String RenderResult::summary() const
{
    auto line = "rendered " + juce::String (stats.seconds, 2) + " s in " + juce::String (stats.elapsedSeconds, 2) + " s ("
                + juce::String (juce::roundToInt (stats.seconds / std::max (stats.elapsedSeconds, 1.0e-6))) + "x real time)"
                + ", input peak " + dbfs (stats.inputPeak) + ", output peak " + dbfs (stats.outputPeak)
                + ", max compression " + juce::String (stats.maxReductionDb, 1) + " dB";
    if (before && after)
        line << ", loudness " << figure (before->integratedLufs) << " -> " << figure (after->integratedLufs) << " LUFS"
             << ", true peak " << figure (before->truePeakDbtp) << " -> " << figure (after->truePeakDbtp) << " dBTP";
    if (gainDb != 0.0)
        line << ", gain " << signedFigure (gainDb) << " dB";
    if (note.isNotEmpty())
        line << " (" << note << ")";
    return line;
}

RenderResult RenderJob::run (VelmoraProcessor& processor, const juce::File& input, const juce::File& output,
                             const juce::Array<juce::File>& otherInputs, const RenderSettings& settings,
                             const std::function<void (double)>& progress, const std::atomic<bool>* stop)
{
    RenderResult result;
    result.input = input;
    result.output = output;

    auto reader = AudioFiles::openInput (input);
    auto inputs = otherInputs;
    inputs.add (input);
    // A batch makes an output's folder only once the file is known to render, so that one that
    // fails leaves no empty folder; an output in a folder not there yet is none of the inputs.
    const bool makeFolder = settings.makeFolder && ! output.getParentDirectory().isDirectory();
    if (! makeFolder)
        AudioFiles::checkWritable (output, inputs);
    const auto* named = SoundFormat::forFile (output);
    const auto* format = settings.format != nullptr ? settings.format : named;
    if (format == nullptr)
        throw CommandError (CommandError::usage, ("output '" + output.getFullPathName() + "' needs the extension of a known format ("
                                                  + SoundFormat::list() + ") or --format").toStdString());
    if (named != nullptr && named != format)
        throw CommandError (CommandError::usage, ("output '" + output.getFullPathName() + "' has the extension of "
                                                  + juce::String (named->name) + ", not of --format " + format->name).toStdString());
    const auto spec = AudioFiles::specFor (*format, *reader, settings.depth, settings.quality);
    if (makeFolder)
    {
        output.getParentDirectory().createDirectory();
        AudioFiles::checkWritable (output, inputs);
    }

    const int channels = reader->channels();
    const double rate = reader->sampleRate();
    const bool measuring = settings.loudness.has_value() || settings.measure || settings.trace;
    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
    std::unique_ptr<RenderTrace> trace;
    JobSink sink;
    if (measuring)
    {
        inputMeter = std::make_unique<LoudnessMeter> (channels, rate, settings.measure);
        outputMeter = std::make_unique<LoudnessMeter> (channels, rate, settings.measure);
        sink.inputMeter = inputMeter.get();
        sink.outputMeter = outputMeter.get();
    }
    if (settings.trace)
    {
        trace = std::make_unique<RenderTrace> (reader->frames(), rate);
        sink.trace = trace.get();
    }

    Renderer renderer (processor, settings.block);
    if (! settings.loudness)
    {
        auto out = AudioFiles::openOutput (output, inputs, spec);
        sink.writer = out.writer.get();
        result.stats = renderer.run (*reader, sink, progress, stop);
        AudioFiles::commit (out, result.stats.frames, channels);
    }
    else
    {
        // Never committed: the float render goes with the job, however the job ends.
        const AtomicFile floatFile (output);
        SoundFileWriter floatWriter (floatFile.descriptor(), output, *SoundFormat::named ("w64"), channels, rate, 32, 0.0, {});
        sink.writer = &floatWriter;
        const auto partly = progress ? std::function<void (double)> ([&] (double f) { progress (0.9 * f); }) : nullptr;
        result.stats = renderer.run (*reader, sink, partly, stop);
        floatWriter.close();

        const auto rendered = outputMeter->result();
        const double target = *settings.loudness, ceiling = settings.truePeakCeiling;
        if (std::isfinite (rendered.integratedLufs))
            result.gainDb = std::min (target - rendered.integratedLufs, ceiling - rendered.truePeakDbtp);

        auto out = encode (floatFile.temporary(), output, inputs, spec, result.gainDb, result.stats.frames, progress, stop);
        if (spec.format->lossy && std::isfinite (rendered.integratedLufs))
        {
            // A lossy encoder moves both figures (it drops the top octave, it shifts peaks): the
            // file as decoded is measured, and encoded once more with the gain corrected.
            auto decoded = FileFigures::of (out.file->temporary(), stop);
            const double corrected = std::min (result.gainDb + target - decoded.integratedLufs,
                                               result.gainDb + ceiling - decoded.truePeakDbtp - 0.05);
            if (std::abs (corrected - result.gainDb) > 0.05)
            {
                result.gainDb = corrected;
                out = encode (floatFile.temporary(), output, inputs, spec, result.gainDb, result.stats.frames, progress, stop);
                decoded = FileFigures::of (out.file->temporary(), stop);
            }
            result.after = decoded;
        }
        else
            result.after = shifted (rendered, result.gainDb);

        if (! std::isfinite (rendered.integratedLufs))
            result.note = "too quiet to measure its loudness; no gain applied";
        else if (result.after->truePeakDbtp > ceiling + 0.05)
            result.note = "the encoded file peaks at " + juce::String (result.after->truePeakDbtp, 1) + " dBTP, over the ceiling";
        else if (result.after->integratedLufs < target - 0.1)
            result.note = "target missed by " + juce::String (target - result.after->integratedLufs, 1)
                          + " dB to keep the true peak under " + juce::String (ceiling, 1) + " dBTP";
        AudioFiles::moveIntoPlace (out);
        result.stats.outputPeak *= (float) juce::Decibels::decibelsToGain (result.gainDb, -1000.0);
    }

    if (measuring)
    {
        result.before = inputMeter->result();
        if (! result.after)
            result.after = outputMeter->result();
    }
    if (trace != nullptr)
    {
        result.inputLevels = trace->inputLevels();
        result.outputLevels = trace->outputLevels();
        for (auto& level : result.outputLevels)
            level += (float) result.gainDb;
        result.gateDb = trace->gate();
        result.compressorDb = trace->compressor();
    }
    return result;
}
