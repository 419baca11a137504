/*
 * Loads the built VST3 and LV2 plug-ins through JUCE's hosting classes and checks that they match
 * the processor run in this process. `Hosted` picks the loader from the test's parameter, so each
 * test body runs once per format. Instances are created at 48 kHz with blocks of 512, and their
 * parameters are found by displayed name. Tests that change a parameter process blocks before
 * checking its effect, since a format may deliver the change only then.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using Instance = std::unique_ptr<juce::AudioPluginInstance>;

// Null means either that no plug-in was found or that it could not be created, so callers assert
// on the result first.
Instance loadVst3()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, DRAVIX_VST3_PATH);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

Instance loadLv2()
{
    static juce::LV2PluginFormat format; // keeps its plug-in world for the whole run
    // LV2 plug-ins are identified by URI and not by file, so the folder holding the bundle has to
    // be searched before the URI below can be found.
    format.searchPathsForPlugins (juce::FileSearchPath (juce::File (DRAVIX_LV2_PATH).getParentDirectory().getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, "urn:quorvel:dravix");
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

// The first parameter of that name wins, so this relies on names being unique.
juce::AudioProcessorParameter* hostedParam (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

void pump (int ms)
{
    // Lets work that was posted to the message thread run; must be called on that thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Parameter changes reach an LV2 plug-in, and its state reaches the host, only while it runs.
void runSilence (juce::AudioPluginInstance& p, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

class Hosted : public ::testing::TestWithParam<const char*>
{
protected:
    // Compares as std::string because the parameter is a char pointer, and == on two of those
    // would compare addresses.
    bool isLv2() const { return std::string (GetParam()) == "LV2"; }
    Instance load() { return isLv2() ? loadLv2() : loadVst3(); }
};
} // namespace

TEST_P (Hosted, DescribesItselfAsTheProcessorDoes)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "KEL Dravix");

    VelmoraProcessor local;
    int ours = 0;
    // Counts our names found in the plug-in, not the plug-in's own list, so parameters a wrapper
    // adds make no difference.
    for (auto* p : local.getParameters())
        ours += hostedParam (*plugin, p->getName (100)) != nullptr ? 1 : 0;
    EXPECT_EQ (ours, 138);

    using Set = juce::AudioChannelSet;
    const auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    if (! isLv2()) // an LV2 plug-in's ports are fixed: it is stereo only
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
}

TEST_P (Hosted, ProcessesABlockAsTheProcessorDoesInProcess)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* gain = hostedParam (*plugin, "Input");
    auto* clarity = hostedParam (*plugin, "Clarity");
    ASSERT_TRUE (gain != nullptr && clarity != nullptr);
    gain->setValueNotifyingHost (0.25f); // 9 dB of 0 to 36
    clarity->setValueNotifyingHost (0.5f); // 4.5 dB of 0 to 9
    plugin->prepareToPlay (48000.0, 512);
    // Ten blocks are 5120 samples, about 107 ms. The local processor gets no such run, so the
    // comparison also relies on silence leaving nothing behind that changes later output.
    runSilence (*plugin, 10); // past the gain ramp, whenever the change arrived

    ProcessorHarness local;
    local.set ("gain", 9.0f);
    local.set ("clar", 4.5f);
    local.prepare (48000.0);

    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> hosted (2, 512);
        for (int c = 0; c < 2; ++c)
        {
            // The second argument runs from 40 to 47, a different one for each channel and block.
            const auto n = noise (512, 40 + block * 2 + c, 0.2f);
            hosted.copyFrom (c, 0, n.data(), 512);
        }
        // Copied before the plug-in runs, because processBlock overwrites its input.
        juce::AudioBuffer<float> inProcess (hosted);
        juce::MidiBuffer midi;
        plugin->processBlock (hosted, midi);
        local.processor.processBlock (inProcess, local.midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (hosted.getSample (c, i), inProcess.getSample (c, i), 1.0e-6f) << "block " << block << ", sample " << i;
    }
    plugin->releaseResources();
}

TEST_P (Hosted, StateRoundTripsThroughTheHost)
{
    auto a = load();
    ASSERT_NE (a, nullptr);
    auto* thr = hostedParam (*a, "Comp");
    auto* type = hostedParam (*a, "EQ 4 Type");
    ASSERT_TRUE (thr != nullptr && type != nullptr);
    thr->setValueNotifyingHost (0.3f);
    type->setValueNotifyingHost (1.0f);
    a->prepareToPlay (48000.0, 512);
    runSilence (*a, 1);

    juce::MemoryBlock state;
    a->getStateInformation (state);

    // A second, new instance, so matching values can only have come through the saved state.
    auto b = load();
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    b->setStateInformation (state.getData(), (int) state.getSize());
    runSilence (*b, 1);
    EXPECT_NEAR (hostedParam (*b, "Comp")->getValue(), 0.3f, 0.002f);
    EXPECT_FLOAT_EQ (hostedParam (*b, "EQ 4 Type")->getValue(), 1.0f);
}

TEST_P (Hosted, ReportsTheLatencyOfNoiseReduction)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    // Noise reduction is bypassed in a new instance, so there is no latency yet.
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    auto* nr = hostedParam (*plugin, "Noise (off)");
    ASSERT_NE (nr, nullptr);
    nr->setValueNotifyingHost (0.0f); // "On"

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The block carries the parameter change to the plug-in and the pump lets the new latency
    // reach the host. Ends once 1024 shows, or after 20 rounds, about 400 ms, and the check below
    // decides.
    for (int i = 0; i < 20 && plugin->getLatencySamples() != 1024; ++i)
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        pump (20);
    }
    EXPECT_EQ (plugin->getLatencySamples(), 1024);
    plugin->releaseResources();
}

// Only the exact string "LV2" selects the LV2 loader; any other value would load the VST3.
INSTANTIATE_TEST_SUITE_P (Formats, Hosted, ::testing::Values ("VST3", "LV2"));
