#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace kel
{
// The values a group of linked instances in one process share.
struct LinkStore
{
    std::array<std::atomic<float>, 32> values {};
    std::atomic<int> generation { 0 };
    std::atomic<int> members { 0 };
};

// The process-wide store of a link group; it outlives every instance.
template <int group>
LinkStore& linkStore()
{
    static LinkStore store;
    return store;
}

// Keeps the given parameters equal across the instances whose `link` reads "Linked": a local
// change is published to the group, a change by another member is taken in (every 100 ms, on the
// message thread).
class InstanceLink
{
public:
    InstanceLink (juce::AudioProcessorValueTreeState& params, LinkStore& store, const juce::StringArray& ids);
    ~InstanceLink();

    // A copy would leave the group once more than it joined.
    InstanceLink (const InstanceLink&) = delete;
    InstanceLink& operator= (const InstanceLink&) = delete;

    // Runs first in every tick.
    std::function<void()> onTick;

    // The 100 ms tick; its owner runs it on the message thread.
    void tick();

private:
    void publish();
    void adopt();

    LinkStore& store;
    std::atomic<float>* linkValue;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<float> shadow;
    int seenGeneration = 0;
    bool joined = false;
};
} // namespace kel
