/*
 * Places the editor's child components and decides on each tick which parts of the window need
 * redrawing. Layout takes cell coordinates relative to the grid and adds the width of the left
 * panel and the height of the header. A tick places the small toggles, refreshes button texts,
 * moves the main meter's level and then compares the new state with the values that painting
 * recorded. Because painting writes those values, a difference keeps asking for a repaint until
 * the area has been drawn.
 */
#include "editor/Editor.h"
#include "editor/Palette.h"

namespace kel
{
void Editor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int left = std::min (w, panelWidth);
    const int top = std::min (h, headerHeight);
    int aw = w - left;
    const int ah = h - top;

    // The side meters keep their columns first; the main meter takes what is left.
    for (auto meter = meters.rbegin(); meter != meters.rend(); ++meter)
    {
        // Going backwards puts the last meter at the right edge. With a width of 800 and one side
        // meter, aw starts at 610: the side bar begins at 751, 22 pixels wide, and the main
        // meter's bar at 678.
        const int c = std::min (aw, sideMeterWidth);
        meter->bar = { left + aw - c + 27, top + 18, std::max (c - 54, 0), std::max (ah - 44, 0) };
        aw -= c;
    }
    const int c = std::min (aw, 70);
    meterBounds = { left + aw - c + 24, top + 18, std::max (c - 48, 0), std::max (ah - 44, 0) };

    if (bypassButton != nullptr)
        bypassButton->setBounds (columns * cellWidth + 84, 11, 98, 24);

    for (auto* cell : controls)
    {
        const int x = left + cell->x;
        const int y = top + cell->y;
        const int lh = std::min (cell->height, 18);
        const int m = y + lh;
        int ch = cell->height - lh;
        cell->label.setBounds (x, y, cellWidth, lh);

        if (cell->hasBypass)
        {
            // A default cell of 122 has 104 left under its label; the switch takes the bottom 20
            // and the knob keeps 84. This branch relies on both widgets existing.
            const int bh = std::min (ch, 20);
            ch -= bh;
            cell->button->setBounds (x + 14, m + ch - (20 - bh) / 2, 76, 20);
            cell->slider->setBounds (x, m, cellWidth, ch);
        }
        else
        {
            if (cell->slider != nullptr)
                cell->slider->setBounds (x, m, cellWidth, ch);
            if (cell->button != nullptr)
            {
                cell->button->setBounds (x + 6, m + (ch - 28) / 2, 92, 28);
                if (cell->slider == nullptr)
                    cell->label.setBounds (x, m + (ch - 18) / 2 - 27, cellWidth, 18);
                if (cell->grouped)
                {
                    // Narrower than an ungrouped button, which leaves 7 pixels to the group's
                    // frame, drawn 3 pixels inside the cells' outer edges.
                    cell->button->setBounds (x + 10, m + (ch - 28) / 2, 84, 28);
                    cell->label.setBounds (x, m + (ch - 18) / 2 - 27, cellWidth, 18);
                }
            }
        }
        if (cell->combo != nullptr)
        {
            cell->combo->setBounds (x + 6, m + (ch - 26) / 2, 92, 26);
            cell->label.setBounds (x, m + ch / 2 - 36, cellWidth, 18);
        }
    }
}

void Editor::placeRings()
{
    for (size_t i = 0; i < minis.size(); ++i)
    {
        auto& mini = minis[i];
        const auto& label = mini.control->label;
        const int n = mini.button->getButtonText().length();
        const int w = n < 2 ? 18 : (n <= 4 ? 32 : 40);

        bool leftSide = false;
        for (size_t j = 0; j < i; ++j)
            leftSide = leftSide || minis[j].control == mini.control;

        const int t = juce::roundToInt (label.getFont().getStringWidthFloat (label.getText()));
        const auto b = label.getBounds();
        const int centre = b.getX() + b.getWidth() / 2;
        // A control's first toggle goes right of its label, a later one left. For a label from 190
        // to 294 with 40 pixels of text, an 18-pixel toggle lands at 280 or 186; longer text
        // pushes it outwards.
        const int x = leftSide ? std::min (centre - (t / 2 + w) - 4, b.getX() - 4)
                               : std::max (centre + t / 2 + 4, b.getRight() - w + 4);
        mini.button->setBounds (x, b.getY() + 2, w, 14);
        mini.button->setVisible (label.isVisible());
    }
}

void Editor::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getEventRelativeTo (this).getPosition();
    for (auto* cell : controls)
    {
        if (cell->slider == nullptr || ! cell->slider->getBounds().contains (position))
            continue;

        // For an awake knob whose bypass value is above one half, the press instead sends 0
        // through the cell's attachment as one complete gesture, begin and end included.
        if (cell->dimmed)
        {
            // The first press only wakes a sleeping knob; the next one turns it.
            cell->dimmed = false;
            cell->slider->setAlpha (1.0f);
            cell->label.setAlpha (1.0f);
            cell->slider->setInterceptsMouseClicks (true, true);
        }
        else if (cell->bypassParam != nullptr && cell->bypassParam->getValue() > 0.5f)
            cell->attachment->setValueAsCompleteGesture (0.0f);
        return;
    }
}

void Editor::refreshStatus (ButtonStatus& record, juce::TextButton& button)
{
    auto text = record.status ? record.status() : juce::String();
    const bool alert = text.startsWith ("!");
    if (alert)
        text = text.substring (1);
    if (text.isNotEmpty() && text != button.getButtonText())
    {
        button.setButtonText (text);
        button.repaint();
    }

    const bool phase = (juce::Time::getMillisecondCounter() / 400) % 2 == 1;
    // A steady state without an alert leaves here with the colours untouched. During an alert the
    // phase flips every 400 ms, and the colours are set again only on a flip.
    if (alert == record.lastAlert && (! alert || phase == record.lastPhase))
        return;

    // Taken at the first alert, before these two colours are overwritten, so that the resting look
    // can return when the alert ends.
    if (! record.coloursSaved)
    {
        record.savedButton = button.findColour (juce::TextButton::buttonColourId);
        record.savedTextOff = button.findColour (juce::TextButton::textColourOffId);
        record.coloursSaved = true;
    }
    record.lastAlert = alert;
    record.lastPhase = phase;
    // The hue and saturation of the orange that marks dynamic activity.
    const auto colour = alert ? juce::Colour::fromHSV (0.08156028f, 0.7372549f, phase ? 0.45f : 1.0f, 1.0f) : kCyan;
    button.setColour (juce::TextButton::buttonOnColourId, colour);
    button.setColour (juce::TextButton::buttonColourId, alert ? colour : record.savedButton);
    button.setColour (juce::TextButton::textColourOffId,
                      alert ? button.findColour (juce::TextButton::textColourOnId) : record.savedTextOff);
    button.repaint();
}

void Editor::tick()
{
    const int w = getWidth(), h = getHeight();
    if (processor.getLatencySamples() != lastLatency && w > 0 && h > 0)
        repaint (0, 0, w, std::min (h, headerHeight));

    placeRings();

    for (auto& record : buttonStatuses)
        for (auto* cell : controls)
            if (cell->paramId == record.controlId && cell->button != nullptr)
                refreshStatus (record, *cell->button);

    const float v = std::max (meterSource ? meterSource() : 0.0f, 0.0f);
    // Rises at once and falls by a fifth of the gap per tick: from 10 with a source at 0 it goes
    // to 8, 6.4, 5.12. This has to precede the meter comparison below.
    meterLevel = v > meterLevel ? v : 0.8f * meterLevel + 0.2f * v;

    repaintMovedMeters();
    repaintMovedArcs();
}

namespace
{
// Under a tenth of a pixel a bar's edge shows no change worth a repaint; without this margin a
// level that settles slowly would keep a silent window repainting.
bool edgeMoved (float edge, float paintedEdge)
{
    // Measured against the last drawn edge, not the last tick, so slow drift adds up: at 0.04
    // pixels a tick, the third tick asks for a repaint.
    return std::abs (edge - paintedEdge) > 0.1f;
}

// A meter's bar with its scale on the left and its captions above and below.
juce::Rectangle<int> meterArea (juce::Rectangle<int> bar)
{
    const auto area = bar.expanded (30, 22);
    return area.withSize (std::max (area.getWidth(), 0), std::max (area.getHeight(), 0));
}
} // namespace

void Editor::repaintMovedMeters()
{
    if (edgeMoved (mainMeterEdge(), paintedMeterEdge) || mainMeterText() != paintedMeterText)
        repaint (meterArea (meterBounds));

    for (auto& meter : meters)
    {
        const float value = meter.value ? meter.value() : meter.low;
        if (edgeMoved (sideMeterEdge (meter, value), meter.paintedEdge) || sideMeterText (meter, value) != meter.paintedText)
            repaint (meterArea (meter.bar));
    }
}

// An arc's smoothing advances as it is drawn; this asks what the next drawing would show.
void Editor::repaintMovedArcs()
{
    for (auto& record : knobThresholds)
    {
        const float level = juce::jlimit (0.0f, 1.0f, record.activity ? record.activity() : 0.0f);
        // Must stay the same formula as in paintOverChildren, which stores the result. From 0.2
        // with no activity the next value is 0.17; that step of 0.03 is above the limit, so the
        // knob is repainted.
        const float next = level > record.smoothed ? level : record.smoothed * 0.85f + level * 0.15f;
        const bool shown = next > 0.004f || record.smoothed > 0.004f;
        if (! shown || std::abs (next - record.smoothed) <= 0.001f)
            continue;
        for (auto* cell : controls)
            if (cell->paramId == record.controlId && cell->slider != nullptr && cell->slider->isVisible())
                repaint (cell->slider->getBounds().expanded (4));
    }
}
} // namespace kel
