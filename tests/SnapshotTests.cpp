// Pictures of the whole window made by `dravix snapshot`. The golden images are remade with
//   DRAVIX_REGENERATE_GOLDEN=1 build/tests/dravix_tests --gtest_filter='Snapshot.*'
#include "editor/Palette.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// What one run of the renderer left behind. An exit code of -1 means that the child never started,
// which matches neither the 0 nor the 2 that the tests expect.
struct Run
{
    int exitCode = -1;
    juce::String errors;
};

// Runs the renderer's snapshot command with args and collects what it writes to stderr, which the
// tests print when a run fails.
Run snapshot (const juce::StringArray& args)
{
    juce::StringArray command { DRAVIX_RENDERER, "snapshot" };
    command.addArray (args);
    juce::ChildProcess child;
    Run r;
    if (! child.start (command, juce::ChildProcess::wantStdErr))
        return r;
    // Reading to the end of the output comes before the wait, so that a child with much to say is
    // not stuck on a full pipe.
    r.errors = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

// Path of a file in the examples folder. Whether it exists is not checked here; a missing one
// shows up as a failed run.
juce::File example (const char* name)
{
    return juce::File (DRAVIX_EXAMPLES).getChildFile (name);
}

// Fraction of pixels whose colour differs by more than a few levels in any channel.
double differingFraction (const juce::Image& a, const juce::Image& b)
{
    // Only a's size drives the loops, so both images must have the same bounds; the golden test
    // asserts that before it calls this.
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // One channel is enough to count the pixel. Red 100 against 124 still passes, 100
            // against 125 counts. The channels widen to int before the subtraction, so a negative
            // difference is handled correctly.
            if (std::abs (p.getRed() - q.getRed()) > 24 || std::abs (p.getGreen() - q.getGreen()) > 24
                || std::abs (p.getBlue() - q.getBlue()) > 24)
                ++differing;
        }
    return (double) differing / (double) (a.getWidth() * a.getHeight());
}

// One picture to compare. The name serves twice, as the file name of the golden image and, with
// its hyphens replaced, as the end of the test's name.
struct GoldenCase
{
    const char* name;
    // Options only; the test puts the output path in front of them.
    juce::StringArray args;
    // Size of the whole window. At scale 75 the width is 1168 x 0.75 = 876, while the height fits
    // an unscaled strip of 26 px above the editor: (665 - 26) x 0.75 + 26 = 505.25, so 505.
    int width, height;
};

// Adds nothing of its own; it only ties the cases to the test.
class Snapshot : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P (Snapshot, MatchesItsGoldenImage)
{
    const auto& c = GetParam();
    // The suffix matters, since the command refuses an output that is not a .png. The file goes
    // when the scope ends.
    juce::TemporaryFile out (".png");
    // A copy, because the parameter is const and the output path has to go in.
    auto args = c.args;
    args.insert (0, out.getFile().getFullPathName());
    const auto run = snapshot (args);
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    const auto image = juce::ImageFileFormat::loadFrom (out.getFile());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), c.width);
    EXPECT_EQ (image.getHeight(), c.height);

    const auto golden = juce::File (DRAVIX_GOLDEN).getChildFile (juce::String (c.name) + ".png");
    // When remaking, the new picture is copied over the golden one before that is loaded, so the
    // comparison below then sets the picture against itself.
    if (std::getenv ("DRAVIX_REGENERATE_GOLDEN") != nullptr)
        ASSERT_TRUE (out.getFile().copyFileTo (golden));
    const auto expected = juce::ImageFileFormat::loadFrom (golden);
    ASSERT_TRUE (expected.isValid()) << "missing " << golden.getFullPathName();
    // Must hold before the pixels are compared, as differingFraction reads both images at the same
    // positions.
    ASSERT_EQ (expected.getBounds(), image.getBounds());
    // For a window of 1168 x 665 = 776720 pixels this lets up to 1553 of them differ.
    EXPECT_LT (differingFraction (image, expected), 0.002);
}

// GoogleTest takes only letters, digits and underscores in these names, so editor-voice-75 runs as
// editor_voice_75 while its image keeps the hyphens.
INSTANTIATE_TEST_SUITE_P (
    Windows, Snapshot,
    ::testing::Values (GoldenCase { "editor-default", {}, 1168, 665 },
                       GoldenCase { "editor-closed", { "--drawer", "closed" }, 1168, 341 },
                       GoldenCase { "editor-voice-75", { "--preset", example ("voice-clean.preset").getFullPathName(),
                                                         "--test-signal", "--scale", "75" },
                                    876, 505 },
                       GoldenCase { "editor-dynamic-band", { "--preset", example ("voice-clean.preset").getFullPathName(),
                                                             "--test-signal", "--select", "2" },
                                    1168, 665 },
                       GoldenCase { "editor-selected-bell", { "--set", "fq1on=On", "--set", "fq1g=6", "--set", "fq1f=2000",
                                                         "--set", "fq2on=On", "--set", "fq2t=High Pass", "--set", "fq2f=90",
                                                         "--select", "1" },
                                    1168, 665 }),
    [] (const auto& info) { return juce::String (info.param.name).replaceCharacter ('-', '_').toStdString(); });

TEST (SnapshotCommand, ExampleShowsLiveMetersAndTheTameArc)
{
    juce::TemporaryFile out (".png");
    const auto run = snapshot ({ out.getFile().getFullPathName(), "--preset", example ("voice-clean.preset").getFullPathName(),
                                 "--audio", example ("noisy-voice.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    const auto image = juce::ImageFileFormat::loadFrom (out.getFile());
    // The positions below are fixed pixels of a window of this size, so another size must stop the
    // test here.
    ASSERT_EQ (image.getWidth(), 1168);
    ASSERT_EQ (image.getHeight(), 665);

    // The GR bar (x 1046...1068 in the editor, 26 px lower in the window) holds some cyan.
    int lit = 0;
    // Column 1057 is the middle of the bar, and the rows run from 92 to 131. The colour must match
    // exactly.
    for (int y = 26 + 66; y < 26 + 66 + 40; ++y)
        lit += image.getPixelAt (1057, y) == kel::kCyan ? 1 : 0;
    EXPECT_GT (lit, 0);

    // The threshold arc lays light cream (or orange) over part of the Tame knob's dark track;
    // without it only the pointer is light.
    int light = 0;
    // Rows 218 to 301 and columns 710 to 813, that is 84 x 104 = 8736 pixels around the knob.
    for (int y = 26 + 48 + 126 + 18; y < 26 + 48 + 126 + 102; ++y)
        for (int x = 190 + 5 * 104; x < 190 + 6 * 104; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The darkest of the three channels must pass 130, so a strong colour with one dark
            // channel does not count as cream. The orange is therefore matched on its own, by its
            // exact value.
            light += std::min ({ p.getRed(), p.getGreen(), p.getBlue() }) > 130 || p == kel::kDynOrange ? 1 : 0;
        }
    EXPECT_GT (light, 150);
}

// A picture depends on the settings and the audio alone unless --share asks for the instance to
// join the shared folder as a plug-in's does.
TEST (SnapshotCommand, TouchesTheSharedFolderOnlyWithShare)
{
    const auto base = juce::File::createTempFile ("snapshot-tmp");
    ASSERT_TRUE (base.createDirectory());
    const auto shared = base.getChildFile ("QuorvelAudio");
    // The order matters: both rounds use the same folder, and files left by the round with --share
    // would fail the one without.
    for (const bool share : { false, true })
    {
        SCOPED_TRACE (share ? "with --share" : "without --share");
        juce::StringArray command { "/usr/bin/env", "TMPDIR=" + base.getFullPathName(), DRAVIX_RENDERER, "snapshot",
                                    base.getChildFile ("ui.png").getFullPathName(), "--test-signal" };
        if (share)
            command.add ("--share");
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdErr));
        const auto said = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));
        ASSERT_EQ (child.getExitCode(), 0u) << said;
        // Compared with share itself, so the file must be there in one round and absent in the
        // other.
        EXPECT_EQ (shared.getChildFile ("spectra_v2.bin").existsAsFile(), share);
        EXPECT_EQ (shared.getChildFile ("mics_v4.bin").existsAsFile(), share);
    }
    base.deleteRecursively();
}

TEST (SnapshotCommand, BadRequestsFailWithOneLineAndWriteNothing)
{
    // Starts empty and must be empty again after each case; the output and the files that are
    // meant to be missing are all named inside it.
    const auto folder = juce::File::createTempFile ("snapshots");
    ASSERT_TRUE (folder.createDirectory());
    const auto out = folder.getChildFile ("ui.png").getFullPathName();
    struct Case { const char* what; juce::StringArray args; };
    const Case cases[] = {
        { "no output", {} },
        { "two outputs", { out, out } },
        { "not a png", { folder.getChildFile ("ui.jpg").getFullPathName() } },
        { "scale", { out, "--scale", "90" } },
        { "size without x", { out, "--size", "800" } },
        { "zero size", { out, "--size", "0x300" } },
        { "time", { out, "--at", "soon" } },
        { "missing audio", { out, "--audio", folder.getChildFile ("none.wav").getFullPathName() } },
        { "audio and test signal", { out, "--audio", example ("noisy-voice.wav").getFullPathName(), "--test-signal" } },
        { "missing preset", { out, "--preset", folder.getChildFile ("none.preset").getFullPathName() } },
        { "unknown parameter", { out, "--set", "nosuch=1" } },
        { "unknown option", { out, "--colour", "red" } },
        { "band out of range", { out, "--select", "9" } },
        { "drawer", { out, "--drawer", "half" } },
    };
    for (const auto& c : cases)
    {
        const auto run = snapshot (c.args);
        // Refused requests exit with 2, so neither a crash nor a child that failed to start (-1)
        // passes for a refusal.
        EXPECT_EQ (run.exitCode, 2) << c.what;
        // trim() takes off the closing line break, so any that is left means a second line.
        EXPECT_EQ (run.errors.trim().indexOfChar ('\n'), -1) << c.what << ": " << run.errors;
        EXPECT_TRUE (run.errors.startsWith ("dravix: ")) << c.what << ": " << run.errors;
        // Looks at the whole folder rather than at ui.png alone, so the refused ui.jpg or a stray
        // file under another name is caught too. Hidden files do not count.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0) << c.what;
    }
    folder.deleteRecursively();
}
} // namespace
