/*
 * Pins rules of the round primitives through the public Tolvax calls: supports, ray casts, plane
 * cuts, mass, shape sharing, refused input and contacts on a floor. Shapes are made through
 * handles in a test's own world, and where the public calls show too little, small helpers reach
 * behind the handle to the internal shape or world. The symmetry axis is the local x axis
 * throughout, and many expected numbers follow from the solid's closed form. Shapes leave the
 * world's cache with their handles, while the half-edge tables outlive them, and several tests
 * depend on that difference in lifetime.
 */
#include "tests/support/HostHandles.h"

#include "api/ktApiWorld.h"
#include "collision/ktCollisionCapsule.h"
#include "collision/ktCollisionChamferCylinder.h"
#include "collision/ktCollisionCone.h"
#include "collision/ktCollisionCylinder.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionTaperedCapsule.h"
#include "collision/ktCollisionTaperedCylinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// The casts are unchecked, so Shape must be the class that the collision's creator makes. The
// reference is borrowed and must not be used once the shape is gone.
template <class Shape>
const Shape& ShapeOf(const TolvaxCollision* collision)
{
    return *static_cast<const Shape*>(reinterpret_cast<const ktCollisionInstance*>(collision)->GetChild());
}

// The count includes the world's null shape, so tests either add one or compare with an earlier
// count.
int CachedShapes(const TolvaxWorld* world)
{
    return ktApiWorld::FromHandle(world)->GetCachedShapeCount();
}

void Support(const TolvaxCollision* collision, float x, float y, float z, float* out)
{
    const float d[3] = {x, y, z};
    TolvaxCollisionSupportVertex(collision, d, out);
}

void ExpectPoint(const float* p, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(p[0], x, tolerance);
    EXPECT_NEAR(p[1], y, tolerance);
    EXPECT_NEAR(p[2], z, tolerance);
}

// Returns the hit as a fraction of the way between the two points, and a result above 1 is a miss.
// Both lists must hold three values, since only bare pointers are passed on.
float Ray(const TolvaxCollision* collision, std::initializer_list<float> from, std::initializer_list<float> to, float* normal)
{
    const std::vector<float> p0(from), p1(to);
    return TolvaxCollisionRayCast(collision, p0.data(), p1.data(), normal, nullptr);
}

/// {origin, twin, next, prev} of a shared table's record, the links as table indices.
std::vector<int> Record(const ktConvexHalfEdge* table, int index)
{
    // Subtracting the table's base turns pointers into indices, so expected records can be written
    // as plain numbers and two snapshots can be compared. The subtraction is defined only while
    // the links point into this same table.
    const ktConvexHalfEdge& e = table[index];
    return {e.mVertex, int(e.mTwin - table), int(e.mNext - table), int(e.mPrev - table)};
}
}

TEST(Capsule, SpansItsLengthAndSharesOnlyEqualShapes)
{
    World world;
    Collision capsule(TolvaxCreateCapsule(world, 1, 2, 0, nullptr));
    ASSERT_NE(capsule.Get(), nullptr);
    float s[3];
    Support(capsule, 1, 0, 0, s);
    ExpectPoint(s, 2, 0, 0);
    // The whole straight side is equally far along y, and the tie goes to the end at positive x.
    Support(capsule, 0, 1, 0, s);
    ExpectPoint(s, 1, 1, 0);
    Support(capsule, -1, 0, 0, s);
    ExpectPoint(s, -2, 0, 0);
    // A shorter capsule of the same radius is a shape of its own, whichever comes first.
    Collision shorter(TolvaxCreateCapsule(world, 1, 1, 0, nullptr));
    // Sizes count by magnitude: -1 and -2 must find the shape already made from 1 and 2, not add a
    // third to the cache.
    Collision again(TolvaxCreateCapsule(world, -1, -2, 0, nullptr));
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(shorter, &info);
    EXPECT_EQ(info.parameters.floats[1], 1.0f);
    EXPECT_NE(&ShapeOf<ktCollisionCapsule>(shorter), &ShapeOf<ktCollisionCapsule>(capsule));
    EXPECT_EQ(&ShapeOf<ktCollisionCapsule>(again), &ShapeOf<ktCollisionCapsule>(capsule));
    EXPECT_EQ(CachedShapes(world), 2 + 1);    // and the world's null shape
    // The solid's volume and inertia (r = 1, S = 1): pi (4/3 + 2), and about the axis
    // (8/15 + 1) pi / volume; the face walk would give 9.94, the polyhedron 8.31.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(capsule), 10.47198f, 1e-3f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(capsule, inertia, origin);
    // The inertia is per unit mass: 23/15 over 10/3 gives 0.46.
    EXPECT_NEAR(inertia[0], (8.0f / 15.0f + 1.0f) / (4.0f / 3.0f + 2.0f), 1e-4f);
    ExpectPoint(origin, 0, 0, 0);
}

TEST(Capsule, RayCastsAndPlaneCuts)
{
    World world;
    Collision capsule(TolvaxCreateCapsule(world, 1, 2, 0, nullptr));
    float n[3];
    // The cap ends at x = 2, so the hit comes after 3 of the ray's 10 units.
    EXPECT_NEAR(Ray(capsule, {5, 0, 0}, {-5, 0, 0}, n), 0.3f, 1e-6f);
    ExpectPoint(n, 1, 0, 0);
    // A side hit at exactly t = 1 is a miss; a cap hit at t = 1 counts.
    EXPECT_GT(Ray(capsule, {0, 3, 0}, {0, 1, 0}, n), 1.0f);
    EXPECT_EQ(Ray(capsule, {4, 0, 0}, {2, 0, 0}, n), 1.0f);
    // Across the middle the side is entered, not the spheres reaching over it.
    EXPECT_NEAR(Ray(capsule, {0.5f, 5, 0}, {0.5f, -5, 0}, n), 0.4f, 1e-6f);
    // At x = 0.5 the sphere around x = 1 reaches only y = 0.866, so a cast that answered with it
    // would return about 0.413 and a tilted normal.
    ExpectPoint(n, 0, 1, 0);

    const float up[3] = {0, 1, 0}, across[3] = {1, 0, 0}, at[3] = {0, 0.5f, 0}, origin[3] = {0, 0, 0};
    float points[3 * 16];
    // The plane y = 0.5 runs parallel to the axis, and the cut is given by the two ends of its
    // line on the straight part.
    ASSERT_EQ(TolvaxCollisionIntersectPlane(capsule, up, at, 16, points), 2);
    ExpectPoint(&points[0], 1, 0.5f, 0);
    ExpectPoint(&points[3], -1, 0.5f, 0);
    // A plane square to the axis cuts a circle, and a single point stands for it.
    EXPECT_EQ(TolvaxCollisionIntersectPlane(capsule, across, origin, 16, points), 1);
}

TEST(TaperedCapsule, TangentAndSupports)
{
    World world;
    Collision even(TolvaxCreateTaperedCapsule(world, 1, 1, 2, 0, nullptr));
    const auto& shape = ShapeOf<ktCollisionTaperedCapsule>(even);
    // Equal radii are the limit of the taper: the side runs parallel to the axis, so its direction
    // has no x part and both tangent offsets vanish.
    EXPECT_NEAR(shape.GetSideDirection().x, 0.0f, 1.8e-5f);
    EXPECT_NEAR(shape.GetTangentOffset0(), 0.0f, 1.8e-5f);
    EXPECT_NEAR(shape.GetTangentOffset1(), 0.0f, 1.8e-5f);

    Collision tapered(TolvaxCreateTaperedCapsule(world, 2, 1, 2, 0, nullptr));
    const auto& taper = ShapeOf<ktCollisionTaperedCapsule>(tapered);
    // With radii 2 and 1 and centres 2 apart, the side direction's x part is (1 - 2) / 2 = -0.5
    // and its y part sqrt(1 - 0.25) = 0.866. Each tangent offset is a radius times that x part: 2
    // * -0.5 = -1 and 1 * -0.5 = -0.5.
    EXPECT_NEAR(taper.GetSideDirection().x, -0.5f, 1e-4f);
    EXPECT_NEAR(taper.GetSideDirection().y, 0.8660254f, 1e-4f);
    EXPECT_NEAR(taper.GetTangentOffset0(), -1.0f, 2e-4f);
    EXPECT_NEAR(taper.GetTangentOffset1(), -0.5f, 2e-4f);
    float s[3];
    // The first radius belongs to the end at x = +1, so the surface reaches 1 + 2 = 3.
    Support(tapered, 1, 0, 0, s);
    ExpectPoint(s, 3, 0, 0);
    // The core support leaves out the small ball's radius: it answers with that ball's centre at x
    // = -1, where the full surface would reach -2.
    const ktVector core = taper.CoreSupportVertex(ktVector(-1, 0, 0, 0));
    EXPECT_EQ(core.x, -1.0f);
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(tapered, &info);
    EXPECT_EQ(info.parameters.floats[0], 2.0f);
    EXPECT_EQ(info.parameters.floats[1], 1.0f);
    EXPECT_EQ(info.parameters.floats[2], 2.0f);
}

TEST(Cylinder, SupportRayAndMass)
{
    World world;
    Collision cylinder(TolvaxCreateCylinder(world, 0.5f, 2, 0, nullptr));
    float s[3], n[3];
    Support(cylinder, 0, 0, 1, s);
    ExpectPoint(s, 1, 0, 0.5f);
    // Along the axis the whole end face ties, and the answer is its centre. The cone's base, in
    // the same position, answers with a rim point instead.
    Support(cylinder, 1, 0, 0, s);
    ExpectPoint(s, 1, 0, 0);
    // Entering the end face at x = 1 gives (5 - 1) / 10 = 0.4, and entering the side at radius 0.5
    // gives (5 - 0.5) / 10 = 0.45.
    EXPECT_NEAR(Ray(cylinder, {5, 0, 0}, {-5, 0, 0}, n), 0.4f, 1e-6f);
    ExpectPoint(n, 1, 0, 0);
    EXPECT_NEAR(Ray(cylinder, {0, 0, 5}, {0, 0, -5}, n), 0.45f, 1e-6f);
    ExpectPoint(n, 0, 0, 1);
    // A ray that starts inside has no point of entry, so it is a miss even though it leaves
    // through the end face.
    EXPECT_GT(Ray(cylinder, {0, 0, 0}, {5, 0, 0}, n), 1.0f);
    // A small cylinder still reports hits that graze nothing.
    Collision small(TolvaxCreateCylinder(world, 0.01f, 0.02f, 0, nullptr));
    // The radius is 0.01, so the hit lies 0.01 along a ray 0.04 long.
    EXPECT_NEAR(Ray(small, {0, 0.02f, 0}, {0, -0.02f, 0}, n), 0.25f, 1e-5f);

    Collision unit(TolvaxCreateCylinder(world, 1, 2, 0, nullptr));
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(unit), 6.28318f, 1e-5f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(unit, inertia, origin);
    // Per unit mass the axis gets r^2 / 2 = 0.5 and the other two get (3 r^2 + h^2) / 12 = 7 / 12.
    ExpectPoint(inertia, 0.5f, 0.583333f, 0.583333f);
}

TEST(TaperedCylinder, InfoAndMass)
{
    World world;
    Collision frustum(TolvaxCreateTaperedCylinder(world, 1, 0.5f, 2, 0, nullptr));
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(frustum, &info);
    EXPECT_EQ(info.parameters.floats[0], 1.0f);
    EXPECT_EQ(info.parameters.floats[1], 0.5f);
    EXPECT_EQ(info.parameters.floats[2], 2.0f);
    // pi h / 3 (r0^2 + r0 r1 + r1^2), centre toward the wide end at h (r0^2 + 2 r0 r1 + 3 r1^2) ... from
    // the narrow end: x = -1 + 2 (1 + 2 * 0.5 + 3 * 0.25) / (4 * 1.75).
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(frustum), 3.66519f, 1e-4f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(frustum, inertia, origin);
    // The wide radius carries the weight of three here: -1 + 2 * 4.25 / 7 = 0.214, which lies on
    // the positive side, where the wide end is.
    EXPECT_NEAR(origin[0], -1.0f + 2.0f * (0.25f + 2.0f * 0.5f + 3.0f) / (4.0f * 1.75f), 1e-4f);
}

TEST(Cone, ApexLimitSupportAndMass)
{
    World world;
    Collision cone(TolvaxCreateCone(world, 1, 2, 0, nullptr));
    // The limit is r / sqrt(r^2 + h^2) = 1 / sqrt(5). For a unit direction with a larger x part
    // the apex is the farthest point, and below it the base rim is.
    EXPECT_NEAR(ShapeOf<ktCollisionCone>(cone).GetApexLimit(), 0.4472136f, 1e-6f);
    float s[3];
    Support(cone, 1, 0, 0, s);
    ExpectPoint(s, 1, 0, 0);
    Support(cone, 0, 1, 0, s);
    ExpectPoint(s, -1, 1, 0);
    Support(cone, -1, 0, 0, s);
    ExpectPoint(s, -1, 1, 0);
    // The literal lies 1.6e-6 under pi r^2 h / 3 = 2.0943951, which is more than the tolerance, so
    // the closed form cannot simply be put in its place.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(cone), 2.0943935f, 1e-6f);
    // About the centre of mass (-0.5, 0, 0) the inertia is (0.3, 0.3, 0.3); the host reads it
    // about the offset frame's origin.
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(cone, inertia, origin);
    ExpectPoint(origin, -0.5f, 0, 0);
    // Moving the reference point 0.5 along the axis adds 0.5^2 to the two transverse values, 0.3 +
    // 0.25 = 0.55, and leaves the axial one alone.
    ExpectPoint(inertia, 0.3f, 0.55f, 0.55f);

    // Two planes through the axis a quarter turn apart cut the same polygon, turned.
    const float n0[3] = {0.3f, 0.9539392f, 0}, n1[3] = {0.3f, 0, 0.9539392f}, at[3] = {0, 0, 0};
    float a[3 * 16], b[3 * 16];
    const int countA = TolvaxCollisionIntersectPlane(cone, n0, at, 16, a);
    ASSERT_EQ(TolvaxCollisionIntersectPlane(cone, n1, at, 16, b), countA);
    ASSERT_GE(countA, 3);
    // A quarter turn about x takes (x, y, z) to (x, -z, y). Points are compared index by index, so
    // the starting corner and the winding must turn along with the plane, not just the set of
    // corners.
    for (int i = 0; i < countA; i++)
        ExpectPoint(&b[3 * i], a[3 * i], -a[3 * i + 2], a[3 * i + 1], 1e-5f);
}

TEST(ChamferCylinder, SupportRayAndPlane)
{
    World world;
    Collision wheel(TolvaxCreateChamferCylinder(world, 2, 1, 0, nullptr));
    float s[3], n[3];
    // The whole flat face ties along the axis, and the answer is a point of its edge, at the core
    // circle's radius 2 and half the thickness.
    Support(wheel, 1, 0, 0, s);
    ExpectPoint(s, 0.5f, 0, 2);
    Support(wheel, 0, 1, 0, s);
    ExpectPoint(s, 0, 2.5f, 0);
    // Just off the axis the farthest point is on the circle toward the direction.
    const float d[3] = {0.99985f, 0.01732f, 0};
    Support(wheel, d[0], d[1], d[2], s);
    // The circle contributes 2 * 0.01732 = 0.0346 and the rounding 0.5. An answer at the centre of
    // the flat face would reach only about 0.4999.
    EXPECT_NEAR(d[0] * s[0] + d[1] * s[1], 0.534636f, 1e-4f);
    // The core is the bare circle of radius 2, so the 0.5 of rounding must not appear here.
    const ktVector core = ShapeOf<ktCollisionChamferCylinder>(wheel).CoreSupportVertex(ktVector(0, 0, 1, 0));
    EXPECT_EQ(core.z, 2.0f);

    EXPECT_NEAR(Ray(wheel, {5, 0, 0}, {-5, 0, 0}, n), 0.45f, 1e-6f);
    ExpectPoint(n, 1, 0, 0);
    EXPECT_NEAR(Ray(wheel, {0, 5, 0}, {0, -5, 0}, n), 0.25f, 2e-5f);
    ExpectPoint(n, 0, 1, 0, 1e-3f);
    // Along the axis beyond the flat face's radius, the rim is reached.
    const float t = Ray(wheel, {5, 0, 2.2f}, {-5, 0, 2.2f}, n);
    // At z = 2.2 the ray passes 0.2 outside the core circle, so the rounded rim is met at x =
    // sqrt(0.5^2 - 0.2^2) = 0.458, giving t = 0.454.
    EXPECT_NEAR(t, (5.0f - std::sqrt(0.25f - 0.04f)) / 10.0f, 2e-5f);

    const float tilted[3] = {0.6f, 0.8f, 0}, at[3] = {0, 0, 0};
    float points[3 * 16];
    EXPECT_EQ(TolvaxCollisionIntersectPlane(wheel, tilted, at, 16, points), 1);
    // The solid (r = 2, H = 0.5): 4 pi + the half torus; the face walk would give 17.755.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(wheel), 18.0248f, 1e-3f);
}

TEST(RoundPrimitives, SharedTablesInKeyOrderSurviveTheirShapes)
{
    World world;
    // This pointer is read again after the capsule it came from is destroyed, which works only
    // because the table does not belong to the shape.
    const ktConvexHalfEdge* capsuleTable = nullptr;
    std::vector<int> before;
    {
        Collision capsule(TolvaxCreateCapsule(world, 1, 2, 0, nullptr));
        Collision cylinder(TolvaxCreateCylinder(world, 1, 2, 0, nullptr));
        Collision wheel(TolvaxCreateChamferCylinder(world, 1, 2, 0, nullptr));
        Collision cone(TolvaxCreateCone(world, 1, 2, 0, nullptr));
        const auto& c = ShapeOf<ktCollisionCapsule>(capsule);
        capsuleTable = c.GetEdges();
        // The counts are of half-edges, two to an edge: 48 is twice the 24 edges of an eight-sided
        // prism, and 32 is twice the 16 edges of an eight-sided pyramid.
        EXPECT_EQ(c.GetEdgeCount(), 180);
        EXPECT_EQ(ShapeOf<ktCollisionCylinder>(cylinder).GetEdgeCount(), 48);
        EXPECT_EQ(ShapeOf<ktCollisionChamferCylinder>(wheel).GetEdgeCount(), 144);
        EXPECT_EQ(ShapeOf<ktCollisionCone>(cone).GetEdgeCount(), 32);
        // These literals fix the order of the records as well as the connectivity. Code that
        // builds the same polyhedron in another order fails here.
        EXPECT_EQ(Record(capsuleTable, 0), (std::vector<int>{0, 3, 5, 18}));
        EXPECT_EQ(Record(ShapeOf<ktCollisionCylinder>(cylinder).GetEdges(), 0), (std::vector<int>{0, 3, 5, 24}));
        EXPECT_EQ(Record(ShapeOf<ktCollisionChamferCylinder>(wheel).GetEdges(), 0), (std::vector<int>{0, 3, 4, 21}));
        const ktConvexHalfEdge* coneTable = ShapeOf<ktCollisionCone>(cone).GetEdges();
        EXPECT_EQ(Record(coneTable, 0), (std::vector<int>{0, 3, 5, 24}));
        EXPECT_EQ(Record(coneTable, 31), (std::vector<int>{8, 23, 21, 2}));
        for (int i = 0; i < 180; i++)
            for (int v : Record(capsuleTable, i))
                before.push_back(v);
    }
    // Destroying the last capsule leaves the table as it was for the next one.
    Collision capsule(TolvaxCreateCapsule(world, 3, 4, 0, nullptr));
    // The new capsule has other sizes and still gets the same table, so the table holds
    // connectivity that does not depend on size.
    EXPECT_EQ(ShapeOf<ktCollisionCapsule>(capsule).GetEdges(), capsuleTable);
    std::vector<int> after;
    for (int i = 0; i < 180; i++)
        for (int v : Record(capsuleTable, i))
            after.push_back(v);
    EXPECT_EQ(after, before);
}

TEST(ShapeCreators, RefuseNonFiniteSizesAndNonRigidMatrices)
{
    World world;
    const float nan = std::nanf(""), inf = INFINITY;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // This matrix and the next two each break one condition: a stretched axis, a reflection with
    // determinant -1, and a NaN in the translation beside a perfect rotation.
    const float scaled[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float mirrored[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1};
    using Creator = std::function<TolvaxCollision*(float, const float*)>;
    // Each creator puts the tested value in one of its sizes and keeps the others valid, so a
    // refusal can only come from that value or from the matrix.
    const std::vector<Creator> creators = {
        [&](float v, const float* m) { return TolvaxCreateBox(world, 1, v, 1, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateSphere(world, v, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateCapsule(world, 1, v, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateTaperedCapsule(world, 1, v, 1, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateCylinder(world, v, 1, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateTaperedCylinder(world, 1, 1, v, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateChamferCylinder(world, v, 1, 0, m); },
        [&](float v, const float* m) { return TolvaxCreateCone(world, 1, v, 0, m); },
        [&](float v, const float* m) {
            // The value moves one corner of a tetrahedron, so a non-finite number arrives through
            // the point cloud. The stride of 12 is in bytes, three floats to a point.
            const float cloud[12] = {0, 0, 0, v, 0, 0, 0, 1, 0, 0, 0, 1};
            return TolvaxCreateConvexHull(world, 4, cloud, 12, 0.0f, 0, m);
        },
    };
    const int shapesBefore = CachedShapes(world);
    for (size_t i = 0; i < creators.size(); i++)
    {
        EXPECT_EQ(creators[i](nan, identity), nullptr) << i;
        EXPECT_EQ(creators[i](inf, nullptr), nullptr) << i;
        // The size 0.5 is acceptable, as the last creation in this loop shows, so here the matrix
        // alone must cause the refusal.
        for (const float* matrix : {scaled, mirrored, moved})
            EXPECT_EQ(creators[i](0.5f, matrix), nullptr) << i;
        // A refused creation must leave no entry behind in the cache. The check comes before the
        // good shape is made, and that shape is released at the end of each pass, so the baseline
        // still holds for the next creator.
        EXPECT_EQ(CachedShapes(world), shapesBefore) << i;
        Collision good(creators[i](0.5f, identity));
        EXPECT_NE(good.Get(), nullptr) << i;
    }
}

TEST(ShapeCreators, SizesBelowTheMinimumAreRaisedToIt)
{
    World world;
    // Both zero and -0.001 end up at the minimum of 0.01, while the 2 passes through unchanged.
    Collision box(TolvaxCreateBox(world, 0, -0.001f, 2, 0, nullptr));
    Collision capsule(TolvaxCreateCapsule(world, 0, 0, 0, nullptr));
    Collision cone(TolvaxCreateCone(world, 0, 0, 0, nullptr));
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(box, &info);
    EXPECT_EQ(info.parameters.floats[0], 0.01f);
    EXPECT_EQ(info.parameters.floats[1], 0.01f);
    EXPECT_EQ(info.parameters.floats[2], 2.0f);
    TolvaxCollisionGetInfo(capsule, &info);
    EXPECT_EQ(info.parameters.floats[0], 0.01f);
    EXPECT_EQ(info.parameters.floats[1], 0.01f);
    for (const TolvaxCollision* shape : {box.Get(), capsule.Get(), cone.Get()})
    {
        const float volume = TolvaxConvexCollisionCalculateVolume(shape);
        EXPECT_TRUE(std::isfinite(volume) && volume > 0.0f);
    }
    // The limit is radius over slant length, which would be 0 / 0 for sizes left at zero.
    EXPECT_GT(ShapeOf<ktCollisionCone>(cone).GetApexLimit(), 0.0f);
}

TEST(PointShape, PointDistanceNeedsNoShapeOfItsOwn)
{
    World world;
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    const int shapes = CachedShapes(world);
    // Both baselines are taken once the box exists, so a difference after the query can come only
    // from the query itself.
    const int memory = TolvaxGetMemoryUsed();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float point[3] = {3, 0.5f, 0};
    float contact[3], normal[3];
    ASSERT_EQ(TolvaxCollisionPointDistance(world, point, box, identity, contact, normal, 0), 1);
    // The box reaches x = 1, so the nearest point keeps the query's y of 0.5, and the normal runs
    // from the box toward the point.
    ExpectPoint(contact, 1, 0.5f, 0, 1e-4f);
    ExpectPoint(normal, 1, 0, 0, 1e-4f);
    EXPECT_EQ(CachedShapes(world), shapes);
    EXPECT_EQ(TolvaxGetMemoryUsed(), memory);
}

TEST(RoundPrimitives, ContactsOnAFloorByWhatRestsOnIt)
{
    World world;
    Collision floor(TolvaxCreateBox(world, 20, 1, 20, 0, nullptr));
    Collision capsule(TolvaxCreateCapsule(world, 0.5f, 1, 0, nullptr));
    Collision cylinder(TolvaxCreateCylinder(world, 0.5f, 1, 0, nullptr));
    Collision wheel(TolvaxCreateChamferCylinder(world, 0.5f, 0.4f, 0, nullptr));
    // Lowering the box by half its thickness puts the floor's top face at y = 0.
    const float floorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1};
    // Axis along z (lying), axis up (standing).
    const float lying[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0.49f, 0, 1};
    // Rows are the images of the local axes, so the first row (0, 1, 0) turns the symmetry axis
    // up. Every height in these matrices leaves the shape 0.01 deep in the floor, for instance
    // 0.99 - (0.5 + 0.5) for the standing capsule.
    const float standing[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0.99f, 0, 1};
    const float upright[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0.49f, 0, 1};
    const float flat[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0.19f, 0, 1};
    struct Case
    {
        const TolvaxCollision* shape;
        const float* matrix;
        int count;
    };
    // The straight part of a capsule or cylinder rests on its two ends; a cap on one point; the
    // cylinder's end face and the wheel's flat face on the corners of their polygons.
    const Case cases[] = {{capsule, lying, 2}, {capsule, standing, 1}, {cylinder, lying, 2}, {cylinder, upright, 8}, {wheel, flat, 8}};
    for (const Case& c : cases)
    {
        float points[3 * 16], normals[3 * 16], depths[16];
        long long attributes[16];
        const int count = TolvaxCollisionCollide(world, 16, c.shape, c.matrix, floor, floorMatrix, points, normals, depths, attributes, 0);
        EXPECT_EQ(count, c.count) << TolvaxCollisionGetType(c.shape);
        for (int i = 0; i < count; i++)
        {
            EXPECT_NEAR(points[3 * i + 1], 0.0f, 0.01f);
            // The normal points from the first shape down into the floor.
            EXPECT_NEAR(normals[3 * i + 1], -1.0f, 1e-4f);
            // The reported depth is the overlap less 1/128: 0.01 - 0.0078125 = 0.0021875.
            EXPECT_NEAR(depths[i], 0.01f - 1.0f / 128.0f, 2e-4f);
        }
    }
}

TEST(RoundPrimitives, WorldsOnTwoThreadsMakeAndDropShapesTogether)
{
    // The shared tables are built once and never rebuilt, so two hosts' threads may make the
    // first shapes of a class at the same moment and drop their last ones while others read.
    auto host = [](bool* ok) {
        // Each thread owns its world, so the tables are what the two have in common.
        World world;
        for (int i = 0; i < 50; i++)
        {
            // The size runs from 0.5 to 0.99, so a pass makes new shapes. The array dies at the
            // end of the pass, which drops the last shape of each class fifty times per thread.
            const float size = 0.5f + 0.01f * float(i);
            Collision shapes[] = {Collision(TolvaxCreateCapsule(world, size, 1, 0, nullptr)),
                                  Collision(TolvaxCreateTaperedCapsule(world, size, 0.3f, 1, 0, nullptr)),
                                  Collision(TolvaxCreateCylinder(world, size, 1, 0, nullptr)),
                                  Collision(TolvaxCreateTaperedCylinder(world, size, 0.3f, 1, 0, nullptr)),
                                  Collision(TolvaxCreateChamferCylinder(world, size, 1, 0, nullptr)),
                                  Collision(TolvaxCreateCone(world, size, 1, 0, nullptr))};
            // The null check stands before the volume call, and after a first failure the chain
            // stops evaluating and the flag stays false.
            for (const Collision& shape : shapes)
                *ok = *ok && shape.Get() && TolvaxConvexCollisionCalculateVolume(shape) > 0.0f;
        }
    };
    // Each thread writes a flag of its own, and the flags are read only after both joins, so the
    // test adds no data race.
    bool ok0 = true, ok1 = true;
    std::thread t0(host, &ok0), t1(host, &ok1);
    t0.join();
    t1.join();
    EXPECT_TRUE(ok0);
    EXPECT_TRUE(ok1);
}
