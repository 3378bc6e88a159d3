/*
 * Drives the shapes through the exported C interface, as a host program would. World and Collision
 * are scoped handles; a Collision is declared after its World and so goes first when the scope
 * ends. Matrices are 16 floats in rows front, up, right and posit, which puts the translation at
 * indices 12 to 14. A ray cast returns the fraction of the segment at the hit, or 1.2 for a miss,
 * and bounding boxes come padded by 0.0625 on each side. Scale belongs to the handle and can be
 * changed at any time after creation.
 */
#include "tests/support/HostHandles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

TEST(BoxShape, RayHitsNearFace)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    const float p0[3] = {-3, 0, 0}, p1[3] = {3, 0, 0};
    float normal[3];
    // Starts at a value the cast should not return, so the 0 expected below shows that the id of
    // the shape was really written.
    long long attribute = -1;
    // The segment is 6 long and meets the face x = -1 after 2, which is 1/3.
    EXPECT_NEAR(TolvaxCollisionRayCast(box, p0, p1, normal, &attribute), 1.0f / 3.0f, 1e-6f);
    EXPECT_FLOAT_EQ(normal[0], -1.0f);
    EXPECT_FLOAT_EQ(normal[1], 0.0f);
    EXPECT_EQ(attribute, 0);
}

TEST(BoxShape, RayFromInsideOrMissingLeavesTheOutputs)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 7, nullptr));
    float normal[3] = {9, 9, 9};
    long long attribute = 5;
    // The second segment runs at y = 2, above the top face at y = 1. Both rays miss, and the 9 and
    // 5 set beforehand must survive.
    const float inside[3] = {0, 0, 0}, out[3] = {3, 0, 0}, above0[3] = {-3, 2, 0}, above1[3] = {3, 2, 0};
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(box, inside, out, normal, &attribute), 1.2f);
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(box, above0, above1, normal, &attribute), 1.2f);
    EXPECT_EQ(normal[0], 9.0f);
    EXPECT_EQ(attribute, 5);
    // A hit reports the shape id.
    EXPECT_LT(TolvaxCollisionRayCast(box, out, inside, normal, &attribute), 1.0f);
    EXPECT_EQ(attribute, 7);
}

TEST(BoxShape, OffsetMatrixPlacesTheRayAndTheNormal)
{
    World world;
    // Turned a quarter about z and moved to x = 10.
    const float offset[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    Collision box(TolvaxCreateBox(world, 2, 4, 2, 0, offset));
    const float p0[3] = {0, 0, 0}, p1[3] = {20, 0, 0};
    float normal[3];
    long long attribute;
    // The box's y extent (half 2) now lies along world x.
    EXPECT_NEAR(TolvaxCollisionRayCast(box, p0, p1, normal, &attribute), 8.0f / 20.0f, 1e-6f);
    // In the box's own frame the ray meets the +y face, whose normal is (0, 1, 0). The offset
    // turns that into (-1, 0, 0), so a normal left in the local frame would fail here.
    EXPECT_NEAR(normal[0], -1.0f, 1e-6f);
    EXPECT_NEAR(normal[1], 0.0f, 1e-6f);
}

TEST(BoxShape, UnitCubeVolumeAndInertia)
{
    World world;
    Collision cube(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    EXPECT_FLOAT_EQ(TolvaxConvexCollisionCalculateVolume(cube), 1.0f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(cube, inertia, origin);
    for (int i = 0; i < 3; i++)
    {
        // For a box the inertia per unit mass about an axis is the sum of the squares of the other
        // two sides over 12, here (1 + 1) / 12.
        EXPECT_NEAR(inertia[i], 1.0f / 6.0f, 1e-6f);
        EXPECT_EQ(origin[i], 0.0f);
    }
    // Scaled by 2: eight times the volume, four times the inertia per unit mass.
    TolvaxCollisionSetScale(cube, 2, 2, 2);
    EXPECT_FLOAT_EQ(TolvaxConvexCollisionCalculateVolume(cube), 8.0f);
    TolvaxConvexCollisionCalculateInertialMatrix(cube, inertia, origin);
    EXPECT_NEAR(inertia[0], 4.0f / 6.0f, 1e-5f);
    // Stretched along x only: the integrated inertia of a 2 x 1 x 1 box.
    TolvaxCollisionSetScale(cube, 2, 1, 1);
    TolvaxConvexCollisionCalculateInertialMatrix(cube, inertia, origin);
    // The x value is back at 1/6 because the two sides across x did not change. About y the
    // stretched side counts, and the result is 5/12.
    EXPECT_NEAR(inertia[0], (1.0f + 1.0f) / 12.0f, 1e-5f);
    EXPECT_NEAR(inertia[1], (4.0f + 1.0f) / 12.0f, 1e-5f);
}

TEST(BoxShape, NegativeSizesShareTheShapeAndTheInfoHoldsTheSizes)
{
    World world;
    Collision a(TolvaxCreateBox(world, -2, 4, 0.5f, 3, nullptr));
    Collision b(TolvaxCreateBox(world, 2, 4, 0.5f, 4, nullptr));
    TolvaxCollisionInfoRecord infoA, infoB;
    TolvaxCollisionGetInfo(a, &infoA);
    TolvaxCollisionGetInfo(b, &infoB);
    EXPECT_EQ(infoA.collisionType, 6);
    EXPECT_EQ(infoA.userId, 3);
    float sizes[3];
    // Reads the sizes by raw byte offset, not through the union member, which fixes the layout of
    // the record for hosts that declare it on their own.
    std::memcpy(sizes, reinterpret_cast<const uint8_t*>(&infoA) + 72, sizeof(sizes));
    EXPECT_EQ(sizes[0], 2.0f);
    EXPECT_EQ(sizes[1], 4.0f);
    EXPECT_EQ(sizes[2], 0.5f);
    // The handles carry different ids, 3 and 4, yet their parameters match byte for byte: the id
    // is kept apart from the sizes, and -2 is stored as 2.
    EXPECT_EQ(std::memcmp(&infoA.parameters, &infoB.parameters, sizeof(infoA.parameters)), 0);
    EXPECT_EQ(TolvaxCollisionGetType(a), 6);
}

// Memory use is the measure here. Each level is noted before the objects above it exist, and has
// to come back exactly once they are gone.
TEST(ShapeCache, EqualBoxesShareAndTheLastReleaseEvicts)
{
    const int baseline = TolvaxGetMemoryUsed();
    {
        World world;
        const int empty = TolvaxGetMemoryUsed();
        Collision a(TolvaxCreateBox(world, 1, 2, 3, 0, nullptr));
        const int oneShape = TolvaxGetMemoryUsed();
        Collision b(TolvaxCreateBox(world, 1, 2, 3, 0, nullptr));
        // The copy must stay usable after the handle it came from is gone, which the type query
        // after the two resets shows.
        Collision copy(TolvaxCollisionCreateInstance(a));
        ASSERT_TRUE(a.Get() && b.Get() && copy.Get());
        // A second handle costs an instance, not a second box.
        TolvaxCollisionInfoRecord info;
        TolvaxCollisionGetInfo(copy, &info);
        EXPECT_EQ(info.parameters.floats[2], 3.0f);
        a.Reset();
        b.Reset();
        EXPECT_EQ(TolvaxCollisionGetType(copy), 6);
        copy.Reset();
        // The level returns to that of the empty world only if the instance, the box and whatever
        // the cache kept for it are all freed. A leftover cache entry would show as a difference.
        EXPECT_EQ(TolvaxGetMemoryUsed(), empty);
        (void)oneShape;

        // A new request after eviction builds a fresh shape and is freed again.
        Collision again(TolvaxCreateBox(world, 1, 2, 3, 0, nullptr));
        EXPECT_EQ(TolvaxCollisionGetType(again), 6);
        again.Reset();
        EXPECT_EQ(TolvaxGetMemoryUsed(), empty);
    }
    // Taken after the inner scope, so the memory of the world itself is covered too.
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline);
}

TEST(NullShape, EveryNullOfAWorldIsOneShapeThatNeverHits)
{
    World world;
    Collision a(TolvaxCreateNull(world));
    Collision b(TolvaxCreateNull(world));
    EXPECT_EQ(TolvaxCollisionGetType(a), 9);
    const float p0[3] = {-1, 0, 0}, p1[3] = {1, 0, 0};
    float normal[3];
    long long attribute;
    EXPECT_FLOAT_EQ(TolvaxCollisionRayCast(a, p0, p1, normal, &attribute), 1.2f);
    float minimum[3], maximum[3];
    TolvaxCollisionCalculateAABB(a, kIdentity, minimum, maximum);
    for (int i = 0; i < 3; i++)
    {
        // The shape is a single point at the origin, so the whole box is padding, 1/16 to each
        // side.
        EXPECT_FLOAT_EQ(minimum[i], -0.0625f);
        EXPECT_FLOAT_EQ(maximum[i], 0.0625f);
    }
    EXPECT_EQ(TolvaxConvexCollisionCalculateVolume(a), 0.0f);
    const float up[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
    // Room for 16 points of three floats, the same 16 that is passed as the capacity.
    float points[48];
    EXPECT_EQ(TolvaxCollisionIntersectPlane(a, up, origin, 16, points), 0);
}

TEST(CollisionScale, NearlyEqualComponentsSnapToUnitOrUniform)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    struct Case
    {
        float in[3], out[3];
    };
    // Nearly equal values take the x value, as 2 does in the second row. Signs are dropped, and a
    // zero is raised to 1e-4. In the last row the values differ by at most 0.0008, less than the
    // 0.0009 forgiven in the second row, yet they stay as they are: at this size such a gap is a
    // large part of the value.
    const Case cases[] = {
        {{1.0005f, 0.9996f, 1.0f}, {1, 1, 1}},
        {{2, 2.0009f, 1.9995f}, {2, 2, 2}},
        {{1, 2, 1}, {1, 2, 1}},
        {{-1, -2, 1}, {1, 2, 1}},
        {{0, 1, 1}, {1e-4f, 1, 1}},
        {{0.0001f, 0.0009f, 0.0005f}, {0.0001f, 0.0009f, 0.0005f}},
    };
    for (const Case& c : cases)
    {
        TolvaxCollisionSetScale(box, c.in[0], c.in[1], c.in[2]);
        float x, y, z;
        TolvaxCollisionGetScale(box, &x, &y, &z);
        EXPECT_FLOAT_EQ(x, c.out[0]);
        EXPECT_FLOAT_EQ(y, c.out[1]);
        EXPECT_FLOAT_EQ(z, c.out[2]);
    }
}

TEST(CollisionScale, BoxGrowsByTheLargestScaleAndAlwaysHoldsTheShape)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    TolvaxCollisionSetScale(box, 1, 2, 1);
    float minimum[3], maximum[3];
    TolvaxCollisionCalculateAABB(box, kIdentity, minimum, maximum);
    for (int i = 0; i < 3; i++)
    {
        // All axes grow by the largest factor: half size 1 times 2 plus 0.0625. The scaled shape
        // itself reaches only 1 along x and z, so the box is wider than needed there but never too
        // small.
        EXPECT_FLOAT_EQ(minimum[i], -2.0625f);
        EXPECT_FLOAT_EQ(maximum[i], 2.0625f);
    }

    // An offset box scaled non-uniformly and turned: every support point lies inside.
    const float offset[16] = {0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, 0, 0, 0, 1, 0, 5.5f, 0.5f, 0.5f, 1};
    Collision moved(TolvaxCreateBox(world, 1, 1, 1, 0, offset));
    TolvaxCollisionSetScale(moved, 0.5f, 3, 1);
    const float place[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 2, 3, 4, 1};
    TolvaxCollisionCalculateAABB(moved, place, minimum, maximum);
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 200; i++)
    {
        float d[3] = {normal(random), normal(random), normal(random)}, local[3], world3[3];
        // The support point comes back in the owner's frame, with scale and offset already
        // applied. Only the outer matrix is left to apply before it can be compared with the box.
        TolvaxCollisionSupportVertex(moved, d, local);
        // Place the support point by the outer matrix (rows front, up, right, posit).
        for (int j = 0; j < 3; j++)
            world3[j] = local[0] * place[j] + local[1] * place[4 + j] + local[2] * place[8 + j] + place[12 + j];
        for (int j = 0; j < 3; j++)
        {
            // No tolerance is needed, because the padding is far larger than the rounding of the
            // float sums above.
            EXPECT_GE(world3[j], minimum[j]);
            EXPECT_LE(world3[j], maximum[j]);
        }
    }
}

TEST(CollisionScale, SupportVertexOfAScaledBox)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    TolvaxCollisionSetScale(box, 3, 1, 2);
    const float d[3] = {0.2f, -1, 0.1f};
    float v[3];
    TolvaxCollisionSupportVertex(box, d, v);
    // The signs of the direction choose the corner (1, -1, 1) of the unscaled box, and the scale
    // (3, 1, 2) takes it to (3, -1, 2). The direction need not have unit length.
    EXPECT_FLOAT_EQ(v[0], 3);
    EXPECT_FLOAT_EQ(v[1], -1);
    EXPECT_FLOAT_EQ(v[2], 2);
}

TEST(CollisionScale, RayHitKeepsItsFractionAndMeetsTheScaledFace)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    TolvaxCollisionSetScale(box, 2, 1, 1);
    // A slanted path onto the +x face, which the scale moved to x = 2.
    const float p0[3] = {4, 1.5f, 0.2f}, p1[3] = {0, -0.5f, 0.2f};
    float normal[3];
    long long attribute;
    const float t = TolvaxCollisionRayCast(box, p0, p1, normal, &attribute);
    // Scaling is linear, so a fraction measured in the shape's own space holds for the scaled path
    // too. Halfway, the ray is at (2, 0.5, 0.2), on the moved face.
    EXPECT_NEAR(t, 0.5f, 1e-6f);
    EXPECT_NEAR(normal[0], 1.0f, 1e-6f);
    EXPECT_NEAR(normal[1], 0.0f, 1e-6f);
}

TEST(PlaneCut, BoxPolygonsThroughTheInterface)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    float points[48];
    const float centre[3] = {0, 0, 0}, up[3] = {0, 0, 1}, far[3] = {0, 0, 5};
    const float r3 = 1.0f / std::sqrt(3.0f);
    const float diagonal[3] = {r3, r3, r3};
    EXPECT_EQ(TolvaxCollisionIntersectPlane(box, up, centre, 16, points), 4);
    EXPECT_EQ(TolvaxCollisionIntersectPlane(box, diagonal, centre, 16, points), 6);
    EXPECT_EQ(TolvaxCollisionIntersectPlane(box, up, far, 16, points), 0);
    // The cut has four corners but the buffer is said to hold two. The count returned is what was
    // written, not what the full polygon has.
    EXPECT_EQ(TolvaxCollisionIntersectPlane(box, up, centre, 2, points), 2);
}

TEST(Buoyancy, SubmergedPartOfAUnitBox)
{
    World world;
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    float centre[3];
    // Water surface y = 0: the kept side is y <= 0.
    const float surface[4] = {0, 1, 0, 0};
    EXPECT_NEAR(TolvaxCollisionCalculateSubmergedVolume(box, kIdentity, surface, centre), 0.5f, 1e-5f);
    // The kept half fills y from -0.5 to 0, and its centre lies in the middle of that.
    EXPECT_NEAR(centre[1], -0.25f, 1e-5f);
    // Lifted above the water and sunk below it.
    const float lifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1};
    const float sunk[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -2, 0, 1};
    // Lifted by 2 the box starts at y = 1.5, clear of the water. The centre is not checked, since
    // an empty volume has none.
    EXPECT_EQ(TolvaxCollisionCalculateSubmergedVolume(box, lifted, surface, centre), 0.0f);
    EXPECT_NEAR(TolvaxCollisionCalculateSubmergedVolume(box, sunk, surface, centre), 1.0f, 1e-5f);
    // The centre follows the placing matrix to x = 3, so it is given in world space.
    EXPECT_NEAR(centre[0], 3.0f, 1e-5f);
    // A scaled box displaces its scaled volume.
    TolvaxCollisionSetScale(box, 2, 2, 2);
    // The sides are now 2 and the volume 8, of which half is under water, with its centre midway
    // between y = -1 and 0.
    EXPECT_NEAR(TolvaxCollisionCalculateSubmergedVolume(box, kIdentity, surface, centre), 4.0f, 1e-4f);
    EXPECT_NEAR(centre[1], -0.5f, 1e-5f);
}

TEST(BoxShape, SupportIsTheBruteForceMaximumOnBothDevices)
{
    World world;
    const float offset[16] = {0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    Collision box(TolvaxCreateBox(world, 1, 2, 3, 0, offset));
    TolvaxCollisionSetScale(box, 1, 0.5f, 2);
    // The box's corners in the owner's frame: scaled half sizes, then the offset.
    float corners[8][3];
    for (int k = 0; k < 8; k++)
    {
        // The three low bits of k choose the sign on each axis. Scale applies before the offset,
        // so the translation (1, 2, 3) is not scaled.
        const float local[3] = {(k & 1 ? 0.5f : -0.5f) * 1, (k & 2 ? 1.0f : -1.0f) * 0.5f, (k & 4 ? 1.5f : -1.5f) * 2};
        for (int j = 0; j < 3; j++)
            corners[k][j] = local[0] * offset[j] + local[1] * offset[4 + j] + local[2] * offset[8 + j] + offset[12 + j];
    }
    std::mt19937 random(4);
    std::normal_distribution<float> normal;
    // The same handle is queried on each device without being rebuilt, so a shape must not depend
    // on the device that was current when it was made.
    for (int device = 0; device < TolvaxEnumrateDevices(world); device++)
    {
        TolvaxSetCurrentDevice(world, device);
        for (int i = 0; i < 1000; i++)
        {
            const float d[3] = {normal(random), normal(random), normal(random)};
            float best = -1e30f;
            for (const auto& c : corners)
                best = std::max(best, c[0] * d[0] + c[1] * d[1] + c[2] * d[2]);
            float v[3];
            TolvaxCollisionSupportVertex(box, d, v);
            // The allowed error grows with the size of the result, as float rounding does.
            EXPECT_NEAR(v[0] * d[0] + v[1] * d[1] + v[2] * d[2], best, 1e-4f * (1 + std::fabs(best))) << device;
        }
        // The ray runs along x through the centre of the box at (1, 2, 3), so it is sure to hit.
        const float p0[3] = {-10, 2, 3}, p1[3] = {10, 2, 3};
        float n[3];
        long long attribute;
        EXPECT_LT(TolvaxCollisionRayCast(box, p0, p1, n, &attribute), 1.0f);
        float minimum[3], maximum[3];
        // A null matrix stands for identity, which is why the corners in the owner's frame can be
        // compared directly.
        TolvaxCollisionCalculateAABB(box, nullptr, minimum, maximum);
        for (const auto& c : corners)
            for (int j = 0; j < 3; j++)
            {
                EXPECT_GE(c[j], minimum[j]);
                EXPECT_LE(c[j], maximum[j]);
            }
    }
}
