/*
 * Wraps the main editor in a larger one that can unfold an EQ graph and a band panel beneath it.
 * The shared open flag drives layout(), which sets the overall size and places the children.
 * Choosing a band in the graph or through selectBand() leads to select(), which binds the panel's
 * controls to that band. place() then keeps the panel under the band's point and hides it once the
 * band is off or the drawer closes; it runs after layout changes and on a repeating tick.
 */
#include "eqeditor/EqDrawer.h"
#include "editor/Palette.h"
#include "eq/FreeEq.h"

namespace kel
{
EqDrawer::EqDrawer (juce::AudioProcessor& processor, Editor* mainEditor, juce::AudioProcessorValueTreeState& state,
                    Scope& scope, std::function<double()> sampleRate, std::atomic<bool>& open, std::atomic<int>* soloBand,
                    DynEq* equaliser)
    : juce::AudioProcessorEditor (processor),
      editor (mainEditor),
      graph (state, scope, std::move (sampleRate), "fq"),
      eqOpen (open),
      tree (state),
      dynEq (equaliser)
{
    setOpaque (true); // it fills its whole area: what lies beneath need not be drawn with each repaint
    addAndMakeVisible (*editor);
    addChildComponent (graph);
    graph.soloBand = soloBand;

    // Without an equaliser there is no panel and the graph works alone, so code that can run in
    // that case tests panel for null.
    if (dynEq != nullptr)
    {
        panel = std::make_unique<DynPanel> (tree, dynEq);
        addChildComponent (*panel);
        graph.liveDynGain = [this] (int band) {
            return band >= 0 && band < DynEq::numBands ? dynEq->liveGainDb[(size_t) band].load (std::memory_order_relaxed) : 0.0f;
        };
        // Looked up once: the graph asks for every band at every point of every line it draws.
        std::array<std::pair<std::atomic<float>*, std::atomic<float>*>, DynEq::numBands> dynamics {};
        for (int band = 0; band < DynEq::numBands; ++band)
            dynamics[(size_t) band] = { tree.getRawParameterValue (FreeEq::pid (band, "dyn", "fq")),
                                        tree.getRawParameterValue (FreeEq::pid (band, "rng", "fq")) };
        // The pointers are captured by value because the local array is gone when the graph calls
        // this. A range of 0 stands for a band that isn't dynamic or has no such parameters.
        graph.dynRange = [dynamics] (int band) {
            if (band < 0 || band >= DynEq::numBands)
                return 0.0f;
            const auto [dyn, range] = dynamics[(size_t) band];
            return dyn != nullptr && range != nullptr && dyn->load() > 0.5f ? range->load() : 0.0f;
        };
        graph.onSelect = [this] (int band) { select (band); };
        panel->onLayout = [this] { place(); };
        placing.emplace (*this, 66.0, [this] { place(); });
    }

    toggle.setColour (juce::TextButton::buttonColourId, kPanel);
    toggle.setColour (juce::TextButton::buttonOnColourId, kCyan);
    toggle.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xE6));
    toggle.setColour (juce::TextButton::textColourOnId, kBg);
    toggle.setClickingTogglesState (true);
    toggle.setToggleState (eqOpen.load(), juce::dontSendNotification);
    toggle.onClick = [this] {
        eqOpen.store (toggle.getToggleState());
        layout();
    };
    addAndMakeVisible (toggle);

    layout();
    for (int i = 0; i < 12; ++i)
        graph.compute();
}

EqDrawer::~EqDrawer()
{
    // The tick's callback uses the panel, so it is stopped before the panel goes.
    placing.reset();
    panel.reset();
}

void EqDrawer::layout()
{
    const bool open = eqOpen.load();
    toggle.setButtonText (open ? juce::String::fromUTF8 ("EQ \xe2\x96\xb4") : juce::String::fromUTF8 ("EQ \xe2\x96\xbe"));
    graph.setVisible (open);
    // Opening can widen the window to the minimum the drawer needs, and closing returns it to the
    // editor's own width.
    const int width = open ? std::max (editor->getWidth(), minimumOpenWidth) : editor->getWidth();
    const int height = editor->getHeight() + (open ? drawerHeight : 0);
    setSize (width, height);
    // Needed when the size is unchanged, as setSize() then doesn't call resized().
    resized();
    // The button overlaps the bottom edge of the editor, its sibling, and would otherwise be
    // covered. Passing false leaves the keyboard focus alone.
    toggle.toFront (false);
}

void EqDrawer::resized()
{
    const int editorHeight = editor->getHeight();
    editor->setBounds (0, 0, editor->getWidth(), editorHeight);
    toggle.setBounds (60, editorHeight - 26, 70, 20);
    graph.setBounds (0, editorHeight, getWidth(), graphHeight);
    // The panel's position depends on the graph's bounds, so it comes last.
    place();
}

void EqDrawer::hidePanel()
{
    // Needs a panel, which place() has checked. Dropping the attachments cuts the controls off
    // from the band they were editing.
    panel->band = -1;
    panel->typeAttachment.reset();
    panel->dynAttachment.reset();
    panel->setVisible (false);
}

void EqDrawer::selectBand (int band)
{
    // -1 means no band, and numbers past the last band select the last one.
    band = juce::jlimit (-1, FreeEqGraph::numBands - 1, band);
    graph.selected = band;
    graph.hover = band;
    if (panel != nullptr)
        select (band);
}

void EqDrawer::select (int band)
{
    // The hint beside the panel comes and goes with it, so the drawer repaints when it does.
    const bool wasVisible = panel->isVisible();
    // While the drawer is closed, any choice counts as none and the panel stays hidden.
    panel->band = eqOpen.load() ? band : -1;
    // The old attachments must go before new ones are made. A new one sets its control to the new
    // band's value, and an old one still listening would write that value into the previous band.
    panel->typeAttachment.reset();
    panel->dynAttachment.reset();
    if (panel->band < 0)
        panel->setVisible (false);
    else
    {
        const auto id = [band] (const char* suffix) { return FreeEq::pid (band, suffix, "fq"); };
        panel->typeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, id ("t"), panel->typeBox);
        const int type = juce::roundToInt (panel->par ("t"));
        // Set before the DYN button is attached, since attaching can toggle the button and so run
        // the panel's layout(), which reads it.
        panel->gainType = type != 3 && type != 4;
        panel->dynAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id ("dyn"), panel->dynButton);
        panel->rangeBar.bind (tree, id ("rng"));
        panel->thresholdBar.bind (tree, id ("thr"));
        panel->attackBar.bind (tree, id ("att"));
        panel->releaseBar.bind (tree, id ("rel"));
        panel->setVisible (true);
        panel->layout();
    }
    place();
    if (panel->isVisible() != wasVisible)
        repaint();
}

void EqDrawer::refreshOffScreen()
{
    editor->tick();
    graph.tick();
    if (panel != nullptr)
        panel->tick();
    // Comes after the ticks, because the panel's tick can change its width.
    place();
}

void EqDrawer::place()
{
    if (panel == nullptr)
        return;
    const bool wasVisible = panel->isVisible();
    if (wasVisible)
    {
        const bool open = eqOpen.load();
        auto* on = panel->band >= 0 ? tree.getParameter (FreeEq::pid (panel->band, "on", "fq")) : nullptr;
        // A band switched off by the host or in the graph loses its panel here, as does one whose
        // parameter can't be found.
        if (! open || panel->band < 0 || on == nullptr || on->getValue() <= 0.5f)
            hidePanel();
    }
    if (panel->isVisible())
    {
        // Centres the panel on the band's point: with the graph at 0, a point at 300 and a width
        // of 226 give x = 187.
        int x = graph.getX() + juce::roundToInt (graph.centre (panel->band).x) - panel->getWidth() / 2;
        int rightLimit = getWidth() - panel->getWidth() - panelMargin;
        if (rightLimit < 11)
            rightLimit = panelMargin;
        x = std::min (x, rightLimit);
        // The left margin is applied last, so it wins when the panel doesn't fit between both.
        if (x < panelMargin)
            x = panelMargin;
        const int y = editor->getHeight() + panelTop;
        if (x != panel->getX() || y != panel->getY())
            panel->setTopLeftPosition (x, y);
    }
    // The hint in paint() takes the panel's place, so it has to appear or vanish with it.
    if (panel->isVisible() != wasVisible)
        repaint();
}

void EqDrawer::paint (juce::Graphics& g)
{
    // The component is declared opaque, so it must fill every pixel itself.
    g.fillAll (kBg);
    if (eqOpen.load() && (panel == nullptr || ! panel->isVisible()))
    {
        g.setColour (kCream.withAlpha ((juce::uint8) 0x59));
        g.setFont (juce::Font (11.5f, juce::Font::plain));
        g.drawText ("Click a band to see its controls here  -  DYN makes it dynamic", 0, editor->getHeight() + graphHeight,
                    getWidth(), 66, juce::Justification::centred, true);
    }
}
} // namespace kel
