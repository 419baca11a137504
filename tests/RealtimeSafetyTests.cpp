/*
 * Counts heap allocations while audio is processed and expects none. The blocks reach the
 * processor in three ways: called directly between parameter changes, on a second thread while the
 * editor is worked on the message thread, and through the C interface of the built LV2 binary. As
 * those tests pass on a count of zero, the first one shows that the counter does count. Where a
 * counter is created matters: the audio buffers are set up before it, so that their own
 * allocations stay out.
 */
#include "AllocationCounter.h"
#include "EditorHarness.h"
#include "ProcessorHarness.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

TEST (RealtimeSafety, TheCounterSeesAllocations)
{
    // Through a volatile pointer, so that the compiler cannot drop the pair as unused.
    void* (*volatile allocate) (std::size_t) = std::malloc;
    AllocationCounter counter;
    void* block = allocate (10);
    std::free (block);
    juce::String text ("long enough to need its own heap block");
    // One for the malloc and one for the string's text; the free adds nothing.
    EXPECT_EQ (counter.count(), 2);
}

TEST (RealtimeSafety, NoAllocationWhileBlocksRun)
{
    ProcessorHarness h;
    h.prepare (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);

    const auto runBlocks = [&] (int count) {
        long allocations = 0;
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.3f * std::sin ((float) (b * 512 + i) * 0.05f));
            // The counter lives for the processBlock call alone, so filling the buffer and setting
            // parameters stay outside the count.
            AllocationCounter counter;
            h.processor.processBlock (buffer, h.midi);
            allocations += counter.count();
        }
        return allocations;
    };

    EXPECT_EQ (runBlocks (4), 0);

    // Every switch of the chain on and off, and a latency change each way.
    struct Step { const char* id; float value; };
    // The steps build on each other, as nothing is reset between them: nrbyp goes 0, 1, 0, and
    // fq1dyn is switched on while fq1g is still 6. Moving a step changes what the later ones are
    // run with.
    const Step steps[] = { { "nrbyp", 0 }, { "clar", 6 }, { "clarf", 3000 }, { "hpf", 120 }, { "gain", 12 },
                           { "out", -6 }, { "bypass", 1 }, { "bypass", 0 }, { "clarbyp", 1 }, { "nrbyp", 1 },
                           { "clarbyp", 0 }, { "nrbyp", 0 }, { "gatebyp", 0 }, { "harshbyp", 0 }, { "thrbyp", 1 },
                           { "enhbyp", 1 }, { "bodybyp", 1 },
                           // The voice modules at work, then their switches flipped back.
                           { "enh", 60 }, { "enhbyp", 0 }, { "enhs", 2 }, { "enhad", 1 }, { "harsh", 30 }, { "harshhi", 1 },
                           { "body", 8 }, { "bodybyp", 0 }, { "bodyv", 1 }, { "gate", -30 }, { "nr", 20 }, { "thr", -30 },
                           { "thrbyp", 0 }, { "harshbyp", 1 }, { "gatebyp", 1 },
                           // Equaliser bands of every type, static and dynamic, a slope change and the bypass.
                           { "fq1on", 1 }, { "fq1g", 6 }, { "fq2on", 1 }, { "fq2t", 3 }, { "fq2q", 4 }, { "fq2q", 1 },
                           { "fq3on", 1 }, { "fq3t", 5 }, { "fq3g", -4 }, { "fq1dyn", 1 }, { "fq1athr", 0 },
                           { "fq1thr", -60 }, { "fq4on", 1 }, { "fq4t", 1 }, { "fq4dyn", 1 }, { "fq4g", 3 },
                           { "fq5on", 1 }, { "fq5t", 2 }, { "fq5dyn", 1 }, { "fq5g", -3 }, { "fq1byp", 1 },
                           { "fqbyp", 1 }, { "fqbyp", 0 } };
    for (const auto& s : steps)
    {
        h.set (s.id, s.value);
        EXPECT_EQ (runBlocks (3), 0) << s.id << " = " << s.value;
    }

    // Auditioning a band, and ending the audition.
    for (int band : { 0, 3, -1 })
    {
        h.processor.soloBand = band;
        EXPECT_EQ (runBlocks (3), 0) << "solo " << band;
    }
}

TEST (RealtimeSafety, EditorAtWorkLeavesTheAudioThreadAlone)
{
    ScopedHome home;
    ProcessorHarness h;
    h.prepare (48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<long> allocations { 0 }, blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random r (5);
        // Made on this thread and after the buffer, so what the buffer allocates is left out; the
        // editor's own allocations on the other thread must not show in it either.
        AllocationCounter counter;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.5f * (r.nextFloat() - 0.5f));
            h.processor.processBlock (buffer, midi);
            ++blocks;
        }
        allocations = counter.count();
    });

    {
        // The window is closed at the end of this scope, while the audio thread still runs, so its
        // destruction is tested too.
        std::unique_ptr<juce::AudioProcessorEditor> window (h.processor.createEditorIfNeeded());
        auto& drawer = dynamic_cast<kel::EqDrawer&> (dynamic_cast<kel::ScaledEditor&> (*window).getInner());
        auto& graph = drawer.graph;
        // A point on the curve at the given frequency, worked out anew for each press and release,
        // as a band just added can change the curve.
        const auto line = [&graph] (double hz) {
            return juce::Point<float> (graph.xForFrequency (hz), graph.yForGain (graph.curveDb (hz, false, -1)));
        };
        // Add bands by clicking, drag one, solo it, select it with DYN, undo, close and reopen.
        for (const double hz : { 60.0, 1000.0, 6000.0 })
        {
            graph.mouseDown (pressAt (graph, line (hz)));
            graph.mouseUp (pressAt (graph, line (hz), {}));
        }
        graph.mouseDown (pressAt (graph, graph.centre (1)));
        // 30 pixels right and 30 up, as y grows downwards; centre (1) is asked for again at the
        // release, since the drag may have moved the band.
        graph.mouseDrag (pressAt (graph, graph.centre (1).translated (30.0f, -30.0f)));
        graph.mouseUp (pressAt (graph, graph.centre (1), {}));
        h.processor.soloBand = 1;
        h.set ("fq2dyn", 1.0f);
        drawer.selectBand (1);
        // The test's thread is the message thread: timers, repaints and posted messages get their
        // turn while this loop runs.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        h.processor.soloBand = -1;
        graph.undoButton.onClick();
        for (const bool open : { false, true })
        {
            drawer.toggle.setToggleState (open, juce::dontSendNotification);
            drawer.toggle.onClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        }
        window->createComponentSnapshot (window->getLocalBounds());
    }

    // The thread stores its count after its loop ends, so the flag, the join and the reading must
    // come in this order.
    running = false;
    audio.join();
    // A count of zero would say little if hardly a block had run while the editor was busy.
    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (allocations.load(), 0);
}

// The built LV2 binary as a host that leaves the event ports unconnected drives it, then as one
// that connects them: neither the entry points of ours nor the framework's cycle allocates.
TEST (RealtimeSafety, TheLv2CycleAllocatesNothingWithOrWithoutEventPorts)
{
    void* library = dlopen (DRAVIX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror(); // stays loaded, as the framework's statics expect
    const auto descriptorOf = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor"));
    ASSERT_NE (descriptorOf, nullptr);
    const LV2_Descriptor* plugin = descriptorOf (0);
    ASSERT_NE (plugin, nullptr);

    static std::map<std::string, LV2_URID> ids;
    // Hands out ids from 1, as LV2 keeps 0 for no id; emplace leaves a known URI's id as it was.
    // The map is static because a C function pointer needs a lambda that captures nothing.
    LV2_URID_Map map { nullptr, [] (LV2_URID_Map_Handle, const char* uri) {
                          return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
                      } };
    const int32_t maxBlock = 512;
    const LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, map.map (nullptr, LV2_BUF_SIZE__maxBlockLength),
                                           sizeof (int32_t), map.map (nullptr, LV2_ATOM__Int), &maxBlock },
                                         { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &optionsFeature, &bounded, nullptr };

    LV2_Handle instance = plugin->instantiate (plugin, 48000.0, DRAVIX_LV2_PATH, features);
    ASSERT_NE (instance, nullptr);
    // The ports as the bundle numbers them: audio in and out, events in and out, then latency,
    // freewheeling and enabled.
    std::vector<std::vector<float>> audio (4, std::vector<float> (512));
    float latency = 0.0f, freewheeling = 0.0f, enabled = 1.0f;
    for (uint32_t p = 0; p < 4; ++p)
        plugin->connect_port (instance, p, audio[p].data());
    plugin->connect_port (instance, 6, &latency);
    plugin->connect_port (instance, 7, &freewheeling);
    plugin->connect_port (instance, 8, &enabled);
    plugin->activate (instance);

    std::vector<uint64_t> eventsIn (1024), eventsOut (8192);
    // Mapped before the counter exists, since the lookup builds a std::string and may add to the
    // map.
    const LV2_URID sequence = map.map (nullptr, LV2_ATOM__Sequence);
    const auto cycles = [&] (bool withEvents) {
        AllocationCounter counter;
        if (withEvents)
        {
            plugin->connect_port (instance, 4, eventsIn.data());
            plugin->connect_port (instance, 5, eventsOut.data());
        }
        for (int b = 0; b < 8; ++b)
        {
            if (withEvents)
            {
                auto* in = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
                // An empty sequence: its size covers the body header alone, with no event after
                // it.
                in->atom = { sizeof (LV2_Atom_Sequence_Body), sequence };
                in->body = { 0, 0 };
                // The host states the room left after the atom's header: 8192 * 8 - 8 = 65528
                // bytes. A plugin overwrites the size with what it wrote, so it is set again
                // before each cycle.
                reinterpret_cast<LV2_Atom*> (eventsOut.data())->size = (uint32_t) (eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            }
            for (int i = 0; i < 512; ++i)
                audio[0][(size_t) i] = audio[1][(size_t) i] = 0.3f * std::sin ((float) (b * 512 + i) * 0.05f);
            plugin->run (instance, 512);
        }
        return counter.count();
    };
    // The run without events has to come first: connecting the event ports is not undone, so after
    // cycles (true) they stay connected.
    EXPECT_EQ (cycles (false), 0);
    EXPECT_EQ (cycles (true), 0);

    plugin->deactivate (instance);
    plugin->cleanup (instance);
}
