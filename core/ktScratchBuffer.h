#pragma once

#include "core/ktMemoryAllocator.h"

#include <cstddef>

/// Working memory of a query: on the stack up to N elements, from the global temporary allocator
/// beyond. Elements are plain data and start undefined.
template <class T, int N>
class ktScratchBuffer
{
public:
    explicit ktScratchBuffer(int inCount)
    {
        if (inCount > N)
        {
            mHeap = static_cast<T*>(ktGlobalAllocate(size_t(inCount) * sizeof(T)));
            mData = mHeap;
        }
    }
    ~ktScratchBuffer()
    {
        if (mHeap)
            ktGlobalDeallocate(mHeap);
    }
    ktScratchBuffer(const ktScratchBuffer&) = delete;
    ktScratchBuffer& operator=(const ktScratchBuffer&) = delete;

    /// Null when the global allocator could not serve a large request.
    T* Get() { return mData; }

private:
    alignas(16) T mLocal[N];
    T* mHeap = nullptr;
    T* mData = mLocal;
};
