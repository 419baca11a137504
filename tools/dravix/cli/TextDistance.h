#pragma once

#include <juce_core/juce_core.h>

// How far apart two typed words are, for suggesting what was meant.
namespace TextDistance
{
// Levenshtein distance: insertions, deletions and substitutions.
int edits (const juce::String& a, const juce::String& b);
// How many characters they share from the start.
int commonStart (const juce::String& a, const juce::String& b);
// The candidates closest to typed, nearest first: by edits, then by the longer shared start.
juce::StringArray closest (const juce::String& typed, const juce::StringArray& candidates, int howMany);
} // namespace TextDistance
