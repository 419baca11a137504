#pragma once

#include "editor/FrameTick.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kel
{
// The window the host shows: the real editor drawn at 100, 85 or 75 % below a 26-pixel bar
// whose button cycles the size. The choice is kept for the user in `uiScaleFile()`.
class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int barHeight = 26;

    ScaledEditor (juce::AudioProcessor& processor, juce::AudioProcessorEditor* inner);
    ~ScaledEditor() override = default;

    void apply();
    float getScale() const noexcept { return scale; }
    // Shows the window at a scale without remembering it (snapshots use it).
    void setScale (float newScale);
    juce::Component& getInner() noexcept { return *inner; }
    juce::TextButton& getScaleButton() noexcept { return scaleButton; }
    // Runs work of the processor's on this window's frames while it is on screen.
    void runOnFrames (double periodMs, std::function<void()> work);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    void cycle();

    std::unique_ptr<juce::Component> inner;
    juce::TextButton scaleButton; // declared after `inner`, so it goes first
    float scale = 1.0f;
    bool applying = false;
    std::optional<FrameTick> processorWork;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};

// The one-line file that remembers the window size of every instance: "100", "85" or "75".
juce::File uiScaleFile();
// The scale a window-size file's text asks for: 0.85, 0.75, or 1 for anything else.
float scaleFromText (const juce::String& text);
} // namespace kel
