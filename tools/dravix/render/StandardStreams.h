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

// Standard input, or a pipe named as a file (a FIFO, /dev/stdin, a shell's <(...)), read to its
// end into a file that goes with this object: a pipe can be read only once, and a file is read
// more than once.
class Input
{
public:
    // Throws CommandError when standard input is a terminal or cannot be read or kept.
    Input();
    explicit Input (const juce::File& pipe);
    static bool isPipe (const juce::File& file);
    const juce::File& file() const { return spool->temporary(); }
    // A message with the file's temporary name put back as "standard input" or the pipe's name.
    std::string named (const std::string& message) const;

private:
    const juce::String shownAs; // "standard input", or the pipe's name quoted
    const juce::String subject; // as an input's messages begin: "standard input", "input '…'"
    std::unique_ptr<AtomicFile> spool;

    void spoolFrom (int fd);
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
    const juce::File place;
    const int held; // the place in Interrupt's list
};
} // namespace StandardStreams
