/*
 * Turns a command's argument list into typed values, one argument at a time. A command loops on
 * next(), compares current() with its options and calls value(), wholeNumber() or decimal() where
 * one needs a value. These move the index onto the value, so afterwards current() no longer names
 * the option.
 */
#include "cli/CommandLine.h"
#include "cli/CommandError.h"
#include "cli/TextDistance.h"

#include <cerrno>
#include <cstdlib>

juce::String CommandLine::value()
{
    // The next argument is taken whatever it looks like: "--name --mono" makes "--mono" the name.
    if (index + 1 >= args.size())
        throw CommandError (CommandError::usage, (current() + " needs a value").toStdString());
    return args[++index];
}

int CommandLine::wholeNumber (int low, int high)
{
    const auto option = current();
    const auto text = value();
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol (utf8.c_str(), &end, 10);
    // strtol by itself would accept leading blanks and a sign, hence the digits test; errno
    // catches a number too big for a long.
    if (utf8.empty() || ! text.containsOnly ("0123456789") || *end != 0 || errno != 0 || number < low || number > high)
        throw CommandError (CommandError::usage, (option + " takes a whole number from " + juce::String (low) + " to "
                                                  + juce::String (high) + ", not '" + text + "'")
                                                     .toStdString());
    return (int) number;
}

double CommandLine::decimal (double low, double high)
{
    const auto option = current();
    const auto text = value().trim();
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double number = std::strtod (utf8.c_str(), &end);
    // Only digits, signs and points pass, which refuses "1e3", "inf" and "nan" although strtod can
    // read them.
    if (utf8.empty() || ! text.containsOnly ("+-.0123456789") || *end != 0 || ! (number >= low && number <= high))
        throw CommandError (CommandError::usage, (option + " takes a number from " + juce::String (low) + " to "
                                                  + juce::String (high) + ", not '" + text + "'").toStdString());
    return number;
}

void CommandLine::unknownOption() const
{
    auto message = "unknown option '" + current() + "'";
    const auto typed = current().upToFirstOccurrenceOf ("=", false, false);
    const auto nearest = TextDistance::closest (typed, known, 1);
    // Two edits are allowed for short words and more for long ones: "--connect-inptu" has 15
    // characters, so up to 5.
    if (! nearest.isEmpty() && TextDistance::edits (typed, nearest[0]) <= std::max (2, typed.length() / 3))
        message << "; did you mean '" << nearest[0] << "'?";
    throw CommandError (CommandError::usage, message.toStdString());
}

juce::File CommandLine::file (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool CommandLine::takeSettings (juce::File& preset, juce::StringArray& sets)
{
    if (current() == "--set")
        sets.add (value());
    else if (current() == "--preset")
        preset = file (value());
    else
        return false;
    return true;
}
