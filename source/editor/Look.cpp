/*
 * Gives buttons, combo boxes and rotary knobs their look, by setting default colours and by
 * replacing the drawing callbacks that JUCE calls for these widgets. Two component properties
 * choose variants: "kelFlat" a flat button background and "kelPower" a power symbol beside the
 * text. Shapes are computed from the size passed in or the widget's own bounds, with sizes clamped
 * at zero where a small widget would make them negative. The track geometry of the knob is also
 * relied on by the editor, which draws its activity arcs over it.
 */
#include "editor/Look.h"
#include "editor/Palette.h"

namespace kel
{
namespace
{
juce::Rectangle<float> reducedClamped (juce::Rectangle<float> r, float by)
{
    return { r.getX() + by, r.getY() + by, std::max (r.getWidth() - 2.0f * by, 0.0f),
             std::max (r.getHeight() - 2.0f * by, 0.0f) };
}

juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, const juce::PathStrokeType& stroke)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, stroke);
}
} // namespace

Look::Look()
{
    setColour (juce::Slider::textBoxTextColourId, kCream);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, kCream);
    setColour (juce::ComboBox::backgroundColourId, kPanel);
    setColour (juce::ComboBox::textColourId, kCream);
    setColour (juce::ComboBox::outlineColourId, kCyan.withAlpha ((juce::uint8) 0x80));
    setColour (juce::ComboBox::arrowColourId, kCyan);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::textColourId, kCream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kCyan.withAlpha ((juce::uint8) 0x4C));
    setColour (juce::TextButton::buttonColourId, kPanel);
    setColour (juce::TextButton::buttonOnColourId, kCyan);
    setColour (juce::TextButton::textColourOffId, kCream);
    // The dark background colour serves as text colour here, for contrast with the cyan fill of a
    // button that is on.
    setColour (juce::TextButton::textColourOnId, kBg);
    setColour (juce::ComboBox::buttonColourId, kPanel);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background, bool over,
                                 bool down)
{
    const auto enabledAlpha = button.isEnabled() ? 1.0f : 0.5f;
    const bool on = button.getToggleState();

    if (button.getProperties().contains ("kelFlat"))
    {
        const auto r = reducedClamped (button.getLocalBounds().toFloat(), 0.75f);
        // Disabling halves the opacity of the fill; the outline keeps its strength.
        auto c = background.withMultipliedAlpha (enabledAlpha);
        if (down)
            c = c.brighter (0.12f);
        else if (over)
            c = c.brighter (0.06f);
        g.setColour (c);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (on ? juce::Colours::white.withAlpha ((juce::uint8) 0x59) : kCream.withAlpha ((juce::uint8) 0x52));
        g.drawRoundedRectangle (r, 6.0f, 0.7f);
        return;
    }

    // One pixel is trimmed at the bottom to leave room for the shadow. A button of 92 by 28 gets a
    // body of 91 by 26, from 0.5 to 26.5, with the shadow from 1.5 to 27.5.
    const auto r = reducedClamped (button.getLocalBounds().toFloat().withTrimmedBottom (1.0f), 0.5f);
    const auto corner = std::min (r.getHeight() * 0.5f, 6.0f);
    auto c = background.withMultipliedAlpha (enabledAlpha);
    if (over && ! down)
        c = c.brighter (0.08f);

    if (! down)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x61));
        g.fillRoundedRectangle (r.withPosition (0.5f, 1.5f), corner);
    }
    // A pressed button loses its shadow and sits half a pixel lower, and the swapped gradient
    // below lights it from underneath, so it looks pushed in.
    const auto body = r.withPosition (0.5f, down ? 1.0f : 0.5f);

    auto top = on ? c.brighter (0.14f) : c.brighter (0.13f);
    auto bottom = on ? c.darker (0.14f) : c.darker (0.2f);
    if (down)
        std::swap (top, bottom);
    g.setGradientFill (juce::ColourGradient::vertical (top, body.getY(), bottom, body.getBottom()));
    g.fillRoundedRectangle (body, corner);

    if (! down)
    {
        // The clip cuts the outline down to a strip at the top, which leaves a highlight along the
        // upper edge. The saved state must be restored before the final outline, or that would be
        // clipped as well.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (juce::roundToInt (body.getX()), juce::roundToInt (body.getY()),
                            juce::roundToInt (body.getWidth()), juce::roundToInt (std::max (corner, 2.0f)));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (on ? 0x38 : 0x12)));
        g.drawRoundedRectangle (reducedClamped (body, 0.6f), corner, 1.0f);
    }

    // Buttons borrow the combo box outline colour, so both kinds of widget share one border; a
    // button that is on has none.
    g.setColour (on ? juce::Colours::transparentBlack : button.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (body, corner, 1.0f);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool over, bool down)
{
    if (! button.getProperties().contains ("kelPower"))
    {
        LookAndFeel_V4::drawButtonText (g, button, over, down);
        return;
    }

    const auto h = (float) button.getHeight();
    const bool on = button.getToggleState();
    // At a height of 24 the symbol is 13 wide with its centre at (15.5, 12.5), and the text starts
    // at 25, to the right of it.
    const auto d = std::min (h - 10.0f, 13.0f);
    const auto radius = d * 0.5f;
    const auto cx = 9.0f + radius;
    const auto cy = h * 0.5f + 0.5f;

    g.setColour (on ? juce::Colours::white : kCyan);
    // Angles run clockwise from the top, so leaving out 0.62 radians on both sides opens a gap
    // there, about 71 degrees wide, for the vertical bar of the symbol.
    strokeArc (g, cx, cy, radius, 0.62f, juce::MathConstants<float>::twoPi - 0.62f, roundStroke (1.6f));
    g.drawLine (cx, cy - radius - 1.5f, cx, cy - 0.5f, 1.6f);

    g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    const auto textX = (int) (d + 12.0f);
    g.drawText (button.getButtonText(), textX, 0, std::max (std::max (button.getWidth() - textX, 0) - 5, 0),
                button.getHeight(), juce::Justification::centred, true);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const juce::Rectangle<float> r { 0.75f, 0.75f, std::max (w - 1.5f, 0.0f), std::max (h - 1.5f, 0.0f) };
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 5.0f, 0.7f);

    juce::Path arrow;
    // The arrow keeps a fixed distance from the right edge, centred 15 pixels from it; the button
    // area that JUCE passes in is not used.
    arrow.startNewSubPath (w - 19.0f, h / 2.0f - 2.0f);
    arrow.lineTo (w - 15.0f, h / 2.0f + 2.0f);
    arrow.lineTo (w - 11.0f, h / 2.0f - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 0xE6 : 0x33)));
    g.strokePath (arrow, roundStroke (1.5f));
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                             float endAngle, juce::Slider& slider)
{
    const juce::Rectangle<float> b { (float) x + 6.0f, (float) y + 6.0f, (float) std::max (width - 12, 0),
                                     (float) std::max (height - 12, 0) };
    const auto size = std::min (b.getWidth(), b.getHeight());
    const auto cx = b.getCentreX();
    const auto cy = b.getCentreY();
    // An area of 104 by 84 leaves a size of 72 after the inset: the knob's body gets the radius 25
    // and the track 33. The 5-pixel track stroke then begins 5.5 pixels outside the body.
    const auto R = (size - 22.0f) * 0.5f;
    const auto angle = startAngle + position * (endAngle - startAngle);

    {
        const auto shadowRadius = R + 8.0f;
        juce::ColourGradient shadow (juce::Colours::black.withAlpha ((juce::uint8) 0x99), cx, cy + 3.5f,
                                     juce::Colours::transparentBlack, cx + shadowRadius, cy + 3.5f, true);
        // Keeps the shadow dark until just inside the rim and then fades it out: with R at 25 the
        // stop lies at 0.70 of the shadow's radius. The limit is needed because R turns negative
        // below a size of 22, and a gradient stop has to lie between 0 and 1.
        shadow.addColour (juce::jlimit (0.0, 1.0, 0.92 * R / shadowRadius), juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - shadowRadius, cy + 3.5f - shadowRadius, std::max (2.0f * shadowRadius, 0.0f),
                       std::max (2.0f * shadowRadius, 0.0f));
    }

    const auto trackRadius = size * 0.5f - 3.0f;
    g.setColour (kPanel.brighter (0.25f));
    strokeArc (g, cx, cy, trackRadius, startAngle, endAngle, roundStroke (5.0f));
    // The check looks at colours set on this slider itself. Calling findColour alone would return
    // the look's default for sliders without one, and cyan would not be used.
    g.setColour (slider.isColourSpecified (juce::Slider::rotarySliderFillColourId)
                     ? slider.findColour (juce::Slider::rotarySliderFillColourId)
                     : kCyan);
    strokeArc (g, cx, cy, trackRadius, startAngle, angle, roundStroke (5.0f));

    const auto bodyDiameter = std::max (2.0f * R, 0.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF4A546C), cx, cy - R, juce::Colour (0xFF07090D), cx, cy + R, false));
    g.fillEllipse (cx - R, cy - R, bodyDiameter, bodyDiameter);

    // The rim between body and cap is 11 percent of the radius but at least 2 pixels, so it stays
    // visible on small knobs: 2.75 for a radius of 25, 2 for a radius of 10.
    const auto inset = std::max (R * 0.11f, 2.0f);
    const auto capDiameter = std::max (2.0f * R - 2.0f * inset, 0.0f);
    const auto capRadius = capDiameter / 2.0f;
    juce::ColourGradient cap (juce::Colour (0xFF353D52), cx - 0.4f * capRadius, cy - 0.55f * capRadius,
                              juce::Colour (0xFF10131C), cx + 0.5f * capRadius, cy + 1.05f * capRadius, true);
    cap.addColour (0.55, juce::Colour (0xFF1C2130));
    g.setGradientFill (cap);
    g.fillEllipse (cx - R + inset, cy - R + inset, capDiameter, capDiameter);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x29));
    // The light arc is centred on the top of the cap and the dark one below on its bottom, at pi
    // plus and minus 1.1. Together they suggest light from above.
    strokeArc (g, cx, cy, capRadius - 0.8f, -1.25f, 1.25f, juce::PathStrokeType (1.2f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    strokeArc (g, cx, cy, capRadius - 0.8f, 2.0415926f, 4.2415929f, juce::PathStrokeType (1.2f));

    // The pointer is modelled upright around the origin, so the rotation must come before the move
    // to the knob's centre; in the other order it would swing around the component's corner.
    const auto pointerTransform = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path shadowPointer;
    // One pixel longer at both ends and 1.1 wider on both sides than the pointer, which leaves a
    // dark border. With a cap radius of 22.25 the pointer runs from 19.25 to about 8.1 pixels from
    // the centre.
    shadowPointer.addRoundedRectangle (-2.6f, 2.0f - capRadius, 5.2f, 2.0f + capRadius / 2.0f, 2.6f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.fillPath (shadowPointer, pointerTransform);
    juce::Path pointer;
    pointer.addRoundedRectangle (-1.5f, 3.0f - capRadius, 3.0f, capRadius / 2.0f, 1.5f);
    g.setColour (kCream);
    g.fillPath (pointer, pointerTransform);
}
} // namespace kel
