/*
 * Turns text into parameter values and parameter values back into text. The way in is apply, which
 * splits an assignment, finds the parameter and converts the text by its kind, choice or float;
 * checkStored puts a stored float through the same range check but sets nothing. Text that fails a
 * check throws a usage CommandError before the parameter is touched. The way out is values and
 * table, which only read the parameters.
 */
#include "render/ParamText.h"
#include "render/ParamSwitches.h"
#include "cli/CommandError.h"
#include "cli/TextDistance.h"

#include <charconv>
#include <cmath>

namespace
{
// The typed ID is lowered for this comparison only; apply looks it up as typed.
juce::String closestIds (juce::AudioProcessor& processor, const juce::String& id)
{
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());
    return TextDistance::closest (id.toLowerCase(), ids, 3).joinIntoString (", ");
}

// Whole numbers have their own case because trimming zeros would turn 24.000 into "24." with a
// bare point. A value such as 2.5 is written as 2.500 and trimmed to 2.5.
juce::String number (float v)
{
    if (v == std::floor (v))
        return juce::String ((int) v);
    return juce::String (v, 3).trimCharactersAtEnd ("0");
}

juce::String rangeText (const juce::AudioParameterFloat& p)
{
    const auto& r = p.getNormalisableRange();
    return number (r.start) + " to " + number (r.end) + (p.getLabel().isEmpty() ? "" : " " + p.getLabel());
}

float choiceIndex (const juce::AudioParameterChoice& p, const juce::String& id, const juce::String& text)
{
    // Texts are tried before indices, so a choice that is itself a number wins. With choices 12,
    // 24 and 48, "24" picks index 1 by its text, while "2" matches no text and picks index 2,
    // which is 48.
    for (int i = 0; i < p.choices.size(); ++i)
        if (p.choices[i].equalsIgnoreCase (text))
            return (float) i;

    // Digits alone are let through, so a minus sign cannot lead to a negative index.
    if (text.containsOnly ("0123456789") && text.isNotEmpty() && text.getIntValue() < p.choices.size())
        return (float) text.getIntValue();

    throw CommandError (CommandError::usage, (id + "=" + text + " is not a choice of " + id + " ("
                                              + p.choices.joinIntoString (", ") + ")").toStdString());
}

float parsedNumber (const juce::String& id, const juce::String& text)
{
    const auto trimmed = text.trim();
    // The conversion below gives 0 for text it cannot read, so letters must be caught here; asking
    // for a digit also stops a lone "-" or "e" from passing as 0.
    const bool numeric = trimmed.isNotEmpty()
                         && trimmed.containsOnly ("0123456789.-+eE")
                         && trimmed.containsAnyOf ("0123456789");
    const float v = trimmed.getFloatValue();
    // A number too large for a float, such as 1e99, has the right characters but is not finite.
    if (! numeric || ! std::isfinite (v))
        throw CommandError (CommandError::usage, (id + "=" + text + " is not a number").toStdString());
    return v;
}

float floatValue (const juce::AudioParameterFloat& p, const juce::String& id, const juce::String& text)
{
    const float v = parsedNumber (id, text);

    const auto& r = p.getNormalisableRange();
    // Both ends of the range are allowed, and a value beyond them is refused rather than clamped,
    // so the user learns that it was not used.
    if (v < r.start || v > r.end)
        throw CommandError (CommandError::usage, (id + "=" + text + " is outside " + id + "'s range, "
                                                  + rangeText (p)).toStdString());
    return v;
}
} // namespace

// A stored choice is a number, not a text, so choiceIndex is not used here. An ID that the
// processor does not have matches neither kind and passes without complaint.
void ParamText::checkStored (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, const juce::String& text)
{
    auto* param = apvts.getParameter (id);
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        const float index = parsedNumber (id, text);
        // The index is read as a float, so 1.0 is accepted and 1.5 is not; with three choices, 0
        // to 2 pass and 3 is refused.
        if (index != std::floor (index) || index < 0.0f || index >= (float) choice->choices.size())
            throw CommandError (CommandError::usage, (id + "=" + text + " is not a choice of " + id + " (0 to "
                                                      + juce::String (choice->choices.size() - 1) + ": "
                                                      + choice->choices.joinIntoString (", ") + ")").toStdString());
    }
    else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (param))
    {
        floatValue (*f, id, text);
    }
}

void ParamText::apply (juce::AudioProcessorValueTreeState& apvts, const juce::String& assignment)
{
    // Only the first "=" splits, and blanks around both parts are dropped: "nr = 24" gives nr and
    // 24.
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    if (! assignment.contains ("=") || id.isEmpty() || text.isEmpty())
        throw CommandError (CommandError::usage, ("--set takes ID=VALUE, not '" + assignment + "'").toStdString());

    auto* param = apvts.getParameter (id);
    if (param == nullptr)
        throw CommandError (CommandError::usage, ("unknown parameter '" + id + "'; closest: "
                                                  + closestIds (apvts.processor, id)).toStdString());

    // Holds the value in the parameter's own unit, or the index for a choice, until it is
    // normalised below.
    float real = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        real = choiceIndex (*choice, id, text);
    else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (param))
        real = floatValue (*f, id, text);

    // The host side works in 0 to 1, so the value is converted first: index 1 of three choices
    // becomes 0.5.
    param->setValueNotifyingHost (param->convertTo0to1 (real));
}

juce::var ParamText::values (juce::AudioProcessor& processor)
{
    // Reference-counted: the var returned at the end takes hold of it, so it is not deleted here.
    auto* object = new juce::DynamicObject();
    for (auto* p : processor.getParameters())
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            object->setProperty (choice->getParameterID(), choice->getCurrentChoiceName());
        else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            // The shortest decimal that reads back as the same float: -24, not -23.999999046.
            char text[32];
            // to_chars writes no terminating zero, so the length is taken from the end pointer.
            // The 32 bytes are more than the shortest form of any float needs, which is why the
            // error code is not looked at.
            const auto end = std::to_chars (text, text + sizeof (text), f->get()).ptr;
            object->setProperty (f->getParameterID(), juce::String (text, (size_t) (end - text)).getDoubleValue());
        }
    }
    return juce::var (object);
}

juce::String ParamText::table (juce::AudioProcessor& processor)
{
    // A column at least one blank wider than its text, so that long entries stay apart.
    const auto column = [] (const juce::String& text, int width) { return text.paddedRight (' ', width - 1) + " "; };
    juce::String out;
    out << column ("ID", 10) << column ("Name", 20) << column ("Range or choices", 56) << column ("Default", 12) << column ("Unit", 6)
        << "Acts while\n";

    for (auto* p : processor.getParameters())
    {
        // Only ranged parameters have the ID, name and label printed below; others get no line.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        juce::String range, def;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            range = choice->choices.joinIntoString (" | ");
            // Defaults are kept as 0 to 1 and converted back. Rounding matters, since an index
            // that comes back as 1.9999999 would be cut to 1 instead of 2. The cast to the base
            // class is needed because getDefaultValue is private in the derived one.
            def = choice->choices[(int) std::lround (choice->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (choice)->getDefaultValue()))];
        }
        else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            const auto& r = f->getNormalisableRange();
            range = number (r.start) + " to " + number (r.end) + ", step " + number (r.interval);
            def = number (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()));
        }

        out << column (ranged->getParameterID(), 10) << column (ranged->getName (64), 20) << column (range, 56)
            << column (def, 12) << column (ranged->getLabel(), 6) << ParamSwitches::needs (ranged->getParameterID()).joinIntoString (" ")
            << "\n";
    }
    return out;
}
