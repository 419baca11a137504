/*
 * Handles mouse, wheel and keyboard on the graph by reading and writing the band parameters. A
 * press picks one of several roles in a fixed order: a pill beside a handle, a handle, a new band
 * on a line or at an edge, or a lasso; mouseDrag and mouseUp then act on what it left in grabbed,
 * lassoActive and justAdded. An undo snapshot goes before the first parameter write of an action.
 * The group mask chosen by the lasso is shared by dragging and removal.
 */
#include "eqeditor/FreeEqGraph.h"
#include "Parameters.h"

namespace kel
{
namespace
{
// A right-button click or a Ctrl-click, on every system: JUCE counts Ctrl only on macOS.
bool isPopupClick (const juce::ModifierKeys& mods)
{
    return mods.isPopupMenu() || (mods.isCtrlDown() && mods.isLeftButtonDown());
}
} // namespace

int FreeEqGraph::hitBand (juce::Point<float> p, float radius) const
{
    // Finds the nearest switched-on band strictly inside the radius; on equal distance the lower
    // index wins. Bypassed bands can still be hit.
    int best = -1;
    float bestDistance = radius;
    for (int band = 0; band < numBands; ++band)
    {
        if (! isOn (band))
            continue;
        const float d = centre (band).getDistanceFrom (p);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = band;
        }
    }
    return best;
}

juce::Rectangle<float> FreeEqGraph::chip (int band) const
{
    const auto p = plot();
    const auto c = centre (band);
    const float width = hasPlacement (band) ? 88.0f : 62.0f;
    // The chip goes right of the handle unless it would pass the plot's edge. With the edge at 826
    // and a width of 88, a handle at 700 puts it at 712 and one at 760 at 676. Flipped, the box
    // overlaps the handle by 4 pixels, but the pills inside end 10 or 11 pixels short of it.
    const float x0 = c.x + width > p.getRight() ? c.x - width + 4.0f : c.x + 12.0f;
    // Centred on the handle, then held within the plot's height, whose top is 16.
    float y0 = c.y - 7.0f;
    if (y0 < 16.0f)
        y0 = 16.0f;
    else if (y0 > 16.0f + p.getHeight() - 14.0f)
        y0 = 16.0f + p.getHeight() - 14.0f;
    return { x0, y0, width, 14.0f };
}

juce::Rectangle<float> FreeEqGraph::soloPillArea (int band) const
{
    const auto c = chip (band);
    return { c.getX(), c.getY(), 18.0f, 14.0f };
}

juce::Rectangle<float> FreeEqGraph::bypassPillArea (int band) const
{
    const auto c = chip (band);
    // The pills keep 3-pixel gaps: solo covers 0 to 18, bypass 21 to 47 and placement 50 to 74.
    // They must not overlap, as they are tested one after another.
    return { c.getX() + 21.0f, c.getY(), 26.0f, 14.0f };
}

juce::Rectangle<float> FreeEqGraph::placementPillArea (int band) const
{
    const auto c = chip (band);
    return { c.getX() + 50.0f, c.getY(), 24.0f, 14.0f };
}

bool FreeEqGraph::inClickArea (juce::Point<float> p) const
{
    const auto r = plot();
    // The plot with 4 pixels of slack above and below, so lines at +18 or -18 dB can still be
    // clicked.
    return p.x >= 46.0f && p.x < 46.0f + r.getWidth() && p.y >= 12.0f && p.y < r.getHeight() + 20.0f;
}

bool FreeEqGraph::inRightEdge (juce::Point<float> p) const
{
    // The last 30 pixels of the plot, matching the 30 that inLeftEdge() takes from 46 to 76.
    return p.x >= 46.0f + plot().getWidth() - 30.0f;
}

int FreeEqGraph::firstFreeBand() const
{
    for (int band = 0; band < numBands; ++band)
        if (! isOn (band))
            return band;
    // All eight bands are in use; callers must then add nothing.
    return -1;
}

void FreeEqGraph::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const bool hoverOn = hover >= 0 && hover < numBands && isOn (hover);
    // Pills come before handles, and the early return leaves hover alone, so the chip stays up
    // while the pointer is on it.
    if (hoverOn && (soloPillArea (hover).contains (p) || bypassPillArea (hover).contains (p)
                    || (hasPlacement (hover) && placementPillArea (hover).contains (p))))
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return;
    }
    // The soloed band's pill answers even when that band is not hovered, so the solo can be ended
    // from there.
    if (const int s = solo(); s >= 0 && s < numBands && isOn (s) && soloPillArea (s).contains (p))
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return;
    }

    const int b = hitBand (p, 14.0f);
    if (b >= 0)
    {
        hover = b;
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }
    else
    {
        // Hover outlives the handle hit by up to 80 pixels, giving the pointer time to travel to
        // the chip; hot below follows the strict hit.
        if (hover >= 0 && (! isOn (hover) || centre (hover).getDistanceFrom (p) > 80.0f))
            hover = -1;
        // Shown where a press would add a band rather than start a lasso.
        const bool crosshair = inClickArea (p) && (inLeftEdge (p) || inRightEdge (p) || lineAt (p) >= 0);
        setMouseCursor (crosshair ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor);
    }
    hot = b;
    repaint();
}

void FreeEqGraph::mouseExit (const juce::MouseEvent&)
{
    if (hot >= 0 || hover >= 0)
    {
        hot = hover = -1;
        repaint();
    }
}

void FreeEqGraph::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (isShowing() && getWantsKeyboardFocus())
        grabKeyboardFocus();

    const bool hoverOn = hover >= 0 && hover < numBands && isOn (hover);
    if (hoverOn && soloPillArea (hover).contains (p))
    {
        // Solo is not a parameter, so both solo branches return before the undo snapshot is taken.
        setSolo (solo() == hover ? -1 : hover);
        soloHeld = false;
        repaint();
        return;
    }
    if (const int s = solo(); s >= 0 && s < numBands && isOn (s) && soloPillArea (s).contains (p))
    {
        setSolo (-1);
        soloHeld = false;
        repaint();
        return;
    }

    // Taken before any write below, so that undo returns to the state before this press.
    undo.push (tree);
    const bool popup = isPopupClick (e.mods);

    if (hoverOn && hasPlacement (hover) && placementPillArea (hover).contains (p))
    {
        const int st = placementOf (hover);
        // Steps through the five placements and wraps; adding 4 modulo 5 is one step back, so
        // Stereo goes to Right and Left to Side.
        writeAsGesture (hover, placementSetting, (float) (popup ? (st + 4) % 5 : (st + 1) % 5));
        grabbed = -1;
        repaint();
        return;
    }
    if (hoverOn && bypassPillArea (hover).contains (p))
    {
        if (auto* bypass = param (hover, byp))
            setAsGesture (*bypass, bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        grabbed = -1;
        repaint();
        return;
    }

    const int b = hitBand (p, 14.0f);
    grabbed = b;
    if (b >= 0 && popup)
    {
        // A right click removes the band, and its whole group if it belongs to one.
        removeWithGroup (b);
        grabbed = -1;
        repaint();
        return;
    }

    if (b >= 0)
    {
        // Grabbing a handle outside the group dissolves it; grabbing a member keeps it for a group
        // drag.
        if (! ((groupMask >> b) & 1u))
            groupMask = 0;
        for (int i = 0; i < numBands; ++i)
            if ((groupMask >> i) & 1u)
            {
                dragStart[(size_t) i] = value (i, freq);
                dragStart[(size_t) i + 8] = value (i, gain);
            }
        // The drag works from these starting values, not from the last position, so rounding and
        // limits do not pile up.
        dragStart[16] = value (b, freq);
        dragStart[17] = value (b, gain);
    }
    else
    {
        if (popup)
        {
            repaint();
            return;
        }
        if (! inClickArea (p))
            return;

        const double f = frequencyAtX (p.x);
        // The edges win over frequency. On a plot 780 pixels wide the left edge reaches about 38.5
        // Hz and the right one starts near 15.6 kHz, so type 1 comes from roughly 38.5 to 80 Hz,
        // type 2 from 8 to 15.6 kHz and type 0 from between.
        const int newType = inLeftEdge (p) ? 3 : inRightEdge (p) ? 4 : f < 80.0 ? 1 : f > 8000.0 ? 2 : 0;
        const int line = lineAt (p);
        groupMask = 0;
        if (! (inLeftEdge (p) || inRightEdge (p) || line >= 0))
        {
            // A press on empty space starts a lasso. Grabbed is -1 here and no gesture has begun,
            // which mouseUp relies on.
            lassoActive = true;
            lassoStart = lassoEnd = p;
            repaint();
            return;
        }

        // The second press of a double click at an edge leaves the band the first one added
        // to the double click, instead of adding another beside it.
        if (e.getNumberOfClicks() > 1 && (inLeftEdge (p) || inRightEdge (p)) && recentlyAdded())
        {
            grabbed = -1;
            repaint();
            return;
        }
        const int band = firstFreeBand();
        if (band < 0)
            return;
        grabbed = band;
        // The band is set up while still off and switched on last, so it never runs with the
        // settings of its former use.
        write (band, type, (float) newType);
        write (band, freq, (float) f);
        write (band, gain, 0.0f);
        write (band, q, newType == 0 ? defaultQ : 1.0f);
        write (band, byp, 0.0f);
        // A press at an edge may touch no line, giving -1, which becomes stereo; on a line the
        // band takes that line's placement.
        write (band, placementSetting, (float) std::max (line, 0));
        write (band, on, 1.0f);
        justAdded = true;
        addY = p.y;
        addedBand = band;
        addTimeMs = juce::Time::getMillisecondCounter();
    }

    // Opens the gestures that mouseUp closes for the same band, so grabbed must not change in
    // between.
    if (auto* f = param (grabbed, freq))
        f->beginChangeGesture();
    if (auto* g = param (grabbed, gain))
        g->beginChangeGesture();
    hover = grabbed;
    // Alt solos the band only while the button is down, and not when a solo is already set.
    if (e.mods.isAltDown() && solo() < 0)
    {
        setSolo (grabbed);
        soloHeld = true;
    }
    repaint();
}

void FreeEqGraph::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (lassoActive)
    {
        lassoEnd = p;
        // The mask is rebuilt from nothing on each move, so bands leave the group when the area
        // shrinks away from them.
        groupMask = 0;
        // Built from two corners, the rectangle is valid whichever way the pointer was dragged.
        const auto area = juce::Rectangle<float> (lassoStart, lassoEnd);
        for (int band = 0; band < numBands; ++band)
            if (isOn (band) && area.contains (centre (band)))
                groupMask |= (juce::uint64) 1 << band;
        repaint();
        return;
    }
    if (grabbed < 0)
        return;

    if (((groupMask >> grabbed) & 1u) && ! justAdded)
    {
        // Frequencies move by a common ratio and gains by a common difference. Dragging the
        // grabbed band from 1000 to 2000 Hz and from 3 to 5 dB takes a member at 300 Hz and -4 dB
        // to 600 Hz and -2 dB.
        const double ratio = frequencyAtX (p.x) / std::max ((double) dragStart[16], 1.0);
        const float delta = gainAtY (p.y) - dragStart[17];
        for (int i = 0; i < numBands; ++i)
            if (((groupMask >> i) & 1u) && isOn (i))
            {
                // Each member is limited by itself, yet regains its spacing when the pointer comes
                // back, since the starting values are untouched.
                write (i, freq, (float) juce::jlimit (20.0, 20000.0, dragStart[(size_t) i] * ratio));
                if (! isCut (typeOf (i)))
                    write (i, gain, juce::jlimit (-18.0f, 18.0f, dragStart[(size_t) i + 8] + delta));
            }
    }
    else if (justAdded && std::abs (p.y - addY) < 3.0f)
        write (grabbed, freq, (float) frequencyAtX (p.x));
    else
    {
        // A new band keeps 0 dB until the pointer has moved 3 pixels up or down, so a slightly
        // shaky click adds no gain. After that the gain follows for the rest of the drag.
        justAdded = false;
        if (! isCut (typeOf (grabbed)))
            write (grabbed, gain, gainAtY (p.y));
        write (grabbed, freq, (float) frequencyAtX (p.x));
    }
    repaint();
}

void FreeEqGraph::mouseUp (const juce::MouseEvent&)
{
    if (lassoActive)
    {
        lassoActive = false;
        repaint();
        return;
    }
    if (soloHeld)
    {
        setSolo (-1);
        soloHeld = false;
    }
    if (grabbed < 0)
        return;
    // Closed before grabbed is cleared, because the index is needed to find the parameters.
    if (auto* f = param (grabbed, freq))
        f->endChangeGesture();
    if (auto* g = param (grabbed, gain))
        g->endChangeGesture();
    grabbed = -1;
    justAdded = false;
    repaint();
}

void FreeEqGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int b = hitBand (p, 14.0f);
    const bool left = inLeftEdge (p), right = ! left && inRightEdge (p);
    int band = b;

    // Off any handle, only the edges react. A band the same double click has just added is reused,
    // and its press already took the undo snapshot; otherwise a free band is taken with a snapshot
    // of its own.
    if (b < 0)
    {
        if (! left && ! right)
            return;
        if (recentlyAdded())
            band = addedBand;
        else
        {
            undo.push (tree);
            band = firstFreeBand();
        }
        if (band < 0)
            return;
        write (band, freq, (float) frequencyAtX (p.x));
        write (band, byp, 0.0f);
        write (band, placementSetting, 0.0f);
    }
    else if (b != addedBand || (! left && ! right) || juce::Time::getMillisecondCounter() - addTimeMs > 899)
    {
        // A double click on a handle removes the band, unless it was added at an edge less than
        // 900 ms ago; that one falls through and becomes a cut.
        undo.push (tree);
        removeWithGroup (b);
        repaint();
        return;
    }

    write (band, type, left ? 3.0f : 4.0f);
    write (band, gain, 0.0f);
    // For cuts Q holds the slope step, so 1 is the lowest of the four.
    write (band, q, 1.0f);
    write (band, on, 1.0f);
    justAdded = false;
    // Forgotten, so that another double click on this handle removes it.
    addedBand = -1;
    hover = band;
    repaint();
}

void FreeEqGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto p = e.position;
    int band = hitBand (p, 16.0f);
    if (band < 0 && p.x >= 46.0f && p.x < 46.0f + plot().getWidth() && p.y >= 10.0f && p.y < plot().getHeight() + 22.0f)
    {
        // Away from a handle, the nearest band by horizontal distance under 60 pixels is used, and
        // failing that the selected one.
        float nearest = 60.0f;
        for (int i = 0; i < numBands; ++i)
            if (isOn (i))
                if (const float d = std::abs (centre (i).x - p.x); d < nearest)
                {
                    nearest = d;
                    band = i;
                }
    }
    if (band < 0 && selected >= 0 && selected < numBands && isOn (selected))
        band = selected;
    if (band < 0)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    // Wheel moves less than 700 ms apart share one undo step; the time restarts with each move.
    if (now - lastWheelMs > 700)
        undo.push (tree);
    lastWheelMs = now;

    if (! isCut (typeOf (band)))
    {
        // The change is proportional: a delta of 0.1 gives 15 percent, so Q goes from 2 to 2.3
        // upwards or to 1.7 downwards. The limits keep any single move between 2 and 25 percent.
        const float step = juce::jlimit (0.02f, 0.25f, std::abs (wheel.deltaY) * 1.5f) * (wheel.deltaY > 0.0f ? 1.0f : -1.0f);
        writeAsGesture (band, q, juce::jlimit (0.3f, 30.0f, value (band, q) * (1.0f + step)));
    }
    else
    {
        // At most one slope step per 250 ms, or a single flick of a smooth wheel would run through
        // all four.
        if (now - lastSlopeStepMs < 250)
            return;
        lastSlopeStepMs = now;
        // Rounded first, so a Q of 2.3 counts as step 2 and one move up gives 3.
        const int k = juce::jlimit (1, 4, juce::roundToInt (value (band, q)));
        writeAsGesture (band, q, (float) juce::jlimit (1, 4, wheel.deltaY > 0.0f ? k + 1 : k - 1));
    }
    repaint();
}

bool FreeEqGraph::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false leaves the key unused, so shortcuts with modifiers can be handled elsewhere.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // Escape is consumed only when there is a group to clear.
        if (groupMask == 0)
            return false;
        groupMask = 0;
        repaint();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::backspaceKey || key.getKeyCode() == juce::KeyPress::deleteKey)
    {
        // The first active group member is preferred to the hovered band; removeWithGroup() then
        // takes the rest of the group with it.
        int target = -1;
        for (int i = 0; i < numBands && target < 0; ++i)
            if (((groupMask >> i) & 1u) && isOn (i))
                target = i;
        if (target < 0 && hover >= 0 && hover < numBands && isOn (hover))
            target = hover;
        // Checked before the snapshot, so a key press that removes nothing leaves no undo step.
        if (target < 0)
            return false;
        undo.push (tree);
        removeWithGroup (target);
        repaint();
        return true;
    }
    return false;
}

bool FreeEqGraph::recentlyAdded() const
{
    // The band must still be on, since undo or the host may have switched it off since it was
    // added.
    return addedBand >= 0 && addedBand < numBands && isOn (addedBand) && juce::Time::getMillisecondCounter() - addTimeMs <= 899;
}

void FreeEqGraph::visibilityChanged()
{
    // Makes the next tick ask again at once instead of trusting an answer up to 250 ms old.
    showingKnown = false;
    if (! isVisible())
    {
        // A hidden graph offers no pill to end the solo, so it is ended here.
        setSolo (-1);
        // The panel goes with the drawer; a click on the same band after reopening selects it anew.
        selected = -1;
    }
}
} // namespace kel
