#pragma once

#include "core/ktMemoryAllocator.h"
#include "core/ktSemaphore.h"
#include "core/ktSpinLock.h"
#include "core/ktThreadBee.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class ktThread;

/// A job: the callback receives its user data and the index of the thread that runs it.
using ktThreadJobCallback = void (*)(void* userData, int threadIndex);

/// A team member: the callback receives its user data, its thread index and the team's size.
using ktThreadTeamCallback = void (*)(void* userData, int threadIndex, int threadCount);

/// One queued job, with the SSE control word (rounding, flush-to-zero, exception masks) of the
/// thread that queued it: the worker that runs it takes that word first, so a job computes the
/// same bits on any worker as on the thread that would run it without workers.
struct ktThreadJob
{
    ktThreadJobCallback mCallback;
    void* mUserData;
    uint32_t mControlWord;

    /// A job that runs under the calling thread's control word.
    static ktThreadJob Make(ktThreadJobCallback callback, void* userData);
    /// Gives the calling thread the job's control word, when it is not already its own.
    void TakeControlWord() const;
};

/// A world's worker pool: up to 16 workers drain a ring of jobs; SyncJobs ends each wave. Without
/// workers a job runs at once on the calling thread with thread index 0.
///
/// Jobs wait in the ring until a barrier opens it; the barrier wakes the workers and returns as
/// soon as every job has run, without waiting for workers that found nothing left to take, so a
/// worker that another process keeps off its core delays a wave only when it holds one of its
/// jobs. The ring closes again before the barrier returns: jobs added later wait for the next.
/// Waking a sleeping worker is a system call of several microseconds, so the wake spreads as a
/// tree: the barrier wakes workers 0 and 1, and worker i, once awake, wakes 2i + 2 and 2i + 3.
/// Workers that spin, while the pool is held awake, see a barrier open without a wake.
///
/// Barriers, thread-count changes and jobs added from outside the workers are serialized: a job
/// added or a barrier asked for while another thread's barrier runs waits for it to end. A job
/// that runs on a worker may add jobs (they run in the same wave); a barrier asked for from a
/// worker runs the waiting jobs on that worker and returns without waiting for its siblings.
class ktThreadPool : public ktAllocated
{
public:
    static constexpr int kMaxThreads = 16;
    static constexpr int kRingSize = 512;   // at most kRingSize - 1 jobs wait at any time
    /// Workers a barrier wakes itself, and each woken worker after it.
    static constexpr int kWakeFanOut = 2;

    /// No workers; the workers, when there are some, come from this allocator.
    explicit ktThreadPool(ktMemoryAllocator* allocator);
    /// Stops and joins the workers; jobs still waiting are dropped.
    ~ktThreadPool();
    ktThreadPool(const ktThreadPool&) = delete;
    ktThreadPool& operator=(const ktThreadPool&) = delete;

    /// The thread that normally adds jobs and runs the barriers (the world's update thread).
    void SetOwnerThread(ktThread* thread) { mOwnerThread = thread; }
    ktThread* GetOwnerThread() const { return mOwnerThread; }

    /// Replaces the workers: jobs still waiting run on the old ones first, then count workers
    /// (at most 16) start, named "ktThreadBee0" and up with thread indices 0 and up. A count of
    /// 1 or less leaves none. When a worker cannot be created the pool keeps no workers. Ignored
    /// when called from a worker of this pool.
    void SetThreadsCount(int count);
    /// The worker count, or 1 without workers.
    int GetThreadsCount() const;
    /// The worker count, 0 without workers.
    int GetWorkersCount() const { return mWorkerCount.load(std::memory_order_acquire); }
    /// Whether the calling thread is one of this pool's workers.
    bool IsWorkerThread() const { return CurrentWorker() != nullptr; }
    static int GetMaxThreadsCount() { return kMaxThreads; }
    /// The worker with this array index, or null; valid until the next SetThreadsCount.
    const ktThreadBee* GetWorker(int index) const;

    /// Queues a job, or runs it at once with thread index 0 without workers. When the ring is
    /// full the adder runs a barrier before it goes on, so the ring never overflows; a worker
    /// that finds the ring full runs its job itself.
    void AddJob(ktThreadJobCallback callback, void* userData);
    /// The barrier: wakes the workers and returns when the ring is empty and no job runs.
    void SyncJobs();
    /// The first half of the barrier: wakes the workers for the jobs queued so far and returns
    /// at once, so that the caller can work beside them until its SyncJobs, which waits for
    /// them. It queues no jobs in between. Nothing without workers or from a worker.
    void StartJobs();
    /// Queues the callback once per worker and runs the barrier; without workers, or from a
    /// worker, it runs once here as a team of one with thread index 0. The members share out
    /// work among themselves; they must never wait for one another to arrive, since a worker
    /// that finds its team's work done may take a second member, and one kept off its core may
    /// take none.
    void RunTeam(ktThreadTeamCallback callback, void* userData);

    /// While the pool is held awake, workers waiting for the next barrier and a barrier waiting
    /// for its jobs spin instead of sleeping. The world holds its pool awake through a step,
    /// whose waves follow each other within microseconds: a sleeping thread has to be woken by
    /// a system call, and a processor gone idle can take a hundred microseconds to come back.
    void HoldAwake(bool hold) { mHeldAwake.store(hold ? 1 : 0, std::memory_order_relaxed); }
    bool IsHeldAwake() const { return mHeldAwake.load(std::memory_order_relaxed) != 0; }

    /// Takes a job lock word; does nothing without workers, when all job code runs on one thread.
    /// The thread index (-1 outside jobs) does not change what the lock does.
    void SpinLock(ktLockWord& lockWord, int threadIndex);
    /// Releases a lock word taken with SpinLock (always stores 0, so a count change in between is harmless).
    static void SpinUnlock(ktLockWord& lockWord) { ktSpinLockRelease(lockWord); }

    /// Takes the world critical section. Unlike SpinLock this is a real lock even without
    /// workers, because a host thread and an update thread can run at the same time.
    void CriticalSectionLock(int threadIndex);
    void CriticalSectionUnlock() { ktSpinLockRelease(mCriticalSection); }

    /// Hands the clock to every worker, including the ones a later SetThreadsCount creates; null stops counting.
    void SetPerformanceClock(ktPerformanceClock clock);
    /// Ticks the worker with this thread index spent in jobs; 0 without workers or for an index
    /// that, taken unsigned, is not below the worker count. Waits for a barrier of another thread.
    uint32_t ReadPerformanceTicks(int threadIndex) const;
    void ClearPerformanceTicks();

private:
    friend class ktThreadBee;

    /// Writes a job at the tail under the ring lock; false when the ring is full. Sets full when
    /// the ring has become full with this job.
    bool PushJob(const ktThreadJob& job, bool& full);
    /// Takes the job at the head under the ring lock; false when the ring is empty or closed.
    bool TakeJob(ktThreadJob& job, int threadIndex);
    /// Counts a job taken with TakeJob as run; the last of a wave tells the barrier.
    void FinishJob();
    /// Opens the ring, wakes every worker and waits until every job has run, then closes the
    /// ring; the caller holds mControlLock. After StartJobs it only waits and closes.
    void RunBarrier();
    /// Opens the ring and wakes as many workers as there are jobs queued; returns that count.
    /// With dropPosts it first drops the end-of-wave posts left over from earlier barriers. The
    /// caller holds mControlLock.
    int OpenBarrier(bool dropPosts);
    /// Closes the ring to the workers until the next barrier opens it.
    void CloseRing();
    /// Stops, joins and frees every worker; the caller holds mControlLock.
    void ReleaseWorkers();
    /// Wakes the workers the worker with this index passes a barrier's wake on to.
    void WakeChildren(int index);
    /// The worker the calling thread is, or null when it is not one of this pool's workers.
    ktThreadBee* CurrentWorker() const;
    /// Takes mControlLock, except on a worker, which runs inside a barrier that holds it.
    std::unique_lock<std::mutex> LockUnlessWorker() const;

    std::atomic<int32_t> mWorkerCount{0};
    ktLockWord mRingLock{0};
    ktLockWord mCriticalSection{0};
    ktThreadBee* mWorkers = nullptr;
    ktThread* mOwnerThread = nullptr;
    ktMemoryAllocator* mAllocator;
    std::atomic<ktPerformanceClock> mClock{nullptr};
    mutable std::mutex mControlLock;   // barriers, count changes and adds from outside the workers
    /// Jobs queued or running: a barrier ends when it falls to 0.
    std::atomic<int32_t> mUnfinished{0};
    /// Workers the running barrier wakes: the first ones, as many as it has jobs.
    std::atomic<int32_t> mWakeCount{0};
    std::atomic<int32_t> mHeldAwake{0};
    /// Barriers opened with jobs so far: workers that spin see a new one without being woken.
    std::atomic<uint32_t> mBarrierCount{0};
    /// Posted by the job that ends a wave; a post left over from a barrier that saw the count
    /// fall without waiting is cleared by the next one.
    ktSemaphore mAllDone;
    int mHead = 0;   // guarded by mRingLock
    int mTail = 0;   // guarded by mRingLock
    bool mOpen = false;   // guarded by mRingLock: workers take jobs only while a barrier runs
    bool mStarted = false;   // guarded by mControlLock: StartJobs opened the barrier SyncJobs ends
    ktThreadJob mRing[kRingSize];
};
