#pragma once

#include "core/ktArray.h"
#include "core/ktMemoryAllocator.h"

/// Growable list of plain values in the global temporary allocator.
template <class T>
class ktMeshScratch
{
public:
    explicit ktMeshScratch(int granularity = 1024) : mArray(ktMemoryAllocator::GetGlobal(), granularity) {}
    bool Push(const T& value)
    {
        mArray.At(mCount) = value;
        if (mArray.HasFailed())
            return false;
        mCount++;
        return true;
    }
    /// Makes room for the capacity at once, since growth goes by whole granularities; false when
    /// out of memory.
    bool Reserve(int capacity) { return capacity <= 0 || mArray.Reserve(capacity - 1); }
    /// Grows to the size; false when out of memory.
    bool SetCount(int count)
    {
        if (count > 0 && !mArray.Reserve(count - 1))
            return false;
        mCount = count;
        return true;
    }
    T* GetData() { return mArray.GetData(); }
    T& operator[](int index) { return mArray.GetData()[index]; }
    int GetCount() const { return mCount; }
    void Clear() { mCount = 0; }

private:
    ktArray<T> mArray;
    int mCount = 0;
};
