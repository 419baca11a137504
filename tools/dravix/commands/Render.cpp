/*
 * Parses the command line into one Args, then renders either one input to one output or a whole
 * batch into a folder. Both ways load the settings into a processor of their own and check where
 * the extra outputs go before any audio is rendered. A single render runs through RenderJob and
 * throws on failure, while a batch hands its items to Batch, hears of each through BatchPrinter
 * and turns the counts into an exit code. Progress and problems go to standard error, which keeps
 * standard output free for the result lines or for the audio itself.
 */
#include "commands/Render.h"
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "cli/DecoderMessages.h"
#include "cli/Interrupt.h"
#include "render/AudioThread.h"
#include "render/Batch.h"
#include "render/BatchPlan.h"
#include "render/PresetFile.h"
#include "render/ParamSwitches.h"
#include "render/ProcessorSettings.h"
#include "render/StandardStreams.h"
#include "report/RenderPlot.h"
#include "report/RenderReport.h"
#include "Processor/VelmoraProcessor.h"
#include "share/SharedTables.h"

#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace RenderCommand
{
const char* const usage =
    "usage: dravix render IN OUT [options]\n"
    "       dravix render IN... -o DIR [--recursive] [--from-list FILE|-] [--jobs N] [--overwrite] [options]\n"
    "  IN may be a folder: its audio files (and with --recursive those of its subfolders) are rendered into DIR\n"
    "  under the same names and subfolders. IN - reads standard input and OUT - writes standard output\n"
    "  (the input's type, or --format; the file is finished before it goes out, so a failed render sends nothing).\n"
    "options:\n"
    "  --preset FILE|NAME      a saved preset or a built-in one (dravix presets lists them)\n"
    "  --set ID=VALUE          one parameter (dravix params lists them); repeatable, after the preset\n"
    "  --save-preset FILE      saves the settings used\n"
    "  --format wav|rf64|w64|aiff|flac|ogg|opus|mp3   the output type (default: OUT's extension, or the input's)\n"
    "  --bits 16|24|32f        sample depth of PCM outputs (default: the input's)\n"
    "  --quality Q             0 to 10, 10 best, for ogg, opus and mp3 (defaults: mp3 8, about 190 kbps;\n"
    "                          opus 5, about 96 kbps; ogg 5)\n"
    "  --rate HZ               the output's sample rate (default: the input's; opus 48000 and mp3 the nearest\n"
    "                          it takes when they cannot store it); the chain runs at this rate\n"
    "  --channels 1,2          which of the input's channels to take (the chain takes one or two)\n"
    "  --channel N             one channel only\n"
    "  --mono                  mixes the channels (all, or those taken) down to one\n"
    "  --loudness LUFS         brings each output to this integrated loudness (within 0.1 LU): one gain, and a\n"
    "                          true-peak limiter after it where the gain alone would pass the ceiling\n"
    "  --true-peak DBTP        the ceiling the output keeps to (default -1)\n"
    "  --no-limit              no limiter: the one static gain, lowered to keep the ceiling if need be\n"
    "  --temp-dir DIR          where --loudness keeps its scratch file, about the size of a 32-bit WAV of\n"
    "                          the output (default: TMPDIR, or the output's folder when that has no room)\n"
    "  --report FILE.json      what was done to each file\n"
    "  --plot FILE.png         a picture of levels and gain reduction (one input), or --plot-dir DIR (one per input)\n"
    "  --block N               block size (default 512)\n"
    "  --quiet                 prints a file's line only when something went wrong with it\n"
    "  --share                 joins the user's shared store as a plug-in instance does, so that a viewer\n"
    "                          can watch the render and change its equaliser, and automix sync follows\n"
    "                          the mic table (default: the output depends on IN and the settings alone)\n"
    "batches:\n"
    "  -o, --output-dir DIR    where the outputs go (made if missing)\n"
    "  -r, --recursive         takes the subfolders of folders too\n"
    "  --from-list FILE|-      more inputs, one path per line (# starts a comment)\n"
    "  -j, --jobs N            files at once (default: the number of cores)\n"
    "  --overwrite             renders files whose output is there already (default: skips them)\n";

namespace
{
// What the command line asks for. An empty File or String means that the option was not given, and
// batch() rests on that: -o alone decides between renderMany and renderOne.
struct Args
{
    juce::StringArray positional;
    juce::File outputFolder, savePreset, report, plot, plotFolder;
    juce::String fromList;
    bool recursive = false, overwrite = false, share = false, quiet = false;
    // hardware_concurrency() may return 0 when the number of cores is not known; the maximum keeps
    // at least one job.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    RenderSettings settings;

    bool batch() const { return outputFolder != juce::File(); }
};

// The short forms -o, -r and -j are not in this list; parse compares them itself, next to their
// long names.
const juce::StringArray options { "--preset", "--set", "--save-preset", "--block", "--bits", "--format", "--quality",
                                  "--loudness", "--true-peak", "--no-limit", "--temp-dir", "--report", "--plot", "--plot-dir", "--output-dir",
                                  "--recursive", "--from-list", "--jobs", "--overwrite", "--share", "--rate", "--channels",
                                  "--channel", "--mono", "--quiet", "--version", "--help" };

// Reads the options in one pass and checks their combinations only afterwards, so most conflicts
// are found whatever the order of the options. The checks for a batch end in a return; those after
// it hold for a single render alone.
Args parse (const juce::StringArray& arguments)
{
    Args a;
    CommandLine line (arguments, options);
    while (line.next())
    {
        const auto& o = line.current();
        // Handles --preset and --set, which fill the settings directly; true means that the
        // argument is dealt with and the chain below is to be skipped.
        if (line.takeSettings (a.settings.preset, a.settings.sets))
            continue;
        if (o == "--save-preset")
            a.savePreset = CommandLine::file (line.value());
        else if (o == "--block")
            a.settings.block = line.wholeNumber (1, 65536);
        else if (o == "--bits")
        {
            // Both 32 and 32f store 32. A depth of 0 stands for no --bits at all, which the check
            // against lossy formats after the loop relies on.
            const auto v = line.value();
            if (v == "16" || v == "24")
                a.settings.depth = v.getIntValue();
            else if (v == "32f" || v == "32")
                a.settings.depth = 32;
            else
                throw CommandError (CommandError::usage, ("--bits takes 16, 24 or 32f, not '" + v + "'").toStdString());
        }
        else if (o == "--format")
        {
            const auto v = line.value();
            a.settings.format = SoundFormat::named (v);
            if (a.settings.format == nullptr)
                throw CommandError (CommandError::usage, ("--format takes " + SoundFormat::list() + ", not '" + v + "'").toStdString());
        }
        else if (o == "--quality")
            a.settings.quality = line.decimal (0.0, 10.0);
        else if (o == "--loudness")
            a.settings.loudness = line.decimal (-70.0, 0.0);
        else if (o == "--true-peak")
            a.settings.truePeakCeiling = line.decimal (-30.0, 0.0);
        else if (o == "--no-limit")
            a.settings.limit = false;
        else if (o == "--temp-dir")
            a.settings.scratchFolder = CommandLine::file (line.value());
        else if (o == "--report")
            a.report = CommandLine::file (line.value());
        else if (o == "--plot")
            a.plot = CommandLine::file (line.value());
        else if (o == "--plot-dir")
            a.plotFolder = CommandLine::file (line.value());
        else if (o == "-o" || o == "--output-dir")
            a.outputFolder = CommandLine::file (line.value());
        else if (o == "-r" || o == "--recursive")
            a.recursive = true;
        else if (o == "--from-list")
            a.fromList = line.value();
        else if (o == "-j" || o == "--jobs")
            a.jobs = line.wholeNumber (1, 256);
        else if (o == "--overwrite")
            a.overwrite = true;
        else if (o == "--share")
            a.share = true;
        else if (o == "--rate")
            a.settings.rate = line.wholeNumber (8000, 384000);
        else if (o == "--channels" || o == "--channel")
        {
            // Both options fill the same list, so a list that is not empty shows that one of them
            // came before: --channels 1 --channel 2 is refused here, as is either option given
            // twice.
            if (! a.settings.channels.picked.empty())
                throw CommandError (CommandError::usage, "--channels and --channel go once");
            a.settings.channels.picked = ChannelChoice::parse (line.value(), o.toRawUTF8());
            if (o == "--channel" && a.settings.channels.picked.size() != 1)
                throw CommandError (CommandError::usage, "--channel takes one channel; --channels takes several");
        }
        else if (o == "--mono")
            a.settings.channels.mono = true;
        else if (o == "--quiet")
            a.quiet = true;
        else if (line.isOption())
            line.unknownOption();
        else
            a.positional.add (o);
    }

    // A report needs the measurements, a plot needs the trace as well: --report alone sets measure
    // and leaves trace off, while --plot or --plot-dir sets both.
    a.settings.measure = a.report != juce::File() || a.plot != juce::File() || a.plotFolder != juce::File();
    a.settings.trace = a.plot != juce::File() || a.plotFolder != juce::File();
    if (a.plot != juce::File() && a.plotFolder != juce::File())
        throw CommandError (CommandError::usage, "--plot and --plot-dir go one at a time");
    if (a.plot != juce::File() && ! a.plot.hasFileExtension ("png"))
        throw CommandError (CommandError::usage, ("--plot writes PNG pictures: name it FILE.png, not '" + a.plot.getFileName() + "'").toStdString());
    // Applies only when --format names the lossy type. With the type left to the output's
    // extension, format is still null here and the combination passes this check.
    if (a.settings.format != nullptr && a.settings.format->lossy && a.settings.depth != 0)
        throw CommandError (CommandError::usage, std::string ("--bits is for PCM formats; ") + a.settings.format->name + " takes --quality");

    if (a.batch())
    {
        if (a.positional.isEmpty() && a.fromList.isEmpty())
            throw CommandError (CommandError::usage, "render -o DIR needs input files or folders, or --from-list");
        if (a.positional.contains ("-"))
            throw CommandError (CommandError::usage, "- (standard input) is one file's input; a batch takes a list of paths with --from-list -");
        // A single input must be certain from the command line alone, without scanning: exactly
        // one path, no list and not a folder. A folder is refused even if it holds just one file.
        if (a.plot != juce::File() && (a.positional.size() != 1 || a.fromList.isNotEmpty() || CommandLine::file (a.positional[0]).isDirectory()))
            throw CommandError (CommandError::usage, "--plot draws one input; use --plot-dir DIR for several");
        return a;
    }
    if (a.fromList.isNotEmpty() || a.recursive)
        throw CommandError (CommandError::usage, "--from-list and --recursive render into a folder: add -o DIR");
    // Comes before the count check because two arguments would pass that one; a folder in first
    // place then gets a message that points to -o DIR.
    if (a.positional.size() == 2 && CommandLine::file (a.positional[0]).isDirectory())
        throw CommandError (CommandError::usage, "'" + a.positional[0].toStdString() + "' is a folder: render it with -o DIR");
    if (a.positional.size() != 2)
        throw CommandError (CommandError::usage, "render needs an input and an output file, or inputs and -o DIR");
    return a;
}

// Asks about standard error because the progress is drawn there, so sending standard output to a
// file does not hide the bar.
bool onTerminal()
{
    return isatty (STDERR_FILENO) != 0;
}

int lastPercent = -1; // of the one-file progress bar, -1 before it is drawn

// Draws the bar anew only when the whole percent changes, which also keeps the closing line break
// at 100 from being repeated. The cast cuts off, so 0.999 still shows 99%.
void drawProgress (double fraction)
{
    const int percent = (int) (fraction * 100.0);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    // At 37 percent this gives 37 * 40 / 100 = 14 marks and 26 spaces. The fraction must stay
    // within 0 to 1, because both counts are cast to size_t and a negative one would become huge.
    const int filled = percent * 40 / 100;
    std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
              << juce::String (percent).paddedLeft (' ', 3) << "%" << (percent == 100 ? "\n" : "") << std::flush;
}

// Checks the places of the preset, the report and the plots before the render, so that a path
// which cannot be used is found before time is spent on audio. It also makes the plot folder if
// that is missing, so it is more than a test.
void checkExtras (const Args& a, const juce::Array<juce::File>& inputs)
{
    if (a.savePreset != juce::File())
        AudioFiles::checkWritable (a.savePreset, inputs);
    if (a.report != juce::File())
        AudioFiles::checkWritable (a.report, inputs);
    if (a.plot != juce::File())
        AudioFiles::checkWritable (a.plot, inputs);
    if (a.plotFolder != juce::File())
    {
        if (! a.plotFolder.isDirectory() && ! a.plotFolder.createDirectory())
            throw CommandError (CommandError::usage, ("the plot folder '" + a.plotFolder.getFullPathName() + "' cannot be made").toStdString());
        // The pictures get their names later, so the folder is tried with an example name.
        AudioFiles::checkWritable (a.plotFolder.getChildFile ("plot.png"), inputs);
    }
}

// Only warns: the settings stay as they are and the render goes on.
void warnAboutSwitchedOff (VelmoraProcessor& processor, const juce::StringArray& sets)
{
    for (const auto& line : ParamSwitches::warnings (processor.apvts, sets))
        std::cerr << "dravix: warning: " << line << std::endl;
}

// Where a file's line goes: with the audio on standard output, to standard error.
std::ostream& lines (bool audioOnStdout)
{
    return audioOnStdout ? std::cerr : std::cout;
}

// Renders one input to one output, either of which may be a stream. The order matters: settings
// are loaded and the input opened before the output is settled, the extra outputs are checked
// before the render, and nothing is sent, saved or reported until the render has returned. It
// returns 0 or throws; there is no other result.
int renderOne (const Args& a)
{
    const bool fromStdin = a.positional[0] == "-", toPipe = a.positional[1] == "-";
    // A path can name a pipe as well, so it takes the same way as standard input:
    // StandardStreams::Input supplies the file that is opened from here on.
    const bool fromPipe = fromStdin || StandardStreams::Input::isPipe (CommandLine::file (a.positional[0]));
    // Declared outside the try block because the handler at the end needs it to reword messages.
    std::unique_ptr<StandardStreams::Input> piped;
    try
    {
        if (fromPipe)
            piped = fromStdin ? std::make_unique<StandardStreams::Input>()
                              : std::make_unique<StandardStreams::Input> (CommandLine::file (a.positional[0]));
        const auto input = fromPipe ? piped->file() : CommandLine::file (a.positional[0]);

        VelmoraProcessor processor;
        applySettings (processor, a.settings.preset, a.settings.sets);
        warnAboutSwitchedOff (processor, a.settings.sets);
        const auto reader = AudioFiles::openInput (input); // a bad input is named before anything else
        std::unique_ptr<StandardStreams::Output> pipedOut;
        // A copy, since the Args are const and a piped output may still have to fill in the
        // format.
        auto settings = a.settings;
        if (toPipe)
        {
            // A piped output has no extension to go by. The type is that of --format, else the one
            // found for the input's format, else WAV.
            if (settings.format == nullptr)
                settings.format = SoundFormat::forStream (reader->sndfileFormat());
            if (settings.format == nullptr)
                settings.format = SoundFormat::named ("wav");
            pipedOut = std::make_unique<StandardStreams::Output>();
        }
        const auto output = toPipe ? pipedOut->file() : CommandLine::file (a.positional[1]);
        // The output is passed along with the inputs, so that the report, preset and plot are
        // checked against it too.
        checkExtras (a, { input, output, a.settings.preset });

        // The processor's timers (the spectrum share among them) tick during the render.
        RenderResult result;
        // With the audio on standard output no bar is drawn, even if standard error is a terminal.
        const bool showProgress = onTerminal() && ! toPipe && ! a.quiet;
        try
        {
            // The lambda writes to result on this stack frame, and the code below reads it
            // straight away, so runOnAudioThread must not return before the lambda has ended.
            runOnAudioThread ([&] {
                result = RenderJob::run (processor, input, output, { a.settings.preset }, settings,
                                         showProgress ? std::function<void (double)> (drawProgress) : nullptr, &Interrupt::flag());
            });
        }
        catch (...)
        {
            // From 0 to 99 the cursor still stands behind the bar. At -1 nothing was drawn, and at
            // 100 the bar has ended its own line.
            if (lastPercent >= 0 && lastPercent < 100)
                std::cerr << std::endl; // the message gets a line of its own
            throw;
        }

        // The audio goes out only now, so an exception from the render leaves standard output
        // without any of it.
        if (pipedOut != nullptr)
            pipedOut->send();
        if (a.savePreset != juce::File())
            PresetFile::save (processor, a.savePreset);
        // An empty File from placeFor means that there is no picture to draw.
        if (const auto png = RenderPlot::placeFor (a.plot, a.plotFolder, {}, output); png != juce::File())
            RenderPlot::write (result, a.settings, png);
        if (a.report != juce::File())
            RenderReport::write ({ RenderReport::record (result, a.settings) }, a.report);
        // Warnings override --quiet: the line is printed whenever the result carries one.
        if (! a.quiet || result.warned())
            lines (toPipe) << result.summary() << std::endl;
        return 0;
    }
    catch (const CommandError& e)
    {
        // With an ordinary input file, or when the piped input itself could not be set up, the
        // error passes unchanged. Otherwise piped->named rewords the text, as the path in it would
        // be that of the file used in place of the stream; the exit code is kept.
        if (piped == nullptr)
            throw;
        throw CommandError (e.code, piped->named (e.what()));
    }
}

// Rounds to whole seconds and counts negative times as 0. 125.6 gives 126 and so 2:06; there is no
// hour field, so 3700 gives 61:40.
juce::String clock (double seconds)
{
    const int s = (int) std::lround (std::max (0.0, seconds));
    return juce::String::formatted ("%d:%02d", s / 60, s % 60);
}

// Prints what a batch does: a line for each file, problems on stderr and, on a terminal, a
// progress line that the other lines clear while they print.
class BatchPrinter : public Batch::Listener
{
public:
    explicit BatchPrinter (bool quietly) : quiet (quietly) {}

    void skipped (const BatchPlan::Item& item) override
    {
        if (! quiet)
            std::cout << name (item) << ": skipped, the output is there already (--overwrite renders it again)" << std::endl;
    }

    // Counts warnings before it looks at quiet, because renderMany reads the total for its closing
    // line and prints that line if there were any. The counter and progressShown have no lock, so
    // the calls must come one at a time.
    void rendered (const BatchPlan::Item& item, const RenderResult& result) override
    {
        clearProgress();
        warned += result.warned() ? 1 : 0;
        if (! quiet || result.warned())
            std::cout << name (item) << ": " << result.summary() << std::endl;
    }

    int warned = 0;

    void failed (const BatchPlan::Item& item, const RenderResult& result) override
    {
        clearProgress();
        // An interrupted file gets no line of its own; renderMany prints one message for all of
        // them.
        if (result.errorCode != CommandError::interrupted)
            std::cerr << "dravix: " << item.input.getFullPathName() << ": " << result.error << std::endl;
    }

    void problem (const std::exception& e) override { std::cerr << "dravix: " << e.what() << std::endl; }

    // Redraws the line in place; the escape code at its end wipes what a longer line before it
    // left over. The time left assumes a steady pace: 30 s elapsed at a fraction of 0.25 gives 30
    // / 0.25 - 30 = 90 s, shown as 1:30. Up to 2 percent or 1 second the estimate would jump
    // about, so -:-- stands there instead.
    void progress (int filesDone, int files, double fraction, double elapsed) override
    {
        if (! onTerminal() || quiet)
            return;
        const int filled = (int) (fraction * 30.0);
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (30 - filled), ' ') << "] " << filesDone << "/"
                  << files << " files, " << (fraction > 0.02 && elapsed > 1.0 ? clock (elapsed / fraction - elapsed) : juce::String ("-:--"))
                  << " left\033[K" << std::flush;
        progressShown = true;
    }

    // Does nothing unless a progress line is showing, so no escape codes reach a standard error
    // that is not a terminal. It is public because renderMany calls it once more after the batch
    // has ended.
    void clearProgress()
    {
        if (progressShown)
            std::cerr << "\r\033[K" << std::flush;
        progressShown = false;
    }

private:
    const bool quiet;
    bool progressShown = false;

    static juce::String name (const BatchPlan::Item& item)
    {
        return item.input.getFullPathName() + " -> " + item.output.getFullPathName();
    }
};

// Plans the batch, runs it and sums it up. The processor made here serves the checks, the warnings
// and --save-preset; Batch is given the settings and not this processor.
int renderMany (const Args& a)
{
    BatchPlan::Request request;
    request.inputs = a.positional;
    request.fromList = a.fromList;
    request.recursive = a.recursive;
    request.outputFolder = a.outputFolder;
    request.format = a.settings.format;
    request.overwrite = a.overwrite;

    // Settings that do not load stop the batch before anything is written.
    VelmoraProcessor processor;
    applySettings (processor, a.settings.preset, a.settings.sets);
    warnAboutSwitchedOff (processor, a.settings.sets);
    const auto items = BatchPlan::make (request);
    // The preset heads the list, so that no extra output is checked against the audio files alone.
    juce::Array<juce::File> inputs { a.settings.preset };
    for (const auto& item : items)
        inputs.add (item.input);
    checkExtras (a, inputs);
    // Saved before the batch starts, unlike in renderOne, so the file is there even if inputs fail
    // or the run is interrupted.
    if (a.savePreset != juce::File())
        PresetFile::save (processor, a.savePreset);

    Batch::Options batchOptions;
    batchOptions.settings = a.settings;
    batchOptions.settings.makeFolder = true; // below the output folder, only for files that can be rendered
    batchOptions.jobs = a.jobs;
    batchOptions.outputFolder = a.outputFolder;
    batchOptions.plot = a.plot;
    batchOptions.plotFolder = a.plotFolder;
    Batch batch (batchOptions, items);
    BatchPrinter printer (a.quiet);
    const auto outcome = batch.run (printer);
    // Takes away the last progress line before the closing messages are printed.
    printer.clearProgress();

    if (outcome.interrupted)
    {
        std::cerr << "dravix: interrupted; the files not finished were not written" << std::endl;
        // What was done is reported all the same, so that a run can be told from its report.
        if (a.report != juce::File())
            try
            {
                // A report that cannot be written is only printed as a problem here; if the
                // exception went on, the exit code of the interrupt would be lost.
                batch.writeReport (a.report);
            }
            catch (const CommandError& e)
            {
                printer.problem (e);
            }
        return Interrupt::exitCode();
    }
    if (a.report != juce::File())
        batch.writeReport (a.report);
    // Under --quiet this line appears only after failures or warnings. An example: 3 files in
    // 1:05: 2 rendered (1 with warnings), 0 skipped, 1 failed.
    if (! a.quiet || outcome.failed > 0 || printer.warned > 0)
        std::cout << items.size() << (items.size() == 1 ? " file in " : " files in ") << clock (outcome.seconds) << ": " << outcome.rendered << " rendered"
                  << (printer.warned > 0 ? " (" + juce::String (printer.warned) + " with warnings)" : juce::String()) << ", "
                  << outcome.skipped << " skipped, " << outcome.failed << " failed" << std::endl;
    // Skipped files do not count as failures, so a batch whose outputs are all there already
    // returns 0.
    return outcome.failed > 0 ? CommandError::rendering : 0;
}
} // namespace

// Parses first, so a usage error ends the command before anything is set up. The opt-out of the
// shared tables and the interrupt handling must both be in place before renderOne or renderMany
// constructs a processor and starts work.
int run (const juce::StringArray& arguments)
{
    const auto a = parse (arguments);
    DecoderMessages::silence();
    if (! a.share)
        kel::optOutOfSharedTables();
    Interrupt::install();
    return a.batch() ? renderMany (a) : renderOne (a);
}
} // namespace RenderCommand
