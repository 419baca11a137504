#pragma once

#include "render/BatchPlan.h"
#include "render/RenderJob.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Runs a batch plan's files on worker threads, a few at once, each file with a processor of its
// own made and ended on the message thread, which meanwhile runs the loop and tells a listener
// what became of each file. Ctrl-C (Interrupt::flag) stops it between blocks.
class Batch
{
public:
    struct Options
    {
        RenderSettings settings;
        int jobs = 1;
        juce::File outputFolder;
        juce::File plot, plotFolder; // a plot of the one input, or one per input in a folder
    };

    // Called on the message thread.
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void skipped (const BatchPlan::Item& item) = 0;
        virtual void rendered (const BatchPlan::Item& item, const RenderResult& result) = 0;
        virtual void failed (const BatchPlan::Item& item, const RenderResult& result) = 0;
        // A problem that loses one extra (a plot) and stops nothing.
        virtual void problem (const std::exception& e) = 0;
        // A few times a second while files render; fraction: of all the inputs' bytes.
        virtual void progress (int filesDone, int files, double fraction, double elapsedSeconds) = 0;
    };

    struct Outcome
    {
        int rendered = 0, skipped = 0, failed = 0;
        double seconds = 0.0;
        bool interrupted = false;
    };

    Batch (const Options& options, std::vector<BatchPlan::Item> items);
    ~Batch();

    // Removes what killed runs left in the output folders, then renders every file not skipped.
    Outcome run (Listener& listener);
    // The report of every file run() took, done, skipped, failed or interrupted; throws CommandError.
    void writeReport (const juce::File& file) const;

private:
    const Options options;
    const std::vector<BatchPlan::Item> items;
    std::unique_ptr<std::atomic<float>[]> fractions;
    std::atomic<size_t> next { 0 };
    std::atomic<int> running { 0 };
    std::mutex resultsLock;
    std::vector<std::pair<size_t, RenderResult>> results;
    juce::Array<juce::var> records;

    void work();
    RenderResult renderItem (size_t i);
    void passOnFinished (Listener& listener, Outcome& outcome);
    void passOnProgress (Listener& listener, double started) const;
};
