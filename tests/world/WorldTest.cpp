/*
 * Checks the rules of ktWorld itself: its starting values and tables, its counters, its shape
 * cache, and the thread that runs its steps. Most tests share a fixture that builds a world in a
 * private allocator, starts its threads and, on teardown, deletes the world and expects no bytes
 * left in use. The step test plants a listener that tries forbidden calls from inside a step and
 * records the answers for the test to check afterwards. The final test makes its own worlds, to
 * destroy them right after their threads start.
 */
#include "collision/ktCollisionInstance.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
/// An engine world in an allocator of its own, for the class's own rules.
class WorldFrame : public ::testing::Test
{
protected:
    WorldFrame() : mWorld(new (&mAllocator) ktWorld(&mAllocator)) { mWorld->StartThreads(); }
    ~WorldFrame() override
    {
        delete mWorld;
        // Must follow the delete. It also makes each test here a leak check: a shape left
        // unreleased could show up as bytes in use.
        EXPECT_EQ(mAllocator.GetBytesInUse(), 0);
    }

    // Declared before mWorld because members are initialized in declaration order and the world is
    // built inside this allocator.
    ktMemoryAllocator mAllocator;
    ktWorld* mWorld;
};
}

TEST_F(WorldFrame, StartsIdleWithItsDefaults)
{
    ASSERT_TRUE(mWorld->HasThreads());
    EXPECT_FALSE(mWorld->IsUpdating());
    // The caller here is the test's own thread, not the one that runs steps.
    EXPECT_FALSE(mWorld->IsWorldThread());
    EXPECT_EQ(mWorld->GetInUpdateDepth(), 0);
    EXPECT_EQ(mWorld->GetSolverModel(), 1);
    EXPECT_EQ(mWorld->GetFrictionModel(), 0);
    EXPECT_EQ(mWorld->GetMultiThreadSolverOnSingleIsland(), 0);
    EXPECT_EQ(mWorld->GetBroadphaseAlgorithm(), 0);
    EXPECT_EQ(mWorld->GetCurrentDevice(), 0);
    EXPECT_FALSE(mWorld->GetSimdFlag());
    EXPECT_EQ(mWorld->GetThreadsCount(), 1);
    EXPECT_EQ(mWorld->GetFreezeAccelerationThreshold2(), 0.01f);
    EXPECT_EQ(mWorld->GetFreezeVelocityThreshold2(), 0.001f);
    EXPECT_EQ(mWorld->GetAllocator(), &mAllocator);
    // The request threads carry the names and indices the step relies on.
    EXPECT_STREQ(static_cast<ktMutexThread*>(mWorld)->GetName(), "ktMutexThread");
    // The world has two thread bases, each with its own name and index; the cast selects which one
    // is asked.
    EXPECT_EQ(static_cast<ktMutexThread*>(mWorld)->GetThreadIndex(), 0);
    EXPECT_STREQ(static_cast<ktAsyncThread*>(mWorld)->GetName(), "ktAsyncThread");
    EXPECT_EQ(static_cast<ktAsyncThread*>(mWorld)->GetThreadIndex(), 1);
}

TEST_F(WorldFrame, SleepLevelsFollowTheirProgression)
{
    const ktSleepLevel& first = mWorld->GetSleepLevel(0);
    EXPECT_EQ(first.mMaxForce2, 0.01f);
    EXPECT_EQ(first.mMaxTorque2, 0.01f);
    EXPECT_EQ(first.mMaxVelocity2, 0.001f);
    EXPECT_EQ(first.mMaxOmega2, 0.001f);
    EXPECT_EQ(first.mSteps, 1);
    // Rows 1 to 6 grow by 1.5, 1.4, 1.5 and 1.5 and by 7 steps; 1e-6 allows for the decimal literals.
    for (int row = 1; row < 7; row++)
    {
        const ktSleepLevel& before = mWorld->GetSleepLevel(row - 1);
        const ktSleepLevel& level = mWorld->GetSleepLevel(row);
        EXPECT_NEAR(level.mMaxForce2 / before.mMaxForce2, 1.5, 1e-6) << row;
        EXPECT_NEAR(level.mMaxTorque2 / before.mMaxTorque2, 1.4, 1e-6) << row;
        EXPECT_NEAR(level.mMaxVelocity2 / before.mMaxVelocity2, 1.5, 1e-6) << row;
        EXPECT_NEAR(level.mMaxOmega2 / before.mMaxOmega2, 1.5, 1e-6) << row;
        EXPECT_EQ(level.mSteps, before.mSteps + 7) << row;
    }
    // The last row is the loosest: the next force bounds of the progression times 100.
    const ktSleepLevel& sixth = mWorld->GetSleepLevel(6);
    // Only the force and torque bounds continue the progression: 0.01 * 1.5^7 * 100 = 17.0859375.
    // The velocity and omega bounds and the step count are set apart; row 6 has 1 + 6 * 7 = 43
    // steps, this one 357.
    const ktSleepLevel& last = mWorld->GetSleepLevel(7);
    EXPECT_NEAR(last.mMaxForce2, sixth.mMaxForce2 * 1.5 * 100.0, 1e-5);
    EXPECT_NEAR(last.mMaxTorque2, sixth.mMaxTorque2 * 1.4 * 100.0, 1e-5);
    EXPECT_EQ(last.mMaxForce2, 17.0859375f);
    EXPECT_EQ(last.mMaxTorque2, 10.541349f);
    EXPECT_EQ(last.mMaxVelocity2, 0.25f);
    EXPECT_EQ(last.mMaxOmega2, 0.1f);
    EXPECT_EQ(last.mSteps, 357);
}

TEST_F(WorldFrame, ShapePairTableMarksThePairsTheNarrowPhaseHandles)
{
    for (int row = 0; row < ktWorld::kShapePairTableSize; row++)
        for (int column = 0; column < ktWorld::kShapePairTableSize; column++)
        {
            // Up to row 5 only columns below the diagonal are marked, and later rows mark columns
            // 0 to 5. So (3, 2) is set but (2, 3) and (3, 3) are not: no pair is marked in both
            // orders.
            const bool expected = row <= 5 ? column < row : column <= 5;
            EXPECT_EQ(mWorld->GetShapePairEntry(row, column) != 0, expected) << row << ", " << column;
        }
}

TEST_F(WorldFrame, StampsAndBodyIdsAdvanceByTheirOwnStrides)
{
    EXPECT_EQ(mWorld->GetBroadphaseStamp(), 0u);
    EXPECT_EQ(mWorld->GetIslandStamp(), 0u);
    EXPECT_EQ(mWorld->AdvanceBroadphaseStamp(), 1u);
    // Each advance returns the new value, and island stamps move by 2 where broadphase stamps move
    // by 1.
    EXPECT_EQ(mWorld->AdvanceIslandStamp(), 2u);
    EXPECT_EQ(mWorld->AdvanceIslandStamp(), 4u);

    // Ids handed out from several threads at once are all different.
    std::vector<uint32_t> ids(4000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            // Each thread fills its own block of 1000 slots, so the vector needs no lock. The
            // index t is captured by value because the loop changes it while threads run.
            for (int i = 0; i < 1000; i++)
                ids[t * 1000 + i] = mWorld->NextBodyId();
        });
    for (std::thread& thread : threads)
        thread.join();
    // Once sorted, the ids must read 2 to 4001, which rules out gaps as well as duplicates.
    std::sort(ids.begin(), ids.end());
    // The world's sentinel body took id 1.
    for (int i = 0; i < 4000; i++)
        EXPECT_EQ(ids[i], uint32_t(i + 2));
}

TEST_F(WorldFrame, PerformanceCounterIndexIsLimitedToNine)
{
    for (int counter : {-1, 9, 10, 12, 1 << 30})
        EXPECT_EQ(mWorld->ReadPerformanceTicks(counter), 0u) << counter;
}

TEST_F(WorldFrame, SharesShapesThroughItsCache)
{
    // The sentinel body's null shape is cached from the start.
    const int before = mWorld->GetCachedShapeCount();
    ktCollisionInstance* first = mWorld->CreateBox(1, 2, 3, 0, ktIdentityMatrix());
    ktCollisionInstance* second = mWorld->CreateBox(1, 2, 3, 0, ktIdentityMatrix());
    ASSERT_TRUE(first && second);
    // Equal dimensions give two instances around one shared child, so the cache grows by one
    // entry, not two.
    EXPECT_EQ(first->GetChild(), second->GetChild());
    EXPECT_EQ(mWorld->GetCachedShapeCount(), before + 1);
    first->Release();
    second->Release();
    // The entry leaves the cache once both instances are released.
    EXPECT_EQ(mWorld->GetCachedShapeCount(), before);
}

namespace
{
struct StepSeen
{
    // Set before the step, because the listener makes its calls through it. The flags start false,
    // so a listener that did not run fails the test.
    ktWorld* world = nullptr;
    int steps = 0;
    bool onWorldThread = false;
    bool reentryRefused = false;
    bool threadsRefused = false;
    bool destroyRefused = false;
};

void SeeStep(const TolvaxWorld*, void* userData, float)
{
    StepSeen& seen = *static_cast<StepSeen*>(userData);
    seen.steps++;
    seen.onWorldThread = seen.world->IsWorldThread();
    // UpdateAsync is tried only if Update was refused. Both must be, since this thread is the one
    // that would have to carry out the new step.
    seen.reentryRefused = !seen.world->Update(0.01f) && !seen.world->UpdateAsync(0.01f);
    seen.threadsRefused = !seen.world->SetThreadsCount(4);
    seen.destroyRefused = !seen.world->DestroyAllBodies();
}
}

TEST_F(WorldFrame, StepRunsOnTheUpdateThreadWhichCannotWaitForItself)
{
    StepSeen seen;
    seen.world = mWorld;
    mWorld->SetPreUpdateListener(SeeStep, &seen);
    EXPECT_TRUE(mWorld->Update(0.01f));
    // Readable without further waiting because Update returns only after the step has run.
    EXPECT_EQ(seen.steps, 1);
    EXPECT_EQ(mWorld->GetTimestep(), 0.01f);
    EXPECT_TRUE(seen.onWorldThread);
    EXPECT_TRUE(seen.reentryRefused);
    EXPECT_TRUE(seen.threadsRefused);
    EXPECT_TRUE(seen.destroyRefused);
    // The refused request for 4 threads must have left the count alone.
    EXPECT_EQ(mWorld->GetThreadsCount(), 1);
}

TEST(WorldThreadsStart, AWorldDestroyedStraightAfterConstructionJoinsItsThreads)
{
    ktMemoryAllocator allocator;
    // Repeated because the overlap of thread start and destruction varies from run to run. One
    // allocator serves all 200 worlds, so a leak in any round shows in the final check.
    for (int i = 0; i < 200; i++)
    {
        ktWorld* world = new (&allocator) ktWorld(&allocator);
        EXPECT_TRUE(world->StartThreads());
        delete world;
    }
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
}
