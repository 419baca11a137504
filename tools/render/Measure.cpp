#include "Measure.h"
#include "AudioFiles.h"
#include "CommandLine.h"
#include "LoudnessMeter.h"
#include "RenderError.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace Measure
{
const char* const usage = "usage: dravix measure IN... [--json]\n";

namespace
{
LoudnessMeter::Result measure (AudioFiles& files, const juce::File& file)
{
    auto reader = files.openInput (file);
    const int channels = (int) reader->numChannels;
    LoudnessMeter meter (channels, reader->sampleRate);
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> buffer (channels, chunk);
    for (juce::int64 position = 0; position < reader->lengthInSamples; position += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, reader->lengthInSamples - position);
        if (! reader->read (&buffer, 0, n, position, true, true))
            throw RenderError (RenderError::rendering, ("reading '" + file.getFullPathName() + "' failed at sample "
                                                        + juce::String (position))
                                                           .toStdString());
        meter.add (buffer, n);
    }
    return meter.result();
}

juce::var number (double value, int decimals)
{
    return std::isfinite (value) ? juce::var (std::round (value * std::pow (10.0, decimals)) / std::pow (10.0, decimals))
                                 : juce::var();
}

juce::String column (double value, int width)
{
    return (std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf")).paddedLeft (' ', width);
}
} // namespace

int run (const juce::StringArray& args)
{
    bool json = false;
    juce::Array<juce::File> inputs;
    CommandLine line (args);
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
        throw RenderError (RenderError::usage, "measure needs one or more files");

    AudioFiles files;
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
            const auto r = measure (files, input);
            record->setProperty ("seconds", number (r.seconds, 3));
            record->setProperty ("integrated_lufs", number (r.integratedLufs, 2));
            record->setProperty ("range_lu", number (r.rangeLu, 2));
            record->setProperty ("true_peak_dbtp", number (r.truePeakDbtp, 2));
            record->setProperty ("sample_peak_dbfs", number (r.samplePeakDbfs, 2));
            record->setProperty ("noise_floor_dbfs", number (r.noiseFloorDbfs, 1));
            if (! json)
                std::cout << column (r.integratedLufs, 10) << column (r.rangeLu, 8) << column (r.truePeakDbtp, 8)
                          << column (r.samplePeakDbfs, 11) << column (r.noiseFloorDbfs, 12)
                          << juce::String (r.seconds, 1).paddedLeft (' ', 9) << "  " << input.getFileName() << std::endl;
        }
        catch (const RenderError& e)
        {
            ++failed;
            record->setProperty ("error", juce::String (e.what()));
            std::cerr << "dravix: " << e.what() << std::endl;
        }
        records.add (juce::var (record));
    }
    if (json)
        std::cout << juce::JSON::toString (juce::var (records), false) << std::endl;
    return failed > 0 ? RenderError::rendering : 0;
}
} // namespace Measure
