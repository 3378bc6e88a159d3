/*
 * Exercises the convex algorithms directly on hand-built pairs: closest points, contacts,
 * separating normals, edge and polygon clipping, ray casts and polygon overlap. The fixture's
 * Place copies two host collisions into its own instances, works out their relative matrix and
 * seeds the cached normal; a test then adjusts limit, flags or capacity and calls one algorithm.
 * Results come back through the fixture's contact array, the cached normal and the pair's flags.
 * Expected values follow from simple geometry, mostly with 1/128 taken off penetrations as the
 * skin.
 */
#include "tests/support/HostHandles.h"

#include "collision/ktCollisionBox.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktContactClipper.h"
#include "collision/ktConvexClosestPoints.h"
#include "collision/ktConvexContacts.h"
#include "collision/ktConvexRayCast.h"
#include "collision/ktSeparatingNormal.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace
{
ktMatrix At(float x, float y, float z)
{
    ktMatrix m = ktIdentityMatrix();
    m.mPosit = ktVector(x, y, z, 1.0f);
    return m;
}

/// Two instances placed for the convex algorithms, the second one driving.
class PairFixture : public ::testing::Test
{
protected:
    // Builds the pair from scratch, so limit, flags and capacity have to be set after this call.
    // The instances are copies, which lets one host handle serve as both shapes with a different
    // matrix for each.
    void Place(const TolvaxCollision* inSecond, const ktMatrix& inSecondMatrix, const TolvaxCollision* inFirst,
               const ktMatrix& inFirstMatrix)
    {
        mSecond.reset();
        mFirst.reset();
        mSecond.emplace(*reinterpret_cast<const ktCollisionInstance*>(inSecond));
        mFirst.emplace(*reinterpret_cast<const ktCollisionInstance*>(inFirst));
        mSecond->SetGlobalMatrix(inSecondMatrix);
        mFirst->SetGlobalMatrix(inFirstMatrix);
        mPair = ktContactPairDescriptor();
        mPair.mSecondInstance = &*mSecond;
        mPair.mFirstInstance = &*mFirst;
        // Carries the first shape's space into the second's. With the second at (0, 5.5, 0) and
        // the first at the origin, the position becomes (0, -5.5, 0).
        mPair.mRelativeMatrix = inFirstMatrix.Multiply(inSecondMatrix.Inverse());
        mPair.mPoints = mPoints;
        mPair.mCapacity = ktContactPairDescriptor::kMaxPoints;
        const ktVector offset = mPair.mRelativeMatrix.mPosit;
        // The starting guess runs from the second origin to the first, so the two must not be
        // placed at the same point: a zero offset has no direction.
        mNormal = ktVector(offset.x, offset.y, offset.z, 0.0f).Normalize();
        // The pair holds a pointer, so an algorithm that updates the normal writes into the
        // fixture, and a test can plant a guess by assigning mNormal.
        mPair.mSeparatingNormal = &mNormal;
        for (ktContactPoint& point : mPoints)
            point.mPenetration = kCanary;
    }

    // Marks records nobody has written. It is copied unchanged, so tests can compare it exactly.
    static constexpr float kCanary = -12345.0f;
    World mWorld;
    // Declared after mWorld, so the instances are destroyed before the world.
    std::optional<ktCollisionInstance> mSecond, mFirst;
    ktContactPairDescriptor mPair;
    ktContactPoint mPoints[ktContactPairDescriptor::kMaxPoints];
    ktVector mNormal;
};

/// A box that counts its support queries.
class CountingBox : public ktCollisionBox
{
public:
    CountingBox() : ktCollisionBox(ktMemoryAllocator::GetGlobal(), 0, 2, 2, 2) {}
    ktVector SupportVertex(const ktVector& inDirection) const override
    {
        // SupportVertex is const in the base class, which is why the counter has to be mutable.
        mCalls++;
        return ktCollisionBox::SupportVertex(inDirection);
    }
    mutable int mCalls = 0;
};
}

TEST_F(PairFixture, ClosestPointsNormalRunsFromSecondTowardFirst)
{
    Collision sphere(TolvaxCreateSphere(mWorld, 1.0f, 0, nullptr));
    Place(sphere, At(0, 0, 0), sphere, At(0, 3, 0));
    EXPECT_FALSE(ktConvexClosestPoints::UsesDoubleSearch(mPair));
    ASSERT_TRUE(ktConvexClosestPoints::CalculateClosestPoints(mPair));
    // Record 0 lies on the second shape and record 1 on the first, each with a normal pointing at
    // the other shape. The unit spheres at y = 0 and y = 3 face each other at y = 1 and y = 2.
    EXPECT_NEAR(mPoints[0].mPosition.y, 1.0f, 1e-5f);
    EXPECT_NEAR(mPoints[0].mNormal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(mPoints[1].mPosition.y, 2.0f, 1e-5f);
    EXPECT_NEAR(mPoints[1].mNormal.y, -1.0f, 1e-5f);
    EXPECT_NEAR(mNormal.y, 1.0f, 1e-5f) << "the cached normal takes the final one";
    mPair.mCapacity = 1;
    EXPECT_FALSE(ktConvexClosestPoints::CalculateClosestPoints(mPair)) << "two records must fit";
}

TEST_F(PairFixture, VeryUnequalSizesTakeTheDoubleSearch)
{
    Collision small(TolvaxCreateSphere(mWorld, 0.1f, 0, nullptr));
    Collision large(TolvaxCreateBox(mWorld, 10, 10, 10, 0, nullptr));
    Place(small, At(0, 5.5f, 0), large, At(0, 0, 0));
    EXPECT_TRUE(ktConvexClosestPoints::UsesDoubleSearch(mPair));
    ktVector onSecond, onFirst, normal;
    EXPECT_GE(ktConvexClosestPoints::Search(mPair, true, onSecond, onFirst, normal), 1);
    // The points are in the second shape's frame: the box top at y = 5, seen from the sphere at
    // 5.5, is at -0.5.
    EXPECT_NEAR(onFirst.y, -0.5f, 1e-5f) << "the box top seen from the sphere";
    Place(large, At(0, 0, 0), large, At(0, 11, 0));
    // Size alone does not decide the choice. Two boxes of 10 are as large as each other, so the
    // double search is not needed.
    EXPECT_FALSE(ktConvexClosestPoints::UsesDoubleSearch(mPair));
}

TEST_F(PairFixture, ShapesWithinTheThicknessGetContactsHalfWayAcrossTheGap)
{
    Collision box(TolvaxCreateBox(mWorld, 2, 2, 2, 0, nullptr));
    Place(box, At(0, 0, 0), box, At(0.3f, 2.02f, 0));
    // Half heights of 1 and centres 2.02 apart leave a gap of 0.02, and the fresh pair's distance
    // limit does not bridge it.
    EXPECT_EQ(ktConvexContacts::CalculateContacts(mPair), 0) << "no thickness";
    mPair.mDistanceLimit = 0.05f;
    const int count = ktConvexContacts::CalculateContacts(mPair);
    ASSERT_EQ(count, 4);
    for (int i = 0; i < count; i++)
    {
        // Half of the 0.02 gap above the lower box's top at y = 1.
        EXPECT_NEAR(mPoints[i].mPosition.y, 1.01f, 1e-4f);
        EXPECT_NEAR(mPoints[i].mNormal.y, -1.0f, 1e-5f) << "from the first shape toward the second";
        // The limit counts as extra thickness: 0.05 less the gap of 0.02 and the skin of 1/128
        // leaves about 0.0222.
        EXPECT_NEAR(mPoints[i].mPenetration, 0.05f - 0.02f - 1.0f / 128.0f, 1e-4f);
    }
    EXPECT_EQ(mPoints[count].mPenetration, kCanary);

    // Test-only pairs report the touch instead, and only within the limit.
    mPair.mFlags = ktContactPairDescriptor::kTestOnly;
    // Zero is the contact count, not a miss; the answer to a test-only query is in the flags.
    EXPECT_EQ(ktConvexContacts::CalculateContacts(mPair), 0);
    EXPECT_TRUE(mPair.mFlags & ktContactPairDescriptor::kIntersecting);
    // Assigned rather than or-ed, to clear the kIntersecting left by the previous call. Otherwise
    // the last check would read a stale answer.
    mPair.mFlags = ktContactPairDescriptor::kTestOnly;
    // Smaller than the 0.02 gap, so the shapes no longer count as touching.
    mPair.mDistanceLimit = 0.01f;
    EXPECT_EQ(ktConvexContacts::CalculateContacts(mPair), 0);
    EXPECT_FALSE(mPair.mFlags & ktContactPairDescriptor::kIntersecting);
}

TEST_F(PairFixture, SpheresWithinTheThicknessGetOnePointHalfWayAcross)
{
    Collision sphere(TolvaxCreateSphere(mWorld, 1.0f, 0, nullptr));
    // Radii of 1 and centres 2.02 apart give the same 0.02 gap as the boxes above, but round
    // shapes yield a single point.
    Place(sphere, At(0, 0, 0), sphere, At(2.02f, 0, 0));
    EXPECT_EQ(ktConvexContacts::CalculateContacts(mPair), 0);
    mPair.mDistanceLimit = 0.05f;
    ASSERT_EQ(ktConvexContacts::CalculateContacts(mPair), 1);
    EXPECT_NEAR(mPoints[0].mPosition.x, 1.01f, 1e-4f);
    EXPECT_NEAR(mPoints[0].mNormal.x, -1.0f, 1e-5f);
    EXPECT_NEAR(mPoints[0].mPenetration, 0.05f - 0.02f - 1.0f / 128.0f, 1e-4f);
}

TEST_F(PairFixture, OverlapReportsTestOnlyAndRespectsEveryCapacity)
{
    Collision box(TolvaxCreateBox(mWorld, 2, 2, 2, 0, nullptr));
    Place(box, At(0, 0, 0), box, At(0.3f, 1.9f, -0.2f));
    mPair.mFlags = ktContactPairDescriptor::kTestOnly;
    EXPECT_EQ(ktConvexContacts::CalculateContacts(mPair), 0);
    EXPECT_TRUE(mPair.mFlags & ktContactPairDescriptor::kIntersecting);
    mPair.mFlags = 0;
    // The faces overlap in a rectangle with four corners, so the count follows the capacity up to
    // 4 and then stays there. The record at index capacity is the first one out of bounds and has
    // to keep its canary.
    for (int capacity = 0; capacity <= 5; capacity++)
    {
        for (ktContactPoint& point : mPoints)
            point.mPenetration = kCanary;
        mPair.mCapacity = capacity;
        const int count = ktConvexContacts::CalculateContacts(mPair);
        EXPECT_EQ(count, std::min(capacity, 4));
        EXPECT_EQ(mPoints[capacity].mPenetration, kCanary) << "capacity " << capacity;
    }
}

TEST_F(PairFixture, DeeplyNestedSpheresEndWithASetFace)
{
    // Curved shapes keep the polytope growing until a limit: the answer must still be a real face.
    Collision big(TolvaxCreateSphere(mWorld, 2.0f, 0, nullptr));
    Collision small(TolvaxCreateSphere(mWorld, 1.0f, 0, nullptr));
    // The small sphere lies wholly inside the large one, with its centre sqrt(0.01 + 0.04), about
    // 0.224, from the other. The expected depth below is then about 2.769.
    Place(small, At(0.1f, 0.2f, 0), big, At(0, 0, 0));
    const int count = ktConvexContacts::CalculateContacts(mPair);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(std::isfinite(mPoints[0].mPosition.x) && std::isfinite(mPoints[0].mPenetration));
    EXPECT_NEAR(mPoints[0].mNormal.Length(), 1.0f, 1e-4f);
    // Depth along the centre line: 2 + 1 - |offset|, less the skin. The answer is the overlap
    // along the best normal the polytope found, so it can only exceed the least overlap.
    const float depth = 2.0f + 1.0f - std::sqrt(0.05f) - 1.0f / 128.0f;
    // The bounds are uneven on purpose: only rounding is allowed below the least overlap, while a
    // polytope normal slightly off the centre line may add up to 0.01.
    EXPECT_GE(mPoints[0].mPenetration, depth - 1e-4f);
    EXPECT_LT(mPoints[0].mPenetration, depth + 0.01f);
}

TEST_F(PairFixture, SeparatingNormalIsProvenOrReflected)
{
    Collision box(TolvaxCreateBox(mWorld, 2, 2, 2, 0, nullptr));
    Place(box, At(0, 0, 0), box, At(0, 3, 0));
    mNormal = ktVector(0, 1, 0, 0);
    EXPECT_TRUE(ktSeparatingNormal::FindSeparatingNormal(mPair));
    // Compared exactly, because a normal that already separates the shapes is left as it was.
    EXPECT_EQ(mNormal.y, 1.0f);
    // A normal pointing the wrong way is reflected toward the gap and stored.
    mNormal = ktVector(1, 0, 0, 0);
    EXPECT_TRUE(ktSeparatingNormal::FindSeparatingNormal(mPair));
    // Along x both boxes span -1 to 1, so the planted normal separates nothing. The gap is along
    // y, with the first shape on the positive side.
    EXPECT_GT(mNormal.y, 0.0f);
    EXPECT_NEAR(mNormal.Length(), 1.0f, 1e-5f);
    // Touching and overlapping shapes are not separated; the cached normal stays.
    Place(box, At(0, 0, 0), box, At(0, 2, 0));
    mNormal = ktVector(0, 1, 0, 0);
    // The faces meet at y = 1, and a gap of zero does not count as separation.
    EXPECT_FALSE(ktSeparatingNormal::FindSeparatingNormal(mPair));
    Place(box, At(0, 0, 0), box, At(0, 1.5f, 0));
    mNormal = ktVector(0, 1, 0, 0);
    EXPECT_FALSE(ktSeparatingNormal::FindSeparatingNormal(mPair));
    EXPECT_EQ(mNormal.y, 1.0f);
}

TEST(ContactClipper, EdgePairs)
{
    ktVector positions[2];
    // This edge covers x from -1 to 1, and the edges below are judged against it.
    const ktVector second[2] = {{-1, 0, 0, 0}, {1, 0, 0, 0}};
    const ktVector beside[2] = {{1.5f, 0, 0.01f, 0}, {3, 0, 0.01f, 0}};
    EXPECT_EQ(ktContactsFromEdges(second, beside, positions), 0) << "parallel and disjoint";
    // Runs the opposite way, from 2 down to 0.5. The shared stretch is 0.5 to 1, and the points
    // are expected in the order of the first argument's edge.
    const ktVector overlapping[2] = {{2, 0, 0, 0}, {0.5f, 0, 0, 0}};
    ASSERT_EQ(ktContactsFromEdges(second, overlapping, positions), 2);
    EXPECT_NEAR(positions[0].x, 0.5f, 1e-5f);
    EXPECT_NEAR(positions[1].x, 1.0f, 1e-5f);
    const ktVector crossing[2] = {{0.25f, 0.2f, -1, 0}, {0.25f, 0.2f, 1, 0}};
    ASSERT_EQ(ktContactsFromEdges(second, crossing, positions), 1);
    EXPECT_NEAR(positions[0].x, 0.25f, 1e-5f);
    // The edges pass 0.2 apart in y, and the contact is put half way between them.
    EXPECT_NEAR(positions[0].y, 0.1f, 1e-5f);
    EXPECT_NEAR(positions[0].z, 0.0f, 1e-5f);
}

TEST(ContactClipper, ReductionEndsOnEveryRequestAndValue)
{
    ktVector circle[32];
    // The step is a sixteenth of pi, so 32 points go once round the unit circle.
    for (int i = 0; i < 32; i++)
        circle[i] = ktVector(std::cos(0.19634954f * float(i)), std::sin(0.19634954f * float(i)), 0, 0);
    struct Case
    {
        // Requests of zero or less give nothing, and those above 8 are cut to 8 even though 32
        // points are on offer.
        int requested, expected;
    } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {5, 5}, {8, 8}, {100, 8}};
    for (const Case& c : cases)
    {
        ktVector points[32];
        // The reduction works in place, so each case needs a fresh copy of the circle.
        std::copy(circle, circle + 32, points);
        EXPECT_EQ(ktReduceContactPolygon(points, 32, c.requested), c.expected) << c.requested;
    }
    ktVector broken[12];
    // Points 0, 3, 6 and 9 are finite and the others have a NaN in x. Comparisons with NaN are
    // false, so a loop waiting for a better candidate might not end; the check asks for
    // termination and the bound, not for particular points.
    for (int i = 0; i < 12; i++)
        broken[i] = ktVector(i % 3 ? std::numeric_limits<float>::quiet_NaN() : float(i), 0, 0, 0);
    EXPECT_LE(ktReduceContactPolygon(broken, 12, 4), 4);

    // Clipping a square by a smaller one gives the smaller one, within the capacity.
    const ktVector big[4] = {{-2, -2, 0, 0}, {2, -2, 0, 0}, {2, 2, 0, 0}, {-2, 2, 0, 0}};
    const ktVector small[4] = {{-1, -1, 0, 0}, {1, -1, 0, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}};
    ktContactPoint points[4];
    const ktVector up(0, 0, 1, 0);
    EXPECT_EQ(ktClipContactPolygons(ktIdentityMatrix(), up, 7, 0.5f, 4, big, 4, small, points, 4), 4);
    EXPECT_EQ(points[0].mAttribute[0], 7);
    // The same overlap has four corners, so capacities of 3 and 0 cut the output short.
    EXPECT_EQ(ktClipContactPolygons(ktIdentityMatrix(), up, 0, 0.5f, 4, small, 4, big, points, 3), 3);
    EXPECT_EQ(ktClipContactPolygons(ktIdentityMatrix(), up, 0, 0.5f, 4, small, 4, big, points, 0), 0);
    const ktVector far[4] = {{5, 5, 0, 0}, {6, 5, 0, 0}, {6, 6, 0, 0}, {5, 6, 0, 0}};
    EXPECT_EQ(ktClipContactPolygons(ktIdentityMatrix(), up, 0, 0.5f, 4, small, 4, far, points, 4), 0);
}

TEST(ConvexRayCast, MatchesTheBoxAndTheSphere)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 4, 6, 0, nullptr));
    Collision sphere(TolvaxCreateSphere(world, 1.0f, 0, nullptr));
    // The host handle is an instance and its child is the shape. The cast to a convex shape holds
    // because a box and a sphere are both convex.
    const ktCollisionConvex& boxShape = *static_cast<const ktCollisionConvex*>(reinterpret_cast<const ktCollisionInstance*>(box.Get())->GetChild());
    const ktCollisionConvex& sphereShape =
        *static_cast<const ktCollisionConvex*>(reinterpret_cast<const ktCollisionInstance*>(sphere.Get())->GetChild());
    ktRayHit hit{};
    // The ray is 10 long and meets the sphere at z = 1 after 4, hence 0.4.
    EXPECT_NEAR(ktConvexRayCast::RayCast(sphereShape, ktVector(0, 0, 5, 0), ktVector(0, 0, -5, 0), hit), 0.4f, 2e-4f);
    EXPECT_NEAR(hit.mNormal.z, 1.0f, 1e-3f);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-6.0f, 6.0f);
    int hits = 0;
    for (int i = 0; i < 500; i++)
    {
        const ktVector p0(coordinate(random), coordinate(random), coordinate(random), 0);
        const ktVector p1(coordinate(random), coordinate(random), coordinate(random), 0);
        ktRayHit exact{}, cast{};
        const float expected = boxShape.RayCast(p0, p1, exact, nullptr, nullptr);
        const float t = ktConvexRayCast::RayCast(boxShape, p0, p1, cast);
        // 1.2 is the value for a miss. It lies outside the segment's range of 0 to 1, so it cannot
        // be taken for a hit.
        ASSERT_TRUE(t == 1.2f || (t >= 0.0f && t <= 1.0f));
        // The comparison is one-sided: each exact hit must be found with the same fraction and
        // normal, but the cast may also report a hit where the exact test just misses.
        if (expected <= 1.0f)
        {
            hits++;
            ASSERT_NEAR(t, expected, 1e-3f) << i;
            ASSERT_NEAR(cast.mNormal.Dot(exact.mNormal), 1.0f, 1e-3f) << i;
        }
        else if (t <= 1.0f)
        {
            // The support vertex gives the box's furthest reach along the normal. If the hit point
            // reaches equally far, it lies on the supporting plane.
            ASSERT_LT(std::fabs(boxShape.SupportVertex(cast.mNormal).Dot(cast.mNormal) - (p0 + (p1 - p0) * t).Dot(cast.mNormal)), 1e-3f)
                << "a hit the slab test calls a graze must still lie on the surface";
        }
    }
    // Guards against a run in which nearly all rays miss and the comparison proves nothing.
    EXPECT_GT(hits, 50);
}

TEST(ConvexRayCast, MissesWithoutSupportQueriesAndFromInside)
{
    CountingBox box;
    ktRayHit hit{};
    // A recognisable value, to show later that a miss leaves the hit record alone.
    hit.mNormal = ktVector(9, 9, 9, 9);
    EXPECT_EQ(ktConvexRayCast::RayCast(box, ktVector(-5, 3, 0, 0), ktVector(5, 3, 0, 0), hit), 1.2f);
    // The ray passes at y = 3 over a box that ends at y = 1, and is rejected before any support
    // vertex is asked for.
    EXPECT_EQ(box.mCalls, 0);
    // Starts at the centre of the box. A start inside counts as a miss, not as a hit at 0.
    EXPECT_EQ(ktConvexRayCast::RayCast(box, ktVector(0, 0, 0, 0), ktVector(5, 0.5f, 0, 0), hit), 1.2f);
    EXPECT_EQ(hit.mNormal.x, 9.0f);
    // Along a face's plane: touching or a miss, never outside [0, 1].
    const float t = ktConvexRayCast::RayCast(box, ktVector(-5, 1, 0, 0), ktVector(5, 1, 0, 0), hit);
    EXPECT_TRUE(t == 1.2f || (t >= 0.0f && t <= 1.0f));
}

TEST(PolygonOverlap, BesideTheBoxOrSweptOntoIt)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    const ktCollision& shape = *reinterpret_cast<const ktCollisionInstance*>(box.Get())->GetChild();
    // Three packed floats a vertex, which is the stride of 12 bytes passed below.
    const float square[4][3] = {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {0.5f, 0, 0.5f}, {-0.5f, 0, 0.5f}};
    const int32_t indices[4] = {0, 1, 2, 3};
    // The box top is at y = 1. The first matrix holds the square 0.5 above it; the second puts it
    // at y = 0.9 across the side at x = 1.
    const ktMatrix beside = At(0, 1.5f, 0), across = At(0.7f, 0.9f, 0.2f);
    EXPECT_FALSE(shape.OverlapsPolygon(&square[0][0], 12, indices, 4, beside, nullptr));
    EXPECT_TRUE(shape.OverlapsPolygon(&square[0][0], 12, indices, 4, across, nullptr));
    const ktVector down(0, -1, 0, 0), away(0, 1, 0, 0);
    // The motion belongs to the polygon: moving down by 1 takes the square from 1.5 to 0.5,
    // through the top face, while moving up takes it away.
    EXPECT_TRUE(shape.OverlapsPolygon(&square[0][0], 12, indices, 4, beside, &down));
    EXPECT_FALSE(shape.OverlapsPolygon(&square[0][0], 12, indices, 4, beside, &away));
    // A motion's w grows the box on every side: 0.5 of room reaches the square 0.5 above it.
    const ktVector turnNear(0, 1, 0, 0.45f), turnFar(0, 1, 0, 0.55f);
    // The motion itself leads away from the box, so only w can bring a touch. The top grows to
    // 1.45 here and misses the square at 1.5; with 0.55 it reaches 1.55.
    EXPECT_FALSE(shape.OverlapsPolygon(&square[0][0], 12, indices, 4, beside, &turnNear));
    EXPECT_TRUE(shape.OverlapsPolygon(&square[0][0], 12, indices, 4, beside, &turnFar));
    // A triangle off a corner, near but outside along the diagonal.
    const float corner[3][3] = {{1.4f, 1.4f, 0.4f}, {1.4f, 0.4f, 1.4f}, {0.4f, 1.4f, 1.4f}};
    // On each axis the triangle spans 0.4 to 1.4 and overlaps the box, so the box's own axes
    // cannot separate them. The triangle's plane can: its points have x + y + z = 3.2, while the
    // box corner reaches 3. The count of 3 leaves the fourth index unused.
    EXPECT_FALSE(shape.OverlapsPolygon(&corner[0][0], 12, indices, 3, ktIdentityMatrix(), nullptr));
}
