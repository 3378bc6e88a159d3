#pragma once

#include <cstdlib>

// System hooks for out-of-memory tests (ktMemoryAllocator::SetSystemHooks): every system
// allocation succeeds until gAllocationsLeft falls to 0, then each one fails; -1 never fails.
inline int gAllocationsLeft = -1;

inline void* FailingMalloc(int size)
{
    if (gAllocationsLeft == 0)
        return nullptr;
    if (gAllocationsLeft > 0)
        gAllocationsLeft--;
    return std::malloc(size_t(size));
}

inline void CountedFree(void* block, int)
{
    std::free(block);
}
