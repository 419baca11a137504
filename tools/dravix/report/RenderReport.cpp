/*
 * Turns the result of each render into a JSON object and writes a list of them as one file. record
 * puts in what is known of any file first, then the measurements of a file that was rendered, then
 * the error of one that failed. Values that are absent or not finite become empty vars, which JSON
 * shows as null, so a reader finds the key and can tell "no value" from zero.
 */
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
    // JSON has no number for infinity, so the minus infinity of a silent file becomes null.
    // Otherwise -23.456 becomes -23.46.
    return std::isfinite (value) ? juce::var (std::round (value * 100.0) / 100.0) : juce::var();
}

juce::var figures (const std::optional<LoudnessMeter::Result>& measured)
{
    if (! measured)
        return {};
    // The var returned below takes shared ownership of the object, so nothing deletes it by hand.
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
    // The order matters: an interruption is named before a failure, and a failure before a skip,
    // so a result that matches several gets the first.
    r->setProperty ("status", interrupted ? "interrupted" : result.failed() ? "failed" : result.skipped ? "skipped" : "rendered");
    r->setProperty ("preset", settings.preset == juce::File() ? juce::var() : juce::var (settings.preset.getFileName()));
    juce::Array<juce::var> sets;
    for (const auto& s : settings.sets)
        sets.add (s);
    r->setProperty ("settings", sets);
    r->setProperty ("parameters", result.parameters);
    r->setProperty ("output_format", result.format != nullptr ? juce::var (result.format->name) : juce::var());
    r->setProperty ("version", DRAVIX_VERSION);
    if (settings.loudness)
    {
        r->setProperty ("target_lufs", *settings.loudness);
        r->setProperty ("true_peak_ceiling_dbtp", settings.truePeakCeiling);
    }
    // Failed and skipped files leave these keys out altogether, rather than listing defaults that
    // would look like measurements.
    if (! result.failed() && ! result.skipped)
    {
        r->setProperty ("duration_seconds", twoPlaces (result.stats.seconds));
        r->setProperty ("before", figures (result.before));
        r->setProperty ("after", figures (result.after));
        r->setProperty ("gain_db", twoPlaces (result.gainDb));
        r->setProperty ("max_compression_db", twoPlaces (result.stats.maxReductionDb));
        r->setProperty ("time_seconds", twoPlaces (result.stats.elapsedSeconds));
        r->setProperty ("input_sample_rate", result.inputRate);
        r->setProperty ("output_sample_rate", result.outputRate);
        r->setProperty ("channels_taken", result.channelChoice.isNotEmpty() ? juce::var (result.channelChoice) : juce::var());
        r->setProperty ("clipped_samples", result.clippedSamples);
        juce::Array<juce::var> warnings;
        if (result.damage.isNotEmpty())
            warnings.add (result.damage);
        if (result.clippedSamples > 0)
            warnings.add (juce::String (result.clippedSamples) + " samples clipped");
        r->setProperty ("warnings", warnings);
        if (settings.loudness)
        {
            r->setProperty ("reached_lufs", result.after ? twoPlaces (result.after->integratedLufs) : juce::var());
            // A note that is not empty is the sign of a missed target, and it doubles as the
            // reason.
            r->setProperty ("target_missed", result.note.isNotEmpty());
            r->setProperty ("target_missed_reason", result.note.isNotEmpty() ? juce::var (result.note) : juce::var());
            // No limiter at all with --no-limit; one that had nothing to do shows zeros.
            juce::var limiter;
            if (settings.limit)
            {
                auto* l = new juce::DynamicObject();
                // The deepest gain is negative and is reported as a positive reduction: -3.2
                // becomes 3.2. With 0 the max returns its first argument, which avoids a "-0" in
                // the report.
                l->setProperty ("deepest_reduction_db", twoPlaces (std::max (0.0f, -result.limiterDeepestDb)));
                // A fraction of the time, kept to three places: 0.12345 becomes 0.123, or 12.3 %.
                l->setProperty ("active_share", std::round (result.limiterShare * 1000.0) / 1000.0);
                limiter = juce::var (l);
            }
            r->setProperty ("limiter", limiter);
        }
    }
    // An interrupted file has its status to explain it and gets no error text.
    if (result.failed() && ! interrupted)
        r->setProperty ("error", result.error);
    return juce::var (r);
}

void write (const juce::Array<juce::var>& records, const juce::File& file)
{
    // Spread over several lines, with a newline at the end; no records give an empty list, still
    // valid JSON.
    const auto text = (juce::JSON::toString (juce::var (records), false) + "\n").toStdString();
    AtomicFile::replace (file, text.data(), text.size());
}
} // namespace RenderReport
