#include "share/SharedTables.h"

#include <cerrno>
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

// A zeroed file of `size` bytes made beside the old one and renamed over it, so that processes
// mapping the old file keep it whole instead of seeing it zeroed or cut short under them.
int replaceWithZeros (const juce::File& dir, const char* name, size_t size)
{
    auto pattern = dir.getChildFile (juce::String (".") + name + ".XXXXXX").getFullPathName().toStdString();
    const int fd = mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ftruncate (fd, (off_t) size) == 0 && rename (pattern.c_str(), dir.getChildFile (name).getFullPathName().toRawUTF8()) == 0)
        return fd;
    close (fd);
    unlink (pattern.c_str());
    return -1;
}
} // namespace

juce::File sharedDir()
{
    const auto base = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    const auto dir = juce::File (base.isNotEmpty() && juce::File::isAbsolutePath (base) ? base : "/tmp").getChildFile ("QuorvelAudio");
    mkdir (dir.getFullPathName().toRawUTF8(), 0700); // an existing folder is checked where it is used
    return dir;
}

SharedMapping::SharedMapping (const juce::File& dir, const char* name, size_t size)
{
    if (! isPrivateDirectory (dir))
        return;
    const int dirFd = open (dir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;

    // Several processes may start at once (a host scanning plug-ins): the folder's lock lets one
    // of them at a time check the file and replace it.
    flock (dirFd, LOCK_EX);
    int fd = openat (dirFd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const bool missing = fd < 0 && errno == ENOENT;
    struct stat st {};
    if (fd >= 0 && (fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1))
    {
        close (fd); // not ours to use, nor to replace
        fd = -1;
    }
    else if (missing || (fd >= 0 && (size_t) st.st_size != size))
    {
        if (fd >= 0)
            close (fd);
        fd = replaceWithZeros (dir, name, size);
    }

    if (fd >= 0 && fchmod (fd, 0600) == 0)
    {
        void* mapped = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
        {
            bytes = static_cast<uint8_t*> (mapped);
            length = size;
        }
    }
    if (fd >= 0)
        close (fd);
    flock (dirFd, LOCK_UN);
    close (dirFd);
}

SharedMapping::~SharedMapping()
{
    if (bytes != nullptr)
        munmap (bytes, length);
}

uint8_t* spectraTable()
{
    static const SharedMapping table (sharedDir(), "spectra_v2.bin", spectraTableSize);
    return table.data();
}

uint8_t* micTable()
{
    static const SharedMapping table (sharedDir(), "mics_v4.bin", micTableSize);
    return table.data();
}
} // namespace kel
