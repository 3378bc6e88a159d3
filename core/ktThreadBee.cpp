#include "core/ktThreadBee.h"

#include "core/ktThreadPool.h"

#include <cfenv>

namespace
{
thread_local ktThreadBee* tCurrentBee = nullptr;
}

ktThreadBee::ktThreadBee() = default;

ktThreadBee::~ktThreadBee()
{
    Stop();
}

void ktThreadBee::Stop()
{
    // A worker is never stopped in the middle of a drain.
    while (IsWorking())
        Yield();
    if (IsStarted())
    {
        RequestTerminate();
        Wake();
        Join();
    }
}

ktThreadBee* ktThreadBee::GetCurrent()
{
    return tCurrentBee;
}

void ktThreadBee::SetPool(ktThreadPool* pool, ktMemoryAllocator* allocator)
{
    mPool = pool;
    mAllocator = allocator;
}

void ktThreadBee::Run(int threadIndex)
{
    tCurrentBee = this;
    // On x86-64 the x87 precision control does not apply to the SSE arithmetic jobs use, so
    // clearing stale exception flags is all there is to set up.
    std::feclearexcept(FE_ALL_EXCEPT);
    uint32_t seen = mPool->mBarrierCount.load(std::memory_order_acquire);
    while (!IsTerminating())
    {
        mWorking.exchange(0, std::memory_order_acq_rel);
        // A spinning worker watches the barriers itself: one whose wake comes down the tree
        // would wait on every worker above it, and one of those that another process keeps off
        // its core would hold back its whole branch. Only the workers a barrier has jobs for go.
        while (!mWake.WaitSpinningUntilChange(mPool->mHeldAwake, mPool->mBarrierCount, seen))
        {
            seen = mPool->mBarrierCount.load(std::memory_order_acquire);
            if (threadIndex < mPool->mWakeCount.load(std::memory_order_acquire))
                break;
        }
        seen = mPool->mBarrierCount.load(std::memory_order_acquire);
        mWorking.exchange(1, std::memory_order_acq_rel);
        // Cleared before the drain: a barrier that opens from here on wakes the worker again.
        mWakePending.store(0, std::memory_order_seq_cst);
        if (IsTerminating())
            break;
        mPool->WakeChildren(threadIndex);
        RunQueuedJobs(threadIndex);
    }
    mWorking.exchange(0, std::memory_order_acq_rel);
    std::feclearexcept(FE_ALL_EXCEPT);
    tCurrentBee = nullptr;
}

void ktThreadBee::RunQueuedJobs(int threadIndex)
{
    const ktPerformanceClock clock = mClock.load(std::memory_order_relaxed);
    ktThreadJob job;
    while (mPool->TakeJob(job, threadIndex))
    {
        // Each job's time is counted before the job is reported done: the barrier may return
        // right then, and the ticks read after it must hold the whole wave.
        const uint32_t t0 = clock ? clock() : 0;
        job.TakeControlWord();
        job.mCallback(job.mUserData, threadIndex);
        if (clock)
            mTicks.fetch_add(clock() - t0, std::memory_order_relaxed);
        mPool->FinishJob();
    }
}
