#pragma once

#include "audiofile/AtomicFile.h"

#include <memory>

// Standard input and output for a render that reads or writes "-". Both go through files in the
// temporary folder: the input so that every type is read, and checked, as a file is, whatever
// came down the pipe; the output so that a render that fails sends nothing on, and a WAV leaves
// with the sizes it really has.
namespace StandardStreams
{
// TMPDIR, or /tmp.
juce::File temporaryFolder();

// Standard input, read to its end into a file that goes with this object.
class Input
{
public:
    // Throws CommandError when standard input is a terminal or cannot be read or kept.
    Input();
    const juce::File& file() const { return spool->temporary(); }
    // A message with the file's temporary name put back as "standard input".
    std::string named (const std::string& message) const;

private:
    std::unique_ptr<AtomicFile> spool;
};

// A place for the render to finish its file in (its name says no type: the format is given), and
// sending it to standard output.
class Output
{
public:
    Output();
    ~Output();
    const juce::File& file() const { return place; }
    // Copies the finished file to standard output; throws CommandError when the reader went away.
    void send() const;

private:
    juce::File place;
};
} // namespace StandardStreams
