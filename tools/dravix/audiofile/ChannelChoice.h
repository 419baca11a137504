#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Which of a file's channels the chain gets. The chain takes mono or stereo: a file with more
// channels needs some picked (--channels 1,2, --channel 3) or mixed to one (--mono), which may
// also mix the picked ones. A mono or stereo file that lacks a channel named goes in whole, so
// that a batch of mixed recordings can name the channels its many-channel files need.
struct ChannelChoice
{
    std::vector<int> picked; // 0-based, in the order given; empty: all of them
    bool mono = false;

    // "1,2" or "3", as typed, counting from 1; throws a usage CommandError naming the option.
    static std::vector<int> parse (const juce::String& list, const char* option);

    // How many channels the chain gets from a file of `available`; throws a usage CommandError,
    // naming the options, when the choice does not fit the file.
    int channelsFrom (int available, const juce::File& file) const;
    // Whether a file of `available` channels has what is named; one of one or two that does not is taken whole.
    bool fits (int available) const;
    // Writes the chosen channels of count frames of `from` into `to`, which has channelsFrom's many.
    void apply (const juce::AudioBuffer<float>& from, juce::AudioBuffer<float>& to, int count) const;
    // For the summary, or empty when the file goes in as it is: "channels 1,2 of 4", "mixed to mono".
    juce::String describe (int available) const;
};
