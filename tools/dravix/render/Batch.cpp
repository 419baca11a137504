/*
 * Renders the planned files on worker threads while the calling thread, which must be the message
 * thread, runs the message loop and reports. Workers draw item numbers from a shared counter,
 * borrow the message thread to make and end each processor, and leave their results in a list
 * under a lock. run() empties that list between turns of the loop, so the listener, the plots and
 * the report records are touched by one thread alone. Progress goes through one atomic fraction
 * per item.
 */
#include "render/Batch.h"
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"
#include "cli/Interrupt.h"
#include "render/ProcessorSettings.h"
#include "report/RenderPlot.h"
#include "report/RenderReport.h"
#include "Processor/VelmoraProcessor.h"

#include <juce_events/juce_events.h>

#include <set>
#include <thread>

namespace
{
// Runs work on the message thread and waits for it; what it throws is thrown here.
void onMessageThread (std::function<void()> work)
{
    // The call blocks until the message thread has run the work, which is why locals may be
    // captured by reference. An exception is carried over by pointer so that it does not unwind
    // through the message loop. The loop must be running meanwhile, as it is in run() until the
    // last worker is done.
    std::exception_ptr failure;
    std::function<void()> guarded = [&] {
        try
        {
            work();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    };
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* w) -> void* {
            (*static_cast<std::function<void()>*> (w))();
            return nullptr;
        },
        &guarded);
    if (failure != nullptr)
        std::rethrow_exception (failure);
}
} // namespace

Batch::Batch (const Options& o, std::vector<BatchPlan::Item> planned)
    : options (o), items (std::move (planned)), fractions (new std::atomic<float>[items.size()])
{
    // Skipped files count as finished from the start, so progress does not begin at zero when part
    // of the batch is already there.
    for (size_t i = 0; i < items.size(); ++i)
        fractions[i] = items[i].skip ? 1.0f : 0.0f;
}

Batch::~Batch() = default;

Batch::Outcome Batch::run (Listener& listener)
{
    // Each output folder is swept once, and before the workers start, so that the sweep cannot
    // meet files of this run.
    std::set<juce::String> folders;
    for (const auto& item : items)
        if (folders.insert (item.output.getParentDirectory().getFullPathName()).second)
            AtomicFile::sweep (item.output.getParentDirectory());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    Outcome outcome;
    for (const auto& item : items)
        if (item.skip)
        {
            ++outcome.skipped;
            listener.skipped (item);
            RenderResult r;
            r.input = item.input;
            r.output = item.output;
            r.skipped = true;
            records.add (RenderReport::record (r, options.settings));
        }

    const int workers = std::min<int> (options.jobs, (int) items.size());
    // Set before the first thread starts: a worker counts itself out when it ends, and the loop
    // below stops at zero.
    running = workers;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back ([this] { work(); });

    // Joining right away would deadlock, since workers wait for this thread to make and end their
    // processors.
    while (running > 0)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        passOnFinished (listener, outcome);
        passOnProgress (listener, started);
    }
    for (auto& t : threads)
        t.join();
    // A worker may add its last result after the loop's final look at the list; once all are
    // joined, nothing more can come.
    passOnFinished (listener, outcome);

    outcome.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    outcome.interrupted = Interrupt::flag();
    return outcome;
}

void Batch::writeReport (const juce::File& file) const
{
    RenderReport::write (records, file);
}

void Batch::passOnFinished (Listener& listener, Outcome& outcome)
{
    // Swapped out under the lock and handled after it is released, so a slow listener or plot does
    // not hold up the workers.
    std::vector<std::pair<size_t, RenderResult>> finished;
    {
        const std::lock_guard<std::mutex> lock (resultsLock);
        finished.swap (results);
    }
    for (auto& [index, r] : finished)
    {
        if (r.failed())
        {
            ++outcome.failed;
            listener.failed (items[index], r);
        }
        else
        {
            ++outcome.rendered;
            listener.rendered (items[index], r);
            if (const auto png = RenderPlot::placeFor (options.plot, options.plotFolder, options.outputFolder, r.output);
                png != juce::File())
                try
                {
                    RenderPlot::write (r, options.settings, png);
                }
                catch (const CommandError& e)
                {
                    listener.problem (e);
                }
        }
        records.add (RenderReport::record (r, options.settings));
    }
}

void Batch::passOnProgress (Listener& listener, double started) const
{
    // Weighted by size: with files of 30 and 10 bytes, the first half done and the second not
    // begun, the fraction is 15 / 40 = 0.375.
    double all = 0.0, done = 0.0;
    int finished = 0;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto bytes = (double) items[i].bytes;
        all += bytes;
        done += bytes * fractions[i];
        finished += fractions[i] >= 1.0f ? 1 : 0;
    }
    listener.progress (finished, (int) items.size(), all > 0.0 ? done / all : 1.0,
                       (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
}

void Batch::work()
{
    // The atomic increment gives each index to one worker. The counter may run past the end, once
    // for each worker that finds nothing left.
    for (size_t i; (i = next++) < items.size() && ! Interrupt::flag();)
    {
        if (items[i].skip)
            continue;
        RenderResult result;
        try
        {
            result = renderItem (i);
        }
        catch (const CommandError& e)
        {
            result.error = e.what();
            result.errorCode = e.code;
        }
        catch (const std::exception& e)
        {
            result.error = e.what();
            result.errorCode = CommandError::rendering;
        }
        // Filled in after the handlers, so that a failed result names its files too.
        result.input = items[i].input;
        result.output = items[i].output;
        fractions[i] = 1.0f;
        const std::lock_guard<std::mutex> lock (resultsLock);
        results.emplace_back (i, std::move (result));
    }
    --running;
}

RenderResult Batch::renderItem (size_t i)
{
    const auto& item = items[i];
    std::unique_ptr<VelmoraProcessor> processor;
    // Declared after the processor and so destroyed before it: the processor is ended on the
    // message thread even when the settings or the render throw, and the worker is left with an
    // empty pointer.
    struct EndOnMessageThread
    {
        std::unique_ptr<VelmoraProcessor>& p;
        ~EndOnMessageThread()
        {
            onMessageThread ([this] { p.reset(); });
        }
    } ending { processor };
    onMessageThread ([&] {
        processor = std::make_unique<VelmoraProcessor>();
        applySettings (*processor, options.settings.preset, options.settings.sets);
    });
    return RenderJob::run (*processor, item.input, item.output, { options.settings.preset }, options.settings,
                           [this, i] (double f) { fractions[i] = (float) f; }, &Interrupt::flag());
}
