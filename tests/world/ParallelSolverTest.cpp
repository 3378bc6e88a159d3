#include "core/ktMemoryAllocator.h"
#include "world/ktParallelSolver.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

// The colouring's rules: no two joints of one colour share a body with mass, static bodies (key
// 0) never separate joints, and colours are taken lowest first in joint order.
namespace
{
class Coloring : public ::testing::Test
{
protected:
    Coloring() { mSolver.SetAllocator(&mAllocator); }

    /// Colours the joints given as body key pairs; returns the colour count.
    int Color(const std::vector<int32_t>& keys, int bodyCount)
    {
        mJointCount = int(keys.size() / 2);
        mKeys = keys;
        return mSolver.ColorJoints(keys.data(), mJointCount, bodyCount);
    }
    /// No colour holds two joints on one body with mass.
    void ExpectBatchesDisjoint() const
    {
        std::set<std::pair<int, int>> seen;   // (colour, body key)
        for (int j = 0; j < mJointCount; j++)
            for (int end = 0; end < 2; end++)
            {
                const int key = mKeys[size_t(2 * j + end)];
                if (key != 0)
                {
                    EXPECT_TRUE(seen.insert({mSolver.GetColor(j), key}).second) << "joint " << j << " body " << key;
                }
            }
    }

    ktMemoryAllocator mAllocator;
    ktParallelSolver mSolver;
    std::vector<int32_t> mKeys;
    int mJointCount = 0;
};
}

TEST_F(Coloring, ChainAlternatesTwoColors)
{
    // A chain hanging from a static body: 0-1, 1-2, 2-3, ...
    std::vector<int32_t> keys;
    for (int i = 0; i < 9; i++)
        keys.insert(keys.end(), {i, i + 1});
    EXPECT_EQ(Color(keys, 10), 2);
    for (int j = 0; j < mJointCount; j++)
        EXPECT_EQ(mSolver.GetColor(j), j % 2) << j;
}

TEST_F(Coloring, JointsOnOneBodyTakeDifferentColorsPastSixtyFour)
{
    // A hub body 1 with 150 spokes (more colours than a 32- or 64-bit mask holds), then a joint
    // between two spokes that must avoid both of theirs.
    std::vector<int32_t> keys;
    for (int i = 0; i < 150; i++)
        keys.insert(keys.end(), {1, 2 + i});
    keys.insert(keys.end(), {2 + 70, 2 + 140});
    EXPECT_EQ(Color(keys, 200), 150);
    for (int j = 0; j < 150; j++)
        EXPECT_EQ(mSolver.GetColor(j), j);
    EXPECT_EQ(mSolver.GetColor(150), 0);
    ExpectBatchesDisjoint();
}

TEST_F(Coloring, JointsMeetingOnlyAtStaticBodiesShareColorZero)
{
    // Each joint holds one distinct moving body to the static world (key 0), on either end.
    const std::vector<int32_t> keys = {0, 1, 2, 0, 0, 3, 4, 0, 0, 5};
    EXPECT_EQ(Color(keys, 6), 1);
    for (int j = 0; j < mJointCount; j++)
        EXPECT_EQ(mSolver.GetColor(j), 0);
}

TEST_F(Coloring, GridOfContactsKeepsBatchesDisjoint)
{
    // A 12 x 12 grid of boxes, each touching its right and upper neighbour and the floor.
    std::vector<int32_t> keys;
    auto box = [](int x, int y) { return 1 + x + 12 * y; };
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++)
        {
            keys.insert(keys.end(), {0, box(x, y)});
            if (x + 1 < 12)
                keys.insert(keys.end(), {box(x, y), box(x + 1, y)});
            if (y + 1 < 12)
                keys.insert(keys.end(), {box(x, y + 1), box(x, y)});
        }
    const int colors = Color(keys, 1 + 144);
    // A box with four neighbours and the floor has five joints; a joint's two boxes have at most
    // eight others, so the greedy choice never needs a tenth colour.
    EXPECT_GE(colors, 5);
    EXPECT_LE(colors, 9);
    ExpectBatchesDisjoint();
}

TEST_F(Coloring, KeysOutsideTheBodiesAreRefused)
{
    EXPECT_EQ(Color({1, 6}, 6), -1);
    EXPECT_EQ(Color({-1, 2}, 6), -1);
    EXPECT_EQ(Color({}, 0), 0);
}
