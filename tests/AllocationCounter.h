#pragma once

#include <atomic>

// Counts heap allocations made on the calling thread while an instance is alive; other threads
// (the framework's timers, the host's message thread) are not counted. Another thread may read
// the count while the counted thread lives.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    const std::atomic<long>* counted;
};
