/*
 * Builds Delaunay tetrahedralisations and four-dimensional hulls, then checks them by geometry
 * instead of by stored results. Neighbour links must be mutual, the signed volumes of the
 * tetrahedra must add up to the volume of a separately built 3D hull, and circumspheres must be
 * empty where the points allow it. A new mesh is a closed hull; DropUpperFaces then leaves only
 * the tetrahedra, so facets on the outside lose their neighbour. The last test limits the number
 * of system allocations and expects a mesh that is either whole or empty.
 */
#include "core/ktDelaunayMesh.h"
#include "core/ktHull3d.h"
#include "tests/support/FailingSystemMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace
{
using Cloud = std::vector<ktVector4d>;

ktVector4d At(const ktHullPoint& vertex)
{
    // The fourth coordinate of the hull point is replaced by zero, so the lengths and volumes
    // computed from the result are purely three-dimensional.
    return ktVector4d(vertex.mPoint.x, vertex.mPoint.y, vertex.mPoint.z, 0.0);
}

/// ((v1 - v0) x (v2 - v0)) . (v3 - v0) over the first facet and its opposite vertex.
double SignedVolume(const ktHull4d& mesh, const ktHull4dFace& face)
{
    const int* i = face.mFacets[0].mIndex;
    const ktVector4d v0 = At(mesh.GetVertex(i[0]));
    // A sixth of the triple product is the volume of a tetrahedron. Faces kept by DropUpperFaces
    // are expected to give a negative sign, so callers subtract the result.
    return (At(mesh.GetVertex(i[1])) - v0).Cross(At(mesh.GetVertex(i[2])) - v0).Dot(At(mesh.GetVertex(i[3])) - v0) / 6.0;
}

/// Every link is returned by the face across, over the same triangle reversed.
::testing::AssertionResult LinksAreSymmetric(const ktHull4d& hull, bool closed)
{
    for (const ktHull4dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
        for (const ktHull4dFacet& facet : node->GetValue().mFacets)
        {
            // A missing neighbour is an error only in a closed hull; after DropUpperFaces it marks
            // the outer boundary.
            if (!facet.mNeighbour)
            {
                if (closed)
                    return ::testing::AssertionFailure() << "open facet in a closed hull";
                continue;
            }
            bool back = false;
            for (const ktHull4dFacet& other : facet.mNeighbour->GetValue().mFacets)
            {
                const int* a = facet.mIndex;
                const int* b = other.mIndex;
                // Accepts the three rotations of the reversed triangle: 1 2 3 matches 1 3 2, 2 1 3
                // and 3 2 1, but not 2 3 1, which turns the same way.
                const bool reversed = (a[0] == b[0] && a[1] == b[2] && a[2] == b[1]) || (a[0] == b[1] && a[1] == b[0] && a[2] == b[2])
                                      || (a[0] == b[2] && a[1] == b[1] && a[2] == b[0]);
                // The link back and the reversed triangle must be found on the same facet; either
                // one alone is not enough.
                back |= other.mNeighbour == node && reversed;
            }
            if (!back)
                return ::testing::AssertionFailure() << "a facet link is not returned";
        }
    return ::testing::AssertionSuccess();
}

double HullVolume(ktMemoryAllocator& allocator, const Cloud& points)
{
    // This constructor takes the stride before the count, while ktDelaunayMesh takes the count
    // first. Both are ints, so the compiler will not notice a swap.
    ktHull3d hull(&allocator, &points[0].x, int(sizeof(ktVector4d)), int(points.size()), 0.0);
    double volume = 0.0;
    for (const ktHull3dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& f = node->GetValue();
        const ktVector4d& a = hull.GetVertex(f.mIndex[0]);
        // Adds the signed cone from the origin to each face. The origin may lie outside the hull,
        // because the parts beyond it cancel out.
        volume += (hull.GetVertex(f.mIndex[1]) - a).Cross(hull.GetVertex(f.mIndex[2]) - a).Dot(a);
    }
    return volume / 6.0;
}

Cloud PerturbedCubeAndCentre(const ktVector4d& offset)
{
    // Small distinct nudges keep the corners off a common sphere.
    Cloud points;
    // Numbers the corners 0 to 7 so that each gets its own nudge: corner 7, nominally (1, 1, 1),
    // becomes (1.091, 0.957125, 1.011).
    int k = 0;
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++)
            for (int z = 0; z < 2; z++, k++)
                points.push_back(ktVector4d(x + 0.013 * k, y - 0.007 * k * k / 8.0, z + 0.011 * (k % 3), 0.0) + offset);
    points.push_back(ktVector4d(0.5, 0.5, 0.5, 0.0) + offset);
    return points;
}

Cloud RandomCloud(int count, unsigned seed)
{
    std::mt19937 random(seed);
    // Drawn as floats, so the coordinates pass unchanged through the rounding to single precision
    // in the tests.
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Cloud points;
    for (int i = 0; i < count; i++)
        points.push_back(ktVector4d(uniform(random), uniform(random), uniform(random), 0.0));
    return points;
}

Cloud Grid(int n, double spacing)
{
    Cloud points;
    // The eight corners of each grid cell lie on one sphere, so several tetrahedralisations are
    // equally valid and no circumsphere is strictly empty.
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            for (int z = 0; z < n; z++)
                points.push_back(ktVector4d(x * spacing, y * spacing, z * spacing, 0.0));
    return points;
}

class DelaunayMesh : public ::testing::Test
{
protected:
    ktDelaunayMesh* Build(const Cloud& points)
    {
        // The caller owns the mesh and must delete it before the fixture's allocator goes away.
        // The cloud must not be empty, since the address of its first point is taken.
        ktDelaunayMesh* mesh =
            new (&mAllocator) ktDelaunayMesh(&mAllocator, &points[0].x, int(points.size()), int(sizeof(ktVector4d)), 0.0);
        mesh->DropUpperFaces();
        return mesh;
    }
    ktMemoryAllocator mAllocator;
};

struct DelaunayCase
{
    // More than a label: the test compares this text to decide which clouds to scale and shift, so
    // renaming a case there also changes its points.
    const char* mName;
    Cloud mPoints;
    /// Whether the points are in general position, so every circumsphere is strictly empty.
    bool mGeneral;
};

TEST_F(DelaunayMesh, TetrahedraFillTheHullWithEmptyCircumspheres)
{
    const DelaunayCase cases[] = {
        {"perturbed cube and centre", PerturbedCubeAndCentre(ktVector4d(0, 0, 0, 0)), true},
        {"the same far from the origin", PerturbedCubeAndCentre(ktVector4d(1000, -500, 250, 0)), true},
        {"small cloud far from the origin", PerturbedCubeAndCentre(ktVector4d(0, 0, 0, 0)), true},
        {"tiny cloud", PerturbedCubeAndCentre(ktVector4d(0, 0, 0, 0)), true},
        {"random cloud", RandomCloud(300, 7), true},
        {"grid of cospherical cubes", Grid(4, 1.0), false},
    };
    for (const DelaunayCase& test : cases)
    {
        SCOPED_TRACE(test.mName);
        // The mesh works on single-precision points.
        Cloud points = test.mPoints;
        for (ktVector4d& p : points)
        {
            // Cells of width 1/64 near 40 leave few digits: floats there are 2^-18 apart, so the
            // nudge of 0.013 / 64 spans only about 53 steps.
            if (std::string(test.mName) == "small cloud far from the origin")
                p = p * (1.0 / 64.0) + ktVector4d(40, 40, 40, 0);
            if (std::string(test.mName) == "tiny cloud")
                p = p * 1e-7;
            // Rounding comes after the scaling and shifting, so the mesh and the reference hull
            // receive identical coordinates.
            p = ktVector4d(float(p.x), float(p.y), float(p.z), 0.0);
        }
        ktDelaunayMesh* mesh = Build(points);
        ASSERT_GT(mesh->GetCount(), 0);
        EXPECT_TRUE(LinksAreSymmetric(*mesh, false));

        // Every input point is a vertex, carrying its input index.
        std::set<int> inputs;
        for (int v = 0; v < mesh->GetVertexCount(); v++)
            inputs.insert(mesh->GetVertex(v).mIndex);
        // A set ignores repeats, so equal sizes mean that no input point was lost or merged with
        // another.
        EXPECT_EQ(inputs.size(), points.size());

        double volume = 0.0;
        std::set<int> used;
        for (const ktHull4dFaceNode* node = mesh->GetFirst(); node; node = node->GetNext())
        {
            const ktHull4dFace& face = node->GetValue();
            const double v = SignedVolume(*mesh, face);
            // A single orientation for all tetrahedra matters for the volume sum below, where a
            // flipped one would cancel part of another.
            EXPECT_LT(v, 0.0);
            volume -= v;
            const ktVector4d centre = face.CircumCentre(mesh->GetVertices());
            const double radius = (At(mesh->GetVertex(face.mFacets[0].mIndex[0])) - centre).Length();
            for (int k = 0; k < 4; k++)
            {
                used.insert(face.mFacets[0].mIndex[k]);
                // The radius comes from the first corner; the other three must lie equally far
                // from the centre. The tolerance has an absolute part, so it does not vanish for
                // the tiny cloud.
                EXPECT_NEAR((At(mesh->GetVertex(face.mFacets[0].mIndex[k])) - centre).Length(), radius, 1e-6 * (1.0 + radius));
            }
            if (!test.mGeneral)
                continue;
            const int* corners = face.mFacets[0].mIndex;
            for (int other = 0; other < mesh->GetVertexCount(); other++)
            {
                if (other != corners[0] && other != corners[1] && other != corners[2] && other != corners[3])
                {
                    // The factor just below 1 leaves room for rounding when a vertex lies almost
                    // on the sphere.
                    EXPECT_GT((At(mesh->GetVertex(other)) - centre).Length(), radius * (1.0 - 1e-9)) << "vertex " << other;
                }
            }
        }
        EXPECT_EQ(int(used.size()), mesh->GetVertexCount());
        // The grid's points that had to move make the hull a hair larger than the input's.
        EXPECT_NEAR(volume, HullVolume(mAllocator, points), test.mGeneral ? 1e-9 * volume : 0.05 * volume);
        delete mesh;
    }
}

TEST_F(DelaunayMesh, FourPointsGiveOneTetrahedronAndFlatOnesNone)
{
    const Cloud tetrahedron = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // The stride is 32 bytes, the four doubles of a ktVector4d.
    ktDelaunayMesh* mesh = new (&mAllocator) ktDelaunayMesh(&mAllocator, &tetrahedron[0].x, 4, 32, 0.0);
    EXPECT_EQ(mesh->GetVertexCount(), 4);
    // Four points make a closed hull of two faces lying back to back on the same vertices;
    // DropUpperFaces removes one of them.
    EXPECT_EQ(mesh->GetCount(), 2);
    EXPECT_TRUE(LinksAreSymmetric(*mesh, true));
    mesh->DropUpperFaces();
    ASSERT_EQ(mesh->GetCount(), 1);
    const ktVector4d centre = mesh->GetFirst()->GetValue().CircumCentre(mesh->GetVertices());
    EXPECT_DOUBLE_EQ(centre.x, 0.5);
    EXPECT_DOUBLE_EQ(centre.y, 0.5);
    EXPECT_DOUBLE_EQ(centre.z, 0.5);
    // The only neighbour was the dropped face, so all four links must have been cleared.
    for (const ktHull4dFacet& facet : mesh->GetFirst()->GetValue().mFacets)
        EXPECT_EQ(facet.mNeighbour, nullptr);

    // A point equal to a vertex is seen by no face and changes nothing.
    ktDelaunayMesh* again = new (&mAllocator) ktDelaunayMesh(&mAllocator, &tetrahedron[0].x, 4, 32, 0.0);
    const double copy[3] = {1, 0, 0};
    EXPECT_EQ(again->InsertPoint(copy), -1);
    EXPECT_EQ(again->GetVertexCount(), 4);
    EXPECT_EQ(again->GetCount(), 2);
    delete again;
    delete mesh;

    // All points have z = 0, so no tetrahedron with volume exists and the mesh stays completely
    // empty.
    const Cloud flat = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0.5, 0.25, 0, 0}};
    mesh = new (&mAllocator) ktDelaunayMesh(&mAllocator, &flat[0].x, 5, 32, 0.0);
    EXPECT_EQ(mesh->GetVertexCount(), 0);
    EXPECT_EQ(mesh->GetCount(), 0);
    delete mesh;

    // Five entries but only three distinct points, too few for a tetrahedron.
    const Cloud duplicates = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    mesh = new (&mAllocator) ktDelaunayMesh(&mAllocator, &duplicates[0].x, 5, 32, 0.0);
    EXPECT_EQ(mesh->GetCount(), 0);
    delete mesh;
}

TEST_F(DelaunayMesh, PointsOffEverySphereAreInsertedLater)
{
    // A tetrahedron and a point outside it but inside its circumsphere: the three tetrahedra
    // around the edge from the origin to the new point replace the first one.
    const Cloud points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    ktDelaunayMesh* mesh = new (&mAllocator) ktDelaunayMesh(&mAllocator, &points[0].x, 4, 32, 0.0);
    // The coordinates sum to 1.8, beyond the plane x + y + z = 1, so the point is outside the
    // tetrahedron. It is 0.17 from the circumcentre (0.5, 0.5, 0.5), well within the radius of
    // 0.87.
    const double outside[3] = {0.6, 0.6, 0.6};
    EXPECT_EQ(mesh->InsertPoint(outside), 4);
    EXPECT_TRUE(LinksAreSymmetric(*mesh, true));
    mesh->DropUpperFaces();
    EXPECT_EQ(mesh->GetCount(), 3);
    double volume = 0.0;
    for (const ktHull4dFaceNode* node = mesh->GetFirst(); node; node = node->GetNext())
        volume -= SignedVolume(*mesh, node->GetValue());
    // Each of the three tetrahedra has the origin, the new point and two axis points as corners,
    // with volume 0.6 / 6, which adds up to 1.8 / 6.
    EXPECT_NEAR(volume, 1.8 / 6.0, 1e-12);
    delete mesh;
}

TEST(Hull4d, TesseractIsClosedAndInnerPointsStayOut)
{
    ktMemoryAllocator allocator;
    std::vector<double> points;
    // Bit k of the corner number picks the sign of coordinate k: corner 5, binary 0101, is (1, -1,
    // 1, -1).
    for (int corner = 0; corner < 16; corner++)
        for (int k = 0; k < 4; k++)
            points.push_back(corner & (1 << k) ? 1.0 : -1.0);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> inside(-0.9, 0.9);
    // These are 200 coordinates, so 50 inner points, numbered 16 to 65 after the corners.
    for (int i = 0; i < 200; i++)
        points.push_back(inside(random));
    ktHull4d hull(&allocator);
    hull.Build(points.data(), int(points.size()) / 4, 0.0);
    EXPECT_EQ(hull.GetVertexCount(), 16);
    EXPECT_TRUE(LinksAreSymmetric(hull, true));
    // The four-volume as a sum of cones from the origin, each face's volume (a, b, c, d, 0) / 24.
    double volume = 0.0;
    for (const ktHull4dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
    {
        const double origin[4] = {0, 0, 0, 0};
        // Orientation is negative for a point on the inner side, here the origin, hence the
        // subtraction. The cones must fill the tesseract of side 2, whose four-volume is 2^4 = 16.
        volume -= hull.Orientation(node->GetValue(), origin) / 24.0;
        for (int v = 0; v < 4; v++)
            EXPECT_LT(hull.GetVertex(node->GetValue().mFacets[0].mIndex[v]).mIndex, 16);
    }
    EXPECT_NEAR(volume, 16.0, 1e-12);
}
TEST(DelaunayMeshMemory, RunningOutOfMemoryLeavesAnEmptyMesh)
{
    // Every allocation from the first on fails in turn: the mesh is either whole or empty, and
    // gives back all it took.
    ktMemoryAllocator::SetSystemHooks(FailingMalloc, CountedFree);
    const Cloud points = RandomCloud(300, 5);
    int failures = 0, whole = 0;
    for (int allowed = 0; allowed < 60; allowed++)
    {
        // Declared before the mesh, so it is destroyed after it and can still take the mesh's
        // memory back.
        ktMemoryAllocator allocator;
        gAllocationsLeft = allowed;
        ktDelaunayMesh mesh(&allocator, &points[0].x, int(points.size()), int(sizeof(ktVector4d)), 0.0);
        mesh.DropUpperFaces();
        gAllocationsLeft = -1;
        if (mesh.GetVertexCount() == int(points.size()))
        {
            EXPECT_TRUE(LinksAreSymmetric(mesh, false));
            whole++;
            continue;
        }
        EXPECT_EQ(mesh.GetVertexCount(), 0);
        EXPECT_EQ(mesh.GetCount(), 0);
        failures++;
    }
    // The loop uses only EXPECT, so a failed check cannot return early and leave these hooks
    // installed for later tests.
    ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
    // Requiring several runs of both kinds shows that the 60 limits really span the point where
    // memory starts to suffice.
    EXPECT_GT(failures, 3);
    EXPECT_GT(whole, 3);
}
} // namespace
