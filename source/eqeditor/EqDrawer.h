#pragma once

#include "editor/Editor.h"
#include "eqeditor/DynPanel.h"
#include "eqeditor/FreeEqGraph.h"

#include <atomic>
#include <optional>

namespace kel
{
// The plug-in's editor: the knob grid on top and, below it, a drawer with the EQ graph and the
// selected band's dynamics panel. The "EQ" button on the grid's bottom strip opens and closes
// the drawer, and the editor grows and shrinks with it.
class EqDrawer : public juce::AudioProcessorEditor
{
public:
    static constexpr int graphHeight = 250;
    static constexpr int drawerHeight = 324;
    static constexpr int minimumOpenWidth = 850;
    static constexpr int panelTop = 254;
    static constexpr int panelMargin = 10;

    EqDrawer (juce::AudioProcessor& processor, Editor* editor, juce::AudioProcessorValueTreeState& state, Scope& scope,
              std::function<double()> sampleRate, std::atomic<bool>& eqOpen, std::atomic<int>* soloBand, DynEq* dynEq);
    ~EqDrawer() override;

    void layout();
    void place();
    void resized() override;
    void paint (juce::Graphics& g) override;

    Editor& getEditor() noexcept { return *editor; }
    // Selects a band as a click on its handle does: the graph marks it and the panel shows it.
    void selectBand (int band);

    // One refresh of every part, as the display's frames give it on a screen: for pictures of an
    // editor that is on none.
    void refreshOffScreen();

    // Follows the dynamic switches every 66 ms, so that the panel fits what the host set.
    std::optional<FrameTick> placing;
    std::unique_ptr<Editor> editor;
    FreeEqGraph graph;
    juce::TextButton toggle;
    std::atomic<bool>& eqOpen;
    std::unique_ptr<DynPanel> panel;

private:
    void select (int band);
    void hidePanel();

    juce::AudioProcessorValueTreeState& tree;
    DynEq* dynEq;
};
} // namespace kel
