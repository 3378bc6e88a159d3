#include "MeshHost.h"

#include "tolvax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{
struct Point3
{
    double x, y, z;
};

Point3 Minus(const Point3& a, const Point3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Point3 Cross(const Point3& a, const Point3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Point3& a, const Point3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// The closed faces of a mesh, as a host reads them: polygons of positions, grouped by the
/// layer their first vertex carries in w.
struct Cell
{
    std::vector<std::vector<Point3>> mFaces;

    double Volume() const
    {
        double volume = 0.0;
        for (const auto& face : mFaces)
            for (size_t k = 1; k + 1 < face.size(); k++)
                volume += Dot(face[0], Cross(face[k], face[k + 1]));
        return volume / 6.0;
    }
    /// The smallest distance from the point inward to any face plane (negative when outside).
    double Depth(const Point3& p) const
    {
        double depth = HUGE_VAL;
        for (const auto& face : mFaces)
        {
            Point3 n = {0, 0, 0};
            for (size_t k = 1; k + 1 < face.size(); k++)
            {
                const Point3 c = Cross(Minus(face[k], face[0]), Minus(face[k + 1], face[0]));
                n = {n.x + c.x, n.y + c.y, n.z + c.z};
            }
            depth = std::min(depth, -Dot(n, Minus(p, face[0])) / std::sqrt(Dot(n, n)));
        }
        return depth;
    }
    std::vector<Point3> Vertices() const
    {
        std::vector<Point3> vertices;
        for (const auto& face : mFaces)
            vertices.insert(vertices.end(), face.begin(), face.end());
        return vertices;
    }
};

std::map<int, Cell> CellsByLayer(TolvaxMesh* mesh)
{
    std::map<int, Cell> cells;
    for (const std::vector<ktVector4d>& face : ClosedFaces(mesh))
    {
        std::vector<Point3>& polygon = cells[int(face[0].w)].mFaces.emplace_back();
        for (const ktVector4d& p : face)
            polygon.push_back({p.x, p.y, p.z});
    }
    return cells;
}

int LayerCount(TolvaxMesh* mesh)
{
    int count = 0;
    for (TolvaxMesh* layer = TolvaxMeshCreateFirstLayer(mesh); layer;)
    {
        EXPECT_EQ(TolvaxMeshIsOpenMesh(layer), 0) << "layer " << count;
        count++;
        TolvaxMesh* next = TolvaxMeshCreateNextLayer(mesh, layer);
        TolvaxMeshDestroy(layer);
        layer = next;
    }
    return count;
}

TEST(MeshConvexHull, CubeCornersGiveTwelveTrianglesWithTheFixedAttributes)
{
    World world;
    // The corners, then points on faces and inside, which the hull leaves out.
    std::vector<float> cloud;
    for (int corner = 0; corner < 8; corner++)
        cloud.insert(cloud.end(), {float(corner & 1), float((corner >> 1) & 1), float((corner >> 2) & 1), 7.0f});
    cloud.insert(cloud.end(), {0.5f, 0.5f, 0.5f, 7.0f, 0.5f, 0.5f, 1.0f, 7.0f, 0.0f, 0.25f, 0.5f, 7.0f});
    Mesh mesh(TolvaxMeshCreateConvexHull(world, int(cloud.size()) / 4, cloud.data(), 16, 0.0f));
    ASSERT_NE(mesh.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 12);
    EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 36);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(mesh), 0);
    const std::map<int, Cell> cells = CellsByLayer(mesh);
    // The host's fourth float is not read: every vertex is in layer 0.
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells.begin()->first, 0);
    EXPECT_NEAR(cells.begin()->second.Volume(), 1.0, 1e-12);
    for (const Point3& p : cells.begin()->second.Vertices())
        EXPECT_TRUE((p.x == 0 || p.x == 1) && (p.y == 0 || p.y == 1) && (p.z == 0 || p.z == 1));

    const double* points = TolvaxMeshGetPointArray(mesh);
    ASSERT_GT(TolvaxMeshGetPointCount(mesh), 0);
    for (int i = 0; i < TolvaxMeshGetPointCount(mesh); i++)
    {
        const double* point = points + 12 * i;
        EXPECT_EQ(point[4], 0.0);
        EXPECT_EQ(point[5], 1.0);
        EXPECT_EQ(point[6], 0.0);
        for (int k = 7; k < 12; k++)
            EXPECT_EQ(point[k], 0.0) << "uv and material";
    }
}

TEST(MeshConvexHull, TooFewOrFlatPointsGiveAnEmptyMesh)
{
    World world;
    const float flat[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5f, 0.5f, 0};
    const struct
    {
        int mCount;
        const float* mPoints;
    } cases[] = {{3, flat}, {5, flat}, {0, flat}, {-4, flat}, {5, nullptr}};
    for (const auto& test : cases)
    {
        Mesh mesh(TolvaxMeshCreateConvexHull(world, test.mCount, test.mPoints, 12, 0.0f));
        ASSERT_NE(mesh.Get(), nullptr);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 0);
    }
}

TEST(MeshDelaunay, ExportReturnsNull)
{
    World world;
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(TolvaxMeshCreateDelaunayTetrahedralization(world, 5, points, 12, 0, nullptr), nullptr);
}

TEST(MeshVoronoi, TetrahedronCornersGiveFourCellsPushedOutByTheOffset)
{
    World world;
    const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The texture matrix moves uv by (0.25, 0.5).
    const float texture[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0.5f, 0, 1};
    for (const float offset : {1.0f, 2.0f})
    {
        Mesh mesh(TolvaxMeshCreateVoronoiConvexDecomposition(world, 4, corners, 12, 5, texture, offset));
        ASSERT_NE(mesh.Get(), nullptr);
        EXPECT_EQ(LayerCount(mesh), 4);
        std::map<int, Cell> cells = CellsByLayer(mesh);
        ASSERT_EQ(cells.size(), 4u);
        // Each cell is the tetrahedron from the circumcentre (0.5, 0.5, 0.5) to the offsets along
        // the outward normals of the three facets through its point: offset^3 / 6 |det|, with
        // det 1 at the origin and 1 / sqrt(3) at the other corners.
        std::vector<double> volumes;
        for (const auto& [layer, cell] : cells)
            volumes.push_back(cell.Volume());
        std::sort(volumes.begin(), volumes.end());
        const double cube = double(offset) * offset * offset;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(volumes[k], cube / (6.0 * std::sqrt(3.0)), 1e-7 * cube);
        EXPECT_NEAR(volumes[3], cube / 6.0, 1e-7 * cube);
        for (const auto& [layer, cell] : cells)
        {
            bool hasCentre = false;
            for (const Point3& p : cell.Vertices())
                hasCentre |= p.x == 0.5 && p.y == 0.5 && p.z == 0.5;
            EXPECT_TRUE(hasCentre) << "layer " << layer;
        }
    }

    // Every corner carries the material, a unit normal, uv0 from the projection and uv1 zero.
    Mesh mesh(TolvaxMeshCreateVoronoiConvexDecomposition(world, 4, corners, 12, 5, texture, 1.0f));
    const double* points = TolvaxMeshGetPointArray(mesh);
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        if (TolvaxMeshIsFaceOpen(mesh, face))
            continue;
        double normal[3];
        TolvaxMeshCalculateFaceNormal(mesh, face, normal);
        std::vector<int> indices(size_t(TolvaxMeshGetFaceIndexCount(mesh, face)));
        TolvaxMeshGetFacePointIndices(mesh, face, indices.data());
        for (int index : indices)
        {
            const double* point = points + 12 * index;
            EXPECT_EQ(point[11], 5.0);
            EXPECT_NEAR(point[4] * point[4] + point[5] * point[5] + point[6] * point[6], 1.0, 1e-9);
            EXPECT_EQ(point[9], 0.0);
            EXPECT_EQ(point[10], 0.0);
            // A face along z maps its x and y; along x it maps about (z, y); along y (x, -z).
            const double ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
            if (az > ax + 1e-3 && az > ay + 1e-3)
            {
                EXPECT_NEAR(point[7], point[0] + 0.25, 1e-12);
                EXPECT_NEAR(point[8], point[1] + 0.5, 1e-12);
            }
            else if (ax > ay + 1e-3 && ax > az + 1e-3)
            {
                EXPECT_NEAR(point[7], point[2] + 0.25, 1e-5);
                EXPECT_NEAR(point[8], point[1] + 0.5, 1e-5);
            }
            else if (ay > ax + 1e-3 && ay > az + 1e-3)
            {
                EXPECT_NEAR(point[7], point[0] + 0.25, 1e-5);
                EXPECT_NEAR(point[8], -point[2] + 0.5, 1e-5);
            }
        }
    }
}

TEST(MeshVoronoi, GridCellsAreCubesInsideAndSlabsOnTheFaces)
{
    World world;
    // A 4 x 4 x 4 grid of spacing 1, whose unit cubes are all cospherical. An inner point's cell
    // is the unit cube around it; a point inside a face of the grid gets the half cube that the
    // circumcentres above it span with their copies pushed out by the offset of 0.5.
    std::vector<float> cloud;
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++)
            for (int z = 0; z < 4; z++)
                cloud.insert(cloud.end(), {float(x), float(y), float(z)});
    Mesh mesh(TolvaxMeshCreateVoronoiConvexDecomposition(world, 64, cloud.data(), 12, 0, nullptr, 0.5f));
    ASSERT_NE(mesh.Get(), nullptr);
    EXPECT_EQ(LayerCount(mesh), 64);
    const std::map<int, Cell> cells = CellsByLayer(mesh);
    EXPECT_EQ(cells.size(), 64u);
    int inner = 0, onFace = 0;
    for (int i = 0; i < 64; i++)
    {
        const Point3 site = {cloud[3 * i], cloud[3 * i + 1], cloud[3 * i + 2]};
        int outside = 0;
        for (const double v : {site.x, site.y, site.z})
            outside += v == 0.0 || v == 3.0 ? 1 : 0;
        if (outside > 1)
            continue;
        const Point3 middle = {site.x == 0 ? 0.25 : site.x == 3 ? 2.75 : site.x, site.y == 0 ? 0.25 : site.y == 3 ? 2.75 : site.y,
                               site.z == 0 ? 0.25 : site.z == 3 ? 2.75 : site.z};
        // The cell that holds the middle of the expected cell deepest.
        const Cell* own = nullptr;
        double deepest = -HUGE_VAL;
        for (const auto& [layer, cell] : cells)
            if (cell.Depth(middle) > deepest)
            {
                deepest = cell.Depth(middle);
                own = &cell;
            }
        ASSERT_NE(own, nullptr);
        EXPECT_NEAR(deepest, outside ? 0.25 : 0.5, 1e-6) << "site " << i;
        EXPECT_NEAR(own->Volume(), outside ? 0.5 : 1.0, 1e-6) << "site " << i;
        (outside ? onFace : inner)++;
    }
    EXPECT_EQ(inner, 8);
    EXPECT_EQ(onFace, 24);
    for (const auto& [layer, cell] : cells)
        EXPECT_GT(cell.Volume(), 0.0) << "layer " << layer;
}

TEST(MeshVoronoi, ACellWithHundredsOfCornersIsWhole)
{
    World world;
    // A point with 300 neighbours on a shell around it, made uneven by the snapping: hundreds of
    // tetrahedra share it, each adding a circumcentre to its cell.
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> radius(9.9, 10.1);
    std::vector<float> cloud = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 300; i++)
    {
        const double x = normal(random), y = normal(random), z = normal(random);
        const double scale = radius(random) / std::sqrt(x * x + y * y + z * z);
        for (const double v : {x, y, z})
            cloud.push_back(float(std::floor(v * scale * 16.0) / 16.0));
    }
    Mesh mesh(TolvaxMeshCreateVoronoiConvexDecomposition(world, int(cloud.size()) / 3, cloud.data(), 12, 0, nullptr, 1.0f));
    ASSERT_NE(mesh.Get(), nullptr);
    // An outer point's cell can be a needle toward a far circumcentre, which the hull takes for
    // flat and leaves out; the inner cells are all there.
    const std::map<int, Cell> cells = CellsByLayer(mesh);
    EXPECT_LE(int(cells.size()), int(cloud.size()) / 3);
    EXPECT_GT(int(cells.size()), int(cloud.size()) / 3 - 10);

    // The centre's cell is its true Voronoi cell: every corner is at least as close to the centre
    // as to any other point, and it holds the ball of half the nearest distance.
    const Point3 centre = {0, 0, 0};
    const Cell* own = nullptr;
    for (const auto& [layer, cell] : cells)
        if (cell.Depth(centre) > 0.0)
            own = &cell;
    ASSERT_NE(own, nullptr);
    double nearest = HUGE_VAL;
    for (size_t i = 3; i < cloud.size(); i += 3)
        nearest = std::min(nearest, std::sqrt(Dot({cloud[i], cloud[i + 1], cloud[i + 2]}, {cloud[i], cloud[i + 1], cloud[i + 2]})));
    EXPECT_GT(own->Depth(centre), 0.5 * nearest * (1.0 - 1e-6));
    // More corners than a list of 255 points could have given.
    const std::vector<Point3> corners = own->Vertices();
    std::set<std::tuple<double, double, double>> distinct;
    for (const Point3& p : corners)
        distinct.insert({p.x, p.y, p.z});
    EXPECT_GT(distinct.size(), 255u);
    for (const Point3& p : corners)
        for (size_t i = 3; i < cloud.size(); i += 3)
        {
            const Point3 other = {cloud[i], cloud[i + 1], cloud[i + 2]};
            EXPECT_LE(std::sqrt(Dot(p, p)), std::sqrt(Dot(Minus(p, other), Minus(p, other))) + 1e-4);
        }
}

TEST(MeshVoronoi, PointsThatSnapTogetherCountOnce)
{
    World world;
    // Points within 1/16 of each other (snapped down) are one point.
    const float near[] = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 1.0f, 0.0f, 0.0f, 1.05f, 0.01f, 0.02f, 0.0f, 1.0f, 0.0f};
    EXPECT_EQ(TolvaxMeshCreateVoronoiConvexDecomposition(world, 5, near, 12, 0, nullptr, 1.0f), nullptr);
    const float nan = std::nanf("");
    const float invalid[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, nan, 0, 1, 0, 0, INFINITY};
    EXPECT_EQ(TolvaxMeshCreateVoronoiConvexDecomposition(world, 5, invalid, 12, 0, nullptr, 1.0f), nullptr);
    EXPECT_EQ(TolvaxMeshCreateVoronoiConvexDecomposition(world, 3, near, 12, 0, nullptr, 1.0f), nullptr);
    EXPECT_EQ(TolvaxMeshCreateVoronoiConvexDecomposition(world, 4, near, 8, 0, nullptr, 1.0f), nullptr);
    EXPECT_EQ(TolvaxMeshCreateVoronoiConvexDecomposition(world, 4, nullptr, 12, 0, nullptr, 1.0f), nullptr);

    // One more distinct point makes four: four cells, from a stride with room to spare.
    const float enough[] = {0.01f, 0.02f, 0.03f, 9, 0.04f, 0.05f, 0.06f, 9, 1.0f, 0.0f, 0.0f, 9,
                            0.0f, 1.0f, 0.0f, 9, 0.0f, 0.0f, 1.0f, 9};
    Mesh mesh(TolvaxMeshCreateVoronoiConvexDecomposition(world, 5, enough, 16, 0, nullptr, 1.0f));
    ASSERT_NE(mesh.Get(), nullptr);
    EXPECT_EQ(LayerCount(mesh), 4);
}
} // namespace
