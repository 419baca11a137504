#pragma once

#include <juce_core/juce_core.h>

// Walks one command's arguments (the command itself first): options, their values, and the
// plain arguments between them. Every problem is thrown as a usage RenderError.
class CommandLine
{
public:
    explicit CommandLine (const juce::StringArray& arguments) : args (arguments) {}

    // Moves to the next argument; false after the last.
    bool next() { return ++index < args.size(); }
    const juce::String& current() const { return args[index]; }
    bool isOption() const { return current().startsWith ("--"); }

    // The value that follows the current option.
    juce::String value();
    // The value as a whole number from low to high.
    int wholeNumber (int low, int high);
    [[noreturn]] void unknownOption() const;
    // Takes the settings options every command shares, "--preset FILE" and "--set ID=VALUE";
    // false when the current argument is neither.
    bool takeSettings (juce::File& preset, juce::StringArray& sets);

    // A path as typed, relative to the working folder.
    static juce::File file (const juce::String& path);

private:
    const juce::StringArray& args;
    int index = 0;
};
