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
// Attempts that never block until the lock is had or the time is up: a blocking flock would hang
// the caller for as long as another program cares to keep the lock.
bool lockWithin (int fd, int waitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;
    for (;;)
    {
        if (flock (fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }
}

// A zeroed file of `size` bytes made beside the old one under a name nobody else has, and renamed
// over it, so that processes mapping the old file keep it whole instead of seeing it zeroed or cut
// short under them.
int replaceWithZeros (int dirFd, const char* name, size_t size)
{
    juce::Random random;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto temporary = (juce::String (".") + name + "." + juce::String::toHexString (random.nextInt64())).toStdString();
        const int fd = openat (dirFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        if (ftruncate (fd, (off_t) size) == 0 && renameat (dirFd, temporary.c_str(), dirFd, name) == 0)
            return fd;
        close (fd);
        unlinkat (dirFd, temporary.c_str(), 0);
        return -1;
    }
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

SharedFolder::SharedFolder (const juce::File& dir, int lockWaitMs)
{
    fd = open (dir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat (fd, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return;
    current = lockWithin (fd, lockWaitMs) ? State::usable : State::busy;
}

SharedFolder::~SharedFolder()
{
    if (current == State::usable)
        flock (fd, LOCK_UN);
    if (fd >= 0)
        close (fd);
}

SharedMapping::SharedMapping (const SharedFolder& folder, const char* name, size_t size)
{
    const int dirFd = folder.descriptor();
    if (dirFd < 0)
        return;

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
        fd = replaceWithZeros (dirFd, name, size);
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
}

SharedMapping::~SharedMapping()
{
    if (bytes != nullptr)
        munmap (bytes, length);
}

} // namespace kel
