#pragma once

#include <juce_core/juce_core.h>

// `dravix render`: one file to another, or many files into a folder, a few at once.
namespace RenderCommand
{
extern const char* const usage;

int run (const juce::StringArray& args);
} // namespace RenderCommand
