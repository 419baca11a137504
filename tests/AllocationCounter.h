#pragma once

// Counts heap allocations made on the calling thread while an instance is alive; other threads
// (the framework's timers, the host's message thread) are not counted.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
