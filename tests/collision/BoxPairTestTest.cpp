#include "collision/ktBoxPairTest.h"
#include "core/ktQuaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// The separating-axis test the compound and scene walks prune with: it may let boxes through
// that do not touch, but never separates boxes that share a point.
namespace
{
const ktVector kUnitMin(-1.0f, -1.0f, -1.0f, 0.0f), kUnitMax(1.0f, 1.0f, 1.0f, 0.0f);

ktMatrix Placed(const ktVector& axis, float angle, float x, float y, float z)
{
    return ktMatrix(ktQuaternion(axis, angle), ktVector(x, y, z, 1.0f));
}
}

TEST(BoxPairTest, KnownPlacementsOfTwoUnitCubes)
{
    const ktVector zAxis(0.0f, 0.0f, 1.0f, 0.0f);
    const float quarter = 0.7853982f;
    struct Case
    {
        const char* what;
        ktMatrix bInA;
        bool overlaps;
    };
    const Case cases[] = {
        {"apart along x", Placed(zAxis, 0.0f, 2.5f, 0.0f, 0.0f), false},
        {"faces touching", Placed(zAxis, 0.0f, 2.0f, 0.0f, 0.0f), true},
        {"interpenetrating", Placed(zAxis, 0.3f, 1.5f, 0.4f, -0.2f), true},
        // The turned cube's own box reaches into A; its diagonal face keeps them apart.
        {"turned cube off the corner", Placed(zAxis, quarter, 2.2f, 2.2f, 0.0f), false},
        {"turned cube on the corner", Placed(zAxis, quarter, 1.6f, 1.6f, 0.0f), true},
        // An edge of each, crossing: only a cross axis separates them.
        {"crossed edges apart",
         ktMatrix(ktQuaternion(ktVector(1.0f, 0.0f, 0.0f, 0.0f), quarter) * ktQuaternion(ktVector(0.0f, 1.0f, 0.0f, 0.0f), quarter),
                  ktVector(2.15f, 2.15f, 0.0f, 1.0f)),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ktBoxPairTest(c.bInA).Overlaps(kUnitMin, kUnitMax, kUnitMin, kUnitMax), c.overlaps) << c.what;
}

TEST(BoxPairTest, BoxesSharingAPointAreNeverSeparated)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.1f, 2.0f);
    int separated = 0;
    for (int n = 0; n < 20000; n++)
    {
        ktVector axis(unit(random), unit(random), unit(random), 0.0f);
        axis = axis * (1.0f / std::sqrt(axis.Dot(axis) + 1e-12f));
        const ktMatrix bInA(ktQuaternion(axis, 3.1416f * unit(random)), ktVector(3 * unit(random), 3 * unit(random), 3 * unit(random), 1.0f));
        const ktVector minA(-size(random), -size(random), -size(random), 0.0f), maxA(size(random), size(random), size(random), 0.0f);
        const ktVector minB(-size(random), -size(random), -size(random), 0.0f), maxB(size(random), size(random), size(random), 0.0f);
        const ktBoxPairTest test(bInA);
        if (test.Overlaps(minA, maxA, minB, maxB))
            continue;
        separated++;
        // No point of a grid over B, carried into A, lies inside A.
        for (int i = 0; i <= 4; i++)
            for (int j = 0; j <= 4; j++)
                for (int k = 0; k <= 4; k++)
                {
                    const ktVector local(minB.x + (maxB.x - minB.x) * 0.25f * float(i), minB.y + (maxB.y - minB.y) * 0.25f * float(j),
                                         minB.z + (maxB.z - minB.z) * 0.25f * float(k), 1.0f);
                    const ktVector p = bInA.TransformVector(local);
                    ASSERT_FALSE(p.x > minA.x && p.x < maxA.x && p.y > minA.y && p.y < maxA.y && p.z > minA.z && p.z < maxA.z) << n;
                }
    }
    EXPECT_GT(separated, 5000);
}
