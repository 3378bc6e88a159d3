#include "core/ktThreadPool.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <immintrin.h>

namespace
{
constexpr int kRingMask = ktThreadPool::kRingSize - 1;
static_assert((ktThreadPool::kRingSize & kRingMask) == 0, "the ring wraps with a mask");
/// The status flags of the control and status word: what the computations so far raised, which
/// a job neither takes from its queuer nor needs to match.
constexpr uint32_t kStatusFlags = 0x3f;
}

ktThreadJob ktThreadJob::Make(ktThreadJobCallback callback, void* userData)
{
    return {callback, userData, _mm_getcsr() & ~kStatusFlags};
}

void ktThreadJob::TakeControlWord() const
{
    const uint32_t current = _mm_getcsr();
    if ((current & ~kStatusFlags) != mControlWord)
        _mm_setcsr((current & kStatusFlags) | mControlWord);
}

ktThreadPool::ktThreadPool(ktMemoryAllocator* allocator)
    : mAllocator(allocator)
{
}

ktThreadPool::~ktThreadPool()
{
    std::lock_guard<std::mutex> lock(mControlLock);
    ReleaseWorkers();
    mHead = mTail = 0;
}

ktThreadBee* ktThreadPool::CurrentWorker() const
{
    ktThreadBee* bee = ktThreadBee::GetCurrent();
    return bee && bee->GetPool() == this ? bee : nullptr;
}

void ktThreadPool::ReleaseWorkers()
{
    const int count = mWorkerCount.load(std::memory_order_acquire);
    if (!mWorkers)
        return;
    mWorkerCount.store(0, std::memory_order_release);
    // Every worker ends before any goes away: a late one may still pass a wake on to another.
    for (int i = count - 1; i >= 0; i--)
        mWorkers[i].Stop();
    // The workers share one block, so each gets only its destructor; the block goes back once.
    for (int i = count - 1; i >= 0; i--)
        mWorkers[i].~ktThreadBee();
    ktObjectDeallocate(mWorkers);
    mWorkers = nullptr;
}

void ktThreadPool::SetThreadsCount(int count)
{
    if (CurrentWorker())
        return;
    std::lock_guard<std::mutex> lock(mControlLock);
    // Jobs still waiting belong to the old workers: running them first loses none.
    if (mWorkerCount.load(std::memory_order_acquire) > 0)
        RunBarrier();
    ReleaseWorkers();

    if (count > kMaxThreads)
        count = kMaxThreads;
    if (count <= 1)
        return;

    void* block = ktObjectAllocate(sizeof(ktThreadBee) * size_t(count), mAllocator);
    if (!block)
        return;
    ktThreadBee* workers = static_cast<ktThreadBee*>(block);
    for (int i = 0; i < count; i++)
        new (&workers[i]) ktThreadBee();

    const ktPerformanceClock clock = mClock.load(std::memory_order_relaxed);
    bool started = true;
    for (int i = 0; i < count && started; i++)
    {
        char name[ktThread::kNameLength + 1];
        std::snprintf(name, sizeof(name), "ktThreadBee%d", i);
        workers[i].SetPool(this, mAllocator);
        workers[i].SetPerformanceClock(clock);
        started = workers[i].StartAs(name, i);
        if (started)
            workers[i].SetPriority(workers[i].GetPriority() + 1);   // refused under normal scheduling
    }
    mWorkers = workers;
    mWorkerCount.store(count, std::memory_order_release);
    // A barrier would wait for ever on a worker that never started: run without workers instead.
    if (!started)
        ReleaseWorkers();
}

int ktThreadPool::GetThreadsCount() const
{
    const int count = GetWorkersCount();
    return count ? count : 1;
}

const ktThreadBee* ktThreadPool::GetWorker(int index) const
{
    if (unsigned(index) >= unsigned(GetWorkersCount()))
        return nullptr;
    return &mWorkers[index];
}

bool ktThreadPool::PushJob(const ktThreadJob& job, bool& full)
{
    ktSpinLockAcquire(mRingLock);
    const int next = (mTail + 1) & kRingMask;
    const bool hasRoom = next != mHead;
    if (hasRoom)
    {
        mRing[mTail] = job;
        mTail = next;
        full = ((next + 1) & kRingMask) == mHead;
        mUnfinished.fetch_add(1, std::memory_order_relaxed);
    }
    ktSpinLockRelease(mRingLock);
    return hasRoom;
}

void ktThreadPool::FinishJob()
{
    if (mUnfinished.fetch_sub(1, std::memory_order_acq_rel) == 1)
        mAllDone.Post();
}

bool ktThreadPool::TakeJob(ktThreadJob& job, int threadIndex)
{
    (void)threadIndex;
    ktSpinLockAcquire(mRingLock);
    const bool hasJob = mOpen && mHead != mTail;
    if (hasJob)
    {
        job = mRing[mHead];
        mHead = (mHead + 1) & kRingMask;
    }
    ktSpinLockRelease(mRingLock);
    return hasJob;
}

void ktThreadPool::AddJob(ktThreadJobCallback callback, void* userData)
{
    const ktThreadJob job = ktThreadJob::Make(callback, userData);
    bool full = false;
    if (ktThreadBee* bee = CurrentWorker())
    {
        // This worker drains the ring before it reports done, so the job runs in this wave.
        if (!PushJob(job, full))
            callback(userData, bee->GetThreadIndex());
        return;
    }

    std::unique_lock<std::mutex> lock(mControlLock);
    if (mWorkerCount.load(std::memory_order_acquire) == 0)
    {
        // Released first: the job may add jobs of its own.
        lock.unlock();
        callback(userData, 0);
        return;
    }
    while (!PushJob(job, full))
        RunBarrier();
    if (full)
        RunBarrier();
}

void ktThreadPool::SyncJobs()
{
    if (ktThreadBee* bee = CurrentWorker())
    {
        bee->RunQueuedJobs(bee->GetThreadIndex());
        return;
    }
    std::lock_guard<std::mutex> lock(mControlLock);
    if (mWorkerCount.load(std::memory_order_acquire) > 0)
        RunBarrier();
}

void ktThreadPool::StartJobs()
{
    if (CurrentWorker())
        return;
    std::lock_guard<std::mutex> lock(mControlLock);
    if (mWorkerCount.load(std::memory_order_acquire) == 0 || mStarted)
        return;
    mStarted = OpenBarrier(true) > 0;
    if (!mStarted)
        CloseRing();
}

namespace
{
struct TeamJob
{
    ktThreadTeamCallback mCallback;
    void* mUserData;
    int mCount;
};

void RunTeamMember(void* userData, int threadIndex)
{
    const TeamJob* team = static_cast<const TeamJob*>(userData);
    team->mCallback(team->mUserData, threadIndex, team->mCount);
}
}

void ktThreadPool::RunTeam(ktThreadTeamCallback callback, void* userData)
{
    if (CurrentWorker())
    {
        callback(userData, 0, 1);
        return;
    }
    std::unique_lock<std::mutex> lock(mControlLock);
    const int count = mWorkerCount.load(std::memory_order_acquire);
    if (count == 0)
    {
        lock.unlock();
        callback(userData, 0, 1);
        return;
    }
    TeamJob team = {callback, userData, count};
    bool full = false;
    for (int i = 0; i < count; i++)
        while (!PushJob(ktThreadJob::Make(RunTeamMember, &team), full))
            RunBarrier();
    RunBarrier();
}

void ktThreadPool::RunBarrier()
{
    // Started, the barrier's jobs may have run and posted already.
    const bool started = mStarted;
    mStarted = false;
    if (OpenBarrier(!started) > 0 || started)
        while (mUnfinished.load(std::memory_order_acquire) != 0)
            mAllDone.WaitSpinning(mHeldAwake);
    CloseRing();
}

void ktThreadPool::CloseRing()
{
    ktSpinLockAcquire(mRingLock);
    mOpen = false;
    ktSpinLockRelease(mRingLock);
}

int ktThreadPool::OpenBarrier(bool dropPosts)
{
    // No job runs between barriers, so any post waiting then is left over.
    while (dropPosts && mAllDone.TryWait())
    {
    }
    ktSpinLockAcquire(mRingLock);
    mOpen = true;
    const int queued = (mTail - mHead) & kRingMask;
    ktSpinLockRelease(mRingLock);
    if (queued > 0)
    {
        // Only as many workers as there are jobs: each wake of a sleeping worker is a system
        // call, and a job's own jobs go to the workers already awake. The woken pass it on.
        const int count = std::min(mWorkerCount.load(std::memory_order_acquire), queued);
        mWakeCount.store(count, std::memory_order_release);
        mBarrierCount.fetch_add(1, std::memory_order_release);
        for (int i = 0; i < std::min(count, kWakeFanOut); i++)
            mWorkers[i].Wake();
    }
    return queued;
}

void ktThreadPool::WakeChildren(int index)
{
    // A worker woken late, for a barrier that has ended, may wake others needlessly: they find
    // the ring closed and sleep again.
    const int count = std::min(mWakeCount.load(std::memory_order_acquire), mWorkerCount.load(std::memory_order_acquire));
    for (int child = kWakeFanOut * (index + 1); child < std::min(count, kWakeFanOut * (index + 2)); child++)
        mWorkers[child].Wake();
}

void ktThreadPool::SpinLock(ktLockWord& lockWord, int threadIndex)
{
    (void)threadIndex;
    if (mWorkerCount.load(std::memory_order_relaxed) > 0)
        ktSpinLockAcquire(lockWord);
}

void ktThreadPool::CriticalSectionLock(int threadIndex)
{
    (void)threadIndex;
    ktSpinLockAcquire(mCriticalSection);
}

std::unique_lock<std::mutex> ktThreadPool::LockUnlessWorker() const
{
    // A worker runs inside a barrier that holds the lock, and the worker set cannot change
    // under it: taking the lock there would only wait on itself.
    if (CurrentWorker())
        return std::unique_lock<std::mutex>(mControlLock, std::defer_lock);
    return std::unique_lock<std::mutex>(mControlLock);
}

void ktThreadPool::SetPerformanceClock(ktPerformanceClock clock)
{
    std::unique_lock<std::mutex> lock = LockUnlessWorker();
    mClock.store(clock, std::memory_order_relaxed);
    const int count = mWorkerCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; i++)
        mWorkers[i].SetPerformanceClock(clock);
}

uint32_t ktThreadPool::ReadPerformanceTicks(int threadIndex) const
{
    std::unique_lock<std::mutex> lock = LockUnlessWorker();
    if (unsigned(threadIndex) >= unsigned(GetWorkersCount()))
        return 0;
    return mWorkers[threadIndex].GetTicks();
}

void ktThreadPool::ClearPerformanceTicks()
{
    std::unique_lock<std::mutex> lock = LockUnlessWorker();
    const int count = GetWorkersCount();
    for (int i = 0; i < count; i++)
        mWorkers[i].ClearTicks();
}
