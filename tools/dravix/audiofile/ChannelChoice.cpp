/*
 * Turns a typed channel list into 0-based indices and uses them to cut a file's channels down to
 * the one or two the chain takes. channelsFrom, apply and describe each ask fits first, so they
 * agree on when a mono or stereo file is taken whole despite the picks. channelsFrom has to accept
 * a file before apply runs on it, because apply does not check the indices again.
 */
#include "audiofile/ChannelChoice.h"
#include "cli/CommandError.h"

std::vector<int> ChannelChoice::parse (const juce::String& list, const char* option)
{
    std::vector<int> channels;
    for (const auto& item : juce::StringArray::fromTokens (list, ",", ""))
    {
        const auto t = item.trim();
        // The four-digit limit keeps getIntValue far from overflow; the empty test is needed
        // because containsOnly accepts an empty string, as in "1,,2".
        if (! t.containsOnly ("0123456789") || t.isEmpty() || t.length() > 4 || t.getIntValue() < 1)
            throw CommandError (CommandError::usage, (juce::String (option) + " takes channel numbers from 1, such as 1,2; not '" + list + "'").toStdString());
        const int index = t.getIntValue() - 1;
        if (std::find (channels.begin(), channels.end(), index) != channels.end())
            throw CommandError (CommandError::usage, (juce::String (option) + " names channel " + t + " twice").toStdString());
        channels.push_back (index);
    }
    if (channels.empty())
        throw CommandError (CommandError::usage, (juce::String (option) + " needs channel numbers, such as 1,2").toStdString());
    return channels;
}

int ChannelChoice::channelsFrom (int available, const juce::File& file) const
{
    if (! fits (available))
        return mono ? 1 : available;
    // Only a file of more than two channels can fail here, as fits has already sent smaller ones
    // lacking a pick down the whole-file path.
    for (int c : picked)
        if (c >= available)
            throw CommandError (CommandError::usage, "input " + quoted (file) + " has " + std::to_string (available) + " channel"
                                                         + (available == 1 ? "" : "s") + ", no channel " + std::to_string (c + 1));
    const int chosen = picked.empty() ? available : (int) picked.size();
    if (mono)
        return 1;
    if (chosen > 2)
        throw CommandError (CommandError::usage, "input " + quoted (file) + " has " + std::to_string (available)
                                                     + " channels and dravix processes one or two: pick them with --channels 1,2 or "
                                                       "--channel 1, or mix them down with --mono");
    return chosen;
}

bool ChannelChoice::fits (int available) const
{
    // True for more than two channels even when a pick is missing, which leaves the refusal to
    // channelsFrom. With picks 1,3 a stereo file gives false and goes in whole.
    return available > 2 || std::all_of (picked.begin(), picked.end(), [&] (int c) { return c < available; });
}

void ChannelChoice::apply (const juce::AudioBuffer<float>& from, juce::AudioBuffer<float>& to, int count) const
{
    const bool all = picked.empty() || ! fits (from.getNumChannels());
    const int sources = all ? from.getNumChannels() : (int) picked.size();
    auto source = [&] (int i) { return all ? i : picked[(size_t) i]; };
    if (! mono)
    {
        // Output follows the order of the picks, so 2,1 swaps a stereo pair.
        for (int i = 0; i < sources; ++i)
            to.copyFrom (i, 0, from, source (i), 0, count);
        return;
    }
    // The average, so that a signal common to all channels keeps its level.
    const float share = 1.0f / (float) sources;
    // The first source overwrites what the target held and the rest add to it; picks 1,3 give each
    // a share of 0.5.
    to.copyFrom (0, 0, from.getReadPointer (source (0)), count, share);
    for (int i = 1; i < sources; ++i)
        to.addFrom (0, 0, from, source (i), 0, count, share);
}

juce::String ChannelChoice::describe (int available) const
{
    if (! fits (available))
        return mono && available > 1 ? "mixed to mono" : "";
    juce::StringArray numbers;
    for (int c : picked)
        numbers.add (juce::String (c + 1));
    const auto which = picked.empty() ? juce::String() : (picked.size() == 1 ? "channel " : "channels ") + numbers.joinIntoString (",") + " of " + juce::String (available);
    // A single pick has nothing to mix, so with mono set it still reads "channel 3 of 4".
    if (mono && (picked.size() > 1 || (picked.empty() && available > 1)))
        return which.isEmpty() ? juce::String ("mixed to mono") : which + " mixed to mono";
    return which;
}
