#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kel
{
// Snapshot undo over a fixed list of parameters: gestures push the normalised values before
// they change anything, and undo writes back the newest snapshot that differs from the present.
class ParamUndo
{
public:
    static constexpr size_t depth = 40;

    std::vector<float> now (juce::AudioProcessorValueTreeState& state) const;
    void push (juce::AudioProcessorValueTreeState& state);
    // Restores the newest snapshot that would change something, each parameter as its own host
    // gesture; returns false when there was none.
    bool undo (juce::AudioProcessorValueTreeState& state);
    // Whether an undo would do anything worth a lit button.
    bool canUndo (juce::AudioProcessorValueTreeState& state) const;

    juce::StringArray ids;
    std::vector<std::vector<float>> stack;
};
} // namespace kel
