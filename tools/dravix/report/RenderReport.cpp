#include "report/RenderReport.h"
#include "analysis/FileFigures.h"
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"

#include <cmath>

namespace RenderReport
{
namespace
{
juce::var twoPlaces (double value)
{
    return std::isfinite (value) ? juce::var (std::round (value * 100.0) / 100.0) : juce::var();
}

juce::var figures (const std::optional<LoudnessMeter::Result>& measured)
{
    if (! measured)
        return {};
    auto* object = new juce::DynamicObject();
    FileFigures::addTo (*object, *measured);
    return juce::var (object);
}
} // namespace

juce::var record (const RenderResult& result, const RenderSettings& settings)
{
    auto* r = new juce::DynamicObject();
    r->setProperty ("input", result.input.getFullPathName());
    r->setProperty ("output", result.output.getFullPathName());
    const bool interrupted = result.errorCode == CommandError::interrupted;
    r->setProperty ("status", interrupted ? "interrupted" : result.failed() ? "failed" : result.skipped ? "skipped" : "rendered");
    r->setProperty ("preset", settings.preset == juce::File() ? juce::var() : juce::var (settings.preset.getFileName()));
    juce::Array<juce::var> sets;
    for (const auto& s : settings.sets)
        sets.add (s);
    r->setProperty ("settings", sets);
    if (settings.loudness)
    {
        r->setProperty ("loudness_target_lufs", *settings.loudness);
        r->setProperty ("true_peak_ceiling_dbtp", settings.truePeakCeiling);
    }
    if (! result.failed() && ! result.skipped)
    {
        r->setProperty ("duration_seconds", twoPlaces (result.stats.seconds));
        r->setProperty ("before", figures (result.before));
        r->setProperty ("after", figures (result.after));
        r->setProperty ("gain_db", twoPlaces (result.gainDb));
        r->setProperty ("max_compression_db", twoPlaces (result.stats.maxReductionDb));
        r->setProperty ("time_seconds", twoPlaces (result.stats.elapsedSeconds));
        if (result.note.isNotEmpty())
            r->setProperty ("note", result.note);
    }
    if (result.failed() && ! interrupted)
        r->setProperty ("error", result.error);
    return juce::var (r);
}

void write (const juce::Array<juce::var>& records, const juce::File& file)
{
    const auto text = (juce::JSON::toString (juce::var (records), false) + "\n").toStdString();
    AtomicFile::replace (file, text.data(), text.size());
}
} // namespace RenderReport
