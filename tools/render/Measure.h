#pragma once

#include "LoudnessMeter.h"

#include <juce_core/juce_core.h>

#include <atomic>

// `dravix measure IN... [--json]`: loudness, loudness range, true peak, sample peak and noise
// floor of each file, as a table or as JSON. A file that cannot be read is reported in one line
// and the others are measured; the exit code is then 1.
namespace Measure
{
extern const char* const usage;

int run (const juce::StringArray& args);

// The figures of one file; throws RenderError when it cannot be read, or when stop is raised.
LoudnessMeter::Result file (const juce::File& path, const std::atomic<bool>* stop = nullptr);

// The figures as JSON properties (null for minus infinity), as the JSON output and the render report give them.
void addFigures (juce::DynamicObject& record, const LoudnessMeter::Result& figures);
} // namespace Measure
