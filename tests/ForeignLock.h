#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// A folder's lock held by another process, as any program of the user can hold it (`flock DIR
// sleep 30`), from construction until release() or the end of the object.
class ForeignLock
{
public:
    explicit ForeignLock (const juce::File& dir)
    {
        const auto path = dir.getFullPathName().toStdString();
        int ready[2];
        if (pipe (ready) != 0)
            return;
        holder = fork();
        if (holder == 0)
        {
            // The parent has threads: only calls that are safe after fork until the end. The lock
            // goes with the parent, should it end without releasing it.
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            const int fd = open (path.c_str(), O_RDONLY | O_DIRECTORY);
            const char held = fd >= 0 && flock (fd, LOCK_EX) == 0 ? 1 : 0;
            [[maybe_unused]] const auto written = write (ready[1], &held, 1);
            for (;;)
                pause();
        }
        close (ready[1]);
        char held = 0;
        const bool ok = holder > 0 && read (ready[0], &held, 1) == 1 && held == 1;
        close (ready[0]);
        if (! ok)
            release();
    }

    ~ForeignLock() { release(); }

    // True while the holder still runs, and so still holds the lock.
    bool holding() const { return holder > 0 && waitpid (holder, nullptr, WNOHANG) == 0; }

    void release()
    {
        if (holder > 0)
        {
            kill (holder, SIGKILL);
            waitpid (holder, nullptr, 0);
        }
        holder = -1;
    }

    ForeignLock (const ForeignLock&) = delete;
    ForeignLock& operator= (const ForeignLock&) = delete;

private:
    pid_t holder = -1;
};
