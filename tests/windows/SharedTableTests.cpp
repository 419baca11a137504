/*
 * Drives kel::SharedMapping and kel::SharedFolder against real files and checks what they leave on
 * disk as well as what they return. The first test goes through two ProcessorHarness instances and
 * the store in kel::sharedDir(); the others each work in a throwaway Folder. A refusal shows as a
 * null data() or as a busy or refused state, and the tests for it also check that nothing was
 * created or overwritten.
 */
#include "ProcessorHarness.h"
#include "share/SharedTables.h"
#include "share/SpectrumShare.h"

#include <gtest/gtest.h>

#include <iostream>
#include <windows.h>

// The shared tables through Windows' file mappings and locks, run under Wine.
namespace
{
// Declare it before any mapping or lock inside it: locals are destroyed in reverse order, and
// Windows will not delete a file that is still mapped.
struct Folder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tables", {}, false);

    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }

    // What the folder holds besides its lock file.
    juce::StringArray entries() const
    {
        juce::StringArray names;
        // Directories are listed too, so a stray folder would count as an entry just as a
        // temporary file would.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            if (f.getFileName() != ".lock")
                names.add (f.getFileName());
        return names;
    }
};

// Wine 8 answers CreateSymbolicLinkW with success and makes no link: what is then missing is
// passed over rather than counted as refused.
bool isLink (const juce::File& f)
{
    const auto attributes = GetFileAttributesW (f.getFullPathName().toWideCharPointer());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing path would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint32_t slotOwner (const uint8_t* table, int slot)
{
    uint32_t id;
    // Slots start after the table's first 4 bytes and open with the owner's ID, so slot 2 is read
    // at 4 + 2 * slotSize. The index must not be negative, since the cast to size_t would make it
    // huge.
    memcpy (&id, table + 4 + (size_t) slot * kel::SpectrumShare::slotSize, sizeof (id));
    return id;
}
} // namespace

TEST (WindowsSharedTables, TwoInstancesInOneProcessSeeEachOthersSlotsAndSettings)
{
    ProcessorHarness a, b;
    auto* table = kel::spectraTable();
    ASSERT_NE (table, nullptr);
    ASSERT_NE (kel::micTable(), nullptr);
    const auto file = kel::sharedDir().getChildFile ("spectra_v2.bin");
    EXPECT_EQ (file.getSize(), (juce::int64) kel::spectraTableSize);
    // TestMain points TMP and TEMP at a folder of its own before any test runs; a store outside it
    // would be one that other programs use.
    EXPECT_TRUE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));

    const int first = a.processor.share.slotIndex(), second = b.processor.share.slotIndex();
    // These must stop the test rather than just report, because slotOwner cannot take a negative
    // index.
    ASSERT_GE (first, 0);
    ASSERT_GE (second, 0);
    EXPECT_NE (first, second) << "the second instance saw the first one's slot taken";
    EXPECT_EQ (slotOwner (table, first), (uint32_t) a.processor.share.id());
    EXPECT_EQ (slotOwner (table, second), (uint32_t) b.processor.share.id());

    // Linked instances meet in the mic table.
    a.set ("link", 0.0f);
    b.set ("link", 0.0f);
    a.set ("thr", -20.0f);
    // The ticks are made by hand, a's before b's, so that a has had its turn to publish -20 when b
    // looks.
    a.processor.instanceLink->tick();
    b.processor.instanceLink->tick();
    EXPECT_FLOAT_EQ (b.processor.apvts.getRawParameterValue ("thr")->load(), -20.0f);
}

TEST (WindowsSharedTables, ATableOfAnotherSizeIsReplacedByAZeroedOneThatMappingsShare)
{
    Folder f;
    const auto file = f.dir.getChildFile ("mics_v4.bin");
    // The 18 bytes of text differ from a new table in both size and content, so the size and the
    // zeroes checked below can only come from a replacement.
    ASSERT_TRUE (file.replaceWithText ("one slot too short"));

    const kel::SharedMapping first (f.dir, "mics_v4.bin", kel::micTableSize);
    auto* a = first.data();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (file.getSize(), (juce::int64) kel::micTableSize);
    for (size_t i = 0; i < kel::micTableSize; ++i)
        ASSERT_EQ (a[i], 0) << i;

    a[0x600] = 1;
    const kel::SharedMapping second (f.dir, "mics_v4.bin", kel::micTableSize);
    ASSERT_NE (second.data(), nullptr);
    // The addresses differ, so the 1 written through the first mapping reaches the second through
    // the file. It also shows that a table of the right size is kept, not zeroed again.
    EXPECT_NE (second.data(), a);
    EXPECT_EQ (second.data()[0x600], 1);
    EXPECT_EQ (f.entries(), juce::StringArray { "mics_v4.bin" }) << "no temporary file is left beside the table";
}

TEST (WindowsSharedTables, RefusesTablesItMayNotUse)
{
    // Each case leaves the feature off and the file it found as it was.
    struct Case { const char* what; std::function<bool (Folder&)> setUp; bool makesALink = false; };
    const auto victimIn = [] (Folder& f) {
        const auto victim = f.dir.getChildFile ("victim");
        // The victim has exactly a table's size, so its size cannot be the reason for a refusal,
        // and it is filled with 'x' so that zeroing it would show.
        victim.replaceWithData (std::vector<char> (kel::micTableSize, 'x').data(), kel::micTableSize);
        return victim.getFullPathName();
    };
    const auto table = [] (Folder& f) { return f.dir.getChildFile ("mics_v4.bin").getFullPathName(); };
    const Case cases[] = {
        { "table has a second name", [&] (Folder& f) {
              // The new name comes first and the existing file second; victimIn creates that file
              // while the arguments are evaluated.
              return CreateHardLinkW (table (f).toWideCharPointer(), victimIn (f).toWideCharPointer(), nullptr) != 0; } },
        { "table is a link", [&] (Folder& f) {
              return CreateSymbolicLinkW (table (f).toWideCharPointer(), victimIn (f).toWideCharPointer(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0; }, true },
        { "table is a folder", [&] (Folder& f) { return f.dir.getChildFile ("mics_v4.bin").createDirectory().wasOk(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Folder f;
        ASSERT_TRUE (c.setUp (f)) << "error " << GetLastError();
        if (c.makesALink && ! isLink (f.dir.getChildFile ("mics_v4.bin")))
        {
            std::cout << "passed over: this system made no link" << std::endl;
            continue;
        }
        // The mapping is a temporary that ends with this statement, so nothing holds the files
        // when the victim is read and the folder deleted.
        EXPECT_EQ (kel::SharedMapping (f.dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
        const auto victim = f.dir.getChildFile ("victim");
        // The folder case makes no victim, so there is nothing to compare.
        if (victim.exists())
        {
            juce::MemoryBlock bytes;
            victim.loadFileAsData (bytes);
            EXPECT_EQ (bytes, juce::MemoryBlock (std::vector<char> (kel::micTableSize, 'x').data(), kel::micTableSize));
        }
    }
}

TEST (WindowsSharedTables, AFolderLockedElsewhereIsLeftAloneAfterABriefWait)
{
    Folder f;
    // Held through a pointer so that the lock can be let go in the middle of the test.
    auto holder = std::make_unique<kel::SharedFolder> (f.dir, 0);
    ASSERT_EQ (holder->state(), kel::SharedFolder::State::usable);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (kel::SharedFolder (f.dir, 20).state(), kel::SharedFolder::State::busy);
    // The wait asked for is 20 ms; the wide bound leaves room for a slow machine yet still catches
    // a wait without end.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
    EXPECT_EQ (kel::SharedMapping (f.dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
    EXPECT_TRUE (f.entries().isEmpty()) << "nothing is made without the lock";

    // The same requests now succeed, which ties the failures above to the lock alone.
    holder.reset();
    EXPECT_EQ (kel::SharedFolder (f.dir, 0).state(), kel::SharedFolder::State::usable);
    EXPECT_NE (kel::SharedMapping (f.dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
}

TEST (WindowsSharedTables, AFolderThatIsALinkIsRefused)
{
    Folder f;
    // The link lies beside the folder, not in it, so it does not count in entries() and Folder's
    // destructor does not remove it.
    const auto link = f.dir.getSiblingFile (f.dir.getFileName() + "-link");
    ASSERT_NE (CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(), f.dir.getFullPathName().toWideCharPointer(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE), 0)
        << "error " << GetLastError();
    if (! isLink (link))
        GTEST_SKIP() << "this system made no link";
    EXPECT_EQ (kel::SharedFolder (link, 0).state(), kel::SharedFolder::State::refused);
    EXPECT_EQ (kel::SharedMapping (link, "mics_v4.bin", kel::micTableSize).data(), nullptr);
    // A file made through the link would turn up here, in the folder it points to.
    EXPECT_TRUE (f.entries().isEmpty());
    // A link to a directory goes with RemoveDirectoryW and one to a file with DeleteFileW. Both
    // are tried and their results ignored; neither touches the target.
    DeleteFileW (link.getFullPathName().toWideCharPointer());
    RemoveDirectoryW (link.getFullPathName().toWideCharPointer());
}
