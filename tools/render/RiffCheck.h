#pragma once

#include <juce_core/juce_core.h>

// Whether the sub-chunks of every LIST chunk in a RIFF or RF64 file fit within the file. The
// system's libsndfile loops for ever on a LIST entry whose size runs past the end (a 111-byte
// file stalls it), so such a file is turned away before it is opened. Anything that is not
// RIFF or RF64 passes: it is not this parser's to judge.
bool riffListsFit (const juce::File& file);
