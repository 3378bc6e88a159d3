#pragma once

#include "core/ktMemoryAllocator.h"

#include <cstring>
#include <type_traits>

/// Growable array of plain data in temporary memory of the global allocator; growth doubles the
/// block and reports failure instead of writing past it. For the scratch lists of geometry
/// builders, whose sizes depend on the input.
template <class T>
class ktScratchArray
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved bit for bit");

public:
    ktScratchArray() = default;
    ktScratchArray(const ktScratchArray&) = delete;
    ktScratchArray& operator=(const ktScratchArray&) = delete;
    ~ktScratchArray() { ktGlobalDeallocate(mData); }

    /// Makes room for at least capacity elements; false when memory runs out.
    bool Reserve(int capacity)
    {
        if (capacity <= mCapacity)
            return true;
        if (capacity > (1 << 30) / int(sizeof(T)))
            return false;
        T* data = static_cast<T*>(ktGlobalAllocate(size_t(capacity) * sizeof(T)));
        if (!data)
            return false;
        if (mCount)
            std::memcpy(static_cast<void*>(data), static_cast<const void*>(mData), size_t(mCount) * sizeof(T));
        ktGlobalDeallocate(mData);
        mData = data;
        mCapacity = capacity;
        return true;
    }

    /// False, with the array unchanged, when it is full and cannot grow.
    bool Push(const T& value)
    {
        if (mCount == mCapacity && !Reserve(mCapacity < 16 ? 32 : mCapacity * 2))
            return false;
        mData[mCount++] = value;
        return true;
    }

    T Pop() { return mData[--mCount]; }
    void Clear() { mCount = 0; }
    bool IsEmpty() const { return mCount == 0; }
    int GetCount() const { return mCount; }
    T& operator[](int index) { return mData[index]; }
    const T& operator[](int index) const { return mData[index]; }
    T* GetData() { return mData; }

private:
    T* mData = nullptr;
    int mCount = 0;
    int mCapacity = 0;
};
