/*
 * Edits the selected band's parameters and draws the equaliser's live level, threshold and gain
 * offset. Parameter access goes through the band index, so with band at -1 reads give 0 and writes
 * do nothing. layout() settles which controls show and how wide the panel is, then tells the
 * owner. tick() polls for changes made elsewhere and repaints only when something drawn has
 * changed.
 */
#include "eqeditor/DynPanel.h"
#include "Parameters.h"
#include "editor/Palette.h"
#include "eq/FreeEq.h"

namespace kel
{
DynPanel::DynPanel (juce::AudioProcessorValueTreeState& parameters, DynEq* equaliser) : tree (parameters), dynEq (equaliser)
{
    dynButton.setClickingTogglesState (true);
    dynButton.setColour (juce::TextButton::buttonColourId, kPanel);
    dynButton.setColour (juce::TextButton::buttonOnColourId, kDynOrange);
    dynButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xBF));
    dynButton.setColour (juce::TextButton::textColourOnId, kBg);
    // State changes include toggles made by the attachment, so the panel widens or shrinks also
    // when the host moves the parameter.
    dynButton.onStateChange = [this] { layout(); };
    addAndMakeVisible (dynButton);

    // This button doesn't toggle itself on a click. tick() lights it when all three automatic
    // settings are on.
    autoButton.setColour (juce::TextButton::buttonColourId, kPanel);
    autoButton.setColour (juce::TextButton::buttonOnColourId, kCyan);
    autoButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xBF));
    autoButton.setColour (juce::TextButton::textColourOnId, kBg);
    autoButton.onClick = [this] {
        // With only one or two settings automatic, a click turns all three on. Only from fully
        // automatic does it go manual.
        if (band >= 0 && isAuto ("athr") && isAuto ("aatt") && isAuto ("arel"))
            goManual (true);
        else
        {
            setPar ("athr", 1.0f);
            setPar ("aatt", 1.0f);
            setPar ("arel", 1.0f);
        }
    };
    addChildComponent (autoButton);

    for (auto* bar : { &rangeBar, &thresholdBar, &attackBar, &releaseBar })
        addChildComponent (bar);

    // The items keep the order of FreeEq::Type, because the parameter's value serves as that type.
    // IDs start at 1 as a ComboBox reserves 0 for no selection.
    typeBox.addItemList ({ "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Air" }, 1);
    typeBox.setColour (juce::ComboBox::backgroundColourId, kBg);
    typeBox.setColour (juce::ComboBox::textColourId, kCream);
    typeBox.setColour (juce::ComboBox::outlineColourId, kCream.withAlpha ((juce::uint8) 0x40));
    typeBox.setTooltip ("Shape of this band. Air adds a gentle parallel lift of the highs.");
    addAndMakeVisible (typeBox);

    // The threshold shown in automatic mode is the one the equaliser reports, while attack and
    // release are worked out here from the band's frequency.
    thresholdBar.autoText = [this] {
        return band < 0 ? juce::String() : juce::String (live (dynEq->liveThresholdDb), 1) + " dB";
    };
    attackBar.autoText = [this] { return band < 0 ? juce::String() : juce::String (autoAttackMs (par ("f")), 1) + " ms"; };
    releaseBar.autoText = [this] {
        return band < 0 ? juce::String() : juce::String (juce::roundToInt (autoReleaseMs (par ("f")))) + " ms";
    };
    setSize (compactWidth, panelHeight);
}

float DynPanel::autoAttackMs (float hz)
{
    // 100 Hz and below give 20 ms, 1 kHz gives 2 ms, and from 2 kHz up it stays at 1 ms. The floor
    // of 20 Hz also prevents a division by the 0 that par() returns without a parameter.
    return juce::jlimit (1.0f, 20.0f, 2000.0f / std::max (hz, 20.0f));
}

float DynPanel::autoReleaseMs (float hz)
{
    // 20 Hz gives 400 ms, 50 Hz gives 160 ms, and from 200 Hz up it stays at 40 ms.
    return juce::jlimit (40.0f, 400.0f, 8000.0f / std::max (hz, 20.0f));
}

juce::RangedAudioParameter* DynPanel::parameter (const char* suffix) const
{
    return band >= 0 ? tree.getParameter (FreeEq::pid (band, suffix, "fq")) : nullptr;
}

float DynPanel::par (const char* suffix) const
{
    auto* p = parameter (suffix);
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

void DynPanel::setPar (const char* suffix, float value)
{
    if (auto* p = parameter (suffix))
        setAsGesture (*p, p->convertTo0to1 (value));
}

float DynPanel::live (const std::array<std::atomic<float>, DynEq::numBands>& values) const
{
    // Relaxed loads are enough, as each value is only displayed and nothing else is ordered by it.
    return band >= 0 && band < DynEq::numBands ? values[(size_t) band].load (std::memory_order_relaxed) : 0.0f;
}

void DynPanel::goManual (bool withThreshold)
{
    if (band < 0)
        return;
    const float hz = par ("f");
    // Copies the automatic figures into the manual parameters, so the controls start from the
    // values last shown. A setting that was already manual keeps its value.
    if (isAuto ("aatt"))
        setPar ("att", autoAttackMs (hz));
    if (isAuto ("arel"))
        setPar ("rel", autoReleaseMs (hz));
    // A drag on the threshold strip passes false, because it writes its own threshold straight
    // afterwards. The clamp is needed as a learned threshold can start far below -70 dB.
    if (withThreshold && isAuto ("athr"))
        setPar ("thr", juce::jlimit (-70.0f, 0.0f, live (dynEq->liveThresholdDb)));
    // The flags are cleared last, since the tests above need to see which settings were still
    // automatic.
    setPar ("athr", 0.0f);
    setPar ("aatt", 0.0f);
    setPar ("arel", 0.0f);
}

void DynPanel::layout()
{
    // High and low pass have no gain to move, so DYN is disabled for them. Its toggle state stays,
    // and the bars return when the type changes back.
    dynButton.setEnabled (gainType);
    dynButton.setAlpha (gainType ? 1.0f : 0.35f);
    const bool dynamic = dynamicShown();
    for (juce::Component* c : { (juce::Component*) &rangeBar, (juce::Component*) &thresholdBar, (juce::Component*) &attackBar,
                                (juce::Component*) &releaseBar, (juce::Component*) &autoButton })
        c->setVisible (dynamic);
    setSize (dynamic ? wideWidth : compactWidth, panelHeight);
    // setSize() calls resized() only when the size changes, so this call places the controls in
    // the other case too.
    resized();
    // The owner centres the panel by its width, so it must hear of this after the size is set.
    if (onLayout)
        onLayout();
}

void DynPanel::resized()
{
    const int w = std::max (getWidth() - 20, 0), h = std::max (getHeight() - 16, 0);
    const int d = std::min (w, 206);
    const int c = std::min (w, 54);
    const int buttonY = 8 + (h - 24) / 2;
    dynButton.setBounds (10 + d - c - (54 - c) / 2, buttonY, 54, 24);
    typeBox.setBounds (12, 30, 106, 22);

    // The bars are hidden in the compact form and simply keep their old bounds.
    if (! dynamicShown())
        return;
    int x = 10 + d, rest = w - d;
    // Hands out widths from left to right until the space runs out. At the full 830 pixels 604 are
    // left for the 616 asked for, so the release bar gets 112 instead of 124 and the right margin
    // stays at 10.
    const auto take = [&] (int nominal) {
        const int width = std::min (nominal, rest);
        const int at = x;
        x += width;
        rest -= width;
        return std::make_pair (at, width);
    };
    take (14);
    const auto [rangeX, rangeW] = take (124);
    rangeBar.setBounds (rangeX, 8, rangeW, 38);
    take (14);
    const auto [slotX, slotW] = take (50);
    autoButton.setBounds (slotX + (slotW - 50) / 2, buttonY, 50, 24);
    take (14);
    const auto [thresholdX, thresholdW] = take (124);
    thresholdBar.setBounds (thresholdX, 8, thresholdW, 38);
    take (14);
    const auto [attackX, attackW] = take (124);
    attackBar.setBounds (attackX, 8, attackW, 38);
    take (14);
    const auto [releaseX, releaseW] = take (124);
    releaseBar.setBounds (releaseX, 8, releaseW, 38);
    thresholdZone = { thresholdBar.getX(), thresholdBar.getBottom() + 3, thresholdBar.getWidth(), 5 };
}

void DynPanel::tick()
{
    if (band < 0)
        return;
    // The type can change through the box or the host without a call to this panel, so it is
    // polled here.
    const int t = juce::roundToInt (par ("t"));
    if (const bool newGainType = t != 3 && t != 4; newGainType != gainType)
    {
        gainType = newGainType;
        layout();
    }
    // Sending a notification would run onClick and switch the settings that this only displays.
    autoButton.setToggleState (isAuto ("athr") && isAuto ("aatt") && isAuto ("arel"), juce::dontSendNotification);
    for (auto [bar, suffix] : { std::make_pair (&thresholdBar, "athr"), std::make_pair (&attackBar, "aatt"),
                                std::make_pair (&releaseBar, "arel") })
        if (const bool automatic = isAuto (suffix); automatic != bar->showAuto)
        {
            bar->showAuto = automatic;
            bar->slider.setVisible (! automatic);
            bar->repaint();
        }
    // Comes after the bars are updated, because drawn() reads their showAuto.
    if (const auto now = drawn(); now != painted)
    {
        painted = now;
        repaint();
    }
}

// The texts and live values the panel and its bars draw, the values to a tenth of a pixel of
// their strips.
juce::String DynPanel::drawn() const
{
    juce::String text;
    text << band << '|' << subtitle() << '|' << (int) dynamicShown() << '|' << par ("rng");
    const auto tenths = [] (float fraction, int width) { return juce::roundToInt (juce::jlimit (0.0f, 1.0f, fraction) * (float) width * 10.0f); };
    if (dynamicShown())
    {
        // A level of -35 dB is half of the strip, or 620 tenths at 124 pixels. Changes below about
        // 0.06 dB therefore cause no repaint.
        text << '|' << tenths ((live (dynEq->liveLevelDb) + 70.0f) / 70.0f, thresholdZone.getWidth())
             << '|' << tenths ((live (dynEq->liveThresholdDb) + 70.0f) / 70.0f, thresholdZone.getWidth());
        // Skips a range near zero, as paint() does, so that the offset is never divided by it.
        if (const float range = par ("rng"); std::abs (range) > 0.05f)
            text << '|' << tenths (live (dynEq->liveGainDb) / range, rangeBar.getWidth());
    }
    for (const auto* bar : { &thresholdBar, &attackBar, &releaseBar })
        if (bar->showAuto && bar->autoText)
            text << '|' << bar->autoText();
    return text;
}

bool DynPanel::inThresholdStrip (juce::Point<int> p) const
{
    // The strip is only 5 pixels high, so the grab area reaches 9 further above and below.
    return thresholdZone.expanded (4, 9).contains (p);
}

void DynPanel::setThresholdFromX (int x)
{
    const int zw = thresholdZone.getWidth() < 2 ? 1 : thresholdZone.getWidth();
    // The strip spans -70 to 0 dB: 62 pixels into a width of 124 gives -35 dB. Positions past
    // either end stay at the limit.
    setPar ("thr", juce::jlimit (-70.0f, 0.0f, (float) (x - thresholdZone.getX()) * 70.0f / (float) zw - 70.0f));
}

void DynPanel::mouseMove (const juce::MouseEvent& e)
{
    const bool over = dynamicShown() && inThresholdStrip (e.getPosition());
    setMouseCursor (over ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void DynPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! dynamicShown())
        return;
    // Remembered from the press, so a drag goes on when the pointer leaves the strip.
    dragging = inThresholdStrip (e.getPosition());
    if (! dragging)
        return;
    // The band has to leave automatic mode before the pointer's position is written as its manual
    // threshold.
    if (isAuto ("athr"))
        goManual (false);
    setThresholdFromX (e.getPosition().x);
}

void DynPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dynamicShown() && dragging)
        setThresholdFromX (e.getPosition().x);
}

void DynPanel::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

juce::String DynPanel::subtitle() const
{
    const float f = par ("f");
    const int t = juce::roundToInt (par ("t"));
    // 440 shows as "440 Hz" and 1500 as "1.50 kHz".
    juce::String text = f >= 1000.0f ? juce::String (f / 1000.0f, 2) + " kHz" : juce::String (juce::roundToInt (f)) + " Hz";
    if (t == 0)
        text << "  Q " << juce::String (par ("q"), 2);
    else if (t == 1 || t == 2)
        text << "  slope " << juce::String (juce::jlimit (0.4f, 2.0f, par ("q")), 2);
    return text;
}

void DynPanel::paint (juce::Graphics& g)
{
    // The half-pixel inset keeps the one-pixel outline sharp and inside the bounds.
    const auto body = juce::Rectangle<float> (0.5f, 0.5f, (float) std::max (getWidth() - 1, 0), (float) std::max (getHeight() - 1, 0));
    g.setColour (kPanel);
    g.fillRoundedRectangle (body, 8.0f);
    g.setColour (kCream.withAlpha ((juce::uint8) 0x40));
    g.drawRoundedRectangle (body, 8.0f, 1.0f);
    if (band < 0)
        return;

    g.setColour (kCream);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("Band " + juce::String (band + 1), 12, 10, 50, 16, juce::Justification::centredLeft, true);

    g.setColour (kCream.withAlpha ((juce::uint8) 0x99));
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    // A shelf's line at 1 kHz and up is a few pixels wider than the gap before the DYN button:
    // squeeze it a little rather than cut its slope off.
    g.drawFittedText (subtitle(), 62, 10, 94, 16, juce::Justification::centredLeft, 1, 0.8f);

    if (! dynamicShown())
        return;
    const auto zone = thresholdZone.toFloat();
    g.setColour (kBg);
    g.fillRect (zone);
    g.setColour (kCyan.withAlpha ((juce::uint8) 0xCC));
    const float level = live (dynEq->liveLevelDb);
    g.fillRect (zone.withWidth (zone.getWidth() * juce::jlimit (0.0f, 1.0f, (level + 70.0f) / 70.0f)));
    g.setColour (kCream);
    const float threshold = live (dynEq->liveThresholdDb);
    // Shifting by 1.5 centres the three-pixel marker on the threshold. It is drawn after the level
    // so that the level can't cover it.
    g.fillRect (zone.getX() + zone.getWidth() * juce::jlimit (0.0f, 1.0f, (threshold + 70.0f) / 70.0f) - 1.5f,
                zone.getY() - 4.0f, 3.0f, zone.getHeight() + 8.0f);

    const auto strip = juce::Rectangle<float> ((float) rangeBar.getX(), (float) rangeBar.getBottom() + 3.0f,
                                               (float) rangeBar.getWidth(), 5.0f);
    g.setColour (kBg);
    g.fillRect (strip);
    const float range = par ("rng");
    if (std::abs (range) > 0.05f)
    {
        g.setColour (kDynOrange);
        // Offset and range share their sign when the band moves towards its range, so cuts fill
        // the strip as boosts do: -3 of -6 dB fills half.
        g.fillRect (strip.withWidth (strip.getWidth() * juce::jlimit (0.0f, 1.0f, live (dynEq->liveGainDb) / range)));
    }
}
} // namespace kel
