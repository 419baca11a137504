/*
 * Runs the work on a new thread while the calling thread dispatches messages in turns of 20 ms,
 * then joins it and passes on its exception.
 */
#include "render/AudioThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <exception>
#include <thread>

void runOnAudioThread (const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::atomic<bool> finished { false };
    std::thread audio ([&] {
        try
        {
            work();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        // Set last, after a failure has been stored, and on both paths, or the loop below would
        // not end.
        finished = true;
    });
    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    audio.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}
