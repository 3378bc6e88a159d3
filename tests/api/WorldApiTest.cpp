/*
 * Drives complete worlds through the public handle functions and checks what a host can observe:
 * memory, step lengths, callback order, threads, settings, queued destructions and body streams.
 * Callbacks write what they saw into a struct passed as user data, or into a global where the
 * callback receives none. The test body reads that record once a synchronous call, a wait or a job
 * sync has returned, which is why many recorded fields need no lock. Memory use and the memory
 * hooks belong to the process, so a test has to destroy its worlds and restore the hooks before
 * the next one checks for zero.
 */
#include "api/ktApiWorld.h"
#include "core/ktCpuFeatures.h"
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
// Reaches the engine object behind a public handle, for state that the public functions do not
// report, such as the solver model, the thread pool or the allocator.
ktApiWorld* Engine(const TolvaxWorld* world)
{
    return ktApiWorld::FromHandle(world);
}

/// What the listeners of a world saw, step by step.
struct StepLog
{
    // Guards the two vectors and the two seen pointers, which listeners may write from the update
    // thread. The tests read them without it, after the steps have ended.
    std::mutex mutex;
    std::vector<float> steps;
    // Receives one entry from RecordPre and one from RecordPost, so two steps leave four entries.
    std::vector<int> depths;
    std::atomic<int> preCount{0};
    std::atomic<int> postCount{0};
    // Raised by RecordPre and lowered by RecordPost. A value above one therefore means that a
    // second step began before the first had ended.
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    const TolvaxWorld* seenWorld = nullptr;
    void* seenUserData = nullptr;
};

// Logs the start of a step. The overlap count is taken before the lock, so a second step shows up
// in maxActive even while the first one holds the mutex.
void RecordPre(const TolvaxWorld* world, void* userData, float timestep)
{
    StepLog& log = *static_cast<StepLog*>(userData);
    // fetch_add returns the value before the addition, so one is added to count this step too.
    const int active = log.active.fetch_add(1) + 1;
    int seen = log.maxActive.load();
    // Raises maxActive to the larger value without a lock. A failed exchange reloads seen: with
    // active 2 and seen 1 the loop stores 2, but if another thread has stored 3 meanwhile, seen
    // becomes 3 and the loop ends without lowering it.
    while (active > seen && !log.maxActive.compare_exchange_weak(seen, active)) {}
    std::lock_guard<std::mutex> lock(log.mutex);
    log.steps.push_back(timestep);
    log.depths.push_back(ktApiWorld::FromHandle(world)->GetInUpdateDepth());
    log.seenWorld = world;
    log.seenUserData = userData;
    log.preCount++;
}

// Logs the end of a step. It must be paired with RecordPre on the same log, otherwise active
// drifts and maxActive loses its meaning.
void RecordPost(const TolvaxWorld* world, void* userData, float)
{
    StepLog& log = *static_cast<StepLog*>(userData);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.depths.push_back(ktApiWorld::FromHandle(world)->GetInUpdateDepth());
    }
    log.postCount++;
    // Comes last, so the step counts as active until its whole record has been written.
    log.active.fetch_sub(1);
}

// Gives both listeners the same log. The log has to outlive the steps that run with it, or be
// replaced by another call before the next step.
void Listen(const TolvaxWorld* world, StepLog& log)
{
    TolvaxWorldSetPreUpdateListenerCallback(world, RecordPre, &log);
    TolvaxWorldSetPostUpdateListenerCallback(world, RecordPost, &log);
}

/// A pre-listener that holds its step until the test opens the gate.
struct Gate
{
    // Written by the test thread and polled by the step, hence atomic.
    std::atomic<bool> open{false};
    // Tells the test that the step is really inside its pre-listener, not merely requested.
    std::atomic<bool> entered{false};
    std::atomic<int> postCount{0};
};

// Blocks the step in a yielding loop. A test that waits for this step without first setting open,
// or having another thread set it, never returns.
void HoldPre(const TolvaxWorld*, void* userData, float)
{
    Gate& gate = *static_cast<Gate*>(userData);
    gate.entered = true;
    while (!gate.open)
        std::this_thread::yield();
}

void CountPost(const TolvaxWorld*, void* userData, float)
{
    static_cast<Gate*>(userData)->postCount++;
}

// Stretches a step to at least 20 ms, so that a call made right after an asynchronous request
// finds it unfinished. It ignores its user data, so null may be registered with it.
void SleepPre(const TolvaxWorld*, void*, float)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();
}

// ---- creation and destruction ------------------------------------------------------------------

TEST(WorldApi, MemoryIsCountedWhileAWorldLivesAndReturnedAfter)
{
    EXPECT_EQ(TolvaxWorldGetVersion(), 300);
    // An absolute zero, not a difference: the count covers the whole process, so a world leaked by
    // an earlier test in the same run shows up here as well.
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
    TolvaxWorld* world = TolvaxCreate();
    ASSERT_NE(world, nullptr);
    EXPECT_GT(TolvaxGetMemoryUsed(), 0);
    TolvaxDestroy(world);
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
}

TEST(WorldApi, NewWorldDefaults)
{
    World world;
    EXPECT_EQ(TolvaxGetThreadsCount(world), 1);
    EXPECT_EQ(TolvaxGetMaxThreadsCount(world), 16);
    EXPECT_EQ(TolvaxGetCurrentDevice(world), 0);
    char name[16];
    TolvaxGetDeviceString(world, 0, name, sizeof(name));
    EXPECT_STREQ(name, "x87");
    // Runs past both ends of the ten counters 0 to 9 that the clock test reads, so out-of-range
    // indices must also give zero while no clock is set.
    for (int counter = -1; counter <= 12; counter++)
        EXPECT_EQ(TolvaxReadPerformanceTicks(world, counter), 0u) << counter;
    EXPECT_EQ(TolvaxGetBroadphaseAlgorithm(world), 0);
    EXPECT_EQ(TolvaxGetMultiThreadSolverOnSingleIsland(world), 0);
    EXPECT_EQ(Engine(world)->GetSolverModel(), 1);
    EXPECT_EQ(TolvaxWorldGetUserData(world), nullptr);
    EXPECT_EQ(TolvaxWorldGetPreUpdateListenerCallback(world), nullptr);
    EXPECT_EQ(TolvaxWorldGetPostUpdateListenerCallback(world), nullptr);
    EXPECT_EQ(TolvaxWorldGetDestructorCallback(world), nullptr);
    EXPECT_FLOAT_EQ(Engine(world)->GetMaximumTimestep(), 1.0f / 60.0f);
    EXPECT_FALSE(Engine(world)->IsUpdating());
}

namespace
{
// The destructor callback receives the world and no user data, so its findings go into globals,
// which the test resets before use.
std::atomic<int> gDestructorCalls{0};
const TolvaxWorld* gDestroyedWorld = nullptr;
// Expects four threads, so it suits only a world whose count was set to 4 before it is destroyed.
void CountDestructor(const TolvaxWorld* world)
{
    gDestructorCalls++;
    gDestroyedWorld = world;
    // The world is still whole while its callback runs.
    EXPECT_EQ(TolvaxGetThreadsCount(world), 4);
}
}

TEST(WorldApi, DestroyCallsTheDestructorCallbackOnce)
{
    gDestructorCalls = 0;
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetThreadsCount(world, 4);
    TolvaxWorldSetDestructorCallback(world, CountDestructor);
    EXPECT_EQ(TolvaxWorldGetDestructorCallback(world), CountDestructor);
    TolvaxUpdate(world, 0.01f);
    TolvaxDestroy(world);
    EXPECT_EQ(gDestructorCalls, 1);
    // Compares addresses only. The world is already gone and must not be used through either
    // pointer.
    EXPECT_EQ(gDestroyedWorld, world);
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
}

TEST(WorldApi, HandleIsTheEngineWorld)
{
    World world;
    const ktWorld* engine = Engine(world);
    // The two pointers have unrelated static types, so both are turned into const void pointers
    // before their addresses are compared.
    EXPECT_EQ(static_cast<const void*>(engine), static_cast<const void*>(static_cast<const TolvaxWorld*>(world)));
    EXPECT_EQ(engine->GetHandle(), static_cast<const TolvaxWorld*>(world));
}

TEST(WorldApi, UserDataAndListenersRoundTrip)
{
    World world;
    int data = 0;
    TolvaxWorldSetUserData(world, &data);
    EXPECT_EQ(TolvaxWorldGetUserData(world), &data);
    // The listeners are registered with the address of an int, while they would treat it as a
    // StepLog. No step may run on this world until they have been cleared again below.
    TolvaxWorldSetPreUpdateListenerCallback(world, RecordPre, &data);
    TolvaxWorldSetPostUpdateListenerCallback(world, RecordPost, &data);
    EXPECT_EQ(TolvaxWorldGetPreUpdateListenerCallback(world), RecordPre);
    EXPECT_EQ(TolvaxWorldGetPostUpdateListenerCallback(world), RecordPost);
    TolvaxWorldSetPreUpdateListenerCallback(world, nullptr, nullptr);
    TolvaxWorldSetPostUpdateListenerCallback(world, nullptr, nullptr);
    EXPECT_EQ(TolvaxWorldGetPreUpdateListenerCallback(world), nullptr);
}

namespace
{
struct HookCounts
{
    std::mutex mutex;
    // Maps each outstanding block to the size it was requested with, so a free can be checked for
    // both address and size.
    std::map<void*, int> live;
    int mallocs = 0;
    bool mismatch = false;
};
// Global because the hooks are plain functions that receive only a size, or a block and its size.
HookCounts gHooks;

// Records the block after allocating it. The map gets its own nodes from the standard allocator,
// not through these hooks, so recording does not call back into this function.
void* CountingMalloc(int size)
{
    void* block = std::malloc(size_t(size));
    std::lock_guard<std::mutex> lock(gHooks.mutex);
    gHooks.live[block] = size;
    gHooks.mallocs++;
    return block;
}

// Removes the record before releasing the block. If the block were released first, another thread
// could be handed the same address and record it, and this call would then erase the new entry.
void CountingFree(void* block, int size)
{
    {
        std::lock_guard<std::mutex> lock(gHooks.mutex);
        auto it = gHooks.live.find(block);
        // A block that was never handed out, one freed twice, and one freed with another size than
        // requested all count as a mismatch.
        if (it == gHooks.live.end() || it->second != size)
            gHooks.mismatch = true;
        else
            gHooks.live.erase(it);
    }
    std::free(block);
}
}

TEST(WorldApi, AWorldSendsAllItsSystemTrafficThroughTheHooks)
{
    // The hooks go in before the world is created and come out only after it is destroyed, so its
    // blocks are released by the hook that matches the one they came from.
    TolvaxSetMemorySystem(CountingMalloc, CountingFree);
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetThreadsCount(world, 4);
    TolvaxUpdate(world, 0.01f);
    TolvaxDestroy(world);
    TolvaxSetMemorySystem(nullptr, nullptr);
    // Without this the two checks below would also pass if the hooks had never been called.
    EXPECT_GT(gHooks.mallocs, 0);
    EXPECT_FALSE(gHooks.mismatch);
    EXPECT_TRUE(gHooks.live.empty());
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
}

namespace
{
// Number of requests still to be granted. Zero refuses all further ones, and a negative value
// grants them without limit.
int gFailAfter = -1;
// Counts down with each granted request and then stays at zero. With gFailAfter at 2, two requests
// succeed and the third and all later ones get null, as when memory has really run out.
void* FailingMalloc(int size)
{
    if (gFailAfter == 0)
        return nullptr;
    if (gFailAfter > 0)
        gFailAfter--;
    return std::malloc(size_t(size));
}
void PlainFree(void* block, int)
{
    std::free(block);
}
}

TEST(WorldApi, CreateFailsCleanlyWhenMemoryRunsOut)
{
    // Refuse the first, second, ... system request: creation gives null and leaves nothing behind.
    for (int allowed = 0; allowed < 4; allowed++)
    {
        gFailAfter = allowed;
        TolvaxSetMemorySystem(FailingMalloc, PlainFree);
        TolvaxWorld* world = TolvaxCreate();
        TolvaxSetMemorySystem(nullptr, nullptr);
        // Creation may still succeed if the allowance covers its requests. Such a world is
        // destroyed, so the count has to be zero in either case.
        if (world)
            TolvaxDestroy(world);
        EXPECT_EQ(TolvaxGetMemoryUsed(), 0) << allowed;
    }
    gFailAfter = -1;
}

// ---- the update frame --------------------------------------------------------------------------

TEST(WorldUpdate, TimestepIsClampedBeforeTheStep)
{
    struct Case
    {
        float requested;
        float expected;
    };
    // The accepted range is 0.001 to 1/60 of a second: 0.0005, zero and negative steps rise to
    // 0.001, 0.1 and 1000 fall to 0.016666668, and 0.01 passes unchanged.
    const Case cases[] = {
        {0.0005f, 0.001f},
        {0.0f, 0.001f},
        {-1.0f, 0.001f},
        {0.01f, 0.01f},
        {0.1f, 0.016666668f},
        {1000.0f, 0.016666668f},
    };
    World world;
    for (const Case& c : cases)
    {
        // A fresh log per case keeps steps[0] tied to the current request. The next pass registers
        // its own log before it updates, so the old one is not written to after it has gone.
        StepLog log;
        Listen(world, log);
        TolvaxUpdate(world, c.requested);
        ASSERT_EQ(log.steps.size(), 1u) << c.requested;
        EXPECT_EQ(log.steps[0], c.expected) << c.requested;
    }
}

TEST(WorldUpdate, NonFiniteStepRunsNothingInEitherPath)
{
    World world;
    StepLog log;
    Listen(world, log);
    // NaN compares false with every bound, so a clamp by comparisons alone need not catch it. It
    // and both infinities are to be dropped rather than turned into the shortest or longest step.
    for (float step : {kNaN, kInfinity, -kInfinity})
    {
        TolvaxUpdate(world, step);
        TolvaxUpdateAsync(world, step);
        // Must return although no step was started. A wait that counted the dropped request would
        // hang here.
        TolvaxWaitForUpdateToFinish(world);
    }
    EXPECT_EQ(log.preCount, 0);
    EXPECT_FALSE(Engine(world)->IsUpdating());
}

TEST(WorldUpdate, MinimumFrameRateIsStoredAndChangesNoStep)
{
    World world;
    TolvaxSetMinimumFrameRate(world, 30.0f);
    // The rate is held to a range of roughly 60 to 1000: 30 is raised to just under 60, and 5000
    // is lowered to just under 1000. The reported limit is the reciprocal of the stored rate.
    EXPECT_EQ(Engine(world)->GetMaximumTimestep(), 1.0f / 59.999996f);
    TolvaxSetMinimumFrameRate(world, 5000.0f);
    EXPECT_EQ(Engine(world)->GetMaximumTimestep(), 1.0f / 999.99994f);
    TolvaxSetMinimumFrameRate(world, 30.0f);

    StepLog log;
    Listen(world, log);
    TolvaxUpdate(world, 0.1f);
    TolvaxUpdate(world, 0.01f);
    ASSERT_EQ(log.steps.size(), 2u);
    // The step is still cut to the fixed limit of 0.016666668 and 0.01 stays as it is, whatever
    // rate was stored.
    EXPECT_EQ(log.steps[0], 0.016666668f);
    EXPECT_EQ(log.steps[1], 0.01f);
}

TEST(WorldUpdate, ListenersSeeTheWorldTheirDataAndDepthZero)
{
    World world;
    StepLog log;
    Listen(world, log);
    TolvaxUpdate(world, 0.004f);
    TolvaxUpdate(world, 0.008f);
    EXPECT_EQ(log.preCount, 2);
    EXPECT_EQ(log.postCount, 2);
    EXPECT_EQ(log.seenWorld, static_cast<const TolvaxWorld*>(world));
    EXPECT_EQ(log.seenUserData, &log);
    EXPECT_EQ(log.steps, (std::vector<float>{0.004f, 0.008f}));
    // Four zeros: one reading before and one after each of the two steps. The listeners thus run
    // outside the nested part that the depth counts.
    EXPECT_EQ(log.depths, (std::vector<int>{0, 0, 0, 0}));
}

namespace
{
struct Reentry
{
    // Used by ReenterFromJob only, because a job receives no world. The listener uses the one
    // passed to it.
    const TolvaxWorld* world = nullptr;
    int calls = 0;
};

// Calls back into the world from inside its own step. The tests detect a call that was not refused
// by a hang, a changed thread count, an extra listener call or a destroyed world.
void ReenterFromListener(const TolvaxWorld* world, void* userData, float)
{
    Reentry& reentry = *static_cast<Reentry*>(userData);
    // Only the first call goes on. If a nested update were to run, it would enter here again, and
    // this guard makes that show as a count of 2 instead of endless recursion.
    if (reentry.calls++ > 0)
        return;
    // Each of these would wait for the step that is calling it.
    TolvaxUpdate(world, 0.01f);
    TolvaxUpdateAsync(world, 0.01f);
    TolvaxDestroyAllBodies(world);
    TolvaxSetThreadsCount(world, 4);
    TolvaxWaitForUpdateToFinish(world);
    TolvaxDestroy(world);
}

// Makes the same kind of calls from a worker thread, where each would have to wait for the job
// that is making it.
void ReenterFromJob(void* userData, int)
{
    const TolvaxWorld* world = static_cast<Reentry*>(userData)->world;
    TolvaxUpdate(world, 0.01f);
    TolvaxUpdateAsync(world, 0.01f);
    TolvaxDestroy(world);
}
}

TEST(WorldUpdate, CallsThatWouldWaitOnTheirOwnStepAreRefused)
{
    World world;
    Reentry reentry;
    TolvaxWorldSetPreUpdateListenerCallback(world, ReenterFromListener, &reentry);
    TolvaxUpdate(world, 0.01f);
    EXPECT_EQ(reentry.calls, 1);
    // Still one thread: the request for four, made inside the listener, left no trace.
    EXPECT_EQ(TolvaxGetThreadsCount(world), 1);
    EXPECT_FALSE(Engine(world)->IsUpdating());

    TolvaxUpdateAsync(world, 0.01f);
    TolvaxWaitForUpdateToFinish(world);
    EXPECT_EQ(reentry.calls, 2);
}

TEST(WorldUpdate, CallsFromAWorkerOfTheWorldAreRefused)
{
    World world;
    StepLog log;
    Listen(world, log);
    Reentry reentry;
    reentry.world = world;
    // Workers are essential here. With one thread a job runs on the thread that dispatches it, and
    // no call would come from a worker.
    TolvaxSetThreadsCount(world, 4);
    TolvaxDispachThreadJob(world, ReenterFromJob, &reentry);
    TolvaxSyncThreadJobs(world);
    EXPECT_EQ(log.preCount, 0);
    // Shows that the refused destruction left a usable world, and that the listener does record
    // once an update is allowed.
    TolvaxUpdate(world, 0.01f);
    EXPECT_EQ(log.preCount, 1);
}

// ---- the asynchronous update -------------------------------------------------------------------

TEST(WorldUpdateAsync, ReturnsWhileTheStepIsHeldAndWaitCoversIt)
{
    World world;
    Gate gate;
    TolvaxWorldSetPreUpdateListenerCallback(world, HoldPre, &gate);
    TolvaxWorldSetPostUpdateListenerCallback(world, CountPost, &gate);
    TolvaxUpdateAsync(world, 0.01f);
    // The call has returned, yet the step cannot have ended.
    EXPECT_TRUE(Engine(world)->IsUpdating());
    // The gate is still closed, so the post-listener cannot have run, however the threads are
    // scheduled.
    EXPECT_EQ(gate.postCount, 0);

    std::atomic<bool> waitReturned{false};
    // The wait needs a thread of its own, because this one has to open the gate that the wait
    // depends on.
    std::thread waiter([&] {
        TolvaxWaitForUpdateToFinish(world);
        waitReturned = true;
        EXPECT_EQ(gate.postCount, 1);
    });
    // Ensures the step is inside HoldPre before the next check. From there until the gate opens it
    // cannot end, so the wait cannot have returned either.
    while (!gate.entered)
        std::this_thread::yield();
    EXPECT_FALSE(waitReturned);
    gate.open = true;
    waiter.join();
    EXPECT_TRUE(waitReturned);
    EXPECT_FALSE(Engine(world)->IsUpdating());
}

TEST(WorldUpdateAsync, EveryRequestRunsItsOwnStepWithoutOverlap)
{
    World world;
    StepLog log;
    Listen(world, log);
    std::vector<float> requested;
    for (int i = 1; i <= 20; i++)
    {
        // The lengths run from 0.0015 to 0.011, all different and inside the clamp range. A lost,
        // merged or reordered request therefore changes the recorded sequence.
        requested.push_back(0.0005f * float(i) + 0.001f);
        TolvaxUpdateAsync(world, requested.back());
    }
    TolvaxWaitForUpdateToFinish(world);
    EXPECT_EQ(log.preCount, 20);
    EXPECT_EQ(log.postCount, 20);
    EXPECT_EQ(log.maxActive, 1);
    std::vector<float> expected;
    for (float step : requested)
        expected.push_back(ktApiWorld::ClampTimestep(step));
    EXPECT_EQ(log.steps, expected);
}

TEST(WorldUpdateAsync, SynchronousUpdateBehindAPendingOneRunsItsOwnStep)
{
    World world;
    StepLog log;
    TolvaxWorldSetPreUpdateListenerCallback(world, SleepPre, nullptr);
    // RecordPre serves as the post-listener here, so a length is logged when its step ends.
    // Nothing lowers active in this arrangement, so maxActive says nothing about overlap.
    TolvaxWorldSetPostUpdateListenerCallback(world, RecordPre, &log);
    TolvaxUpdateAsync(world, 0.005f);
    TolvaxUpdate(world, 0.01f);
    // Both steps ended when the synchronous call returned, each with its own length.
    EXPECT_EQ(log.steps, (std::vector<float>{0.005f, 0.01f}));
    EXPECT_FALSE(Engine(world)->IsUpdating());
}

namespace
{
struct AfterStep
{
    const TolvaxWorld* world;
    std::atomic<int> postCount{0};
    // Stays at -1 if the job never ran, which differs from 0, a job that ran before the step
    // ended.
    int postCountSeenByJob = -1;
};

void CountAfterStep(const TolvaxWorld*, void* userData, float)
{
    static_cast<AfterStep*>(userData)->postCount++;
}

// Copies the number of finished steps at the moment the job runs. The copy tells whether the
// dispatch waited for the step, which the count itself no longer shows after the sync.
void RecordPostCount(void* userData, int)
{
    AfterStep& after = *static_cast<AfterStep*>(userData);
    after.postCountSeenByJob = after.postCount.load();
}

std::atomic<int> gPostCountAtDestruction{-1};
// Leads RecordPostCountAtDestruction to the counter, as a destructor callback has no user data. It
// must be set before the world is destroyed.
AfterStep* gAfterStep = nullptr;
void RecordPostCountAtDestruction(const TolvaxWorld*)
{
    gPostCountAtDestruction = gAfterStep->postCount.load();
}
}

TEST(WorldUpdateAsync, ThreadCallsWaitForARunningStep)
{
    // Covers both ways of running a job: a count of 0 becomes one thread, and the dispatching
    // thread runs the job itself, while with 4 a worker runs it.
    for (int workers : {0, 4})
    {
        World world;
        TolvaxSetThreadsCount(world, workers);
        AfterStep after;
        after.world = world;
        TolvaxWorldSetPreUpdateListenerCallback(world, SleepPre, nullptr);
        TolvaxWorldSetPostUpdateListenerCallback(world, CountAfterStep, &after);

        TolvaxUpdateAsync(world, 0.01f);
        // The dispatch has to let the sleeping step finish first, so the job sees a count of 1.
        // The sync and the change of thread count are then tried in the same way and bring it to 2
        // and 3.
        TolvaxDispachThreadJob(world, RecordPostCount, &after);
        TolvaxSyncThreadJobs(world);
        EXPECT_EQ(after.postCountSeenByJob, 1) << workers;

        TolvaxUpdateAsync(world, 0.01f);
        TolvaxSyncThreadJobs(world);
        EXPECT_EQ(after.postCount, 2) << workers;

        TolvaxUpdateAsync(world, 0.01f);
        TolvaxSetThreadsCount(world, 2);
        EXPECT_EQ(after.postCount, 3) << workers;
        EXPECT_EQ(TolvaxGetThreadsCount(world), 2);
    }
}

TEST(WorldUpdateAsync, DestroyDuringAStepWaitsForItFirst)
{
    AfterStep after;
    gAfterStep = &after;
    gPostCountAtDestruction = -1;
    TolvaxWorld* world = TolvaxCreate();
    TolvaxWorldSetPreUpdateListenerCallback(world, SleepPre, nullptr);
    TolvaxWorldSetPostUpdateListenerCallback(world, CountAfterStep, &after);
    TolvaxWorldSetDestructorCallback(world, RecordPostCountAtDestruction);
    TolvaxUpdateAsync(world, 0.01f);
    TolvaxDestroy(world);
    // The value 1 means that the step ended before the callback ran. It would be 0 if destruction
    // had overtaken the step, and -1 if the callback had never been called.
    EXPECT_EQ(gPostCountAtDestruction, 1);
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
}

// ---- threads, jobs, clock ----------------------------------------------------------------------

TEST(WorldThreads, CountIsClampedAndWorkersAreNamed)
{
    World world;
    // Counts are held to 1 to 16. The rows go up and then back down to 2, so the pool has to
    // shrink as well as grow.
    const int table[][2] = {{1, 1}, {0, 1}, {-5, 1}, {4, 4}, {40, 16}, {100, 16}, {2, 2}};
    for (const auto& row : table)
    {
        TolvaxSetThreadsCount(world, row[0]);
        EXPECT_EQ(TolvaxGetThreadsCount(world), row[1]) << row[0];
    }
    TolvaxSetThreadsCount(world, 40);
    const ktThreadPool& pool = Engine(world)->GetThreadPool();
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(std::string(pool.GetWorker(i)->GetName()), "ktThreadBee" + std::to_string(i));
}

namespace
{
struct JobLog
{
    std::atomic<int> count{0};
    std::atomic<int> running{0};
    std::atomic<int> badIndex{0};
    std::atomic<int> lastIndex{-1};
    // Not atomic: it is read after a dispatch that has already run the job on the reading thread.
    std::thread::id runner;
    // Highest index a job may be given. It is set before the first dispatch, because the workers
    // read it without a lock.
    int maxIndex = 0;
};

// Raises running first and lowers it last, so a zero after the sync shows that no job is still
// halfway through. An index outside 0 to maxIndex is counted instead of asserted on, as this runs
// on a worker.
void CountJob(void* userData, int threadIndex)
{
    JobLog& log = *static_cast<JobLog*>(userData);
    log.running++;
    if (threadIndex < 0 || threadIndex > log.maxIndex)
        log.badIndex++;
    log.lastIndex = threadIndex;
    log.count++;
    log.running--;
}

void RecordRunner(void* userData, int threadIndex)
{
    JobLog& log = *static_cast<JobLog*>(userData);
    log.runner = std::this_thread::get_id();
    log.lastIndex = threadIndex;
    log.count++;
}
}

TEST(WorldThreads, WithoutWorkersAJobRunsBeforeDispatchReturns)
{
    World world;
    for (int count : {1, 0, -5})
    {
        TolvaxSetThreadsCount(world, count);
        JobLog log;
        TolvaxDispachThreadJob(world, RecordRunner, &log);
        EXPECT_EQ(log.count, 1) << count;
        // The dispatching thread takes the part of worker 0.
        EXPECT_EQ(log.lastIndex, 0);
        EXPECT_EQ(log.runner, std::this_thread::get_id());
    }
}

TEST(WorldThreads, AThousandJobsOnFourWorkersAllRunByTheSync)
{
    World world;
    TolvaxSetThreadsCount(world, 4);
    JobLog log;
    // Four workers have the indices 0 to 3.
    log.maxIndex = 3;
    for (int i = 0; i < 1000; i++)
        TolvaxDispachThreadJob(world, CountJob, &log);
    TolvaxSyncThreadJobs(world);
    EXPECT_EQ(log.count, 1000);
    EXPECT_EQ(log.running, 0);
    EXPECT_EQ(log.badIndex, 0);
}

TEST(WorldThreads, ChangingTheCountOverAndOverNeitherHangsNorLeaks)
{
    TolvaxWorld* world = TolvaxCreate();
    for (int i = 0; i < 100; i++)
    {
        TolvaxSetThreadsCount(world, 16);
        TolvaxSetThreadsCount(world, 2);
    }
    // Ends on the full count, so the destruction below has sixteen workers to stop, not two.
    TolvaxSetThreadsCount(world, 16);
    EXPECT_EQ(TolvaxGetThreadsCount(world), 16);
    TolvaxUpdate(world, 0.01f);
    TolvaxDestroy(world);
    EXPECT_EQ(TolvaxGetMemoryUsed(), 0);
}

namespace
{
struct ListenerJobs
{
    JobLog log;
    int countAfterSync = -1;
};

// Dispatches and syncs from within a step. The sync may wait only for the jobs: if it also waited
// for the running step, it would wait for its own caller and never return.
void DispatchAndSyncInListener(const TolvaxWorld* world, void* userData, float)
{
    ListenerJobs& jobs = *static_cast<ListenerJobs*>(userData);
    for (int i = 0; i < 100; i++)
        TolvaxDispachThreadJob(world, CountJob, &jobs.log);
    TolvaxSyncThreadJobs(world);
    // Taken before the listener returns, so it proves that the jobs ended within the step and not
    // merely by the end of the update.
    jobs.countAfterSync = jobs.log.count;
}
}

TEST(WorldThreads, JobsFromInsideAStepDoNotWaitForIt)
{
    for (int workers : {0, 4})
    {
        World world;
        TolvaxSetThreadsCount(world, workers);
        ListenerJobs jobs;
        // With no workers the jobs run in place with index 0, and with four the highest index is
        // 3.
        jobs.log.maxIndex = workers > 0 ? workers - 1 : 0;
        TolvaxWorldSetPreUpdateListenerCallback(world, DispatchAndSyncInListener, &jobs);
        TolvaxUpdate(world, 0.01f);
        EXPECT_EQ(jobs.countAfterSync, 100) << workers;
        EXPECT_EQ(jobs.log.badIndex, 0) << workers;
    }
}

namespace
{
std::atomic<unsigned> gTicks{0};
// Advances by one per reading, which makes times exact: an interval equals the number of readings
// made inside it plus one.
unsigned CountingClock()
{
    return ++gTicks;
}

void ReadClockThrice(const TolvaxWorld*, void*, float)
{
    CountingClock();
    CountingClock();
    CountingClock();
}
}

TEST(WorldClock, TickCountersFollowTheHostClock)
{
    World world;
    TolvaxWorldSetPreUpdateListenerCallback(world, ReadClockThrice, nullptr);
    TolvaxWorldSetPostUpdateListenerCallback(world, ReadClockThrice, nullptr);
    // Without a host clock the counters stay at zero, even though the listeners advance gTicks
    // themselves.
    TolvaxUpdate(world, 0.01f);
    for (int counter = 0; counter < 10; counter++)
        EXPECT_EQ(TolvaxReadPerformanceTicks(world, counter), 0u) << counter;

    TolvaxSetPerformanceClock(world, CountingClock);
    TolvaxUpdate(world, 0.01f);
    const unsigned whole = TolvaxReadPerformanceTicks(world, 0);
    const unsigned pre = TolvaxReadPerformanceTicks(world, 8);
    const unsigned post = TolvaxReadPerformanceTicks(world, 9);
    // Each listener reads the clock three times between the step's two readings around it.
    EXPECT_EQ(pre, 4u);
    EXPECT_EQ(post, 4u);
    // The whole step encloses both listeners, so it takes at least 4 + 4 = 8 ticks.
    EXPECT_GE(whole, pre + post);
    EXPECT_EQ(TolvaxReadPerformanceTicks(world, 12), post);
    EXPECT_EQ(TolvaxReadPerformanceTicks(world, -1), post);

    TolvaxSetPerformanceClock(world, nullptr);
    // Removing the clock clears what was measured before, without waiting for another step.
    EXPECT_EQ(TolvaxReadPerformanceTicks(world, 0), 0u);
    TolvaxUpdate(world, 0.01f);
    EXPECT_EQ(TolvaxReadPerformanceTicks(world, 0), 0u);
}

TEST(WorldClock, ThreadTicksOutsideTheWorkersReadZero)
{
    World world;
    TolvaxSetPerformanceClock(world, CountingClock);
    EXPECT_EQ(TolvaxReadThreadPerformanceTicks(world, 0), 0u);
    TolvaxSetThreadsCount(world, 4);
    // For thread ticks an index outside the workers, here -1 and 4 with workers 0 to 3, reads
    // zero. The world's counters instead return a stored value for such an index.
    EXPECT_EQ(TolvaxReadThreadPerformanceTicks(world, -1), 0u);
    EXPECT_EQ(TolvaxReadThreadPerformanceTicks(world, 4), 0u);
}

namespace
{
struct Section
{
    const TolvaxWorld* world;
    // A plain int on purpose: only the critical section orders the host's write and the step's
    // read.
    int guarded = 0;
    int seenByStep = -1;
};

void TakeSection(const TolvaxWorld* world, void* userData, float)
{
    Section& section = *static_cast<Section*>(userData);
    TolvaxWorldCriticalSectionLock(world, 0);
    section.seenByStep = section.guarded;
    TolvaxWorldCriticalSectionUnlock(world);
}
}

TEST(WorldThreads, CriticalSectionExcludesTheHostFromAnAsynchronousStep)
{
    // No workers: the step runs on the update thread while the host thread goes on.
    World world;
    Section section;
    section.world = world;
    TolvaxWorldSetPreUpdateListenerCallback(world, TakeSection, &section);
    // Taken before the step is requested. Otherwise the listener could enter first and see 0.
    TolvaxWorldCriticalSectionLock(world, -1);
    TolvaxUpdateAsync(world, 0.01f);
    // Gives the step time to reach its own lock. If the section did not hold it back, it would now
    // read 0, before the write below.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    section.guarded = 1;
    TolvaxWorldCriticalSectionUnlock(world);
    // Comes after the unlock, because the step is blocked on the section. Waiting while still
    // holding it would hang.
    TolvaxWaitForUpdateToFinish(world);
    EXPECT_EQ(section.seenByStep, 1);
}

// ---- settings ----------------------------------------------------------------------------------

TEST(WorldSettings, StoredValuesAreClamped)
{
    World world;
    ktApiWorld& engine = *Engine(world);
    const int solver[][2] = {{-3, 0}, {0, 0}, {1, 1}, {8, 8}};
    for (const auto& row : solver)
    {
        TolvaxSetSolverModel(world, row[0]);
        EXPECT_EQ(engine.GetSolverModel(), row[1]) << row[0];
    }
    // Values outside 0 to 2 fall back to 0 and not to the nearest valid one: 3 gives 0, not 2.
    const int broadphase[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
    for (const auto& row : broadphase)
    {
        TolvaxSelectBroadphaseAlgorithm(world, row[0]);
        EXPECT_EQ(TolvaxGetBroadphaseAlgorithm(world), row[1]) << row[0];
    }
    // A switch rather than a number: any non-zero value, negative ones included, is stored as 1.
    const int parallel[][2] = {{7, 1}, {0, 0}, {-2, 1}, {1, 1}};
    for (const auto& row : parallel)
    {
        TolvaxSetMultiThreadSolverOnSingleIsland(world, row[0]);
        EXPECT_EQ(TolvaxGetMultiThreadSolverOnSingleIsland(world), row[1]) << row[0];
    }
    TolvaxSetFrictionModel(world, 3);
    EXPECT_EQ(engine.GetFrictionModel(), 3);
}

TEST(WorldSettings, DeviceIndexIsClampedToTheOfferedDevices)
{
    World world;
    // Both kinds of processor: as probed, and with SSE3 switched off.
    for (bool withoutSse3 : {false, true})
    {
        ktCpuDisableSse3(withoutSse3);
        // Asked again on each pass, since the number of devices depends on the switch just set.
        const int devices = TolvaxEnumrateDevices(world);
        EXPECT_EQ(devices, ktCpuHasSse3() ? 2 : 1);
        // The expected values follow from the device count. Index 1 selects the second device when
        // there are two, but falls back to 0 when there is only one.
        const int table[][2] = {{5, devices - 1}, {-1, 0}, {1, devices - 1}, {0, 0}, {7, devices - 1}};
        for (const auto& row : table)
        {
            TolvaxSetCurrentDevice(world, row[0]);
            EXPECT_EQ(TolvaxGetCurrentDevice(world), row[1]) << row[0];
            EXPECT_EQ(Engine(world)->GetSimdFlag(), row[1] == 1) << row[0];
        }
        char name[8];
        TolvaxGetDeviceString(world, 7, name, sizeof(name));
        EXPECT_STREQ(name, devices == 2 ? "simd" : "x87");
        TolvaxGetDeviceString(world, -4, name, sizeof(name));
        EXPECT_STREQ(name, "x87");
    }
    // The switch is not tied to this world, so later tests would run without SSE3 if it stayed on.
    ktCpuDisableSse3(false);
}

TEST(WorldSettings, DeviceStringNeverOverrunsTheBuffer)
{
    World world;
    struct Case
    {
        int size;
        const char* expected;
    };
    // The size includes the terminating zero: 3 leaves room for two characters, so the name is cut
    // to "x8", and 1 leaves room for none.
    const Case cases[] = {{1, ""}, {2, "x"}, {3, "x8"}, {4, "x87"}, {5, "x87"}};
    for (const Case& c : cases)
    {
        char buffer[8];
        // Fills the buffer with a marker that is not part of the name, so a write at or beyond the
        // given size shows up below.
        std::memset(buffer, '#', sizeof(buffer));
        TolvaxGetDeviceString(world, 0, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.size;
        for (int i = c.size; i < int(sizeof(buffer)); i++)
            EXPECT_EQ(buffer[i], '#') << c.size;
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminator, so nothing at all may be written.
    TolvaxGetDeviceString(world, 0, &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

namespace
{
struct ControlWord
{
    unsigned beforeStep = 0;
    unsigned inPost = 0;
};

void ReadControlPre(const TolvaxWorld*, void* userData, float)
{
    // _mm_getcsr reads the SSE control and status register of the calling thread, so the value
    // describes the thread that runs the step.
    static_cast<ControlWord*>(userData)->beforeStep = _mm_getcsr();
}

void ReadControlPost(const TolvaxWorld*, void* userData, float)
{
    static_cast<ControlWord*>(userData)->inPost = _mm_getcsr();
}
}

TEST(WorldUpdate, SimdDeviceRestoresTheControlWordAndKeepsItsFlag)
{
    World world;
    if (TolvaxEnumrateDevices(world) < 2)
        GTEST_SKIP() << "no SSE3 on this processor";
    TolvaxSetCurrentDevice(world, 1);
    ControlWord control;
    TolvaxWorldSetPreUpdateListenerCallback(world, ReadControlPre, &control);
    TolvaxWorldSetPostUpdateListenerCallback(world, ReadControlPost, &control);
    TolvaxUpdate(world, 0.01f);
    // Bit 15 of this register is flush-to-zero. It must be off while host code runs before the
    // step.
    EXPECT_EQ(control.beforeStep & 0x8000u, 0u);
    // The whole register has to match, not just one bit, so a change made for the step must be
    // undone before the post-listener is called.
    EXPECT_EQ(control.inPost, control.beforeStep);
    EXPECT_TRUE(Engine(world)->GetSimdFlag());
    EXPECT_EQ(TolvaxGetCurrentDevice(world), 1);
}

// ---- many worlds -------------------------------------------------------------------------------

/// Create, update twice (synchronously and asynchronously) and destroy, over and over, with a
/// given number of workers.
class WorldLifecycle : public ::testing::TestWithParam<int>
{
};

TEST_P(WorldLifecycle, CreateUpdateDestroyCyclesLeaveNoMemory)
{
    const int workers = GetParam();
    // Sixteen workers cost sixteen thread starts per cycle, so they get fewer cycles; under the
    // sanitizers, which slow thread starts tenfold, every count runs a fifth of them.
    int cycles = workers == 16 ? 200 : 1000;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    cycles /= 5;
#endif
    // Shared by all cycles, so the counts add up and an overlap in any one of them stays visible
    // in maxActive.
    StepLog log;
    for (int cycle = 0; cycle < cycles; cycle++)
    {
        TolvaxWorld* world = TolvaxCreate();
        ASSERT_NE(world, nullptr);
        TolvaxSetThreadsCount(world, workers);
        TolvaxWorldSetPreUpdateListenerCallback(world, RecordPre, &log);
        TolvaxWorldSetPostUpdateListenerCallback(world, RecordPost, &log);
        TolvaxUpdate(world, 0.01f);
        TolvaxUpdateAsync(world, 0.01f);
        // Follows the asynchronous request without a wait, so the destruction itself has to finish
        // the pending step.
        TolvaxDestroy(world);
        // Checked in every cycle and fatal, so the message names the first cycle that left memory
        // behind.
        ASSERT_EQ(TolvaxGetMemoryUsed(), 0) << "cycle " << cycle;
    }
    // Two steps per cycle: 200 cycles give 400. A step dropped by the destruction would leave the
    // count short.
    EXPECT_EQ(log.postCount, 2 * cycles);
    EXPECT_EQ(log.maxActive, 1);
}

// 0 is clamped to one thread and should behave like 1, while 16 is the largest count a world
// accepts.
INSTANTIATE_TEST_SUITE_P(Workers, WorldLifecycle, ::testing::Values(0, 1, 4, 16));

// ---- deferred destruction ----------------------------------------------------------------------

namespace
{
/// Stands for a body or a joint: something the flush destroys once.
struct Doomed
{
    // A counter rather than a flag, so a second destruction shows up as 2.
    int destroyed = 0;
};

struct Deferral
{
    ktApiWorld* world = nullptr;
    ktDeferredQueue<Doomed>* queue = nullptr;
    Doomed* objects = nullptr;
    int count = 0;
    // Collects the answers of DestroyOrDefer, two for each object, with false meaning that the
    // destruction did not happen during the call.
    std::vector<bool> destroyedAtOnce;
};

void DestroyOrDeferInListener(const TolvaxWorld*, void* userData, float)
{
    Deferral& deferral = *static_cast<Deferral*>(userData);
    for (int i = 0; i < deferral.count; i++)
    {
        // Asked twice in one step: queued once.
        for (int twice = 0; twice < 2; twice++)
            deferral.destroyedAtOnce.push_back(deferral.world->DestroyOrDefer(*deferral.queue, &deferral.objects[i], [](Doomed* d) { d->destroyed++; }));
    }
}
}

TEST(WorldDeferredQueue, QueuesEachObjectOnceAndFlushesInAddressOrder)
{
    const int baseline = TolvaxGetMemoryUsed();
    {
        // The inner scope ends the queue's life before the memory count is compared with the
        // baseline.
        ktDeferredQueue<Doomed> queue;
        Doomed objects[6];
        // Neighbouring array elements have rising addresses, so a flush in address order must
        // visit 0 to 5 whatever order they were queued in.
        const int order[] = {3, 0, 5, 1, 4, 2};
        for (int i : order)
            EXPECT_TRUE(queue.Queue(&objects[i]));
        EXPECT_FALSE(queue.Queue(&objects[2]));
        EXPECT_EQ(queue.GetCount(), 6);
        EXPECT_TRUE(queue.Contains(&objects[4]));

        std::vector<Doomed*> met;
        // The callback's answer decides what happens to an entry: true removes it, false keeps it
        // queued. Here the objects 0, 2 and 4 leave while 1, 3 and 5 stay, so 3 remain.
        queue.Flush([&](Doomed* d) {
            met.push_back(d);
            // Every other one stays for a later flush and is not met twice by this one.
            return (d - objects) % 2 == 0;
        });
        ASSERT_EQ(met.size(), 6u);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(met[i], &objects[i]);
        EXPECT_EQ(queue.GetCount(), 3);
        EXPECT_FALSE(queue.Contains(&objects[0]));
        EXPECT_TRUE(queue.Contains(&objects[1]));

        queue.Clear();
        EXPECT_EQ(queue.GetCount(), 0);
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline) << "the queue gives its memory back";
}

TEST(WorldDeferredQueue, ADestroyMayQueueMoreDuringTheFlush)
{
    const int baseline = TolvaxGetMemoryUsed();
    {
        ktDeferredQueue<Doomed> queue;
        Doomed objects[4];
        queue.Queue(&objects[1]);
        int calls = 0;
        queue.Flush([&](Doomed* d) {
            calls++;
            d->destroyed++;
            // A destructor callback asking for its neighbours: below and above the walk.
            if (d == &objects[1])
            {
                queue.Queue(&objects[0]);
                queue.Queue(&objects[3]);
            }
            return true;
        });
        // Both additions are handled by the same flush, although one lies before the position
        // already reached. Object 2 is never queued, so the calls are those for 1, 0 and 3.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(objects[0].destroyed + objects[1].destroyed + objects[3].destroyed, 3)
            << "destroyed: " << objects[0].destroyed << ", " << objects[1].destroyed << ", " << objects[3].destroyed;
        EXPECT_EQ(queue.GetCount(), 0);
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline) << "the queue gives its memory back";
}

TEST(WorldDeferredQueue, ConcurrentQueueingKeepsEveryObjectOnce)
{
    const int baseline = TolvaxGetMemoryUsed();
    {
        ktDeferredQueue<Doomed> queue;
        // Sized once and not changed afterwards, because the queue identifies objects by their
        // addresses.
        std::vector<Doomed> objects(500);
        std::atomic<int> accepted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                for (Doomed& d : objects)
                    if (queue.Queue(&d))
                        accepted++;
            });
        for (std::thread& thread : threads)
            thread.join();
        // Eight threads make 4000 requests in all, and for each of the 500 objects just one of its
        // eight requests may be accepted.
        EXPECT_EQ(accepted, 500);
        EXPECT_EQ(queue.GetCount(), 500);
        queue.Flush([](Doomed* d) { d->destroyed++; return true; });
        for (const Doomed& d : objects)
            EXPECT_EQ(d.destroyed, 1);
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline) << "the queue gives its memory back";
}

TEST(WorldDeferredQueue, RequestsTakeNothingFromTheWorldsMemory)
{
    // Hosts ask while an asynchronous step allocates from the world's memory, which takes no lock
    // of its own, and force callbacks ask beside bodies made under the world's critical section:
    // what the queue keeps must come from elsewhere.
    World world;
    Collision box(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
    std::vector<const TolvaxBody*> bodies;
    for (int i = 0; i < 600; i++)
        bodies.push_back(TolvaxCreateBody(world, box, host::Placement(2.0f * float(i), 0.0f, 0.0f).m));
    // A first step grows the step's own lists.
    TolvaxUpdate(world, 0.01f);
    const int64_t before = Engine(world)->GetAllocator()->GetBytesInUse();
    // The listener below must convert to a plain function pointer, so it cannot capture the list
    // and reaches it through this static pointer.
    static std::vector<const TolvaxBody*>* doomed;
    doomed = &bodies;
    TolvaxWorldSetPreUpdateListenerCallback(world, [](const TolvaxWorld* w, void*, float) {
        for (const TolvaxBody* body : *doomed)
            TolvaxDestroyBody(w, body);
    }, nullptr);
    int64_t during = -1;
    // Reads the count after the 600 requests, while the bodies still exist. Entries taken from the
    // world's memory would raise it, and bodies destroyed too early would lower it.
    TolvaxWorldSetPostUpdateListenerCallback(world, [](const TolvaxWorld* w, void* userData, float) {
        *static_cast<int64_t*>(userData) = Engine(w)->GetAllocator()->GetBytesInUse();
    }, &during);
    TolvaxUpdate(world, 0.01f);
    EXPECT_EQ(during, before) << "600 queued bodies took memory of the world";
    // The bodies are gone by the time the update returns, with no further call from the host.
    EXPECT_EQ(TolvaxWorldGetBodyCount(world), 0);
}

TEST(WorldDeferredQueue, DestructionsAskedForDuringAStepWaitForItsEnd)
{
    World world;
    ktApiWorld& engine = *Engine(world);
    ktDeferredQueue<Doomed> queue;
    Doomed objects[3];
    Deferral deferral{&engine, &queue, objects, 3, {}};
    TolvaxWorldSetPreUpdateListenerCallback(world, DestroyOrDeferInListener, &deferral);
    TolvaxUpdate(world, 0.01f);
    // Three objects asked for twice give six answers, none of which destroyed anything. The queue
    // still holds three entries.
    EXPECT_EQ(deferral.destroyedAtOnce, std::vector<bool>(6, false));
    EXPECT_EQ(queue.GetCount(), 3);
    for (const Doomed& d : objects)
        EXPECT_EQ(d.destroyed, 0);

    // Between steps the world is idle: the flush destroys, and a new request destroys at once.
    engine.FlushDeferred(queue, true, [](Doomed* d) { d->destroyed++; });
    for (const Doomed& d : objects)
        EXPECT_EQ(d.destroyed, 1);
    Doomed late;
    EXPECT_TRUE(engine.DestroyOrDefer(queue, &late, [](Doomed* d) { d->destroyed++; }));
    EXPECT_EQ(late.destroyed, 1);
}

TEST(WorldDeferredQueue, AFlushDuringAnAsynchronousStepKeepsWhatMustWait)
{
    World world;
    ktApiWorld& engine = *Engine(world);
    ktDeferredQueue<Doomed> queue;
    Gate gate;
    TolvaxWorldSetPreUpdateListenerCallback(world, HoldPre, &gate);
    TolvaxUpdateAsync(world, 0.01f);
    // The step has been handed over but may not have started: the world already counts as updating.
    Doomed body;
    EXPECT_FALSE(engine.DestroyOrDefer(queue, &body, [](Doomed* d) { d->destroyed++; }));
    // Called while the step is pending, this has to leave the entry in place: the body stays
    // untouched and the count stays at 1.
    engine.FlushDeferred(queue, true, [](Doomed* d) { d->destroyed++; });
    EXPECT_EQ(body.destroyed, 0);
    EXPECT_EQ(queue.GetCount(), 1);
    // Must come before the wait, since HoldPre does not let the step end while the gate is closed.
    gate.open = true;
    TolvaxWaitForUpdateToFinish(world);
    engine.FlushDeferred(queue, true, [](Doomed* d) { d->destroyed++; });
    EXPECT_EQ(body.destroyed, 1);
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(WorldApi, DestroyingAWorldFreesTheShapesTheHostStillHolds)
{
    const int baseline = TolvaxGetMemoryUsed();
    TolvaxWorld* world = TolvaxCreate();
    ASSERT_NE(world, nullptr);
    // Five points of three floats each, 12 bytes apart, which is the stride passed to the hull
    // below.
    const float cloud[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    // Handles the host never destroys: they die with their world, their memory with it.
    EXPECT_NE(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr), nullptr);
    EXPECT_NE(TolvaxCreateCapsule(world, 1, 2, 0, nullptr), nullptr);
    EXPECT_NE(TolvaxCreateConvexHull(world, 5, cloud, 12, 0, 0, nullptr), nullptr);
    EXPECT_GT(TolvaxGetMemoryUsed(), baseline);
    TolvaxDestroy(world);
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline);
}

namespace
{
/// Bodies of a world written as one stream with an id of the host's per body, and read back.
struct BodyArrayHost
{
    // Writes the four bytes that ReadId takes back. The two have to agree on the size, or what
    // follows in the stream is read from the wrong place.
    static void WriteId(const TolvaxBody* body, TolvaxSerializeCallback write, void* handle)
    {
        // The user data pointer carries the number itself and points to nothing, so it must never
        // be dereferenced.
        const int id = int(reinterpret_cast<intptr_t>(TolvaxBodyGetUserData(body)));
        write(handle, &id, int(sizeof(id)));
    }
    static void ReadId(const TolvaxBody* body, TolvaxDeserializeCallback read, void* handle)
    {
        int id = 0;
        read(handle, &id, int(sizeof(id)));
        TolvaxBodySetUserData(body, reinterpret_cast<void*>(intptr_t(id)));
        // Gives the new body its gravity while it is being read, so the copies can be seen to fall
        // afterwards.
        TolvaxBodySetForceAndTorqueCallback(body, host::ApplyGravity);
    }
};

// Follows the world's list until it returns null, so a world without bodies gives an empty vector.
std::vector<const TolvaxBody*> BodiesOf(const TolvaxWorld* world)
{
    std::vector<const TolvaxBody*> bodies;
    for (const TolvaxBody* body = TolvaxWorldGetFirstBody(world); body; body = TolvaxWorldGetNextBody(world, body))
        bodies.push_back(body);
    return bodies;
}

// Copies the bytes instead of casting, so the offset need not be aligned. The stream must hold at
// least offset + 4 bytes, which the callers check first.
int32_t WordAt(const ByteStream& stream, size_t offset)
{
    int32_t word;
    std::memcpy(&word, stream.bytes.data() + offset, sizeof(word));
    return word;
}
}

TEST(WorldBodyArray, BodiesReadBackWhereTheyWereWithTheirShapesWrittenOnce)
{
    World source;
    Collision box(TolvaxCreateBox(source, 1.0f, 2.0f, 3.0f, 0, nullptr));
    Collision sphere(TolvaxCreateSphere(source, 0.5f, 0, nullptr));
    std::vector<const TolvaxBody*> bodies;
    for (int i = 0; i < 3; i++)
    {
        // Bodies 0 and 2 use the box and body 1 the sphere, so the stream has one shared shape and
        // one used once.
        const TolvaxBody* body = TolvaxCreateBody(source, i == 1 ? sphere.Get() : box.Get(), host::Placement(2.0f * float(i), 1.0f, 0.5f).m);
        TolvaxBodySetMassMatrix___(body, 2.0f + float(i), 1.0f, 2.0f, 3.0f);
        const float velocity[3] = {1.0f, float(i), -2.0f}, omega[3] = {0.0f, 0.5f, float(i)};
        TolvaxBodySetVelocity(body, velocity);
        TolvaxBodySetOmega(body, omega);
        TolvaxBodySetContinuousCollisionMode(body, unsigned(i == 2));
        TolvaxBodySetUserData(body, reinterpret_cast<void*>(intptr_t(10 + i)));
        bodies.push_back(body);
    }
    ByteStream stream;
    TolvaxSerializeBodyArray(source, bodies.data(), int(bodies.size()), BodyArrayHost::WriteId, ByteStream::Write, &stream);
    ASSERT_GT(stream.bytes.size(), 12u);
    EXPECT_EQ(WordAt(stream, 8), 2) << "two bodies share the box: two shapes in the table";

    World target;
    stream.readAt = 0;
    ASSERT_EQ(TolvaxDeserializeBodyArray(target, BodyArrayHost::ReadId, ByteStream::Read, &stream), 3);
    // Keyed by the host's id, so the test does not depend on the order in which the target lists
    // its bodies. A lost or repeated id makes the map smaller than 3.
    std::map<int, const TolvaxBody*> read;
    for (const TolvaxBody* body : BodiesOf(target))
        read[int(reinterpret_cast<intptr_t>(TolvaxBodyGetUserData(body)))] = body;
    ASSERT_EQ(read.size(), 3u);
    for (int i = 0; i < 3; i++)
    {
        const TolvaxBody* copy = read[10 + i];
        ASSERT_NE(copy, nullptr) << i;
        float a[16], b[16];
        TolvaxBodyGetMatrix(bodies[size_t(i)], a);
        TolvaxBodyGetMatrix(copy, b);
        for (int k = 0; k < 16; k++)
            EXPECT_FLOAT_EQ(a[k], b[k]) << i << " matrix " << k;
        float m0[4], m1[4];
        TolvaxBodyGetMassMatrix(bodies[size_t(i)], &m0[0], &m0[1], &m0[2], &m0[3]);
        TolvaxBodyGetMassMatrix(copy, &m1[0], &m1[1], &m1[2], &m1[3]);
        TolvaxBodyGetVelocity(bodies[size_t(i)], a);
        TolvaxBodyGetVelocity(copy, b);
        // Placed behind the velocity: elements 0 to 2 hold the velocity and 3 to 5 the angular
        // velocity, which is why the later loop compares six values.
        TolvaxBodyGetOmega(bodies[size_t(i)], a + 3);
        TolvaxBodyGetOmega(copy, b + 3);
        // Masses and velocities must match exactly, whereas the matrices above may differ by a few
        // units in the last place.
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(m0[k], m1[k]) << i << " mass " << k;
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(a[k], b[k]) << i << " velocity " << k;
        EXPECT_EQ(TolvaxBodyGetContinuousCollisionMode(copy), i == 2 ? 1 : 0);
        EXPECT_EQ(TolvaxBodyGetSleepState(copy), 0);
    }
    // The copies move as bodies of their world: the force callback the host gave them pulls them down.
    float before[16], after[16];
    TolvaxBodyGetMatrix(read[10], before);
    host::RunSteps(target, 10);
    TolvaxBodyGetMatrix(read[10], after);
    // Element 13 is the y part of the translation, the direction in which the bodies fall.
    EXPECT_LT(after[13], before[13]);
}

TEST(WorldBodyArray, TheFileFormHoldsTheMarkersTheCountsAndATagPerBody)
{
    // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/tolvaxBodyArrayXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed: the serializer opens the file itself, and this descriptor would
    // otherwise stay open.
    close(fd);
    // Reads the file anew on each call. If it cannot be opened the stream stays empty.
    const auto fileBytes = [&] {
        ByteStream stream;
        if (std::FILE* file = std::fopen(path, "rb"))
        {
            // The character is kept in an int, so that the byte 0xFF stays distinct from EOF.
            for (int c; (c = std::fgetc(file)) != EOF;)
                stream.bytes.push_back(uint8_t(c));
            std::fclose(file);
        }
        return stream;
    };
    World empty;
    ASSERT_EQ(TolvaxSerializeToFile(empty, path), 1);
    ByteStream none = fileBytes();
    // An empty world still writes four words of four bytes. The last two, at offsets 8 and 12, are
    // the counts and are both zero.
    ASSERT_EQ(none.bytes.size(), 16u);
    EXPECT_EQ(WordAt(none, 8), 0);
    EXPECT_EQ(WordAt(none, 12), 0);

    World world;
    Collision box(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
    const TolvaxBody* body = TolvaxCreateBody(world, box, host::Placement(0.0f, 3.0f, 0.0f).m);
    TolvaxBodySetMassMatrix___(body, 1.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(TolvaxSerializeToFile(world, path), 1);
    ByteStream one = fileBytes();
    // Static because the reader below must have no captures to be passed as a plain function.
    static std::string tag;
    tag.clear();
    const auto readTag = [](const TolvaxBody*, TolvaxDeserializeCallback read, void* handle) {
        int length = 0;
        read(handle, &length, int(sizeof(length)));
        char text[20] = {};
        // Any other length leaves the text zeroed and the tag empty, so the comparison fails
        // without a read beyond the 20 bytes.
        if (length == 20)
            read(handle, text, 20);
        // The name has 17 characters in a field of 20. strnlen stops at the first zero, and also
        // at the end of the field if there is none.
        tag.assign(text, strnlen(text, sizeof(text)));
    };
    World target;
    EXPECT_EQ(TolvaxDeserializeBodyArray(target, readTag, ByteStream::Read, &one), 1);
    EXPECT_EQ(tag, "TolvaxGravityBody");
    EXPECT_EQ(TolvaxWorldGetBodyCount(target), TolvaxWorldGetBodyCount(world));
    std::remove(path);
    // A file that cannot be opened is reported as 0, in contrast to the 1 of a successful write.
    EXPECT_EQ(TolvaxSerializeToFile(world, "/nonexistent-directory/bodies"), 0);
}

TEST(WorldBodyArray, TruncatedAndCorruptStreamsAddOnlyWhatReadsBack)
{
    World source;
    Collision box(TolvaxCreateBox(source, 1.0f, 1.0f, 1.0f, 0, nullptr));
    Collision hull = [&] {
        const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
        return Collision(TolvaxCreateConvexHull(source, 5, points, 12, 0.0f, 0, nullptr));
    }();
    std::vector<const TolvaxBody*> bodies;
    for (int i = 0; i < 4; i++)
    {
        bodies.push_back(TolvaxCreateBody(source, (i & 1) ? hull.Get() : box.Get(), host::Placement(3.0f * float(i), 0.0f, 0.0f).m));
        TolvaxBodySetMassMatrix___(bodies.back(), 1.0f, 1.0f, 1.0f, 1.0f);
    }
    ByteStream whole;
    TolvaxSerializeBodyArray(source, bodies.data(), int(bodies.size()), BodyArrayHost::WriteId, ByteStream::Write, &whole);
    // Taken while the source world, its shapes and its bodies exist, so only what the trials add
    // is measured.
    const int before = TolvaxGetMemoryUsed();
    // A body is added once its record and collision have been read, so a cut stream gives the
    // bodies before the cut, more the later the cut, and none from a cut inside the shape table.
    int last = 0;
    // 13 is not a multiple of four, so the cuts fall inside words as well as between them. The
    // last cut may lie short of the full length, which is why the whole stream is read separately
    // afterwards.
    for (size_t cut = 0; cut <= whole.bytes.size(); cut += 13)
    {
        World target;
        ByteStream truncated = Truncated(whole, std::min(cut, whole.bytes.size()));
        const int added = TolvaxDeserializeBodyArray(target, BodyArrayHost::ReadId, ByteStream::Read, &truncated);
        EXPECT_GE(added, last) << cut;
        // The returned number has to agree with the world, so no half-read body may be left in it.
        EXPECT_EQ(TolvaxWorldGetBodyCount(target), added) << cut;
        last = added;
    }
    {
        World target;
        whole.readAt = 0;
        EXPECT_EQ(TolvaxDeserializeBodyArray(target, BodyArrayHost::ReadId, ByteStream::Read, &whole), 4);
    }
    // A fixed seed repeats the same choices on every run, so a failing trial can be reproduced.
    srandom(7);
    for (int trial = 0; trial < 60; trial++)
    {
        World target;
        ByteStream corrupt = whole;
        for (int flips = 0; flips < 3; flips++)
            corrupt.bytes[size_t(random()) % corrupt.bytes.size()] ^= uint8_t(1u << (random() % 8));
        const int added = TolvaxDeserializeBodyArray(target, BodyArrayHost::ReadId, ByteStream::Read, &corrupt);
        EXPECT_GE(added, 0);
        EXPECT_LE(added, 4);
        host::RunSteps(target, 2);
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), before) << "every world and shape of the trials is gone";
}
