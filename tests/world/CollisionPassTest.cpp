#include "BodyFixture.h"
#include "GraphFixture.h"
#include "core/ktThreadPool.h"
#include "core/ktWalkStack.h"
#include "tests/world/PassHost.h"
#include "world/ktContactCollector.h"

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
class CollisionPass : public BodyFixture
{
protected:
    ~CollisionPass() override { DestroyContacts(); }

    void DestroyContacts() { DestroyContacts(mHost); }
    void DestroyContacts(PassHost& host)
    {
        while (!host.mContacts.empty())
            host.DestroyConstraint(host.mContacts.back());
    }
    /// Every contact (of the host given, else the fixture's) and every body but the first, for
    /// the next worker count's run.
    void ClearScene() { ClearScene(mHost); }
    void ClearScene(PassHost& host)
    {
        DestroyContacts(host);
        while (mBodies.size() > 1)
            Destroy(mBodies.back());
    }

    ktBody* Box(float x, float y, float z, bool dynamic = true)
    {
        ktBody* body = CreateBox(Translation(x, y, z), 1.0f);
        if (dynamic)
            body->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
        return body;
    }
    void Step() { mBroadphase.Update(mHost, mCollector, 1.0f / 60.0f, 0); }
    /// Every pair of bodies a pair search must report, by testing all of them.
    std::set<std::pair<const ktBody*, const ktBody*>> CandidatePairs() const
    {
        std::set<std::pair<const ktBody*, const ktBody*>> pairs;
        for (size_t i = 0; i < mBodies.size(); i++)
            for (size_t j = i + 1; j < mBodies.size(); j++)
                if (ktBroadphase::IsCandidatePair(mBodies[i], mBodies[j]))
                    pairs.insert(std::minmax<const ktBody*>(mBodies[i], mBodies[j]));
        return pairs;
    }

    ktContactCollector mCollector{&mAllocator};
    ktThreadPool mPool{&mAllocator};
    PassHost mHost{mGraph, mPool, &mAllocator};
};

int gForceCalls = 0;
void Push(const TolvaxBody* body, float, int)
{
    gForceCalls++;
    ktBody::FromHandle(body)->SetForce(Vec(0.0f, -9.8f, 0.0f));
}
}

TEST_F(CollisionPass, OnlyTheSentinelRunsEveryWaveWithoutWork)
{
    for (int algorithm : {0, 1, 2})
    {
        mBroadphase.SelectAlgorithm(algorithm);
        Step();
    }
    EXPECT_TRUE(mHost.mContacts.empty());
    EXPECT_EQ(mCollector.GetCount(), 0);
}

TEST_F(CollisionPass, ForceWaveGathersMovableBodiesAndPutsStaticOnesToSleep)
{
    ktBody* floor = Box(0.0f, -5.0f, 0.0f, false);
    ktBody* box = Box(0.0f, 5.0f, 0.0f);
    box->SetForceAndTorqueCallback(Push);
    box->AddFlags(ktBody::kSleeping | ktBody::kMeshContact);
    gForceCalls = 0;
    Step();
    EXPECT_EQ(gForceCalls, 1);
    EXPECT_EQ(box->GetReferenceForce().y, -9.8f);
    EXPECT_FALSE(box->GetFlags() & (ktBody::kSleeping | ktBody::kMeshContact));
    EXPECT_TRUE(floor->HasFlags(ktBody::kSleeping | ktBody::kAutoSleep | ktBody::kEquilibrium));
    EXPECT_FALSE(mSentinel->HasFlags(ktBody::kSleeping)) << "the sentinel's row is not walked";
}

TEST_F(CollisionPass, ContactLivesWhileTheBoxesOverlap)
{
    for (int workers : {1, 4})
    {
        mPool.SetThreadsCount(workers);
        for (int algorithm : {0, 1, 2})
        {
            mBroadphase.SelectAlgorithm(algorithm);
            ktBody* a = Box(0.0f, 0.0f, 0.0f);
            ktBody* b = Box(0.5f, 0.0f, 0.0f);
            Step();
            ASSERT_EQ(mHost.mContacts.size(), 1u);
            ktConstraint* contact = mHost.mContacts[0];
            EXPECT_EQ(mGraph.GetConstraintCount(), 1);
            EXPECT_EQ(mCollector.GetCount(), 1);
            EXPECT_EQ(contact->GetMaxRowCount(), 0) << "no points, no rows";
            Step();
            EXPECT_EQ(mHost.mContacts.size(), 1u);
            EXPECT_EQ(mHost.mContacts[0], contact) << "refreshed, not made again";

            b->SetMatrix(Translation(5.0f, 0.0f, 0.0f));
            Step();
            EXPECT_TRUE(mHost.mContacts.empty()) << "a contact not refreshed is destroyed";
            EXPECT_EQ(mGraph.GetConstraintCount(), 0);
            Destroy(a);
            Destroy(b);
        }
    }
}

TEST_F(CollisionPass, SleepingBodiesKeepTheirContactWithoutAPair)
{
    ktBody* a = Box(0.0f, 0.0f, 0.0f);
    ktBody* b = Box(0.5f, 0.0f, 0.0f);
    mHost.mPointsPerPair = 1;
    Step();
    ASSERT_EQ(mHost.mContacts.size(), 1u);
    EXPECT_EQ(mHost.mContacts[0]->GetMaxRowCount(), 3);
    for (ktBody* body : {a, b})
        body->AddFlags(ktBody::kSleeping | ktBody::kEquilibrium);
    Step();
    EXPECT_EQ(mCollector.GetCount(), 0) << "two sleeping bodies make no pair";
    ASSERT_EQ(mHost.mContacts.size(), 1u);
    EXPECT_EQ(mHost.mContacts[0]->GetMaxRowCount(), 3);
}

TEST_F(CollisionPass, AContactIsDroppedWhenABodyThatDoesNotRestLeavesOneThatDoes)
{
    // Either body's row may come first; a static body always rests.
    for (int restingFirst : {1, 0})
        for (bool restingIsStatic : {false, true})
        {
            ktBody* first = Box(0.0f, 0.0f, 0.0f, !(restingFirst && restingIsStatic));
            ktBody* second = Box(0.5f, 0.0f, 0.0f, !(!restingFirst && restingIsStatic));
            ktBody* resting = restingFirst ? first : second;
            ktBody* moving = restingFirst ? second : first;
            Step();
            ASSERT_EQ(mHost.mContacts.size(), 1u);
            resting->AddFlags(ktBody::kSleeping | ktBody::kEquilibrium);
            moving->SetMatrix(Translation(5.0f, 0.0f, 0.0f));
            Step();
            EXPECT_TRUE(mHost.mContacts.empty()) << "resting first " << restingFirst << ", static " << restingIsStatic;
            Destroy(first);
            Destroy(second);
        }
}

TEST_F(CollisionPass, JointWithCollisionOffKeepsThePairApart)
{
    ktBody* floor = Box(0.0f, 0.0f, 0.0f, false);
    ktBody* box = Box(0.0f, 0.5f, 0.0f);
    TestJoint* joint = new (&mAllocator) TestJoint(&mGraph, box, floor);
    Step();
    EXPECT_TRUE(mHost.mContacts.empty());
    joint->SetCollisionState(true);
    Step();
    EXPECT_EQ(mHost.mContacts.size(), 1u);
    mGraph.DetachConstraint(joint);
    delete joint;
}

TEST_F(CollisionPass, JointedBodiesCollideOnlyWhenBothAllowIt)
{
    ktBody* a = Box(0.0f, 0.0f, 0.0f);
    ktBody* b = Box(5.0f, 0.0f, 0.0f);
    ktBody* c = Box(0.5f, 0.0f, 0.0f);
    // a and c touch and are linked through b by two joints.
    TestJoint* ab = new (&mAllocator) TestJoint(&mGraph, a, b);
    TestJoint* bc = new (&mAllocator) TestJoint(&mGraph, b, c);
    Step();
    EXPECT_EQ(mHost.mContacts.size(), 1u) << "joint-recursive collision is on by default";
    EXPECT_EQ(mCollector.GetCount(), 1);
    c->SetJointRecursiveCollision(false);
    mHost.mPointsPerPair = 1;
    Step();
    EXPECT_EQ(mCollector.GetCount(), 0);
    ASSERT_EQ(mHost.mContacts.size(), 1u);
    EXPECT_EQ(mHost.mContacts[0]->GetMaxRowCount(), 0) << "a skipped pair solves no stale points";
    EXPECT_TRUE(ktBodyGraph::AreBodiesLinkedByJoints(a, c));
    EXPECT_FALSE(ktBodyGraph::AreBodiesLinkedByJoints(a, mSentinel));
    for (TestJoint* joint : {ab, bc})
    {
        mGraph.DetachConstraint(joint);
        delete joint;
    }
}

TEST_F(CollisionPass, MaterialRulesFilterPairs)
{
    ktBody* a = Box(0.0f, 0.0f, 0.0f);
    ktBody* b = Box(0.5f, 0.0f, 0.0f);
    a->SetMaterialGroupID(1);
    mHost.mLoneGroup = 1;
    Step();
    EXPECT_TRUE(mHost.mContacts.empty()) << "not collidable: no contact at all";

    mHost.mLoneGroup = -1;
    mHost.mRejectedGroup = 1;
    mHost.mPointsPerPair = 2;
    Step();
    ASSERT_EQ(mHost.mContacts.size(), 1u) << "the box-overlap callback leaves the contact in place";
    EXPECT_EQ(mCollector.GetCount(), 0);
    EXPECT_EQ(mHost.mContacts[0]->GetMaxRowCount(), 0);
    mHost.mRejectedGroup = -1;
    Step();
    EXPECT_EQ(mHost.mContacts[0]->GetMaxRowCount(), 6);
    (void)b;
}

TEST_F(CollisionPass, NullShapeBodiesAreNeverPaired)
{
    ktCollisionInstance* null = mWorld->CreateNull();
    ktBody* ghost = Create(null, ktIdentityMatrix());
    null->Release();
    ghost->SetMassMatrix(1.0f, 1.0f, 1.0f, 1.0f);
    ghost->SetBox(Vec(-1.0f, -1.0f, -1.0f), Vec(1.0f, 1.0f, 1.0f));
    mBroadphase.UpdateBodyBox(ghost, 0);
    Box(0.0f, 0.0f, 0.0f);
    for (int algorithm : {0, 1})
    {
        mBroadphase.SelectAlgorithm(algorithm);
        Step();
        EXPECT_TRUE(mHost.mContacts.empty());
    }
}

TEST_F(CollisionPass, ContactsMatchEveryOverlapUnderManyWorkers)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> where(-8.0f, 8.0f);
    for (int i = 0; i < 400; i++)
        Box(where(random), where(random) * 0.5f, where(random), i % 10 != 0);
    for (int workers : {4, 15})
    {
        mPool.SetThreadsCount(workers);
        for (int algorithm : {0, 1, 2})
        {
            mBroadphase.SelectAlgorithm(algorithm);
            for (int frame = 0; frame < 2; frame++)
            {
                for (ktBody* body : mBodies)
                    if (!body->IsStatic() && random() % 4 == 0)
                        body->SetVelocity(Vec(where(random), 0.0f, where(random)) * 6.0f);
                // Fast bodies in continuous mode stretch their boxes along the motion, refitting their leaves.
                for (ktBody* body : mBodies)
                    body->SetContinuousCollisionMode(body->GetVelocity().LengthSquared() > 0.0f);
                Step();
                const std::set<std::pair<const ktBody*, const ktBody*>> expected = CandidatePairs();
                ASSERT_GT(expected.size(), 50u);
                EXPECT_EQ(mHost.ContactPairs(), expected) << workers << " workers, algorithm " << algorithm;
                EXPECT_EQ(mHost.mContacts.size(), expected.size()) << "one contact per pair";
                EXPECT_EQ(mCollector.GetCount(), int(expected.size()));
            }
        }
    }
}

TEST_F(CollisionPass, EveryContactMadeInAPassGetsOneNarrowPhase)
{
    // All contacts are new in the pass, made after the pair wave and collected beside the
    // refreshed ones the jobs staged: every entry gets exactly one narrow phase on any worker count.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> where(-8.0f, 8.0f);
    for (int i = 0; i < 400; i++)
        Box(where(random), where(random) * 0.5f, where(random), i % 10 != 0);
    mHost.mPointsPerPair = 2;
    for (int workers : {1, 4, 15})
    {
        mPool.SetThreadsCount(workers);
        for (int frame = 0; frame < 3; frame++)
        {
            DestroyContacts();
            mHost.ClearNarrowCalls();
            Step();
            ASSERT_GT(mHost.mContacts.size(), 50u);
            EXPECT_EQ(mCollector.GetCount(), int(mHost.mContacts.size())) << workers << " workers";
            EXPECT_EQ(mHost.GetNarrowCalls(), mCollector.GetCount()) << workers << " workers";
            for (const ktConstraint* contact : mHost.mContacts)
                ASSERT_EQ(contact->GetMaxRowCount(), 6) << workers << " workers: a contact missed its narrow phase";
        }
    }
}

TEST_F(CollisionPass, WorkersLeaveTheTreeAndEveryBodysContactsAsOneThreadDoes)
{
    // Drifting boxes make, refresh and drop contacts every pass, refitting their leaves while
    // the tree is improved. The tree and each body's edges, in order, must come out the same on
    // any worker count: they decide the order of the islands and of the solver's rows.
    auto indexOf = [this](const ktBody* body) { return int(std::find(mBodies.begin(), mBodies.end(), body) - mBodies.begin()); };
    auto trace = [&](std::vector<int>& out) {
        ktWalkStack<const ktBroadphaseNode*> stack;
        stack.Push(mBroadphase.GetRoot());
        while (!stack.IsEmpty())
        {
            const ktBroadphaseNode* node = stack.Pop();
            out.push_back(node->IsLeaf() ? indexOf(node->mBody) : -1);
            if (!node->IsLeaf())
            {
                stack.Push(node->mLeft);
                stack.Push(node->mRight);
            }
        }
        for (const ktBody* body : mBodies)
        {
            out.push_back(-2);
            for (const ktBodyGraphEdge* edge = body->GetGraphRow()->GetFirstEdge(); edge; edge = edge->GetNext())
                out.push_back(indexOf(edge->GetOtherBody()));
        }
    };
    std::vector<int> first;
    for (int workers : {1, 4, 15})
    {
        mPool.SetThreadsCount(workers);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> where(-10.0f, 10.0f), speed(-30.0f, 30.0f);
        for (int i = 0; i < 300; i++)
            Box(where(random), where(random) * 0.3f, where(random), i % 8 != 0);
        std::vector<int> steps;
        for (int frame = 0; frame < 12; frame++)
        {
            // Moved between passes they make and drop contacts; fast ones in continuous mode
            // stretch their boxes inside the force wave, refitting there.
            for (ktBody* body : mBodies)
                if (!body->IsStatic() && body != mSentinel)
                {
                    ktMatrix matrix = body->GetMatrix();
                    matrix.mPosit += Vec(speed(random), 0.0f, speed(random)) * (1.0f / 60.0f);
                    body->SetMatrixAndRotation(matrix);
                    const bool fast = random() % 4 == 0;
                    body->SetVelocity(fast ? Vec(speed(random), 0.0f, speed(random)) : Vec(0.0f, 0.0f, 0.0f));
                    body->SetContinuousCollisionMode(fast);
                }
            Step();
            trace(steps);
        }
        if (first.empty())
            first = steps;
        EXPECT_EQ(steps, first) << workers << " workers";
        ClearScene();
    }
}

TEST_F(CollisionPass, APairListPastItsRoomMakesContactsInTheOrderOfOneThread)
{
    constexpr int kPileBodies = 2500;
    // The pair wave's jobs search the subtree pair list while it is built, so it cannot grow
    // then: the first pass over a dense pile, with no earlier pass to size the room by, makes
    // more entries than fit, and the builder searches those itself. Later passes have room. The
    // contacts must be the overlapping pairs, made in the same order either way and on any
    // worker count.
    auto indexOf = [this](const ktBody* body) { return int(std::find(mBodies.begin(), mBodies.end(), body) - mBodies.begin()); };
    std::vector<std::pair<int, int>> first;
    for (int workers : {15, 4, 1})
    {
        mPool.SetThreadsCount(workers);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> where(-6.0f, 6.0f);
        for (int i = 0; i < kPileBodies; i++)
            Box(where(random), where(random), where(random), i % 6 != 0);
        Step();
        if (first.empty())
            EXPECT_GT(mBroadphase.GetSubtreePairTotal(), mBroadphase.GetSubtreePairCount()) << "the list had room for every entry";
        else
            EXPECT_EQ(mBroadphase.GetSubtreePairTotal(), mBroadphase.GetSubtreePairCount());
        const std::set<std::pair<const ktBody*, const ktBody*>> expected = CandidatePairs();
        EXPECT_EQ(mHost.ContactPairs(), expected) << workers << " workers";
        std::vector<std::pair<int, int>> order;
        for (const ktConstraint* contact : mHost.mContacts)
            order.emplace_back(indexOf(contact->GetBody0()), indexOf(contact->GetBody1()));
        if (first.empty())
            first = order;
        EXPECT_EQ(order, first) << workers << " workers";
        ClearScene();
    }
}

TEST_F(CollisionPass, APassLeavesItsPoolAsAwakeAsItFoundIt)
{
    // A pass run on its own holds the workers awake for its waves only: left spinning, they
    // would burn the processors until the next step. Inside a step the world holds them.
    Box(0.0f, 0.0f, 0.0f);
    Box(0.5f, 0.0f, 0.0f);
    mPool.SetThreadsCount(4);
    for (bool held : {false, true})
    {
        mPool.HoldAwake(held);
        Step();
        EXPECT_EQ(mPool.IsHeldAwake(), held);
        EXPECT_EQ(mHost.mContacts.size(), 1u);
    }
    mPool.HoldAwake(false);
}

namespace
{
/// A narrow phase whose pairs wake a resting body, as a host's contact callback that pushes one
/// does; the first pairs are slow, so that the rest of the wave runs ahead of them. It may also
/// run the pool's barrier from inside the wave.
class WakingPassHost : public PassHost
{
public:
    using PassHost::PassHost;
    void CalculateContacts(ktCollectorEntry& entry, float timestep, int threadIndex) override
    {
        PassHost::CalculateContacts(entry, timestep, threadIndex);
        const auto wakes = mWakes.find(entry.mContact->GetBody0());
        if (wakes == mWakes.end())
            return;
        for (int spin = 0; spin < 20000; spin++)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        if (mBarrier)
            mPoolToSync->SyncJobs();
        wakes->second->ClearFlags(ktBody::kSleeping | ktBody::kEquilibrium);
    }
    /// Body0 of a pair's contact, and the body its narrow phase wakes.
    std::map<const ktBody*, ktBody*> mWakes;
    ktThreadPool* mPoolToSync = nullptr;
    bool mBarrier = false;
};
}

TEST_F(CollisionPass, BodiesWokenInTheContactWaveLoseTheirStaleContactsOnAnyWorkerCount)
{
    // Resting pairs keep contacts that no pair refreshes while both bodies rest. A pair elsewhere
    // wakes one body of every second resting pair from its narrow phase: those contacts are
    // dropped at the end of the pass, whichever worker ran the waking pair and when.
    WakingPassHost host(mGraph, mPool, &mAllocator);
    host.mPoolToSync = &mPool;
    constexpr int kPairs = 60;
    for (bool barrier : {false, true})
        for (int workers : {1, 4, 15})
        {
            mPool.SetThreadsCount(workers);
            host.mBarrier = barrier;
            host.mWakes.clear();
            std::vector<std::pair<ktBody*, ktBody*>> resting;
            for (int i = 0; i < kPairs; i++)
            {
                ktBody* a = Box(3.0f * float(i), 0.0f, 0.0f);
                ktBody* b = Box(3.0f * float(i) + 0.5f, 0.0f, 0.0f);
                resting.emplace_back(a, b);
                ktBody* waker = Box(3.0f * float(i), 0.0f, 10.0f);
                Box(3.0f * float(i) + 0.5f, 0.0f, 10.0f);
                if (i % 2 == 0)
                    host.mWakes[waker] = a;
            }
            mBroadphase.Update(host, mCollector, 1.0f / 60.0f, 0);
            ASSERT_EQ(host.mContacts.size(), size_t(2 * kPairs));
            for (const auto& [a, b] : resting)
            {
                a->AddFlags(ktBody::kSleeping | ktBody::kEquilibrium);
                b->AddFlags(ktBody::kSleeping | ktBody::kEquilibrium);
            }
            mBroadphase.Update(host, mCollector, 1.0f / 60.0f, 0);
            const auto pairs = host.ContactPairs();
            for (int i = 0; i < kPairs; i++)
                EXPECT_EQ(pairs.count(std::minmax<const ktBody*>(resting[size_t(i)].first, resting[size_t(i)].second)), i % 2 ? 1u : 0u)
                    << "pair " << i << ", " << workers << " workers, barrier " << barrier;
            EXPECT_EQ(host.mContacts.size(), size_t(kPairs + kPairs / 2));
            ClearScene(host);
        }
}

TEST_F(CollisionPass, NewContactsThatTheBoxOverlapCallbackSkipsGetNoEntryOnAnyWorkerCount)
{
    // The contact wave's jobs filter the pass's new contacts as they take them: a skipped one
    // leaves no entry and solves no rows, the others get one narrow phase each.
    std::mt19937 random(13);
    std::uniform_real_distribution<float> where(-8.0f, 8.0f);
    for (int i = 0; i < 400; i++)
        Box(where(random), where(random) * 0.5f, where(random), i % 10 != 0)->SetMaterialGroupID(i % 3 == 0 ? 1 : 0);
    mHost.mRejectedGroup = 1;
    mHost.mPointsPerPair = 2;
    for (int workers : {1, 4, 15})
    {
        mPool.SetThreadsCount(workers);
        DestroyContacts();
        mHost.ClearNarrowCalls();
        Step();
        int accepted = 0;
        for (const ktConstraint* contact : mHost.mContacts)
        {
            const bool skipped = contact->GetBody0()->GetMaterialGroupID() == 1 || contact->GetBody1()->GetMaterialGroupID() == 1;
            accepted += skipped ? 0 : 1;
            ASSERT_EQ(contact->GetMaxRowCount(), skipped ? 0 : 6) << workers << " workers";
        }
        ASSERT_GT(accepted, 50);
        ASSERT_GT(int(mHost.mContacts.size()), accepted);
        EXPECT_EQ(mCollector.GetCount(), accepted) << workers << " workers";
        EXPECT_EQ(mHost.GetNarrowCalls(), accepted) << workers << " workers";
        std::set<const ktConstraint*> entries;
        for (int i = 0; i < mCollector.GetCount(); i++)
            entries.insert(mCollector.GetEntry(i).mContact);
        EXPECT_EQ(int(entries.size()), accepted) << "each accepted contact has one entry";
    }
}

namespace
{
ktThreadPool* gBarrierPool = nullptr;
void Weigh(const TolvaxBody* body, float, int) { ktBody::FromHandle(body)->SetForce(Vec(0.0f, -9.8f, 0.0f)); }
/// A force callback that runs the pool's barrier, as a host that waits for jobs of its own
/// from inside the step does: on a worker it runs the wave's waiting jobs there and then.
void WeighAndRunBarrier(const TolvaxBody* body, float timestep, int threadIndex)
{
    Weigh(body, timestep, threadIndex);
    gBarrierPool->SyncJobs();
}
}

TEST_F(CollisionPass, PairsAreSearchedOnceEveryBoxIsPlacedOnAnyWorkerCount)
{
    // The force wave's jobs go on to the pairs once every body is placed and every refit done.
    // Fast bodies stretch their boxes into new overlaps in the wave itself, and their force
    // callbacks run the pool's barrier, starting jobs of the wave inside others.
    gBarrierPool = &mPool;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> where(-8.0f, 8.0f), speed(-40.0f, 40.0f);
    for (int i = 0; i < 400; i++)
        Box(where(random), where(random) * 0.5f, where(random), i % 10 != 0);
    for (int workers : {1, 4, 15})
    {
        mPool.SetThreadsCount(workers);
        for (int frame = 0; frame < 3; frame++)
        {
            DestroyContacts();
            for (ktBody* body : mBodies)
                if (!body->IsStatic() && body != mSentinel)
                {
                    const bool fast = random() % 3 == 0;
                    body->SetVelocity(fast ? Vec(speed(random), 0.0f, speed(random)) : Vec(0.0f, 0.0f, 0.0f));
                    body->SetContinuousCollisionMode(fast);
                    body->SetForceAndTorqueCallback(random() % 8 == 0 ? WeighAndRunBarrier : Weigh);
                }
            Step();
            const std::set<std::pair<const ktBody*, const ktBody*>> expected = CandidatePairs();
            ASSERT_GT(expected.size(), 50u);
            EXPECT_EQ(mHost.ContactPairs(), expected) << workers << " workers, frame " << frame;
        }
    }
    for (ktBody* body : mBodies)
        body->SetForceAndTorqueCallback(nullptr);
}
