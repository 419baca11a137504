/*
 * Runs the renderer program as a separate process on recordings made in a scratch folder, then
 * judges it by what a user can see: exit codes, printed lines, the files left behind, the JSON
 * report and the plots. Exit code 0 means success, 1 that some files of a batch failed, 2 that the
 * command was refused before rendering, and 130 that it was interrupted. Outputs are read back by
 * the test harness or by ffmpeg, and folder listings are compared in full, so a stray file fails a
 * test as surely as a lost one.
 */
#include "JackHarness.h"
#include "ProcessorHarness.h"
#include "RendererHarness.h"
#include "VoiceSignal.h"

#include <csignal>
#include <unistd.h>

namespace
{
// Takes the channels by value, so one generated voice can be written at several levels. A change
// of -6 dB multiplies by about 0.501.
std::vector<std::vector<float>> scaled (std::vector<std::vector<float>> x, double db)
{
    const auto gain = (float) std::pow (10.0, db / 20.0);
    for (auto& channel : x)
        for (auto& v : channel)
            v *= gain;
    return x;
}

// Batches, formats, loudness and reports, from outside as a user runs them.
class BatchRender : public Renderer
{
};

} // namespace

// What a podcaster does: a folder of recordings from a recorder, an archive and two calls, at
// different levels, cleaned and brought to -16 LUFS as MP3 in one command. ffmpeg's own meter,
// not the one the renderer uses, reads the results.
TEST_F (BatchRender, AFolderOfCommonRecordingsReachesTheLoudnessTarget)
{
    constexpr double rate = 48000.0;
    const auto recordings = dir.getChildFile ("recordings");
    // Creating the subfolder creates its parent as well, so "recordings" needs no call of its own.
    recordings.getChildFile ("calls").createDirectory();
    const auto voice = voiceSignal (rate, (int) (10.0 * rate));
    // The three levels span 21 dB, so a fixed gain could not bring every file to the target.
    write (recordings.getChildFile ("recorder.wav"), scaled (voice, -12.0), rate, 24);
    // These two are sources for the encoder and lie outside "recordings", so the batch does not
    // pick them up.
    write (dir.getChildFile ("loud.wav"), scaled (voice, -1.0), rate, 32);
    write (dir.getChildFile ("quiet.wav"), scaled (voice, -22.0), rate, 32);
    encode (dir.getChildFile ("loud.wav"), recordings.getChildFile ("archive.flac"),
            { "-metadata", "title=Episode 2", "-metadata", "artist=Ann Example", "-c:a", "flac" });
    encode (dir.getChildFile ("quiet.wav"), recordings.getChildFile ("calls/guest.mp3"), { "-c:a", "libmp3lame", "-q:a", "4" });
    encode (dir.getChildFile ("loud.wav"), recordings.getChildFile ("calls/host.opus"), { "-c:a", "libopus", "-b:a", "64k" });
    // A file that is not audio has to be passed over without an error: the count below stays at 4
    // files and the exit code at 0.
    recordings.getChildFile ("notes.txt").replaceWithText ("not a recording");

    const auto out = dir.getChildFile ("cleaned");
    const auto run = renderer ({ "render", recordings.getFullPathName(), "-o", out.getFullPathName(), "--recursive",
                                 "--preset", "podcast-quiet-room", "--loudness", "-16", "--format", "mp3", "--jobs", "2",
                                 "--report", path ("report.json") },
                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The subfolder is carried over, each extension becomes mp3, and notes.txt leaves no trace.
    EXPECT_EQ (everythingIn (out), juce::StringArray ({ "archive.mp3", "calls", "calls/guest.mp3", "calls/host.mp3", "recorder.mp3" }));
    EXPECT_TRUE (run.output.contains ("4 files")) << run.output;

    for (const auto* name : { "archive.mp3", "calls/guest.mp3", "calls/host.mp3", "recorder.mp3" })
    {
        SCOPED_TRACE (name);
        const auto result = ffmpegReads (out.getChildFile (name));
        EXPECT_EQ (result.codec, "mp3");
        EXPECT_EQ (result.rate, rate);
        EXPECT_NEAR (result.integratedLufs, -16.0, 0.5);
        // The leading slash ties the match to a whole file name at the end of a path. Each output
        // has to have exactly one such line.
        const auto summary = linesMentioning (run.output, juce::String ("/") + name);
        ASSERT_EQ (summary.size(), 1) << run.output;
        // A file whose peaks stop it short of the target may say so instead, but the measured
        // loudness above still has to lie within 0.5 LU.
        EXPECT_TRUE (summary[0].contains ("-> -16.0 LUFS") || summary[0].contains ("target missed")) << summary[0];
        // The -1 dBTP ceiling applies unless the file's own line reports its peaks; the 0.05
        // leaves room for the difference between two meters.
        if (! summary[0].contains ("peaks at"))
            EXPECT_LE (result.truePeakDbtp, -1.0 + 0.05);
    }
    // The tags went into the FLAC and are expected in the MP3, so they have to survive both the
    // decoding and the change of type.
    const auto tagged = ffmpegReads (out.getChildFile ("archive.mp3"));
    EXPECT_EQ (tagged.tags["title"], "Episode 2");
    EXPECT_EQ (tagged.tags["artist"], "Ann Example");

    const auto report = juce::JSON::parse (dir.getChildFile ("report.json"));
    // One record for each input; the text file gets none.
    ASSERT_EQ (report.size(), 4);
    for (int i = 0; i < report.size(); ++i)
    {
        const auto& r = report[i];
        EXPECT_EQ (r["status"].toString(), "rendered");
        EXPECT_EQ (r["preset"].toString(), "podcast-quiet-room");
        EXPECT_NEAR ((double) r["after"]["integrated_lufs"], -16.0, 0.5);
        EXPECT_TRUE (r.hasProperty ("gain_db"));
        EXPECT_TRUE (r["before"].hasProperty ("noise_floor_dbfs"));
        EXPECT_TRUE (r.hasProperty ("max_compression_db"));
    }
}

// Each file of a batch is rendered by a processor of its own: alone it comes out the same.
TEST_F (BatchRender, AFileRenderedAloneGivesTheSameSamplesAsInABatch)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // Each take has its own seed and level (0, -6 and -12 dB), so anything carried from one file
    // to the next would change the samples.
    for (int i = 0; i < 3; ++i)
        write (in.getChildFile ("take" + juce::String (i) + ".wav"), scaled (voiceSignal (rate, (int) (4.0 * rate), 0.003f, i + 1), -6.0 * i), rate, 24);
    // A lossy input joins the batch so that the decoding path is compared as well as plain WAV.
    encode (in.getChildFile ("take1.wav"), in.getChildFile ("call.opus"), { "-c:a", "libopus" });

    ASSERT_EQ (renderer ({ "render", in.getFullPathName(), "-o", path ("batch"), "--format", "wav", "--bits", "32f",
                           "--preset", "noisy-room", "--jobs", "2" }).exitCode, 0);
    for (const auto* name : { "take2", "call" })
    {
        SCOPED_TRACE (name);
        const auto input = in.getChildFile (juce::String (name) + (juce::String (name) == "call" ? ".opus" : ".wav"));
        // Both passes write to the same alone.wav. A single render therefore has to replace the
        // output that is there, or "call" would be compared with the samples of "take2".
        ASSERT_EQ (renderer ({ "render", input.getFullPathName(), path ("alone.wav"), "--bits", "32f", "--preset", "noisy-room" }).exitCode, 0);
        const auto alone = read (dir.getChildFile ("alone.wav")), batch = read (dir.getChildFile ("batch").getChildFile (juce::String (name) + ".wav"));
        // Two files that both failed to read would compare equal, so an empty result is ruled out
        // first.
        ASSERT_FALSE (alone.channels.empty());
        // Compared exactly, which works because 32-bit float output adds no rounding or dither
        // step of its own to differ in.
        EXPECT_TRUE (alone.channels == batch.channels);
    }
}

// Every type written holds the audio at its rate and the recording's tags; one that cannot hold
// the rate says so before anything is written.
TEST_F (BatchRender, OutputFormatsHoldTheAudioAndItsTags)
{
    constexpr double rate = 48000.0;
    write (dir.getChildFile ("plain.wav"), voiceSignal (rate, (int) (6.0 * rate)), rate, 16);
    encode (dir.getChildFile ("plain.wav"), dir.getChildFile ("tagged.flac"),
            { "-metadata", "title=Take 1", "-metadata", "artist=Ann", "-metadata", "album=Pilot", "-c:a", "flac" });
    // The reference is read from the plain WAV, not from the tagged FLAC that is rendered; FLAC is
    // lossless, so both hold the same samples.
    const auto source = ffmpegReads (dir.getChildFile ("plain.wav"));

    // AIFF has a place for the title only; RF64 and W64 have none that readers look in.
    enum Tags { none, title, all };
    struct Row { const char* file; const char* codec; bool lossless; Tags tags; };
    // The extension alone picks the container and codec, as no --format is given.
    const Row rows[] = { { "o.wav", "pcm_s16le", true, all }, { "o.rf64", "pcm_s16le", true, none },
                         { "o.w64", "pcm_s16le", true, none }, { "o.aiff", "pcm_s16be", true, title },
                         { "o.flac", "flac", true, all }, { "o.ogg", "vorbis", false, all },
                         { "o.opus", "opus", false, all }, { "o.mp3", "mp3", false, all } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        // With the processing bypassed, a lossless output has to return the source's samples, so
        // any difference comes from reading or writing.
        const auto run = renderer ({ "render", path ("tagged.flac"), path (row.file), "--set", "bypass=Bypass" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto out = ffmpegReads (dir.getChildFile (row.file));
        EXPECT_EQ (out.codec, row.codec);
        EXPECT_EQ (out.rate, rate);
        EXPECT_EQ (out.channels, 2);
        // Lossy codecs may pad the ends, so only their length is compared: within 4608 interleaved
        // values, which is two MP3 frames of 1152 samples in two channels.
        if (row.lossless)
            EXPECT_EQ (out.interleaved, source.interleaved); // bypassed and 16-bit all through
        else
            EXPECT_NEAR ((double) out.interleaved.size(), (double) source.interleaved.size(), 2.0 * 2 * 1152);
        // The title is checked for both title and all. Rows marked none are not checked for tags
        // at all.
        if (row.tags != none)
            EXPECT_EQ (out.tags["title"], "Take 1");
        if (row.tags == all)
        {
            EXPECT_EQ (out.tags["artist"], "Ann");
            EXPECT_EQ (out.tags["album"], "Pilot");
        }
    }

    // Lossy defaults near what a podcast host expects: MP3 about 190 kbps VBR, Opus 96 kbps.
    const auto kbps = [this] (const char* name) { return (double) dir.getChildFile (name).getSize() * 8.0 / 6.0 / 1000.0; };
    // The rate is file size over the six seconds of audio: 142500 bytes would be 190 kbps. The
    // bounds are wide, 130 to 250 here and 66 to 126 for Opus, because a variable rate follows the
    // signal.
    EXPECT_NEAR (kbps ("o.mp3"), 190.0, 60.0);
    EXPECT_NEAR (kbps ("o.opus"), 96.0, 30.0);

    // Opus has no 44.1 kHz mode, so asking for that rate outright is refused. The batch test below
    // renders a 44.1 kHz file to Opus without --rate, and that succeeds.
    write (dir.getChildFile ("cd.wav"), voiceSignal (44100.0, 44100), 44100.0, 16);
    const auto refused = renderer ({ "render", path ("cd.wav"), path ("cd.opus"), "--rate", "44100" });
    EXPECT_EQ (refused.exitCode, 2);
    // The message has to name both the rate asked for and one that would work.
    EXPECT_TRUE (refused.output.contains ("44100 Hz") && refused.output.contains ("48000")) << refused.output;
    EXPECT_EQ (juce::StringArray::fromLines (refused.output.trimEnd()).size(), 1) << refused.output;
    EXPECT_FALSE (dir.getChildFile ("cd.opus").exists());
}

// Problems with a batch: those found before anything runs stop it with one line and exit 2; a
// file that fails on the way is reported while the others are rendered, and the exit is 1.
// Nothing half-written is left either way.
TEST_F (BatchRender, BatchProblemsAreReportedAndLoseNothing)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // Directly in this folder are two files that render and two that cannot be read, hence "4
    // files", "2 rendered" and "2 failed" in the first case. The recursive case adds
    // sub/studio.wav for five files and three rendered.
    write (in.getChildFile ("good.wav"), voiceSignal (rate, (int) rate), rate, 16);
    write (in.getChildFile ("cd.wav"), voiceSignal (44100.0, 44100), 44100.0, 16);
    in.getChildFile ("broken.wav").replaceWithText ("RIFF\x24\x08\x00\x00WAVEfmt nonsense");
    in.getChildFile ("phone.m4a").replaceWithText ("....ftypM4A not really");
    // Both names lead to a.mp3 once the type is changed, so the clash has to be found before
    // either file is written.
    const auto twin = dir.getChildFile ("twin");
    twin.createDirectory();
    write (twin.getChildFile ("a.wav"), voiceSignal (rate, (int) rate), rate, 16);
    write (twin.getChildFile ("a.flac"), voiceSignal (rate, (int) rate), rate, 16);
    in.getChildFile ("sub").createDirectory();
    write (in.getChildFile ("sub/studio.wav"), voiceSignal (96000.0, 96000), 96000.0, 24);
    // The length is given in bytes: two lines of 12. The lone byte E9 is an accented letter in
    // Latin-1, but in UTF-8 it would have to be followed by two continuation bytes.
    dir.getChildFile ("latin1.txt").replaceWithData ("in/good.wav\nin/caf\xe9.wav\n", 24);
    const auto linked = dir.getChildFile ("linked");
    linked.createDirectory();
    // A hard link gives one file two unrelated paths. Comparing path names would miss that writing
    // to linked/a.wav destroys twin/a.wav.
    ASSERT_EQ (link (twin.getChildFile ("a.wav").getFullPathName().toRawUTF8(), linked.getChildFile ("a.wav").getFullPathName().toRawUTF8()), 0);

    struct Case { const char* what; juce::StringArray args; int exitCode; juce::StringArray mentions; juce::StringArray written; };
    // The written lists hold what a case adds to the folder, and are empty for commands refused at
    // the start. The job count 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to 32
    // bits. A folder under /proc cannot be created even by root.
    const Case cases[] = {
        { "a corrupt, a foreign and an unfitting file among good ones", { "render", in.getFullPathName(), "-o", path ("out"), "--format", "opus" }, 1,
          { "broken.wav' is not a readable audio file", "phone.m4a' is not a readable audio file (dravix reads wav, rf64, w64, aiff, flac, ogg, opus, mp3)",
            "4 files", "2 rendered", "2 failed" }, { "out", "out/good.opus", "out/cd.opus" } },
        { "a file its output type cannot hold, alone in a subfolder", { "render", in.getFullPathName(), "-r", "-o", path ("out"), "--format", "mp3" }, 1,
          { "5 files", "3 rendered", "2 failed" }, { "out", "out/good.mp3", "out/cd.mp3", "out/sub", "out/sub/studio.mp3" } },
        { "a list with a line that is not UTF-8", { "render", "--from-list", path ("latin1.txt"), "-o", path ("out") }, 2,
          { "line 2 of the list '" + path ("latin1.txt") + "' is not UTF-8 text" }, {} },
        { "two inputs with one output", { "render", twin.getFullPathName(), "-o", path ("out"), "--format", "mp3" }, 2, { "would both be written to" }, {} },
        { "outputs over the inputs", { "render", twin.getFullPathName(), "-o", twin.getFullPathName() }, 2, { "would be overwritten" }, {} },
        { "an output folder that cannot be made", { "render", in.getFullPathName(), "-o", "/proc/dravix-test/out" }, 2, { "cannot be made" }, {} },
        { "an output folder that is a file", { "render", in.getFullPathName(), "-o", in.getChildFile ("good.wav").getFullPathName() }, 2, { "is a file, not a folder" }, {} },
        { "a list that is not there", { "render", "--from-list", path ("list.txt"), "-o", path ("out") }, 2, { "cannot be read" }, {} },
        { "an empty folder", { "render", dir.getChildFile ("empty").getFullPathName(), "-o", path ("out") }, 2, { "no audio files" }, {} },
        { "a folder without -o", { "render", in.getFullPathName(), path ("x.wav") }, 2, { "is a folder" }, {} },
        { "one plot for many", { "render", in.getFullPathName(), "-o", path ("out"), "--plot", path ("p.png") }, 2, { "--plot-dir" }, {} },
        { "a lossy type with a depth", { "render", in.getFullPathName(), "-o", path ("out"), "--format", "mp3", "--bits", "24" }, 2, { "--quality" }, {} },
        { "a loudness out of range", { "render", in.getFullPathName(), "-o", path ("out"), "--loudness", "-90" }, 2, { "--loudness takes a number from -70 to 0" }, {} },
        { "an unknown type", { "render", in.getFullPathName(), "-o", path ("out"), "--format", "aac" }, 2, { "--format takes wav" }, {} },
        { "an option for a number", { "render", in.getFullPathName(), "-o", path ("out"), "--loudness", "--16" }, 2, { "not '--16'" }, {} },
        { "a number past every int", { "render", in.getFullPathName(), "-o", path ("out"), "--jobs", "4294967297" }, 2, { "--jobs takes" }, {} },
        { "an output that is an input by another name", { "render", twin.getChildFile ("a.wav").getFullPathName(), "-o", linked.getFullPathName(), "--overwrite" },
          2, { "by another name" }, {} },
    };
    // The table above holds just the path. The folder has to exist before the listing below is
    // taken, or each later comparison would find one entry too many.
    dir.getChildFile ("empty").createDirectory();

    const auto before = everythingIn (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = renderer (c.args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        for (const auto& m : c.mentions)
            EXPECT_TRUE (run.output.contains (m)) << m << "\n" << run.output;
        // A refused command prints a single line with the program's name in front, so a script can
        // show it as it stands.
        if (c.exitCode == 2)
        {
            EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).size(), 1) << run.output;
            EXPECT_TRUE (run.output.startsWith ("dravix: ")) << run.output;
        }
        // The whole tree is compared, so this catches missing outputs, leftover temporary files
        // and inputs that have disappeared.
        auto expected = before;
        expected.addArray (c.written);
        expected.sort (false);
        EXPECT_EQ (everythingIn (dir), expected);
        // Each case starts from the same tree; outputs left by one would change what the next
        // finds.
        dir.getChildFile ("out").deleteRecursively();
    }
}

// Ctrl-C in the middle of a batch: what was finished stays, nothing else is left, the report
// tells what was done and which file was stopped, and the exit is 130. Run again, the batch skips
// what is there and renders the rest; --overwrite renders all.
TEST_F (BatchRender, ABatchInterruptedLeavesNothingHalfWrittenAndResumes)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // Forty seconds of audio per file, rendered in blocks of 16 samples by one job, is slow enough
    // for the signal to arrive while work remains.
    for (int i = 0; i < 6; ++i)
        write (in.getChildFile ("part" + juce::String (i) + ".wav"), voiceSignal (rate, (int) (40.0 * rate), 0.003f, i + 1), rate, 16);
    const auto out = dir.getChildFile ("out");
    const auto report = dir.getChildFile ("report.json");
    const std::vector<std::string> batch { DRAVIX_RENDERER, "render", in.getFullPathName().toStdString(), "-o",
                                           out.getFullPathName().toStdString(), "--jobs", "1", "--block", "16",
                                           "--report", report.getFullPathName().toStdString() };
    {
        Child child (batch);
        // Stopped in the middle of a file, not between two.
        ASSERT_TRUE (eventually ([&] {
            // Both conditions are needed. A finished part0.wav shows that there is something to
            // keep, and a hidden .part* file shows that another is being written.
            return out.getChildFile ("part0.wav").existsAsFile() && ! out.findChildFiles (juce::File::findFiles, false, ".part*").isEmpty();
        }, 60.0));
        child.signal (SIGINT);
        // 130 is 128 plus 2, the number of SIGINT, as shells report it.
        EXPECT_EQ (child.wait (30.0), 130) << child.errors();
        EXPECT_TRUE (juce::String (child.errors()).contains ("interrupted")) << child.errors();
    }
    const auto kept = everythingIn (out);
    const auto records = juce::JSON::parse (report);
    ASSERT_TRUE (records.isArray()) << report.loadFileAsString();
    juce::StringArray statuses;
    for (const auto& record : *records.getArray())
        statuses.add (record["status"].toString());
    // One record for each finished file plus one for the file that was stopped; files not yet
    // begun have none.
    EXPECT_EQ (statuses.size(), kept.size() + 1) << report.loadFileAsString();
    EXPECT_EQ (statuses[statuses.size() - 1], "interrupted") << report.loadFileAsString();
    // Removing every "rendered" has to leave exactly one entry, so no file may be reported as
    // failed or skipped.
    statuses.removeString ("rendered");
    EXPECT_EQ (statuses, juce::StringArray ({ "interrupted" })) << report.loadFileAsString();
    EXPECT_GE (kept.size(), 1);
    // If all six files were there, the signal came too late and the checks above would say nothing
    // about interruption.
    EXPECT_LT (kept.size(), 6) << "the batch ended before the signal; nothing was interrupted";
    for (const auto& name : kept)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (name.startsWith ("."));
        // A file under its final name has to be whole: 40 s at 48 kHz is 1,920,000 samples.
        EXPECT_EQ (read (out.getChildFile (name)).channels[0].size(), (size_t) (40.0 * rate));
    }

    // Taken before the second run, so that an unchanged time shows part0.wav was skipped and not
    // rendered again to the same content.
    const auto firstWritten = out.getChildFile ("part0.wav").getLastModificationTime();
    auto resumed = renderer ({ "render", in.getFullPathName(), "-o", out.getFullPathName() }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (resumed.exitCode, 0) << resumed.output;
    // The files skipped have to be the same in number as those kept from the interrupted run.
    EXPECT_EQ (linesMentioning (resumed.output, ": skipped").size(), kept.size()) << resumed.output;
    EXPECT_EQ (everythingIn (out).size(), 6);
    EXPECT_EQ (out.getChildFile ("part0.wav").getLastModificationTime(), firstWritten);

    // With --overwrite, existing outputs no longer count as done, so all six are rendered again.
    resumed = renderer ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--overwrite" }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (resumed.exitCode, 0) << resumed.output;
    EXPECT_TRUE (resumed.output.contains ("6 rendered, 0 skipped")) << resumed.output;

    // One file on its own, as before batches: Ctrl-C leaves no output and no temporary file.
    Child single ({ DRAVIX_RENDERER, "render", in.getChildFile ("part1.wav").getFullPathName().toStdString(),
                    dir.getChildFile ("single.wav").getFullPathName().toStdString(), "--block", "16", "--loudness", "-20" });
    // The temporary file lies beside the output under a hidden name, and its appearance means that
    // writing has begun.
    ASSERT_TRUE (eventually ([&] {
        return ! dir.findChildFiles (juce::File::findFiles, false, ".single*").isEmpty();
    }, 60.0));
    single.signal (SIGINT);
    EXPECT_EQ (single.wait (30.0), 130) << single.errors();
    // The pattern has a star on both sides, so it finds the output as well as the hidden temporary
    // file.
    EXPECT_TRUE (dir.findChildFiles (juce::File::findFiles, false, "*single*").isEmpty());
}

// What a folder holds beside recordings: hidden folders are passed over, a Broadcast WAV keeps
// its name, two takes of one name in two folders get an output and a plot each, and a folder
// whose only file cannot be read leaves no empty folder among the outputs.
TEST_F (BatchRender, AFolderTreeKeepsItsPlacesForOutputsAndPlots)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in");
    // The name with a leading dot makes .trash a hidden folder. It gets a readable recording
    // below, so it is missing from the outputs because it was passed over, not because it had
    // nothing to render.
    for (const auto* sub : { "day1", "day2", ".trash", "junk" })
        in.getChildFile (sub).createDirectory();
    for (const auto* name : { "day1/take.wav", "day2/take.wav", ".trash/old.wav", "field.wav" })
        write (in.getChildFile (name), voiceSignal (rate, (int) rate), rate, 16);
    // Written as WAV and then renamed, so the content is ordinary WAV and the extension is what
    // the renderer has to accept and keep.
    ASSERT_TRUE (in.getChildFile ("field.wav").moveFileTo (in.getChildFile ("field.bwf")));
    in.getChildFile ("junk/notes.wav").replaceWithText ("not audio");

    const auto run = renderer ({ "render", in.getFullPathName(), "-o", path ("out"), "--recursive", "--plot-dir", path ("plots") },
                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    // One unreadable file makes the exit code 1, though the three others are rendered.
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("notes.wav' is not a readable audio file")) << run.output;
    // Neither .trash nor junk may appear. The folder for junk would have been needed only for an
    // output that was not written.
    EXPECT_EQ (everythingIn (dir.getChildFile ("out")), juce::StringArray ({ "day1", "day1/take.wav", "day2", "day2/take.wav", "field.bwf" }));
    // Plots mirror the tree of the outputs. With all of them in one folder, the two take.png files
    // would collide.
    EXPECT_EQ (everythingIn (dir.getChildFile ("plots")), juce::StringArray ({ "day1", "day1/take.png", "day2", "day2/take.png", "field.png" }));
    // Reading it back shows that the output is real audio under the unusual extension.
    EXPECT_EQ (read (dir.getChildFile ("out/field.bwf")).channels.size(), 2u);
}

// Only the extension is an output's own: dots elsewhere in a file's or a folder's name stay.
TEST_F (BatchRender, NamesWithDotsKeepEveryPart)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in");
    in.getChildFile ("session.2024").createDirectory();
    // A name cut at its first dot would turn both takes into take.wav, and one would be lost.
    for (const auto* name : { "take.v1.wav", "take.v2.wav", "session.2024/take.wav" })
        write (in.getChildFile (name), voiceSignal (rate, (int) rate / 2), rate, 16);

    struct Case { const char* format; juce::StringArray expected; };
    // An empty format stands for leaving --format out, in which case outputs keep the type of
    // their inputs.
    for (const auto& c : { Case { "", { "session.2024", "session.2024/take.wav", "take.v1.wav", "take.v2.wav" } },
                           Case { "flac", { "session.2024", "session.2024/take.flac", "take.v1.flac", "take.v2.flac" } } })
    {
        SCOPED_TRACE (c.format);
        // Each case has an output folder of its own, "out-" and "out-flac", so the listings do not
        // mix.
        const auto out = dir.getChildFile (juce::String ("out-") + c.format);
        juce::StringArray args { "render", in.getFullPathName(), "-o", out.getFullPathName(), "--recursive" };
        if (*c.format != 0)
            args.addArray ({ "--format", c.format });
        const auto run = renderer (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (everythingIn (out), c.expected);
    }
}

// A list of paths, one per line, from a file or standard input: how a job system hands each
// worker its share.
TEST_F (BatchRender, AListOfPathsRendersTheFilesItNames)
{
    constexpr double rate = 48000.0;
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        write (dir.getChildFile (name), voiceSignal (rate, (int) rate), rate, 16);
    // The line starting with # and the blank line have to be skipped, and b.wav is not listed, so
    // it must not be rendered although it lies in the same folder.
    dir.getChildFile ("list.txt").replaceWithText ("# today's share\n" + path ("a.wav") + "\n\n" + path ("c.wav") + "\n");
    const auto run = renderer ({ "render", "--from-list", path ("list.txt"), "-o", path ("out"), "--format", "flac" },
                               juce::ChildProcess::wantStdOut);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (everythingIn (dir.getChildFile ("out")), juce::StringArray ({ "a.flac", "c.flac" }));

    // juce::ChildProcess offers no way to write to a child's standard input, so a shell pipes the
    // path in. The name "-" tells the renderer to read its list from there.
    juce::ChildProcess shell;
    ASSERT_TRUE (shell.start (juce::StringArray { "sh", "-c", "echo '" + path ("b.wav") + "' | '" + juce::String (DRAVIX_RENDERER)
                                                                + "' render --from-list - -o '" + path ("out") + "'" }));
    // Reading to the end first keeps the child from blocking on a full pipe while the test waits
    // for it.
    shell.readAllProcessOutput();
    shell.waitForProcessToFinish (60000);
    EXPECT_EQ (shell.getExitCode(), 0u);
    // No --format is given this time, so the output stays a WAV. It joins the two FLAC files
    // already in the folder.
    EXPECT_TRUE (dir.getChildFile ("out/b.wav").existsAsFile());
}

// The picture of a render: 1200 pixels wide, the output's level lower than the input's in the
// pauses where the noise was taken out.
TEST_F (BatchRender, APlotShowsTheNoiseFloorDroppingInThePauses)
{
    constexpr double rate = 48000.0;
    write (dir.getChildFile ("voice.wav"), voiceSignal (rate, (int) (8.0 * rate), 0.02f), rate, 24);
    const auto run = renderer ({ "render", path ("voice.wav"), path ("clean.wav"), "--preset", "noisy-room", "--plot", path ("plot.png"),
                                 "--report", path ("report.json") },
                               juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
    // The picture is checked for being readable and for its width; the drop in noise is checked
    // through the report's figures below.
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);

    const auto report = juce::JSON::parse (dir.getChildFile ("report.json"));
    ASSERT_EQ (report.size(), 1);
    // A floor of -50 dBFS before would have to come out below -62.
    EXPECT_LT ((double) report[0]["after"]["noise_floor_dbfs"], (double) report[0]["before"]["noise_floor_dbfs"] - 12.0);
    EXPECT_TRUE (run.output.contains ("LUFS")) << run.output;
}

// A click every second in a quiet tone, brought up to a loudness only a limiter reaches: the
// plot's limiter trace dips once a second, evenly spaced across the time axis; without the
// limiter there is no trace of one.
TEST_F (BatchRender, APlotShowsTheLimiterWhereItActed)
{
    constexpr double rate = 48000.0;
    // The tone's amplitude of 0.01 is -40 dBFS, so reaching -16 LUFS takes a large gain, which
    // pushes the 0.9 clicks far over full scale.
    auto clicked = sine (1000.0, rate, (int) (10.0 * rate), 0.01f);
    // Ten seconds give ten clicks, each 100 samples after a full second. The offset keeps the
    // first off the very start of the file.
    for (size_t i = 0; i < clicked.size(); i += (size_t) rate)
        clicked[i + 100] = 0.9f;
    write (dir.getChildFile ("clicked.wav"), { clicked, clicked }, rate, 24);

    // Renders the file, with one extra option if given, and returns the columns of the plot in
    // which the limiter's trace dips. Each call writes over the previous output and picture.
    const auto limiterColumns = [&] (const char* extra) {
        juce::StringArray args { "render", path ("clicked.wav"), path ("out.wav"), "--loudness", "-16", "--plot", path ("plot.png") };
        if (*extra != 0)
            args.add (extra);
        const auto run = renderer (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
        // The columns where the limiter's red (line or fill: no other trace is so red) runs further
        // than its 0 dB line and its legend's swatch.
        std::vector<int> columns;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            int red = 0;
            for (int y = 0; y < image.getHeight(); ++y)
            {
                const auto p = image.getPixelAt (x, y);
                // Red has to be more than twice both other colours: (200, 40, 40) counts, while an
                // orange (200, 120, 40) does not. The floor of 60 leaves out near-black pixels,
                // where the ratio means little.
                red += p.getRed() > 60 && p.getRed() > 2 * p.getGreen() && p.getRed() > 2 * p.getBlue() ? 1 : 0;
            }
            if (red > 10)
                columns.push_back (x);
        }
        return columns;
    };

    // Checks the detector as well: if other parts of the plot were red enough to count, columns
    // would show up here too.
    EXPECT_TRUE (limiterColumns ("--no-limit").empty());

    // Runs of columns, one a click, each ending as the limiter lets go (the first one's start is
    // cut off by the time axis's).
    std::vector<int> ends;
    for (const int x : limiterColumns (""))
    {
        // Columns up to 3 apart belong to one dip, whose last column is kept. Columns 100, 101,
        // 104 and 160 give two dips, ending at 104 and 160.
        if (ends.empty() || x - ends.back() > 3)
            ends.push_back (x);
        ends.back() = x;
    }
    ASSERT_EQ (ends.size(), 10u);
    // Ten ends enclose nine intervals of one second each.
    const double spacing = (ends[9] - ends[0]) / 9.0;
    // Ten seconds on a picture 1200 pixels wide leave at most 120 columns a second, so more than
    // 50 shows the dips spread along the axis instead of bunched together.
    EXPECT_GT (spacing, 50.0);
    for (size_t i = 1; i < ends.size(); ++i)
        EXPECT_NEAR (ends[i] - ends[i - 1], spacing, 3.0) << "click " << i;
}

// Help has to go to standard output with exit code 0, since that is the stream captured. A
// mistyped option or command gives exit code 2 and one line with the nearest real name.
TEST_F (BatchRender, EveryCommandAnswersHelpAndMistypesGetASuggestion)
{
    for (const auto* command : { "render", "snapshot", "live", "measure", "presets", "params" })
    {
        SCOPED_TRACE (command);
        const auto run = renderer ({ command, "--help" }, juce::ChildProcess::wantStdOut);
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith (juce::String ("usage: dravix ") + command)) << run.output;
    }
    struct Case { juce::StringArray args; const char* suggestion; };
    // None of the inputs named here is created, so the mistake has to be found while reading the
    // arguments. A complaint about the missing file instead would lack the suggestion.
    const Case cases[] = { { { "render", path ("in.wav"), path ("o.wav"), "--loudnes", "-16" }, "did you mean '--loudness'?" },
                           { { "render", path ("in.wav"), "-o", path ("o"), "--recursiv" }, "did you mean '--recursive'?" },
                           { { "measure", path ("in.wav"), "--jsno" }, "did you mean '--json'?" },
                           { { "rendr", path ("in.wav") }, "did you mean 'render'?" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suggestion);
        const auto run = renderer (c.args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.contains (c.suggestion)) << run.output;
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).size(), 1) << run.output;
    }
}

// `dravix measure` against ffmpeg's loudness meter, which shares no code with libebur128.
TEST_F (BatchRender, MeasureAgreesWithAnIndependentMeter)
{
    struct File { const char* name; double rate; int channels; double db; };
    // The three files differ in rate, channel count and level, so an error in the filter for one
    // rate or in the summing of channels shows in at least one row.
    for (const auto& f : { File { "a.wav", 48000.0, 2, -6.0 }, File { "b.wav", 44100.0, 1, -20.0 }, File { "c.wav", 96000.0, 2, -30.0 } })
    {
        SCOPED_TRACE (f.name);
        auto voice = scaled (voiceSignal (f.rate, (int) (12.0 * f.rate)), f.db);
        // Cuts the generated voice to one channel for the mono row and leaves the stereo rows as
        // they are.
        voice.resize ((size_t) f.channels);
        write (dir.getChildFile (f.name), voice, f.rate, 32);
        const auto run = renderer ({ "measure", path (f.name), "--json" }, juce::ChildProcess::wantStdOut);
        ASSERT_EQ (run.exitCode, 0);
        // The result is an array even for a single file, so the first element is taken.
        const auto ours = juce::JSON::parse (run.output)[0];
        const auto theirs = ffmpegReads (dir.getChildFile (f.name));
        EXPECT_NEAR ((double) ours["integrated_lufs"], theirs.integratedLufs, 0.1);
        // Both interpolate; this buzz has partials up to the top of the band, where the fourfold
        // oversampling the standard describes reads up to half a dB low.
        EXPECT_NEAR ((double) ours["true_peak_dbtp"], theirs.truePeakDbtp, 0.5);
    }
}
