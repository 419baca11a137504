/*
 * Checks the command-line renderer from outside, by its exit codes, messages and output files. The
 * tests write signals into the fixture's temporary folder, run the program as a child process and
 * measure what it leaves against the input, an analytic response or another render. The sharing
 * tests point TMPDIR at a folder inside that one, so that the processes they start meet in a store
 * of their own, whose bytes they then watch or forge. Others patch audio files byte by byte to
 * reach cases that a normal writer does not produce.
 */
#include "share/AutomixFollower.h"
#include "eq/FreeEq.h"
#include "ForeignLock.h"
#include "ProcessorHarness.h"
#include "RendererHarness.h"
#include "Response.h"
#include "VoiceSignal.h"
#include "share/SharedTables.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <sys/stat.h>

namespace
{
// Builds the reference in this process. The high-pass takes two filter sections here, so each
// sample runs through s[0] and then s[1]. Sections carry state from one sample to the next, so
// they are made anew for each call; a second channel sent through the same ones would start on the
// tail of the first.
std::vector<float> throughHighPass (const std::vector<float>& in, double rate, double hz)
{
    kel::Biquad s[4];
    kel::FreeEq::design (s, kel::FreeEq::highPass, rate, hz, 2.0, 0.0);
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = s[1].process (s[0].process (in[i]));
    return out;
}

// The size check comes first so that b is not indexed past its end. The assertion in the loop
// stops at the first sample out of tolerance instead of printing thousands, but it returns from
// this helper only: the calling test goes on.
void expectClose (const std::vector<float>& a, const std::vector<float>& b, float tolerance)
{
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], tolerance) << "sample " << i;
}
} // namespace

// Comparing noise sample by sample checks the alignment as well as the filter. Were the output
// late by even one sample, the differences would be far beyond the tolerance of 2.0e-6, which is
// about 17 steps of a 24-bit file (one step is 2^-23, or 1.19e-7).
TEST_F (Renderer, DefaultsGiveTheInputThroughTheHighPassAligned)
{
    for (const char* extra : { "", "nrbyp=On" })
    {
        SCOPED_TRACE (extra);
        juce::StringArray args { "render", stereoIn.getFullPathName(), path ("out.wav") };
        // The empty string stands for a plain run without --set. The second pass must give the
        // same samples, so nrbyp=On has to agree with the default or leave the signal alone.
        if (*extra != 0)
            args.addArray ({ "--set", extra });
        const auto run = renderer (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("real time") && run.output.contains ("peak")) << run.output;

        const auto in = read (stereoIn), out = read (dir.getChildFile ("out.wav"));
        ASSERT_EQ (out.channels.size(), 2u);
        EXPECT_EQ (out.rate, 48000.0);
        EXPECT_EQ (out.bits, 24);
        for (size_t c = 0; c < 2; ++c)
            expectClose (out.channels[c], throughHighPass (in.channels[c], 48000.0, 20.0), 2.0e-6f);
    }
}

// The tone's peak of 0.25 rises to about 0.5 at +6 dB, so the 16-bit output has room for it and
// the measured gain is not shortened by clipping. A mono input must also come out mono.
TEST_F (Renderer, GainAndBypass)
{
    const auto in = dir.getChildFile ("sine.wav");
    const auto tone = sine (1000.0, 44100.0, 44100, 0.25f);
    write (in, { tone }, 44100.0, 16);

    ASSERT_EQ (renderer ({ "render", in.getFullPathName(), path ("up.wav"), "--set", "gain=6" }).exitCode, 0);
    const auto up = read (dir.getChildFile ("up.wav"));
    ASSERT_EQ (up.channels.size(), 1u);
    EXPECT_EQ (up.bits, 16);
    EXPECT_NEAR (levelDb (read (in).channels[0], up.channels[0], 4410), 6.0, 0.02);

    ASSERT_EQ (renderer ({ "render", stereoIn.getFullPathName(), path ("byp.wav"), "--set", "bypass=Bypass", "--set", "gain=20" }).exitCode, 0);
    const auto original = read (stereoIn), bypassed = read (dir.getChildFile ("byp.wav"));
    // Exact equality, with no tolerance: the bypassed render has to return the 24-bit samples as
    // they were. The gain of 20 set beside the bypass makes the check sharp, since a gain still at
    // work would multiply each sample by ten.
    EXPECT_EQ (bypassed.channels, original.channels);
}

TEST_F (Renderer, FormatsAndBitDepths)
{
    const auto floatIn = dir.getChildFile ("float.wav");
    write (floatIn, { noise (4000, 9, 0.3f) }, 96000.0, 32);
    const auto aiffIn = dir.getChildFile ("in.aiff");
    write (aiffIn, { noise (4000, 9, 0.3f), noise (4000, 8, 0.3f) }, 44100.0, 16);

    struct Row { juce::File in; const char* out; const char* bits; int expectedBits; bool isFloat; };
    // Without --bits the output takes the input's depth, so the 24-bit input gives a 24-bit FLAC
    // and the float input a float WAV. The exception is float into FLAC, which holds integers
    // only: there the expected depth falls to 24. "32f" asks for float by name, and a plain number
    // for that integer depth.
    const Row rows[] = { { stereoIn, "a.flac", nullptr, 24, false }, { floatIn, "b.flac", nullptr, 24, false },
                         { floatIn, "c.wav", nullptr, 32, true }, { stereoIn, "d.wav", "16", 16, false },
                         { stereoIn, "e.wav", "32f", 32, true }, { aiffIn, "f.aif", nullptr, 16, false },
                         { aiffIn, "g.flac", "24", 24, false } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.out);
        juce::StringArray args { "render", r.in.getFullPathName(), path (r.out) };
        if (r.bits != nullptr)
            args.addArray ({ "--bits", r.bits });
        const auto run = renderer (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto in = read (r.in), out = read (dir.getChildFile (r.out));
        EXPECT_EQ (out.bits, r.expectedBits);
        EXPECT_EQ (out.isFloat, r.isFloat);
        EXPECT_EQ (out.rate, in.rate);
        ASSERT_EQ (out.channels.size(), in.channels.size());
        EXPECT_EQ (out.channels[0].size(), in.channels[0].size());
    }
}

// Sets the same two parameters in three ways, by --set, by XML text and by the saved blob, and
// expects identical samples from each. The first render also writes the blob that the later ones
// load.
TEST_F (Renderer, PresetsLoadAsBlobOrXmlAndSave)
{
    const auto saved = dir.getChildFile ("saved.preset");
    ASSERT_EQ (renderer ({ "render", stereoIn.getFullPathName(), path ("1.wav"), "--set", "out=-6", "--set", "clar=3",
                           "--save-preset", saved.getFullPathName() }).exitCode, 0);

    // Loading the saved file into a processor made here shows that --save-preset writes the state
    // that setStateInformation reads, and not just something the renderer itself can read back.
    VelmoraProcessor p;
    juce::MemoryBlock blob;
    ASSERT_TRUE (saved.loadFileAsData (blob));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("out")->load(), -6.0f);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("clar")->load(), 3.0f);

    const auto xmlText = dir.getChildFile ("text.preset");
    xmlText.replaceWithText ("<KELVelmora><PARAM id=\"out\" value=\"-6\"/><PARAM id=\"clar\" value=\"3\"/></KELVelmora>");
    ASSERT_EQ (renderer ({ "render", stereoIn.getFullPathName(), path ("2.wav"), "--preset", xmlText.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (renderer ({ "render", stereoIn.getFullPathName(), path ("3.wav"), "--preset", saved.getFullPathName() }).exitCode, 0);
    // The --set after the preset wins.
    ASSERT_EQ (renderer ({ "render", stereoIn.getFullPathName(), path ("4.wav"), "--preset", saved.getFullPathName(), "--set", "out=0", "--set", "clar=3" }).exitCode, 0);

    const auto first = read (dir.getChildFile ("1.wav"));
    EXPECT_EQ (read (dir.getChildFile ("2.wav")).channels, first.channels);
    EXPECT_EQ (read (dir.getChildFile ("3.wav")).channels, first.channels);
    // The preset holds out=-6 and the --set puts it back to 0, so this render is 6 dB louder than
    // the first. Had the preset been applied last, the difference would be 0.
    EXPECT_NEAR (levelDb (first.channels[0], read (dir.getChildFile ("4.wav")).channels[0], 0), 6.0, 0.01);
}

// Runs each refused command against the same set of files and checks the message, the exit code 2
// and that the folder is as it was. The existing output, the input and the preset are compared by
// digest, so a file truncated before the refusal would show.
TEST_F (Renderer, BadInputGetsOneLineAndLosesNothing)
{
    const auto in = stereoIn.getFullPathName();
    const auto existing = dir.getChildFile ("existing.wav");
    write (existing, { noise (100, 4) }, 48000.0, 16);
    const auto text = dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto wide = dir.getChildFile ("wide.wav");
    write (wide, { noise (100, 1), noise (100, 2), noise (100, 3), noise (100, 4), noise (100, 5), noise (100, 6) }, 48000.0, 16);
    const auto link = dir.getChildFile ("link.wav");
    // A link whose path differs from the input's but which leads to the same file: writing through
    // it would destroy the input, so comparing path text is not enough to catch it.
    stereoIn.createSymbolicLink (link, true);
    const auto state = dir.getChildFile ("other.preset");
    state.replaceWithText ("<OtherProduct/>");
    const auto preset = dir.getChildFile ("ours.preset");
    // This must be a preset the renderer would accept, so that the run is refused for writing over
    // it and not for its content.
    preset.replaceWithText ("<KELVelmora/>");
    // mentions is a fragment of the expected message, chosen to tell this refusal from the others;
    // "usage" also marks the one case that may print more than one line.
    struct Case { const char* what; juce::StringArray args; const char* mentions; };
    const Case cases[] = {
        { "no arguments", {}, "usage" },
        { "unknown command", { "mangle" }, "unknown command" },
        { "one file", { "render", in }, "input and an output" },
        { "missing input", { "render", path ("nope.wav"), path ("o.wav") }, "does not exist" },
        { "not audio", { "render", text.getFullPathName(), path ("o.wav") }, "not a readable" },
        { "six channels", { "render", wide.getFullPathName(), path ("o.wav") }, "6 channels" },
        { "unknown parameter", { "render", in, existing.getFullPathName(), "--set", "thres=-20" }, "closest: thr" },
        { "value out of range", { "render", in, existing.getFullPathName(), "--set", "thr=-60" }, "-50 to 0 dB" },
        { "not a number", { "render", in, existing.getFullPathName(), "--set", "thr=loud" }, "not a number" },
        { "no such choice", { "render", in, existing.getFullPathName(), "--set", "nrbyp=Maybe" }, "On, Off" },
        { "choice index out of range", { "render", in, existing.getFullPathName(), "--set", "nrbyp=2" }, "not a choice" },
        { "set without value", { "render", in, existing.getFullPathName(), "--set" }, "needs a value" },
        { "output is the input", { "render", in, in }, "is the input" },
        { "output is the preset", { "render", in, preset.getFullPathName(), "--preset", preset.getFullPathName() }, "is the input" },
        { "preset saved over the output", { "render", in, existing.getFullPathName(), "--save-preset", existing.getFullPathName() }, "is the input" },
        { "output is the input by another path", { "render", in, dir.getChildFile ("x/../in.wav").getFullPathName() }, "is the input" },
        { "output is a link to the input", { "render", in, link.getFullPathName() }, "is the input" },
        { "output folder missing", { "render", in, path ("missing/o.wav") }, "does not exist" },
        { "output under a file", { "render", in, path ("in.wav/o.wav") }, "not a folder" },
        { "unknown output type", { "render", in, path ("o.m4a") }, "extension" },
        { "float into flac", { "render", in, path ("o.flac"), "--bits", "32f" }, "cannot store" },
        { "bad bits", { "render", in, path ("o.wav"), "--bits", "12" }, "--bits" },
        { "bad block", { "render", in, path ("o.wav"), "--block", "0" }, "--block" },
        { "foreign preset", { "render", in, path ("o.wav"), "--preset", state.getFullPathName() }, "not a Dravix state" },
        { "missing preset", { "render", in, path ("o.wav"), "--preset", path ("none.preset") }, "cannot be read" },
    };

    const auto inputDigest = digest (stereoIn), existingDigest = digest (existing), presetDigest = digest (preset);
    // Counted after all the fixtures exist, so any file a refused run leaves behind, a partial or
    // temporary output included, raises the number. Links are not followed, which keeps the count
    // to this folder.
    const auto filesBefore = dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = renderer (c.args);
        EXPECT_EQ (run.exitCode, 2);
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        // The usage text is exempt from the one-line rule. The other refusals must be a single
        // line with the program's name in front, and they are read from standard error, the stream
        // that renderer captures by default.
        if (juce::String (c.mentions) != "usage")
        {
            EXPECT_EQ (lines.size(), 1) << run.output;
            EXPECT_TRUE (run.output.startsWith ("dravix: ")) << run.output;
        }
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        EXPECT_EQ (digest (stereoIn), inputDigest);
        EXPECT_EQ (digest (existing), existingDigest);
        EXPECT_EQ (digest (preset), presetDigest);
        EXPECT_EQ (dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size(), filesBefore);
    }
}

// One bell of +6 dB at 3 kHz is measured twice: at its centre, where the full 6 dB must appear,
// and a decade below, at 300 Hz, where its skirt and the fixed high-pass together may move the
// level by no more than 0.1 dB.
TEST_F (Renderer, EqualiserBandThroughTheRenderer)
{
    for (double f : { 3000.0, 300.0 })
    {
        const auto in = dir.getChildFile ("tone.wav");
        write (in, { sine (f, 48000.0, 48000, 0.25f) }, 48000.0, 24);
        ASSERT_EQ (renderer ({ "render", in.getFullPathName(), path ("eq.wav"), "--set", "fq1on=On", "--set", "fq1f=3000",
                               "--set", "fq1g=6" }).exitCode, 0);
        const double db = levelDb (read (in).channels[0], read (dir.getChildFile ("eq.wav")).channels[0], 4800);
        if (f == 3000.0)
            EXPECT_NEAR (db, 6.0, 0.02);
        else
            EXPECT_NEAR (db, 0.0, 0.1);
    }
}

TEST_F (Renderer, StaticBandMatchesItsAnalyticResponseAcrossTheRange)
{
    // The band's response plus the chain's fixed 20 Hz high-pass, which alone takes 0.16 dB at 30 Hz.
    kel::Biquad band[4], highPass[4];
    // The number of sections depends on the type of band, so the count that design returns is kept
    // for the response computed below.
    const int n = kel::FreeEq::design (band, kel::FreeEq::highShelf, 48000.0, 4000.0, 1.0, -7.5);
    kel::FreeEq::design (highPass, kel::FreeEq::highPass, 48000.0, 20.0, 2.0, 0.0);

    for (double f : { 30.0, 60.0, 250.0, 1000.0, 4000.0, 9000.0, 18000.0 })
    {
        const auto in = dir.getChildFile ("tone.wav");
        write (in, { sine (f, 48000.0, 96000, 0.25f) }, 48000.0, 32);
        ASSERT_EQ (renderer ({ "render", in.getFullPathName(), path ("shelf.wav"), "--set", "fq2on=On", "--set", "fq2t=High Shelf",
                               "--set", "fq2f=4000", "--set", "fq2g=-7.5" }).exitCode, 0);
        const double measured = levelDb (read (in).channels[0], read (dir.getChildFile ("shelf.wav")).channels[0], 48000);
        // Filters in series multiply their gains, so their responses in dB add. The 2 is the
        // section count of the high-pass, the same two that throughHighPass runs.
        EXPECT_NEAR (measured, responseDb (band, n, f, 48000.0) + responseDb (highPass, 2, f, 48000.0), 0.02) << f << " Hz";
    }
}

TEST_F (Renderer, GateAndCompressorFiguresMeasuredFromOutside)
{
    // Steady levels, read after the detectors have settled: the compressor smooths the level of
    // every sample, so it gets a 6 kHz square wave (whose every sample sits at its level); the
    // gate's peak envelope reads a sine's crest.
    struct Row { const char* what; bool square; float levelDb; std::vector<const char*> sets; double expectedDb, tolerance; };
    // In the second row the level is 20 dB over the threshold and loses 3.333 dB, as a ratio of
    // 1.2 to 1 gives: 20 - 20 / 1.2. The first row sits exactly at the threshold and already loses
    // 0.667 dB, so the curve bends before it. The gate likewise takes 0.375 dB at its own
    // threshold. Despite its name, gatebyp=On is what puts the gate to work.
    const Row rows[] = {
        { "compressor at 0 dB, 0 dBFS", true, 0.0f, {}, -0.667, 0.1 }, // the fixed high-pass rings a little at the edges
        { "compressor at -30 dB, -10 dBFS", true, -10.0f, { "thr=-30" }, -3.333, 0.1 },
        { "compressor bypassed", true, -10.0f, { "thr=-30", "thrbyp=Bypass" }, 0.0, 0.01 },
        { "gate knee at its threshold", false, -40.0f, { "gatebyp=On", "gate=-40" }, -0.375, 0.1 },
        { "gate floor 30 dB under", false, -70.0f, { "gatebyp=On", "gate=-40" }, -10.0, 0.1 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        const auto in = dir.getChildFile ("steady.wav");
        const float amplitude = std::pow (10.0f, r.levelDb / 20.0f);
        auto signal = sine (r.square ? 6000.0 : 1000.0, 48000.0, 96000, amplitude);
        // Overwrites the sine with four samples up and four down, a period of 8 samples, which is
        // 6 kHz at 48 kHz. The sine above then only supplies the length.
        if (r.square)
            for (size_t i = 0; i < signal.size(); ++i)
                signal[i] = (i / 4) % 2 == 0 ? amplitude : -amplitude;
        // At 32 bits the file holds floats, so the row at 0 dBFS is stored exactly and is not
        // rounded or clipped on its way in.
        write (in, { signal }, 48000.0, 32);
        juce::StringArray args { "render", in.getFullPathName(), path ("steady-out.wav") };
        for (auto* s : r.sets)
            args.addArray ({ "--set", s });
        ASSERT_EQ (renderer (args).exitCode, 0);
        EXPECT_NEAR (levelDb (read (in).channels[0], read (dir.getChildFile ("steady-out.wav")).channels[0], 72000), r.expectedDb, r.tolerance);
    }
}

TEST_F (Renderer, RunsTheMessageLoopSoTheSpectrumShareTicksDuringARender)
{
    const auto shared = dir.getChildFile ("tmp");
    shared.createDirectory();
    chmod (shared.getFullPathName().toRawUTF8(), 0700);
    const auto longInput = dir.getChildFile ("long.wav");
    write (longInput, { noise (48000 * 120, 3, 0.2f), noise (48000 * 120, 4, 0.2f) }, 48000.0, 16);

    juce::ChildProcess child;
    // TMPDIR moves the shared store into this test's folder, away from any other instance on the
    // machine. The 0 captures neither output stream; nothing here reads them while the child runs,
    // so a pipe could fill and block it.
    ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env", "TMPDIR=" + shared.getFullPathName(), DRAVIX_RENDERER, "render",
                                                  longInput.getFullPathName(), path ("long-out.wav"), "--share" },
                              0));

    // Watch the shared store the renderer's instance publishes into, as a viewer would, until its
    // heartbeat has moved on: the timer ticks while the audio renders.
    bool seenLive = false;
    uint32_t firstHeartbeat = 0;
    // Polls about every 10 ms for at least 3 seconds in all, and gives up early when the render
    // ends: a slot seen afterwards would say nothing about the timer during it.
    for (int attempt = 0; attempt < 300 && ! seenLive && child.isRunning(); ++attempt)
    {
        juce::Thread::sleep (10);
        const auto table = shared.getChildFile ("QuorvelAudio").getChildFile ("spectra_v2.bin");
        juce::MemoryBlock bytes;
        // The file may not exist yet, or not at its full size, so anything but the complete table
        // is skipped and tried again.
        if (! table.loadFileAsData (bytes) || bytes.getSize() != 73348)
            continue;
        // The slots start after a 4-byte header. Within a slot the owner is at 0, the heartbeat at
        // 4 and the name at 12; an owner of 0 means that the slot is free.
        const auto* slot = static_cast<const uint8_t*> (bytes.getData()) + 4;
        uint32_t owner, heartbeat;
        std::memcpy (&owner, slot, 4);
        std::memcpy (&heartbeat, slot + 4, 4);
        const auto name = juce::String::fromUTF8 ((const char*) slot + 12);
        if (owner == 0 || name != "Dravix 1")
            continue;
        if (firstHeartbeat == 0)
            firstHeartbeat = heartbeat;
        // Two things must hold: the heartbeat differs from the first one seen, so it was written
        // at least twice, and it is less than 200 ms old on the millisecond counter both processes
        // share. The subtraction is unsigned, so it stays right when the counter wraps.
        seenLive = heartbeat != firstHeartbeat && juce::Time::getMillisecondCounter() - heartbeat < 200;
    }
    EXPECT_TRUE (seenLive);
    child.waitForProcessToFinish (60000);
    EXPECT_EQ (child.getExitCode(), 0u);
}

// Starts two renders of the same tone and sends one of them an equaliser change from a third
// process. The input is 150 seconds long so that the renders are still busy when the peer finds
// them, and its peak of 0.05 leaves room for 18 dB more, about 0.4.
TEST_F (Renderer, AViewerInAnotherProcessSeesTheSlotAndMovesItsEqualiser)
{
    const auto shared = dir.getChildFile ("tmp");
    shared.createDirectory();
    chmod (shared.getFullPathName().toRawUTF8(), 0700);
    const auto env = "TMPDIR=" + shared.getFullPathName();
    const auto input = dir.getChildFile ("tone.wav");
    const auto tone = sine (1000.0, 48000.0, 48000 * 150, 0.05f);
    write (input, { tone, tone }, 48000.0, 24);

    juce::ChildProcess render, second;
    ASSERT_TRUE (render.start (juce::StringArray { "/usr/bin/env", env, DRAVIX_RENDERER, "render", input.getFullPathName(), path ("tone-out.wav"), "--share" }, 0));
    ASSERT_TRUE (second.start (juce::StringArray { "/usr/bin/env", env, DRAVIX_RENDERER, "render", input.getFullPathName(), path ("tone-2.wav"), "--share" }, 0));

    // Runs one command of the peer program in the same TMPDIR as the renders and returns what it
    // printed. Each call is a new process, so nothing is remembered between calls except in the
    // shared store.
    const auto peer = [&env] (const juce::StringArray& args) {
        juce::ChildProcess p;
        juce::StringArray command { "/usr/bin/env", env, DRAVIX_PEER };
        command.addArray (args);
        p.start (command, juce::ChildProcess::wantStdOut);
        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (10000);
        return out;
    };

    // Two jobs at once: two live slots, named apart.
    juce::String listing;
    // The renders take their slots some time after they start, so the list is asked for until both
    // names appear or 100 attempts are used up.
    for (int attempt = 0; attempt < 100 && ! (listing.contains ("Dravix 1") && listing.contains ("Dravix 2")); ++attempt)
    {
        juce::Thread::sleep (10);
        listing = peer ({ "list" });
    }
    ASSERT_TRUE (listing.contains ("Dravix 1") && listing.contains ("Dravix 2")) << listing;


    // Band 1 on, as a +18 dB bell at 1 kHz, posted from the viewer's process mid-render.
    peer ({ "eq", "0", "1", "on", "1", "f", "1000", "g", "18", "q", "1" });
    // Asked for while the renders run, so that the slot is still live; it has to come before the
    // two waits below.
    const auto spectrum = juce::StringArray::fromTokens (peer ({ "spectrum", "0" }), " \n", "");
    render.waitForProcessToFinish (120000);
    second.waitForProcessToFinish (120000);
    ASSERT_EQ (render.getExitCode(), 0u);
    ASSERT_EQ (second.getExitCode(), 0u);

    int values = 0;
    // Splitting at spaces and line ends can leave empty pieces, which read as 0 and would be
    // counted as values, hence the test for emptiness.
    for (const auto& v : spectrum)
        values += v.isNotEmpty() && std::isfinite (v.getFloatValue()) ? 1 : 0;
    EXPECT_EQ (values, 160);

    // The job in slot 0 took the command; the other one went on unchanged.
    const std::vector<float> lastIn (tone.end() - 48000, tone.end());
    std::vector<double> gains;
    for (const char* name : { "tone-out.wav", "tone-2.wav" })
    {
        const auto out = read (dir.getChildFile (name)).channels[0];
        gains.push_back (levelDb (lastIn, std::vector<float> (out.end() - 48000, out.end()), 0));
    }
    // Which render took slot 0 depends on how the processes were scheduled. Sorting the gains puts
    // the unchanged one first whichever file it is, so the test asks for one of each and not for a
    // certain file.
    std::sort (gains.begin(), gains.end());
    EXPECT_NEAR (gains[0], 0.0, 0.1);
    EXPECT_NEAR (gains[1], 18.0, 0.1);
}

TEST_F (Renderer, WhatOtherProgramsDoToTheSharedFolderChangesNothingInASharedRender)
{
    // Live slots with names that are not UTF-8 or fill their 96 bytes, files of random bytes, a
    // folder others may write to and one that another program keeps locked: a render with
    // --share finishes as it does beside a clean store, to the byte, and without waiting.
    const auto slotsNamed = [] (std::vector<std::string> names) {
        // The table is 4 bytes of header and 48 slots of 1528 bytes: 4 + 48 * 1528 = 73348. Slots
        // that get no name stay zero, which leaves them free.
        std::vector<uint8_t> store (73348);
        const uint32_t now = juce::Time::getMillisecondCounter();
        for (size_t i = 0; i < names.size(); ++i)
        {
            auto* slot = store.data() + 4 + i * 1528;
            const uint32_t owner = 1000 + (uint32_t) i;
            std::memcpy (slot, &owner, 4);
            // A heartbeat of the present moment and an owner other than 0 make the forged slot
            // look live, so the renderer meets it as a neighbour and not as a leftover it might
            // simply reuse.
            std::memcpy (slot + 4, &now, 4);
            // Copies at most 96 bytes and adds no terminator, so a name of exactly 96 bytes runs
            // to the end of its field without a zero.
            std::memcpy (slot + 12, names[i].data(), std::min<size_t> (96, names[i].size()));
        }
        return store;
    };
    const auto random = [] (size_t size, juce::int64 seed) {
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        juce::Random r (seed);
        std::vector<uint8_t> bytes (size);
        for (auto& b : bytes)
            b = (uint8_t) r.nextInt (256);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> store, mics;
        mode_t folderMode = 0700;
        bool locked = false;
    };
    const Case cases[] = {
        { "names that are not UTF-8", slotsNamed ({ "\x80" + std::string (94, 'A'), "\xc0\x80" "Dravix", "Dravix\xed\xa0\x80" }), {} },
        { "names without a terminating zero", slotsNamed ({ std::string (96, '\xff'), std::string (96, 'D') }), {} },
        { "random bytes of the right size", random (73348, 5), random (1548, 6) },
        { "a folder others may write to", slotsNamed ({}), {}, 0777 },
        { "a folder another program keeps locked", slotsNamed ({}), {}, 0700, true },
    };

    // The reference is rendered without --share, so no shared store, forged or not, can have
    // touched it.
    ASSERT_EQ (renderer ({ "render", stereoIn.getFullPathName(), path ("clean.wav") }).exitCode, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shared = dir.getChildFile ("tmp");
        const auto folder = shared.getChildFile ("QuorvelAudio");
        // Each case starts from an empty folder, so files and permissions of the case before
        // cannot leak into this one; the third case alone leaves a mics file, for example.
        shared.deleteRecursively();
        folder.createDirectory();
        chmod (shared.getFullPathName().toRawUTF8(), 0700);
        folder.getChildFile ("spectra_v2.bin").replaceWithData (c.store.data(), c.store.size());
        if (! c.mics.empty())
            folder.getChildFile ("mics_v4.bin").replaceWithData (c.mics.data(), c.mics.size());
        // The mode is set after the files are written and with chmod, which, unlike creating a
        // folder, is not subject to the process's umask. 0777 therefore really lets others write.
        chmod (folder.getFullPathName().toRawUTF8(), c.folderMode);
        std::optional<ForeignLock> lock;
        // Taken last, once the folder has its files, and released when the optional goes out of
        // scope at the end of this pass, before the next one deletes the folder.
        if (c.locked)
            lock.emplace (folder);

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env", "TMPDIR=" + shared.getFullPathName(), DRAVIX_RENDERER, "render",
                                                      stereoIn.getFullPathName(), path ("beside-junk.wav"), "--share" }));
        const auto said = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));
        EXPECT_EQ (child.getExitCode(), 0u) << said;
        EXPECT_EQ (digest (dir.getChildFile ("beside-junk.wav")), digest (dir.getChildFile ("clean.wav")));
        // The lock must still be held once the render has finished. Otherwise the render may have
        // succeeded only because the lock went away, which is the waiting this case rules out.
        if (lock.has_value())
            EXPECT_TRUE (lock->holding()) << "the render waited for the lock to be given up";
        if (c.folderMode != 0700)
        {
            juce::MemoryBlock after;
            folder.getChildFile ("spectra_v2.bin").loadFileAsData (after);
            EXPECT_TRUE (after == juce::MemoryBlock (c.store.data(), c.store.size())) << "a folder others may write to is left alone";
        }
    }
}

// While an automix program keeps a mic slot live with the fingerprint of every block of the
// input, and a viewer lists the slots, a render takes a slot and follows the mic table only with
// --share; without it, its output is what it is beside nobody.
TEST_F (Renderer, OnlyARenderWithShareTakesASlotAndFollowsTheMicTable)
{
    const auto shared = dir.getChildFile ("tmp");
    shared.createDirectory();
    chmod (shared.getFullPathName().toRawUTF8(), 0700);
    const auto env = "TMPDIR=" + shared.getFullPathName();

    // Every block of 512 samples alike, so that one fingerprint matches them all.
    std::vector<float> period (64), signal (48000 * 150);
    for (size_t i = 0; i < period.size(); ++i)
        period[i] = 0.3f * (float) std::sin (2.0 * M_PI * (double) i / (double) period.size());
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = period[i % period.size()];
    const auto input = dir.getChildFile ("steady.wav");
    write (input, { signal, signal }, 48000.0, 32);
    // The reference has amx=On as well, so that the later comparison differs only in the
    // neighbours and not in the settings.
    ASSERT_EQ (renderer ({ "render", input.getFullPathName(), path ("alone.wav"), "--set", "amx=On" }).exitCode, 0);

    constexpr int micSlot = 5;
    juce::ChildProcess mixer;
    ASSERT_TRUE (mixer.start (juce::StringArray { "/usr/bin/env", env, DRAVIX_PEER, "mixer", juce::String (micSlot), "0", "0", "600",
                                                  "--fingerprint", juce::String (AutomixFollower::fingerprint (signal.data(), 512)) },
                              0));
    const auto folder = shared.getChildFile ("QuorvelAudio");
    // The mixer creates the table after it starts. Mapping waits until the file has its full size,
    // for 500 turns of 10 ms or about 5 seconds; the assertion below then catches a mixer that
    // never got there.
    for (int i = 0; i < 500 && folder.getChildFile ("mics_v4.bin").getSize() != (juce::int64) kel::micTableSize; ++i)
        juce::Thread::sleep (10);
    const kel::SharedMapping mics (folder, "mics_v4.bin", kel::micTableSize);
    ASSERT_NE (mics.data(), nullptr);
    // One 32-bit word per mic slot, starting at 0x400: slot 5 has its word at 0x400 + 4 * 5 =
    // 0x414. Another process writes it, so it is read and cleared with atomic operations only.
    auto* acknowledged = reinterpret_cast<uint32_t*> (mics.data() + 0x400 + 4 * micSlot);

    // The private render goes first, when no renderer has yet taken a slot in this folder. After a
    // shared one, a slot still listed could be mistaken for the private render's.
    for (const bool share : { false, true })
    {
        SCOPED_TRACE (share ? "with --share" : "without --share");
        __atomic_store_n (acknowledged, 0u, __ATOMIC_RELEASE);
        const auto output = path (share ? "shared.wav" : "private.wav");
        juce::StringArray command { "/usr/bin/env", env, DRAVIX_RENDERER, "render", input.getFullPathName(), output, "--set", "amx=On" };
        if (share)
            command.add ("--share");
        juce::ChildProcess render;
        ASSERT_TRUE (render.start (command, 0));

        bool listed = false;
        // A private render is watched to its end, since one listing at any moment would disprove
        // the claim. A shared one needs to be seen only once, and the loop then stops listing and
        // lets it finish.
        while (render.isRunning() && ! (share && listed))
        {
            juce::ChildProcess viewer;
            ASSERT_TRUE (viewer.start (juce::StringArray { "/usr/bin/env", env, DRAVIX_PEER, "list" }));
            listed = listed || viewer.readAllProcessOutput().contains ("Dravix");
            viewer.waitForProcessToFinish (10000);
        }
        ASSERT_TRUE (render.waitForProcessToFinish (120000));
        ASSERT_EQ (render.getExitCode(), 0u);
        // The mixer has to have lived through the render; if it had died, a missing
        // acknowledgement would prove nothing.
        ASSERT_TRUE (mixer.isRunning());

        EXPECT_EQ (listed, share);
        EXPECT_EQ (__atomic_load_n (acknowledged, __ATOMIC_ACQUIRE) != 0, share) << "the mic slot's acknowledgement";
        // Only the private output is compared: a shared render follows the mic table, so its
        // samples may rightly differ from those made alone.
        if (! share)
            EXPECT_EQ (digest (juce::File (output)), digest (dir.getChildFile ("alone.wav")));
    }
    mixer.kill();
}

// The test signals of EBU Tech 3341 for loudness meters, whose readings the recommendation
// states, a sine whose true peak lies between its samples, and a recording whose pauses hold
// noise of a known level: what `dravix measure --json` reads of them.
TEST_F (Renderer, MeasureReadsKnownSignalsAsTheStandardStatesThem)
{
    constexpr double rate = 48000.0;
    // Appends the segments into one signal. The phase is taken from the total number of samples so
    // far, so the sine runs on across a change of level without a jump, and only its amplitude
    // changes.
    const auto sine = [] (double hz, const std::vector<std::pair<double, double>>& segments, double phase = 0.0) {
        std::vector<float> out;
        for (const auto& [dbfs, seconds] : segments)
        {
            const double gain = std::pow (10.0, dbfs / 20.0);
            for (int i = 0; i < (int) (seconds * rate); ++i)
                out.push_back ((float) (gain * std::sin (2.0 * M_PI * hz * (double) out.size() / rate + phase)));
        }
        return out;
    };
    const auto stereo = [] (const std::vector<float>& x) { return std::vector<std::vector<float>> { x, x }; };

    write (dir.getChildFile ("case1.wav"), stereo (sine (1000.0, { { -23.0, 20.0 } })), rate, 32);
    write (dir.getChildFile ("case2.wav"), stereo (sine (1000.0, { { -33.0, 20.0 } })), rate, 32);
    // Shows the relative gate at work. Over all 80 seconds the mean power lies 1.18 dB under the
    // loud part, at about -24.2 LUFS, which puts the gate 10 LU lower at about -34.2. The quiet
    // ends at -36 fall below it and drop out, so the reading is -23.
    write (dir.getChildFile ("case3.wav"), stereo (sine (1000.0, { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } })), rate, 32);
    write (dir.getChildFile ("between.wav"), stereo (sine (12000.0, { { -6.0206, 5.0 } }, M_PI / 4.0)), rate, 32);

    // 50 ms windows (as the meter cuts them) of a square wave at a known RMS: 7 at -70 dBFS, 10 at
    // -60, 83 at -20, and after every fifth a window of digital silence. The tenth percentile of
    // the 100 windows that are heard lies among the -60 ones by any rounding of the rank; the
    // fifth would read -70, the twentieth and the median -20, and counting the silence would read
    // that instead.
    std::vector<float> pauses;
    const auto window = [&pauses] (double dbfs) {
        const auto a = (float) std::pow (10.0, dbfs / 20.0);
        // 2400 samples are 50 ms at 48 kHz, so each call fills one window of the meter. A square
        // wave's RMS equals its amplitude, so the level asked for is the one measured; -300 stands
        // for silence and writes true zeros.
        for (int i = 0; i < 2400; ++i)
            pauses.push_back (dbfs < -200.0 ? 0.0f : (i % 2 == 0 ? a : -a));
    };
    for (int heard = 0; heard < 100; ++heard)
    {
        window (heard < 7 ? -70.0 : heard < 17 ? -60.0 : -20.0);
        // Adds 20 silent windows to the 100 that are heard. If they were counted, the tenth
        // percentile of 120 windows would be about the twelfth lowest, among the silent ones.
        if (heard % 5 == 4)
            window (-300.0);
    }
    write (dir.getChildFile ("pauses.wav"), stereo (pauses), rate, 32);
    dir.getChildFile ("garbage.wav").replaceWithText ("RIFF this is no audio");

    // Only standard output is captured, so that a complaint about the garbage file on the other
    // stream cannot end up inside the JSON. The records are expected in the order of the
    // arguments, which the indices below rely on.
    const auto run = renderer ({ "measure", path ("case1.wav"), path ("case2.wav"), path ("case3.wav"), path ("between.wav"),
                                 path ("garbage.wav"), path ("pauses.wav"), "--json" },
                               juce::ChildProcess::wantStdOut);
    EXPECT_EQ (run.exitCode, 1); // the garbage, reported, while the others are measured
    const auto records = juce::JSON::parse (run.output);
    ASSERT_TRUE (records.isArray()) << run.output;
    ASSERT_EQ (records.size(), 6);
    // A property that is missing reads as 999, far from any expected figure, so its absence fails
    // the comparison instead of passing as 0.
    const auto field = [&records] (int i, const char* name) { return (double) records[i].getProperty (name, juce::var (999.0)); };

    EXPECT_NEAR (field (0, "integrated_lufs"), -23.0, 0.1);
    EXPECT_NEAR (field (0, "range_lu"), 0.0, 0.1);
    EXPECT_NEAR (field (0, "sample_peak_dbfs"), -23.0, 0.05);
    EXPECT_NEAR (field (1, "integrated_lufs"), -33.0, 0.1);
    EXPECT_NEAR (field (2, "integrated_lufs"), -23.0, 0.1);
    EXPECT_NEAR (field (2, "seconds"), 80.0, 0.001);

    // A quarter of the rate at 45 degrees: every sample at 0.707 of the crest.
    EXPECT_NEAR (field (3, "sample_peak_dbfs"), -6.0206 - 3.0103, 0.05);
    EXPECT_NEAR (field (3, "true_peak_dbtp"), -6.0206, 0.3);

    EXPECT_TRUE (records[4].hasProperty ("error"));
    EXPECT_FALSE (records[4].hasProperty ("integrated_lufs"));

    EXPECT_NEAR (field (5, "noise_floor_dbfs"), -60.0, 0.2);
    EXPECT_NEAR (field (5, "sample_peak_dbfs"), -20.0, 0.05);
}

// Each built-in preset on material like the recordings it is meant for: the noise between phrases
// drops by at least the figure given (6 dB; 12 for the noisy room, 3 for the gentle clean-up),
// speech stays within 4 dB of its level, and nothing clips.
TEST_F (Renderer, BuiltInPresetsDoWhatTheyPromise)
{
    const auto listed = renderer ({ "presets" }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (listed.exitCode, 0);
    struct Promise
    {
        const char* name;
        float noise;
        double reductionDb;
    };
    for (const auto& p : { Promise { "podcast-quiet-room", 0.003f, 6.0 }, Promise { "noisy-room", 0.02f, 12.0 },
                           Promise { "voice-over-close", 0.003f, 6.0 }, Promise { "gentle-cleanup", 0.003f, 3.0 } })
    {
        SCOPED_TRACE (p.name);
        EXPECT_TRUE (listed.output.contains (p.name));
        constexpr double rate = 48000.0;
        const auto voice = voiceSignal (rate, (int) (8.0 * rate), p.noise);
        write (dir.getChildFile ("voice.wav"), voice, rate, 32);
        // Float output keeps samples beyond full scale as they are. An integer file would cut them
        // off at the limit, and the peak check below could then not show by how much the preset
        // went over.
        const auto run = renderer ({ "render", path ("voice.wav"), path ("clean.wav"), "--preset", p.name, "--bits", "32f" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto clean = read (dir.getChildFile ("clean.wav"));
        ASSERT_EQ (clean.channels.size(), 2u);

        // Phrases of 1.1 s every 1.6 s: speech within them, pauses between; two seconds to settle.
        const auto levelDb = [] (const std::vector<float>& x, double from, double to) {
            double sum = 0.0;
            int n = 0;
            for (size_t i = (size_t) (2.0 * rate); i < x.size(); ++i)
                if (const double phrase = std::fmod ((double) i / rate, 1.6); phrase >= from && phrase < to)
                {
                    sum += (double) x[i] * x[i];
                    ++n;
                }
            return 10.0 * std::log10 (sum / std::max (n, 1) + 1.0e-20);
        };
        EXPECT_LE (levelDb (clean.channels[0], 1.2, 1.55), levelDb (voice[0], 1.2, 1.55) - p.reductionDb);
        // The tolerance is two-sided: speech may come out up to 4 dB louder or softer, since a
        // preset may add gain as well as take noise away.
        EXPECT_NEAR (levelDb (clean.channels[0], 0.1, 1.0), levelDb (voice[0], 0.1, 1.0), 4.0);
        float peak = 0.0f;
        for (const auto& channel : clean.channels)
            for (const float x : channel)
                peak = std::max (peak, std::abs (x));
        EXPECT_LT (peak, 1.0f);
    }
}

// A preset argument can be a file or a built-in name, so the message has to cover the case where
// it is neither, and the refusal must come before an output file is made.
TEST_F (Renderer, APresetNameThatIsNeitherAFileNorBuiltInIsRefused)
{
    const auto run = renderer ({ "render", path ("in.wav"), path ("o.wav"), "--preset", "no-such-preset" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("no built-in preset has that name")) << run.output;
    EXPECT_FALSE (dir.getChildFile ("o.wav").exists());
}

namespace
{
// Four-character tags and little-endian 32-bit words, in order.
juce::MemoryBlock bytesOf (std::initializer_list<std::pair<const char*, uint32_t>> fields)
{
    juce::MemoryOutputStream out;
    for (const auto& [text, word] : fields)
        if (text != nullptr)
            out.write (text, 4);
        else
            out.writeInt ((int) word);
    return out.getMemoryBlock();
}

// RIFF or RF64 audio with a data chunk that holds nothing (or, in RF64, says its size is in ds64),
// followed by a LIST entry whose size, added to what has been read of the list, wraps round to 0.
juce::MemoryBlock headerThatLoops (bool rf64)
{
    // An ordinary 16-byte format chunk, so that the reader accepts the file and goes on to the
    // damaged list: 16-bit PCM in 2 channels at 48000 Hz, hence 4 bytes a frame and 192000 a
    // second. Two 16-bit fields share one word, the first in its low half.
    const auto fmt = bytesOf ({ { "fmt ", 0 }, { nullptr, 16 }, { nullptr, 0x00020001 }, { nullptr, 48000 }, { nullptr, 192000 }, { nullptr, 0x00100004 } });
    // 0xfffffff7 lies 9 below 2^32, so a 32-bit sum that adds 8 for the entry's header and 1 for
    // the pad byte of an odd size comes to 0. The list's own size of 16 is honest: four words
    // follow it.
    const auto list = bytesOf ({ { "LIST", 0 }, { nullptr, 16 }, { nullptr, 0xffffffffu }, { nullptr, 0xfffffff7u }, { nullptr, 0 }, { nullptr, 0 } });
    juce::MemoryBlock body;
    body.append ("WAVE", 4);
    if (rf64)
    {
        // RF64 keeps its 64-bit sizes in this chunk, which stands directly after the WAVE tag. Its
        // 28 bytes are seven words of zero, so the data size it supplies is 0 as well.
        const auto ds64 = bytesOf ({ { "ds64", 0 }, { nullptr, 28 }, { nullptr, 0 }, { nullptr, 0 }, { nullptr, 0 }, { nullptr, 0 }, { nullptr, 0 }, { nullptr, 0 }, { nullptr, 0 } });
        body.append (ds64.getData(), ds64.getSize());
    }
    body.append (fmt.getData(), fmt.getSize());
    const auto data = bytesOf ({ { "data", 0 }, { nullptr, rf64 ? 0xffffffffu : 0u } });
    body.append (data.getData(), data.getSize());
    body.append (list.getData(), list.getSize());
    // The RIFF size counts what follows these first 8 bytes, which is the body. RF64 puts
    // 0xffffffff there to say that the size is in ds64.
    auto file = bytesOf ({ { rf64 ? "RF64" : "RIFF", 0 }, { nullptr, rf64 ? 0xffffffffu : (uint32_t) body.getSize() } });
    file.append (body.getData(), body.getSize());
    return file;
}

// The end of a FLAC file's metadata blocks, where its first audio frame starts.
size_t flacMetadataEnd (const juce::MemoryBlock& flac)
{
    const auto* b = static_cast<const uint8_t*> (flac.getData());
    size_t at = 4;
    for (bool last = false; ! last && at + 4 <= flac.getSize();)
    {
        last = (b[at] & 0x80) != 0;
        at += 4 + ((size_t) b[at + 1] << 16 | (size_t) b[at + 2] << 8 | b[at + 3]);
    }
    return at;
}
} // namespace

TEST_F (Renderer, HeadersThatWouldHangTheFileLibraryEndInSecondsWithOneLine)
{
    for (const bool rf64 : { false, true })
    {
        const auto damaged = dir.getChildFile (rf64 ? "looping-rf64.wav" : "looping.wav");
        damaged.replaceWithData (headerThatLoops (rf64).getData(), headerThatLoops (rf64).getSize());
        // Both commands open the file, so each has to get past the damaged header by itself;
        // measure takes no output path.
        for (const char* command : { "render", "measure" })
        {
            SCOPED_TRACE (damaged.getFileName() + " " + command);
            juce::StringArray args { command, damaged.getFullPathName() };
            if (juce::String (command) == "render")
                args.add (path ("out.wav"));
            const auto started = juce::Time::getMillisecondCounterHiRes();
            const auto run = renderer (args);
            // Far below the harness's own limit, so that a stall shows as what it is.
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
            EXPECT_NE (run.exitCode, 0);
            // One line and a named cause, so that a user learns the file is at fault. Whatever way
            // the program stops, it may not leave an output file behind.
            EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).size(), 1) << run.output;
            EXPECT_TRUE (run.output.contains ("is damaged")) << run.output;
            EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        }
    }
}

TEST_F (Renderer, AStreamThatDoesNotSayItsLengthIsReadToItsEnd)
{
    const auto flac = dir.getChildFile ("in.flac");
    const auto tone = sine (440.0, 48000.0, 70001, 0.25f);
    write (flac, { tone }, 48000.0, 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (flac.loadFileAsData (bytes));
    // STREAMINFO's 36-bit sample count, 0 for "not known", ends 18 bytes into the block.
    auto* info = static_cast<uint8_t*> (bytes.getData()) + 8;
    // The count begins in the low four bits of byte 13, whose high four bits belong to the sample
    // depth and must stay. The remaining 32 bits are bytes 14 to 17, cleared below.
    info[13] &= 0xf0;
    std::fill (info + 14, info + 18, (uint8_t) 0);
    const auto unknown = dir.getChildFile ("unknown.flac");
    unknown.replaceWithData (bytes.getData(), bytes.getSize());

    // The plot is asked for too, because its time axis has to be laid out without a length known
    // at the start.
    const auto run = renderer ({ "render", unknown.getFullPathName(), path ("out.wav"), "--plot", path ("out.png") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (read (dir.getChildFile ("out.wav")).channels.at (0).size(), tone.size());
    EXPECT_TRUE (dir.getChildFile ("out.png").existsAsFile());

    const auto empty = dir.getChildFile ("empty.flac");
    // Cuts the file where its first audio frame would start: a valid header that gives no length,
    // followed by nothing. Here the end of the stream comes at once, and the render has to fail
    // without leaving a file.
    empty.replaceWithData (bytes.getData(), flacMetadataEnd (bytes));
    const auto none = renderer ({ "render", empty.getFullPathName(), path ("empty.wav") });
    EXPECT_EQ (none.exitCode, 1);
    EXPECT_EQ (juce::StringArray::fromLines (none.output.trimEnd()).size(), 1) << none.output;
    EXPECT_TRUE (none.output.contains ("holds no audio")) << none.output;
    EXPECT_FALSE (none.output.contains ("1099511627776")) << none.output;
    EXPECT_FALSE (dir.getChildFile ("empty.wav").exists());
}

// Loudness against ffmpeg's meter. A steady tone needs only a gain; a quiet tone with clicks, and
// speech with the peaks of plosives (a peak-to-loudness ratio near 20 dB), need the limiter to
// reach a podcast's target under -1 dBTP. Without the limiter the ceiling wins and the target is
// missed, as the line says. A lossy output is judged as decoded.
TEST_F (Renderer, LoudnessReachesTheTargetUnderTheCeilingAsAnotherMeterReadsIt)
{
    constexpr double rate = 48000.0;
    // A peak of 0.01 is -40 dBFS, and a 1 kHz sine in both channels reads about the same in LUFS.
    // Reaching -16 takes some 24 dB, which puts the peak near -16 dBFS, far below the ceiling.
    const auto steady = sine (1000.0, rate, (int) (10.0 * rate), 0.01f);
    // The same tone with one sample of 0.9 in each second. The clicks hardly change the loudness
    // but are already close to full scale, so the 24 dB the tone needs would carry them far over
    // the ceiling.
    auto peaky = steady;
    for (size_t i = 0; i < peaky.size(); i += (size_t) rate)
        peaky[i + 100] = 0.9f;
    auto speech = voiceSignal (rate, (int) (20.0 * rate), 0.002f);
    // Adds a burst of 64 samples every 31000, under a half-sine envelope and with alternating
    // signs, so that it raises the peak much more than the loudness.
    for (auto& channel : speech)
        for (size_t at = 4000; at + 64 < channel.size(); at += 31000)
            for (size_t i = 0; i < 64; ++i)
                channel[at + i] += 0.7f * (float) std::sin (M_PI * (double) i / 64.0) * (i % 2 == 0 ? 1.0f : -0.6f);
    write (dir.getChildFile ("steady.wav"), { steady, steady }, rate, 24);
    write (dir.getChildFile ("peaky.wav"), { peaky, peaky }, rate, 24);
    write (dir.getChildFile ("speech.wav"), speech, rate, 24);
    const auto speechFigures = ffmpegReads (dir.getChildFile ("speech.wav"));
    // A precondition of the cases below: a target of -16 under a ceiling of -1 leaves 15 dB
    // between loudness and peak. With more than 17 dB, gain alone cannot reach it and the limiter
    // has to work.
    ASSERT_GT (speechFigures.truePeakDbtp - speechFigures.integratedLufs, 17.0);

    struct Case
    {
        const char *input, *output, *target;
        // limit is false for a run with --no-limit, reaches says whether the target can be met,
        // and reported asks for a JSON record to be checked as well.
        bool limit, reaches, reported;
    };
    for (const auto& c : { Case { "steady.wav", "steady.wav", "-16", true, true, false },
                           Case { "peaky.wav", "peaky.flac", "-16", true, true, true },
                           Case { "peaky.wav", "peaky-unlimited.wav", "-16", false, false, true },
                           Case { "speech.wav", "speech.wav", "-16", true, true, true },
                           Case { "speech.wav", "speech.mp3", "-16", true, true, true },
                           Case { "speech.wav", "speech-14.wav", "-14", true, true, false },
                           Case { "speech.wav", "speech-19.wav", "-19", true, true, false } })
    {
        SCOPED_TRACE (juce::String (c.output) + " to " + c.target);
        // The outputs get a folder of their own because some carry the name of their input; beside
        // it, steady.wav would be refused as its own output.
        const auto out = dir.getChildFile ("out").getChildFile (c.output);
        out.getParentDirectory().createDirectory();
        juce::StringArray args { "render", path (c.input), out.getFullPathName(), "--loudness", c.target };
        if (! c.limit)
            args.add ("--no-limit");
        const auto report = dir.getChildFile (juce::String (c.output) + ".json");
        if (c.reported)
            args.addArray ({ "--report", report.getFullPathName() });
        const auto run = renderer (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto result = ffmpegReads (out);
        const double target = juce::String (c.target).getDoubleValue();
        // The lossy output gets 0.05 dB more, since decoding does not return the exact samples
        // that were encoded.
        EXPECT_LE (result.truePeakDbtp, -1.0 + (juce::String (c.output).endsWith ("mp3") ? 0.05 : 0.0)) << run.output;
        if (c.reaches)
        {
            EXPECT_NEAR (result.integratedLufs, target, 0.5) << run.output;
            EXPECT_FALSE (run.output.contains ("missed")) << run.output;
        }
        else
        {
            // With no limiter the gain must stop where the peak meets the ceiling. The peak has to
            // be close to -1 and not merely under it, or a render that applied too little gain
            // would pass as well.
            EXPECT_NEAR (result.truePeakDbtp, -1.0, 0.3);
            EXPECT_LT (result.integratedLufs, target - 1.0);
            EXPECT_TRUE (run.output.contains ("target missed by")) << run.output;
        }

        if (! c.reported)
            continue;
        // The report is an array with one record per file. Its loudness is compared with ffmpeg's
        // reading and not with the target, so the record must tell the truth in the missed case
        // too.
        const auto record = juce::JSON::parse (report)[0];
        EXPECT_EQ ((double) record["target_lufs"], target);
        EXPECT_NEAR ((double) record["reached_lufs"], result.integratedLufs, 0.5);
        EXPECT_EQ ((bool) record["target_missed"], ! c.reaches);
        EXPECT_EQ (record["target_missed_reason"].toString().contains ("missed by"), ! c.reaches) << record["target_missed_reason"].toString();
        EXPECT_EQ (record["output_format"].toString(), out.getFileExtension().substring (1));
        // Every limited case here has peaks that the gain alone would take over the ceiling.
        ASSERT_EQ (record["limiter"].isObject(), c.limit) << juce::JSON::toString (record);
        if (c.limit)
        {
            EXPECT_GT ((double) record["limiter"]["deepest_reduction_db"], 1.0);
            EXPECT_GT ((double) record["limiter"]["active_share"], 0.0);
            // Limiting is meant for the peaks only: a share of half the time or more would mean
            // that the whole signal is being held down.
            EXPECT_LT ((double) record["limiter"]["active_share"], 0.5);
        }
    }
}

// A record says which program made it, in which format, and every parameter's value as the render
// used it: the same values a preset saved from the same settings holds, the named preset's
// and the --sets' together.
TEST_F (Renderer, AReportRecordsTheVersionTheFormatAndEveryParameterUsed)
{
    const auto version = renderer ({ "--version" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (version.exitCode, 0);
    ASSERT_TRUE (version.output.startsWith ("dravix ")) << version.output;

    const auto run = renderer ({ "render", stereoIn.getFullPathName(), path ("out.flac"), "--preset", "noisy-room", "--set", "thr=-30.5",
                                 "--set", "nrbyp=Off", "--save-preset", path ("used.preset"), "--report", path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto record = juce::JSON::parse (dir.getChildFile ("report.json"))[0];
    // The version is what follows the program's name in the output of --version, so the two can
    // change together without touching this test.
    EXPECT_EQ (record["version"].toString(), version.output.fromFirstOccurrenceOf (" ", false, false).trim());
    EXPECT_EQ (record["output_format"].toString(), "flac");
    // Counts the two --set options given above; the preset and the other options do not add to it.
    EXPECT_EQ (record["settings"].size(), 2);

    const auto& parameters = record["parameters"];
    ASSERT_TRUE (parameters.isObject()) << juce::JSON::toString (record);
    EXPECT_EQ ((double) parameters["thr"], -30.5);
    EXPECT_EQ (parameters["nrbyp"].toString(), "Off");

    // The saved state is the framework's blob around XML text; a choice is stored by its index.
    juce::MemoryBlock saved;
    ASSERT_TRUE (dir.getChildFile ("used.preset").loadFileAsData (saved));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    int count = 0, numbers = 0;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        SCOPED_TRACE (id);
        ++count;
        ASSERT_TRUE (parameters.hasProperty (id));
        // Numbers are reported as numbers and choices by their names, while the saved XML holds an
        // index for a choice, so only the numbers can be compared directly. The tolerance grows
        // with the value, as the state stores single-precision floats.
        if (parameters[juce::Identifier (id)].isDouble())
        {
            ++numbers;
            const double value = param->getDoubleAttribute ("value");
            EXPECT_NEAR ((double) parameters[juce::Identifier (id)], value, 1.0e-5 * std::max (1.0, std::abs (value)));
        }
    }
    // Every id in the saved state was found in the report, so equal counts mean that the report
    // holds no others. The two checks on numbers make sure that both kinds were met and that the
    // loop did not pass on an empty list.
    EXPECT_EQ (parameters.getDynamicObject()->getProperties().size(), count);
    EXPECT_GT (numbers, 10);
    EXPECT_LT (numbers, count);
}

// The library reads a LIST entry that ends exactly at the end of the file, and drops one that
// runs a byte past it; either way the audio renders.
TEST_F (Renderer, AListEntryAtTheEndOfTheFileIsReadAndOnePastItDropped)
{
    const auto source = dir.getChildFile ("plain.wav");
    write (source, { noise (4800, 3, 0.3f) }, 48000.0, 16);
    juce::MemoryBlock wav;
    ASSERT_TRUE (source.loadFileAsData (wav));
    const char title[] = "Take 12"; // with its terminating zero, an even size that needs no pad byte
    juce::MemoryOutputStream list;
    list.write ("LIST", 4);
    // The list holds the 4-byte INFO tag, the entry's 8-byte header and its 8 bytes of text: 20 in
    // all.
    list.writeInt (4 + 8 + (int) sizeof (title));
    list.write ("INFOINAM", 8);
    list.writeInt ((int) sizeof (title));
    list.write (title, sizeof (title));

    for (const bool cutShort : { false, true })
    {
        SCOPED_TRACE (cutShort ? "one byte short" : "exact");
        auto bytes = wav;
        // One byte less leaves 7 of the 8 bytes that the entry claims, so it runs past the end of
        // the file by exactly one.
        bytes.append (list.getData(), list.getDataSize() - (cutShort ? 1 : 0));
        auto* riffSize = static_cast<uint8_t*> (bytes.getData()) + 4;
        // The RIFF size is rewritten to match the real length in both passes, low byte first. Only
        // the list and its entry are then wrong in the short file, and the outer header cannot be
        // the reason for dropping it.
        const auto size = (uint32_t) bytes.getSize() - 8;
        for (int i = 0; i < 4; ++i)
            riffSize[i] = (uint8_t) (size >> (8 * i));
        const auto in = dir.getChildFile ("listed.wav");
        in.replaceWithData (bytes.getData(), bytes.getSize());

        const auto out = dir.getChildFile (cutShort ? "short-out.wav" : "exact-out.wav");
        const auto run = renderer ({ "render", in.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (read (out).channels.at (0).size(), 4800u);
        // The title reaches the output only if the renderer read it from the input and wrote it
        // again. A tag that is absent reads as an empty string, which is what the short file must
        // give.
        EXPECT_EQ (ffmpegReads (out).tags["title"], cutShort ? "" : "Take 12");
    }
}
