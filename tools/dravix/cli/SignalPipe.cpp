/*
 * Carries signals from their handler to the message loop through a pipe. catchSignals() must come
 * first: it makes the pipe before installing the handler that writes to it, and until then
 * descriptor() is -1.
 */
#include "cli/SignalPipe.h"
#include "cli/CommandError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace SignalPipe
{
namespace
{
int ends[2] = { -1, -1 };

void onSignal (int number)
{
    const int saved = errno; // of the call the signal interrupted
    const auto byte = (char) number;
    // The pipe is non-blocking, so a full one drops the byte instead of hanging the interrupted
    // thread.
    [[maybe_unused]] const auto written = write (ends[1], &byte, 1);
    errno = saved;
}
} // namespace

void catchSignals (std::initializer_list<int> numbers)
{
    if (pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw CommandError (CommandError::rendering, "cannot make a pipe");
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers)
    {
        struct sigaction before {};
        sigaction (number, nullptr, &before);
        if (number == SIGHUP && before.sa_handler == SIG_IGN)
            continue;
        sigaction (number, &action, nullptr);
    }
}

int descriptor()
{
    return ends[0];
}
} // namespace SignalPipe
