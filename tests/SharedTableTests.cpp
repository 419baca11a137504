#include "share/SharedTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Folder
{
    juce::TemporaryFile holder;
    juce::File dir = holder.getFile();

    Folder()
    {
        dir.createDirectory();
        chmod (dir.getFullPathName().toRawUTF8(), 0700);
    }
    ~Folder() { dir.deleteRecursively(); }
};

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
    ASSERT_TRUE (file.replaceWithText ("one slot too short"));

    const kel::SharedMapping first (f.dir, "mics_v4.bin", kel::micTableSize);
    auto* a = first.data();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (file.getSize(), (juce::int64) kel::micTableSize);
    for (size_t i = 0; i < kel::micTableSize; ++i)
        ASSERT_EQ (a[i], 0) << i;
    EXPECT_EQ (modeOf (file) & 077, 0u);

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
    const size_t theirSize = 2 * kel::spectraTableSize;
    const int fd = open (path.toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, (off_t) theirSize), 0);
    auto* theirs = static_cast<uint8_t*> (mmap (nullptr, theirSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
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
    struct Case { const char* what; std::function<juce::File (Folder&)> setUp; };
    const Case cases[] = {
        { "folder writable by others", [] (Folder& f) { chmod (f.dir.getFullPathName().toRawUTF8(), 0777); return f.dir; } },
        { "folder writable by the group", [] (Folder& f) { chmod (f.dir.getFullPathName().toRawUTF8(), 0770); return f.dir; } },
        { "folder is a link", [] (Folder& f) {
              const auto link = f.dir.getSiblingFile (f.dir.getFileName() + "-link");
              f.dir.createSymbolicLink (link, true);
              return link; } },
        { "folder of another user", [] (Folder& f) { (void) chown (f.dir.getFullPathName().toRawUTF8(), 65534, 65534); return f.dir; } },
        { "table is a link", [] (Folder& f) {
              const auto victim = f.dir.getChildFile ("victim");
              victim.replaceWithText ("precious");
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
              table.replaceWithData (std::vector<char> (kel::micTableSize).data(), kel::micTableSize);
              (void) chown (table.getFullPathName().toRawUTF8(), 65534, 65534);
              return f.dir; } },
    };
    ASSERT_EQ (geteuid(), 0u) << "the ownership cases need root to hand files to another user";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Folder f;
        const auto dir = c.setUp (f);
        EXPECT_EQ (kel::SharedMapping (dir, "mics_v4.bin", kel::micTableSize).data(), nullptr);
        const auto victim = f.dir.getChildFile ("victim");
        if (victim.exists())
            EXPECT_EQ (victim.loadFileAsString(), "precious");
        f.dir.getSiblingFile (f.dir.getFileName() + "-link").deleteFile();
    }
}
