#pragma once

#include "core/ktMemoryAllocator.h"

#include <climits>
#include <cstring>
#include <type_traits>

/// Growable array of plain-data elements in one aligned block; it grows by whole granularities
/// and moves its block bit for bit at each growth.
template <class T>
class ktArray
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved bit for bit");

public:
    /// A granularity below 1 grows by one element; the alignment is rounded down to a power of two
    /// and raised to the element's own alignment.
    explicit ktArray(ktMemoryAllocator* allocator, int granularity = 64, int alignment = 0)
        : mGranularity(granularity > 0 ? granularity : 1), mAlignment(RoundAlignment(alignment)), mAllocator(allocator) {}
    ktArray(const ktArray&) = delete;
    ktArray& operator=(const ktArray&) = delete;
    /// Takes over the other array's block and settings; the other is left empty.
    ktArray(ktArray&& other) noexcept
        : mGranularity(other.mGranularity), mAlignment(other.mAlignment), mAllocator(other.mAllocator)
    {
        TakeBlock(other);
    }
    ktArray& operator=(ktArray&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            mGranularity = other.mGranularity;
            mAlignment = other.mAlignment;
            mAllocator = other.mAllocator;
            TakeBlock(other);
        }
        return *this;
    }
    ~ktArray() { Release(); }

    /// Sets the capacity to the smallest multiple of the granularity strictly above size, keeping
    /// as many elements as fit. False, with the array unchanged, for a negative size, a block too
    /// large for the allocator, or an allocator out of memory.
    bool Resize(int size)
    {
        if (size < 0)
            return false;
        const long long capacity = (static_cast<long long>(size) / mGranularity + 1) * mGranularity;
        const long long bytes = capacity * static_cast<long long>(sizeof(T));
        if (capacity > INT_MAX || bytes > INT_MAX)
            return false;
        T* data = static_cast<T*>(mAllocator->AllocateAligned(size_t(bytes), size_t(mAlignment)));
        if (!data)
            return false;
        if (mData)
        {
            const int kept = mCapacity < int(capacity) ? mCapacity : int(capacity);
            std::memcpy(static_cast<void*>(data), static_cast<const void*>(mData), size_t(kept) * sizeof(T));
            mAllocator->DeallocateAligned(mData);
        }
        mData = data;
        mCapacity = int(capacity);
        return true;
    }

    /// Grows the array until the index is inside it; false for a negative index or a failed growth.
    bool Reserve(int index)
    {
        if (index < 0)
            return false;
        return index < mCapacity || Resize(index);
    }

    /// The element at the index, growing the array to reach it. A negative index or a failed
    /// growth yields a spare element whose contents mean nothing and sets HasFailed.
    T& At(int index)
    {
        if (Reserve(index))
            return mData[index];
        mFailed = true;
        return mSpare;
    }

    /// True once an At call could not reach its element.
    bool HasFailed() const { return mFailed; }

    /// Frees the block; the capacity falls to 0.
    void Release()
    {
        if (mData)
            mAllocator->DeallocateAligned(mData);
        mData = nullptr;
        mCapacity = 0;
    }

    int GetCapacity() const { return mCapacity; }
    int GetGranularity() const { return mGranularity; }
    int GetAlignment() const { return mAlignment; }
    /// The block, null before the first growth; elements at or above the capacity do not exist.
    T* GetData() const { return mData; }
    ktMemoryAllocator* GetAllocator() const { return mAllocator; }

private:
    static int RoundAlignment(int alignment)
    {
        int rounded = int(alignof(T));
        while (rounded <= alignment / 2)
            rounded *= 2;
        return rounded;
    }

    void TakeBlock(ktArray& other)
    {
        mCapacity = other.mCapacity;
        mFailed = other.mFailed;
        mData = other.mData;
        other.mCapacity = 0;
        other.mData = nullptr;
    }

    int mGranularity;
    int mAlignment;
    int mCapacity = 0;
    bool mFailed = false;
    T* mData = nullptr;
    ktMemoryAllocator* mAllocator;
    T mSpare{};
};
