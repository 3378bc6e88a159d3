/*
 * Runs small worlds and checks what a host can observe: that gravity comes only from a force
 * callback, that an update does at most one largest step, which threads the callbacks run on, and
 * what a hull of very few points gives. AddUnitBox supplies the falling or floating bodies. For
 * the thread test, the callbacks report through the global gSeen, which has to point at a live
 * record while a world with those callbacks is updated.
 */
#include "tests/support/HostWorld.h"
#include "tests/support/HostHandles.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

// What the header's preamble promises a host, checked the way a host would meet it.
namespace
{
using namespace host;

const TolvaxBody* AddUnitBox(const TolvaxWorld* world, float height, bool withGravity)
{
    // This handle ends with the function, while the body keeps using the shape.
    Collision box(TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr));
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.0f, height, 0.0f, 1};
    const TolvaxBody* body = TolvaxCreateBody(world, box, matrix);
    TolvaxBodySetMassProperties(body, 1.0f, box);
    if (withGravity)
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    return body;
}
}

TEST(HostGuide, WithoutAForceCallbackABodyFloatsAndFallsAsleep)
{
    World world;
    const TolvaxBody* body = AddUnitBox(world, 5.0f, false);
    EXPECT_EQ(TolvaxBodyGetAutoSleep(body), 1) << "auto-sleep is on for a new body";
    for (int n = 0; n < 120; n++)
        TolvaxUpdate(world, kStep);
    float matrix[16];
    TolvaxBodyGetMatrix(body, matrix);
    // Compared exactly: after 120 steps, two seconds, the body must not have moved at all.
    EXPECT_EQ(matrix[13], 5.0f) << "there is no world gravity";
    EXPECT_EQ(TolvaxBodyGetSleepState(body), 1);
}

TEST(HostGuide, AFrameLongerThanTheLargestStepIsSimulatedAsOneStepOfIt)
{
    // Thirty frames of 1/30 s move a falling box exactly as thirty of 1/60 s: half a second, not one.
    World slow, fast;
    const TolvaxBody* slowBox = AddUnitBox(slow, 50.0f, true);
    const TolvaxBody* fastBox = AddUnitBox(fast, 50.0f, true);
    for (int n = 0; n < 30; n++)
    {
        TolvaxUpdate(slow, 1.0f / 30.0f);
        TolvaxUpdate(fast, 1.0f / 60.0f);
    }
    float slowMatrix[16], fastMatrix[16];
    TolvaxBodyGetMatrix(slowBox, slowMatrix);
    TolvaxBodyGetMatrix(fastBox, fastMatrix);
    EXPECT_EQ(std::memcmp(slowMatrix, fastMatrix, sizeof(slowMatrix)), 0);
    // Half a second of free fall is 0.5 * 10 * 0.25 = 1.25 m; with 0.1 for stepping error the
    // limit is 1.35 m.
    EXPECT_LT(50.0f - slowMatrix[13], 0.5f * kGravity * 0.5f * 0.5f + 0.1f) << "well short of the 5 m of a full second";
}

namespace
{
struct ThreadSeen
{
    std::thread::id host;
    // Atomic because force callbacks may run on several workers at once.
    std::atomic<int> onHost{0};
    std::atomic<int> calls{0};
};
// The force callback has no user-data argument, so the record is reached through a global.
ThreadSeen* gSeen = nullptr;

void NoteThread()
{
    gSeen->calls++;
    if (std::this_thread::get_id() == gSeen->host)
        gSeen->onHost++;
}

void GravityNotingThread(const TolvaxBody* body, float timestep, int threadIndex)
{
    NoteThread();
    ApplyGravity(body, timestep, threadIndex);
}

void ListenerNotingThread(const TolvaxWorld*, void*, float) { NoteThread(); }
}

TEST(HostGuide, StepCallbacksNeverRunOnTheHostThread)
{
    for (int workers : {0, 4})
    {
        World world;
        ThreadSeen seen;
        seen.host = std::this_thread::get_id();
        gSeen = &seen;
        TolvaxSetThreadsCount(world, workers);
        TolvaxWorldSetPreUpdateListenerCallback(world, ListenerNotingThread, nullptr);
        TolvaxWorldSetPostUpdateListenerCallback(world, ListenerNotingThread, nullptr);
        for (int i = 0; i < 8; i++)
            TolvaxBodySetForceAndTorqueCallback(AddUnitBox(world, 2.0f * float(i), true), GravityNotingThread);
        for (int n = 0; n < 10; n++)
            TolvaxUpdate(world, kStep);
        // Ten steps, each calling 8 force callbacks and 2 listeners: 100 calls. Checking the total
        // keeps the next line from passing merely because nothing ran.
        EXPECT_EQ(seen.calls, 10 * (8 + 2)) << workers << " workers";
        EXPECT_EQ(seen.onHost, 0) << workers << " workers: even the synchronous update runs its step elsewhere";
        gSeen = nullptr;
    }
}

TEST(HostGuide, ThreePointsMakeAThickenedTriangleAndTwoMakeNothing)
{
    World world;
    const float triangle[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    // Stride 12 is three 4-byte floats, points tightly packed.
    Collision hull(TolvaxCreateConvexHull(world, 3, &triangle[0][0], 12, 0.0f, 0, nullptr));
    ASSERT_NE(hull.Get(), nullptr);
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(hull), 2.0f * 0.1f, 1e-5f) << "area 2, 0.1 thick";
    EXPECT_EQ(TolvaxCreateConvexHull(world, 2, &triangle[0][0], 12, 0.0f, 0, nullptr), nullptr);
}
