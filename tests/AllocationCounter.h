#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while a scope is alive. The test
// binary replaces the global operator new so every allocation passes through here.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t count() const;
};
