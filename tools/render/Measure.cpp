/*
 * Reads each file in chunks through a loudness meter and prints the figures as table rows or as
 * one JSON array. run() parses the arguments, then takes file after file and keeps a record for
 * each; file() does the reading and addFigures() fills the record. A table row appears as soon as
 * its file is done, while JSON waits for the last one.
 */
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

LoudnessMeter::Result file (const juce::File& path, const std::atomic<bool>* stop)
{
    const auto reader = AudioFiles::openInput (path);
    const int channels = reader->channels();
    LoudnessMeter meter (channels, reader->sampleRate());
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> buffer (channels, chunk);
    // A read of zero frames ends the loop, and the last chunk may be short, so only n frames are
    // metered. The stop flag is looked at once a chunk, which at 48 kHz is about every 1.4 s of
    // audio.
    while (const int n = reader->read (buffer, chunk))
    {
        if (stop != nullptr && stop->load())
            throw RenderError (RenderError::interrupted, "interrupted");
        meter.add (buffer, n);
    }
    return meter.result();
}

namespace
{
juce::var rounded (double value, int decimals)
{
    // -23.456 to 2 decimals: times 100 is -2345.6, rounded -2346, back to -23.46. An infinite
    // value or NaN becomes an empty var, which JSON writes as null.
    return std::isfinite (value) ? juce::var (std::round (value * std::pow (10.0, decimals)) / std::pow (10.0, decimals))
                                 : juce::var();
}
} // namespace

void addFigures (juce::DynamicObject& record, const LoudnessMeter::Result& r)
{
    record.setProperty ("seconds", rounded (r.seconds, 3));
    record.setProperty ("integrated_lufs", rounded (r.integratedLufs, 2));
    record.setProperty ("range_lu", rounded (r.rangeLu, 2));
    record.setProperty ("true_peak_dbtp", rounded (r.truePeakDbtp, 2));
    record.setProperty ("sample_peak_dbfs", rounded (r.samplePeakDbfs, 2));
    record.setProperty ("noise_floor_dbfs", rounded (r.noiseFloorDbfs, 1));
}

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
    // Thrown before the table heading is printed.
    if (inputs.isEmpty())
        throw RenderError (RenderError::usage, "measure needs one or more files");

    juce::Array<juce::var> records;
    int failed = 0;
    if (! json)
        std::cout << "      LUFS     LRA    dBTP  peak dBFS  noise dBFS  seconds  file" << std::endl;
    for (const auto& input : inputs)
    {
        // Reference-counted; the var made at the end of the pass takes ownership, for a failed
        // file too.
        auto* record = new juce::DynamicObject();
        record->setProperty ("file", input.getFullPathName());
        try
        {
            const auto r = file (input);
            addFigures (*record, r);
            if (! json)
                std::cout << column (r.integratedLufs, 10) << column (r.rangeLu, 8) << column (r.truePeakDbtp, 8)
                          << column (r.samplePeakDbfs, 11) << column (r.noiseFloorDbfs, 12)
                          << juce::String (r.seconds, 1).paddedLeft (' ', 9) << "  " << input.getFileName() << std::endl;
        }
        catch (const RenderError& e)
        {
            // The record keeps the file's name and gains the error in place of the figures; the
            // message goes to stderr, so JSON on stdout stays parseable.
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
