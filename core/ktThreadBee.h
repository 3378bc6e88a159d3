#pragma once

#include "core/ktSemaphore.h"
#include "core/ktThread.h"

#include <atomic>
#include <cstdint>

class ktThreadPool;
class ktMemoryAllocator;

/// Host clock for performance measurement: any increasing tick count.
using ktPerformanceClock = uint32_t (*)();

/// One worker of a ktThreadPool: sleeps until a barrier wakes it, then drains the pool's job ring.
class ktThreadBee : public ktThread
{
public:
    ktThreadBee();
    /// Stops the worker (Stop).
    ~ktThreadBee() override;
    /// Waits until the worker is between job runs, then stops and joins it; does nothing once stopped.
    void Stop();

    /// The worker's life: wake, drain the ring, report done, until asked to stop.
    void Run(int threadIndex) override;
    /// Takes jobs from the pool's ring and runs them until the ring is empty; adds the time to the ticks.
    void RunQueuedJobs(int threadIndex);

    void SetPool(ktThreadPool* pool, ktMemoryAllocator* allocator);
    ktThreadPool* GetPool() const { return mPool; }
    void SetPerformanceClock(ktPerformanceClock clock) { mClock.store(clock, std::memory_order_relaxed); }
    /// Clock ticks spent running jobs since the last clear.
    uint32_t GetTicks() const { return mTicks.load(std::memory_order_relaxed); }
    void ClearTicks() { mTicks.store(0, std::memory_order_relaxed); }
    /// True while the worker is awake for a barrier.
    bool IsWorking() const { return mWorking.load(std::memory_order_acquire) != 0; }
    /// Wakes the worker for a drain of the ring, unless a wake it has not taken yet is pending:
    /// a worker another process keeps off its core then drains once when it gets back, not once
    /// for every barrier it missed.
    void Wake()
    {
        if (mWakePending.exchange(1, std::memory_order_acq_rel) == 0)
            mWake.Post();
    }

    /// The worker the calling thread is, or null when it is not a pool worker.
    static ktThreadBee* GetCurrent();

private:
    std::atomic<int32_t> mWorking{0};
    std::atomic<int32_t> mWakePending{0};
    std::atomic<uint32_t> mTicks{0};
    ktSemaphore mWake;
    ktThreadPool* mPool = nullptr;
    ktMemoryAllocator* mAllocator = nullptr;
    std::atomic<ktPerformanceClock> mClock{nullptr};
};
