/*
 * Checks the EQ drawer under the editor: its layout open and closed, the dynamics panel that
 * follows the selected band, and the snapshots behind undo. The fixture builds a processor and a
 * drawer around an editor, and the tests then write parameters as a host would or call the click,
 * mouse and tick handlers directly. Because the handlers are called by hand, a test must set the
 * state they read first. Processor parameters are the shared state through which the graph, the
 * panel and the test see each other's changes.
 */
#include "EqGraphHarness.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"
#include "eqeditor/ParamUndo.h"

#include <gtest/gtest.h>

namespace
{
constexpr int bell = 0, highPass = 3;

// The members are declared in the order they depend on each other. The drawer refers to the
// processor, so it has to be destroyed first, which the reverse order of destruction ensures.
struct DrawerFixture
{
    ScopedHome home;
    VelmoraProcessor p;
    std::unique_ptr<kel::EqDrawer> drawer;

    explicit DrawerFixture (bool open = true)
    {
        // Set before the drawer is built, since the drawer takes its initial state from it.
        p.eqOpen = open;
        // The editor is released from its own pointer here and handed to the drawer.
        drawer = std::make_unique<kel::EqDrawer> (p, makeEditor (p, { "gain", "hpf", "nr", "body", "clar", "clarf", "thr", "out" }).release(),
                                                  p.apvts, p.scope, [] { return 48000.0; }, p.eqOpen, &p.soloBand, &p.dynEq);
    }

    void set (int band, const char* suffix, float value) { setReal (p, kel::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value); }
    kel::DynPanel& panel() { return *drawer->panel; }
};

TEST (ParamUndo, SnapshotsSkipDuplicatesAndKeepForty)
{
    VelmoraProcessor p;
    kel::ParamUndo undo;
    undo.ids = { "gain", "nosuch", "out" };
    // An unknown id still takes a place, with the value 0, so values and ids keep matching by
    // index.
    EXPECT_EQ (undo.now (p.apvts).size(), 3u);
    EXPECT_EQ (undo.now (p.apvts)[1], 0.0f);
    EXPECT_FALSE (undo.canUndo (p.apvts));
    undo.push (p.apvts);
    undo.push (p.apvts);
    // The second push finds the same values on top and adds nothing.
    EXPECT_EQ (undo.stack.size(), 1u);
    EXPECT_FALSE (undo.canUndo (p.apvts)); // one snapshot equal to the present
    // More distinct snapshots are pushed than the stack may hold, so its length stops at 40.
    for (int i = 0; i < 45; ++i)
    {
        setReal (p, "gain", (float) i * 0.5f);
        undo.push (p.apvts);
    }
    EXPECT_EQ (undo.stack.size(), 40u);

    GestureLog log;
    p.addListener (&log);
    setReal (p, "out", -6.0f);
    EXPECT_TRUE (undo.undo (p.apvts)); // the top equals gain's present value, so only out goes back
    // Only one gesture is begun, so parameters that already have the snapshot's value are not
    // written again.
    EXPECT_EQ (log.begun.size(), 1u);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("out")->load(), 0.0f);
    // The log is destroyed before the processor, so it must be removed or the processor would keep
    // a dangling pointer.
    p.removeListener (&log);
}

TEST (EqDrawer, OpensBelowTheEditorAndClosesBackToIt)
{
    DrawerFixture f;
    auto& d = *f.drawer;
    const int editorHeight = d.getEditor().getHeight();
    EXPECT_EQ (d.getEditor().getWidth(), 1092);
    EXPECT_EQ (d.getWidth(), 1092);
    // Of the 324 extra pixels the graph takes 250; the remaining 74 form the strip below it where
    // the panel appears.
    EXPECT_EQ (d.getHeight(), editorHeight + 324);
    EXPECT_TRUE (d.toggle.getToggleState());
    EXPECT_EQ (d.toggle.getButtonText(), juce::String::fromUTF8 ("EQ \xe2\x96\xb4"));
    EXPECT_EQ (d.toggle.getBounds(), juce::Rectangle<int> (60, editorHeight - 26, 70, 20));
    EXPECT_EQ (d.graph.getBounds(), juce::Rectangle<int> (0, editorHeight, 1092, 250));
    EXPECT_TRUE (d.graph.isVisible());

    // Changing the state without a notification does not run the click handler, so it is called by
    // hand. The handler reads the new state, which makes the order of these two lines matter.
    d.toggle.setToggleState (false, juce::dontSendNotification);
    d.toggle.onClick();
    EXPECT_FALSE (f.p.eqOpen.load());
    EXPECT_EQ (d.getBounds(), d.getEditor().getBounds());
    EXPECT_FALSE (d.graph.isVisible());
    EXPECT_EQ (d.toggle.getButtonText(), juce::String::fromUTF8 ("EQ \xe2\x96\xbe"));
}

// The drawer is wider than its two-control editor here, as the width does not go below 850.
TEST (EqDrawer, NarrowEditorOpensAtLeast850Wide)
{
    ScopedHome home;
    VelmoraProcessor p;
    kel::EqDrawer drawer (p, makeEditor (p, { "gain", "hpf" }).release(), p.apvts, p.scope, [] { return 48000.0; }, p.eqOpen,
                          &p.soloBand, &p.dynEq);
    EXPECT_EQ (drawer.getWidth(), 850);
}

TEST (EqDrawer, WindowFollowsTheDrawerAtItsScale)
{
    DrawerFixture f (false);
    // The fixture's pointer is null from here on, so its panel helper must not be used in this
    // test.
    auto* drawer = f.drawer.release();
    kel::ScaledEditor window (f.p, drawer);
    window.getScaleButton().onClick(); // 85 %
    // Taken after the scale change, so the difference below comes from the drawer alone.
    const int closedHeight = window.getHeight();
    drawer->toggle.setToggleState (true, juce::dontSendNotification);
    drawer->toggle.onClick();
    // The 26 pixels are added after scaling and stay the same at any scale. Opening adds 324 *
    // 0.85 = 275.4 pixels, and as both heights are rounded, the difference may be off by up to
    // one.
    EXPECT_EQ (window.getHeight(), juce::roundToInt ((float) drawer->getHeight() * 0.85f) + 26);
    EXPECT_NEAR (window.getHeight() - closedHeight, 324 * 0.85, 1.0);
}

TEST (EqDrawer, PanelFollowsTheSelectedBand)
{
    DrawerFixture f;
    auto& d = *f.drawer;
    auto& panel = f.panel();
    EXPECT_FALSE (panel.isVisible());

    // A band at 20 kHz sits at the right end of the graph, so the panel is held 10 px inside the
    // right edge instead of being centred on it.
    f.set (0, "t", (float) highPass);
    f.set (0, "f", 20000.0f);
    f.set (0, "on", 1.0f);
    d.selectBand (0);
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getWidth(), kel::DynPanel::compactWidth);
    EXPECT_FALSE (panel.dynButton.isEnabled());
    // A component keeps its alpha in 8 bits, so 0.35 does not come back exactly.
    EXPECT_NEAR (panel.dynButton.getAlpha(), 0.35f, 0.003f);
    EXPECT_EQ (panel.getX(), d.getWidth() - kel::DynPanel::compactWidth - 10);
    // The graph's 250 pixels and a gap of 4.
    EXPECT_EQ (panel.getY(), d.getEditor().getHeight() + 254);

    // A bell at the far left with DYN on: the wide panel, pushed in to 10 px from the left.
    f.set (0, "f", 20.0f);
    f.set (0, "t", (float) bell);
    f.set (0, "dyn", 1.0f);
    panel.tick();
    EXPECT_EQ (panel.getWidth(), kel::DynPanel::wideWidth);
    EXPECT_TRUE (panel.thresholdBar.isVisible());
    EXPECT_TRUE (panel.autoButton.isVisible());
    EXPECT_EQ (panel.getX(), 10);
    // Neighbouring parts are 14 px apart: the DYN button ends at 216 and the range bar starts at
    // 230, which ends at 354 before AUTO at 368.
    EXPECT_EQ (panel.rangeBar.getBounds(), juce::Rectangle<int> (230, 8, 124, 38));
    EXPECT_EQ (panel.autoButton.getBounds(), juce::Rectangle<int> (368, 19, 50, 24));
    EXPECT_EQ (panel.thresholdBar.getBounds(), juce::Rectangle<int> (432, 8, 124, 38));
    EXPECT_EQ (panel.releaseBar.getBounds(), juce::Rectangle<int> (708, 8, 112, 38));
    // The strip has the threshold bar's left edge and width and lies 3 px under it.
    EXPECT_EQ (panel.thresholdZone, juce::Rectangle<int> (432, 49, 124, 5));
    EXPECT_EQ (panel.dynButton.getBounds(), juce::Rectangle<int> (162, 19, 54, 24));

    f.set (0, "dyn", 0.0f);
    // Checked straight after the parameter write, with no call to tick in between.
    EXPECT_EQ (panel.getWidth(), kel::DynPanel::compactWidth);
    EXPECT_FALSE (panel.thresholdBar.isVisible());

    // Switched off from the host: gone within one tick.
    f.set (0, "on", 0.0f);
    d.place();
    EXPECT_FALSE (panel.isVisible());
    // Hiding the panel also clears its band, so it no longer points at one that is off.
    EXPECT_EQ (panel.band, -1);
}

TEST (EqDrawer, AutoCarriesTheAutomaticValuesIntoManual)
{
    DrawerFixture f;
    auto& panel = f.panel();
    f.set (1, "f", 2000.0f);
    f.set (1, "dyn", 1.0f);
    f.set (1, "on", 1.0f);
    f.drawer->selectBand (1);
    // Written directly in place of a level measured from audio. It lies below the manual
    // threshold's lowest value, -70, which matters when it is carried over.
    f.p.dynEq.liveThresholdDb[1] = -80.0f;
    panel.tick();
    EXPECT_TRUE (panel.autoButton.getToggleState());
    EXPECT_TRUE (panel.attackBar.showAuto);
    EXPECT_FALSE (panel.attackBar.slider.isVisible());
    EXPECT_EQ (panel.attackBar.autoText(), "1.0 ms");
    EXPECT_EQ (panel.releaseBar.autoText(), "40 ms");
    // The automatic times follow the band's frequency: lower bands get slower ones, from 1 and 40
    // ms at 2 kHz to 20 and 160 ms at 50 Hz.
    f.set (1, "f", 50.0f);
    EXPECT_EQ (panel.attackBar.autoText(), "20.0 ms");
    EXPECT_EQ (panel.releaseBar.autoText(), "160 ms");
    f.p.dynEq.liveThresholdDb[1] = -31.5f;
    EXPECT_EQ (panel.thresholdBar.autoText(), "-31.5 dB");

    f.set (1, "f", 2000.0f);
    f.p.dynEq.liveThresholdDb[1] = -80.0f;
    // With all three automatic, a click copies the shown values into the manual parameters and
    // then clears the three switches. The -80 dB threshold is limited to -70 on the way.
    panel.autoButton.onClick();
    EXPECT_NEAR (panel.par ("att"), 1.0f, 0.05f);
    EXPECT_NEAR (panel.par ("rel"), 40.0f, 0.5f);
    EXPECT_EQ (panel.par ("thr"), -70.0f);
    EXPECT_EQ (panel.par ("athr"), 0.0f);
    EXPECT_EQ (panel.par ("aatt"), 0.0f);
    EXPECT_EQ (panel.par ("arel"), 0.0f);

    // Partly automatic: AUTO switches all three on and leaves the manual values alone.
    f.set (1, "aatt", 1.0f);
    f.set (1, "att", 33.0f);
    panel.autoButton.onClick();
    EXPECT_EQ (panel.par ("athr"), 1.0f);
    EXPECT_EQ (panel.par ("arel"), 1.0f);
    EXPECT_EQ (panel.par ("att"), 33.0f);
}

TEST (EqDrawer, ThresholdStripSetsTheThresholdFromThePress)
{
    DrawerFixture f;
    auto& panel = f.panel();
    f.set (2, "dyn", 1.0f);
    f.set (2, "on", 1.0f);
    f.drawer->selectBand (2);
    const auto zone = panel.thresholdZone;
    struct Case { int x, y; float expected; };
    // The position maps linearly from -70 dB at the left edge to 0 dB at the right one, so the
    // middle of the 124 px gives -35. A press 3 px outside still counts and is limited to the end
    // value.
    const Case cases[] = { { zone.getX(), zone.getCentreY(), -70.0f }, { zone.getRight(), zone.getCentreY(), 0.0f },
                           { zone.getX() - 3, zone.getCentreY(), -70.0f }, { zone.getX() + zone.getWidth() / 2, zone.getCentreY(), -35.0f } };
    for (const auto& c : cases)
    {
        // Put back to -20 each time, so a press that did nothing cannot pass on the previous
        // result.
        f.set (2, "thr", -20.0f);
        panel.mouseDown (pressAt (panel, { (float) c.x, (float) c.y }));
        panel.mouseUp (pressAt (panel, { (float) c.x, (float) c.y }, {}));
        EXPECT_NEAR (panel.par ("thr"), c.expected, 0.06f) << c.x;
        EXPECT_EQ (panel.par ("athr"), 0.0f); // the press made the threshold manual
    }
    f.set (2, "thr", -20.0f);
    // Ten pixels above the strip is outside it, and the threshold must stay put.
    panel.mouseDown (pressAt (panel, { (float) zone.getCentreX(), (float) zone.getY() - 10.0f }));
    EXPECT_EQ (panel.par ("thr"), -20.0f);
}
} // namespace

namespace
{
TEST (EqDrawer, SameBandSelectsAgainAfterCloseAndReopen)
{
    DrawerFixture f;
    auto& d = *f.drawer;
    f.set (0, "f", 1000.0f);
    f.set (0, "on", 1.0f);
    // The tick falls between press and release, as it can while a user holds the button.
    const auto press = [&] {
        d.graph.mouseDown (pressAt (d.graph, d.graph.centre (0)));
        d.graph.tick();
        d.graph.mouseUp (pressAt (d.graph, d.graph.centre (0), {}));
    };
    press();
    EXPECT_TRUE (f.panel().isVisible());
    // Closes and reopens the drawer, which drops the selection. If the graph still remembered the
    // band, the next press on it would be no change and the panel would stay hidden.
    for (const bool open : { false, true })
    {
        d.toggle.setToggleState (open, juce::dontSendNotification);
        d.toggle.onClick();
    }
    EXPECT_FALSE (f.panel().isVisible());
    press();
    EXPECT_TRUE (f.panel().isVisible());
    EXPECT_EQ (f.panel().band, 0);
}
} // namespace

namespace
{
TEST (EqDrawer, LabelsReadAsTheUserExpects)
{
    DrawerFixture f;
    auto& graph = f.drawer->graph;
    auto& panel = f.panel();
    struct Case { int type; float hz, gain, q; const char* graphLabel; const char* panelLine; };
    // The same value serves as Q or slope depending on the type. Shelves limit it to 0.4 to 2, so
    // 3.0 reads 2.00; the pass filters show 12 dB/oct per unit, so 2.0 reads 24 and 3.0 reads 36.
    // They also leave out the gain, as the 9 dB in the high pass row shows.
    const Case cases[] = {
        { 0, 1200.0f, 3.0f, 1.0f, "1.20 kHz   +3.0 dB   Q 1.00", "1.20 kHz  Q 1.00" },
        { 0, 950.0f, -2.5f, 0.71f, "950 Hz   -2.5 dB   Q 0.71", "950 Hz  Q 0.71" },
        { 1, 120.0f, -2.5f, 3.0f, "Low Shelf   120 Hz   -2.5 dB", "120 Hz  slope 2.00" },
        { 2, 8000.0f, 0.0f, 0.3f, "High Shelf   8.00 kHz   0.0 dB", "8.00 kHz  slope 0.40" },
        { 3, 80.0f, 9.0f, 2.0f, "High Pass   80 Hz   24 dB/oct", "80 Hz" },
        { 4, 12000.0f, 0.0f, 3.0f, "Low Pass   12.00 kHz   36 dB/oct", "12.00 kHz" },
        { 5, 10000.0f, 4.0f, 0.5f, "Air   10.00 kHz   +4.0 dB   Q 0.50", "10.00 kHz" },
    };
    for (const auto& c : cases)
    {
        graph.set (0, "t", (float) c.type);
        graph.set (0, "f", c.hz);
        graph.set (0, "g", c.gain);
        graph.set (0, "q", c.q);
        graph.set (0, "on", 1.0f);
        // Assigned directly, so the texts are checked without selecting the band or laying out the
        // panel.
        panel.band = 0;
        EXPECT_EQ (graph.infoText (0), c.graphLabel);
        EXPECT_EQ (panel.subtitle(), c.panelLine);
    }
}
} // namespace
