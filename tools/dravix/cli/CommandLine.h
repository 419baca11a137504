#pragma once

#include <juce_core/juce_core.h>

// Walks one command's arguments (the command itself first): options, their values, and the
// plain arguments between them. Every problem is thrown as a usage CommandError.
class CommandLine
{
public:
    // options: every option the command takes, for suggesting one when an unknown one is typed.
    CommandLine (const juce::StringArray& arguments, const juce::StringArray& options) : args (arguments), known (options) {}

    // Moves to the next argument; false after the last.
    bool next() { return ++index < args.size(); }
    const juce::String& current() const { return args[index]; }
    bool isOption() const { return current().startsWith ("-") && current().length() > 1; }

    // The value that follows the current option.
    juce::String value();
    // The value as a whole number from low to high.
    int wholeNumber (int low, int high);
    // The value as a decimal number from low to high.
    double decimal (double low, double high);
    [[noreturn]] void unknownOption() const;
    // Takes the settings options every command shares, "--preset FILE" and "--set ID=VALUE";
    // false when the current argument is neither.
    bool takeSettings (juce::File& preset, juce::StringArray& sets);

    // A path as typed, relative to the working folder.
    static juce::File file (const juce::String& path);

private:
    const juce::StringArray& args;
    const juce::StringArray known;
    int index = 0;
};
