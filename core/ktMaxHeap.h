#pragma once

#include "core/ktMemoryAllocator.h"

#include <climits>
#include <cstring>
#include <type_traits>

/// Max-heap of values keyed by a double, in a caller's buffer (often on the stack) or in storage
/// its allocator owns and grows.
template <class T>
class ktMaxHeap
{
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved bit for bit");

public:
    struct Entry
    {
        double mKey;
        T mValue;
    };

    /// Storage owned by the allocator, grown as pushes need it; a failed first allocation leaves
    /// capacity 0 and the next push tries again.
    explicit ktMaxHeap(ktMemoryAllocator* allocator, int initialCapacity = 16) : mAllocator(allocator)
    {
        if (initialCapacity > 0)
            Grow(initialCapacity);
    }

    /// Storage in the caller's buffer of capacity entries; pushes beyond it are refused.
    ktMaxHeap(Entry* buffer, int capacity) : mCapacity(capacity > 0 ? capacity : 0), mEntries(buffer) {}

    ktMaxHeap(const ktMaxHeap&) = delete;
    ktMaxHeap& operator=(const ktMaxHeap&) = delete;
    ~ktMaxHeap()
    {
        if (mAllocator && mEntries)
            mAllocator->Deallocate(mEntries);
    }

    /// Adds an entry that rises above every key it meets on its path that is not greater than its
    /// own, so it goes above equal keys. False, with the heap unchanged, when a caller buffer is
    /// full or owned storage cannot grow.
    bool Push(const T& value, double key)
    {
        if (mCount == mCapacity && !(mAllocator && mCapacity <= INT_MAX / 2 && Grow(mCapacity ? 2 * mCapacity : 16)))
            return false;
        mCount++;
        RiseFrom(mCount, Entry{key, value});
        return true;
    }

    /// Removes the entry with the largest key (read it with GetTop first); false when empty.
    bool Pop() { return Remove(0); }

    /// Removes the entry at an array index; the former last entry takes its place and moves up or
    /// down until the order holds again. False for an index outside the heap.
    bool Remove(int index)
    {
        if (index < 0 || index >= mCount)
            return false;
        mCount--;
        if (index == mCount)
            return true;
        const Entry moved = mEntries[mCount];
        const int position = index + 1;
        if (position > 1 && moved.mKey >= At(position / 2).mKey)
            RiseFrom(position, moved);
        else
            SinkFrom(position, moved);
        return true;
    }

    void Flush() { mCount = 0; }

    int GetCount() const { return mCount; }
    int GetCapacity() const { return mCapacity; }
    /// The entry with the largest key; the heap must not be empty.
    const Entry& GetTop() const { return mEntries[0]; }
    /// The entry at an array index below the count; index 0 holds the largest key.
    const Entry& GetEntry(int index) const { return mEntries[index]; }
    double GetKey(int index) const { return mEntries[index].mKey; }
    T& GetValue(int index) { return mEntries[index].mValue; }
    const T& GetValue(int index) const { return mEntries[index].mValue; }

private:
    // Positions count from 1: the entry at position p sits at index p - 1, its parent at p / 2,
    // its children at 2p and 2p + 1.
    Entry& At(int position) { return mEntries[position - 1]; }

    void RiseFrom(int position, const Entry& entry)
    {
        while (position > 1 && entry.mKey >= At(position / 2).mKey)
        {
            At(position) = At(position / 2);
            position /= 2;
        }
        At(position) = entry;
    }

    void SinkFrom(int position, const Entry& entry)
    {
        while (position <= mCount / 2)
        {
            int child = 2 * position;
            if (child < mCount && At(child + 1).mKey > At(child).mKey)
                child++;
            if (entry.mKey >= At(child).mKey)
                break;
            At(position) = At(child);
            position = child;
        }
        At(position) = entry;
    }

    bool Grow(int capacity)
    {
        if (size_t(capacity) > size_t(INT_MAX) / sizeof(Entry))
            return false;
        Entry* entries = static_cast<Entry*>(mAllocator->Allocate(size_t(capacity) * sizeof(Entry)));
        if (!entries)
            return false;
        if (mEntries)
        {
            std::memcpy(static_cast<void*>(entries), static_cast<const void*>(mEntries), size_t(mCount) * sizeof(Entry));
            mAllocator->Deallocate(mEntries);
        }
        mEntries = entries;
        mCapacity = capacity;
        return true;
    }

    int mCount = 0;
    int mCapacity = 0;
    ktMemoryAllocator* mAllocator = nullptr;
    Entry* mEntries = nullptr;
};
