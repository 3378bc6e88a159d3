/*
 * Checks pair queries through the host interface: collide, closest point and point distance, on
 * boxes, spheres, capsules and hulls, plain and scaled. Each test creates collisions in its own
 * world, places them with 4x4 matrices and compares points, normals and depths with values worked
 * out by hand. Contact points are expected half way through the overlap, normals run from the
 * first collision passed to the second, and penetrations come out 1/128 short of the overlap but
 * not below zero. The last test compares the collide and closest-point answers with exact distance
 * formulas on thousands of random pairs.
 */
#include "tests/support/HostHandles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
struct Placement
{
    // The identity, stored row by row: each of the first three rows is a local axis in world
    // space, and the translation takes elements 12 to 14.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Placement() = default;
    Placement(float x, float y, float z)
    {
        m[12] = x;
        m[13] = y;
        m[14] = z;
    }
};

/// The contacts TolvaxCollisionCollide reports for one pair.
struct Contacts
{
    // Room for 128 contacts, three floats each for positions and normals. A maxSize passed to the
    // constructor must not exceed that.
    float positions[3 * 128];
    float normals[3 * 128];
    float penetrations[128];
    long long attributes[128];
    int count = 0;

    Contacts(const World& world, const TolvaxCollision* a, const float* matrixA, const TolvaxCollision* b, const float* matrixB,
             int maxSize = 128)
    {
        // The query runs once, in the constructor, so the object is a plain snapshot of the
        // result. The final 0 is the thread index.
        count = TolvaxCollisionCollide(world, maxSize, a, matrixA, b, matrixB, positions, normals, penetrations, attributes, 0);
    }
    const float* Position(int i) const { return &positions[3 * i]; }
    const float* Normal(int i) const { return &normals[3 * i]; }
};
}

TEST(PairQuery, BoxesFaceToFaceGiveTheCornersOfTheOverlapSquare)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    // A's top is at y = 1 and B's bottom at 0.95, which makes the overlap 0.05 and its middle
    // 0.975.
    const Placement a, b(0, 1.95f, 0);
    const Contacts contacts(world, box, a.m, box, b.m);
    ASSERT_EQ(contacts.count, 4);
    bool corner[2][2] = {};
    for (int i = 0; i < contacts.count; i++)
    {
        const float* p = contacts.Position(i);
        EXPECT_NEAR(std::fabs(p[0]), 1.0f, 1e-4f);
        EXPECT_NEAR(std::fabs(p[2]), 1.0f, 1e-4f);
        EXPECT_NEAR(p[1], 0.975f, 1e-4f) << "half way through the overlap";
        // Indexed by the signs of x and z. Four contacts could still be repeats of one corner, so
        // each of the four quadrants must be seen.
        corner[p[0] > 0][p[2] > 0] = true;
        EXPECT_NEAR(contacts.Normal(i)[0], 0.0f, 1e-5f);
        EXPECT_NEAR(contacts.Normal(i)[1], 1.0f, 1e-5f) << "from A toward B";
        EXPECT_NEAR(contacts.Normal(i)[2], 0.0f, 1e-5f);
        // The overlap of 0.05 less the skin of 1/128 leaves about 0.0422.
        EXPECT_NEAR(contacts.penetrations[i], std::max(0.0f, 0.05f - 1.0f / 128.0f), 1e-4f);
        EXPECT_EQ(contacts.attributes[i], 0);
    }
    EXPECT_TRUE(corner[0][0] && corner[0][1] && corner[1][0] && corner[1][1]);

    // The same pair the other way round reports the opposite normal.
    const Contacts swapped(world, box, b.m, box, a.m);
    ASSERT_EQ(swapped.count, 4);
    EXPECT_NEAR(swapped.Normal(0)[1], -1.0f, 1e-5f);
}

TEST(PairQuery, CollideNeverWritesMoreThanTheHostAsked)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    // The tops and bottoms overlap by 0.1, and the sideways offset keeps the contact area a
    // rectangle with four corners.
    const Placement a, b(0.3f, 1.9f, 0.2f);
    struct Case
    {
        int maxSize, expected;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {200, 4}};
    for (const Case& c : cases)
    {
        // Four contacts at most are expected, so each array has one extra slot for a canary.
        float positions[3 * 4 + 3], normals[3 * 4 + 3], penetrations[4 + 1];
        long long attributes[4 + 1];
        const float canary = 12345.0f;
        const int size = std::max(c.maxSize, 0);
        // The canary goes right after the space the host offered. For a size of 200 that slot
        // would lie outside the arrays, so only the count is checked. Negative sizes are treated
        // as 0, which puts the canary in the very first slot.
        if (size < 5)
        {
            positions[3 * size] = canary;
            penetrations[size] = canary;
        }
        const int count = TolvaxCollisionCollide(world, c.maxSize, box, a.m, box, b.m, positions, normals, penetrations, attributes, 0);
        EXPECT_EQ(count, c.expected) << "max " << c.maxSize;
        if (size < 5)
        {
            EXPECT_EQ(positions[3 * size], canary);
            EXPECT_EQ(penetrations[size], canary);
        }
    }
    // The deepest point is kept first; all points share the depth here, so any corner will do.
    float positions[3], normals[3], penetration;
    // The buffers hold exactly one contact, and the attributes pointer is null to show that a host
    // may leave that output out.
    ASSERT_EQ(TolvaxCollisionCollide(world, 1, box, a.m, box, b.m, positions, normals, &penetration, nullptr, 0), 1);
    EXPECT_NEAR(penetration, 0.1f - 1.0f / 128.0f, 1e-4f);
}

TEST(PairQuery, EdgesCrossingGiveOnePointAtTheirMidpoint)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    // A's top edge runs along z, B's bottom edge along x; both turned 45 degrees about their edge.
    const float c = std::sqrt(0.5f);
    // Turned 45 degrees about z, the box points an edge straight up, at the half diagonal sqrt(2)
    // above its centre.
    float a[16] = {c, c, 0, 0, -c, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float h = std::sqrt(2.0f);
    // B's centre is two half diagonals up less 0.002, so the edges overlap by 0.002 and their
    // midpoint is 0.001 below A's edge. That is less than the skin, yet a contact must still be
    // reported.
    float b[16] = {1, 0, 0, 0, 0, c, c, 0, 0, -c, c, 0, 0, 2 * h - 0.002f, 0, 1};
    const Contacts crossing(world, box, a, box, b);
    ASSERT_EQ(crossing.count, 1);
    EXPECT_NEAR(crossing.Position(0)[0], 0.0f, 1e-3f);
    EXPECT_NEAR(crossing.Position(0)[1], h - 0.001f, 1e-3f);
    EXPECT_NEAR(crossing.Position(0)[2], 0.0f, 1e-3f);
    EXPECT_NEAR(crossing.Normal(0)[1], 1.0f, 1e-3f);
}

TEST(PairQuery, ScaledCollisionsCollideAtTheirScaledSize)
{
    World world;
    Collision flat(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    // Halving y brings the top down to 0.5. The other box's bottom is at 1.45 - 1 = 0.45, so they
    // overlap by 0.05 around 0.475.
    TolvaxCollisionSetScale(flat, 1.0f, 0.5f, 1.0f);
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    const Placement a, b(0.5f, 1.45f, 0);
    const Contacts contacts(world, flat, a.m, box, b.m);
    ASSERT_EQ(contacts.count, 4);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_NEAR(contacts.Position(i)[1], 0.475f, 1e-4f);
        EXPECT_NEAR(contacts.Normal(i)[1], 1.0f, 1e-5f);
        EXPECT_NEAR(contacts.penetrations[i], 0.05f - 1.0f / 128.0f, 1e-4f);
        // The upper box covers x from -0.5 to 1.5, so no contact may lie left of -0.5.
        EXPECT_GE(contacts.Position(i)[0], -0.5f - 1e-4f);
    }

    Collision sphere(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    TolvaxCollisionSetScale(sphere, 2.0f, 2.0f, 2.0f);
    const Placement far(5, 0, 0);
    float pa[3], pb[3], normal[3];
    ASSERT_EQ(TolvaxCollisionClosestPoint(world, sphere, a.m, sphere, far.m, pa, pb, normal, 0), 1);
    // The radii become 2, and with centres 5 apart the surfaces face each other at x = 2 and x =
    // 3.
    EXPECT_NEAR(pa[0], 2.0f, 1e-4f);
    EXPECT_NEAR(pb[0], 3.0f, 1e-4f);
}

TEST(PairQuery, UniformlyScaledRoundShapesPenetrateByTheirWorldOverlapInEitherOrder)
{
    // Each scaled shape is as large as the unit sphere it meets; every pair overlaps by 0.2. The
    // rounded shapes' contacts are found in the second shape's unscaled frame, and the overlap
    // measured there must come back at the world's length whichever shape is second.
    World world;
    Collision halfSphere(TolvaxCreateSphere(world, 0.5f, 0, nullptr));
    TolvaxCollisionSetScale(halfSphere, 2.0f, 2.0f, 2.0f);
    // The radius of 0.5 doubles to 1, so the capsule meets the unit sphere across its side just as
    // a unit sphere would.
    Collision halfCapsule(TolvaxCreateCapsule(world, 0.5f, 1.0f, 0, nullptr));
    TolvaxCollisionSetScale(halfCapsule, 2.0f, 2.0f, 2.0f);
    Collision doubleSphere(TolvaxCreateSphere(world, 2.0f, 0, nullptr));
    TolvaxCollisionSetScale(doubleSphere, 0.5f, 0.5f, 0.5f);
    Collision unit(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    const TolvaxCollision* scaled[] = {halfSphere, halfCapsule, doubleSphere};
    // Radii of 1 and 1 with centres 1.8 apart make the overlap of 0.2.
    const Placement a, b(0, 1.8f, 0);
    for (const TolvaxCollision* shape : scaled)
    {
        const Contacts ab(world, shape, a.m, unit, b.m), ba(world, unit, b.m, shape, a.m);
        ASSERT_EQ(ab.count, 1);
        ASSERT_EQ(ba.count, 1);
        // The tolerance of 0.02 also covers the skin of 1/128. An overlap left in the unscaled
        // frame, 0.1 or 0.4 here, would fall well outside it.
        EXPECT_NEAR(ab.penetrations[0], 0.2f, 0.02f);
        EXPECT_NEAR(ba.penetrations[0], 0.2f, 0.02f);
        EXPECT_NEAR(ab.Normal(0)[1], 1.0f, 1e-4f);
        EXPECT_NEAR(ba.Normal(0)[1], -1.0f, 1e-4f);
    }
}

TEST(PairQuery, HullCubeRestsOnABoxLikeABox)
{
    World world;
    const float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
    // The corners are packed as three floats, hence the stride of 12 bytes.
    Collision hull(TolvaxCreateConvexHull(world, 8, &corners[0][0], 12, 0.0f, 0, nullptr));
    ASSERT_NE(hull.Get(), nullptr);
    Collision box(TolvaxCreateBox(world, 4, 2, 4, 0, nullptr));
    // The floor's top is at y = 1 and the hull's bottom at 0.97. They overlap by 0.03, with the
    // middle at 0.985.
    const Placement floor, resting(0.5f, 1.97f, -0.25f);
    // The hull drives when it is the handling shape, the box when the roles turn.
    for (bool hullFirst : {true, false})
    {
        const Contacts contacts = hullFirst ? Contacts(world, hull, resting.m, box, floor.m) : Contacts(world, box, floor.m, hull, resting.m);
        ASSERT_EQ(contacts.count, 4);
        for (int i = 0; i < 4; i++)
        {
            EXPECT_NEAR(contacts.Position(i)[1], 0.985f, 1e-4f);
            // The normal runs from the first argument to the second, so it points down when the
            // hull above is passed first.
            EXPECT_NEAR(contacts.Normal(i)[1], hullFirst ? -1.0f : 1.0f, 1e-5f);
            EXPECT_NEAR(contacts.penetrations[i], 0.03f - 1.0f / 128.0f, 1e-4f);
        }
    }
}

TEST(PairQuery, UnitSpheresThreeApart)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    const Placement a, b(3, 0, 0);
    float pa[3], pb[3], normal[3];
    // A result of 1 means the shapes are apart and the points are valid; overlapping shapes give
    // 0, as the nearer pair below shows.
    ASSERT_EQ(TolvaxCollisionClosestPoint(world, sphere, a.m, sphere, b.m, pa, pb, normal, 0), 1);
    EXPECT_NEAR(pa[0], 1.0f, 1e-5f);
    EXPECT_NEAR(pb[0], 2.0f, 1e-5f);
    EXPECT_NEAR(pa[1], 0.0f, 1e-5f);
    EXPECT_NEAR(pb[2], 0.0f, 1e-5f);
    EXPECT_NEAR(normal[0], 1.0f, 1e-5f);
    EXPECT_EQ(Contacts(world, sphere, a.m, sphere, b.m).count, 0);

    const Placement near(1.5f, 0, 0);
    EXPECT_EQ(TolvaxCollisionClosestPoint(world, sphere, a.m, sphere, near.m, pa, pb, normal, 0), 0);
    const Contacts overlap(world, sphere, a.m, sphere, near.m);
    ASSERT_EQ(overlap.count, 1);
    // The spheres share x from 0.5 to 1, so the contact is at 0.75 and the depth is 0.5 less the
    // skin.
    EXPECT_NEAR(overlap.Position(0)[0], 0.75f, 1e-5f);
    EXPECT_NEAR(overlap.Normal(0)[0], 1.0f, 1e-5f);
    EXPECT_NEAR(overlap.penetrations[0], 0.5f - 1.0f / 128.0f, 1e-5f);

    // Overlapping by less than the skin: one point, no penetration.
    const Placement touching(1.996f, 0, 0);
    const Contacts skin(world, sphere, a.m, sphere, touching.m);
    ASSERT_EQ(skin.count, 1);
    // The overlap of 0.004 is smaller than 1/128, about 0.0078. The difference is held at zero
    // rather than going negative, so an exact comparison works.
    EXPECT_EQ(skin.penetrations[0], 0.0f);
}

TEST(PairQuery, SmallSphereAgainstLargeBox)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 0.1f, 0, nullptr));
    Collision box(TolvaxCreateBox(world, 10, 10, 10, 0, nullptr));
    // Far from the origin, where float differences of the two sizes lose the small shape.
    const Placement boxAt(1000, 0, 0), sphereAt(1003, 5.5f, 1);
    float pa[3], pb[3], normal[3];
    ASSERT_EQ(TolvaxCollisionClosestPoint(world, sphere, sphereAt.m, box, boxAt.m, pa, pb, normal, 0), 1);
    // The box top is at y = 5 and the sphere's lowest point at 5.5 - 0.1 = 5.4. Floats near 1000
    // are about 0.00006 apart, which is why the tolerance is wider than in the tests at the
    // origin.
    EXPECT_NEAR(pa[1], 5.4f, 1e-3f);
    EXPECT_NEAR(pb[1], 5.0f, 1e-3f);
    EXPECT_NEAR(pb[0], 1003.0f, 1e-3f);
    EXPECT_NEAR(normal[1], -1.0f, 1e-4f);
    // The sphere's lowest point is at 4.99, so it sinks 0.01 into the box and the contact lies at
    // 4.995.
    const Placement resting(1003, 5.09f, 1);
    const Contacts contacts(world, sphere, resting.m, box, boxAt.m);
    ASSERT_EQ(contacts.count, 1);
    EXPECT_NEAR(contacts.Position(0)[1], 4.995f, 1e-3f);
    EXPECT_NEAR(contacts.Normal(0)[1], -1.0f, 1e-4f);
}

TEST(PairQuery, PointDistanceToAUnitBox)
{
    World world;
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const Placement at;
    const float point[3] = {0, 3, 0};
    float nearest[3], normal[3];
    ASSERT_EQ(TolvaxCollisionPointDistance(world, point, box, at.m, nearest, normal, 0), 1);
    EXPECT_NEAR(nearest[0], 0.0f, 1e-5f);
    // The box reaches 0.5 from its centre, so the nearest point is straight below the query point
    // on the top face.
    EXPECT_NEAR(nearest[1], 0.5f, 1e-5f);
    EXPECT_NEAR(nearest[2], 0.0f, 1e-5f);
    // Only the axis of the normal is checked here, not its sign.
    EXPECT_NEAR(std::fabs(normal[1]), 1.0f, 1e-5f);

    const float inside[3] = {0.1f, 0.2f, 0};
    EXPECT_EQ(TolvaxCollisionPointDistance(world, inside, box, at.m, nearest, normal, 0), 0);
    // A point inside gives 0 but still writes the nearest point, as an unchanged copy of the
    // input.
    EXPECT_EQ(nearest[1], 0.2f) << "the point itself";
}

TEST(PairQuery, ThreadIndexAndShapeKindsAreChecked)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    Collision null(TolvaxCreateNull(world));
    const Placement a, b(1.5f, 0, 0), far(5, 0, 0);
    float pa[3], pb[3], normal[3];
    // One below and one above the valid range of 0 to 15. The same pairs give a result with a
    // valid index, so the zeros come from the index alone.
    for (int thread : {-1, 16})
    {
        EXPECT_EQ(TolvaxCollisionClosestPoint(world, sphere, a.m, sphere, far.m, pa, pb, normal, thread), 0);
        float positions[3], normals[3], penetration;
        EXPECT_EQ(TolvaxCollisionCollide(world, 1, sphere, a.m, sphere, b.m, positions, normals, &penetration, nullptr, thread), 0);
    }
    EXPECT_EQ(TolvaxCollisionClosestPoint(world, sphere, a.m, sphere, far.m, pa, pb, normal, 15), 1);
    // The null shape has no surface, so it is neither apart from nor in contact with anything, and
    // both queries answer 0.
    EXPECT_EQ(TolvaxCollisionClosestPoint(world, null, a.m, sphere, far.m, pa, pb, normal, 0), 0);
    EXPECT_EQ(Contacts(world, sphere, a.m, null, b.m).count, 0);
}

namespace
{
/// A box or a sphere placed by a random pose, with its exact signed distance.
struct RandomShape
{
    // For a sphere only size[0] counts, as its diameter; a box uses all three values as full edge
    // lengths.
    bool sphere;
    float size[3];
    float m[16];

    RandomShape(std::mt19937& random)
    {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), extent(0.2f, 2.0f);
        sphere = random() % 2 == 0;
        for (float& s : size)
            s = extent(random);
        float q[4], length = 0.0f;
        // Draws a random rotation by rejection. Points outside the unit ball are thrown away to
        // keep directions evenly spread, and those very near zero because dividing by their length
        // would be inaccurate. The length stays squared until the loop ends.
        do
        {
            length = 0.0f;
            for (float& c : q)
            {
                c = unit(random);
                length += c * c;
            }
        } while (length < 0.01f || length > 1.0f);
        length = std::sqrt(length);
        for (float& c : q)
            c /= length;
        const float w = q[0], x = q[1], y = q[2], z = q[3];
        // Each row is the world direction of one local axis, made from the unit quaternion with w
        // first. Extent and SignedDistance depend on the rows being orthonormal.
        const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                                  {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                                  {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
        for (int r = 0; r < 3; r++)
        {
            for (int c = 0; c < 3; c++)
                m[4 * r + c] = rows[r][c];
            m[4 * r + 3] = 0.0f;
        }
        // Centres within 1.5 of the origin on each axis, against sizes from 0.2 to 2, make both
        // overlapping and separate pairs common.
        for (int c = 0; c < 3; c++)
            m[12 + c] = 1.5f * unit(random);
        m[15] = 1.0f;
    }

    TolvaxCollision* Create(const World& world) const
    {
        return sphere ? TolvaxCreateSphere(world, 0.5f * size[0], 0, nullptr) : TolvaxCreateBox(world, size[0], size[1], size[2], 0, nullptr);
    }

    /// The largest x.n over the shape.
    float Extent(const float* n) const
    {
        // The centre's projection plus the shape's half width along n. For a box that is the sum
        // of the half edges, each weighted by how far its axis leans along n. The direction must
        // have unit length, or the sphere's radius would be out of scale.
        const float centre = m[12] * n[0] + m[13] * n[1] + m[14] * n[2];
        if (sphere)
            return centre + 0.5f * size[0];
        float reach = 0.0f;
        for (int r = 0; r < 3; r++)
            reach += 0.5f * size[r] * std::fabs(m[4 * r] * n[0] + m[4 * r + 1] * n[1] + m[4 * r + 2] * n[2]);
        return centre + reach;
    }

    /// Negative inside, positive outside.
    float SignedDistance(const float* p) const
    {
        float local[3];
        // Dot products with the rows undo the rotation, since the inverse of a rotation is its
        // transpose.
        for (int r = 0; r < 3; r++)
            local[r] = (p[0] - m[12]) * m[4 * r] + (p[1] - m[13]) * m[4 * r + 1] + (p[2] - m[14]) * m[4 * r + 2];
        if (sphere)
            return std::sqrt(local[0] * local[0] + local[1] * local[1] + local[2] * local[2]) - 0.5f * size[0];
        // Outside, the distances beyond each face pair combine by Pythagoras; inside, the nearest
        // face counts, which is the largest of the negative values. For a box of edge 2, the local
        // point (1.3, 1.4, 0) gives sqrt(0.09 + 0.16) = 0.5, and (0.2, 0.9, 0) gives -0.1.
        float outside = 0.0f, inside = -1.0e30f;
        for (int i = 0; i < 3; i++)
        {
            const float d = std::fabs(local[i]) - 0.5f * size[i];
            outside += d > 0.0f ? d * d : 0.0f;
            inside = std::max(inside, d);
        }
        return outside > 0.0f ? std::sqrt(outside) : inside;
    }
};
}

TEST(PairQuery, RandomBoxesAndSpheresAgreeAndTouchBothSurfaces)
{
    World world;
    // The fixed seed repeats the same sequence on each run, so the pair number in a failure
    // message is enough to find the case again.
    std::mt19937 random(12345);
    int overlapping = 0, apart = 0;
    for (int pair = 0; pair < 10000; pair++)
    {
        const RandomShape shapeA(random), shapeB(random);
        Collision a(shapeA.Create(world)), b(shapeB.Create(world));
        const Contacts contacts(world, a, shapeA.m, b, shapeB.m);
        float pa[3], pb[3], normal[3];
        const int isApart = TolvaxCollisionClosestPoint(world, a, shapeA.m, b, shapeB.m, pa, pb, normal, 0);
        if (isApart)
        {
            apart++;
            // The two queries must agree: shapes with a gap between them have no contacts, and the
            // others have at least one.
            ASSERT_EQ(contacts.count, 0) << "pair " << pair;
            ASSERT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1.0f, 1e-4f);
            // Both points on their surfaces, the normal along the gap from A toward B.
            ASSERT_NEAR(shapeA.SignedDistance(pa), 0.0f, 2e-3f) << "pair " << pair;
            ASSERT_NEAR(shapeB.SignedDistance(pb), 0.0f, 2e-3f) << "pair " << pair;
            const float gap[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
            // A gap shorter than rounding can hide has no reliable direction, so the product may
            // be zero but not negative.
            ASSERT_GE(gap[0] * normal[0] + gap[1] * normal[1] + gap[2] * normal[2], 0.0f);
            continue;
        }
        overlapping++;
        ASSERT_GT(contacts.count, 0) << "pair " << pair;
        for (int i = 0; i < contacts.count; i++)
        {
            const float* n = contacts.Normal(i);
            ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f) << "pair " << pair;
            ASSERT_GE(contacts.penetrations[i], 0.0f);
            // The penetration is reduced by the skin; the rest is float rounding.
            const float reach = contacts.penetrations[i] + 1.0f / 128.0f + 2e-3f;
            // A contact half way through the overlap is no deeper in either shape than the whole
            // overlap, which bounds its distance from both surfaces.
            ASSERT_LE(std::fabs(shapeA.SignedDistance(contacts.Position(i))), reach) << "pair " << pair << " point " << i;
            ASSERT_LE(std::fabs(shapeB.SignedDistance(contacts.Position(i))), reach) << "pair " << pair << " point " << i;
            // Along the normal (A toward B) the two shapes overlap by the penetration, not by
            // their whole sizes as they would along a reversed normal.
            const float minus[3] = {-n[0], -n[1], -n[2]};
            // A's furthest point along n less B's nearest. For unit spheres 1.5 apart that is 1 +
            // (1 - 1.5) = 0.5.
            const float overlap = shapeA.Extent(n) + shapeB.Extent(minus);
            ASSERT_GE(overlap, -2e-3f) << "pair " << pair;
            ASSERT_LE(overlap, reach) << "pair " << pair;
        }
    }
    // Both branches are exercised in earnest.
    EXPECT_GT(overlapping, 2000);
    EXPECT_GT(apart, 2000);
}
