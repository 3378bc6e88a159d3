#include "core/ktThreadPool.h"

#include <gtest/gtest.h>

#include <immintrin.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
/// A pool on an allocator of its own, so the memory it holds can be read off exactly.
struct ThreadPool : public ::testing::Test
{
    ktMemoryAllocator mAllocator;
    ktThreadPool mPool{&mAllocator};
};

/// What the jobs of a wave saw: how many ran, on which indices, and whether two ever shared one.
struct JobLog
{
    std::atomic<int> ran{0};
    std::atomic<int> running{0};
    std::atomic<int> badIndex{0};
    std::atomic<int> sharedIndex{0};
    std::atomic<int> inUse[ktThreadPool::kMaxThreads] = {};
    int workers = 0;
};

void LoggedJob(void* userData, int threadIndex)
{
    JobLog& log = *static_cast<JobLog*>(userData);
    log.running.fetch_add(1);
    if (threadIndex < 0 || threadIndex >= (log.workers ? log.workers : 1))
        log.badIndex.fetch_add(1);
    else if (log.inUse[threadIndex].exchange(1) != 0)
        log.sharedIndex.fetch_add(1);
    for (int i = 0; i < 50; i++)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    if (threadIndex >= 0 && threadIndex < ktThreadPool::kMaxThreads)
        log.inUse[threadIndex].store(0);
    log.running.fetch_sub(1);
    log.ran.fetch_add(1);
}

void CountJob(void* userData, int)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

std::atomic<uint32_t> gClockCalls{0};
uint32_t CountingClock()
{
    return gClockCalls.fetch_add(1) + 1;
}
}

TEST_F(ThreadPool, ThreadCountsAreClampedToSixteenAndOneMeansNoWorkers)
{
    struct Case
    {
        int request;
        int threads;
        int workers;
    };
    const Case cases[] = {{40, 16, 16}, {16, 16, 16}, {4, 4, 4}, {2, 2, 2}, {1, 1, 0}, {0, 1, 0}, {-5, 1, 0}, {100, 16, 16}};
    EXPECT_EQ(mPool.GetThreadsCount(), 1);
    EXPECT_EQ(ktThreadPool::GetMaxThreadsCount(), 16);
    for (const Case& c : cases)
    {
        mPool.SetThreadsCount(c.request);
        EXPECT_EQ(mPool.GetThreadsCount(), c.threads) << c.request;
        EXPECT_EQ(mPool.GetWorkersCount(), c.workers) << c.request;
    }
}

TEST_F(ThreadPool, SixteenWorkersAreNamedAfterTheirThreadIndex)
{
    mPool.SetThreadsCount(40);
    ASSERT_EQ(mPool.GetWorkersCount(), 16);
    for (int i = 0; i < 16; i++)
    {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "ktThreadBee%d", i);
        ASSERT_NE(mPool.GetWorker(i), nullptr);
        EXPECT_STREQ(mPool.GetWorker(i)->GetName(), expected);
        EXPECT_EQ(mPool.GetWorker(i)->GetThreadIndex(), i);
    }
    EXPECT_EQ(mPool.GetWorker(16), nullptr);
    EXPECT_EQ(mPool.GetWorker(-1), nullptr);

    // Seen from inside the jobs: the thread that runs index i carries the name of worker i.
    struct Seen
    {
        std::atomic<int> mismatches{0};
        std::atomic<int> jobs{0};
    } seen;
    auto job = [](void* userData, int threadIndex) {
        Seen& s = *static_cast<Seen*>(userData);
        char name[16] = {}, expected[16];
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::snprintf(expected, sizeof(expected), "ktThreadBee%d", threadIndex);
        if (std::strcmp(name, expected) != 0)
            s.mismatches.fetch_add(1);
        s.jobs.fetch_add(1);
    };
    for (int i = 0; i < 200; i++)
        mPool.AddJob(job, &seen);
    mPool.SyncJobs();
    EXPECT_EQ(seen.jobs.load(), 200);
    EXPECT_EQ(seen.mismatches.load(), 0);
}

TEST_F(ThreadPool, WithoutWorkersAJobRunsBeforeAddJobReturnsOnTheCaller)
{
    for (int count : {1, 0, -5})
    {
        mPool.SetThreadsCount(4);
        mPool.SetThreadsCount(count);
        struct Inline
        {
            pthread_t caller;
            int index = -1;
            bool onCaller = false;
        } seen;
        seen.caller = pthread_self();
        mPool.AddJob(
            [](void* userData, int threadIndex) {
                Inline& s = *static_cast<Inline*>(userData);
                s.index = threadIndex;
                s.onCaller = pthread_equal(s.caller, pthread_self()) != 0;
            },
            &seen);
        EXPECT_EQ(seen.index, 0) << count;
        EXPECT_TRUE(seen.onCaller) << count;
        mPool.SyncJobs();
    }
}

TEST_F(ThreadPool, AWaveRunsEveryJobOnceOnDistinctIndicesBeforeTheBarrierReturns)
{
    mPool.SetThreadsCount(4);
    for (int jobs : {1000, 2000, 511, 0})
    {
        JobLog log;
        log.workers = 4;
        for (int i = 0; i < jobs; i++)
            mPool.AddJob(LoggedJob, &log);
        // Workers sleep between barriers; a full ring (511 waiting) was drained by an early one.
        EXPECT_EQ(log.ran.load(), jobs / 511 * 511) << jobs;
        mPool.SyncJobs();
        EXPECT_EQ(log.ran.load(), jobs);
        EXPECT_EQ(log.running.load(), 0);
        EXPECT_EQ(log.badIndex.load(), 0);
        EXPECT_EQ(log.sharedIndex.load(), 0);
    }
}

namespace
{
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kRoundUp = 0x4000;

/// Counts the jobs that ran under flush-to-zero and rounding up, the control bits a step sets.
void ControlWordJob(void* userData, int)
{
    if ((_mm_getcsr() & (kFlushToZero | kRoundUp)) == (kFlushToZero | kRoundUp))
        static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

void ControlWordTeamMember(void* userData, int threadIndex, int)
{
    ControlWordJob(userData, threadIndex);
}
}

TEST_F(ThreadPool, JobsRunUnderTheControlWordOfTheThreadThatQueuedThem)
{
    // A worker that kept its own rounding or flush-to-zero mode would compute other bits than
    // the thread that runs the same jobs without workers.
    mPool.SetThreadsCount(4);
    const unsigned saved = _mm_getcsr();
    for (const bool set : {true, false, true})
    {
        _mm_setcsr(set ? saved | kFlushToZero | kRoundUp : saved & ~(kFlushToZero | kRoundUp));
        std::atomic<int> matched{0};
        for (int i = 0; i < 64; i++)
            mPool.AddJob(ControlWordJob, &matched);
        mPool.SyncJobs();
        mPool.RunTeam(ControlWordTeamMember, &matched);
        _mm_setcsr(saved);
        EXPECT_EQ(matched.load(), set ? 64 + 4 : 0) << set;
    }
}

TEST_F(ThreadPool, JobsAddedRightAfterABarrierWaitForTheNextOne)
{
    // The workers are still awake from the wave just ended; the ring is closed to them all the same.
    mPool.SetThreadsCount(8);
    std::atomic<int> counter{0};
    for (int round = 0; round < 200; round++)
    {
        for (int i = 0; i < 16; i++)
            mPool.AddJob(CountJob, &counter);
        mPool.SyncJobs();
        ASSERT_EQ(counter.load(), 17 * round + 16);
        mPool.AddJob(CountJob, &counter);
        for (int spin = 0; spin < 1000; spin++)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        ASSERT_EQ(counter.load(), 17 * round + 16) << "round " << round;
    }
    mPool.SyncJobs();
    EXPECT_EQ(counter.load(), 17 * 200);
}

namespace
{
/// A job that waits until the thread that started the wave lets it go, then counts itself.
struct HeldJob
{
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::atomic<bool> release{false};
};

void RunHeldJob(void* userData, int)
{
    HeldJob& job = *static_cast<HeldJob*>(userData);
    job.started.fetch_add(1);
    while (!job.release.load())
        _mm_pause();
    for (int i = 0; i < 20000; i++)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    job.done.fetch_add(1);
}
}

TEST_F(ThreadPool, StartedJobsRunWhileTheirStarterWorksAndSyncWaitsForThem)
{
    // The held job waits until this thread, working beside the wave, lets it go: it can only
    // start if the start ran the wave, and the sync must still wait for it and for the others.
    for (const int workers : {2, 4, 15})
    {
        mPool.SetThreadsCount(workers);
        for (int round = 0; round < 50; round++)
        {
            HeldJob held;
            std::atomic<int> counter{0};
            mPool.AddJob(RunHeldJob, &held);
            for (int i = 0; i < 31; i++)
                mPool.AddJob(CountJob, &counter);
            mPool.StartJobs();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (held.started.load() == 0 && std::chrono::steady_clock::now() < deadline)
                _mm_pause();
            ASSERT_EQ(held.started.load(), 1) << "the started wave did not run, round " << round;
            EXPECT_EQ(held.done.load(), 0);
            held.release.store(true);
            mPool.SyncJobs();
            ASSERT_EQ(held.done.load(), 1) << "the sync returned before its jobs ended, round " << round;
            ASSERT_EQ(counter.load(), 31) << "round " << round;
        }
        // A plain wave afterwards still runs and ends as before.
        std::atomic<int> counter{0};
        for (int i = 0; i < 32; i++)
            mPool.AddJob(CountJob, &counter);
        mPool.SyncJobs();
        EXPECT_EQ(counter.load(), 32);
    }
    // Without workers the jobs ran when they were added, and the start has nothing to do.
    mPool.SetThreadsCount(1);
    std::atomic<int> counter{0};
    mPool.AddJob(CountJob, &counter);
    EXPECT_EQ(counter.load(), 1);
    mPool.StartJobs();
    mPool.SyncJobs();
    EXPECT_EQ(counter.load(), 1);
}

TEST_F(ThreadPool, JobsAddedFromJobsRunInTheSameWave)
{
    mPool.SetThreadsCount(4);
    struct Family
    {
        ktThreadPool* pool;
        std::atomic<int> children{0};
        std::atomic<int> parents{0};
    } family;
    family.pool = &mPool;
    auto parent = [](void* userData, int) {
        Family& f = *static_cast<Family*>(userData);
        // 8 parents of 200 children overfill the ring: a worker then runs its child itself.
        for (int i = 0; i < 200; i++)
            f.pool->AddJob(CountJob, &f.children);
        f.pool->SyncJobs();            // from a worker: runs what waits, never waits on itself
        f.pool->SetThreadsCount(1);    // from a worker: ignored
        f.pool->ReadPerformanceTicks(0);   // from a worker: does not wait on the barrier it runs in
        f.parents.fetch_add(1);
    };
    for (int i = 0; i < 8; i++)
        mPool.AddJob(parent, &family);
    mPool.SyncJobs();
    EXPECT_EQ(family.parents.load(), 8);
    EXPECT_EQ(family.children.load(), 1600);
    EXPECT_EQ(mPool.GetWorkersCount(), 4);
}

TEST_F(ThreadPool, HostThreadsAddingAndSyncingAtOnceEachSeeTheirOwnJobsDone)
{
    mPool.SetThreadsCount(4);
    std::atomic<int> unfinished{0};
    auto host = [&] {
        std::atomic<int> mine{0};
        for (int round = 1; round <= 20; round++)
        {
            for (int i = 0; i < 50; i++)
                mPool.AddJob(CountJob, &mine);
            mPool.SyncJobs();
            if (mine.load() != round * 50)
                unfinished.fetch_add(1);
        }
    };
    std::thread first(host), second(host), third(host);
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(unfinished.load(), 0);
}

TEST_F(ThreadPool, ChangingTheWorkerCountRunsWaitingJobsAndGivesBackItsMemory)
{
    const int64_t before = mAllocator.GetBytesInUse();
    std::atomic<int> counter{0};
    for (int i = 0; i < 100; i++)
    {
        mPool.SetThreadsCount(16);
        for (int j = 0; j < 10; j++)
            mPool.AddJob(CountJob, &counter);
        mPool.SetThreadsCount(2);   // the ten waiting jobs run on the outgoing workers
        ASSERT_EQ(counter.load(), 20 * i + 10);
        for (int j = 0; j < 10; j++)
            mPool.AddJob(CountJob, &counter);
        mPool.SyncJobs();
        ASSERT_EQ(counter.load(), 20 * i + 20);
    }
    mPool.SetThreadsCount(16);
    EXPECT_GT(mAllocator.GetBytesInUse(), before);
    mPool.SetThreadsCount(0);
    EXPECT_EQ(mAllocator.GetBytesInUse(), before);
}

TEST_F(ThreadPool, DestroyingAPoolStopsItsWorkersAndDropsWaitingJobs)
{
    std::atomic<int> counter{0};
    {
        ktThreadPool pool(&mAllocator);
        pool.SetThreadsCount(16);
        for (int i = 0; i < 10; i++)
            pool.AddJob(CountJob, &counter);
    }
    EXPECT_EQ(counter.load(), 0);
    EXPECT_EQ(mAllocator.GetBytesInUse(), 0);
}

TEST_F(ThreadPool, JobSpinLocksExcludeWithWorkersAndAreSkippedWithout)
{
    struct Shared
    {
        ktThreadPool* pool;
        ktLockWord lock{0};
        int value = 0;   // guarded by lock alone
    } shared;
    shared.pool = &mPool;
    auto add = [](void* userData, int threadIndex) {
        Shared& s = *static_cast<Shared*>(userData);
        for (int i = 0; i < 100; i++)
        {
            s.pool->SpinLock(s.lock, threadIndex);
            s.value++;
            ktThreadPool::SpinUnlock(s.lock);
        }
    };
    mPool.SetThreadsCount(4);
    for (int i = 0; i < 100; i++)
        mPool.AddJob(add, &shared);
    mPool.SyncJobs();
    EXPECT_EQ(shared.value, 10000);
    EXPECT_EQ(shared.lock.load(), 0);

    mPool.SetThreadsCount(0);
    mPool.SpinLock(shared.lock, -1);
    EXPECT_EQ(shared.lock.load(), 0);   // one thread runs every job: nothing to exclude
    ktThreadPool::SpinUnlock(shared.lock);
}

TEST_F(ThreadPool, TheCriticalSectionExcludesEvenWithoutWorkers)
{
    ASSERT_EQ(mPool.GetWorkersCount(), 0);
    int value = 0;   // guarded by the critical section alone
    std::atomic<int> ready{0};
    auto host = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            ktThread::Yield();
        for (int i = 0; i < 20000; i++)
        {
            mPool.CriticalSectionLock(-1);
            const int read = value;
            if (i % 8 == 0)
                ktThread::Yield();   // invites the other thread in, were the section open
            value = read + 1;
            mPool.CriticalSectionUnlock();
        }
    };
    std::thread first(host), second(host);
    first.join();
    second.join();
    EXPECT_EQ(value, 40000);
}

TEST_F(ThreadPool, WorkerTicksFollowTheClockAndOutOfRangeIndicesReadZero)
{
    mPool.SetThreadsCount(4);
    std::atomic<int> counter{0};
    for (int i = 0; i < 100; i++)
        mPool.AddJob(CountJob, &counter);
    mPool.SyncJobs();
    for (int i = -1; i <= 16; i++)
        EXPECT_EQ(mPool.ReadPerformanceTicks(i), 0u) << i;   // no clock yet

    // A clock set before the workers exist reaches the ones created later.
    mPool.SetPerformanceClock(CountingClock);
    mPool.SetThreadsCount(0);
    mPool.SetThreadsCount(4);
    // Four jobs that each wait until all four run: every worker must take one of them.
    std::atomic<int> arrived{0};
    for (int i = 0; i < 4; i++)
        mPool.AddJob(
            [](void* userData, int) {
                std::atomic<int>& count = *static_cast<std::atomic<int>*>(userData);
                count.fetch_add(1);
                while (count.load() < 4)
                    std::this_thread::yield();
            },
            &arrived);
    mPool.SyncJobs();
    for (int i = 0; i < 4; i++)
        EXPECT_GE(mPool.ReadPerformanceTicks(i), 1u) << i;
    EXPECT_EQ(mPool.ReadPerformanceTicks(-1), 0u);
    EXPECT_EQ(mPool.ReadPerformanceTicks(4), 0u);

    mPool.ClearPerformanceTicks();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mPool.ReadPerformanceTicks(i), 0u);

    mPool.SetPerformanceClock(nullptr);
    mPool.SyncJobs();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mPool.ReadPerformanceTicks(i), 0u);

    mPool.SetThreadsCount(0);
    EXPECT_EQ(mPool.ReadPerformanceTicks(0), 0u);
}
