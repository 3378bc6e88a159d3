#pragma once

#include "core/ktMemoryAllocator.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

/// Objects whose destruction the host asked for while a step ran, each queued once and destroyed
/// in address order, lowest first, by the flush after the step.
///
/// Requests come from force callbacks on several workers at once and from host threads while an
/// asynchronous step runs, at the same time as the step allocates from the world's memory, which
/// takes no lock of its own (the step's own threads share it under the world's critical section
/// or one at a time). So the queue keeps its sorted list in a block of the global allocator, which
/// serves any thread, and touches it only under the queue's lock.
template <class T>
class ktDeferredQueue
{
public:
    ktDeferredQueue() = default;
    ~ktDeferredQueue() { ktGlobalDeallocate(mObjects); }
    ktDeferredQueue(const ktDeferredQueue&) = delete;
    ktDeferredQueue& operator=(const ktDeferredQueue&) = delete;

    /// Queues the object unless it is queued already. False when it was already there, or when
    /// memory runs out (the object then stays alive until its world destroys it).
    bool Queue(T* object)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return Insert(object);
    }

    /// Hands every queued object to inDestroy, lowest address first. An object for which inDestroy
    /// answers false stays queued for a later flush and is not met again by this one. The lock is
    /// not held while inDestroy runs, so a destructor callback may queue further objects.
    template <class Destroy>
    void Flush(Destroy&& inDestroy)
    {
        ktDeferredQueue keep;
        for (;;)
        {
            T* object;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (mCount == 0)
                    break;
                object = mObjects[--mCount];
            }
            if (inDestroy(object) || keep.Insert(object))
                continue;
            // Without memory for the kept list the object goes back, and the rest waits with it
            // for a later flush.
            std::lock_guard<std::mutex> lock(mMutex);
            Insert(object);
            break;
        }
        // Should memory run out here, a kept object is dropped as a refused request is: it stays
        // alive until its world destroys it.
        std::lock_guard<std::mutex> lock(mMutex);
        for (int i = 0; i < keep.mCount; i++)
            Insert(keep.mObjects[i]);
    }

    /// Forgets the object if it is queued; true when it was.
    bool Remove(const T* object)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const int index = LowerBound(object);
        if (index == mCount || mObjects[index] != object)
            return false;
        Erase(index);
        return true;
    }

    /// Forgets every queued object without destroying it.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCount = 0;
    }

    bool Contains(const T* object) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const int index = LowerBound(object);
        return index < mCount && mObjects[index] == object;
    }

    int GetCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }

private:
    /// The position of the first object not above the given one. The list runs from the highest
    /// address down, so that the flush takes the lowest from its end.
    int LowerBound(const T* object) const
    {
        return int(std::lower_bound(mObjects, mObjects + mCount, object, [](const T* a, const T* b) { return std::greater<const T*>()(a, b); }) -
                   mObjects);
    }

    bool Insert(T* object)
    {
        const int index = LowerBound(object);
        if (index < mCount && mObjects[index] == object)
            return false;
        if (mCount == mCapacity && !Grow())
            return false;
        std::memmove(mObjects + index + 1, mObjects + index, size_t(mCount - index) * sizeof(T*));
        mObjects[index] = object;
        mCount++;
        return true;
    }

    void Erase(int index)
    {
        std::memmove(mObjects + index, mObjects + index + 1, size_t(mCount - index - 1) * sizeof(T*));
        mCount--;
    }

    bool Grow()
    {
        const int capacity = std::max(2 * mCapacity, 16);
        T** objects = static_cast<T**>(ktGlobalAllocate(size_t(capacity) * sizeof(T*)));
        if (!objects)
            return false;
        if (mCount)
            std::memcpy(objects, mObjects, size_t(mCount) * sizeof(T*));
        ktGlobalDeallocate(mObjects);
        mObjects = objects;
        mCapacity = capacity;
        return true;
    }

    mutable std::mutex mMutex;
    T** mObjects = nullptr;
    int mCount = 0;
    int mCapacity = 0;
};
