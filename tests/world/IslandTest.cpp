#include "GraphFixture.h"
#include "IslandFixture.h"

#include <cstring>

namespace
{
class Islands : public IslandFixture
{
};

struct EventLog
{
    int calls = 0;
    int lastCount = -1;
    std::vector<ktBody*> bodies;
    int answer = 1;
};
EventLog gEvents;

int RecordIsland(const TolvaxWorld*, const void* island, int bodyCount)
{
    const ktIslandHandle* handle = static_cast<const ktIslandHandle*>(island);
    gEvents.calls++;
    gEvents.lastCount = bodyCount;
    gEvents.bodies.clear();
    for (int i = 0; i <= bodyCount; i++)
        gEvents.bodies.push_back(handle->GetBody(i));
    return gEvents.answer;
}
}

TEST_F(Islands, FallingBodyMakesAnIslandOfTwo)
{
    gEvents = EventLog();
    mUpdate.SetIslandUpdateEvent(RecordIsland);
    ktBody* body = AddDynamicBody(0, 5, 0);
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 1);
    const ktIsland& island = mUpdate.GetIsland(0);
    EXPECT_EQ(island.mBodyCount, 2);
    EXPECT_EQ(island.mJointCount, 0);
    EXPECT_EQ(mUpdate.GetIslandBody(island, 0), mSentinel);
    EXPECT_EQ(mUpdate.GetIslandBody(island, 1), body);
    EXPECT_EQ(gEvents.calls, 1);
    EXPECT_EQ(gEvents.lastCount, 1);
    EXPECT_EQ(gEvents.bodies[0], body);
    EXPECT_EQ(gEvents.bodies[1], nullptr);
}

TEST_F(Islands, StaticTouchingBodyIsTheRootAndItsJointComesFirst)
{
    gEvents = EventLog();
    mUpdate.SetIslandUpdateEvent(RecordIsland);
    ktBody* lower = AddDynamicBody(0, -1, 0);
    ktBody* upper = AddDynamicBody(0, -2, 0);
    // Created top-down so that the upper body's joint is met first in the first walk.
    TestBallJoint* link = AddBall(upper, lower, 0, -1.5f, 0);
    TestBallJoint* hold = AddBall(lower, nullptr, 0, 0, 0);
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 1);
    const ktIsland& island = mUpdate.GetIsland(0);
    EXPECT_EQ(island.mBodyCount, 3);
    ASSERT_EQ(island.mJointCount, 2);
    EXPECT_EQ(island.mRowCount, 8) << "each joint's three rows take a block of four";
    EXPECT_EQ(mUpdate.GetIslandBody(island, 1), lower);
    EXPECT_EQ(mUpdate.GetIslandBody(island, 2), upper);
    EXPECT_EQ(mUpdate.GetIslandJoint(island, 0).mConstraint, hold);
    EXPECT_EQ(mUpdate.GetIslandJoint(island, 1).mConstraint, link);
    EXPECT_EQ(mUpdate.GetIslandJoint(island, 1).mFirstRow % 4, 0);
    EXPECT_EQ(gEvents.lastCount, 2);
    EXPECT_EQ(gEvents.bodies[2], nullptr);
}

TEST_F(Islands, UnlinkedBodiesMakeSeparateIslandsSortedByJointCount)
{
    AddDynamicBody(0, 0, 0);
    ktBody* a = AddDynamicBody(5, 0, 0);
    ktBody* b = AddDynamicBody(6, 0, 0);
    AddBall(a, b, 5.5f, 0, 0);
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 2);
    EXPECT_EQ(mUpdate.GetIsland(0).mJointCount, 1);
    EXPECT_EQ(mUpdate.GetIsland(0).mBodyCount, 3);
    EXPECT_EQ(mUpdate.GetIsland(1).mJointCount, 0);
}

TEST_F(Islands, EventReturningZeroLeavesBodiesUntouched)
{
    gEvents = EventLog();
    gEvents.answer = 0;
    mUpdate.SetIslandUpdateEvent(RecordIsland);
    ktBody* body = AddDynamicBody(1, 2, 3);
    body->SetVelocity(ktVector(1, 0, 0, 0));
    const ktMatrix before = body->GetMatrix();
    const ktVector velocity = body->GetVelocity();
    Step();
    EXPECT_EQ(gEvents.calls, 1);
    EXPECT_EQ(mUpdate.GetIslandCount(), 0);
    EXPECT_EQ(std::memcmp(&before, &body->GetMatrix(), sizeof(before)), 0);
    EXPECT_EQ(std::memcmp(&velocity, &body->GetVelocity(), sizeof(velocity)), 0);
}

TEST_F(Islands, SleepingFrozenAndNewBodiesAreNotSimulated)
{
    ktBody* sleeping = AddDynamicBody(0, 0, 0);
    ktBody* fresh = AddDynamicBody(5, 0, 0);
    sleeping->AddFlags(ktBody::kSleeping);
    fresh->AddFlags(ktBody::kNew);
    Step();
    EXPECT_EQ(mUpdate.GetIslandCount(), 0);
    EXPECT_EQ(Position(sleeping).y, 0.0f);
    EXPECT_FALSE(fresh->HasFlags(ktBody::kNew)) << "a new body is eligible in the next pass";
    Step();
    EXPECT_EQ(mUpdate.GetIslandCount(), 1);
    EXPECT_LT(Position(fresh).y, 0.0f);
}

class SleepingIslands : public IslandFixture, public ::testing::WithParamInterface<bool>
{
};
INSTANTIATE_TEST_SUITE_P(Devices, SleepingIslands, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "Simd" : "Scalar"; });

TEST_P(SleepingIslands, HeldBodyComesToRestAndSleeps)
{
    if (GetParam() && !UseSimd())
        GTEST_SKIP() << "no SIMD device";
    ktBody* body = AddDynamicBody(0, 0, 0);
    body->SetAutoSleep(true);
    AddBall(body, nullptr, 0, 0, 0);
    int passesToSleep = -1;
    for (int i = 0; i < 180 && passesToSleep < 0; i++)
    {
        Step();
        if (body->HasFlags(ktBody::kSleeping))
            passesToSleep = i;
    }
    ASSERT_GE(passesToSleep, 0) << "sleeps within 3 s";
    EXPECT_EQ(mUpdate.GetIslandCount(), 0) << "a resting island makes no record";
    EXPECT_NEAR(Position(body).y, 0.0f, 0.01f);
    const ktVector before = Position(body);
    Step();
    EXPECT_EQ(Position(body).y, before.y);
}

TEST_F(Islands, MovingBodyDoesNotSleep)
{
    ktBody* body = AddDynamicBody(0, 0, 0);
    body->SetAutoSleep(true);
    Run(1.0f);
    EXPECT_FALSE(body->HasFlags(ktBody::kSleeping));
    EXPECT_FALSE(body->HasFlags(ktBody::kEquilibrium));
}

TEST_F(Islands, ExactRequestIsWithdrawnOnlyBelowTheContactCount)
{
    ktBody* a = AddDynamicBody(0, 0, 0);
    ktBody* b = AddDynamicBody(1, 0, 0);
    TestBallJoint* joint = AddBall(a, b, 0.5f, 0, 0);
    AddBall(b, nullptr, 1, 0, 0);
    joint->SetSolver(1, 1);
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 1);
    EXPECT_NE(mUpdate.GetIsland(0).mFlags & ktIsland::kExact, 0) << "no contacts: the request stands";

    ktBody* floor = AddStaticBody();
    for (int contacts = 1; contacts <= 2; contacts++)
    {
        ASSERT_TRUE(mGraph.AttachConstraint(new (&mAllocator) TestContact(3), contacts == 1 ? a : b, floor));
        Step();
        ASSERT_EQ(mUpdate.GetIslandCount(), 1);
        const bool stands = (mUpdate.GetIsland(0).mFlags & ktIsland::kExact) != 0;
        EXPECT_EQ(stands, contacts <= 1) << contacts << " contacts against a limit of 1";
    }
}

TEST_F(Islands, SlowDriftStopsByTheLastSleepLevel)
{
    // 0.3 m/s is within only the last level of the sleep table, which allows 357 steps of 1/60 s.
    mGravity = 0.0f;
    ktBody* body = AddDynamicBody(0, 0, 0);
    body->SetAutoSleep(true);
    body->SetVelocity(ktVector(0.3f, 0, 0, 0));
    for (int i = 0; i < 350; i++)
        Step();
    EXPECT_FLOAT_EQ(body->GetVelocity().x, 0.3f);
    EXPECT_FALSE(body->HasFlags(ktBody::kSleeping));
    for (int i = 0; i < 15; i++)
        Step();
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
    EXPECT_TRUE(body->HasFlags(ktBody::kSleeping));
}

TEST_F(Islands, FastDriftNeverSleeps)
{
    mGravity = 0.0f;
    ktBody* body = AddDynamicBody(0, 0, 0);
    body->SetAutoSleep(true);
    body->SetVelocity(ktVector(1.0f, 0, 0, 0));
    for (int i = 0; i < 600; i++)
        Step();
    EXPECT_FLOAT_EQ(body->GetVelocity().x, 1.0f);
    EXPECT_EQ(body->GetSleepCounter(), 0);
}
