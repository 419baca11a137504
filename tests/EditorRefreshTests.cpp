// The editor on a real window (the suite runs under Xvfb): a window with nothing new to show
// repaints nothing, and a change in the audio reaches the screen after one refresh tick.
#include "EditorHarness.h"
#include "VoiceSignal.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"
#include "share/SharedTables.h"

#include "XErrors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A see-through component over an area that counts how often that area is drawn.
struct PaintProbe : juce::Component
{
    explicit PaintProbe (juce::Component& parent, juce::Rectangle<int> area)
    {
        setInterceptsMouseClicks (false, false);
        parent.addAndMakeVisible (*this);
        setBounds (area);
    }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

struct OpenWindow
{
    ScopedHome home;
    ProcessorHarness harness;
    std::unique_ptr<juce::AudioProcessorEditor> window;

    OpenWindow()
    {
        ignoreXErrors();
        harness.set ("thr", -30.0f);
        harness.set ("harsh", 42.0f);
        harness.set ("harshbyp", 0.0f);
        harness.set ("gate", -30.0f);
        harness.set ("gatebyp", 0.0f);
        harness.prepare (48000.0, 512);
        window.reset (harness.processor.createEditorIfNeeded());
        window->addToDesktop (0);
        window->setVisible (true);
    }

    kel::EqDrawer& drawer() { return dynamic_cast<kel::EqDrawer&> (dynamic_cast<kel::ScaledEditor&> (*window).getInner()); }

    void silence (double seconds)
    {
        harness.run (std::vector<std::vector<float>> (2, std::vector<float> ((size_t) (48000.0 * seconds))));
    }

    // One refresh tick of each part, then time for the window to draw what it asked for.
    void tick()
    {
        drawer().getEditor().tick();
        drawer().graph.tick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    }
};
} // namespace

TEST (EditorRefresh, AnIdleWindowDrawsNothingAndAStepInTheAudioIsDrawnAfterOneTick)
{
    OpenWindow w;
    auto& editor = w.drawer().getEditor();
    auto& graph = w.drawer().graph;
    ASSERT_TRUE (graph.isShowing());

    const auto knob = [&editor] {
        for (auto* cell : editor.controls)
            if (cell->paramId == "harsh")
                return cell->slider->getBounds();
        return juce::Rectangle<int>();
    }();
    ASSERT_FALSE (knob.isEmpty());
    PaintProbe whole (*w.window, w.window->getLocalBounds());
    PaintProbe reduction (editor, editor.meterBounds);
    PaintProbe gate (editor, editor.meters.at (0).bar);
    PaintProbe arc (editor, knob);
    PaintProbe analyser (graph, graph.plot().toNearestInt());

    // Silence until the meters, the arc and the traces have come to rest.
    for (int i = 0; i < 100 && (i < 10 || whole.paints > 0); ++i)
    {
        whole.paints = 0;
        w.silence (0.1);
        w.tick();
    }
    ASSERT_EQ (whole.paints, 0) << "the window never came to rest on silence";

    for (int i = 0; i < 10; ++i)
    {
        w.silence (0.033);
        w.tick();
    }
    EXPECT_EQ (whole.paints, 0) << "a silent window keeps drawing";

    // A voice: the compressor and the gate act, the harshness detector hears it.
    w.harness.run (voiceSignal (48000.0, 24000));
    ASSERT_GT (w.harness.processor.compReductionDb.load(), 1.0f);
    ASSERT_GT (w.harness.processor.tamerDetectDb.load(), 1.0f);
    w.tick();
    EXPECT_GT (reduction.paints, 0);
    EXPECT_GT (gate.paints, 0);
    EXPECT_GT (arc.paints, 0);
    EXPECT_GT (analyser.paints, 0);
}

// Without anyone stepping it, the refresh runs on the window's own frames: a voice reaches the
// meters, and a tick of 33 ms runs at most once per 33 ms however fast the frames come.
TEST (EditorRefresh, TheRefreshRunsOnTheWindowsFramesAtItsOwnPace)
{
    OpenWindow w;
    auto& editor = w.drawer().getEditor();
    PaintProbe reduction (editor, editor.meterBounds);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    reduction.paints = 0;
    w.harness.run (voiceSignal (48000.0, 24000));
    ASSERT_GT (w.harness.processor.compReductionDb.load(), 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_GT (reduction.paints, 0);

    int ticks = 0;
    kel::FrameTick counter (editor, 33.0, [&ticks] { ++ticks; });
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GT (ticks, 3);
    EXPECT_LE (ticks, (int) (elapsed / 33.0) + 1);
}

// The instance's background work, seen here as its heartbeat in the shared spectrum store, runs
// every 50 ms on the open window's frames, not twice over with its timer, and on the timer again
// once the window is gone.
TEST (EditorRefresh, TheInstancesBackgroundWorkKeepsItsPaceWithTheWindowAndWithout)
{
    OpenWindow w;
    const auto* table = kel::spectraTable();
    ASSERT_NE (table, nullptr);
    const auto& share = w.harness.processor.share;
    ASSERT_GE (share.slotIndex(), 0);
    const auto heartbeatsIn = [&] (double ms) {
        int beats = 0;
        uint32_t last = 0;
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            uint32_t beat;
            std::memcpy (&beat, table + 4 + (size_t) share.slotIndex() * kel::SpectrumShare::slotSize + 4, sizeof beat);
            beats += beat != last ? 1 : 0;
            last = beat;
        }
        return beats - 1; // the first read only finds where the count stands
    };

    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    const int withWindow = heartbeatsIn (1000);
    EXPECT_GE (withWindow, 12);
    EXPECT_LE (withWindow, 21);

    w.window->removeFromDesktop();
    heartbeatsIn (150);
    const int withoutWindow = heartbeatsIn (1000);
    EXPECT_GE (withoutWindow, 12);
    EXPECT_LE (withoutWindow, 21);
}
