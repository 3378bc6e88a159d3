#pragma once

#include "core/ktMemoryAllocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/// An aligned byte buffer that only grows, by doubling, so a warmed-up pass allocates nothing.
class ktGrowBuffer
{
public:
    static constexpr size_t kAlignment = 64;

    explicit ktGrowBuffer(size_t granularity) : mGranularity(granularity) {}
    ~ktGrowBuffer() { Release(); }
    ktGrowBuffer(const ktGrowBuffer&) = delete;
    ktGrowBuffer& operator=(const ktGrowBuffer&) = delete;

    void SetAllocator(ktMemoryAllocator* allocator) { mAllocator = allocator; }
    size_t GetCapacity() const { return mCapacity; }
    void* At(size_t offset) const { return mData + offset; }
    template <typename T>
    T* As() const { return reinterpret_cast<T*>(mData); }

    /// Grows (doubling, contents kept) until it holds at least bytes; false when out of memory,
    /// the old contents then kept.
    bool Resize(size_t bytes)
    {
        if (bytes <= mCapacity)
            return true;
        size_t capacity = mCapacity ? mCapacity : mGranularity;
        while (capacity < bytes)
            capacity *= 2;
        void* block = ktObjectAllocate(capacity + kAlignment, mAllocator);
        if (!block)
            return false;
        char* data = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + kAlignment - 1) & ~uintptr_t(kAlignment - 1));
        if (mData)
            std::memcpy(data, mData, mCapacity);
        Release();
        mBlock = block;
        mData = data;
        mCapacity = capacity;
        return true;
    }
    /// Grows like Resize but drops the contents: for scratch that each use fills anew, so that a
    /// growth neither copies nor touches the pages the old block held.
    bool ResizeScratch(size_t bytes)
    {
        if (bytes <= mCapacity)
            return true;
        Release();
        return Resize(bytes);
    }
    /// Room for count elements of the size; grew tells whether the storage moved.
    bool Reserve(size_t count, size_t elementSize, bool& outGrew)
    {
        const size_t before = mCapacity;
        const bool ok = Resize(count * elementSize);
        outGrew = mCapacity != before;
        return ok;
    }

private:
    void Release()
    {
        if (mBlock)
            ktObjectDeallocate(mBlock);
        mBlock = nullptr;
        mData = nullptr;
        mCapacity = 0;
    }

    ktMemoryAllocator* mAllocator = nullptr;
    void* mBlock = nullptr;
    char* mData = nullptr;
    size_t mCapacity = 0;
    size_t mGranularity;
};
