/*
 * Turns SIGINT and SIGTERM into a flag to poll; install() has to run before the work that polls
 * it.
 */
#include "Interrupt.h"

#include <csignal>

namespace Interrupt
{
namespace
{
std::atomic<bool> raised { false };
std::atomic<int> signalNumber { 0 };

void onSignal (int number)
{
    // Stored before the flag, so whoever sees it raised finds a number for exitCode().
    signalNumber = number;
    raised = true;
}
} // namespace

void install()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

const std::atomic<bool>& flag()
{
    return raised;
}

int exitCode()
{
    return 128 + signalNumber.load();
}
} // namespace Interrupt
