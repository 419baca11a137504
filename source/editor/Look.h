#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kel
{
// The main editor's look: dark panels, cyan accents, cream text, knobs with a lit value arc.
// Buttons read two component properties: "kelFlat" draws them flat, "kelPower" adds a power
// symbol left of the text.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool over, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool over, bool down) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                           float endAngle, juce::Slider& slider) override;
};
} // namespace kel
