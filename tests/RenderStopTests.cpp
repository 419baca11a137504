#include "JackHarness.h"
#include "ProcessorHarness.h"
#include "RendererHarness.h"
#include "VoiceSignal.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Renders stopped from outside, by signals a user or a job system sends, each in a folder of its own.
class RenderStop : public Renderer
{
};

// Writes into a FIFO once the renderer opens it: a WAV header for ten seconds and a third of a
// second of samples, and then nothing, held open, so that the render stalls in the middle of its
// output.
class StallingFeed
{
public:
    explicit StallingFeed (const juce::File& fifo)
    {
        // A FIFO opens for writing without waiting only once a reader has it open.
        eventually ([&] { return (fd = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30.0);
        if (fd < 0)
            return;
        constexpr int rate = 48000, frames = 10 * rate, fed = rate / 3;
        juce::MemoryOutputStream bytes;
        bytes.write ("RIFF", 4);
        bytes.writeInt (36 + frames * 2);
        bytes.write ("WAVEfmt ", 8);
        bytes.writeInt (16);
        bytes.writeShort (1);
        bytes.writeShort (1);
        bytes.writeInt (rate);
        bytes.writeInt (rate * 2);
        bytes.writeShort (2);
        bytes.writeShort (16);
        bytes.write ("data", 4);
        bytes.writeInt (frames * 2);
        for (int i = 0; i < fed; ++i)
            bytes.writeShort ((short) (3000.0 * std::sin (i * 0.05)));
        fcntl (fd, F_SETFL, 0);
        written = ::write (fd, bytes.getData(), bytes.getDataSize()) == (ssize_t) bytes.getDataSize();
    }
    ~StallingFeed()
    {
        if (fd >= 0)
            close (fd);
    }

    bool fed() const { return written; }

private:
    int fd = -1;
    bool written = false;
};

juce::Array<juce::File> hiddenFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, ".*");
}
} // namespace

// Ctrl-C always works: a render held up in a call that blocks (here an input from a FIFO) ends
// two seconds after the first signal at the latest, and at once after a second one, with the
// shell's code for the signal and no file left behind, not even the half-written output of a
// stream that stalled.
TEST_F (RenderStop, ARenderThatBlocksEndsTwoSecondsAfterASignalOrAtOnceAfterTwo)
{
    // ThreadSanitizer runs a signal's handler only once the thread reaches a call it intercepts,
    // which a thread blocked in opening a FIFO never does: what is tested here is out of its reach.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
 #endif
#endif
    const auto fifo = dir.getChildFile ("live.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto out = dir.getChildFile ("out");

    struct Case { const char* what; bool stalledMidway; std::vector<int> signals; int exitCode; double within; };
    const Case cases[] = {
        { "a FIFO nobody writes to, Ctrl-C", false, { SIGINT }, 130, 3.0 },
        { "a FIFO nobody writes to, Ctrl-C twice", false, { SIGINT, SIGINT }, 130, 1.0 },
        { "a FIFO nobody writes to, SIGTERM", false, { SIGTERM }, 143, 3.0 },
        { "a batch whose input stalls midway, Ctrl-C", true, { SIGINT }, 130, 3.0 },
        { "a batch whose input stalls midway, SIGTERM twice", true, { SIGTERM, SIGTERM }, 143, 1.0 },
    };
    const auto before = everythingIn (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::string> args { DRAVIX_RENDERER, "render", fifo.getFullPathName().toStdString() };
        if (c.stalledMidway)
            args.insert (args.end(), { "-o", out.getFullPathName().toStdString() });
        else
            args.push_back (dir.getChildFile ("out.wav").getFullPathName().toStdString());
        Child child (args);
        std::unique_ptr<StallingFeed> feed;
        if (c.stalledMidway)
        {
            feed = std::make_unique<StallingFeed> (fifo);
            ASSERT_TRUE (feed->fed());
            ASSERT_TRUE (eventually ([&] { return hiddenFilesIn (out).size() == 1; }, 30.0)) << child.errors();
        }
        else
            std::this_thread::sleep_for (std::chrono::seconds (1)); // as a user would: the open waits for ever

        const auto signalled = std::chrono::steady_clock::now();
        for (size_t i = 0; i < c.signals.size(); ++i)
        {
            if (i > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            child.signal (c.signals[i]);
        }
        EXPECT_EQ (child.wait (10.0), c.exitCode) << child.errors();
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - signalled).count(), c.within);
        feed.reset();

        EXPECT_TRUE (everythingIn (out).isEmpty()) << everythingIn (out).joinIntoString (" ");
        out.deleteRecursively();
        EXPECT_EQ (everythingIn (dir), before);
    }
}

// A batch killed outright (SIGKILL, the kernel out of memory) cleans nothing up: its temporary
// files stay, the float render of a loudness target among them. The next run into the folder
// removes those, says so in one line, and leaves alone every file that is not one: other names,
// a writer still running, a link, a folder.
TEST_F (RenderStop, TheLeftoversOfAKilledBatchAreRemovedByTheNextRunAndNothingElse)
{
    constexpr double rate = 48000.0;
    const auto long40s = dir.getChildFile ("long.wav");
    write (long40s, voiceSignal (rate, (int) (40.0 * rate)), rate, 16);
    const auto out = dir.getChildFile ("out");
    {
        Child batch ({ DRAVIX_RENDERER, "render", long40s.getFullPathName().toStdString(), "-o", out.getFullPathName().toStdString(),
                       "--loudness", "-16", "--format", "mp3", "--block", "16" });
        ASSERT_TRUE (eventually ([&] { return hiddenFilesIn (out).size() == 1; }, 60.0)) << batch.errors();
        batch.signal (SIGKILL);
        EXPECT_EQ (batch.wait (10.0), 128 + SIGKILL);
    }
    const auto leftovers = hiddenFilesIn (out);
    ASSERT_EQ (leftovers.size(), 1);
    const auto name = leftovers[0].getFileName();
    ASSERT_TRUE (name.startsWith (".long.mp3.dravix-")) << name;
    const auto killed = name.fromLastOccurrenceOf (".dravix-", false, false).upToFirstOccurrenceOf ("-", false, false);
    ASSERT_GT (killed.getIntValue(), 0) << name;

    const auto alive = juce::String (getpid());
    out.getChildFile (".other.wav.dravix-" + killed + "-Zz09Aa").replaceWithText ("a leftover too");
    const juce::StringArray kept { ".notes.txt", "take.wav.dravix-" + killed + "-abcdef", ".take.wav.dravix-" + killed + "-abcde",
                                   ".take.wav.dravix-" + killed + "x-abcdef", ".take.wav.dravix-" + killed + "-abcdef.txt",
                                   ".take.wav.dravix-" + alive + "-abcdef", ".dravix-" + killed + "-abcdef",
                                   // another machine's, writing into a folder both share
                                   ".take.wav.dravix-" + killed + "-0other00-abcdef" };
    for (const auto& file : kept)
        out.getChildFile (file).replaceWithText ("not a leftover");
    const auto folder = out.getChildFile (".folder.dravix-" + killed + "-abcdef");
    const auto link = out.getChildFile (".link.dravix-" + killed + "-abcdef");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_EQ (symlink (long40s.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto next = renderer ({ "render", stereoIn.getFullPathName(), "-o", out.getFullPathName(), "--format", "mp3" });
    EXPECT_EQ (next.exitCode, 0) << next.output;
    const auto said = juce::StringArray::fromLines (next.output.trimEnd());
    ASSERT_EQ (said.size(), 1) << next.output;
    EXPECT_TRUE (said[0].startsWith ("dravix: removed 2 temporary files left in '" + out.getFullPathName() + "'")) << said[0];

    auto expected = kept;
    expected.addArray ({ folder.getFileName(), link.getFileName(), "in.mp3" });
    expected.sort (false);
    EXPECT_EQ (everythingIn (out), expected);
}
