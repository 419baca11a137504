#include "live/StatusLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
juce::String decibels (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain, -99.0f), 1) : juce::String ("-inf");
}

juce::String inputsText (const LiveStatus& s)
{
    if (s.inputsConnected == 0)
        return "inputs not connected";
    return "in " + juce::String (s.inputsConnected) + "/" + juce::String (s.inputs) + " connected";
}
} // namespace

juce::String liveStatusLine (const LiveStatus& s, const juce::String& preset, int columns)
{
    const juce::StringArray fields {
        juce::String (s.rate) + " Hz, " + juce::String (s.period) + " frames",
        preset,
        inputsText (s),
        // A server that does not report its xruns (PipeWire's JACK library) still moves its clock
        // on past the periods it skipped.
        "xruns " + juce::String ((juce::int64) std::max ((long) s.xruns, s.missedCycles)),
        s.dspLoad >= 0.0f ? "DSP " + juce::String (s.dspLoad, 1) + " %" : juce::String(),
        "in " + decibels (s.inputPeak) + " out " + decibels (s.outputPeak) + " dBFS",
        "latency " + juce::String (s.latencyMs, 1) + " ms",
        "gate " + juce::String (s.gateDb, 1) + " dB",
        "comp " + juce::String (s.compressionDb, 1) + " dB",
        "longest cycle " + juce::String (s.longestCycleMs, 2) + " ms",
    };

    // The cursor stays in the last column, so that a full line does not wrap.
    const int room = std::max (1, (columns > 0 ? columns : 80) - 1);
    juce::String line;
    for (const auto& field : fields)
    {
        if (field.isEmpty())
            continue;
        const auto longer = line.isEmpty() ? field : line + "  " + field;
        if (longer.length() > room)
            break;
        line = longer;
    }
    return line.isEmpty() ? fields[0].substring (0, room) : line;
}
