#include "share/SharedTables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel
{
namespace
{
bool isPrivateDirectory (const juce::File& dir)
{
    struct stat st {};
    return lstat (dir.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode) && st.st_uid == geteuid()
           && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

juce::File sharedDir()
{
    const auto base = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    const auto dir = juce::File (base.isNotEmpty() && juce::File::isAbsolutePath (base) ? base : "/tmp").getChildFile ("QuorvelAudio");
    mkdir (dir.getFullPathName().toRawUTF8(), 0700); // an existing folder is checked where it is used
    return dir;
}

void* mapSharedTable (const juce::File& dir, const char* name, size_t size)
{
    if (! isPrivateDirectory (dir))
        return nullptr;

    const auto path = dir.getChildFile (name).getFullPathName();
    const int fd = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;

    // Several processes may open the file at once (a host scanning plug-ins): only one of them
    // may size it, and none may shrink it under another's mapping.
    flock (fd, LOCK_EX);
    void* mapped = nullptr;
    struct stat st {};
    if (fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == geteuid() && fchmod (fd, 0600) == 0
        && ((size_t) st.st_size == size || (ftruncate (fd, 0) == 0 && ftruncate (fd, (off_t) size) == 0)))
    {
        mapped = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            mapped = nullptr;
    }
    flock (fd, LOCK_UN);
    close (fd);
    return mapped;
}

void* spectraTable()
{
    static void* const table = mapSharedTable (sharedDir(), "spectra_v2.bin", spectraTableSize);
    return table;
}

void* micTable()
{
    static void* const table = mapSharedTable (sharedDir(), "mics_v4.bin", micTableSize);
    return table;
}
} // namespace kel
