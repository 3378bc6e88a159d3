#pragma once

#include <atomic>
#include <cstdint>

/// A 32-bit spin-lock word: 0 free, 1 held. Engine objects embed one per thing they guard.
using ktLockWord = std::atomic<int32_t>;

/// Gives the processor to another thread (the pause between spin-lock tries).
void ktThreadYield();

/// Takes a lock word: exchanges 1 into it until the value it got back was 0, yielding between tries.
inline void ktSpinLockAcquire(ktLockWord& lockWord)
{
    while (lockWord.exchange(1, std::memory_order_acquire) != 0)
        ktThreadYield();
}

/// Releases a lock word taken by the calling thread.
inline void ktSpinLockRelease(ktLockWord& lockWord)
{
    lockWord.store(0, std::memory_order_release);
}
