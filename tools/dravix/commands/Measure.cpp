/*
 * Turns the arguments into a list of audio files, takes the figures of one after the other and
 * prints them, either as table rows while it goes or as a JSON array at the end. The inputs are
 * gathered before the table's heading is printed, so a bad command line or an empty selection ends
 * in a usage error without a stray heading. A file that throws CommandError is counted and named
 * on standard error, and the loop goes on with the next.
 */
#include "commands/Measure.h"
#include "analysis/FileFigures.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "cli/DecoderMessages.h"
#include "render/BatchPlan.h"

#include <cmath>
#include <iostream>

namespace MeasureCommand
{
const char* const usage =
    "usage: dravix measure IN... [--recursive] [--from-list FILE|-] [--json]\n"
    "  measures audio files as they are; IN may be a folder, whose audio files are measured\n"
    "options:\n"
    "  -r, --recursive         takes the subfolders of folders too\n"
    "  --from-list FILE|-      more inputs, one path per line (# starts a comment)\n"
    "  --json                  one JSON record per file instead of the table\n"
    "columns:\n"
    "  LUFS        integrated loudness (ITU-R BS.1770-4, EBU R 128 gating); infinitely low when all is below the gate\n"
    "  LRA         loudness range in LU (EBU Tech 3342): how far loud and quiet passages lie apart\n"
    "  dBTP        true peak: the highest level between the samples, 4x oversampled\n"
    "  peak dBFS   the highest sample\n"
    "  noise dBFS  an estimate of the noise floor: the level of the quietest tenth of 50 ms stretches\n"
    "  seconds     the length\n";

namespace
{
// A figure that is not finite prints as -inf. Otherwise one decimal is kept and the text is padded
// on the left: -23.04 at width 8 becomes -23.0 after three spaces.
juce::String column (double value, int width)
{
    return (std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf")).paddedLeft (' ', width);
}
} // namespace

int run (const juce::StringArray& args)
{
    bool json = false, recursive = false;
    juce::StringArray typed;
    juce::String fromList;
    CommandLine line (args, { "--json", "--recursive", "--from-list", "--version", "--help" });
    while (line.next())
    {
        if (line.current() == "--json")
            json = true;
        else if (line.current() == "-r" || line.current() == "--recursive")
            recursive = true;
        else if (line.current() == "--from-list")
            fromList = line.value();
        else if (line.isOption())
            line.unknownOption();
        else
            typed.add (line.current());
    }
    if (typed.isEmpty() && fromList.isEmpty())
        throw CommandError (CommandError::usage, "measure needs one or more files or folders, or --from-list");
    DecoderMessages::silence();
    const auto inputs = BatchPlan::files (typed, fromList, recursive);
    if (inputs.empty())
        throw CommandError (CommandError::usage, "no audio files to measure");

    juce::Array<juce::var> records;
    int failed = 0;
    if (! json)
        std::cout << "      LUFS     LRA    dBTP  peak dBFS  noise dBFS  seconds  file" << std::endl;
    for (const auto& input : inputs)
    {
        // The raw pointer gets its owner at records.add, where juce::var takes a reference. The
        // measured and the failed path both reach that line, so a failed file has a record too,
        // with an error instead of figures.
        auto* record = new juce::DynamicObject();
        record->setProperty ("file", input.getFullPathName());
        try
        {
            const auto r = FileFigures::of (input);
            FileFigures::addTo (*record, r);
            // The widths 10, 8, 8, 11, 12 and 9 make each figure end under the last letter of its
            // heading; change them together with the heading line above.
            if (! json)
                std::cout << column (r.integratedLufs, 10) << column (r.rangeLu, 8) << column (r.truePeakDbtp, 8)
                          << column (r.samplePeakDbfs, 11) << column (r.noiseFloorDbfs, 12)
                          << juce::String (r.seconds, 1).paddedLeft (' ', 9) << "  " << input.getFileName() << std::endl;
        }
        catch (const CommandError& e)
        {
            ++failed;
            record->setProperty ("error", juce::String (e.what()));
            std::cerr << "dravix: " << e.what() << std::endl;
        }
        records.add (juce::var (record));
    }
    // Printed once after the loop, so that the records form one array, even for a single input.
    if (json)
        std::cout << juce::JSON::toString (juce::var (records), false) << std::endl;
    // One failure is enough for the nonzero code, though the other files' figures have been
    // printed by then.
    return failed > 0 ? CommandError::rendering : 0;
}
} // namespace MeasureCommand
