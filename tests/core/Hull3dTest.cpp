#include "core/ktHull3d.h"
#include "core/ktPredicates.h"
#include "tests/support/FailingSystemMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{
using Cloud = std::vector<ktVector4d>;

ktHull3d* Build(ktMemoryAllocator& allocator, const Cloud& points, double tolerance = 0.0, int maxVertices = INT_MAX)
{
    return new (&allocator) ktHull3d(&allocator, &points[0].x, int(sizeof(ktVector4d)), int(points.size()), tolerance, maxVertices);
}

/// Checks the invariants every built hull keeps and returns its number of undirected edges:
/// each directed edge appears once, its reverse once, and the faces across agree.
int CheckClosed(const ktHull3d& hull)
{
    std::set<std::pair<int, int>> edges;
    std::set<int> usedVertices;
    for (const ktHull3dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& face = node->GetValue();
        EXPECT_EQ(face.mMark, 0);
        for (int k = 0; k < 3; k++)
        {
            const int a = face.mIndex[k], b = face.mIndex[(k + 1) % 3];
            EXPECT_TRUE(a >= 0 && a < hull.GetVertexCount());
            usedVertices.insert(a);
            EXPECT_TRUE(edges.insert({a, b}).second) << "edge " << a << "-" << b << " twice";
            const ktHull3dFaceNode* across = face.mNeighbour[k];
            if (!across)
            {
                ADD_FAILURE() << "face without neighbour";
                continue;
            }
            const ktHull3dFace& other = across->GetValue();
            bool linkedBack = false;
            for (int j = 0; j < 3; j++)
                linkedBack |= other.mIndex[j] == b && other.mIndex[(j + 1) % 3] == a && other.mNeighbour[j] == node;
            EXPECT_TRUE(linkedBack) << "edge " << a << "-" << b << " not shared back";
        }
    }
    for (const auto& [a, b] : edges)
        EXPECT_TRUE(edges.count({b, a})) << "edge " << a << "-" << b << " has no reverse";
    // A vertex added early can end up inside once later points are added; it stays in the
    // array but no face uses it.
    EXPECT_LE(int(usedVertices.size()), hull.GetVertexCount());
    const int edgeCount = int(edges.size()) / 2;
    EXPECT_EQ(int(usedVertices.size()) - edgeCount + hull.GetCount(), 2)
        << usedVertices.size() << " vertices, " << edgeCount << " edges, " << hull.GetCount() << " faces";
    return edgeCount;
}

double Volume(const ktHull3d& hull)
{
    double volume = 0.0;
    for (const ktHull3dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& f = node->GetValue();
        volume += hull.GetVertex(f.mIndex[0]).Dot(hull.GetVertex(f.mIndex[1]).Cross(hull.GetVertex(f.mIndex[2])));
    }
    return volume / 6.0;
}

/// The largest height of any point above any face plane, in units of the hull's diagonal.
/// Planes go through each face's first vertex and points are measured from there, so far-off
/// clouds do not lose the height to cancellation.
double WorstOutside(const ktHull3d& hull, const Cloud& points)
{
    std::vector<double> planes; // unit normal and first vertex, six doubles a face
    for (const ktHull3dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& f = node->GetValue();
        const ktVector4d& v0 = hull.GetVertex(f.mIndex[0]);
        const ktVector4d n = (hull.GetVertex(f.mIndex[1]) - v0).Cross(hull.GetVertex(f.mIndex[2]) - v0).Normalize();
        planes.insert(planes.end(), {n.x, n.y, n.z, v0.x, v0.y, v0.z});
    }
    double worst = -INFINITY;
    const double* plane = planes.data();
    for (size_t k = 0; k < planes.size(); k += 6)
        for (const ktVector4d& p : points)
        {
            const double height = plane[k] * (p.x - plane[k + 3]) + plane[k + 1] * (p.y - plane[k + 4]) + plane[k + 2] * (p.z - plane[k + 5]);
            worst = height > worst ? height : worst;
        }
    return worst / hull.GetDiagonal();
}

Cloud CubeCorners(double half, const ktVector4d& centre = {0, 0, 0, 0})
{
    Cloud corners;
    for (int i = 0; i < 8; i++)
        corners.push_back(ktVector4d((i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half, 0) + centre);
    return corners;
}

Cloud RandomCloud(int count, bool onSphere, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Cloud points;
    while (int(points.size()) < count)
    {
        const ktVector4d direction = ktVector4d(gauss(random), gauss(random), gauss(random), 0).Normalize();
        points.push_back(direction * (onSphere ? 1.0 : std::cbrt(unit(random))));
    }
    return points;
}
} // namespace

class Hull3d : public ::testing::Test
{
protected:
    ktMemoryAllocator mAllocator;
};

TEST_F(Hull3d, CubeCornersGiveEightVerticesAndTwelveTriangles)
{
    for (const ktVector4d& centre : {ktVector4d(0, 0, 0, 0), ktVector4d(1e6, -3e6, 2e6, 0)})
    {
        ktHull3d* hull = Build(mAllocator, CubeCorners(1.0, centre));
        EXPECT_EQ(hull->GetVertexCount(), 8);
        EXPECT_EQ(hull->GetCount(), 12);
        EXPECT_EQ(CheckClosed(*hull), 18);
        std::set<std::tuple<double, double, double>> corners;
        for (const ktVector4d& p : CubeCorners(1.0, centre))
            corners.insert({p.x, p.y, p.z});
        for (int i = 0; i < hull->GetVertexCount(); i++)
            EXPECT_TRUE(corners.count({hull->GetVertex(i).x, hull->GetVertex(i).y, hull->GetVertex(i).z}));
        if (centre.x == 0.0)
        {
            EXPECT_NEAR(Volume(*hull), 8.0, 1e-12);
        }
        EXPECT_NEAR(hull->GetDiagonal(), std::sqrt(3.0) * (2.0 + 2.0 * double(0.001f)), 1e-9);
        delete hull;
    }
}

TEST_F(Hull3d, PointsOnFacesAndInsideAreNotAdded)
{
    // A cube with grids on its faces and points inside: coplanar points never pass the exact
    // side test, so only the corners remain.
    Cloud points = CubeCorners(1.0);
    for (int a = -4; a <= 4; a++)
        for (int b = -4; b <= 4; b++)
            for (int axis = 0; axis < 3; axis++)
                for (double side : {-1.0, 1.0})
                {
                    ktVector4d p(0, 0, 0, 0);
                    p[axis] = side;
                    p[(axis + 1) % 3] = a * 0.2;
                    p[(axis + 2) % 3] = b * 0.2;
                    points.push_back(p);
                    points.push_back(p * 0.5);
                }
    ktHull3d* hull = Build(mAllocator, points);
    EXPECT_EQ(hull->GetVertexCount(), 8);
    CheckClosed(*hull);
    EXPECT_NEAR(Volume(*hull), 8.0, 1e-12);
    EXPECT_LE(WorstOutside(*hull, points), 1e-15);
    delete hull;
}

TEST_F(Hull3d, RandomCloudsAreEnclosedByHullsOfInputPoints)
{
    struct Case
    {
        bool onSphere;
        double tolerance;
    };
    for (const Case& c : {Case{false, 0.0}, Case{true, 0.0}, Case{false, 0.01}, Case{true, 0.002}})
    {
        const Cloud points = RandomCloud(10000, c.onSphere, 5);
        std::set<std::tuple<double, double, double>> inputs;
        for (const ktVector4d& p : points)
            inputs.insert({p.x, p.y, p.z});
        ktHull3d* hull = Build(mAllocator, points, c.tolerance);
        ASSERT_GT(hull->GetVertexCount(), 3);
        CheckClosed(*hull);
        for (int i = 0; i < hull->GetVertexCount(); i++)
            EXPECT_TRUE(inputs.count({hull->GetVertex(i).x, hull->GetVertex(i).y, hull->GetVertex(i).z}));
        EXPECT_LE(WorstOutside(*hull, points), c.tolerance + 1e-12) << "sphere " << c.onSphere << ", tolerance " << c.tolerance;
        if (c.onSphere && c.tolerance == 0.0)
        {
            EXPECT_EQ(hull->GetVertexCount(), 10000);
        }
        if (c.tolerance > 0.0)
        {
            EXPECT_LT(hull->GetVertexCount(), 10000 / 4);
        }
        delete hull;
    }
}

TEST_F(Hull3d, InteriorPointsChangeNothing)
{
    // Large clouds drop their deep interior before the build. The hull of a filled ball must be
    // the one of its outer layer alone, vertex for vertex and face for face, near the origin, far
    // from it and at a tiny scale.
    struct Case
    {
        double scale;
        double offset;
    };
    for (const Case& c : {Case{1.0, 0.0}, Case{1.0, 1e6}, Case{1e-6, 0.0}, Case{1e3, -1e5}})
    {
        const Cloud ball = RandomCloud(3000, false, 9);
        Cloud all, shell;
        for (const ktVector4d& p : ball)
        {
            const ktVector4d placed = p * c.scale + ktVector4d(c.offset, c.offset, c.offset, 0);
            all.push_back(placed);
            if (p.LengthSquared() > 0.9 * 0.9)
                shell.push_back(placed);
        }
        ASSERT_LT(shell.size(), 1000u);
        ktHull3d* full = Build(mAllocator, all);
        ktHull3d* outer = Build(mAllocator, shell);
        ASSERT_GT(full->GetVertexCount(), 3);
        ASSERT_EQ(full->GetVertexCount(), outer->GetVertexCount()) << "offset " << c.offset;
        for (int i = 0; i < full->GetVertexCount(); i++)
            EXPECT_EQ(full->GetVertex(i), outer->GetVertex(i)) << "vertex " << i;
        ASSERT_EQ(full->GetCount(), outer->GetCount());
        for (const ktHull3dFaceNode *a = full->GetFirst(), *b = outer->GetFirst(); a; a = a->GetNext(), b = b->GetNext())
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(a->GetValue().mIndex[k], b->GetValue().mIndex[k]);
        EXPECT_LE(WorstOutside(*full, all), 1e-12);
        delete full;
        delete outer;
    }
}

TEST_F(Hull3d, VertexBudgetStopsWithAClosedHull)
{
    const Cloud points = RandomCloud(2000, true, 9);
    for (int budget : {1, 4, 6, 50})
    {
        ktHull3d* hull = Build(mAllocator, points, 0.0, budget);
        EXPECT_EQ(hull->GetVertexCount(), budget < 4 ? 4 : budget);
        CheckClosed(*hull);
        delete hull;
    }
}

TEST_F(Hull3d, DegenerateInputGivesNoHull)
{
    const Cloud square = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
    const Cloud line = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {-5, -5, -5, 0}};
    const Cloud three = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};
    Cloud tiltedPlane;
    for (int i = 0; i < 200; i++)
    {
        const double a = std::sin(i * 1.3) * 1e5, b = std::cos(i * 0.7) * 1e5;
        tiltedPlane.push_back({a, b, 3 * a - 2 * b, 0});
    }
    for (const Cloud* points : std::initializer_list<const Cloud*>{&square, &line, &three, &tiltedPlane})
    {
        ktHull3d* hull = Build(mAllocator, *points);
        EXPECT_EQ(hull->GetVertexCount(), 0);
        EXPECT_EQ(hull->GetCount(), 0);
        EXPECT_EQ(hull->RayCast({0, 0, 5, 0}, {0, 0, -5, 0}), 1.2);
        delete hull;
    }
    ktHull3d empty(&mAllocator, nullptr, 24, 0, 0.0);
    EXPECT_EQ(empty.GetVertexCount(), 0);
}

TEST(Hull3dMemory, RunningOutOfMemoryLeavesAnEmptyHull)
{
    // Every allocation from the first on fails in turn: the build either finishes or leaves no
    // vertices and no faces, and gives back all it took.
    ktMemoryAllocator::SetSystemHooks(FailingMalloc, CountedFree);
    const Cloud points = RandomCloud(500, true, 21);
    int failures = 0;
    for (int allowed = 0; allowed < 60; allowed++)
    {
        {
            ktMemoryAllocator allocator;
            gAllocationsLeft = allowed;
            ktHull3d hull(&allocator, &points[0].x, int(sizeof(ktVector4d)), int(points.size()), 0.0);
            gAllocationsLeft = -1;
            if (hull.GetVertexCount() == 500)
                CheckClosed(hull);
            else
            {
                EXPECT_EQ(hull.GetVertexCount(), 0);
                EXPECT_EQ(hull.GetCount(), 0);
                failures++;
            }
        }
    }
    ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
    EXPECT_GT(failures, 10);
}

TEST_F(Hull3d, ThinCloudsBuildAlikeAtEveryScale)
{
    // A square with its centre raised by 1e-4 of its size: flat relative to the cloud, but a
    // solid all the same, whether the cloud is a micron or a hundred kilometres across.
    for (double scale : {1e-6, 1.0, 1e5})
    {
        const Cloud points = {ktVector4d(-1, -1, 0, 0) * scale, ktVector4d(1, -1, 0, 0) * scale, ktVector4d(1, 1, 0, 0) * scale,
                              ktVector4d(-1, 1, 0, 0) * scale, ktVector4d(0, 0, 1e-4, 0) * scale};
        ktHull3d* hull = Build(mAllocator, points);
        EXPECT_EQ(hull->GetVertexCount(), 5) << "scale " << scale;
        if (hull->GetVertexCount())
        {
            CheckClosed(*hull);
            EXPECT_NEAR(Volume(*hull) / (scale * scale * scale), 4.0 * 1e-4 / 3.0, 1e-9);
        }
        delete hull;
    }
}

TEST_F(Hull3d, NearlyCoplanarCloudsStayClosed)
{
    // Many points within an ulp of two planes far from the origin, plus a grid of exactly
    // coplanar ones: every side test near zero goes to the exact path, and the hull must still
    // close and hold everything.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double offset = 1e6;
    Cloud points;
    for (int i = 0; i < 3000; i++)
    {
        const double x = offset + unit(random), y = offset + unit(random);
        double z = offset + (i & 1) + 0.25 * (x - offset) - 0.5 * (y - offset);
        if (random() % 3 == 0)
            z = std::nextafter(z, random() % 2 ? INFINITY : -INFINITY);
        points.push_back({x, y, z, 0});
        points.push_back({offset + (i % 10) * 0.2 - 1.0, offset + (i / 10 % 10) * 0.2 - 1.0, offset - 3.0, 0});
    }
    ktHull3d* hull = Build(mAllocator, points);
    ASSERT_GT(hull->GetVertexCount(), 3);
    CheckClosed(*hull);
    // Points may poke out by the rounding of the coordinates themselves, no more.
    EXPECT_LE(WorstOutside(*hull, points), 4.0 * std::ldexp(offset, -52) / hull->GetDiagonal());
    // A face is final only when the farthest point strictly above it is below its plane as the
    // build rounds the height, never because a point that is not above it ranks higher: every
    // point the exact side test still puts above a face has a rounded height below zero.
    for (const ktHull3dFaceNode* node = hull->GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& f = node->GetValue();
        const ktVector4d& v0 = hull->GetVertex(f.mIndex[0]);
        const ktVector4d n = (hull->GetVertex(f.mIndex[1]) - v0).Cross(hull->GetVertex(f.mIndex[2]) - v0).Normalize();
        for (const ktVector4d& p : points)
            if (ktRobustDeterminant3x3(&v0.x, &hull->GetVertex(f.mIndex[2]).x, &hull->GetVertex(f.mIndex[1]).x, &p.x) > 0.0)
            {
                EXPECT_LT(n.Dot(p) - n.Dot(v0), 0.0);
            }
    }
    delete hull;
}

TEST_F(Hull3d, RayCastGivesTheEntryParameter)
{
    ktHull3d* hull = Build(mAllocator, CubeCorners(1.0));
    EXPECT_NEAR(hull->RayCast({0, 0, 5, 0}, {0, 0, -5, 0}), 0.4, 1e-12);
    EXPECT_NEAR(hull->RayCast({-3, 0.5, 0.2, 0}, {3, 0.5, 0.2, 0}), 1.0 / 3.0, 1e-12);
    EXPECT_EQ(hull->RayCast({0, 0, 0, 0}, {0, 0, 5, 0}), 1.2);     // starts inside
    EXPECT_EQ(hull->RayCast({0, 0, 5, 0}, {0, 0, 2, 0}), 1.2);     // stops short
    EXPECT_EQ(hull->RayCast({0, 3, 5, 0}, {0, 3, -5, 0}), 1.2);    // passes beside
    EXPECT_EQ(hull->RayCast({0, 0, 1, 0}, {0, 0, -1, 0}), 0.0);    // starts on the surface going in
    delete hull;
}
