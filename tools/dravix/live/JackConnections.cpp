/*
 * Turns the port names a user gave into JACK links and remembers them so that they can be made
 * again. connect() resolves each name through matching(), links the ports found to our next free
 * ones and records the request in the wanted list. portsAppeared() later resolves the recorded
 * names afresh and links only ports that have just appeared. Our ports must belong to an active
 * client before any link is asked for.
 */
#include "live/JackConnections.h"
#include "cli/CommandError.h"

#include <cerrno>
#include <regex>

namespace
{
// Lists the audio ports that have all the given flags. The library returns null when there are
// none, which gives an empty list; otherwise its array ends in a null entry and must go back
// through jack_free().
juce::StringArray portsWith (jack_client_t* client, unsigned long flags)
{
    juce::StringArray names;
    if (const char** found = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (int i = 0; found[i] != nullptr; ++i)
            names.add (juce::String::fromUTF8 (found[i]));
        jack_free (found);
    }
    return names;
}

juce::StringArray aliasesOf (jack_port_t* port)
{
    // The size counts the terminating null, and JACK keeps at most two aliases per port, hence two
    // buffers. A negative count, meaning failure, yields an empty list.
    const auto size = (size_t) jack_port_name_size();
    std::vector<char> first (size), second (size);
    char* aliases[2] = { first.data(), second.data() };
    const int count = jack_port_get_aliases (port, aliases);
    juce::StringArray names;
    for (int i = 0; i < count && i < 2; ++i)
        names.add (juce::String::fromUTF8 (aliases[i]));
    return names;
}
} // namespace

JackConnections::JackConnections (jack_client_t* c, std::vector<jack_port_t*> in, std::vector<jack_port_t*> out)
    : client (c), inputs (std::move (in)), outputs (std::move (out))
{
}

juce::String JackConnections::ourName (bool input, int index) const
{
    return juce::String::fromUTF8 (jack_port_name (input ? inputs[(size_t) index] : outputs[(size_t) index]));
}

// Tries a full name, then an alias, then a pattern, and stops at the first kind that fits. A name
// that exists is thus never read as a pattern, even if it holds characters special to one.
juce::StringArray JackConnections::matching (const juce::String& name, bool toInputs) const
{
    // The colon ends the client's name, so a client "dravix" skips its own ports but not those of
    // "dravix-2".
    const auto own = juce::String::fromUTF8 (jack_get_client_name (client)) + ":";
    juce::StringArray candidates;
    // Directions cross over: our inputs are fed by other clients' output ports, and the reverse.
    for (const auto& port : portsWith (client, toInputs ? JackPortIsOutput : JackPortIsInput))
        if (! port.startsWith (own))
            candidates.add (port);

    for (const auto& port : candidates)
        if (port == name)
            return { port };
    for (const auto& port : candidates)
        if (aliasesOf (jack_port_by_name (client, port.toRawUTF8())).contains (name))
            return { port };

    std::regex pattern;
    try
    {
        pattern = std::regex (name.toStdString(), std::regex::extended);
    }
    catch (const std::regex_error&)
    {
        // A broken pattern matches nothing, so connect() reports it as a port that does not exist.
        return {};
    }
    juce::StringArray matches;
    for (const auto& port : candidates)
    {
        auto names = aliasesOf (jack_port_by_name (client, port.toRawUTF8()));
        names.insert (0, port);
        // The whole name must match: "capture" does not find "system:capture_1". The break keeps a
        // port from being added twice when its name and an alias both match.
        for (const auto& n : names)
            if (std::regex_match (n.toStdString(), pattern))
            {
                matches.add (port);
                break;
            }
    }
    return matches;
}

bool JackConnections::link (const juce::String& other, bool toInput, int ours) const
{
    const auto mine = ourName (toInput, ours);
    // jack_connect() takes the source first, so the order depends on the direction. EEXIST means
    // the link is already there, which counts as success.
    const int result = toInput ? jack_connect (client, other.toRawUTF8(), mine.toRawUTF8())
                               : jack_connect (client, mine.toRawUTF8(), other.toRawUTF8());
    return result == 0 || result == EEXIST;
}

void JackConnections::connect (const juce::StringArray& names, bool toInputs)
{
    const int available = (int) (toInputs ? inputs.size() : outputs.size());
    // Counts our ports used within this call only; another call starts again at the first one.
    int next = 0;
    for (const auto& name : names)
    {
        if (next >= available)
            throw CommandError (CommandError::usage, "there are " + std::to_string (available) + " "
                                                         + (toInputs ? "inputs" : "outputs") + " to connect, no more");
        const auto found = matching (name, toInputs);
        if (found.isEmpty())
        {
            // Looks in the other direction only to choose the message: a port of the wrong kind,
            // or none at all.
            const bool elsewhere = ! matching (name, ! toInputs).isEmpty();
            if (! elsewhere)
                throw CommandError (CommandError::usage, ("there is no JACK port '" + name + "'").toStdString());
            throw CommandError (CommandError::usage,
                                (toInputs ? "JACK port '" + name + "' is an input, so it cannot feed " + ourName (true, next)
                                          : "JACK port '" + name + "' is an output, so " + ourName (false, next) + " cannot feed it")
                                    .toStdString());
        }
        // Surplus matches are dropped. With two inputs, one already taken, a pattern that finds
        // four ports links min (4, 2 - 1) = 1.
        const int count = std::min (found.size(), available - next);
        for (int i = 0; i < count; ++i)
            if (! link (found[i], toInputs, next + i))
                throw CommandError (CommandError::usage, (toInputs ? "cannot connect '" + found[i] + "' to " + ourName (true, next + i)
                                                                   : "cannot connect " + ourName (false, next + i) + " to '" + found[i] + "'")
                                                             .toStdString());
        // The name is kept as given, not the ports it found, so that a pattern can match again
        // later. Links made before a later name throws stay in place.
        wanted.push_back ({ name, toInputs, next, count });
        next += count;
    }
}

void JackConnections::connectInputs (const juce::StringArray& names)
{
    connect (names, true);
}

void JackConnections::connectOutputs (const juce::StringArray& names)
{
    connect (names, false);
}

void JackConnections::connectPhysicalCapture()
{
    const auto capture = portsWith (client, JackPortIsPhysical | JackPortIsOutput);
    if (capture.isEmpty())
        throw CommandError (CommandError::usage, "there is no physical capture port to connect to; --connect-input names one");
    for (int i = 0; i < (int) inputs.size(); ++i)
    {
        // The index stops at the last capture port: with one port and two inputs, i = 1 gives min
        // (1, 0) = 0, so both inputs get the same port.
        const auto& port = capture[std::min (i, capture.size() - 1)];
        if (! link (port, true, i))
            throw CommandError (CommandError::usage, ("cannot connect '" + port + "' to " + ourName (true, i)).toStdString());
        wanted.push_back ({ port, true, i, 1 });
    }
}

void JackConnections::portsAppeared (const juce::StringArray& newPorts)
{
    for (const auto& w : wanted)
    {
        // The position among the present matches picks our port, from w.first upwards. Links to
        // ports that did not just appear are left alone, so one removed by hand is not restored. A
        // failed link is ignored, as the request stays in the list.
        const auto found = matching (w.name, w.toInput);
        for (int i = 0; i < std::min (found.size(), w.count); ++i)
            if (newPorts.contains (found[i]))
                link (found[i], w.toInput, w.first + i);
    }
}

int JackConnections::inputsConnected() const
{
    int connected = 0;
    // Counts inputs that have a link, not links: an input fed by three ports counts once.
    for (auto* port : inputs)
        if (jack_port_connected (port) > 0)
            ++connected;
    return connected;
}
