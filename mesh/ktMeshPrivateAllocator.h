#pragma once

#include "core/ktMemoryAllocator.h"

#include <new>

/// An allocator of its own for one mesh, kept in a global block: a mesh handed to the host then
/// outlives the world it was made for, and editing it never touches a world's free lists while
/// that world updates on another thread. It is destroyed last, after everything it served.
class ktMeshPrivateAllocator
{
public:
    /// Creates the allocator when asked to; GetPrivateAllocator is null otherwise or out of memory.
    explicit ktMeshPrivateAllocator(bool create)
    {
        if (!create)
            return;
        if (void* block = ktGlobalAllocate(sizeof(ktMemoryAllocator)))
            mAllocator = ::new (block) ktMemoryAllocator();
    }
    ktMeshPrivateAllocator(const ktMeshPrivateAllocator&) = delete;
    ktMeshPrivateAllocator& operator=(const ktMeshPrivateAllocator&) = delete;
    ~ktMeshPrivateAllocator()
    {
        if (!mAllocator)
            return;
        mAllocator->~ktMemoryAllocator();
        ktGlobalDeallocate(mAllocator);
    }

    ktMemoryAllocator* GetPrivateAllocator() const { return mAllocator; }

private:
    ktMemoryAllocator* mAllocator = nullptr;
};
