#include "JackHarness.h"
#include "ProcessorHarness.h"
#include "RendererHarness.h"
#include "VoiceSignal.h"

#include <csignal>
#include <unistd.h>

namespace
{
// Renders stopped from outside, by signals a user or a job system sends, each in a folder of its own.
class RenderStop : public Renderer
{
};

juce::Array<juce::File> hiddenFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, ".*");
}
} // namespace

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
                                   ".take.wav.dravix-" + alive + "-abcdef", ".dravix-" + killed + "-abcdef" };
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
