/*
 * Checks how the shared folder and its table files are made, mapped and refused, partly through
 * kel::SharedMapping on folders made for one test and partly through the process-wide
 * kel::spectraTable() and kel::micTable(). Most tests build a Folder, put something in the way and
 * look at the mapping's data pointer, where null means that the table is not available. Three
 * tests hold the folder's lock with a ForeignLock; one of them runs the peer program as a child
 * under its own TMPDIR. The last test points TMPDIR at its own folder before the tables are
 * mapped, so it has to run in a process where no earlier test has mapped them.
 */
#include "ForeignLock.h"
#include "ProcessorHarness.h"
#include "share/SharedTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A private folder for one test, removed with its contents at the end of the scope.
struct Folder
{
    // Must stay above dir: members are initialised in order, and dir takes its path from it. It
    // only supplies a unique name; the folder itself is made in the constructor.
    juce::TemporaryFile holder;
    juce::File dir = holder.getFile();

    Folder()
    {
        dir.createDirectory();
        // The mode a new folder gets depends on the umask, and a folder that the group or others
        // can write to is refused, so the mode is set outright.
        chmod (dir.getFullPathName().toRawUTF8(), 0700);
    }
    ~Folder() { dir.deleteRecursively(); }
};

// Permission bits of f itself: lstat does not follow a link, and the mask drops the file type but
// keeps the set-id and sticky bits. A path that cannot be read gives 0, since st starts zeroed.
mode_t modeOf (const juce::File& f)
{
    struct stat st {};
    lstat (f.getFullPathName().toRawUTF8(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST (SharedTables, FolderUnderTmpdirIsCreatedOwnerOnly)
{
    Folder base;
    const auto previous = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    // sharedDir() is expected to build its path from TMPDIR, so this keeps the user's real folder
    // out of the test.
    setenv ("TMPDIR", base.dir.getFullPathName().toRawUTF8(), 1);
    const auto dir = kel::sharedDir();
    setenv ("TMPDIR", previous.toRawUTF8(), 1);

    EXPECT_EQ (dir, base.dir.getChildFile ("QuorvelAudio"));
    EXPECT_TRUE (dir.isDirectory());
    EXPECT_EQ (modeOf (dir), 0700u);
}

TEST (SharedTables, MapsAZeroedFileOfTheExactSizeSharedBetweenMappings)
{
    Folder f;
    const auto file = f.dir.getChildFile ("mics_v4.bin");
    // 18 bytes of text, so the size is wrong and the file has to be replaced. Any text left over
    // would show up in the zero check below.
    ASSERT_TRUE (file.replaceWithText ("one slot too short"));

    const kel::SharedMapping first (f.dir, "mics_v4.bin", kel::micTableSize);
    auto* a = first.data();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (file.getSize(), (juce::int64) kel::micTableSize);
    for (size_t i = 0; i < kel::micTableSize; ++i)
        ASSERT_EQ (a[i], 0) << i;
    // Only the bits of group and others are tested; the owner's are left open.
    EXPECT_EQ (modeOf (file) & 077, 0u);

    // Written before the second mapping is opened: opening a file that already has the right size
    // must keep its contents, not zero them again.
    a[0x600] = 1;
    const kel::SharedMapping second (f.dir, "mics_v4.bin", kel::micTableSize);
    ASSERT_NE (second.data(), nullptr);
    EXPECT_EQ (second.data()[0x600], 1); // a second mapping, as another process would have, sees the same bytes
    EXPECT_EQ (f.dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "no temporary file is left beside the table";
}

TEST (SharedTables, AFileOfAnotherSizeIsReplacedUnderTheMappingsOfOthers)
{
    // Another process (an older or newer version) maps a larger file and writes at its far end;
    // replacing the file in place would zero its bytes or cut the file short under it (SIGBUS).
    Folder f;
    const auto path = f.dir.getChildFile ("spectra_v2.bin").getFullPathName();
    // Twice our size, so that their last byte lies well past the end of the table that we map.
    const size_t theirSize = 2 * kel::spectraTableSize;
    const int fd = open (path.toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, (off_t) theirSize), 0);
    auto* theirs = static_cast<uint8_t*> (mmap (nullptr, theirSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping keeps the file alive without the descriptor, and goes on doing so once the name
    // points to another file.
    close (fd);
    ASSERT_NE (theirs, MAP_FAILED);
    theirs[0] = 7;
    theirs[theirSize - 1] = 9;
    struct stat before {};
    stat (path.toRawUTF8(), &before);

    const kel::SharedMapping ours (f.dir, "spectra_v2.bin", kel::spectraTableSize);
    ASSERT_NE (ours.data(), nullptr);
    struct stat after {};
    stat (path.toRawUTF8(), &after);
    // A new inode shows that the name now leads to another file, while the old one lives on under
    // their mapping. The two marks checked below can only survive that way.
    EXPECT_NE (after.st_ino, before.st_ino);
    EXPECT_EQ ((size_t) after.st_size, kel::spectraTableSize);
    EXPECT_EQ (ours.data()[0], 0);

    EXPECT_EQ (theirs[0], 7);
    EXPECT_EQ (theirs[theirSize - 1], 9);
    munmap (theirs, theirSize);
}

TEST (SharedTables, RefusesFoldersAndFilesOthersControl)
{
    // Each case sets up a folder the way another user on the machine could have, and must leave
    // the feature off without touching anything.
    // Handing a file to another user takes root: without it those cases are passed over.
    struct Case { const char* what; std::function<juce::File (Folder&)> setUp; bool needsRoot = false; };
    // Each setUp returns the folder to hand to SharedMapping. That is f.dir itself except in the
    // link case, where it is the path of the link.
    const Case cases[] = {
        { "folder writable by others", [] (Folder& f) { chmod (f.dir.getFullPathName().toRawUTF8(), 0777); return f.dir; } },
        { "folder writable by the group", [] (Folder& f) { chmod (f.dir.getFullPathName().toRawUTF8(), 0770); return f.dir; } },
        { "folder is a link", [] (Folder& f) {
              // The link lies beside f.dir, not in it, so ~Folder does not remove it; the loop
              // below does.
              const auto link = f.dir.getSiblingFile (f.dir.getFileName() + "-link");
              f.dir.createSymbolicLink (link, true);
              return link; } },
        { "folder of another user", [] (Folder& f) { (void) chown (f.dir.getFullPathName().toRawUTF8(), 65534, 65534); return f.dir; }, true },
        { "table is a link", [] (Folder& f) {
              const auto victim = f.dir.getChildFile ("victim");
              victim.replaceWithText ("precious");
              // The link takes the table's name and points to victim. Opening it for writing would
              // damage a file that was never a table.
              victim.createSymbolicLink (f.dir.getChildFile ("mics_v4.bin"), true);
              return f.dir; } },
        { "table has a second name", [] (Folder& f) {
              const auto victim = f.dir.getChildFile ("victim");
              victim.replaceWithText ("precious");
              (void) link (victim.getFullPathName().toRawUTF8(), f.dir.getChildFile ("mics_v4.bin").getFullPathName().toRawUTF8());
              return f.dir; } },
        { "table is a folder", [] (Folder& f) { f.dir.getChildFile ("mics_v4.bin").createDirectory(); return f.dir; } },
        { "table of another user", [] (Folder& f) {
              const auto table = f.dir.getChildFile ("mics_v4.bin");
              // Right size and all zero, so that the owner is the one thing wrong with it.
              table.replaceWithData (std::vector<char> (kel::micTableSize).data(), kel::micTableSize);
              (void) chown (table.getFullPathName().toRawUTF8(), 65534, 65534);
              return f.dir; }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsRoot && geteuid() != 0)
            continue;
        // A new folder for each case, so that modes, owners and links of one case cannot decide
        // the next.
        Folder f;
        const auto dir = c.setUp (f);
        EXPECT_EQ (kel::SharedMapping (dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
        const auto victim = f.dir.getChildFile ("victim");
        // Only the link case and the second-name case make a victim; its text must survive the
        // refusal.
        if (victim.exists())
            EXPECT_EQ (victim.loadFileAsString(), "precious");
        f.dir.getSiblingFile (f.dir.getFileName() + "-link").deleteFile();
    }
}

TEST (SharedTables, AFolderAnotherProgramKeepsLockedIsLeftAloneAfterABriefWait)
{
    Folder f;
    ForeignLock lock (f.dir);
    ASSERT_TRUE (lock.holding());
    EXPECT_EQ (kel::SharedFolder (f.dir, 20).state(), kel::SharedFolder::State::busy);
    EXPECT_EQ (kel::SharedMapping (f.dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
    EXPECT_FALSE (f.dir.getChildFile ("mics_v4.bin").exists()) << "nothing is made without the lock";
    // The refusals above count only if the lock was still held while they were made.
    EXPECT_TRUE (lock.holding());

    // The same folder works once the lock is free, which shows that the lock alone caused the
    // refusals.
    lock.release();
    EXPECT_EQ (kel::SharedFolder (f.dir, 0).state(), kel::SharedFolder::State::usable);
    EXPECT_NE (kel::SharedMapping (f.dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
}

TEST (SharedTables, ThePeerGivesUpOnAFolderAnotherProgramKeepsLockedInOneLine)
{
    Folder base;
    const auto shared = base.dir.getChildFile ("QuorvelAudio");
    shared.createDirectory();
    chmod (shared.getFullPathName().toRawUTF8(), 0700);
    ForeignLock lock (shared);
    ASSERT_TRUE (lock.holding());

    juce::ChildProcess peer;
    // env sets TMPDIR for the child alone, so the peer meets the locked folder while this process
    // keeps its own setting.
    ASSERT_TRUE (peer.start (juce::StringArray { "/usr/bin/env", "TMPDIR=" + base.dir.getFullPathName(), DRAVIX_PEER, "list" },
                             juce::ChildProcess::wantStdErr));
    // Read before waiting: this returns when the child closes its output, so a full pipe cannot
    // hold the child up.
    const auto said = peer.readAllProcessOutput();
    ASSERT_TRUE (peer.waitForProcessToFinish (20000));
    EXPECT_TRUE (lock.holding()) << "the peer waited until the lock was given up";
    EXPECT_EQ (peer.getExitCode(), 2u);
    EXPECT_TRUE (said.contains ("locked")) << said;
    EXPECT_EQ (juce::StringArray::fromLines (said.trimEnd()).size(), 1) << said;
}

// Another program of the user holds the shared folder's lock (for 30 s, say) as a host makes an
// instance: the instance is made at once, renders as it would with the tables, and takes the
// tables on a tick once the lock is free.
TEST (SharedTables, AnInstanceMadeWhileTheFolderIsLockedGoesOnWithoutTheTablesAndJoinsLater)
{
    if (kel::spectraTable() != nullptr || kel::micTable() != nullptr)
        GTEST_SKIP() << "this process has mapped its tables already; ctest runs each test in a process of its own";

    Folder base;
    const auto previous = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    setenv ("TMPDIR", base.dir.getFullPathName().toRawUTF8(), 1);
    // sharedDir() is called after TMPDIR has changed, so the lock lands on the folder under base,
    // the one that the instance will try.
    ForeignLock lock (kel::sharedDir());
    ASSERT_TRUE (lock.holding());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    ProcessorHarness waiting;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0);
    EXPECT_EQ (kel::spectraTable(), nullptr);
    EXPECT_EQ (kel::micTable(), nullptr);
    // A negative index means that no slot is claimed.
    EXPECT_LT (waiting.processor.share.slotIndex(), 0);

    // Kept for both instances: the outputs are compared for exact equality below, so they need the
    // same input.
    const auto input = noise (48000, 9, 0.3f);
    waiting.prepare (48000.0);
    const auto rendered = waiting.run ({ input, input });
    for (const auto& channel : rendered)
        for (const float x : channel)
            ASSERT_TRUE (std::isfinite (x));

    lock.release();
    // At most 80 rounds of 50 ms, 4 s in all, ending as soon as a slot is claimed. The test never
    // calls tick() itself, so the claim has to come from the running message loop.
    for (int i = 0; i < 80 && waiting.processor.share.slotIndex() < 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    auto* store = kel::spectraTable();
    auto* mics = kel::micTable();
    ASSERT_NE (store, nullptr);
    ASSERT_NE (mics, nullptr);
    const int slot = waiting.processor.share.slotIndex();
    ASSERT_GE (slot, 0);
    uint32_t owner;
    // The table starts with 4 bytes for the viewer's heartbeat, then come slots of 1528 bytes,
    // each with its owner's id first. Slot 2, for example, starts at 4 + 2 x 1528 = 3060.
    std::memcpy (&owner, store + 4 + (size_t) slot * 1528, sizeof owner);
    EXPECT_EQ (owner, (uint32_t) waiting.processor.share.id());

    // An instance that had the tables from the start renders the same.
    ProcessorHarness joined;
    joined.prepare (48000.0);
    EXPECT_EQ (joined.run ({ input, input }), rendered);

    // The mic table came with them: the shared automix-sync switch reaches the instance.
    waiting.processor.followAutomixSwitch();
    // The value goes in first and the change count at 0x604 goes up after it, so a reader that
    // sees the new count also finds the new value.
    __atomic_exchange_n (reinterpret_cast<uint32_t*> (mics + 0x600), 1u, __ATOMIC_ACQ_REL);
    __atomic_fetch_add (reinterpret_cast<uint32_t*> (mics + 0x604), 1u, __ATOMIC_ACQ_REL);
    waiting.processor.followAutomixSwitch();
    // The two scales run opposite ways: 1 in the table is on, while the parameter is on at 0.
    EXPECT_EQ (waiting.processor.apvts.getParameter ("amx")->getValue(), 0.0f); // On

    setenv ("TMPDIR", previous.toRawUTF8(), 1);
}
