#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is open;
// the test executable's allocation functions report to it.
namespace q6vtest
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    size_t count() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    size_t startCount;
};
} // namespace q6vtest
