/*
 * Checks convex polyhedra, the direction tables and the plane polygon helpers against results
 * worked out by hand or by brute force. The fixture tests create a shape from the fixture's
 * allocator, hand it to Keep and query it; the fixture drops the references when the test ends.
 * The direction table and polygon reduction tests need no shape and run without the fixture. Where
 * a query has a scalar and a SIMD form, both get the same input and must meet the same
 * expectation, so a change to one form shows up as a disagreement.
 */
#include "TestPolyhedron.h"
#include "collision/ktCollisionBox.h"
#include "collision/ktDirectionTables.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Owns the allocator and one reference to each shape passed to Keep. A shape must go through Keep
// exactly once: a second call for the same pointer would release it twice.
struct ConvexFixture : ::testing::Test
{
    ktMemoryAllocator allocator;

    /// Releases the creator's reference at the end of the test.
    template <class T>
    T* Keep(T* shape)
    {
        // The list holds base pointers, while the caller gets its own type back and can go on
        // calling the derived class's methods.
        mShapes.push_back(shape);
        return shape;
    }
    // The body of a destructor runs before the members are destroyed, so the allocator still
    // exists while the shapes are released.
    ~ConvexFixture() override
    {
        for (ktCollision* shape : mShapes)
            shape->Release();
    }

    std::vector<ktCollision*> mShapes;
};

// Three independent normal samples have no preferred direction, so the normalized vector is spread
// evenly over the sphere. Uniform samples from a cube would crowd towards its corners.
ktVector RandomDirection(std::mt19937& random)
{
    std::normal_distribution<float> normal;
    return ktVector(normal(random), normal(random), normal(random), 0.0f).Normalize();
}

// Returns the largest projection and not the vertex that gives it. Several vertices can tie for a
// direction, and a support query may then return any one of them.
float BruteForceSupport(const ktCollisionConvex& shape, const ktVector& direction)
{
    float best = -1e30f;
    for (int i = 0; i < shape.GetVertexCount(); i++)
        best = std::max(best, direction.Dot(shape.GetVertices()[i]));
    return best;
}
}

TEST(DirectionTables, OctantsAreUnitDiagonalsWithNegatedSecondHalf)
{
    ktInitDirectionTables();
    for (int i = 0; i < 8; i++)
    {
        EXPECT_NEAR(ktOctantDirections[i].Length(), 1.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(ktOctantDirections[i].x), 0.57735f, 1e-5f);
        EXPECT_EQ(ktOctantDirections[i].w, 0.0f);
    }
    // The comparison is exact: entry i + 4 has to be the bitwise simple negation of entry i, for
    // example 5 of 1, with no rounding between them.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ktOctantDirections[i + 4], -ktOctantDirections[i]);
    EXPECT_GT(ktOctantDirections[0].x, 0.0f);
    EXPECT_LT(ktOctantDirections[1].x, 0.0f);
    EXPECT_LT(ktOctantDirections[2].y, 0.0f);
    // Row 4, lane 1 holds the y of direction 5. That fits three rows (x, y, z) for each group of
    // four: 3 * 1 + 1 is the y row of the second group, and lane 1 of it is direction 4 + 1.
    EXPECT_EQ(ktOctantDirectionsSoa[4][1], ktOctantDirections[5].y);
    // The dot product reaches sqrt(3), 3 * 0.57735, only for the diagonal with three positive
    // components, so this fixes the signs of entry 7 as well as its length.
    EXPECT_NEAR(ktSearchDirections[7].Dot(ktVector(1, 1, 1, 0)), std::sqrt(3.0f), 1e-5f);
    EXPECT_EQ(ktSearchDirections[13], ktVector(0, 0, -1, 0));
}

TEST_F(ConvexFixture, SupportMatchesBruteForceOnEveryPathAndShape)
{
    // 8 and 16 vertices scan SIMD blocks; the ellipsoids (over 64 vertices) climb in both forms,
    // the elongated one far from its octant starts.
    std::vector<ktCollisionConvex*> shapes = {
        Keep(MakeBoxPolyhedron(&allocator, 1, 2, 3)), Keep(MakeOctahedron(&allocator)),
        Keep(MakeEllipsoid(&allocator, 1, 14, 1, 1, 1)), Keep(MakeEllipsoid(&allocator, 16, 20, 1, 1, 1)),
        Keep(MakeEllipsoid(&allocator, 12, 26, 40, 1, 0.5f))};
    // The fixed seed repeats the same directions on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (ktCollisionConvex* shape : shapes)
    {
        ASSERT_TRUE(shape->IsComplete());
        for (int i = 0; i < 1000; i++)
        {
            const ktVector d = RandomDirection(random);
            const float best = BruteForceSupport(*shape, d);
            // Projections are compared, not vertices, so a tie between two vertices passes. The
            // vertex count is printed to tell which shape failed.
            EXPECT_NEAR(d.Dot(shape->SupportVertex(d)), best, 1e-5f) << shape->GetVertexCount();
            EXPECT_NEAR(d.Dot(shape->SupportVertexSimd(d)), best, 1e-5f) << shape->GetVertexCount();
        }
    }
}

TEST_F(ConvexFixture, SoaBlocksAreBuiltOnlyBelowSixtyFourVertices)
{
    // The counts follow rings * segments + 2: 1 * 14 + 2 = 16 and 2 * 31 + 2 = 64. The second
    // shape sits exactly on the limit, and the assertions below stop the test if the builder's
    // counts ever move away from it.
    TestPolyhedron* small = Keep(MakeEllipsoid(&allocator, 1, 14, 1, 1, 1));    // 16 vertices
    TestPolyhedron* large = Keep(MakeEllipsoid(&allocator, 2, 31, 1, 1, 1));    // 64 vertices
    ASSERT_EQ(small->GetVertexCount(), 16);
    ASSERT_EQ(large->GetVertexCount(), 64);
    // A zero direction still returns a vertex: octant 0's start in the scalar form.
    const ktVector zero(0, 0, 0, 0);
    EXPECT_EQ(small->SupportVertex(zero), small->GetVertices()[small->GetOctantStartEdge(0)->mVertex]);
    EXPECT_EQ(large->SupportVertex(zero), large->GetVertices()[large->GetOctantStartEdge(0)->mVertex]);
}

TEST_F(ConvexFixture, BoxHullHasExactVolumeInertiaAndBox)
{
    // The builder takes half sizes, so this cube has sides of 2 and a volume of 2 * 2 * 2 = 8.
    TestPolyhedron* cube = Keep(MakeBoxPolyhedron(&allocator, 1, 1, 1));
    EXPECT_NEAR(cube->GetVolume(), 8.0f, 1e-5f);
    EXPECT_NEAR(cube->GetPolyhedronVolume(), 8.0f, 1e-5f);
    for (int i = 0; i < 3; i++)
    {
        // Inertia is per unit mass: (2^2 + 2^2) / 12 = 2/3 about each axis, and symmetry makes the
        // cross terms 0.
        EXPECT_NEAR(cube->GetInertia()[i], 2.0f / 3.0f, 1e-5f);
        EXPECT_NEAR(cube->GetCrossInertia()[i], 0.0f, 1e-6f);
        EXPECT_NEAR(cube->GetBoxHalfSize()[i], 1.0f, 1e-6f);
        EXPECT_NEAR(cube->GetCentreOfMass()[i], 0.0f, 1e-6f);
    }
    EXPECT_NEAR(cube->GetInnerRadius(), 1.0f, 1e-6f);
    // The inner radius reaches the nearest face, at distance 1, and the outer radius reaches a
    // corner, at sqrt(1 + 1 + 1).
    EXPECT_NEAR(cube->GetOuterRadius(), std::sqrt(3.0f), 1e-6f);

    TestPolyhedron* octahedron = Keep(MakeOctahedron(&allocator));
    EXPECT_NEAR(octahedron->GetVolume(), 4.0f / 3.0f, 1e-5f);
    TestPolyhedron* ellipsoid = Keep(MakeEllipsoid(&allocator, 16, 20, 3, 2, 1));
    // The smooth ellipsoid has a volume of about 25.13. The flat facets do not follow its surface
    // exactly, hence the wide tolerance.
    EXPECT_NEAR(ellipsoid->GetVolume(), 4.0f / 3.0f * float(M_PI) * 6.0f, 1.5f);
}

TEST_F(ConvexFixture, TinyShapesKeepTheirTrueMassProperties)
{
    // A 5 cm cube away from its origin: volume 1.25e-4, inertia (0.05^2 + 0.05^2) / 12 per unit mass.
    TestPolyhedron* cube = Keep(MakeBoxPolyhedron(&allocator, 0.025f, 0.025f, 0.025f, ktVector(0.1f, 0, 0, 0)));
    EXPECT_NEAR(cube->GetVolume(), 1.25e-4f, 1e-8f);
    EXPECT_NEAR(cube->GetCentreOfMass().x, 0.1f, 1e-5f);
    // Taken about the cube's own centre. About the origin the value would be larger by 0.1^2 =
    // 0.01, some 24 times the expected 0.000417, so a forgotten axis shift cannot hide in the
    // tolerance.
    EXPECT_NEAR(cube->GetInertia().y, 0.005f / 12.0f, 2e-6f);
    const ktMatrix inertia = cube->CalculateInertialMatrix(ktVector(1, 1, 1, 1), ktIdentityMatrix());
    EXPECT_NEAR(inertia.mPosit.x, 0.1f, 1e-5f);
}

TEST_F(ConvexFixture, RootParallelAxisShiftMovesInertiaToTheCentre)
{
    // Inertia (1, 1, 1) about the origin with the centre at (1, 0, 0) is (1, 0, 0) about the centre.
    struct Probe : TestPolyhedron
    {
        using TestPolyhedron::TestPolyhedron;
        // Overwrites the computed mass data with known numbers, then names the base class in the
        // call so that its version runs even if a derived class overrides it. About the centre, x
        // loses y^2 + z^2 = 0 and stays 1, while y and z each lose 1 and become 0.
        void Shift()
        {
            mInertia = ktVector(1, 1, 1, 0);
            mCrossInertia = ktVector(0, 0, 0, 0);
            mCentreOfMass = ktVector(1, 0, 0, 1);
            ktCollision::UpdateMassProperties();
        }
    };
    // An octahedron given as six points and eight triangles. Its geometry only has to make a valid
    // shape, since Shift replaces the mass data computed from it.
    const std::vector<ktVector> v = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    const std::vector<std::vector<int>> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    Probe* probe = Keep(new (&allocator) Probe(&allocator, v, faces));
    probe->Shift();
    EXPECT_EQ(probe->GetInertia(), ktVector(1, 0, 0, 0));
    EXPECT_EQ(probe->GetCrossInertia(), ktVector(0, 0, 0, 0));
}

TEST_F(ConvexFixture, WorldBoxOfAQuarterTurnSwapsHalfExtents)
{
    TestPolyhedron* box = Keep(MakeBoxPolyhedron(&allocator, 1, 2, 3));
    // The rows are the images of the box's axes, then the position. World x takes its extent from
    // the second row, |-1| * 2 = 2, giving 5 - 2 = 3 to 5 + 2 = 7; world y gets the half size 1,
    // and z keeps 3. Small whole numbers make exact comparison possible.
    const ktMatrix turn(ktVector(0, 1, 0, 0), ktVector(-1, 0, 0, 0), ktVector(0, 0, 1, 0), ktVector(5, 0, 0, 1));
    ktVector minimum, maximum;
    box->CalculateAABB(turn, minimum, maximum);
    EXPECT_EQ(minimum, ktVector(3, -1, -3, 0));
    EXPECT_EQ(maximum, ktVector(7, 1, 3, 0));
    ktVector minimumSimd, maximumSimd;
    box->CalculateAABBSimd(turn, minimumSimd, maximumSimd);
    EXPECT_EQ(minimumSimd, minimum);
    EXPECT_EQ(maximumSimd, maximum);
}

TEST_F(ConvexFixture, PlaneCutsOfABoxHull)
{
    TestPolyhedron* box = Keep(MakeBoxPolyhedron(&allocator, 1, 1, 1));
    ktVector points[kPlanePolygonCapacity];
    const ktVector centre(0, 0, 0, 1);
    // A plane, given by its unit normal and a point on it, with the number of polygon corners
    // expected from the cut.
    struct Case
    {
        ktVector normal, point;
        int count;
    };
    const float r3 = 1.0f / std::sqrt(3.0f);
    // The tilted plane 0.6y + 0.8z = 0.24 leaves the side y = 1 at z = -0.45. At y = -1 it would
    // need z = 1.05, above the cube, so it leaves through the top instead, at y = -0.933: still
    // four corners.
    const Case cases[] = {
        {{0, 0, 1, 0}, centre, 4},                   // parallel to a face: the four corners
        {{r3, r3, r3, 0}, centre, 6},                // through the centre on the diagonal: a hexagon
        {{0, 0, 1, 0}, {0, 0, 2, 1}, 0},             // misses
        {{0.7071068f, 0.7071068f, 0, 0}, {1, 1, 0, 1}, 2},   // touches an edge from outside
        {{r3, r3, r3, 0}, {1, 1, 1, 1}, 1},          // touches a corner from outside
        {{1, 0, 0, 0}, {1, 0, 0, 1}, 4},             // holds a face, the shape below it
        {{-1, 0, 0, 0}, {-1, 0, 0, 1}, 4},           // the same with vertex 0 on the plane
        {{0, 0.6f, 0.8f, 0}, {0, 0, 0.3f, 1}, 4},
        {{0.7071068f, -0.7071068f, 0, 0}, centre, 4},   // cuts through vertex 0 and its diagonal
    };
    for (const Case& c : cases)
    {
        const int count = box->IntersectPlane(c.normal, c.point, points);
        EXPECT_EQ(count, c.count) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
        // This call writes into the same array, so the checks below read the points of the SIMD
        // form, with the scalar call's count as their bound.
        EXPECT_EQ(box->IntersectPlaneSimd(c.normal, c.point, points), c.count);
        for (int i = 0; i < count; i++)
            EXPECT_NEAR(c.normal.Dot(points[i] - c.point), 0.0f, 1e-5f);
        // Counter-clockwise about the normal.
        for (int i = 0; i + 2 < count; i++)
            EXPECT_GT((points[i + 1] - points[i]).Cross(points[i + 2] - points[i + 1]).Dot(c.normal), 0.0f);
    }
}

TEST_F(ConvexFixture, PlaneCutOfARoundHullIsReducedToSixteenPoints)
{
    TestPolyhedron* ellipsoid = Keep(MakeEllipsoid(&allocator, 9, 40, 1, 1, 1));
    ktVector points[kPlanePolygonCapacity];
    // The count must stay within 16 even for a hull of 9 * 40 + 2 = 362 vertices. The height check
    // below shows that the remaining corners still lie on the cutting plane.
    const int count = ellipsoid->IntersectPlane(ktVector(0, 0, 1, 0), ktVector(0, 0, 0.05f, 1), points);
    EXPECT_GE(count, 8);
    EXPECT_LE(count, 16);
    for (int i = 0; i < count; i++)
        EXPECT_NEAR(points[i].z, 0.05f, 1e-5f);
}

TEST(PlanePolygon, ReductionKeepsSixteenAndNeverDropsNeighboursInOnePass)
{
    // 24 points on a circle, every second one nearly on the chord of its neighbours.
    ktVector points[kPlanePolygonCapacity];
    const int n = 24;
    for (int i = 0; i < n; i++)
    {
        const float angle = 2.0f * float(M_PI) * float(i) / float(n);
        // With steps of 15 degrees, a point at radius 0.99 stands 0.99 - cos(15) = 0.024 outside
        // the chord of its neighbours, and one at radius 1 stands 1 - 0.99 * cos(15) = 0.044
        // outside. The polygon stays convex, and its even points are the flatter ones.
        const float radius = (i % 2) ? 1.0f : 0.99f;
        points[i] = ktVector(radius * std::cos(angle), radius * std::sin(angle), 0, 1);
    }
    ktVector reduced[kPlanePolygonCapacity];
    // The reduction works in place, so it gets a copy; the originals are needed afterwards to find
    // out which points went.
    std::copy(points, points + n, reduced);
    const int count = ktCollisionConvex::ReducePlanePolygon(n, ktVector(0, 0, 1, 0), reduced);
    EXPECT_EQ(count, 16);
    // The survivors keep their order, and no two neighbours went in the same pass.
    bool removed[n] = {};
    // Walks both lists together and moves j on only at a match. A survivor that was moved or
    // reordered would leave j stuck, the rest would count as removed, and the total of 24 - 16 = 8
    // below would fail.
    for (int i = 0, j = 0; i < n; i++)
    {
        if (j < count && reduced[j] == points[i])
            j++;
        else
            removed[i] = true;
    }
    int removedCount = 0;
    for (int i = 0; i < n; i++)
    {
        // The modulo closes the ring, so points 23 and 0 count as neighbours too.
        removedCount += removed[i];
        EXPECT_FALSE(removed[i] && removed[(i + 1) % n]) << i;
    }
    EXPECT_EQ(removedCount, n - 16);

    // Cleaning drops a duplicate and a collinear middle point.
    ktVector square[kPlanePolygonCapacity] = {{1, 1, 0, 1}, {1, 1, 0.001f, 1}, {-1, 1, 0, 1}, {-1, -1, 0, 1}, {0, -1, 0, 1}, {1, -1, 0, 1}};
    EXPECT_EQ(ktCollisionConvex::CleanPlanePolygon(6, ktVector(0, 0, 1, 0), square), 4);
    // Clockwise points turn the wrong way about the normal and are all dropped but two.
    ktVector clockwise[kPlanePolygonCapacity] = {{1, 1, 0, 1}, {1, -1, 0, 1}, {-1, -1, 0, 1}, {-1, 1, 0, 1}};
    EXPECT_LE(ktCollisionConvex::CleanPlanePolygon(4, ktVector(0, 0, 1, 0), clockwise), 2);
}

TEST_F(ConvexFixture, SubmergedVolumeOfTheCubeHull)
{
    TestPolyhedron* cube = Keep(MakeBoxPolyhedron(&allocator, 1, 1, 1));
    struct Case
    {
        ktVector plane;   // kept where n.x + w <= 0
        float volume;
        ktVector centre;
    };
    // For w = -0.5 the kept part is y <= 0.5: a height of 1.5 over a base of 4 gives 6, with its
    // centre at (-1 + 0.5) / 2 = -0.25. The diagonal plane keeps a triangular prism of volume 4,
    // whose centre is the triangle's centroid at -1/3 in x and y.
    const Case cases[] = {
        {{0, 1, 0, 2}, 0.0f, {0, 0, 0, 0}},      // fully above
        {{0, 1, 0, -2}, 8.0f, {0, 0, 0, 0}},     // fully below
        {{0, 1, 0, 0}, 4.0f, {0, -0.5f, 0, 0}},  // half way
        {{0, 1, 0, -0.5f}, 6.0f, {0, -0.25f, 0, 0}},
        {{0.7071068f, 0.7071068f, 0, 0}, 4.0f, {-1.0f / 3.0f, -1.0f / 3.0f, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const ktVector below = cube->VolumeBelowPlane(c.plane);
        EXPECT_NEAR(below.w, c.volume, 1e-4f);
        // The result carries the centre in xyz and the volume in w. The centre is compared only
        // when some volume remains.
        if (c.volume > 0.0f)
        {
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(below[i], c.centre[i], 1e-4f);
        }
    }
}

TEST_F(ConvexFixture, ConvexRayCastHitsTheEntryFace)
{
    TestPolyhedron* octahedron = Keep(MakeOctahedron(&allocator));
    ktRayHit hit{};
    const float t = octahedron->RayCast(ktVector(3, 0, 0, 0), ktVector(-3, 0, 0, 0), hit, nullptr, nullptr);
    // The ray runs 6 units from x = 3 and meets the corner at x = 1 after 2 of them, so t = 1/3.
    // Four faces share that corner; the normal test accepts each of them, as their x is about
    // 0.577.
    EXPECT_NEAR(t, 1.0f / 3.0f, 1e-6f);
    EXPECT_GT(hit.mNormal.x, 0.5f);
    // A ray that starts inside has no entry face and reports a miss, as does the next one, which
    // passes by at x = 3.
    EXPECT_EQ(octahedron->RayCast(ktVector(0, 0, 0, 0), ktVector(3, 0, 0, 0), hit, nullptr, nullptr), kRayMiss);
    EXPECT_EQ(octahedron->RayCast(ktVector(3, 3, 0, 0), ktVector(3, -3, 0, 0), hit, nullptr, nullptr), kRayMiss);
}

TEST_F(ConvexFixture, FlatPolyhedronHasNoVolumeAndFiniteMassData)
{
    // A square seen from both sides: closed, but without volume.
    const std::vector<ktVector> v = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
    // The second face lists the corners in reverse, so each edge is used once in each direction: 0
    // to 1 in the first face, 1 to 0 in the second. That closes the polyhedron.
    TestPolyhedron* flat = Keep(new (&allocator) TestPolyhedron(&allocator, v, {{0, 1, 2, 3}, {3, 2, 1, 0}}));
    ASSERT_TRUE(flat->IsComplete());
    EXPECT_EQ(flat->GetVolume(), 0.0f);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_TRUE(std::isfinite(flat->GetInertia()[i]));
        EXPECT_TRUE(std::isfinite(flat->GetCentreOfMass()[i]));
    }
    // With no volume to divide by, the centre must still come out in the middle of the square.
    EXPECT_FLOAT_EQ(flat->GetCentreOfMass().x, 0.5f);
    const ktMatrix inertia = flat->CalculateInertialMatrix(ktVector(2, 1, 1, 1), ktIdentityMatrix());
    EXPECT_TRUE(std::isfinite(inertia.mFront.x) && std::isfinite(inertia.mPosit.x));
    EXPECT_EQ(flat->VolumeBelowPlane(ktVector(1, 0, 0, -0.5f)).w, 0.0f);
}
