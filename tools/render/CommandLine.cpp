/*
 * Reads option values from the argument list and turns bad ones into usage errors that name the
 * option. The position starts at the command itself, so next has to be called before the first
 * argument is looked at. Reading a value moves the position onto it, and the following next goes
 * on behind it.
 */
#include "CommandLine.h"
#include "RenderError.h"
#include "TextDistance.h"

juce::String CommandLine::value()
{
    if (index + 1 >= args.size())
        throw RenderError (RenderError::usage, (current() + " needs a value").toStdString());
    // Taken as it stands, even if it starts with "--".
    return args[++index];
}

int CommandLine::wholeNumber (int low, int high)
{
    // Saved first, because current() is the value once value() has run.
    const auto option = current();
    const auto text = value();
    const int number = text.getIntValue();
    // getIntValue reads "12a" as 12, so the digits are checked as well; signs are refused.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || number < low || number > high)
        throw RenderError (RenderError::usage, (option + " takes a whole number from " + juce::String (low) + " to "
                                                + juce::String (high) + ", not '" + text + "'")
                                                   .toStdString());
    return number;
}

double CommandLine::decimal (double low, double high)
{
    const auto option = current();
    const auto text = value().trim();
    const double number = text.getDoubleValue();
    // Refuses "1e3" for its letter and "-" for having no digit.
    const bool numeric = text.isNotEmpty() && text.containsOnly ("+-.0123456789") && text.containsAnyOf ("0123456789");
    if (! numeric || number < low || number > high)
        throw RenderError (RenderError::usage, (option + " takes a number from " + juce::String (low) + " to "
                                                + juce::String (high) + ", not '" + text + "'").toStdString());
    return number;
}

void CommandLine::unknownOption() const
{
    auto message = "unknown option '" + current() + "'";
    const auto typed = current().upToFirstOccurrenceOf ("=", false, false);
    const auto nearest = TextDistance::closest (typed, known, 1);
    // A nine-letter option may differ by three edits, a short one by two.
    if (! nearest.isEmpty() && TextDistance::edits (typed, nearest[0]) <= std::max (2, typed.length() / 3))
        message << "; did you mean '" << nearest[0] << "'?";
    throw RenderError (RenderError::usage, message.toStdString());
}

juce::File CommandLine::file (const juce::String& path)
{
    // An absolute path is kept as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool CommandLine::takeSettings (juce::File& preset, juce::StringArray& sets)
{
    // Sets add up in the order typed, while a later preset replaces an earlier one.
    if (current() == "--set")
        sets.add (value());
    else if (current() == "--preset")
        preset = file (value());
    else
        return false;
    return true;
}
