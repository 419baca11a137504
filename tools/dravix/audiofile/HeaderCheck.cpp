#include "audiofile/HeaderCheck.h"

#include <sndfile.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HeaderCheck
{
namespace
{
[[noreturn]] void parseInChild (const char* path, pid_t parent)
{
    // The copy never outlives the render that made it, whatever ends that render.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit (3);
    // Ctrl-C reaches the whole process group: the parent decides what an interrupt means.
    signal (SIGINT, SIG_IGN);
    signal (SIGTERM, SIG_IGN);
    // The decoders behind libsndfile print their complaints; the parent says what went wrong.
    if (const int null = open ("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
        dup2 (null, STDERR_FILENO);
    SF_INFO info {};
    _exit (sf_open (path, SFM_READ, &info) != nullptr ? 0 : 1);
}

bool waitForExit (pid_t child, int timeLimitMs)
{
    const int pidFd = (int) syscall (SYS_pidfd_open, child, 0);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs;
    bool exited = false;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const int remaining = (int) (deadline - now);
        if (remaining <= 0)
            break;
        if (pidFd >= 0)
        {
            pollfd p { pidFd, POLLIN, 0 };
            const int ready = poll (&p, 1, remaining);
            if (ready > 0)
            {
                exited = true;
                break;
            }
            if (ready == 0 || errno != EINTR)
                break;
        }
        else
        {
            // A kernel without process descriptors: look every millisecond.
            siginfo_t info {};
            if (waitid (P_PID, (id_t) child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            {
                exited = true;
                break;
            }
            usleep (1000);
        }
    }
    if (pidFd >= 0)
        close (pidFd);
    return exited;
}
} // namespace

Outcome run (const juce::File& file, int timeLimitMs)
{
    const auto path = file.getFullPathName().toStdString();
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return Outcome::unknown;
    if (child == 0)
        parseInChild (path.c_str(), parent);

    const bool exited = waitForExit (child, timeLimitMs);
    if (! exited)
        kill (child, SIGKILL);
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (! exited)
        return Outcome::stalls;
    return WIFSIGNALED (status) ? Outcome::crashes : Outcome::ends;
}
} // namespace HeaderCheck
