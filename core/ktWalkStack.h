#pragma once

#include "core/ktMemoryAllocator.h"

/// A walk stack (or queue) that lives on the caller's stack for ordinary trees and grows into the
/// global allocator for deeper ones, so no walk ever loses a node.
template <class T>
class ktWalkStack
{
public:
    static constexpr int kInline = 256;

    ktWalkStack() = default;
    ktWalkStack(const ktWalkStack&) = delete;
    ktWalkStack& operator=(const ktWalkStack&) = delete;
    ~ktWalkStack()
    {
        if (mData != mInline)
            ktGlobalDeallocate(mData);
    }

    bool IsEmpty() const { return mCount == 0; }
    int GetCount() const { return mCount; }
    T Pop() { return mData[--mCount]; }
    const T& operator[](int index) const { return mData[index]; }
    /// False only when the stack could not grow: memory is exhausted.
    bool Push(const T& value)
    {
        if (mCount == mCapacity && !Grow())
            return false;
        mData[mCount++] = value;
        return true;
    }

private:
    bool Grow()
    {
        T* data = static_cast<T*>(ktGlobalAllocate(sizeof(T) * size_t(mCapacity) * 2));
        if (!data)
            return false;
        for (int i = 0; i < mCount; i++)
            data[i] = mData[i];
        if (mData != mInline)
            ktGlobalDeallocate(mData);
        mData = data;
        mCapacity *= 2;
        return true;
    }

    T mInline[kInline];
    T* mData = mInline;
    int mCount = 0;
    int mCapacity = kInline;
};
