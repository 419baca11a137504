/*
 * Stacks a name label over a slider that bind() ties to one plugin parameter.
 */
#include "eqeditor/MiniBar.h"
#include "editor/Palette.h"

namespace kel
{
MiniBar::MiniBar (const char* name, const char* unit)
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (10.5f, juce::Font::bold));
    nameLabel.setColour (juce::Label::textColourId, kCream.withAlpha ((juce::uint8) 0xCC));

    slider.setSliderStyle (juce::Slider::LinearBar);
    slider.setTextValueSuffix (juce::String (" ") + unit);
    // A press keeps the value; a drag moves it from where it was, 400 px for the whole range.
    slider.setSliderSnapsToMousePosition (false);
    slider.setMouseDragSensitivity (400);
    slider.setColour (juce::Slider::trackColourId, kCyan.withAlpha ((juce::uint8) 0x8C));
    slider.setColour (juce::Slider::backgroundColourId, kBg);
    slider.setColour (juce::Slider::textBoxTextColourId, kCream);
    slider.setColour (juce::Slider::textBoxOutlineColourId, kCream.withAlpha ((juce::uint8) 0x40));

    addAndMakeVisible (nameLabel);
    addAndMakeVisible (slider);
}

void MiniBar::bind (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    // The old attachment must go first. Otherwise it would still be listening while the new one
    // sets the slider, and could write that value to the old parameter.
    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, slider);
}

void MiniBar::resized()
{
    // Height is handed out from the top: label, gap, bar. At 30 px the bar gets 12; at 10 px the
    // label takes everything and the bar is empty.
    int rest = getHeight();
    const int labelHeight = std::min (rest, 16);
    rest -= labelHeight;
    const int gap = std::min (rest, 2);
    rest -= gap;
    nameLabel.setBounds (0, 0, getWidth(), labelHeight);
    barArea = { 0, labelHeight + gap, getWidth(), std::min (rest, 20) };
    slider.setBounds (barArea);
}

void MiniBar::paint (juce::Graphics& g)
{
    // Paints the read-out where the slider lies. Children are drawn over their parent, so it can
    // be seen only while the slider is not visible.
    if (! showAuto)
        return;
    g.setColour (kBg);
    g.fillRect (barArea);
    g.setColour (kCyan.withAlpha ((juce::uint8) 0x59));
    g.drawRect (barArea.toFloat(), 1.0f);
    g.setColour (kCyan);
    g.setFont (juce::Font (13.0f, juce::Font::plain));
    g.drawText (autoText ? autoText() : juce::String ("auto"), barArea, juce::Justification::centred, true);
}
} // namespace kel
