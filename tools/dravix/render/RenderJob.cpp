/*
 * Renders one input file into one output file and words the outcome as a line of text. The format,
 * rate and channels are settled first, and then the renderer streams the source into a JobSink,
 * which passes the blocks to the meters, the trace and one destination. Without a loudness target
 * that destination is the output's writer, committed once the run is over. With a target it is a
 * scratch file, from which LoudnessStage makes the output. Figures taken before the stage's gain
 * are then brought in line with it, so the order of the steps after the run matters.
 */
#include "render/RenderJob.h"
#include "analysis/FileFigures.h"
#include "analysis/RenderTrace.h"
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"
#include "loudness/LoudnessStage.h"
#include "render/ParamText.h"
#include "render/SourceAudio.h"
#include "Processor/VelmoraProcessor.h"

#include <cmath>
#include <cstdlib>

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

// Where the renderer's blocks go: the output file or the loudness stage's scratch, and the meters
// when there are any.
struct JobSink : Renderer::Sink
{
    // Borrowed pointers to objects that live in run. Either writer or scratch has to be set before
    // the renderer starts: output() uses writer unchecked when scratch is null. The others may
    // stay null.
    SoundFileWriter* writer = nullptr;
    LoudnessStage::ScratchWriter* scratch = nullptr;
    LoudnessMeter* inputMeter = nullptr;
    LoudnessMeter* outputMeter = nullptr;
    RenderTrace* trace = nullptr;

    void input (const juce::AudioBuffer<float>& buffer, int count) override
    {
        // The renderer processes this same buffer in place right after the call, so what is
        // measured here has to be taken now.
        if (inputMeter != nullptr)
            inputMeter->add (buffer, 0, count);
        if (trace != nullptr)
            trace->input (buffer, 0, count);
    }

    void output (const juce::AudioBuffer<float>& buffer, int start, int count) override
    {
        // start steps over the processor's latency, so the meters and the trace count the same
        // samples as the file.
        if (outputMeter != nullptr)
            outputMeter->add (buffer, start, count);
        if (scratch != nullptr)
            scratch->add (buffer, start, count);
        else
            writer->write (buffer, start, count);
        if (trace != nullptr)
            trace->output (buffer, start, count);
    }

    void reductions (float gateDb, float compressorDb, int count) override
    {
        if (trace != nullptr)
            trace->reductions (gateDb, compressorDb, count);
    }
};

// Where the loudness stage's scratch goes: the folder asked for, or else the temporary folder, or
// else, when that has no room, the output's own; one line says what is missing.
juce::File scratchFolder (const RenderSettings& settings, const juce::File& output, juce::int64 needed)
{
    if (settings.scratchFolder != juce::File())
    {
        if (! settings.scratchFolder.isDirectory())
            throw CommandError (CommandError::usage, ("--temp-dir '" + settings.scratchFolder.getFullPathName() + "' is not a folder").toStdString());
        // needed is 0 when the source's length is unknown; the room is then not checked.
        if (needed > 0 && settings.scratchFolder.getBytesFreeOnVolume() < needed)
            throw CommandError (CommandError::rendering, ("--loudness needs " + juce::File::descriptionOfSizeInBytes (needed)
                                                          + " of scratch space, and --temp-dir '" + settings.scratchFolder.getFullPathName()
                                                          + "' has " + juce::File::descriptionOfSizeInBytes (settings.scratchFolder.getBytesFreeOnVolume())
                                                          + " free").toStdString());
        return settings.scratchFolder;
    }
    const char* tmpdir = std::getenv ("TMPDIR");
    // A relative TMPDIR is passed over for /tmp, since juce::File wants an absolute path.
    const juce::File temporary (tmpdir != nullptr && juce::File::isAbsolutePath (tmpdir) ? juce::String (tmpdir) : juce::String ("/tmp"));
    juce::String told;
    for (const auto& folder : { temporary, output.getParentDirectory() })
    {
        if (! folder.isDirectory())
            continue;
        const auto free = folder.getBytesFreeOnVolume();
        if (needed <= 0 || free >= needed)
            return folder;
        told << (told.isEmpty() ? "" : " and ") << folder.getFullPathName() << " " << juce::File::descriptionOfSizeInBytes (free);
    }
    throw CommandError (CommandError::rendering, ("--loudness needs " + juce::File::descriptionOfSizeInBytes (needed)
                                                  + " of scratch space, more than is free (" + told
                                                  + "); --temp-dir names a folder with room").toStdString());
}
} // namespace

juce::String RenderResult::summary() const
{
    // The floor under the elapsed time keeps a run too short to measure from dividing by zero; 12
    // s in 0.3 s reads as 40x.
    auto line = "rendered " + juce::String (stats.seconds, 2) + " s in " + juce::String (stats.elapsedSeconds, 2) + " s ("
                + juce::String (juce::roundToInt (stats.seconds / std::max (stats.elapsedSeconds, 1.0e-6))) + "x real time)"
                + ", input peak " + dbfs (stats.inputPeak) + ", output peak " + dbfs (stats.outputPeak)
                + ", max compression " + juce::String (stats.maxReductionDb, 1) + " dB";
    if (before && after)
        line << ", loudness " << figure (before->integratedLufs) << " -> " << figure (after->integratedLufs) << " LUFS"
             << ", true peak " << figure (before->truePeakDbtp) << " -> " << figure (after->truePeakDbtp) << " dBTP";
    else if (after)
        line << ", loudness " << figure (after->integratedLufs) << " LUFS, true peak " << figure (after->truePeakDbtp) << " dBTP";
    if (gainDb != 0.0)
        line << ", gain " << signedFigure (gainDb) << " dB";
    // A share under a tenth keeps one decimal, so that a limiter seldom at work does not read as 0
    // %: 0.034 gives 3.4, 0.25 gives 25.
    if (limited)
        line << ", limiter down to " << juce::String (limiterDeepestDb, 1) << " dB, active "
             << (limiterShare < 0.1 ? juce::String (100.0 * limiterShare, 1) : juce::String (juce::roundToInt (100.0 * limiterShare)))
             << " % of the time";
    if (note.isNotEmpty())
        line << " (" << note << ")";
    if (channelChoice.isNotEmpty())
        line << ", " << channelChoice;
    if (outputRate != inputRate && outputRate > 0.0)
        line << ", resampled " << juce::String (inputRate, 0) << " -> " << juce::String (outputRate, 0) << " Hz";
    if (damage.isNotEmpty())
        line << "; warning: " << damage;
    // The suggested setting takes the overshoot rounded up to a tenth of a dB and 0.1 dB more:
    // 1.23 dB over becomes 1.3, and the line says out=-1.4.
    if (clippedSamples > 0)
        line << "; warning: " << juce::String (clippedSamples) << (clippedSamples == 1 ? " sample" : " samples") << " clipped, up to "
             << juce::String (clippedPeakDb, 1) << " dB over full scale (--loudness keeps a true-peak ceiling; or --set out="
             << juce::String (-std::ceil (clippedPeakDb * 10.0f) / 10.0f - 0.1f, 1) << ")";
    return line;
}

RenderResult RenderJob::run (VelmoraProcessor& processor, const juce::File& input, const juce::File& output,
                             const juce::Array<juce::File>& otherInputs, const RenderSettings& settings,
                             const std::function<void (double)>& progress, const std::atomic<bool>* stop)
{
    RenderResult result;
    result.input = input;
    result.output = output;
    result.parameters = ParamText::values (processor);

    auto reader = AudioFiles::openInput (input);
    auto inputs = otherInputs;
    inputs.add (input);
    // A batch makes an output's folder only once the file is known to render, so that one that
    // fails leaves no empty folder; an output in a folder not there yet is none of the inputs.
    const bool makeFolder = settings.makeFolder && ! output.getParentDirectory().isDirectory();
    if (! makeFolder)
        AudioFiles::checkWritable (output, inputs);
    // The format may come from --format, from the extension or from both. An extension that names
    // no known format is accepted with --format, but one that names a different format is refused,
    // so that a file's name and its contents agree.
    const auto* named = SoundFormat::forFile (output);
    const auto* format = settings.format != nullptr ? settings.format : named;
    if (format == nullptr)
        throw CommandError (CommandError::usage, ("output '" + output.getFullPathName() + "' needs the extension of a known format ("
                                                  + SoundFormat::list() + ") or --format").toStdString());
    if (named != nullptr && named != format)
        throw CommandError (CommandError::usage, ("output '" + output.getFullPathName() + "' has the extension of "
                                                  + juce::String (named->name) + ", not of --format " + format->name).toStdString());
    // A rate asked for goes before the one the format picks from the input's. Source, meters,
    // trace and writer all get this one value and must agree on it.
    const double rate = settings.rate ? *settings.rate : format->rateFor (reader->sampleRate());
    SourceAudio source (*reader, settings.channels, rate);
    const int channels = source.channels();
    const auto spec = AudioFiles::specFor (*format, *reader, channels, rate, settings.depth, settings.quality);
    result.format = format;
    result.inputRate = reader->sampleRate();
    result.outputRate = rate;
    result.channelChoice = settings.channels.describe (reader->channels());
    if (makeFolder)
    {
        output.getParentDirectory().createDirectory();
        AudioFiles::checkWritable (output, inputs);
    }

    // The input is measured only for those who will see its figures; the output too, unless the
    // loudness stage, which measures what it keeps, has the last word on it.
    const bool measuringInput = settings.measure || settings.trace;
    const bool measuringOutput = measuringInput && ! settings.loudness;
    // Kept to the end of the function, as the sink holds bare pointers to them and their results
    // are read after the run. Asking for a trace alone makes the meters too.
    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
    std::unique_ptr<RenderTrace> trace;
    JobSink sink;
    if (measuringInput)
    {
        inputMeter = std::make_unique<LoudnessMeter> (channels, rate, settings.measure);
        sink.inputMeter = inputMeter.get();
    }
    if (measuringOutput)
    {
        outputMeter = std::make_unique<LoudnessMeter> (channels, rate, settings.measure);
        sink.outputMeter = outputMeter.get();
    }
    if (settings.trace)
    {
        trace = std::make_unique<RenderTrace> (source.frames(), rate);
        sink.trace = trace.get();
    }

    Renderer renderer (processor, settings.block);
    if (! settings.loudness)
    {
        auto out = AudioFiles::openOutput (output, inputs, spec);
        sink.writer = out.writer.get();
        result.stats = renderer.run (source, sink, progress, stop);
        // An exception from the run skips this, so an interrupted or failed render is not
        // committed. The frame count is the run's, which is smaller than the stated length when
        // the input ends early.
        AudioFiles::commit (out, result.stats.frames, channels);
        result.clippedSamples = out.clippedSamples;
        result.clippedPeakDb = out.clippedPeakDb;
        if (outputMeter != nullptr)
            result.after = outputMeter->result();
    }
    else
    {
        const auto needed = source.lengthKnown() ? LoudnessStage::scratchBytes (channels, source.frames()) : 0;
        const auto folder = scratchFolder (settings, output, needed);
        // Never committed: the scratch goes with the job, however the job ends.
        AtomicFile scratchFile (folder.getChildFile (output.getFileName() + ".scratch"));
        LoudnessStage::ScratchWriter scratchWriter (scratchFile, channels, rate);
        sink.scratch = &scratchWriter;
        // Rendering takes the first 80 % of the progress and the loudness stage the rest: half way
        // through each is reported as 0.4 and 0.9. An empty progress has to stay empty, because a
        // lambda around it would pass the renderer's test and then throw when called.
        const auto partly = progress ? std::function<void (double)> ([&] (double f) { progress (0.8 * f); }) : nullptr;
        result.stats = renderer.run (source, sink, partly, stop);
        const auto scratch = scratchWriter.finish();
        LoudnessStage::Target target;
        target.lufs = *settings.loudness;
        target.ceilingDbtp = settings.truePeakCeiling;
        target.limit = settings.limit;
        target.traceColumns = trace != nullptr ? (int) trace->inputLevels().size() : 0;
        LoudnessStage::Outcome outcome;
        const auto rest = progress ? std::function<void (double)> ([&] (double f) { progress (0.8 + 0.2 * f); }) : nullptr;
        // The output is opened through the lambda, when the stage asks for it, and not during the
        // render; an exception from the stage skips the move into place.
        auto out = LoudnessStage::finish (
            scratch, target, [&] { return AudioFiles::openOutput (output, inputs, spec); }, spec, settings.measure, rest, stop, outcome);
        AudioFiles::moveIntoPlace (out);
        result.clippedSamples = out.clippedSamples;
        result.clippedPeakDb = out.clippedPeakDb;

        result.after = outcome.after;
        result.gainDb = outcome.gainDb;
        result.limited = outcome.limited;
        result.limiterDeepestDb = outcome.deepestReductionDb;
        result.limiterShare = outcome.limitedShare;
        result.note = outcome.missedBecause;
        // Linear gains become positive reductions in dB: 0.5 gives about 6, and 0 stops at 100.
        for (const float gain : outcome.limiterGains)
            result.limiterDb.push_back (-juce::Decibels::gainToDecibels (gain, -100.0f));
        // The renderer took this peak before the gain, so it is scaled here: 0.5 with +6 dB
        // becomes about 1.0. The floor of -1000 dB keeps a very low gain from being turned into
        // zero at JUCE's default of -100.
        result.stats.outputPeak *= (float) juce::Decibels::decibelsToGain (result.gainDb, -1000.0);
        // The gain alone leaves out what the limiter took off. A sample peak does not exceed the
        // true peak, so that caps it: 0.9 with +3 dB gives 1.27, and a true peak of -1 dBTP brings
        // it down to 0.89.
        if (std::isfinite (outcome.after.truePeakDbtp))
            result.stats.outputPeak = std::min (result.stats.outputPeak, (float) juce::Decibels::decibelsToGain (outcome.after.truePeakDbtp));
    }

    result.damage = reader->damage();
    if (inputMeter != nullptr)
        result.before = inputMeter->result();
    if (trace != nullptr)
    {
        result.inputLevels = trace->inputLevels();
        result.outputLevels = trace->outputLevels();
        // The trace saw the output before the gain; levels are in dB, so the gain is added. It is
        // 0 without a loudness target.
        for (auto& level : result.outputLevels)
            level += (float) result.gainDb;
        result.takenOutDb = trace->takenOut();
        result.gateDb = trace->gate();
        result.compressorDb = trace->compressor();
    }
    return result;
}
