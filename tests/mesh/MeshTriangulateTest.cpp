#include "MeshHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
/// A mesh read from OFF text written to a file of the test's own.
TolvaxMesh* LoadOffText(const TolvaxWorld* world, const std::string& text)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / (std::string("tolvax_triangulate_") + info->name() + ".off");
    std::ofstream(path, std::ios::binary) << text;
    TolvaxMesh* mesh = TolvaxMeshLoadOFF(world, path.string().c_str());
    std::filesystem::remove(path);
    return mesh;
}

std::string CubeOffText()
{
    std::ostringstream text;
    text << "OFF\n8 6 0\n";
    for (const auto& p : kCubePositions)
        text << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    for (int f = 0; f < 6; f++)
        text << "4 " << kCubeFaces[4 * f] << ' ' << kCubeFaces[4 * f + 1] << ' ' << kCubeFaces[4 * f + 2] << ' '
             << kCubeFaces[4 * f + 3] << '\n';
    return text.str();
}

ktVector4d VertexOf(TolvaxMesh* mesh, int index)
{
    return ktVector4d(TolvaxMeshGetVertexArray(mesh) + 4 * index, 0.0);
}

/// The corner counts of the closed faces, sorted.
std::vector<int> FaceSizes(TolvaxMesh* mesh)
{
    std::vector<int> sizes;
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
        if (!TolvaxMeshIsFaceOpen(mesh, face))
            sizes.push_back(TolvaxMeshGetFaceIndexCount(mesh, face));
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

/// Visits every closed face with its vertex indices.
template <class Visit>
void ForEachFace(TolvaxMesh* mesh, Visit visit)
{
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        if (TolvaxMeshIsFaceOpen(mesh, face))
            continue;
        std::vector<int> indices(size_t(TolvaxMeshGetFaceIndexCount(mesh, face)));
        TolvaxMeshGetFaceIndices(mesh, face, indices.data());
        visit(face, indices);
    }
}

/// Twice the vector area of all faces and six times the enclosed volume, fanned from each face's
/// first corner: both stay the same however the faces are cut, as long as the cut is sound.
struct Measure
{
    ktVector4d mArea{0.0, 0.0, 0.0, 0.0};
    double mVolume = 0.0;
};

Measure MeasureFaces(TolvaxMesh* mesh)
{
    Measure measure;
    ForEachFace(mesh, [&](void*, const std::vector<int>& corners) {
        const ktVector4d a = VertexOf(mesh, corners[0]);
        for (size_t i = 1; i + 1 < corners.size(); i++)
        {
            const ktVector4d b = VertexOf(mesh, corners[i]), c = VertexOf(mesh, corners[i + 1]);
            measure.mArea += (b - a).Cross(c - a);
            measure.mVolume += a.Dot(b.Cross(c));
        }
    });
    return measure;
}

/// Each face's corners all lie on one side of the unit cube, and the face looks outward.
::testing::AssertionResult FacesLieOnCubeSides(TolvaxMesh* mesh)
{
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    ForEachFace(mesh, [&](void* face, const std::vector<int>& corners) {
        double normal[3];
        TolvaxMeshCalculateFaceNormal(mesh, face, normal);
        int axis = 0;
        for (int k = 1; k < 3; k++)
            axis = std::fabs(normal[k]) > std::fabs(normal[axis]) ? k : axis;
        const double side = normal[axis] > 0.0 ? 1.0 : 0.0;
        for (int corner : corners)
            if (VertexOf(mesh, corner)[axis] != side)
                result = ::testing::AssertionFailure() << "corner " << corner << " is off the side its face looks along";
    });
    return result;
}
}

TEST(MeshTriangulate, CubeCutsIntoTwelveTrianglesAndMergesBack)
{
    // The same cube built from index lists and read from an OFF file, where every corner refers
    // to the single point 0.
    for (const bool fromOff : {false, true})
    {
        World world;
        Mesh mesh(fromOff ? LoadOffText(world, CubeOffText()) : TolvaxMeshCreate(world));
        ASSERT_TRUE(mesh.Get());
        if (!fromOff)
            BuildCube(mesh, nullptr);
        const int points = TolvaxMeshGetPointCount(mesh);
        EXPECT_EQ(points, fromOff ? 1 : 8);

        TolvaxMeshTriangulate(mesh);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 12) << fromOff;
        EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 36) << fromOff;
        EXPECT_EQ(FaceSizes(mesh), std::vector<int>(12, 3)) << fromOff;
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 8);
        EXPECT_EQ(TolvaxMeshGetPointCount(mesh), points);
        EXPECT_FALSE(TolvaxMeshIsOpenMesh(mesh));
        EXPECT_TRUE(CornersAreInRange(Engine(mesh)));
        EXPECT_TRUE(FacesLieOnCubeSides(mesh));
        EXPECT_DOUBLE_EQ(MeasureFaces(mesh).mVolume, 6.0);

        TolvaxMeshPolygonize(mesh);
        EXPECT_EQ(FaceSizes(mesh), std::vector<int>(6, 4)) << fromOff;
        EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 24);
        EXPECT_FALSE(TolvaxMeshIsOpenMesh(mesh));
        EXPECT_TRUE(CornersAreInRange(Engine(mesh)));
        EXPECT_TRUE(FacesLieOnCubeSides(mesh));
        EXPECT_DOUBLE_EQ(MeasureFaces(mesh).mVolume, 6.0);
    }
}

TEST(MeshTriangulate, CornersKeepTheirPointsAndMaterials)
{
    // Box mapping gives every cube corner three points, one per material; the cut triangles take
    // the points of the corners they came from, and the merge does not cross the seams.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    TolvaxMeshApplyBoxMapping(mesh, 7, 8, 9);
    ASSERT_EQ(TolvaxMeshGetPointCount(mesh), 24);
    const auto check = [&](int faces, int cornersPerFace) {
        EXPECT_EQ(FaceSizes(mesh), std::vector<int>(size_t(faces), cornersPerFace));
        EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 24);
        ForEachFace(mesh, [&](void* face, const std::vector<int>& corners) {
            double normal[3];
            TolvaxMeshCalculateFaceNormal(mesh, face, normal);
            const int expected = std::fabs(normal[0]) > 0.5 ? 7 : (std::fabs(normal[1]) > 0.5 ? 8 : 9);
            std::vector<int> points(corners.size());
            TolvaxMeshGetFacePointIndices(mesh, face, points.data());
            for (size_t i = 0; i < corners.size(); i++)
            {
                const double* point = TolvaxMeshGetPointArray(mesh) + 12 * points[i];
                EXPECT_EQ(point[11], double(expected));
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(point[k], VertexOf(mesh, corners[i])[k]);
            }
        });
    };
    TolvaxMeshTriangulate(mesh);
    check(12, 3);
    TolvaxMeshPolygonize(mesh);
    check(6, 4);
}

TEST(MeshTriangulate, LayersKeepTheirOwnVertices)
{
    // The second copy of the quad goes to layer 1 over copies of the positions, and both layers
    // share the same four points.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildFromLists(mesh, {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0}, {4, 4}, {0, 1, 2, 3, 0, 1, 2, 3});
    ASSERT_EQ(TolvaxMeshGetVertexCount(mesh), 8);
    ASSERT_EQ(TolvaxMeshGetPointCount(mesh), 4);
    const auto check = [&](int facesPerLayer) {
        int faces[2] = {};
        ForEachFace(mesh, [&](void*, const std::vector<int>& corners) {
            const double layer = TolvaxMeshGetVertexArray(mesh)[4 * corners[0] + 3];
            const int count = int(std::count_if(corners.begin(), corners.end(), [&](int corner) {
                return TolvaxMeshGetVertexArray(mesh)[4 * corner + 3] == layer;
            }));
            EXPECT_EQ(count, int(corners.size())) << "a face mixes layers";
            faces[layer == 0.0 ? 0 : 1]++;
        });
        EXPECT_EQ(faces[0], facesPerLayer);
        EXPECT_EQ(faces[1], facesPerLayer);
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 8);
        EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 4);
        EXPECT_TRUE(CornersAreInRange(Engine(mesh)));
    };
    TolvaxMeshTriangulate(mesh);
    check(2);
    TolvaxMeshPolygonize(mesh);
    check(1);
}

TEST(MeshTriangulate, FlatFacesCutAndMergeWithoutChangingTheirArea)
{
    struct Case
    {
        const char* name;
        std::vector<float> positions;
        std::vector<int> counts, indices;
        std::vector<int> materials;
        std::vector<int> triangulated, polygonized;
        std::vector<int> mergedMaterials;
    };
    const std::vector<float> grid = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0,
                                     2, 1, 0, 0, 0, 2, 0, 0, 1, 2, 0, 0, 2, 2, 0, 0};
    const Case cases[] = {
        // Cutting must not cover the reflex corner at (1, 1); the greedy merge keeps a triangle.
        {"L-shaped hexagon", {0, 0, 0, 0, 2, 0, 0, 0, 2, 1, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 0, 2, 0, 0},
         {6}, {0, 1, 2, 3, 4, 5}, {}, {3, 3, 3, 3}, {3, 3, 4}, {0, 0, 0}},
        // The inner vertex and the straight border vertices merge away into one square.
        {"square of eight triangles", grid, {3, 3, 3, 3, 3, 3, 3, 3},
         {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7}, {}, {3, 3, 3, 3, 3, 3, 3, 3}, {4}, {0}},
        // Two materials: their corners hold different points, so the halves stay apart.
        {"two materials", grid, {4, 4, 4, 4}, {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7}, {1, 1, 2, 2},
         {3, 3, 3, 3, 3, 3, 3, 3}, {4, 4}, {1, 2}},
    };
    for (const Case& test : cases)
    {
        World world;
        Mesh mesh(TolvaxMeshCreate(world));
        BuildFromLists(mesh, test.positions, test.counts, test.indices, test.materials.empty() ? nullptr : test.materials.data());
        const double area = MeasureFaces(mesh).mArea.z;
        ASSERT_GT(area, 0.0) << test.name;
        const int vertices = TolvaxMeshGetVertexCount(mesh);

        TolvaxMeshTriangulate(mesh);
        EXPECT_EQ(FaceSizes(mesh), test.triangulated) << test.name;
        ForEachFace(mesh, [&](void* face, const std::vector<int>&) {
            double normal[3];
            TolvaxMeshCalculateFaceNormal(mesh, face, normal);
            EXPECT_NEAR(normal[2], 1.0, 1e-12) << test.name << ": a triangle is flipped or empty";
        });
        EXPECT_DOUBLE_EQ(MeasureFaces(mesh).mArea.z, area) << test.name;
        EXPECT_TRUE(CornersAreInRange(Engine(mesh)));

        TolvaxMeshPolygonize(mesh);
        EXPECT_EQ(FaceSizes(mesh), test.polygonized) << test.name;
        ForEachFace(mesh, [&](void*, const std::vector<int>& corners) {
            for (size_t i = 0; i < corners.size(); i++)
            {
                const ktVector4d a = VertexOf(mesh, corners[i]), b = VertexOf(mesh, corners[(i + 1) % corners.size()]);
                const ktVector4d c = VertexOf(mesh, corners[(i + 2) % corners.size()]);
                EXPECT_GE((b - a).Cross(c - b).z, 0.0) << test.name << ": a merged face is not convex";
            }
        });
        EXPECT_DOUBLE_EQ(MeasureFaces(mesh).mArea.z, area) << test.name;
        EXPECT_TRUE(CornersAreInRange(Engine(mesh)));
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), vertices);

        std::vector<int> materials;
        ForEachFace(mesh, [&](void* face, const std::vector<int>&) { materials.push_back(TolvaxMeshGetFaceMaterial(mesh, face)); });
        std::sort(materials.begin(), materials.end());
        EXPECT_EQ(materials, test.mergedMaterials) << test.name;
    }
}

TEST(MeshTriangulate, FaceThatCannotBeCutStaysWhole)
{
    // Both diagonals of the square are edges of two upright triangles, so no cut of it can be
    // added; it must not be dropped, which would open the mesh.
    World world;
    Mesh mesh(LoadOffText(world, "OFF\n6 3 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 1\n0.5 0.5 -1\n"
                                 "4 0 1 2 3\n3 0 2 4\n3 1 3 5\n"));
    ASSERT_TRUE(mesh.Get());
    ASSERT_EQ(FaceSizes(mesh), (std::vector<int>{3, 3, 4}));
    TolvaxMeshTriangulate(mesh);
    EXPECT_EQ(FaceSizes(mesh), (std::vector<int>{3, 3, 4}));
    EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 10);
    EXPECT_TRUE(CornersAreInRange(Engine(mesh)));
}

TEST(MeshTriangulate, EmptyMeshStaysEmpty)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshTriangulate(mesh);
    TolvaxMeshPolygonize(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 0);
    EXPECT_EQ(TolvaxMeshGetFirstFace(mesh), nullptr);
}
