#pragma once

#include "audiofile/SoundFile.h"

#include <juce_graphics/juce_graphics.h>

class VelmoraProcessor;

// A picture of the processor's whole editor as a host would show it, with audio run through the
// processor first so that meters and statuses are live.
namespace EditorSnapshot
{
struct Request
{
    bool testSignal = false; // a built-in voice-like signal when there is no reader
    int scale = 0;           // per cent; 0 as the state says
    int width = 0, height = 0; // of the editor's inner area; 0 as the state says
    double at = -1.0;        // where the audio stops, in seconds; below 0 where the processor is busiest
    int select = 0;          // the equaliser band to select, from 1; 0 none
    int drawer = -1;         // -1 as the state says, 0 closed, 1 open
};

// Runs the reader's audio (or the test signal, or none) through a processor already set up, opens
// its editor and paints it; throws CommandError when the audio cannot be read.
juce::Image take (VelmoraProcessor& processor, SoundFileReader* reader, const Request& request);
} // namespace EditorSnapshot
