#pragma once

#include "render/RenderJob.h"

// `--report FILE.json`: a record of each file of a render: where it came from and went, the
// program's version, the output's format, the settings as typed and every parameter's value they
// gave, loudness, true peak and noise floor before and after, the gain, the deepest compression,
// with a loudness target whether it was reached and the limiter's work, the time taken, and the
// error of a file that failed; the file Ctrl-C stopped is "interrupted".
namespace RenderReport
{
juce::var record (const RenderResult& result, const RenderSettings& settings);
// Writes the records atomically; throws CommandError when it cannot.
void write (const juce::Array<juce::var>& records, const juce::File& file);
} // namespace RenderReport
