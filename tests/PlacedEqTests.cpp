#include "EditorHarness.h"
#include "editor/Palette.h"
#include "eq/DynEq.h"
#include "eqeditor/FreeEqGraph.h"

#include <gtest/gtest.h>

namespace
{
// An equaliser whose bands also carry a stereo placement ("st": Stereo, Mid, Side, Left, Right),
// which the graph draws as lines of their own.
struct PlacedEq : juce::AudioProcessor
{
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        kel::DynEq::addParams (l, "fq", "EQ");
        for (int band = 0; band < 8; ++band)
            l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { kel::FreeEq::pid (band, "st", "fq"), 1 },
                                                                 "Placement", juce::StringArray { "Stereo", "Mid", "Side", "Left", "Right" }, 0));
        return l;
    }

    const juce::String getName() const override { return "PlacedEq"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree { *this, nullptr, "Placed", layout() };
    kel::Scope scope;
    std::atomic<int> solo { -1 };
    kel::FreeEqGraph graph { tree, scope, [] { return 48000.0; }, "fq" };

    PlacedEq()
    {
        graph.setSize (1000, 250);
        graph.soloBand = &solo;
    }

    // Band 1 at 1 kHz, +9 dB, on the Mid line.
    void midBell()
    {
        graph.set (0, "f", 1000.0f);
        graph.set (0, "g", 9.0f);
        graph.set (0, "st", 1.0f);
        graph.set (0, "on", 1.0f);
    }

    float get (int band, const char* suffix)
    {
        auto* p = tree.getParameter (kel::FreeEq::pid (band, suffix, "fq"));
        return p->convertFrom0to1 (p->getValue());
    }
};

TEST (PlacedEq, BandsEnterOnlyTheirOwnLine)
{
    PlacedEq eq;
    auto& g = eq.graph;
    EXPECT_EQ (g.undo.ids.size(), 56);
    eq.midBell();
    EXPECT_NEAR (g.curveDb (1000.0, false, 1), 9.0, 0.01);
    EXPECT_DOUBLE_EQ (g.curveDb (1000.0, false, 0), 0.0);
    EXPECT_DOUBLE_EQ (g.curveDb (1000.0, false, 2), 0.0);
    EXPECT_NEAR (g.curveDb (1000.0, false, -1), 9.0, 0.01);

    // Pointer 3 px from the Mid line and well away from the main line: the Mid line.
    const float x = g.xForFrequency (1000.0);
    const float mid = g.yForGain (9.0), main = g.yForGain (0.0);
    ASSERT_GT (main - mid, 8.0f);
    EXPECT_EQ (g.lineAt ({ x, mid + 3.0f }), 1);
    EXPECT_EQ (g.lineAt ({ x, main - 2.0f }), 0);
    // Where the two lines lie within 8 px of each other only the main line counts.
    const float far = g.xForFrequency (60.0);
    EXPECT_EQ (g.lineAt ({ far, g.yForGain (0.0) + 2.0f }), 0);

    // A click on the Mid line adds a band placed there.
    g.set (0, "f", 700.0f); // keep the first band's handle out of the way of the click
    const juce::Point<float> click { g.xForFrequency (1000.0), g.yForGain (g.curveDb (1000.0, false, 1)) };
    g.mouseDown (pressAt (g, click));
    g.mouseUp (pressAt (g, click, {}));
    EXPECT_EQ (eq.get (1, "on"), 1.0f);
    EXPECT_EQ (eq.get (1, "st"), 1.0f);
}

TEST (PlacedEq, PlacementPillStepsBothWays)
{
    PlacedEq eq;
    auto& g = eq.graph;
    g.set (0, "f", 1000.0f);
    g.set (0, "on", 1.0f);
    g.hover = 0;
    const auto c = g.centre (0);
    const juce::Point<float> pill { c.x + 12.0f + 50.0f + 5.0f, c.y - 7.0f + 5.0f };
    g.mouseDown (pressAt (g, pill));
    EXPECT_EQ (eq.get (0, "st"), 1.0f);
    g.mouseDown (pressAt (g, pill, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    g.mouseDown (pressAt (g, pill, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ (eq.get (0, "st"), 4.0f);
}

TEST (PlacedEq, MidLineIsDrawnInItsColourUnlessTheEqIsBypassed)
{
    PlacedEq eq;
    auto& g = eq.graph;
    eq.midBell();
    const auto midPixels = [&g] {
        const auto image = g.createComponentSnapshot (g.getLocalBounds(), true, 1.0f);
        // The line's core as it shows over the graph's panel.
        const auto mid = kel::kBg.overlaidWith (kel::kPanel.withAlpha ((juce::uint8) 0x99))
                             .overlaidWith (kel::FreeEqGraph::placeColour (1).withAlpha ((juce::uint8) 0xF2));
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += std::abs (p.getRed() - mid.getRed()) < 12 && std::abs (p.getGreen() - mid.getGreen()) < 12
                             && std::abs (p.getBlue() - mid.getBlue()) < 12
                         ? 1
                         : 0;
            }
        return n;
    };
    const int shown = midPixels();
    EXPECT_GT (shown, 300); // the core of a 1.6 px line across the plot, the handle and the label
    eq.tree.getParameter ("fqbyp")->setValueNotifyingHost (1.0f);
    EXPECT_LT (midPixels(), shown / 4);
}
} // namespace
