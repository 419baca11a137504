#pragma once

#include "editor/FrameTick.h"
#include "eq/DynEq.h"
#include "eqeditor/MiniBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kel
{
// The panel under the EQ graph for the selected band: its shape and DYN switch, and while the
// band is dynamic its range, threshold, attack and release with AUTO and two live meters.
class DynPanel : public juce::Component
{
public:
    static constexpr int compactWidth = 226;
    static constexpr int wideWidth = 830;
    static constexpr int panelHeight = 62;

    DynPanel (juce::AudioProcessorValueTreeState& tree, DynEq* dynEq);

    float par (const char* suffix) const;
    void setPar (const char* suffix, float value);
    void goManual (bool withThreshold);
    void layout();
    static float autoAttackMs (float hz);
    static float autoReleaseMs (float hz);
    // The line beside the band's number: its frequency, and its Q or shelf slope.
    juce::String subtitle() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    // The 50 ms refresh of the live figures.
    void tick();

    std::function<void()> onLayout;
    int band = -1;
    juce::TextButton dynButton { "DYN" };
    juce::TextButton autoButton { "AUTO" };
    bool dragging = false;
    MiniBar rangeBar { "Range", "dB" };
    MiniBar thresholdBar { "Threshold", "dB" };
    MiniBar attackBar { "Attack", "ms" };
    MiniBar releaseBar { "Release", "ms" };
    juce::ComboBox typeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> typeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> dynAttachment;
    juce::Rectangle<int> thresholdZone;
    bool gainType = true;

private:
    juce::RangedAudioParameter* parameter (const char* suffix) const;
    bool isAuto (const char* suffix) const { return par (suffix) > 0.5f; }
    bool dynamicShown() const { return gainType && dynButton.getToggleState(); }
    float live (const std::array<std::atomic<float>, DynEq::numBands>& values) const;
    bool inThresholdStrip (juce::Point<int> p) const;
    void setThresholdFromX (int x);
    juce::String drawn() const;

    juce::AudioProcessorValueTreeState& tree;
    DynEq* dynEq;
    juce::String painted;
    FrameTick frames { *this, 50.0, [this] { tick(); } };
};
} // namespace kel
