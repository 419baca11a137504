#include "ProcessorHarness.h"
#include "RendererHarness.h"
#include "VoiceSignal.h"

namespace
{
// Files as people have them: recorders' rates and channel counts, cut-off downloads, pipes,
// recordings that sit at full scale, and the habits of those who live on the command line.
class EverydayFiles : public Renderer
{
protected:
    struct Run run (const juce::StringArray& args) { return renderer (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr); }

    // What a shell prints on standard output and on standard error, apart.
    struct Shell
    {
        int exitCode;
        juce::String out, err;
    };
    Shell shell (const juce::String& script)
    {
        const auto out = dir.getChildFile ("shell.out"), err = dir.getChildFile ("shell.err");
        juce::ChildProcess child;
        const auto command = "cd '" + dir.getFullPathName() + "' && DRAVIX='" + juce::String (DRAVIX_RENDERER) + "' && (" + script + ") >"
                             + out.getFullPathName() + " 2>" + err.getFullPathName();
        Shell s { -1, {}, {} };
        if (! child.start (juce::StringArray { "sh", "-c", command }, 0))
            return s;
        child.waitForProcessToFinish (60000);
        s.exitCode = (int) child.getExitCode();
        s.out = out.loadFileAsString();
        s.err = err.loadFileAsString();
        out.deleteFile();
        err.deleteFile();
        return s;
    }
};

// One click in silence, where the timing of a file is easy to read.
std::vector<float> click (int length, int at)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[(size_t) at] = 0.5f;
    return x;
}

int loudestSample (const std::vector<float>& x)
{
    return (int) (std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x.begin());
}

juce::var reportOf (const juce::File& f)
{
    return juce::JSON::parse (f.loadFileAsString());
}
} // namespace

// Resampling keeps the file's timing and length: a click at sample n of the input comes out at
// n times the ratio of the rates, and the output is the input's length at the new rate.
TEST_F (EverydayFiles, ResamplingKeepsTimingAndLength)
{
    struct Case { double from; int to; };
    for (const auto c : { Case { 44100.0, 48000 }, Case { 96000.0, 48000 }, Case { 48000.0, 44100 }, Case { 22050.0, 48000 } })
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        const int length = (int) c.from, at = (int) (0.4 * c.from) + 7;
        const auto in = dir.getChildFile ("click.wav"), out = dir.getChildFile ("out.wav");
        write (in, { click (length, at) }, c.from, 24);
        const auto r = run ({ "render", in.getFullPathName(), out.getFullPathName(), "--rate", juce::String (c.to), "--set", "bypass=Bypass" });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("resampled " + juce::String ((int) c.from) + " -> " + juce::String (c.to) + " Hz")) << r.output;
        const auto a = read (out);
        ASSERT_EQ (a.rate, c.to);
        EXPECT_EQ ((juce::int64) a.channels[0].size(), std::llround ((double) length * c.to / c.from));
        EXPECT_NEAR (loudestSample (a.channels[0]), (double) at * c.to / c.from, 1.0);
        out.deleteFile();
    }

    // A file of one frame still comes out, as one frame, at a rate far below its own.
    const auto one = dir.getChildFile ("one.wav"), out = dir.getChildFile ("one-8k.wav");
    write (one, { { 0.25f } }, 44100.0, 16);
    ASSERT_EQ (run ({ "render", one.getFullPathName(), out.getFullPathName(), "--rate", "8000" }).exitCode, 0);
    EXPECT_EQ (read (out).channels[0].size(), 1u);
}

// A recorder's folder: every rate, channel count and type a user meets, rendered to Opus and to
// MP3. Each output is at a rate its format takes and as long as its input; a four-channel file
// needs a choice of channels, and without one is refused in one line that names the options.
TEST_F (EverydayFiles, AMixedFolderRendersToOpusAndMp3)
{
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    const auto voice = [] (double rate) { return voiceSignal (rate, (int) (1.5 * rate)); };
    write (in.getChildFile ("cd.wav"), { voice (44100.0)[0] }, 44100.0, 16);
    write (in.getChildFile ("studio.wav"), voice (96000.0), 96000.0, 24);
    write (in.getChildFile ("field.flac"), voice (48000.0), 48000.0, 24);
    write (in.getChildFile ("archive.aiff"), voice (44100.0), 44100.0, 16);
    write (in.getChildFile ("call.ogg"), voice (48000.0), 48000.0, 16);
    auto four = voice (48000.0);
    four.push_back (four[0]);
    four.push_back (four[1]);
    write (in.getChildFile ("recorder.wav"), four, 48000.0, 24);
    write (dir.getChildFile ("podcast.wav"), voice (44100.0), 44100.0, 16);
    encode (dir.getChildFile ("podcast.wav"), in.getChildFile ("podcast.mp3"), {});

    const auto refused = run ({ "render", in.getFullPathName(), "-o", path ("plain"), "--format", "opus" });
    EXPECT_EQ (refused.exitCode, 1);
    const auto refusals = linesMentioning (refused.output, "recorder.wav");
    ASSERT_EQ (refusals.size(), 1) << refused.output;
    for (const auto* option : { "--channels 1,2", "--channel 1", "--mono" })
        EXPECT_TRUE (refusals[0].contains (option)) << refusals[0];
    EXPECT_TRUE (refused.output.contains ("6 rendered, 0 skipped, 1 failed")) << refused.output;

    for (const auto* format : { "opus", "mp3" })
    {
        SCOPED_TRACE (format);
        const auto outDir = dir.getChildFile (format);
        const auto r = run ({ "render", in.getFullPathName(), "-o", outDir.getFullPathName(), "--format", format, "--channels", "1,2" });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("7 rendered")) << r.output;
        for (const auto& f : in.findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (f.getFileName());
            const auto inputRate = f.getFileExtension() == ".mp3" ? 44100.0 : (double) read (f).rate;
            const auto decoded = ffmpegReads (outDir.getChildFile (f.getFileNameWithoutExtension() + "." + format));
            const double expectedRate = juce::String (format) == "opus" ? 48000.0 : inputRate > 48000.0 ? 48000.0 : inputRate;
            EXPECT_EQ (decoded.rate, expectedRate);
            EXPECT_NEAR ((double) decoded.interleaved.size() / decoded.channels / decoded.rate, 1.5, 0.06);
            EXPECT_EQ (decoded.channels, f.getFileName() == "cd.wav" ? 1 : 2);
        }
    }
}

// Picking channels gives what a file of those channels alone gives; mixing down averages them.
TEST_F (EverydayFiles, ChannelsArePickedOrMixedDown)
{
    constexpr double rate = 48000.0;
    const auto voice = voiceSignal (rate, (int) rate);
    auto quiet = voice[1];
    for (auto& x : quiet)
        x *= 0.25f;
    write (dir.getChildFile ("four.wav"), { voice[0], voice[1], quiet, voice[0] }, rate, 24);
    write (dir.getChildFile ("third.wav"), { quiet }, rate, 24);
    write (dir.getChildFile ("twin.wav"), { voice[0], voice[0] }, rate, 24);
    write (dir.getChildFile ("one.wav"), { voice[0] }, rate, 24);

    ASSERT_EQ (run ({ "render", path ("four.wav"), path ("picked.wav"), "--channel", "3" }).exitCode, 0);
    ASSERT_EQ (run ({ "render", path ("third.wav"), path ("alone.wav") }).exitCode, 0);
    EXPECT_EQ (read (dir.getChildFile ("picked.wav")).channels, read (dir.getChildFile ("alone.wav")).channels);

    const auto mixed = run ({ "render", path ("twin.wav"), path ("mixed.wav"), "--mono" });
    ASSERT_EQ (mixed.exitCode, 0);
    EXPECT_TRUE (mixed.output.contains ("mixed to mono")) << mixed.output;
    ASSERT_EQ (run ({ "render", path ("one.wav"), path ("single.wav") }).exitCode, 0);
    const auto m = read (dir.getChildFile ("mixed.wav")), s = read (dir.getChildFile ("single.wav"));
    ASSERT_EQ (m.channels.size(), 1u);
    for (size_t i = 0; i < s.channels[0].size(); i += 97)
        ASSERT_NEAR (m.channels[0][i], s.channels[0][i], 1.0e-6f) << i;

    struct Case { juce::StringArray args; const char* says; };
    for (const auto& c : { Case { { "--channel", "5" }, "has 4 channels, no channel 5" }, Case { { "--channels", "1,2,3" }, "--mono" },
                           Case { { "--channels", "1,x" }, "--channels takes channel numbers" }, Case { { "--channel", "1,2" }, "--channel takes one" } })
    {
        auto args = juce::StringArray { "render", path ("four.wav"), path ("bad.wav") };
        args.addArray (c.args);
        const auto r = run (args);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (r.output.contains (c.says)) << r.output;
        EXPECT_EQ (juce::StringArray::fromLines (r.output.trimEnd()).size(), 1) << r.output;
        EXPECT_FALSE (dir.getChildFile ("bad.wav").exists());
    }
}

// Cut-off files of every kind render what they hold, each with one warning that says how much
// was missing; the decoders' own complaints stay off the terminal; a file that holds nothing
// fails in one line; a stream written to a pipe, whose header gives no sizes, is no damage.
TEST_F (EverydayFiles, DamagedFilesRenderWhatTheyHoldWithOneWarning)
{
    constexpr double rate = 44100.0;
    const auto whole = dir.getChildFile ("whole.wav");
    write (whole, voiceSignal (rate, (int) (6 * rate)), rate, 16);
    const auto in = dir.getChildFile ("in");
    in.createDirectory();
    // Each type's header says how long it is its own way.
    struct Cut { const char* name; juce::StringArray options; };
    const Cut cuts[] = { { "cut.wav", {} },  { "cut-rf64.wav", { "-rf64", "always" } }, { "cut.w64", {} },
                         { "cut.aiff", {} }, { "cut.flac", {} },                        { "cut.mp3", {} } };
    for (const auto& cut : cuts)
    {
        const auto full = dir.getChildFile (juce::String ("full-") + cut.name);
        encode (whole, full, cut.options);
        juce::MemoryBlock bytes;
        full.loadFileAsData (bytes);
        in.getChildFile (cut.name).replaceWithData (bytes.getData(), bytes.getSize() / 3);
    }
    program ({ "sh", "-c", "ffmpeg -v error -i '" + whole.getFullPathName() + "' -f wav - > '" + in.getChildFile ("piped.wav").getFullPathName() + "'" });
    in.getChildFile ("empty.wav").replaceWithData ("RIFF$\0\0\0WAVEfmt \20\0\0\0\1\0\2\0D\254\0\0\20\261\2\0\4\0\20\0data\0\0\0\0", 44);

    const auto r = shell ("$DRAVIX render in -o out --report report.json");
    EXPECT_EQ (r.exitCode, 1);
    for (const auto& cut : cuts)
    {
        const auto lines = linesMentioning (r.out, cut.name);
        ASSERT_EQ (lines.size(), 1) << r.out;
        EXPECT_TRUE (lines[0].contains ("warning: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("of the 6.0 s its header gives decoded")) << lines[0];
        const auto decoded = ffmpegReads (dir.getChildFile ("out").getChildFile (cut.name));
        EXPECT_NEAR ((double) decoded.interleaved.size() / 2 / decoded.rate, 2.0, 0.25) << cut.name;
    }
    EXPECT_FALSE (linesMentioning (r.out, "piped.wav")[0].contains ("warning")) << r.out;
    EXPECT_TRUE (r.out.contains ("7 rendered (6 with warnings), 0 skipped, 1 failed")) << r.out;
    // Only dravix's own lines: the one failure, and no decoder's.
    const auto errors = juce::StringArray::fromLines (r.err.trimEnd());
    ASSERT_EQ (errors.size(), 1) << r.err;
    EXPECT_TRUE (errors[0].startsWith ("dravix: ") && errors[0].contains ("empty.wav") && errors[0].contains ("holds no audio")) << r.err;

    const auto report = reportOf (dir.getChildFile ("report.json"));
    int warned = 0;
    for (const auto& record : *report.getArray())
        warned += record["warnings"].size() > 0 ? 1 : 0;
    EXPECT_EQ (warned, 6);
}

// An MP3's header gives its length only as an estimate: a variable bit rate without a Xing tag
// and files joined end to end both run past it, and are rendered whole. A stream damaged part-way
// keeps all that decoded before the damage, whatever the block size and the rate.
TEST_F (EverydayFiles, AnMp3IsReadToItsEndAndToItsDamageWhateverTheBlocks)
{
    constexpr double rate = 44100.0;
    const auto whole = dir.getChildFile ("whole.wav");
    write (whole, voiceSignal (rate, (int) (6 * rate)), rate, 16);
    const auto seconds = [] (const juce::File& f) {
        const auto decoded = ffmpegReads (f);
        return (double) decoded.interleaved.size() / 2 / decoded.rate;
    };

    encode (whole, dir.getChildFile ("noxing.mp3"), { "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0" });
    ASSERT_EQ (run ({ "render", path ("noxing.mp3"), path ("noxing.wav") }).exitCode, 0);
    EXPECT_NEAR (seconds (dir.getChildFile ("noxing.wav")), 6.0, 0.1);

    encode (whole, dir.getChildFile ("once.mp3"), { "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0" });
    juce::MemoryBlock bytes;
    dir.getChildFile ("once.mp3").loadFileAsData (bytes);
    juce::MemoryOutputStream joined;
    joined << bytes << bytes;
    dir.getChildFile ("joined.mp3").replaceWithData (joined.getData(), joined.getDataSize());
    ASSERT_EQ (run ({ "render", path ("joined.mp3"), path ("joined.wav") }).exitCode, 0);
    EXPECT_NEAR (seconds (dir.getChildFile ("joined.wav")), 12.0, 0.2);

    // The last two thirds of the stream made zeros: the decoder gives up where they start.
    encode (whole, dir.getChildFile ("full.mp3"), {});
    bytes.reset(); // loading appends
    dir.getChildFile ("full.mp3").loadFileAsData (bytes);
    std::fill (static_cast<char*> (bytes.getData()) + bytes.getSize() / 3, static_cast<char*> (bytes.getData()) + bytes.getSize(), 0);
    dir.getChildFile ("damaged.mp3").replaceWithData (bytes.getData(), bytes.getSize());
    std::vector<double> lengths;
    for (const auto* block : { "64", "1000", "4096", "65536" })
    {
        const auto out = dir.getChildFile (juce::String ("damaged-") + block + ".wav");
        const auto r = run ({ "render", path ("damaged.mp3"), out.getFullPathName(), "--block", block });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        EXPECT_TRUE (r.output.contains ("warning: ")) << r.output;
        lengths.push_back ((double) read (out).channels[0].size());
    }
    for (const auto length : lengths)
        EXPECT_EQ (length, lengths[0]);
    EXPECT_GT (lengths[0], 1.5 * rate);
    const auto resampled = dir.getChildFile ("damaged-48k.wav");
    ASSERT_EQ (run ({ "render", path ("damaged.mp3"), resampled.getFullPathName(), "--rate", "48000" }).exitCode, 0);
    EXPECT_NEAR ((double) read (resampled).channels[0].size(), lengths[0] * 48000.0 / rate, 1.0);
}

// `ffmpeg ... -f wav - | dravix render - - > y.wav` gives what `dravix render x.flac y.wav` gives:
// the audio alone on standard output, dravix's line on standard error.
TEST_F (EverydayFiles, PipesCarryTheSameSamplesAsFiles)
{
    constexpr double rate = 48000.0;
    write (dir.getChildFile ("x.flac"), voiceSignal (rate, 2 * (int) rate), rate, 16);
    ASSERT_EQ (run ({ "render", path ("x.flac"), path ("y.wav"), "--preset", "noisy-room" }).exitCode, 0);

    const auto piped = shell ("ffmpeg -v error -i x.flac -f wav - | $DRAVIX render - - --preset noisy-room > piped.wav");
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_TRUE (piped.err.startsWith ("rendered 2.00 s")) << piped.err;
    const auto a = read (dir.getChildFile ("y.wav")), b = read (dir.getChildFile ("piped.wav"));
    ASSERT_EQ (b.channels.size(), 2u);
    EXPECT_EQ (a.channels, b.channels);
    EXPECT_EQ (b.bits, 16);

    const auto flac = shell ("cat x.flac | $DRAVIX render - - --format flac | ffprobe -v error -show_entries stream=codec_name -of csv=p=0 -");
    EXPECT_EQ (flac.out.trim(), "flac") << flac.err;

    // A pipe given by a name, which can be read once only.
    const auto named = shell ("mkfifo x.fifo && (cat x.flac > x.fifo &) && $DRAVIX render x.fifo fifo.wav --preset noisy-room"
                              " && cat x.flac | $DRAVIX render /dev/stdin stdin.wav --preset noisy-room");
    ASSERT_EQ (named.exitCode, 0) << named.err << named.out;
    EXPECT_EQ (read (dir.getChildFile ("fifo.wav")).channels, a.channels);
    EXPECT_EQ (read (dir.getChildFile ("stdin.wav")).channels, a.channels);

    // Stopped while a slow reader takes the audio: nothing is left in the temporary folder.
    dir.getChildFile ("tmp").createDirectory();
    write (dir.getChildFile ("long.wav"), voiceSignal (rate, 20 * (int) rate), rate, 16);
    const auto stopped = shell ("(TMPDIR=$PWD/tmp $DRAVIX render long.wav - & echo $! > pid; wait $!; echo $? > code)"
                                " | (sleep 2; kill -TERM $(cat pid); sleep 3; cat > /dev/null)");
    EXPECT_EQ (dir.getChildFile ("code").loadFileAsString().trim(), "143") << stopped.err;
    EXPECT_TRUE (dir.getChildFile ("tmp").findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());

    const auto bad = shell ("echo nonsense | $DRAVIX render - out.wav");
    EXPECT_EQ (bad.exitCode, 2);
    EXPECT_TRUE (bad.err.startsWith ("dravix: standard input is not a readable audio file")) << bad.err;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

// An integer output that would pass full scale says how many samples it clipped and what would
// keep them; a float output, which holds them, says nothing.
TEST_F (EverydayFiles, ClippingIsCountedAndTheRemedyNamed)
{
    constexpr double rate = 48000.0;
    write (dir.getChildFile ("hot.wav"), voiceSignal (rate, (int) rate), rate, 24);
    const auto r = run ({ "render", path ("hot.wav"), path ("out.wav"), "--set", "out=24", "--report", path ("r.json") });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("samples clipped")) << r.output;
    EXPECT_TRUE (r.output.contains ("--loudness") && r.output.contains ("--set out=")) << r.output;

    // The count agrees with the samples that sit at full scale in the file.
    const auto out = read (dir.getChildFile ("out.wav"));
    juce::int64 atFullScale = 0;
    for (const auto& channel : out.channels)
        for (const float x : channel)
            atFullScale += std::abs (x) >= 8388607.0f / 8388608.0f ? 1 : 0;
    const auto clipped = (juce::int64) reportOf (dir.getChildFile ("r.json"))[0]["clipped_samples"];
    EXPECT_GT (clipped, 100);
    EXPECT_NEAR ((double) clipped, (double) atFullScale, 2.0);

    const auto asFloat = run ({ "render", path ("hot.wav"), path ("float.wav"), "--set", "out=24", "--bits", "32f" });
    EXPECT_FALSE (asFloat.output.contains ("clipped")) << asFloat.output;
}

// What command-line users take for granted.
TEST_F (EverydayFiles, CommandLineHabits)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in");
    in.getChildFile ("sub").createDirectory();
    write (in.getChildFile ("a.wav"), voiceSignal (rate, (int) rate), rate, 16);
    write (in.getChildFile ("sub/b.wav"), voiceSignal (rate, (int) rate), rate, 16);
    dir.getChildFile ("list.txt").replaceWithText (in.getChildFile ("a.wav").getFullPathName() + "\n");

    for (const auto* command : { "render", "snapshot", "live", "measure", "presets", "params" })
        EXPECT_TRUE (run ({ command, "--version" }).output.startsWith ("dravix " DRAVIX_VERSION)) << command;

    const auto quiet = run ({ "render", path ("in/a.wav"), path ("q.wav"), "--quiet" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.output, "");
    const auto quietBatch = run ({ "render", in.getFullPathName(), "-r", "-o", path ("qo"), "--quiet" });
    EXPECT_EQ (quietBatch.exitCode, 0);
    EXPECT_EQ (quietBatch.output, "");

    // The same file named three ways is rendered once.
    const auto twice = run ({ "render", path ("in/a.wav"), in.getFullPathName(), "--from-list", path ("list.txt"), "-o", path ("once") });
    EXPECT_EQ (twice.exitCode, 0) << twice.output;
    EXPECT_TRUE (twice.output.contains ("1 file in")) << twice.output;

    const auto measured = run ({ "measure", in.getFullPathName(), "--recursive", "--from-list", path ("list.txt") });
    EXPECT_EQ (measured.exitCode, 0) << measured.output;
    EXPECT_EQ (linesMentioning (measured.output, "a.wav").size(), 1);
    EXPECT_EQ (linesMentioning (measured.output, "b.wav").size(), 1);
    EXPECT_TRUE (run ({ "measure", "--help" }).output.contains ("noise dBFS  an estimate of the noise floor"));

    // A level whose module is switched off: one warning naming the switch; none once it is on.
    const auto off = run ({ "render", path ("in/a.wav"), path ("nr.wav"), "--set", "nr=24", "--set", "gate=-35" });
    EXPECT_EQ (off.exitCode, 0);
    EXPECT_EQ (linesMentioning (off.output, "warning: --set nr=24 does nothing").size(), 1) << off.output;
    EXPECT_TRUE (off.output.contains ("add --set nrbyp=On")) << off.output;
    EXPECT_TRUE (off.output.contains ("add --set gatebyp=On")) << off.output;
    const auto band = run ({ "render", path ("in/a.wav"), path ("band.wav"), "--set", "fq1dyn=On", "--set", "fq1rng=-12" });
    EXPECT_TRUE (band.output.contains ("warning: --set fq1dyn=On does nothing while EQ 1 On is Off: add --set fq1on=On")) << band.output;
    EXPECT_TRUE (band.output.contains ("warning: --set fq1rng=-12 does nothing while EQ 1 On is Off: add --set fq1on=On")) << band.output;
    const auto still = run ({ "render", path ("in/a.wav"), path ("band2.wav"), "--set", "fq1on=On", "--set", "fq1rng=-12" });
    EXPECT_TRUE (still.output.contains ("warning: --set fq1rng=-12 does nothing while EQ 1 Dynamic is Off: add --set fq1dyn=On")) << still.output;
    const auto on = run ({ "render", path ("in/a.wav"), path ("nr2.wav"), "--set", "nr=24", "--set", "nrbyp=On" });
    EXPECT_FALSE (on.output.contains ("warning")) << on.output;
    const auto params = linesMentioning (run ({ "params" }).output, "Noise ");
    ASSERT_FALSE (params.isEmpty());
    EXPECT_TRUE (params[0].startsWith ("nr ") && params[0].trimEnd().endsWith ("nrbyp=On")) << params[0];
}
