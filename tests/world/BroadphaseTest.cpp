/*
 * Checks ktBroadphase with bodies that have boxes but no collision shapes, so the tests choose the
 * box positions themselves. The tests follow a leaf through its life: snapping to the grid,
 * insertion, refit after motion, tree improvement, pair search and removal. Results are held
 * against an independent answer, such as a brute-force test of all pairs, a second tree improved
 * by full rounds, or a like tree refitted on one thread. Threaded tests share a Wave, whose atomic
 * counter hands out the work; RunWave resets it, starts the jobs and waits for them. Bodies must
 * leave their tree before they are deleted, because the leaves point to them.
 */
#include "core/ktThreadPool.h"
#include "world/ktBody.h"
#include "world/ktBroadphase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
// Makes a box corner, with w set to 0.
ktVector Point(float x, float y, float z) { return ktVector(x, y, z, 0.0f); }

/// Bodies with boxes set by the test, as synthetic leaves of one broad phase.
class Broadphase : public ::testing::Test
{
protected:
    // Runs after each test of the fixture and so also checks that taking out the remaining bodies
    // empties the tree.
    ~Broadphase() override
    {
        for (ktBody* body : mBodies)
        {
            mBroadphase.RemoveBody(body);
            delete body;
        }
        EXPECT_EQ(mBroadphase.GetRoot(), nullptr);
    }

    ktBody* AddBox(const ktVector& boxMin, const ktVector& boxMax)
    {
        ktBody* body = new (&mAllocator) ktBody();
        // The box has to be set before the body is added, because the new leaf is made from it.
        body->SetBox(boxMin, boxMax);
        mBodies.push_back(body);
        EXPECT_TRUE(mBroadphase.AddBody(body));
        return body;
    }
    // Takes the body out of the list as well, so the destructor does not remove and delete it a
    // second time. The body must be in the list. Bodies behind it move down by one index, which
    // matters to tests that match two lists by index.
    void Remove(ktBody* body)
    {
        mBroadphase.RemoveBody(body);
        mBodies.erase(std::find(mBodies.begin(), mBodies.end(), body));
        delete body;
    }

    /// Every ancestor's box contains every leaf below it, and each leaf its body's box.
    void ExpectTreeContainsLeaves() const
    {
        for (const ktBody* body : mBodies)
        {
            const ktBroadphaseNode* leaf = body->GetLeaf();
            // A failed assertion ends this helper but not the test that called it.
            ASSERT_NE(leaf, nullptr);
            ASSERT_TRUE(leaf->Contains(body->GetBoxMin(), body->GetBoxMax()));
            // Ancestors are held against the leaf's box and not the body's, since the leaf's box
            // is larger and an ancestor could contain the body while cutting off the leaf.
            for (const ktBroadphaseNode* node = leaf->mParent; node; node = node->mParent)
                ASSERT_TRUE(node->Contains(leaf->mMin, leaf->mMax)) << "an ancestor lost a leaf";
        }
    }

    // Declared before the broad phase so that it is built first and destroyed last; the tree and
    // the bodies take their memory from it.
    ktMemoryAllocator mAllocator;
    ktBroadphase mBroadphase{&mAllocator};
    std::vector<ktBody*> mBodies;
};
}

TEST(BroadphaseSnap, LeafBoxesSnapOutwardToTheGrid)
{
    // The minimum goes down to a multiple of 0.25 and stays if it is already on one. The maximum
    // goes to the next multiple above, even from a grid value: 0.9 becomes 1.0, but 1.0 becomes
    // 1.25 and -0.25 becomes 0.
    const struct
    {
        float bodyMin, bodyMax, leafMin, leafMax;
    } table[] = {{0.1f, 0.9f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.25f}, {-0.1f, 0.3f, -0.25f, 0.5f},
                 {-1.0f, -0.25f, -1.0f, 0.0f}, {-1.0e9f, 3.0e9f, -1.0e9f, 3.0e9f}};   // beyond float's grid snapping changes nothing
    for (const auto& row : table)
    {
        // The w of 7 is a marker that must not reach the leaf box, where w has to be 0.
        const ktVector bodyMin(row.bodyMin, row.bodyMin, row.bodyMin, 7.0f), bodyMax(row.bodyMax, row.bodyMax, row.bodyMax, 7.0f);
        ktVector leafMin, leafMax, simdMin, simdMax;
        ktBroadphase::SnapBox(bodyMin, bodyMax, leafMin, leafMax);
        ktBroadphase::SnapBoxSimd(bodyMin, bodyMax, simdMin, simdMax);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(leafMin[k], row.leafMin) << row.bodyMin;
            EXPECT_EQ(leafMax[k], row.leafMax) << row.bodyMax;
        }
        // The plain and the SIMD path must agree exactly, because the same leaf may be refitted by
        // either.
        EXPECT_EQ(leafMin, simdMin);
        EXPECT_EQ(leafMax, simdMax);
        EXPECT_EQ(leafMin.w, 0.0f);
    }
}

TEST_F(Broadphase, TreeShapeFollowsInsertionAndRemoval)
{
    ktBody* a = AddBox(Point(0.1f, 0.1f, 0.1f), Point(0.9f, 0.9f, 0.9f));
    // A single leaf is itself the root, without an internal node.
    EXPECT_EQ(mBroadphase.GetRoot(), a->GetLeaf());
    EXPECT_EQ(a->GetLeaf()->mMax.x, 1.0f);
    ktBody* b = AddBox(Point(5.0f, 0.0f, 0.0f), Point(6.0f, 1.0f, 1.0f));
    const ktBroadphaseNode* root = mBroadphase.GetRoot();
    ASSERT_FALSE(root->IsLeaf());
    // The old root becomes the left child and the new leaf the right one. Tests that compare two
    // trees built alike depend on such fixed choices.
    EXPECT_EQ(root->mLeft, a->GetLeaf());
    EXPECT_EQ(root->mRight, b->GetLeaf());
    // The body ends at 6, on the grid, so its leaf and with it the root reach to 6.25.
    EXPECT_EQ(root->mMax.x, 6.25f);
    EXPECT_FLOAT_EQ(root->mCost, ktBroadphaseNode::Cost(root->mMin, root->mMax));
    ktBody* c = AddBox(Point(20.0f, 0.0f, 0.0f), Point(21.0f, 1.0f, 1.0f));
    EXPECT_EQ(mBroadphase.GetRoot()->mLeft, root) << "a leaf outside the root makes a new root";
    EXPECT_EQ(mBroadphase.GetRoot()->mRight, c->GetLeaf());
    // A tree of n leaves has n - 1 internal nodes: two for three leaves, none for one.
    EXPECT_EQ(mBroadphase.GetInternalNodes().GetCount(), 2);

    Remove(c);
    // Removing a leaf also removes its parent, and the sibling moves up into the parent's place.
    // Here b ends as the root and must lose its parent link.
    Remove(a);
    EXPECT_EQ(mBroadphase.GetRoot(), b->GetLeaf());
    EXPECT_EQ(b->GetLeaf()->mParent, nullptr);
    EXPECT_EQ(mBroadphase.GetInternalNodes().GetCount(), 0);
    Remove(b);
    EXPECT_EQ(mBroadphase.GetRoot(), nullptr);
}

TEST_F(Broadphase, MotionInsideTheLeafLeavesTheTreeAlone)
{
    ktBody* a = AddBox(Point(0.1f, 0.1f, 0.1f), Point(0.9f, 0.9f, 0.9f));
    // The second box gives the first leaf a parent, so the later refit has to climb.
    AddBox(Point(3.0f, 0.0f, 0.0f), Point(4.0f, 1.0f, 1.0f));
    const ktVector leafMax = a->GetLeaf()->mMax;
    // The new maximum of 0.95 is still inside the leaf, which reaches to 1.0, so nothing in the
    // tree may change.
    a->SetBox(Point(0.15f, 0.1f, 0.1f), Point(0.95f, 0.9f, 0.9f));
    mBroadphase.UpdateBodyBox(a, 0);
    EXPECT_EQ(a->GetLeaf()->mMax, leafMax);
    // Now the body leaves its leaf. The minimum -2.1 snaps to -2.25, and the root must grow with
    // the leaf.
    a->SetBox(Point(-2.1f, 0.1f, 0.1f), Point(-1.1f, 0.9f, 0.9f));
    mBroadphase.UpdateBodyBoxSimd(a, 0);
    EXPECT_EQ(a->GetLeaf()->mMin.x, -2.25f);
    EXPECT_EQ(mBroadphase.GetRoot()->mMin.x, -2.25f);
    ExpectTreeContainsLeaves();
}

TEST_F(Broadphase, AlgorithmSettingKeepsOneOrTwo)
{
    // Pairs of the value asked for and the value kept: 1 and 2 are accepted, and the other values
    // tried here fall back to 0.
    const int table[][2] = {{1, 1}, {2, 2}, {3, 0}, {-1, 0}, {0, 0}};
    for (const auto& row : table)
    {
        mBroadphase.SelectAlgorithm(row[0]);
        EXPECT_EQ(mBroadphase.GetAlgorithm(), row[1]);
    }
}

TEST_F(Broadphase, ImprovementLowersTheCostOfASortedInsertion)
{
    // Leaves inserted along a line make a deep, costly tree that rotations can shorten.
    for (int i = 0; i < 200; i++)
        AddBox(Point(float(i) * 2.0f, 0.0f, 0.0f), Point(float(i) * 2.0f + 1.0f, 1.0f, 1.0f));
    const float before = mBroadphase.GetTreeCost();
    mBroadphase.ImproveTree();
    const float after = mBroadphase.GetTreeCost();
    EXPECT_LT(after, before);
    ExpectTreeContainsLeaves();
    // Another pass starts from a tree that no longer improves by 5 percent per round.
    mBroadphase.ImproveTree(true);
    // Equal cost is accepted, since a pass that finds nothing worth changing leaves the tree as it
    // is.
    EXPECT_LE(mBroadphase.GetTreeCost(), after);
    ExpectTreeContainsLeaves();
}

namespace
{
/// The improvement as rounds over every internal node in list order, the reference for the
/// rounds that skip unchanged nodes.
void ImproveEveryNode(ktBroadphase& broadphase)
{
    float previous = broadphase.GetTreeCost();
    for (;;)
    {
        // The nodes are copied before the first rotation, so the order of the round is fixed and
        // does not depend on what a rotation does to the list.
        std::vector<ktBroadphaseNode*> nodes;
        for (auto* entry = broadphase.GetInternalNodes().GetFirst(); entry; entry = entry->GetNext())
            nodes.push_back(entry->GetValue());
        for (ktBroadphaseNode* node : nodes)
            broadphase.RotateNode(node);
        const float cost = broadphase.GetTreeCost();
        // The gain is judged after the round, so the rotations of the last round stay even when
        // they gained too little. The negated comparison also ends the loop if a cost is not a
        // number.
        if (!(cost < ktBroadphase::kImproveRatio * previous))
            return;
        previous = cost;
    }
}

/// Whether the two trees have the same shape, the same boxes and, leaf for leaf, bodies with the
/// same index in their lists.
bool SameTree(const ktBroadphaseNode* a, const ktBroadphaseNode* b, const std::vector<ktBody*>& bodiesA,
              const std::vector<ktBody*>& bodiesB)
{
    // The walk keeps its own stack, so a deep tree does not need deep recursion.
    std::vector<std::pair<const ktBroadphaseNode*, const ktBroadphaseNode*>> stack{{a, b}};
    while (!stack.empty())
    {
        const auto [x, y] = stack.back();
        stack.pop_back();
        // Two empty trees count as the same, and a tree never matches an empty one.
        if (!x || !y)
            return x == y;
        // Boxes and costs are compared without tolerance: both trees should have gone through the
        // same arithmetic, so even a last-bit difference means that the rotations differed.
        if (x->IsLeaf() != y->IsLeaf() || !(x->mMin == y->mMin) || !(x->mMax == y->mMax) || x->mCost != y->mCost)
            return false;
        if (x->IsLeaf())
        {
            // The trees hold different body objects, so the pointers cannot be compared; the index
            // in each list tells which bodies belong together.
            const auto ia = std::find(bodiesA.begin(), bodiesA.end(), x->mBody) - bodiesA.begin();
            const auto ib = std::find(bodiesB.begin(), bodiesB.end(), y->mBody) - bodiesB.begin();
            if (ia != ib)
                return false;
            continue;
        }
        stack.push_back({x->mLeft, y->mLeft});
        stack.push_back({x->mRight, y->mRight});
    }
    return true;
}
}

TEST_F(Broadphase, ImprovementOfChangedNodesLeavesTheTreeOfFullRounds)
{
    // A second tree over copies of the same boxes takes rounds over every node; moves, a removal
    // and an insertion between the passes must leave both trees the same.
    ktBroadphase reference(&mAllocator);
    std::vector<ktBody*> copies;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> where(-20.0f, 20.0f), step(-0.6f, 0.6f);
    // Adds one box to both trees in the same order, which keeps the two lists matched index by
    // index and gives the trees the same shape.
    auto add = [&](const ktVector& boxMin) {
        AddBox(boxMin, boxMin + Point(1.0f, 1.0f, 1.0f));
        ktBody* copy = new (&mAllocator) ktBody();
        copy->SetBox(boxMin, boxMin + Point(1.0f, 1.0f, 1.0f));
        copies.push_back(copy);
        ASSERT_TRUE(reference.AddBody(copy));
    };
    // The order in which a call's arguments are evaluated is up to the compiler, so the boxes may
    // differ between compilers. Both trees still get the same ones, and that is what the test
    // needs.
    for (int i = 0; i < 600; i++)
        add(Point(where(random), 0.5f * where(random), where(random)));
    mBroadphase.ImproveTree();
    reference.ImproveTree();
    ASSERT_TRUE(SameTree(mBroadphase.GetRoot(), reference.GetRoot(), mBodies, copies));
    for (int frame = 0; frame < 12; frame++)
    {
        for (size_t b = 0; b < mBodies.size(); b++)
        {
            // About a quarter of the bodies try to move in a frame, so many nodes stay unchanged
            // and there is something to skip.
            if (random() % 4 != 0)
                continue;
            // The shift is drawn once and used for both copies; a draw for each copy would make
            // the trees drift apart.
            const ktVector d = Point(step(random), step(random), step(random));
            for (ktBody* body : {mBodies[b], copies[b]})
            {
                body->SetBox(body->GetBoxMin() + d, body->GetBoxMax() + d);
                (body == copies[b] ? reference : mBroadphase).UpdateBodyBox(body, 0);
            }
        }
        // One body leaves both trees and one joins them. Index 7 is erased from both lists, so
        // later bodies shift alike and still match.
        if (frame == 5)
        {
            reference.RemoveBody(copies[7]);
            delete copies[7];
            copies.erase(copies.begin() + 7);
            Remove(mBodies[7]);
            add(Point(3.0f, 0.0f, 3.0f));
        }
        // Odd frames pass true and even frames pass false, and both must end with the tree of the
        // full rounds.
        mBroadphase.ImproveTree(frame % 2 == 1);
        ImproveEveryNode(reference);
        ASSERT_TRUE(SameTree(mBroadphase.GetRoot(), reference.GetRoot(), mBodies, copies)) << "frame " << frame;
    }
    ExpectTreeContainsLeaves();
    // The reference tree is a local outside the fixture's care, so its bodies are removed and
    // deleted here.
    for (ktBody* copy : copies)
    {
        reference.RemoveBody(copy);
        delete copy;
    }
}

namespace
{
using PairSet = std::set<std::pair<const ktBody*, const ktBody*>>;

// Puts the lower address first, so that (a, b) and (b, a) become the same entry in a set.
std::pair<const ktBody*, const ktBody*> Ordered(const ktBody* a, const ktBody* b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

/// What the jobs of one wave share.
struct Wave
{
    ktBroadphase* broadphase;
    std::vector<ktBody*>* bodies;
    // One list for each thread index. A worker appends to its own list alone, so no lock is
    // needed.
    std::vector<std::pair<const ktBody*, const ktBody*>> found[ktThreadPool::kMaxThreads];
    std::atomic<int> next{0};
    std::atomic<int> duplicateThread{0};
    // The refit wave's bodies and their new boxes.
    std::vector<std::pair<ktVector, ktVector>> boxes;

    static void Record(void* context, ktBody* a, ktBody* b, int threadIndex)
    {
        static_cast<Wave*>(context)->found[threadIndex].push_back(Ordered(a, b));
    }
    static void RefitJob(void* context, int threadIndex)
    {
        Wave* wave = static_cast<Wave*>(context);
        // The fetch returns the value before the increment, so an index goes to exactly one
        // worker. Each job also takes one index past the end before it stops: with 1000 bodies and
        // 15 jobs the counter ends at 1015.
        for (int i = wave->next.fetch_add(1); i < int(wave->bodies->size()); i = wave->next.fetch_add(1))
        {
            // The worker that claimed the index is the one that writes this body's box. What the
            // workers share is the tree that UpdateBodyBox climbs.
            ktBody* body = (*wave->bodies)[i];
            body->SetBox(wave->boxes[i].first, wave->boxes[i].second);
            wave->broadphase->UpdateBodyBox(body, threadIndex);
        }
    }
    static void SubtreeJob(void* context, int threadIndex)
    {
        Wave* wave = static_cast<Wave*>(context);
        // The subtree pairs must have been built before the wave starts, as the count is read here
        // while the workers run.
        for (int i = wave->next.fetch_add(1); i < wave->broadphase->GetSubtreePairCount(); i = wave->next.fetch_add(1))
            wave->broadphase->FindSubtreePairs(i, Record, wave, threadIndex);
    }
    static void BodyJob(void* context, int threadIndex)
    {
        Wave* wave = static_cast<Wave*>(context);
        // The search runs once for each body, yet a pair must be reported from one of its two
        // bodies and not from both.
        for (int i = wave->next.fetch_add(1); i < int(wave->bodies->size()); i = wave->next.fetch_add(1))
            wave->broadphase->FindBodyPairs((*wave->bodies)[i], Record, wave, threadIndex);
    }
};

void RunWave(ktThreadPool& pool, ktThreadJobCallback job, Wave& wave)
{
    // The last wave left the counter past the end, and without the reset the jobs would find no
    // work.
    wave.next = 0;
    // One job for each thread; a job goes on taking indices until none are left.
    for (int i = 0; i < pool.GetThreadsCount(); i++)
        pool.AddJob(job, &wave);
    // The wait comes before the return because the jobs hold a pointer to the caller's wave, which
    // may go out of scope afterwards. It also lets the caller read the results without a lock.
    pool.SyncJobs();
}

/// A tree on an allocator of its own with the bodies of its leaves, for tests that build more
/// than one.
struct Tree
{
    // Comes before the broad phase, which is given its address on construction, and so outlives
    // it.
    ktMemoryAllocator allocator;
    ktBroadphase broadphase{&allocator};
    std::vector<ktBody*> bodies;
    ~Tree()
    {
        for (ktBody* body : bodies)
        {
            broadphase.RemoveBody(body);
            delete body;
        }
    }
    bool AddBox(const ktVector& boxMin, const ktVector& boxMax)
    {
        // The body enters the list before the tree, so the destructor knows it whatever AddBody
        // returns.
        bodies.push_back(new (&allocator) ktBody());
        bodies.back()->SetBox(boxMin, boxMax);
        return broadphase.AddBody(bodies.back());
    }
    /// Every node's box, in a walk from the root.
    std::vector<float> Boxes() const
    {
        // The order of the walk depends on the shape of the tree alone, so two trees of the same
        // shape give lists that can be compared entry by entry. A node gives six floats; 2000
        // leaves make 3999 nodes and 23994 floats. The tree must not be empty, as the root is read
        // without a test.
        std::vector<float> boxes;
        std::vector<const ktBroadphaseNode*> stack = {broadphase.GetRoot()};
        while (!stack.empty())
        {
            const ktBroadphaseNode* node = stack.back();
            stack.pop_back();
            for (int k = 0; k < 3; k++)
                boxes.insert(boxes.end(), {node->mMin[k], node->mMax[k]});
            if (!node->IsLeaf())
                stack.insert(stack.end(), {node->mLeft, node->mRight});
        }
        return boxes;
    }
};
}

TEST_F(Broadphase, PairsMatchABruteForceTestForEveryAlgorithmAndWorkerCount)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> where(-30.0f, 30.0f), size(0.05f, 3.0f), step(-0.6f, 0.6f);
    auto randomBox = [&](ktVector& outMin, ktVector& outMax) {
        outMin = Point(where(random), where(random) * 0.3f, where(random));
        outMax = outMin + Point(size(random), size(random), size(random));
    };
    for (int i = 0; i < 1000; i++)
    {
        ktVector boxMin, boxMax;
        randomBox(boxMin, boxMax);
        ktBody* body = AddBox(boxMin, boxMax);
        // Twenty of the 1000 bodies sleep, at indices 7, 57 and so on up to 957, so the search
        // meets sleeping bodies as well.
        if (i % 50 == 7)
            body->AddFlags(ktBody::kSleeping);
    }

    ktThreadPool pool(&mAllocator);
    for (int workers : {1, 4, 15})
    {
        pool.SetThreadsCount(workers);
        mBroadphase.SetThreadPool(&pool);
        for (int algorithm : {0, 1, 2})
        {
            mBroadphase.SelectAlgorithm(algorithm);
            for (int frame = 0; frame < 3; frame++)
            {
                // Some bodies move, refitting from all workers at once.
                Wave refit;
                refit.broadphase = &mBroadphase;
                refit.bodies = &mBodies;
                for (ktBody* body : mBodies)
                {
                    const bool moves = random() % 3 == 0;
                    // A body that stays gets a zero shift instead of being left out, which keeps
                    // the boxes in step with the bodies.
                    const ktVector d = moves ? Point(step(random), step(random), step(random)) : Point(0.0f, 0.0f, 0.0f);
                    refit.boxes.emplace_back(body->GetBoxMin() + d, body->GetBoxMax() + d);
                }
                RunWave(pool, Wave::RefitJob, refit);
                // Checked once after the refit and again after the improvement, so a failure tells
                // which of the two lost a leaf.
                ExpectTreeContainsLeaves();
                mBroadphase.ImproveTree();
                ExpectTreeContainsLeaves();

                // A fresh wave starts with empty lists, so no pair from an earlier frame is
                // counted.
                Wave search;
                search.broadphase = &mBroadphase;
                search.bodies = &mBodies;
                // Algorithm 0 splits the work into pairs of subtrees, which are built here on one
                // thread first. The other two search body by body and need no such preparation.
                if (algorithm == 0)
                {
                    mBroadphase.BuildSubtreePairs();
                    RunWave(pool, Wave::SubtreeJob, search);
                }
                else
                    RunWave(pool, Wave::BodyJob, search);

                // Gathered in a vector first, because a set would silently merge a pair that was
                // reported twice.
                std::vector<std::pair<const ktBody*, const ktBody*>> all;
                for (const auto& list : search.found)
                    all.insert(all.end(), list.begin(), list.end());
                const PairSet found(all.begin(), all.end());
                EXPECT_EQ(found.size(), all.size()) << "a pair was reported twice";

                PairSet expected;
                // All 1000 x 999 / 2 = 499500 pairs go through the same rule as the search, so any
                // difference comes from the tree walk.
                for (size_t i = 0; i < mBodies.size(); i++)
                    for (size_t j = i + 1; j < mBodies.size(); j++)
                        if (ktBroadphase::IsCandidatePair(mBodies[i], mBodies[j]))
                            expected.insert(Ordered(mBodies[i], mBodies[j]));
                // Keeps the comparison from passing on sets that are empty or nearly so.
                ASSERT_GT(expected.size(), 100u);
                ASSERT_EQ(found, expected) << "algorithm " << algorithm << ", " << workers << " workers";
            }
        }
    }
    // The pool is a local of this test and is destroyed before the fixture's broad phase, which
    // must not keep a pointer to it.
    mBroadphase.SetThreadPool(nullptr);
}

TEST(BroadphaseRefit, ManyWorkersLeaveEveryBoxWhereOneWorkerDoes)
{
    // Two like trees: the same boxes, inserted in the same order, moved alike; one refits on a
    // single thread, the other from 15 workers at once. Climbs that meet share the node locks in
    // any order, and every node must end with the same box bit for bit.
    Tree alone, shared;
    std::mt19937 random(99);
    std::uniform_real_distribution<float> where(-40.0f, 40.0f), size(0.1f, 2.0f), step(-3.0f, 3.0f);
    for (int i = 0; i < 2000; i++)
    {
        const ktVector boxMin = Point(where(random), where(random) * 0.2f, where(random));
        const ktVector boxMax = boxMin + Point(size(random), size(random), size(random));
        for (Tree* tree : {&alone, &shared})
            ASSERT_TRUE(tree->AddBox(boxMin, boxMax));
    }
    ktThreadPool pool(&shared.allocator);
    pool.SetThreadsCount(15);
    shared.broadphase.SetThreadPool(&pool);
    for (int frame = 0; frame < 5; frame++)
    {
        Wave moves[2];
        Tree* trees[2] = {&alone, &shared};
        for (int t = 0; t < 2; t++)
        {
            moves[t].broadphase = &trees[t]->broadphase;
            moves[t].bodies = &trees[t]->bodies;
        }
        // The bodies of both trees have equal boxes at the start of a frame, so the new boxes
        // worked out from one tree serve both.
        for (const ktBody* body : alone.bodies)
        {
            const ktVector d = Point(step(random), step(random), step(random));
            for (Wave& wave : moves)
                wave.boxes.emplace_back(body->GetBoxMin() + d, body->GetBoxMax() + d);
        }
        // Called directly on the test's own thread with index 0, this one job takes all bodies in
        // order.
        Wave::RefitJob(&moves[0], 0);
        RunWave(pool, Wave::RefitJob, moves[1]);
        ASSERT_EQ(alone.Boxes(), shared.Boxes()) << "frame " << frame;
    }
    // The pool was declared after the trees and is destroyed before them, so the link is cut
    // first.
    shared.broadphase.SetThreadPool(nullptr);
}

TEST_F(Broadphase, EveryPairOfADenseHeapIsFound)
{
    // Boxes that all overlap: deep walks through the subtree pairs, hundreds of thousands of pairs.
    std::mt19937 random(99);
    std::uniform_real_distribution<float> where(0.0f, 0.5f);
    for (int i = 0; i < 800; i++)
    {
        // The minima lie between 0 and 0.5 and the maxima at 1 or above, so any two boxes overlap.
        // The 800 boxes make 319600 pairs.
        const ktVector boxMin = Point(where(random), where(random), where(random));
        AddBox(boxMin, boxMin + Point(1.0f, 1.0f, 1.0f));
    }
    mBroadphase.BuildSubtreePairs();
    size_t found = 0;
    // A plain increment is enough, because the entries are searched one after another on this
    // thread.
    auto count = [](void* context, ktBody*, ktBody*, int) { ++*static_cast<size_t*>(context); };
    for (int i = 0; i < mBroadphase.GetSubtreePairCount(); i++)
        mBroadphase.FindSubtreePairs(i, count, &found, 0);
    size_t expected = 0;
    for (size_t i = 0; i < mBodies.size(); i++)
        for (size_t j = i + 1; j < mBodies.size(); j++)
            expected += ktBroadphase::IsCandidatePair(mBodies[i], mBodies[j]);
    EXPECT_EQ(found, expected);
}

TEST(BroadphaseSubtreePairs, NoEntryHoldsALargeShareOfTheSearchAndALargeLeafSplitsNone)
{
    // A wide level of boxes, alone and on a ground box under all of them. The jobs of a pair wave
    // take one entry each, so an entry holding a large share of the pairs would keep one worker
    // busy while the others wait; and since a leaf is whole in every entry a pair of it goes on
    // to, the ground's size must not split its pairs into more entries than the level's own.
    int entries[2] = {};
    // The run without the ground comes first; the flag also serves as the index into the entry
    // counts compared at the end.
    for (const bool ground : {false, true})
    {
        Tree tree;
        ktBroadphase& broadphase = tree.broadphase;
        const std::vector<ktBody*>& bodies = tree.bodies;
        if (ground)
        {
            // The ground's top is at 0.5 and the level's boxes start between 0 and 2, so about a
            // quarter of the 4000 boxes reach into it.
            ASSERT_TRUE(tree.AddBox(Point(-50.0f, -1.0f, -50.0f), Point(50.0f, 0.5f, 50.0f)));
        }
        // Seeded anew in each run, so both levels consist of the same 4000 boxes and the entry
        // counts differ because of the ground alone.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> where(-40.0f, 40.0f), height(0.0f, 2.0f);
        for (int i = 0; i < 4000; i++)
        {
            const ktVector boxMin = Point(where(random), height(random), where(random));
            ASSERT_TRUE(tree.AddBox(boxMin, boxMin + Point(1.0f, 1.0f, 1.0f)));
        }
        broadphase.ImproveTree();
        broadphase.BuildSubtreePairs();
        entries[ground] = broadphase.GetSubtreePairCount();
        EXPECT_EQ(broadphase.GetSubtreePairTotal(), entries[ground]);
        size_t total = 0, largest = 0;
        auto count = [](void* context, ktBody*, ktBody*, int) { ++*static_cast<size_t*>(context); };
        for (int i = 0; i < entries[ground]; i++)
        {
            size_t found = 0;
            broadphase.FindSubtreePairs(i, count, &found, 0);
            // The sum shows that splitting the work neither loses a pair nor counts one twice, and
            // the largest entry shows how evenly it is split.
            total += found;
            largest = std::max(largest, found);
        }
        size_t expected = 0;
        for (size_t i = 0; i < bodies.size(); i++)
            for (size_t j = i + 1; j < bodies.size(); j++)
                expected += ktBroadphase::IsCandidatePair(bodies[i], bodies[j]);
        // With too few pairs the share below would say little, as a handful in one entry could
        // already pass 5 percent.
        ASSERT_GT(expected, 1000u);
        EXPECT_EQ(total, expected) << "ground " << ground;
        // With 10000 pairs, for example, an entry may hold at most 499.
        EXPECT_LT(double(largest), 0.05 * double(expected)) << largest << " of " << expected << " pairs in one entry, ground " << ground;
    }
    EXPECT_LE(entries[1], entries[0]) << "entries on the ground " << entries[1] << ", without it " << entries[0];
}
