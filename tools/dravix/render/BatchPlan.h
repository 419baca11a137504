#pragma once

#include "audiofile/SoundFormat.h"

#include <vector>

// Which files a batch renders and where each result goes: the inputs named, the audio files of the
// folders named (and of their subfolders with recursive), and the paths of a list, one per line.
// Outputs keep the inputs' names, and their places below a folder, under the output folder.
namespace BatchPlan
{
struct Request
{
    juce::StringArray inputs;  // files and folders as typed
    juce::String fromList;     // a file of paths, "-" for standard input, empty for none
    bool recursive = false;
    juce::File outputFolder;
    const SoundFormat* format = nullptr; // nullptr: each output keeps its input's type
    bool overwrite = false;
};

struct Item
{
    juce::File input, output;
    bool skip = false;     // the output is there already
    juce::int64 bytes = 0; // the input's size, a measure of the work
};

// The files named: files as typed, the audio files of folders (and of their subfolders with
// recursive), the paths of a list; each file once.
std::vector<juce::File> files (const juce::StringArray& inputs, const juce::String& fromList, bool recursive);

// Each input once, however often it is named. Throws a usage CommandError, before anything is
// written, for a request that cannot run: no inputs, two inputs with the same output, an output that is an input, an output folder that
// cannot be made or written. Makes the output folder when it is missing.
std::vector<Item> make (const Request& request);
} // namespace BatchPlan
