#include "cli/Interrupt.h"
#include "cli/CommandError.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace Interrupt
{
namespace
{
std::atomic<bool> raised { false };
std::atomic<int> signalNumber { 0 };

// Enough for two files of each of the most jobs a batch runs, and the report, plot and preset.
constexpr int placeCount = 1024;

// A path the handler reads while another thread may be changing it: the sequence is odd while it
// changes, so the handler keeps a copy only when the sequence is even and the same after it.
struct Place
{
    std::atomic<bool> taken;
    std::atomic<unsigned> sequence;
    std::atomic<char> path[PATH_MAX];
};
Place places[placeCount];

void store (Place& place, const char* path, size_t length)
{
    const unsigned before = place.sequence.load (std::memory_order_relaxed);
    place.sequence.store (before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (size_t c = 0; c < length; ++c)
        place.path[c].store (path[c], std::memory_order_relaxed);
    place.path[length].store (0, std::memory_order_relaxed);
    place.sequence.store (before + 2, std::memory_order_release);
}

// From the signal handler: lock-free atomics and unlink() only.
void removeTemporaries()
{
    char copy[PATH_MAX];
    for (auto& place : places)
    {
        const unsigned before = place.sequence.load (std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        size_t c = 0;
        while (c < PATH_MAX - 1 && (copy[c] = place.path[c].load (std::memory_order_relaxed)) != 0)
            ++c;
        copy[c] = 0;
        std::atomic_thread_fence (std::memory_order_acquire);
        if (c > 0 && place.sequence.load (std::memory_order_relaxed) == before)
            unlink (copy);
    }
}

[[noreturn]] void endAtOnce()
{
    removeTemporaries();
    _exit (128 + signalNumber.load());
}

void onSignal (int number)
{
    int none = 0;
    if (! signalNumber.compare_exchange_strong (none, number))
        endAtOnce();
    const int saved = errno;
    raised = true;
    alarm (2);
    errno = saved;
}

void onDeadline (int)
{
    endAtOnce();
}
} // namespace

void install()
{
    struct sigaction action {};
    sigemptyset (&action.sa_mask);
    for (const int blocked : { SIGINT, SIGTERM, SIGALRM })
        sigaddset (&action.sa_mask, blocked);
    // Calls resume after the first signal rather than fail half-done; the deadline ends those
    // that never return.
    action.sa_flags = SA_RESTART;
    action.sa_handler = onSignal;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
    action.sa_handler = onDeadline;
    sigaction (SIGALRM, &action, nullptr);
}

const std::atomic<bool>& flag()
{
    return raised;
}

int exitCode()
{
    return 128 + signalNumber.load();
}

int remember (const char* path)
{
    const size_t length = std::strlen (path);
    if (length >= PATH_MAX)
        throw CommandError (CommandError::rendering, "the path '" + std::string (path) + "' is too long");
    for (int i = 0; i < placeCount; ++i)
        if (bool vacant = false; places[i].taken.compare_exchange_strong (vacant, true))
        {
            store (places[i], path, length);
            return i;
        }
    throw CommandError (CommandError::rendering, "too many files are being written at once");
}

void forget (int place)
{
    store (places[place], "", 0);
    places[place].taken = false;
}
} // namespace Interrupt
