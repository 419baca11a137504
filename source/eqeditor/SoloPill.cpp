/*
 * Draws a switch from its arguments alone: on fills it with the colour and darkens the text, off
 * leaves a cream outline on the background.
 */
#include "eqeditor/SoloPill.h"
#include "editor/Palette.h"

namespace kel
{
void SoloPill::paint (juce::Graphics& g, juce::Rectangle<float> area, bool on, juce::Colour colour, const char* text)
{
    g.setColour (on ? colour : kBg);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (on ? colour : kCream.withAlpha ((juce::uint8) 0xCC));
    g.drawRoundedRectangle (area, 4.0f, 1.2f);
    g.setColour (on ? kBg : kCream);
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    g.drawText (text, area, juce::Justification::centred, true);
}
} // namespace kel
