#include "core/ktAsyncThread.h"
#include "core/ktMutexThread.h"
#include "core/ktSemaphore.h"
#include "core/ktThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{
void YieldUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        ktThread::Yield();
}

/// A thread whose body records what it was started with, as seen from the new thread.
class RecordingThread : public ktThread
{
public:
    RecordingThread(const char* name, int threadIndex) : ktThread(name, threadIndex) {}
    ~RecordingThread() override { Join(); }
    void Run(int threadIndex) override
    {
        mIndex = threadIndex;
        mWasCurrent = IsCurrentThread() && GetCurrent() == this;
        mWasRunning = IsRunning();
        pthread_getname_np(pthread_self(), mSystemName, sizeof(mSystemName));
    }
    int mIndex = -1;
    bool mWasCurrent = false;
    bool mWasRunning = false;
    char mSystemName[16] = {};
};

/// An update-thread stand-in: each request may be held at a gate the test opens.
class CountingMutexThread : public ktMutexThread
{
public:
    CountingMutexThread() : ktMutexThread("ktMutexThread", 0) {}
    ~CountingMutexThread() override { Stop(); }
    void ProcessRequest(int threadIndex) override
    {
        mEntered = true;
        if (mHold)
            mGate.Wait();
        mSawOwnThread = mSawOwnThread && IsCurrentThread() && threadIndex == 0 && IsProcessing();
        mSelfSubmitRefused = !SubmitRequest();
        mRan.fetch_add(1);
    }
    std::atomic<int> mRan{0};
    std::atomic<bool> mEntered{false};
    bool mHold = false;
    ktSemaphore mGate;
    bool mSawOwnThread = true;
    bool mSelfSubmitRefused = false;
};

/// A trigger-thread stand-in whose requests wait at a gate the test opens.
class GatedAsyncThread : public ktAsyncThread
{
public:
    GatedAsyncThread() : ktAsyncThread("ktAsyncThread", 1) {}
    ~GatedAsyncThread() override { Stop(); }
    void ProcessRequest(int threadIndex) override
    {
        mIndex = threadIndex;
        mEntered.fetch_add(1);
        if (mHold)
            mGate.Wait();
        mRan.fetch_add(1);
    }
    std::atomic<int> mEntered{0};
    std::atomic<int> mRan{0};
    std::atomic<int> mIndex{-1};
    bool mHold = true;
    ktSemaphore mGate;
};

std::atomic<int> gSignals{0};
void CountSignal(int)
{
    gSignals.fetch_add(1);
}
}

TEST(Thread, NameIndexAndSystemName)
{
    const char* longName = "ktThreadWithANameOfFortyCharactersInAll";
    ASSERT_EQ(std::strlen(longName), 39u);
    RecordingThread thread(longName, 7);
    EXPECT_EQ(std::string(thread.GetName()), std::string(longName, 31));
    EXPECT_FALSE(thread.IsStarted());
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    thread.Join();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.mIndex, 7);
    EXPECT_TRUE(thread.mWasCurrent);
    EXPECT_TRUE(thread.mWasRunning);
    EXPECT_STREQ(thread.mSystemName, "ktThreadWithANa");
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_EQ(ktThread::GetCurrent(), nullptr);

    RecordingThread renamed(nullptr, 0);
    EXPECT_STREQ(renamed.GetName(), "");
    ASSERT_TRUE(renamed.StartAs("ktThreadBee3", 3));
    renamed.Join();
    EXPECT_STREQ(renamed.GetName(), "ktThreadBee3");
    EXPECT_STREQ(renamed.mSystemName, "ktThreadBee3");
    EXPECT_EQ(renamed.mIndex, 3);
}

TEST(Thread, SemaphoreCountsPostsAndWaitsThroughSignals)
{
    ktSemaphore semaphore;
    EXPECT_FALSE(semaphore.TryWait());
    semaphore.Post();
    semaphore.Post();
    ktThread::WaitAll(0, &semaphore);   // waits on nothing
    ktThread::Wait(semaphore);
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.TryWait());

    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> posted{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedEarly{false};
    std::thread waiter([&] {
        semaphore.Wait();
        returnedEarly = !posted.load();
        returned = true;
    });
    gSignals = 0;
    // A signal's delivery may be held back (the thread sanitizer defers it to its own safe
    // points), so each one is waited for a bounded time: the test checks the wait survives
    // interruptions, and must not itself hang when one is never handled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int sent = 1; sent <= 20 && !returned.load(); sent++)
    {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        while (gSignals.load() < sent && std::chrono::steady_clock::now() < deadline)
            ktThread::Yield();
    }
    posted = true;
    semaphore.Post();
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(returnedEarly);
}

TEST(Thread, MutexThreadReturnsOnlyAfterItsRequestRan)
{
    CountingMutexThread thread;
    EXPECT_FALSE(thread.SubmitRequest());   // not started yet: nothing runs, nothing hangs
    EXPECT_FALSE(thread.IsProcessing());
    ASSERT_TRUE(thread.Start());
    for (int i = 1; i <= 1000; i++)
    {
        ASSERT_TRUE(thread.SubmitRequest());
        ASSERT_EQ(thread.mRan.load(), i);
        // The thread is idle again by the time its submitter is released.
        ASSERT_FALSE(thread.IsProcessing());
    }
    EXPECT_TRUE(thread.mSawOwnThread);
    EXPECT_TRUE(thread.mSelfSubmitRefused);
}

TEST(Thread, MutexThreadServesTwoSubmittersOneAfterTheOther)
{
    CountingMutexThread thread;
    ASSERT_TRUE(thread.Start());
    std::atomic<int> returned{0};
    std::atomic<int> releasedBeforeTheirRun{0};
    auto submitter = [&] {
        for (int i = 0; i < 500; i++)
        {
            thread.SubmitRequest();
            // Each release must follow a run of its own: runs can never trail releases.
            if (thread.mRan.load() < returned.fetch_add(1) + 1)
                releasedBeforeTheirRun.fetch_add(1);
        }
    };
    std::thread first(submitter), second(submitter);
    first.join();
    second.join();
    EXPECT_EQ(thread.mRan.load(), 1000);
    EXPECT_EQ(releasedBeforeTheirRun.load(), 0);
    EXPECT_FALSE(thread.IsProcessing());
}

TEST(Thread, StoppingReleasesAWaitingSubmitterWithoutClaimingARun)
{
    CountingMutexThread thread;
    thread.mHold = true;
    ASSERT_TRUE(thread.Start());
    std::atomic<int> firstResult{-1}, secondResult{-1};
    std::thread first([&] { firstResult = thread.SubmitRequest(); });
    YieldUntil(thread.mEntered);
    std::thread second([&] { secondResult = thread.SubmitRequest(); });
    std::thread stopper([&] { thread.Stop(); });
    while (!thread.IsTerminating())
        ktThread::Yield();
    thread.mGate.Post();   // the request in progress finishes; the one behind it must not be claimed
    stopper.join();
    first.join();
    second.join();
    EXPECT_EQ(firstResult.load(), 1);
    EXPECT_EQ(secondResult.load(), 0);
    EXPECT_EQ(thread.mRan.load(), 1);
    EXPECT_FALSE(thread.IsProcessing());
    EXPECT_FALSE(thread.SubmitRequest());
    EXPECT_FALSE(thread.Start());   // a stopped request thread stays stopped
}

TEST(Thread, AsyncThreadLetsItsSubmitterGoAndCountsTheRequestAsPending)
{
    GatedAsyncThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.SubmitRequest());
    // Released while the request is still held at the gate, and pending from the submit on.
    EXPECT_TRUE(thread.IsProcessing());
    EXPECT_EQ(thread.mRan.load(), 0);

    // A second request waits until the thread has come back for it.
    std::atomic<bool> secondTaken{false};
    std::atomic<int> ranWhenTaken{-1};
    std::thread second([&] {
        thread.SubmitRequest();
        ranWhenTaken = thread.mRan.load();
        secondTaken = true;
    });
    while (thread.mEntered.load() < 1)
        ktThread::Yield();
    thread.mGate.Post();
    YieldUntil(secondTaken);
    second.join();
    EXPECT_EQ(ranWhenTaken.load(), 1);
    EXPECT_TRUE(thread.IsProcessing());
    thread.mGate.Post();
    while (thread.IsProcessing())
        ktThread::Yield();
    EXPECT_EQ(thread.mRan.load(), 2);
    EXPECT_EQ(thread.mIndex.load(), 1);
}

TEST(Thread, AsyncStopFinishesTheTakenRequestAndRefusesTheNext)
{
    GatedAsyncThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.SubmitRequest());
    while (thread.mEntered.load() < 1)
        ktThread::Yield();
    std::atomic<int> secondResult{-1};
    std::thread second([&] { secondResult = thread.SubmitRequest(); });
    std::thread stopper([&] { thread.Stop(); });
    while (!thread.IsTerminating())
        ktThread::Yield();
    thread.mGate.Post();
    stopper.join();
    second.join();
    EXPECT_EQ(secondResult.load(), 0);
    EXPECT_EQ(thread.mRan.load(), 1);
    EXPECT_FALSE(thread.IsProcessing());
}

TEST(Thread, RequestThreadsStoppedRightAfterStartAreJoinedAndTellTheTruth)
{
    // Stop lands anywhere: before the thread reaches its loop, before or after it takes the
    // request. Whatever the order, a submitter hears "ran" exactly when its request ran.
    int claimedButNotRun = 0, runButNotClaimed = 0;
    for (int i = 0; i < 300; i++)
    {
        GatedAsyncThread async;
        CountingMutexThread update;
        async.mHold = false;
        ASSERT_TRUE(async.Start());
        ASSERT_TRUE(update.Start());
        std::atomic<int> updateResult{-1}, asyncResult{-1};
        std::thread submitter([&] {
            updateResult = update.SubmitRequest();
            asyncResult = async.SubmitRequest();
        });
        if (i % 2)
            ktThread::Yield();
        update.Stop();
        async.Stop();
        submitter.join();
        EXPECT_FALSE(update.IsStarted());
        EXPECT_FALSE(async.IsStarted());
        EXPECT_FALSE(update.IsProcessing() || async.IsProcessing());
        claimedButNotRun += (updateResult == 1 && update.mRan == 0) + (asyncResult == 1 && async.mRan == 0);
        runButNotClaimed += (updateResult == 0 && update.mRan == 1) + (asyncResult == 0 && async.mRan == 1);
    }
    EXPECT_EQ(claimedButNotRun, 0);
    EXPECT_EQ(runButNotClaimed, 0);
    // Never started at all: destruction neither waits nor joins.
    CountingMutexThread idle;
}

namespace
{
/// A request thread started from its own constructor and then derived from once more, so the
/// object is still being built (and later torn down) around a thread that already runs.
class SelfStartingThread : public ktMutexThread
{
public:
    SelfStartingThread() : ktMutexThread("ktMutexThread", 0) { Start(); }
    void ProcessRequest(int) override { mRan++; }
    int mRan = 0;
};

class MoreDerivedThread : public SelfStartingThread
{
public:
    ~MoreDerivedThread() override { Stop(); }
    int mExtra = 3;
};
}

TEST(Thread, ARequestThreadStartedInsideConstructionWaitsForItsFirstRequest)
{
    for (int i = 0; i < 50; i++)
    {
        MoreDerivedThread thread;
        if (i % 2)
        {
            ASSERT_TRUE(thread.SubmitRequest());
            EXPECT_EQ(thread.mRan, 1);
        }
    }
    // Stopped only by the base destructor, with no request ever made: the thread never ran Run.
    for (int i = 0; i < 50; i++)
        SelfStartingThread thread;
}

namespace
{
/// The world's pairing: the trigger thread forwards each request to the update thread.
class StepThreads : public ktMutexThread, public ktAsyncThread
{
public:
    StepThreads() : ktMutexThread("ktMutexThread", 0), ktAsyncThread("ktAsyncThread", 1)
    {
        ktMutexThread::Start();
        ktAsyncThread::Start();
    }
    ~StepThreads() override
    {
        ktAsyncThread::Stop();
        ktMutexThread::Stop();
    }
    void Run(int threadIndex) override
    {
        if (threadIndex == 0)
            ktMutexThread::Run(threadIndex);
        else
            ktAsyncThread::Run(threadIndex);
    }
    void ProcessRequest(int threadIndex) override
    {
        if (threadIndex == 0)
            mSteps++;
        else
            ktMutexThread::SubmitRequest();
    }
    // Read in this order: a request leaves the trigger thread only after the update thread ran it.
    bool IsBusy() const { return ktAsyncThread::IsProcessing() || ktMutexThread::IsProcessing(); }
    int mSteps = 0;   // written by the update thread, read by the host once it is idle
};
}

TEST(Thread, AsynchronousRequestsForwardedToTheUpdateThreadStayBusyUntilTheyRan)
{
    StepThreads threads;
    for (int i = 1; i <= 300; i++)
    {
        ASSERT_TRUE(threads.ktAsyncThread::SubmitRequest());
        if (i % 3 == 0)
        {
            ASSERT_TRUE(threads.ktMutexThread::SubmitRequest());   // a synchronous step in between
        }
        while (threads.IsBusy())
            ktThread::Yield();
        ASSERT_EQ(threads.mSteps, i + i / 3);
    }
}
