/*
 * Works out, from a parameter's ID alone, which choices must be set before that parameter has an
 * effect. One ordered list feeds both uses: needs turns it into settings to show, without looking
 * at current values, and warnings compares it with the parameters as they stand. Nothing here
 * changes a parameter.
 */
#include "render/ParamSwitches.h"

#include <map>

namespace ParamSwitches
{
namespace
{
struct Switch
{
    juce::String id;
    juce::String on; // the choice that lets what depends on it act
};

// The list starts with the switch nearest the parameter and ends with the whole, and warnings
// relies on that order. For fq3rng it is fq3on, fq3byp, fq3dyn, fqbyp, bypass; for nr it is nrbyp,
// bypass; an ID that no rule matches still gets bypass.
std::vector<Switch> switchesOf (const juce::String& id)
{
    static const std::map<juce::String, Switch> modules {
        { "gate", { "gatebyp", "On" } },        { "nr", { "nrbyp", "On" } },           { "body", { "bodybyp", "Active" } },
        { "bodyv", { "bodybyp", "Active" } },   { "harsh", { "harshbyp", "Active" } }, { "harshhi", { "harshbyp", "Active" } },
        { "clar", { "clarbyp", "Active" } },    { "clarf", { "clarbyp", "Active" } },  { "thr", { "thrbyp", "Active" } },
        { "enh", { "enhbyp", "Active" } },      { "enhs", { "enhbyp", "Active" } },    { "enhad", { "enhbyp", "Active" } },
    };
    std::vector<Switch> found;
    if (const auto m = modules.find (id); m != modules.end())
        found.push_back (m->second);
    // A band's settings (fq3f, fq3rng and the like) act through the band's own switches, and its
    // dynamic ones only while the band is dynamic.
    if (id.length() > 3 && id.startsWith ("fq") && juce::CharacterFunctions::isDigit (id[2]))
    {
        const auto band = id.substring (0, 3);
        const auto setting = id.substring (3);
        const juce::StringArray dynamic { "rng", "thr", "athr", "att", "rel", "arel", "aatt" };
        // fq3dyn does pass this test, and isSwitch does not count it either, so it is listed as
        // needing its band on like any other setting.
        if (setting != "on" && setting != "byp")
        {
            found.push_back ({ band + "on", "On" });
            found.push_back ({ band + "byp", "Active" });
        }
        if (dynamic.contains (setting))
            found.push_back ({ band + "dyn", "On" });
    }
    if (id.startsWith ("fq") && id != "fqbyp")
        found.push_back ({ "fqbyp", "Active" });
    if (id != "bypass")
        found.push_back ({ "bypass", "Active" });
    return found;
}

bool isSwitch (const juce::String& id)
{
    return id == "bypass" || id.endsWith ("byp") || (id.startsWith ("fq") && id.endsWith ("on"));
}
} // namespace

juce::StringArray needs (const juce::String& id)
{
    juce::StringArray settings;
    if (! isSwitch (id))
        for (const auto& s : switchesOf (id))
            if (s.id != "bypass") // which everything needs, and says by its name
                settings.add (s.id + "=" + s.on);
    return settings;
}

// Current values decide, so the sets must have been applied already for a switch among them to
// count.
juce::StringArray warnings (juce::AudioProcessorValueTreeState& apvts, const juce::StringArray& sets)
{
    juce::StringArray lines;
    for (const auto& set : sets)
    {
        const auto id = set.upToFirstOccurrenceOf ("=", false, false).trim();
        if (isSwitch (id))
            continue;
        for (const auto& s : switchesOf (id))
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (s.id));
            // An ID with no choice parameter behind it is passed over.
            if (choice == nullptr || choice->getCurrentChoiceName() == s.on)
                continue;
            lines.add ("--set " + set + " does nothing while " + choice->getName (64) + " is " + choice->getCurrentChoiceName()
                       + ": add --set " + s.id + "=" + s.on);
            // The first switch in the way ends the search: with fq3on and fqbyp both off, only
            // fq3on is named.
            break;
        }
    }
    return lines;
}
} // namespace ParamSwitches
