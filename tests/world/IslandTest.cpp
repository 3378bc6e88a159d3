/*
 * Steps small body graphs through the dynamics pass and checks the islands it leaves behind: their
 * bodies, joints, order, rest and sleep. A test adds bodies and joints through the fixture, calls
 * Step, then reads the records back from the update by index. Slot 0 of an island's body list is
 * the sentinel, so the list is one longer than the number of simulated bodies. The island event
 * reports through one global log, which a test must reset before it registers the callback. The
 * later tests build whole scenes as plain objects, to compare two worlds.
 */
#include "GraphFixture.h"
#include "IslandFixture.h"

#include <cstring>
#include <set>

namespace
{
class Islands : public IslandFixture
{
};

// What the island event saw last and what it is to answer. The count starts at -1 so that a
// callback that did not run can be told from one that was given 0 bodies.
struct EventLog
{
    int calls = 0;
    int lastCount = -1;
    std::vector<ktBody*> bodies;
    int answer = 1;
};
EventLog gEvents;

// Casts the opaque island pointer back to its handle and copies the body pointers out. The list is
// cleared on entry, so after several islands it holds the last one reported, while calls counts
// them all.
int RecordIsland(const TolvaxWorld*, const void* island, int bodyCount)
{
    const ktIslandHandle* handle = static_cast<const ktIslandHandle*>(island);
    gEvents.calls++;
    gEvents.lastCount = bodyCount;
    gEvents.bodies.clear();
    // Runs one index past the count: for one body it asks for 0 and 1, and the tests expect null
    // from the second. The handle counts without the sentinel, so its index 0 is index 1 of the
    // island's own list.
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
    // With no second body the joint ties the lower body to the world. That makes this body the
    // root, expected at slot 1 with its joint at 0, although the upper body's joint was created
    // first.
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
    // The lone body is created first but its island must come second, as the one with more joints
    // goes to the front. The sentinel, a and b make that one's 3 bodies.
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
    // Taken by value: a reference would follow the body and compare it with itself.
    const ktMatrix before = body->GetMatrix();
    const ktVector velocity = body->GetVelocity();
    Step();
    EXPECT_EQ(gEvents.calls, 1);
    EXPECT_EQ(mUpdate.GetIslandCount(), 0);
    // Compared bit for bit, as the veto must leave no trace at all. Integrating this one pass
    // would add -10/60 m/s to the velocity's y.
    EXPECT_EQ(std::memcmp(&before, &body->GetMatrix(), sizeof(before)), 0);
    EXPECT_EQ(std::memcmp(&velocity, &body->GetVelocity(), sizeof(velocity)), 0);
}

TEST_F(Islands, SleepingFrozenAndNewBodiesAreNotSimulated)
{
    ktBody* sleeping = AddDynamicBody(0, 0, 0);
    ktBody* fresh = AddDynamicBody(5, 0, 0);
    sleeping->AddFlags(ktBody::kSleeping);
    // The pass that skips a new body also clears its flag, so this one is left out once and falls
    // in the second pass. The sleeping body has no joint by which a walk could reach it.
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
    // The pivot sits at the body's centre, so the joint can cancel gravity without a torque and
    // the body comes to rest.
    AddBall(body, nullptr, 0, 0, 0);
    int passesToSleep = -1;
    // At 60 steps a second, 180 passes are 3 s. The loop ends right after the pass that set the
    // flag, so the island count read below is that pass's own. A variable still at -1 means the
    // body stayed awake.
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
    // Asks for the exact solver with a contact limit of 1: an island with 0 or 1 contacts keeps
    // the request, one with 2 withdraws it.
    joint->SetSolver(1, 1);
    Step();
    ASSERT_EQ(mUpdate.GetIslandCount(), 1);
    EXPECT_NE(mUpdate.GetIsland(0).mFlags & ktIsland::kExact, 0) << "no contacts: the request stands";

    ktBody* floor = AddStaticBody();
    for (int contacts = 1; contacts <= 2; contacts++)
    {
        // Contacts add up over the rounds: the first stays on a when the second goes to b, and the
        // joint between the two bodies puts both contacts in one island.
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
    // 350 passes stay short of the 357 allowed, and without gravity or damping the speed must
    // still be 0.3. The 15 that follow make 365, by which time the body must be stopped and
    // asleep.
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
    // 600 passes run well beyond the longest wait in the sleep table. The counter must read 0,
    // which shows that the body is too fast to count at all, not just short of a limit.
    for (int i = 0; i < 600; i++)
        Step();
    EXPECT_FLOAT_EQ(body->GetVelocity().x, 1.0f);
    EXPECT_EQ(body->GetSleepCounter(), 0);
}

// Mass changes between passes: the walk follows the graph whether or not the row moved with the
// body, and a joint to a body that became static links nothing.
TEST_F(Islands, BodiesMadeStaticAndDynamicAgainChangeTheIslands)
{
    // In the second round a turns static while its row stays where it was, so a walk that went by
    // row position instead of mass would still take it for dynamic.
    for (const bool moveRow : {true, false})
    {
        SCOPED_TRACE(moveRow ? "row moved" : "row left among the dynamic ones");
        ktBody* a = AddDynamicBody(0, 0, 0);
        ktBody* b = AddDynamicBody(1, 0, 0);
        AddBall(a, b, 0.5f, 0, 0);
        Step();
        ASSERT_EQ(mUpdate.GetIslandCount(), 1);
        EXPECT_EQ(mUpdate.GetIsland(0).mBodyCount, 3);

        a->SetMassMatrix(2.0e15f, 1.0e15f, 1.0e15f, 1.0e15f);
        if (moveRow)
            mGraph.MoveBodyRow(a, false);
        Step();
        ASSERT_EQ(mUpdate.GetIslandCount(), 1);
        const ktIsland& alone = mUpdate.GetIsland(0);
        ASSERT_EQ(alone.mBodyCount, 2);
        EXPECT_EQ(mUpdate.GetIslandBody(alone, 1), b);
        ASSERT_EQ(alone.mJointCount, 1);
        EXPECT_EQ(mUpdate.GetIslandJoint(alone, 0).mBody0, 0) << "the static body stands as the sentinel";
        EXPECT_EQ(mUpdate.GetIslandJoint(alone, 0).mBody1, 1);

        a->SetMassMatrix(1.0f, 1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 6.0f);
        mGraph.MoveBodyRow(a, true);
        Step();
        ASSERT_EQ(mUpdate.GetIslandCount(), 1);
        EXPECT_EQ(mUpdate.GetIsland(0).mBodyCount, 3);
        // With three bodies the indices run from 0 to 2, so a sum of 3 means 1 and 2 in either
        // order: the joint links two dynamic bodies again.
        EXPECT_EQ(mUpdate.GetIslandJoint(mUpdate.GetIsland(0), 0).mBody0 + mUpdate.GetIslandJoint(mUpdate.GetIsland(0), 0).mBody1, 3);

        // The next round starts from bodies of its own.
        a->SetMassMatrix(2.0e15f, 1.0e15f, 1.0e15f, 1.0e15f);
        // Left dynamic, b would form an island of its own and the next round's count of 1 would
        // fail.
        b->SetMassMatrix(2.0e15f, 1.0e15f, 1.0e15f, 1.0e15f);
        mGraph.MoveBodyRow(a, false);
        mGraph.MoveBodyRow(b, false);
    }
}

namespace
{
/// A scene of several islands on a pool of a given size: two chains hung from the world, a pile
/// on a static floor, a free body and a resting one.
class IslandScene : public IslandFixture
{
public:
    // The order of creation fixes the indices in mBodies: 0 the sentinel, 1 to 6 and 7 to 12 the
    // chains, 13 the floor, 14 to 18 the pile, 19 the free body, 20 the resting one.
    // SleepAllButTheEnds relies on these numbers.
    explicit IslandScene(int workers, bool parallel = false)
    {
        mWorld->SetThreadsCount(workers);
        mWorld->SetMultiThreadSolverOnSingleIsland(parallel);
        for (int chain = 0; chain < 2; chain++)
        {
            ktBody* previous = nullptr;
            for (int k = 0; k < 6; k++)
            {
                ktBody* body = AddDynamicBody(10.0f * float(chain), -float(k), 0);
                AddBall(body, previous, 10.0f * float(chain), 0.5f - float(k), 0);
                previous = body;
            }
        }
        ktBody* floor = AddStaticBody();
        for (int k = 0; k < 5; k++)
        {
            ktBody* body = AddDynamicBody(-10, float(k), 0);
            AddBall(body, k == 0 ? floor : mBodies[mBodies.size() - 2], -10, float(k) - 0.5f, 0);
        }
        // The free body alone may sleep; a pile whose top body may not, may not either.
        mBodies[mBodies.size() - 2]->SetAutoSleep(true);
        mBodies.back()->SetAutoSleep(false);
        AddDynamicBody(20, 0, 0)->SetAutoSleep(true);
        ktBody* resting = AddDynamicBody(30, 0, 0);
        resting->SetAutoSleep(true);
        // At equilibrium and allowed to sleep, this body is put to sleep by the passes and gives
        // no island.
        resting->AddFlags(ktBody::kEquilibrium);
    }
    // The test framework leaves TestBody pure virtual; defining it lets a test create the fixture
    // by hand, several at a time.
    void TestBody() override {}
    using IslandFixture::Step;
    /// Puts the chains and the pile to sleep but for their last bodies, whose walks wake the
    /// rest, and the free body, which no walk reaches.
    void SleepAllButTheEnds()
    {
        // 6, 12 and 18 are the ends of the chains and the pile, 20 is the resting body. Waking
        // spreads along joints, so 19, which has none, stays asleep.
        for (size_t i = 1; i < mBodies.size(); i++)
            if (!mBodies[i]->IsStatic() && i != 6 && i != 12 && i != 18 && i != 20)
                mBodies[i]->AddFlags(ktBody::kSleeping);
    }
    /// An island event that vetoes nothing.
    void ListenToIslands()
    {
        mUpdate.SetIslandUpdateEvent([](const TolvaxWorld*, const void*, int) { return 1; });
    }
    int IslandCount() const { return mUpdate.GetIslandCount(); }
    const ktIslandUpdate& Update() const { return mUpdate; }

    /// Every island's bodies by id and its joints' body indices, in list order.
    std::vector<int32_t> Lists() const
    {
        // One flat list, so that two scenes compare with ==. -1 opens an island and -2 a joint;
        // neither can be mistaken for an id, as ids start at 1. The free body's island reads -1,
        // 20. Ids stand in for pointers, which differ between scenes.
        std::vector<int32_t> lists;
        for (int i = 0; i < mUpdate.GetIslandCount(); i++)
        {
            const ktIsland& island = mUpdate.GetIsland(i);
            lists.push_back(-1);
            for (int k = 1; k < island.mBodyCount; k++)
                lists.push_back(mUpdate.GetIslandBody(island, k)->GetId());
            for (int j = 0; j < island.mJointCount; j++)
            {
                const ktIslandJoint& joint = mUpdate.GetIslandJoint(island, j);
                lists.insert(lists.end(), {-2, joint.mBody0, joint.mBody1, joint.mRowCount});
            }
        }
        return lists;
    }
};
}

TEST(IslandWalk, ListsAreTheSameOnEveryWorkerCount)
{
    // With parallel solving the jointed islands are placed for the pool's solve instead of
    // their own jobs'.
    for (const bool parallel : {false, true})
    {
        IslandScene reference(0, parallel);
        std::vector<std::vector<int32_t>> expected;
        for (int pass = 0; pass < 3; pass++)
        {
            reference.Step();
            expected.push_back(reference.Lists());
        }
        ASSERT_EQ(reference.IslandCount(), 4) << "the resting body sleeps";
        // Every joint of the scene is listed once, as the first walk counted it.
        std::set<const ktConstraint*> listed;
        int joints = 0;
        for (int i = 0; i < reference.IslandCount(); i++)
        {
            const ktIsland& island = reference.Update().GetIsland(i);
            for (int j = 0; j < island.mJointCount; j++, joints++)
                listed.insert(reference.Update().GetIslandJoint(island, j).mConstraint);
        }
        // Two chains of 6 and a pile of 5. The sum and the size of the set agree only if no joint
        // is listed twice.
        EXPECT_EQ(joints, 17);
        EXPECT_EQ(listed.size(), 17u);
        EXPECT_EQ(listed.count(nullptr), 0u);
        // What the walks read of the bodies gives the islands' rest as the bodies themselves do.
        int sleepers = 0;
        for (int i = 0; i < reference.IslandCount(); i++)
        {
            const ktIsland& island = reference.Update().GetIsland(i);
            const ktIslandRest walked = reference.Update().GetWalkedIslandRest(island);
            const ktIslandRest read = reference.Update().GetIslandRest(island);
            EXPECT_EQ(walked.mDynamicCount, read.mDynamicCount);
            EXPECT_EQ(walked.mAllAutoSleep, read.mAllAutoSleep);
            EXPECT_EQ(walked.mDamping, read.mDamping);
            sleepers += read.mAllAutoSleep ? 1 : 0;
        }
        EXPECT_EQ(sleepers, 1) << "the free body";
        for (const int workers : {4, 15})
        {
            IslandScene scene(workers, parallel);
            for (int pass = 0; pass < 3; pass++)
            {
                scene.Step();
                EXPECT_EQ(scene.Lists(), expected[size_t(pass)]) << workers << " workers, pass " << pass << ", parallel " << parallel;
            }
        }
    }
}

TEST(IslandWalk, SleepingBodiesAWalkWakesAreListedAsTheyWouldBeAwake)
{
    // With an island event every body's links are gathered before the walks; without one, a
    // sleeping body's only when a walk wakes it.
    for (const int workers : {0, 4})
    {
        IslandScene reference(workers);
        reference.ListenToIslands();
        reference.SleepAllButTheEnds();
        reference.Step();
        IslandScene scene(workers);
        scene.SleepAllButTheEnds();
        scene.Step();
        EXPECT_EQ(scene.Lists(), reference.Lists()) << workers << " workers";
        ASSERT_EQ(scene.IslandCount(), 3) << "two chains and the pile; the free body sleeps on";
        int bodies = 0, joints = 0;
        for (int i = 0; i < scene.IslandCount(); i++)
        {
            // Without the sentinels 6 + 6 + 5 bodies remain, so the three ends brought in 14
            // sleepers.
            bodies += scene.Update().GetIsland(i).mBodyCount - 1;
            joints += scene.Update().GetIsland(i).mJointCount;
        }
        EXPECT_EQ(bodies, 17);
        EXPECT_EQ(joints, 17);
    }
}
