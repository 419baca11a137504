/*
 * Drives the EQ graph with synthetic mouse, wheel and key input, then checks the band parameters,
 * the graph's own state and the undo stack. In GraphFixture, f.band() sets up a band, press(),
 * drag() and release() act at positions in the graph, and f.get() reads a parameter back. Some
 * results, such as the undo button's state, are read only after tick(), which the tests call by
 * hand. Pauses are faked by rewriting the times the graph has stored.
 */
#include "EqGraphHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Values of a band's "t" parameter, which is read back as a float and so rounded before it is
// compared.
constexpr int bell = 0, lowShelf = 1, highShelf = 2, highPass = 3, lowPass = 4;

TEST (FreeEqGraphGestures, ClickOnTheLineAddsABandOfTheRightShape)
{
    struct Case { double hz; int type; };
    for (const auto& c : { Case { 60.0, lowShelf }, Case { 1000.0, bell }, Case { 10000.0, highShelf } })
    {
        // A fresh fixture for each case puts the new band in slot 0 again and keeps the line flat
        // under the click.
        GraphFixture f;
        f.click (f.onMainLine (c.hz));
        EXPECT_EQ (f.get (0, "on"), 1.0f) << c.hz;
        EXPECT_EQ (juce::roundToInt (f.get (0, "t")), c.type) << c.hz;
        EXPECT_EQ (f.get (0, "g"), 0.0f);
        EXPECT_EQ (f.get (0, "q"), 1.0f);
        // The plot spreads 30 to 20000 Hz over 930 px, so one pixel is about 0.7 % and the
        // tolerance allows little more than that.
        EXPECT_NEAR (f.get (0, "f"), c.hz, c.hz * 0.01);
        EXPECT_EQ (f.graph.addedBand, 0);
    }
}

TEST (FreeEqGraphGestures, EdgesAddFiltersAndElsewhereStartsARubberBand)
{
    GraphFixture f;
    f.click ({ 76.0f, 40.0f });
    EXPECT_EQ (juce::roundToInt (f.get (0, "t")), highPass);
    f.click ({ 960.0f, 40.0f });
    EXPECT_EQ (juce::roundToInt (f.get (1, "t")), lowPass);

    f.press ({ 77.0f + 300.0f, 40.0f }); // mid-plot, far from the line
    EXPECT_TRUE (f.graph.lassoActive);
    EXPECT_EQ (f.graph.grabbed, -1);
    f.release ({ 77.0f + 300.0f, 40.0f });
    EXPECT_FALSE (f.graph.lassoActive);
    EXPECT_EQ (f.get (2, "on"), 0.0f);

    // A new fixture, because slot 0 of the first one is already on and would hide the result.
    GraphFixture g;
    g.click ({ 77.0f, 40.0f }); // one pixel past the left edge zone
    EXPECT_EQ (g.get (0, "on"), 0.0f);
}

TEST (FreeEqGraphGestures, NewBandHoldsItsGainUntilThreePixelsOfVerticalMovement)
{
    GraphFixture f;
    const auto start = f.onMainLine (1000.0);
    f.press (start);
    // 2.5 px down would be about 0.5 dB if the gain followed at once; 40 px to the right already
    // multiplies the frequency by about 1.3.
    f.drag (start.translated (40.0f, 2.5f));
    EXPECT_EQ (f.get (0, "g"), 0.0f);
    EXPECT_GT (f.get (0, "f"), 1000.0f * 1.05f);
    f.drag (start.translated (40.0f, -20.0f));
    // Past the threshold the gain is that of the pointer's own height, 20 px or about 3.9 dB up;
    // the three pixels are not taken off.
    EXPECT_NEAR (f.get (0, "g"), f.graph.gainAtY (start.y - 20.0f), 0.05f);
    f.release (start);
    EXPECT_EQ (f.graph.grabbed, -1);
}

TEST (FreeEqGraphGestures, GroupDragClampsItsLowestMemberAtTwentyHertz)
{
    GraphFixture f;
    // 25 Hz is below the plot's 30 Hz edge, so the handle sits at x = 46, and the rubber band
    // drawn to x = 40 passes over it.
    f.band (0, bell, 25.0f, 0.0f);
    f.band (1, bell, 100.0f, 3.0f);
    f.band (2, bell, 400.0f, -3.0f);
    f.band (3, bell, 5000.0f, 0.0f); // outside the rubber band
    auto& g = f.graph;

    // From mid-plot, clear of the line and the edge zones, back over the three low bands.
    const juce::Point<float> from { g.xForFrequency (1000.0), 20.0f }, to { 40.0f, 200.0f };
    f.press (from);
    f.drag (to);
    f.release (to);
    EXPECT_EQ (g.groupMask, 0b111u);

    // Drag the 100 Hz member down an octave and 3 dB up.
    const auto handle = g.centre (1);
    f.press (handle);
    f.drag ({ g.xForFrequency (50.0), g.yForGain (6.0) });
    f.release (handle);
    // Each member moves by the ratio 50 / 100. 25 Hz would land on 12.5 and stops at 20, while 400
    // Hz still reaches 200: a clamped member does not hold the others back.
    EXPECT_EQ (f.get (0, "f"), 20.0f);
    EXPECT_NEAR (f.get (1, "f"), 50.0f, 1.0f);
    EXPECT_NEAR (f.get (2, "f"), 200.0f, 2.0f);
    EXPECT_NEAR (f.get (1, "g"), 6.0f, 0.1f);
    EXPECT_NEAR (f.get (2, "g"), 0.0f, 0.1f);
    EXPECT_EQ (f.get (3, "f"), 5000.0f);

    // Escape empties the group; with nothing left to act on the key is not consumed.
    EXPECT_TRUE (g.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (g.groupMask, 0u);
    EXPECT_FALSE (g.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Backspace removes the hovered band, so hover is cleared to leave the key nothing to act on.
    g.hover = -1;
    EXPECT_FALSE (g.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
}

TEST (FreeEqGraphGestures, NinthBandIsNotAdded)
{
    GraphFixture f;
    for (int band = 0; band < 8; ++band)
        f.band (band, bell, 40.0f + 30.0f * (float) band, 0.0f);
    // All eight "on" values are 1 whether or not the click does harm, so the undo history's view
    // of the parameters is compared: an existing band moved to 8000 Hz would show there.
    const auto before = f.graph.undo.now (f.p.apvts);
    f.click (f.onMainLine (8000.0));
    EXPECT_EQ (f.graph.undo.now (f.p.apvts), before);
}

TEST (FreeEqGraphGestures, RemovalByRightClickDoubleClickAndBackspace)
{
    // A right-button click or a Ctrl-click is a popup click on every system: on a handle it
    // removes the band, on the empty plot it neither adds a band nor starts a rubber band.
    struct Case { const char* what; int mods; bool popup; };
    const Case cases[] = {
        { "left", juce::ModifierKeys::leftButtonModifier, false },
        { "right", juce::ModifierKeys::rightButtonModifier, true },
        { "ctrl-left", juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier, true },
        { "shift-left", juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier, false },
    };
    for (const auto& c : cases)
    {
        GraphFixture f;
        auto& g = f.graph;
        f.band (0, bell, 500.0f, 4.0f);
        f.press (g.centre (0), juce::ModifierKeys (c.mods));
        // Checked before the release, since the press alone removes the band.
        EXPECT_EQ (f.get (0, "on"), c.popup ? 0.0f : 1.0f) << c.what;
        f.release (g.centre (0));

        const juce::Point<float> empty { 77.0f + 300.0f, 40.0f }; // mid-plot, far from the line
        f.press (empty, juce::ModifierKeys (c.mods));
        EXPECT_EQ (g.lassoActive, ! c.popup) << c.what;
        f.release (empty);
        // Counting all eight slots catches both errors at once: a popup click has removed the only
        // band and must not add another (0), and the other clicks must leave just that band (1).
        int bands = 0;
        for (int band = 0; band < 8; ++band)
            bands += f.get (band, "on") > 0.5f ? 1 : 0;
        EXPECT_EQ (bands, c.popup ? 0 : 1) << c.what;
    }

    GraphFixture f;
    auto& g = f.graph;
    f.band (0, bell, 500.0f, 4.0f);
    f.band (1, bell, 2000.0f, 4.0f);
    f.band (2, bell, 8000.0f, 4.0f);

    f.press (g.centre (0), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (f.get (0, "on"), 0.0f);

    g.mouseDoubleClick (pressAt (g, g.centre (1), juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (f.get (1, "on"), 0.0f);

    g.hover = 2;
    EXPECT_TRUE (g.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (f.get (2, "on"), 0.0f);

    // Undo brings the last removed band back whole.
    g.undoButton.onClick();
    EXPECT_EQ (f.get (2, "on"), 1.0f);
    // Removing a band also resets its gain to 0, so switching it on again would not be enough to
    // restore it.
    EXPECT_EQ (f.get (2, "g"), 4.0f);
    EXPECT_EQ (f.get (2, "f"), 8000.0f);
}

TEST (FreeEqGraphGestures, WheelScalesQAndStepsSlopesWithinLimits)
{
    GraphFixture f;
    auto& g = f.graph;
    f.band (0, bell, 1000.0f, 3.0f, 1.0f);
    // For a high pass "q" holds the slope step, which the wheel moves by whole steps between 1 and
    // 4.
    f.band (1, highPass, 60.0f, 0.0f, 4.0f);

    f.wheel (g.centre (0), 0.1f);
    EXPECT_NEAR (f.get (0, "q"), 1.15f, 0.006f);
    f.wheel (g.centre (0).translated (30.0f, 40.0f), -1.0f); // the wheel column reaches 60 px
    EXPECT_NEAR (f.get (0, "q"), 1.15f * 0.75f, 0.006f);

    f.wheel (g.centre (1), 1.0f);
    EXPECT_NEAR (f.get (1, "q"), 4.0f, 1.0e-3f);
    // Clears the time of the last step, so that the 250 ms wait cannot swallow the next notch.
    g.lastSlopeStepMs = 0;
    f.wheel (g.centre (1), -1.0f);
    EXPECT_NEAR (f.get (1, "q"), 3.0f, 1.0e-3f);
    f.wheel (g.centre (1), -1.0f); // within 250 ms of the last step
    EXPECT_NEAR (f.get (1, "q"), 3.0f, 1.0e-3f);
    // One notch more than needed would do to show the lower limit: 3 goes to 2, then 1, and the
    // last two notches leave it there.
    for (int i = 0; i < 4; ++i)
    {
        g.lastSlopeStepMs = 0;
        f.wheel (g.centre (1), -1.0f);
    }
    EXPECT_NEAR (f.get (1, "q"), 1.0f, 1.0e-3f);
}

TEST (FreeEqGraphGestures, WheelBurstsShareOneUndoSnapshot)
{
    GraphFixture f;
    auto& g = f.graph;
    f.band (0, bell, 1000.0f, 3.0f, 1.0f);
    const auto now = juce::Time::getMillisecondCounter();

    // Sets the pause before each notch without sleeping: 800 ms starts a new burst with its own
    // snapshot, 300 ms continues the current one.
    g.lastWheelMs = now - 800;
    f.wheel (g.centre (0), 0.1f);
    EXPECT_EQ (g.undo.stack.size(), 1u);
    g.lastWheelMs = juce::Time::getMillisecondCounter() - 300;
    f.wheel (g.centre (0), 0.1f);
    EXPECT_EQ (g.undo.stack.size(), 1u);
    g.lastWheelMs = juce::Time::getMillisecondCounter() - 800;
    f.wheel (g.centre (0), 0.1f);
    EXPECT_EQ (g.undo.stack.size(), 2u);

    // Undo goes back a whole burst and lets the next notch start a new one.
    g.undoButton.onClick();
    // Three notches made about 1.52 (1.15 cubed); the last was a burst of its own, so undo takes
    // back that one only.
    EXPECT_NEAR (f.get (0, "q"), 1.15f * 1.15f, 0.01f);
    EXPECT_EQ (g.lastWheelMs, 0u);
}

TEST (FreeEqGraphGestures, UndoRevertsDragsInOrderAndKeepsForty)
{
    GraphFixture f;
    auto& g = f.graph;
    f.band (0, bell, 1000.0f, 0.0f);
    const auto dragTo = [&] (double hz, double db) {
        f.press (g.centre (0));
        f.drag ({ g.xForFrequency (hz), g.yForGain (db) });
        f.release (g.centre (0));
    };
    dragTo (2000.0, 6.0);
    dragTo (500.0, -6.0);
    f.click (g.centre (0)); // a press that changes nothing adds nothing worth undoing
    // The click in between must not cost an undo: this first one already goes back to the end of
    // the first drag.
    g.undoButton.onClick();
    EXPECT_NEAR (f.get (0, "f"), 2000.0f, 20.0f);
    EXPECT_NEAR (f.get (0, "g"), 6.0f, 0.1f);
    g.undoButton.onClick();
    // Exact, because the value comes from a snapshot; the dragged values above went through pixel
    // positions and need a tolerance.
    EXPECT_EQ (f.get (0, "f"), 1000.0f);
    EXPECT_EQ (f.get (0, "g"), 0.0f);

    // Every drag ends at a new frequency, from 100 to 2300 Hz, so all 45 are worth undoing and the
    // five oldest have to drop out.
    for (int i = 0; i < 45; ++i)
        dragTo (100.0 + 50.0 * i, 0.0);
    int undone = 0;
    // tick() brings the button's enabled state up to date. It must run before the loop and after
    // each undo, or the loop's condition would read an old state.
    g.tick();
    while (g.undoButton.isEnabled())
    {
        g.undoButton.onClick();
        g.tick();
        ++undone;
    }
    EXPECT_EQ (undone, 40);
    EXPECT_FLOAT_EQ (g.undoButton.getAlpha(), 0.4f);
}

TEST (FreeEqGraphGestures, SoloPillsAndOptionClick)
{
    GraphFixture f;
    auto& g = f.graph;
    f.band (0, bell, 1000.0f, 3.0f);
    f.band (1, bell, 4000.0f, 3.0f);

    // Hovering comes first: the pills clicked below belong to the hovered band.
    g.mouseMove (pressAt (g, g.centre (0), {}));
    EXPECT_EQ (g.hover, 0);
    // The pills start 12 px right of the handle and 7 px above its centre, but no higher than the
    // plot's top at 16. The added 5 px put the pointer inside the first pill.
    const auto chipStart = juce::Point<float> (g.centre (0).x + 12.0f + 5.0f, std::max (g.centre (0).y - 7.0f, 16.0f) + 5.0f);
    f.click (chipStart);
    EXPECT_EQ (f.p.soloBand.load(), 0);
    const auto undoDepth = g.undo.stack.size();
    f.click (chipStart);
    EXPECT_EQ (f.p.soloBand.load(), -1);
    EXPECT_EQ (g.undo.stack.size(), undoDepth); // solo takes no snapshot

    // The ON/OFF pill bypasses the band.
    f.click (chipStart.translated (21.0f, 0.0f));
    EXPECT_EQ (f.get (0, "byp"), 1.0f);

    // Option-click solos while held, unless another band is soloed already.
    f.press (g.centre (1), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    EXPECT_EQ (f.p.soloBand.load(), 1);
    f.release (g.centre (1));
    EXPECT_EQ (f.p.soloBand.load(), -1);
    f.p.soloBand = 0;
    f.press (g.centre (1), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    f.release (g.centre (1));
    // The press must not take the solo over from band 0, nor the release clear it.
    EXPECT_EQ (f.p.soloBand.load(), 0);

    // A soloed band that goes off loses its solo; hiding the graph ends any solo.
    g.set (0, "on", 0.0f);
    g.tick();
    EXPECT_EQ (f.p.soloBand.load(), -1);
    f.p.soloBand = 1;
    // JUCE reports a visibility change only when the state differs, so the graph has to be visible
    // before it can be hidden.
    g.setVisible (true);
    g.setVisible (false);
    EXPECT_EQ (f.p.soloBand.load(), -1);
}

TEST (FreeEqGraphGestures, SelectionFollowsTheGrabbedBand)
{
    GraphFixture f;
    auto& g = f.graph;
    std::vector<int> selections;
    g.onSelect = [&selections] (int band) { selections.push_back (band); };
    f.band (3, bell, 1000.0f, 3.0f);
    f.press (g.centre (3));
    g.tick();
    f.release (g.centre (3));
    g.tick();
    EXPECT_EQ (g.selected, 3);
    g.set (3, "on", 0.0f);
    g.tick();
    // Three ticks give two calls: band 3 is not reported again while it stays selected, and -1
    // follows once it is off.
    EXPECT_EQ (selections, (std::vector<int> { 3, -1 }));
}
} // namespace

namespace
{
TEST (FreeEqGraphGestures, DoubleClickAtAnEdgeMakesOneFilter)
{
    for (const float x : { 60.0f, 970.0f })
    {
        GraphFixture f;
        auto& g = f.graph;
        const juce::Point<float> at { x, 60.0f }; // far from the 0 dB line the new handle sits on
        f.click (at);
        // The order in which JUCE delivers a second click: a press with click count 2, its
        // release, then mouseDoubleClick(). The first click has already added the filter.
        g.mouseDown (pressAt (g, at, juce::ModifierKeys::leftButtonModifier, 2));
        g.mouseUp (pressAt (g, at, {}, 2));
        g.mouseDoubleClick (pressAt (g, at, juce::ModifierKeys::leftButtonModifier, 2));
        int bands = 0;
        for (int band = 0; band < 8; ++band)
            bands += f.get (band, "on") > 0.5f ? 1 : 0;
        EXPECT_EQ (bands, 1) << x;
        EXPECT_EQ (juce::roundToInt (f.get (0, "t")), x < 100.0f ? highPass : lowPass);
        // The first click leaves the new band's index in addedBand; the double click clears it
        // again.
        EXPECT_EQ (g.addedBand, -1);
    }
}

TEST (FreeEqGraphGestures, DoubleClickOnEmptyEdgeAddsAFilterThere)
{
    GraphFixture f;
    auto& g = f.graph;
    f.band (0, bell, 1000.0f, 3.0f);
    g.mouseDoubleClick (pressAt (g, { 60.0f, 60.0f }, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ (f.get (1, "on"), 1.0f);
    EXPECT_EQ (juce::roundToInt (f.get (1, "t")), highPass);
    EXPECT_NEAR (f.get (1, "f"), g.frequencyAtX (60.0f), 1.0f);
    // Setting up the bell with f.band() takes no snapshot, so the one here belongs to the added
    // filter.
    EXPECT_EQ (g.undo.stack.size(), 1u);
}

// Hosts record automation between a gesture's beginning and its end: a drag of one band opens
// exactly one gesture on its frequency and one on its gain, and closes both on release.
TEST (FreeEqGraphGestures, ADragIsOneGesturePerParameterItChanges)
{
    GraphFixture f;
    f.band (2, bell, 1000.0f, 6.0f);
    GestureLog log;
    f.p.addListener (&log);
    const auto index = [&] (const char* suffix) { return f.p.apvts.getParameter (kel::FreeEq::pid (2, suffix, "fq"))->getParameterIndex(); };

    const juce::Point<float> handle { f.graph.xForFrequency (1000.0), f.graph.yForGain (6.0f) };
    f.press (handle);
    // Five moves, so a gesture opened for each move would show up as repeated entries in the log.
    for (int step = 1; step <= 5; ++step)
        f.drag (handle.translated (20.0f * (float) step, 6.0f * (float) step));
    f.release (handle.translated (100.0f, 30.0f));
    // The log is destroyed before the fixture, so the processor must let go of it first.
    f.p.removeListener (&log);

    EXPECT_GT (f.get (2, "f"), 1000.0f * 1.1f);
    EXPECT_LT (f.get (2, "g"), 6.0f - 1.0f);
    auto begun = log.begun, ended = log.ended;
    // The order of the two parameters does not matter, but their number does: sorting keeps
    // duplicates, so a gesture opened twice still fails.
    std::sort (begun.begin(), begun.end());
    std::sort (ended.begin(), ended.end());
    auto expected = std::vector<int> { index ("f"), index ("g") };
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (begun, expected);
    EXPECT_EQ (ended, expected);
}
} // namespace
