#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>

// A failure the renderer reports as one line on stderr, with the exit code it ends with.
struct CommandError : std::runtime_error
{
    enum Code { rendering = 1, usage = 2, interrupted = 130 };

    CommandError (Code c, const std::string& message) : std::runtime_error (message), code (c) {}

    Code code;
};

// A path as the messages name it.
inline std::string quoted (const juce::File& f)
{
    return ("'" + f.getFullPathName() + "'").toStdString();
}
