#include "commands/Measure.h"
#include "analysis/FileFigures.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"

#include <cmath>
#include <iostream>

namespace MeasureCommand
{
const char* const usage = "usage: dravix measure IN... [--json]\n";

namespace
{
juce::String column (double value, int width)
{
    return (std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf")).paddedLeft (' ', width);
}
} // namespace

int run (const juce::StringArray& args)
{
    bool json = false;
    juce::Array<juce::File> inputs;
    CommandLine line (args, { "--json", "--help" });
    while (line.next())
    {
        if (line.current() == "--json")
            json = true;
        else if (line.isOption())
            line.unknownOption();
        else
            inputs.add (CommandLine::file (line.current()));
    }
    if (inputs.isEmpty())
        throw CommandError (CommandError::usage, "measure needs one or more files");

    juce::Array<juce::var> records;
    int failed = 0;
    if (! json)
        std::cout << "      LUFS     LRA    dBTP  peak dBFS  noise dBFS  seconds  file" << std::endl;
    for (const auto& input : inputs)
    {
        auto* record = new juce::DynamicObject();
        record->setProperty ("file", input.getFullPathName());
        try
        {
            const auto r = FileFigures::of (input);
            FileFigures::addTo (*record, r);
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
    if (json)
        std::cout << juce::JSON::toString (juce::var (records), false) << std::endl;
    return failed > 0 ? CommandError::rendering : 0;
}
} // namespace MeasureCommand
