/*
 * Checks that a preset gives the same audio whichever way it is applied: by the command-line
 * renderer, by an LV2 host program or by JUCE's VST3 hosting inside this process. The fixture
 * writes one stereo input to a temporary folder; the renderer's output is the reference, and
 * expectSameSound compares the hosted output with it sample by sample. The renderer takes a preset
 * as a name or a path, the LV2 host as a URI and the VST3 host as a preset file. The other tests
 * inspect the built plug-ins themselves: the presets they list, their descriptions and their
 * symbols.
 */
#include "ProcessorHarness.h"
#include "RendererHarness.h"
#include "render/PresetFile.h"

#include <gtest/gtest.h>

#include <set>

// The named presets, and a user's own, as hosts find and apply them: an LV2 host on Debian's lilv
// and the framework's VST3 host each render a file as `dravix render --preset` does.

namespace
{
const char* const pluginUri = "urn:quorvel:dravix";
constexpr int blockSize = 512;

// The presets the build wrote, or those an install placed when DRAVIX_VST3_PRESETS_ROOT names its
// folder.
juce::File vst3PresetFolder()
{
    const auto installed = juce::SystemStats::getEnvironmentVariable ("DRAVIX_VST3_PRESETS_ROOT", {});
    return juce::File (installed.isNotEmpty() ? installed : DRAVIX_VST3_PRESETS).getChildFile ("Quorvel Audio").getChildFile ("KEL Dravix");
}

// Lines a program writes on stdout and stderr, and its exit code.
Run runProgram (const juce::StringArray& command)
{
    juce::ChildProcess child;
    Run r;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Reading comes first because it drains the pipe until the program ends; a child with much to
    // say could otherwise block on a full pipe while this side waits for it.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

// Both outputs line up with the input. An LV2 host restores a preset into an instance the
// framework prepared at its defaults, so the chain's 50 ms of smoothing starts there from the
// defaults; from then on the two agree to float rounding.
void expectSameSound (const Audio& expected, const Audio& actual, double fromSeconds)
{
    ASSERT_EQ (expected.channels.size(), 2u);
    ASSERT_EQ (actual.channels.size(), 2u);
    ASSERT_EQ (expected.channels[0].size(), actual.channels[0].size());
    // The skipped part is given in seconds and turned into samples: 0.05 s at 48000 Hz starts the
    // comparison at sample 2400. The lengths above are compared whole.
    const auto from = (size_t) (fromSeconds * expected.rate);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = from; i < expected.channels[c].size(); ++i)
            ASSERT_NEAR (expected.channels[c][i], actual.channels[c][i], 1.0e-6f) << "channel " << c << ", sample " << i;
}

// The framework's VST3 host loads the built plug-in, applies a preset file before it plays, as a
// host does when it loads a preset with a track, and runs the file through it.
Audio throughVst3 (const juce::File& presetFile, const Audio& input)
{
    Audio out;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, DRAVIX_VST3_PATH);
    if (types.isEmpty())
        return out;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], input.rate, blockSize, error);
    juce::MemoryBlock preset;
    // Any failure here returns before a channel is filled. The order matters too: the preset is in
    // place before prepareToPlay, so processing starts from its values.
    if (plugin == nullptr || ! presetFile.loadFileAsData (preset)
        || ! juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.get(), preset))
        return out;

    plugin->prepareToPlay (input.rate, blockSize);
    // Gives queued messages time to arrive before the latency is read and the first block is
    // processed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    const int latency = plugin->getLatencySamples();
    const int length = (int) input.channels[0].size();
    out.rate = input.rate;
    out.channels.assign (2, std::vector<float> ((size_t) length));
    juce::MidiBuffer midi;
    // Runs past the input by the latency, so that the delayed end comes out as well. With 1000
    // samples and a latency of 100, blocks start at 0, 512 and 1024.
    for (int done = 0; done < length + latency; done += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        // A new buffer's contents are undefined, and the copy below stops at the end of the input,
        // so the rest has to be silent already.
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize && done + i < length; ++i)
                buffer.setSample (c, i, input.channels[(size_t) c][(size_t) (done + i)]);
        plugin->processBlock (buffer, midi);
        // Shifts the output back by the latency and drops what falls outside the input. With a
        // latency of 100, sample 100 of the first block lands at 0; for 1000 input samples, sample
        // 75 of the third block lands at 999, the last place.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (const int at = done + i - latency; at >= 0 && at < length)
                    out.channels[(size_t) c][(size_t) at] = buffer.getSample (c, i);
    }
    plugin->releaseResources();
    return out;
}

class HostPresets : public ::testing::Test
{
protected:
    // Supplies an unused path only; SetUp makes a folder there, and everything a test writes goes
    // inside it.
    juce::TemporaryFile dirHolder;
    juce::File dir;
    juce::File input;

    void SetUp() override
    {
        dir = dirHolder.getFile();
        dir.createDirectory();
        // The example voice, a little quieter on the right: the LV2 plug-in is stereo only.
        const auto voice = read (juce::File (DRAVIX_EXAMPLES).getChildFile ("noisy-voice.wav"));
        ASSERT_EQ (voice.channels.size(), 1u);
        auto right = voice.channels[0];
        for (auto& s : right)
            s *= 0.7f;
        // The unequal channels also make a swap of left and right show up in the comparisons.
        input = dir.getChildFile ("in.wav");
        write (input, { voice.channels[0], right }, voice.rate, 24);
    }

    // The folder has to go with its contents here, since the plain delete in dirHolder's
    // destructor does not remove a folder that still holds files.
    void TearDown() override { dir.deleteRecursively(); }

    Audio rendered (const juce::String& preset)
    {
        const auto out = dir.getChildFile ("rendered.wav");
        const auto run = renderer ({ "render", input.getFullPathName(), out.getFullPathName(), "--preset", preset, "--bits", "32f" });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return read (out);
    }

    Audio throughLv2 (const juce::String& presetUri, const juce::StringArray& options = {})
    {
        const auto out = dir.getChildFile ("lv2.wav");
        // The name is the same for each call, so an old result is removed first: a host that wrote
        // nothing must not pass on the audio of the call before.
        out.deleteFile();
        juce::StringArray command { DRAVIX_LV2_HOST, DRAVIX_LV2_PATH, pluginUri, input.getFullPathName(),
                                    out.getFullPathName(), "--preset", presetUri };
        command.addArray (options);
        const auto run = runProgram (command);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return read (out);
    }
};

class NamedPreset : public HostPresets, public ::testing::WithParamInterface<const char*>
{
};
} // namespace

TEST_P (NamedPreset, AnLv2HostAppliesItAsTheRendererDoes)
{
    const auto expected = rendered (GetParam());
    const auto hosted = throughLv2 (juce::String (pluginUri) + ":preset:" + GetParam());
    expectSameSound (expected, hosted, 0.05);
}

TEST_P (NamedPreset, TheVst3HostAppliesItsPresetFileAsTheRendererDoes)
{
    const auto expected = rendered (GetParam());
    const auto hosted = throughVst3 (vst3PresetFolder().getChildFile (juce::String (GetParam()) + ".vstpreset"), read (input));
    // Compared from the first sample, because throughVst3 applies the preset before it prepares
    // the plug-in and no smoothing from the defaults is heard.
    expectSameSound (expected, hosted, 0.0);
}

// Each name runs through both tests above, which makes eight. It serves as the renderer's
// argument, the end of the LV2 URI and the name of the VST3 file, so all three must agree.
INSTANTIATE_TEST_SUITE_P (BuiltIn, NamedPreset, ::testing::Values ("podcast-quiet-room", "noisy-room", "voice-over-close", "gentle-cleanup"));

TEST (PluginBundle, Lv2InfoListsTheNamedPresetsAndNoBlankOne)
{
    // The search path is narrowed to the folder that holds the built bundle, so a copy installed
    // elsewhere on the machine is not the one described.
    const auto run = runProgram ({ "/usr/bin/env", "LV2_PATH=" + juce::File (DRAVIX_LV2_PATH).getParentDirectory().getFullPathName(),
                                   "lv2info", pluginUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto lines = juce::StringArray::fromLines (run.output);
    std::set<std::string> listed;
    bool inPresets = false;
    // A small state machine: the heading opens the section, lines that begin with a tab and a
    // space are taken as names, and any other line closes it. A blank name is inserted as an empty
    // string, so it shows in the comparison instead of being skipped.
    for (const auto& line : lines)
    {
        if (line.trim().startsWith ("Presets:"))
            inPresets = true;
        else if (inPresets && line.startsWith ("\t "))
            listed.insert (line.trim().toStdString());
        else
            inPresets = false;
    }
    std::set<std::string> named;
    for (const auto& p : PresetFile::builtIns())
        named.insert (p.name);
    // Equality of the sets catches both a missing preset and an extra one; order does not matter.
    EXPECT_EQ (listed, named) << run.output;
}

TEST (PluginBundle, DescribesItselfWithoutSelfPointingAddressesAndWithACategory)
{
    const auto dsp = juce::File (DRAVIX_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();
    // In Turtle an empty reference resolves to the document that contains it.
    EXPECT_FALSE (dsp.contains ("<>"));
    EXPECT_TRUE (dsp.contains ("lv2:SpectralPlugin"));

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, DRAVIX_VST3_PATH);
    ASSERT_FALSE (types.isEmpty());
    EXPECT_EQ (types[0]->category, "Fx|Restoration");
}

TEST (PluginBinaries, ExportTheirEntryPointsAloneAndCarryNoHosting)
{
    const std::pair<const char*, std::set<std::string>> binaries[] {
        { DRAVIX_VST3_BINARY, { "GetPluginFactory", "ModuleEntry", "ModuleExit", "JuceAUFactory", "KEL_DravixAUFactory" } },
        { DRAVIX_LV2_BINARY, { "lv2_descriptor", "lv2ui_descriptor", "JuceAUFactory", "KEL_DravixAUFactory" } },
    };
    for (const auto& [binary, expected] : binaries)
    {
        SCOPED_TRACE (binary);
        const auto run = runProgram ({ "nm", "-D", "--defined-only", binary });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        std::set<std::string> exported;
        // Each line holds an address, a type letter and a name, so token 2 of "00001234 T
        // lv2_descriptor" is the name. Trimming first keeps a final line break from adding an
        // empty name.
        for (const auto& line : juce::StringArray::fromLines (run.output.trim()))
            exported.insert (juce::StringArray::fromTokens (line, " ", "")[2].toStdString());
        EXPECT_EQ (exported, expected);

        // Nor do they carry the framework's hosting of other plug-ins, which only the tests use.
        const auto symbols = runProgram ({ "nm", "-C", binary });
        ASSERT_EQ (symbols.exitCode, 0);
        // The leading space ties the C prefixes to the start of a symbol name, so " lilv_" does
        // not match inside a longer name. The two class names may appear anywhere in the demangled
        // text.
        for (const char* hosting : { " lilv_", " serd_", " sord_", " zix_", "VST3PluginFormat", "LV2PluginFormat" })
            EXPECT_FALSE (symbols.output.contains (hosting)) << hosting;
    }
}

TEST_F (HostPresets, AnLv2HostThatLeavesTheEventPortsUnconnectedGetsTheSameSound)
{
    const auto preset = juce::String (pluginUri) + ":preset:noisy-room";
    const auto connected = throughLv2 (preset);
    const auto unconnected = throughLv2 (preset, { "--audio-and-control-only" });
    // Both sides come from the LV2 host and start from the same defaults, so even the smoothing at
    // the start must match.
    expectSameSound (connected, unconnected, 0.0);
}

TEST_F (HostPresets, ASavedPresetExportedForHostsSoundsInBothAsItRenders)
{
    const auto saved = dir.getChildFile ("my voice.preset");
    // This run is made for the preset it saves, a built-in one with two values changed; its audio
    // is not compared.
    ASSERT_EQ (renderer ({ "render", input.getFullPathName(), dir.getChildFile ("first.wav").getFullPathName(), "--preset",
                           "noisy-room", "--set", "nr=15", "--set", "hpf=120", "--save-preset", saved.getFullPathName() })
                   .exitCode,
               0);
    const auto exported = dir.getChildFile ("exported");
    const auto run = renderer ({ "presets", "--export", exported.getFullPathName(), "--preset", saved.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto expected = rendered (saved.getFullPathName());
    const auto bundle = exported.getChildFile ("dravix-presets.lv2");
    // The exported preset is identified by the file URL of its description, in which the space of
    // "my voice" is escaped as %20.
    const auto presetUri = juce::URL (bundle.getChildFile ("my voice.ttl")).toString (false);
    expectSameSound (expected, throughLv2 (presetUri, { "--also-load", bundle.getFullPathName() }), 0.05);
    expectSameSound (expected, throughVst3 (exported.getChildFile ("my voice.vstpreset"), read (input)), 0.0);
}

TEST_F (HostPresets, ADamagedPresetGetsOneLineAndNothingIsExported)
{
    const auto damaged = dir.getChildFile ("damaged.preset");
    damaged.replaceWithText ("VC2!\x7f<KELVelmora");
    const auto exported = dir.getChildFile ("exported");
    // The good preset comes first on purpose of the check: the folder must not exist afterwards,
    // so even a valid preset ahead of the damaged one may leave nothing behind.
    const auto run = renderer ({ "presets", "--export", exported.getFullPathName(), "--preset", "gentle-cleanup", "--preset",
                                 damaged.getFullPathName() });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
    EXPECT_TRUE (run.output.contains ("damaged.preset"));
    EXPECT_FALSE (exported.exists());
}
