#pragma once

#include "analysis/LoudnessMeter.h"

#include <juce_core/juce_core.h>

#include <atomic>

// Loudness, loudness range, true peak, sample peak and noise floor of a whole file, as
// `dravix measure` shows them and a render measures its input and output.
namespace FileFigures
{
// The figures of one file; throws CommandError when it cannot be read, or when stop is raised.
// withRange: the loudness range and the noise floor too, which cost a little more.
LoudnessMeter::Result of (const juce::File& path, const std::atomic<bool>* stop = nullptr, bool withRange = true);

// The figures as JSON properties (null for minus infinity), as the JSON output and the render report give them.
void addTo (juce::DynamicObject& record, const LoudnessMeter::Result& figures);
} // namespace FileFigures
