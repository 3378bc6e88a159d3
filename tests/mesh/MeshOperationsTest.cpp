/*
 * Checks the operations that rewrite a mesh's points (vertex normals, texture mappings,
 * transforms, rebuilding), and also its boxes, centroid and unused vertices. A test creates a
 * world and a mesh in it, fills the mesh from lists or as a cube, runs the operation and reads the
 * raw arrays back. A vertex takes four doubles there and a point twelve: position in 0 to 3,
 * normal in 4 to 6, two uv pairs in 7 to 10 and material in 11. Corners share a point only when
 * all of that agrees, so the point count shows where an operation split or merged them.
 */
#include "MeshHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The pointer leads into the mesh's own point array, so fetch it again after an operation that
// rebuilds points.
const double* PointOf(TolvaxMesh* mesh, void* corner)
{
    return TolvaxMeshGetPointArray(mesh) + 12 * TolvaxMeshGetPointIndex(mesh, corner);
}

/// A square in the plane x = 0 fanned around its centre vertex, which is also the centroid: flat
/// along x, and a vertex where the spherical direction is undefined.
void BuildCentredFan(TolvaxMesh* mesh)
{
    BuildFromLists(mesh, {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0.5f, 0.5f, 0}, {3, 3, 3, 3},
                   {4, 0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0});
}

/// A disc of many triangles around one vertex, more than a fixed ring list would hold.
void BuildDisc(TolvaxMesh* mesh, int sectors)
{
    std::vector<float> positions = {0, 0, 0, 0};
    std::vector<int> counts, indices;
    for (int i = 0; i < sectors; i++)
    {
        // The sectors run counter-clockwise in the xy plane, which makes every triangle face +z.
        const double angle = 2.0 * M_PI * i / sectors;
        positions.insert(positions.end(), {float(std::cos(angle)), float(std::sin(angle)), 0.0f, 0.0f});
        counts.push_back(3);
        // The modulo closes the ring: with 300 sectors the last triangle is 0, 300, 1 instead of
        // naming a vertex 301 that does not exist.
        indices.insert(indices.end(), {0, 1 + i, 1 + (i + 1) % sectors});
    }
    BuildFromLists(mesh, positions, counts, indices);
}

ktVector4d FaceNormal(TolvaxMesh* mesh, void* face)
{
    double n[3];
    TolvaxMeshCalculateFaceNormal(mesh, face, n);
    return ktVector4d(n, 0.0);
}

ktVector4d PointNormal(TolvaxMesh* mesh, void* corner)
{
    // Slots 4 to 6 hold the normal; w is passed separately because slot 7 is already the first u.
    return ktVector4d(PointOf(mesh, corner) + 4, 0.0);
}

/// Every corner of every closed face, with its face.
template <class Visit>
void ForEachCorner(TolvaxMesh* mesh, Visit visit)
{
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        // Open loops have no surface, so they have neither a face normal nor a material to
        // compare.
        if (TolvaxMeshIsFaceOpen(mesh, face))
            continue;
        const int count = TolvaxMeshGetFaceIndexCount(mesh, face);
        std::vector<void*> corners(static_cast<size_t>(count));
        // A face handle is also the edge of its first corner, so following mNext from it walks the
        // face's loop.
        void* corner = face;
        for (int i = 0; i < count; i++)
        {
            corners[size_t(i)] = corner;
            corner = reinterpret_cast<ktEdge*>(corner)->mNext;
        }
        for (void* c : corners)
            visit(face, c);
    }
}
}

TEST(MeshOperations, CubeVertexNormalsFollowTheCreaseAngle)
{
    // With a material per face, a smooth corner still gets one point per face, all sharing the
    // averaged normal.
    const int materials[6] = {0, 1, 2, 3, 4, 5};
    // Neighbouring cube faces meet at 90 degrees. A limit of 80 keeps them apart, giving 6 * 4 =
    // 24 points; a limit of 100 merges the three corners at each vertex, giving 8.
    struct Case
    {
        double degrees;
        const int* materials;
        int points;
        bool smooth;
    };
    for (const Case& test : {Case{80.0, nullptr, 24, false}, Case{100.0, nullptr, 8, true}, Case{100.0, materials, 24, true}})
    {
        World world;
        Mesh mesh(TolvaxMeshCreate(world));
        BuildCube(mesh, test.materials);
        // The crease limit is taken in radians.
        TolvaxMeshCalculateVertexNormals(mesh, float(test.degrees * M_PI / 180.0));
        EXPECT_EQ(TolvaxMeshGetPointCount(mesh), test.points) << test.degrees;
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 8);
        ForEachCorner(mesh, [&](void* face, void* corner) {
            const double* v = TolvaxMeshGetVertexArray(mesh) + 4 * TolvaxMeshGetVertexIndex(mesh, corner);
            // The cube spans 0 to 1, so the direction from its centre to a vertex equals the
            // average of the three face normals there: (1, 1, 1) gives (0.5, 0.5, 0.5), normalized
            // to about 0.577 on each axis.
            const ktVector4d expected = test.smooth ? ktVector4d(v[0] - 0.5, v[1] - 0.5, v[2] - 0.5, 0.0).Normalize() : FaceNormal(mesh, face);
            EXPECT_NEAR(PointNormal(mesh, corner).Dot(expected), 1.0, 1e-12) << test.degrees;
        });
    }
}

TEST(MeshOperations, VertexNormalsHandleRingsOfAnyValence)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildDisc(mesh, 300);
    TolvaxMeshCalculateVertexNormals(mesh, 0.5f);
    // Flat, so every vertex gets one point; the centre's 300 corners share one.
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 301);
    ForEachCorner(mesh, [&](void*, void* corner) { EXPECT_DOUBLE_EQ(PointNormal(mesh, corner).z, 1.0); });
}

TEST(MeshOperations, BoxMappingOfACube)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    TolvaxMeshApplyBoxMapping(mesh, 7, 8, 9);
    ForEachCorner(mesh, [&](void* face, void* corner) {
        const ktVector4d n = FaceNormal(mesh, face);
        // Cube normals lie along an axis, so 0.5 cleanly separates a component of 1 from one of 0.
        // The absolute value gives opposite faces the same material.
        const int expected = std::fabs(n.x) > 0.5 ? 7 : (std::fabs(n.y) > 0.5 ? 8 : 9);
        EXPECT_EQ(TolvaxMeshGetFaceMaterial(mesh, face), expected);
        const double* p = PointOf(mesh, corner);
        // The mapping spreads the mesh's extent over 0 to 1, and a cube has corners only at the
        // ends of that extent.
        EXPECT_TRUE(p[7] == 0.0 || p[7] == 1.0) << p[7];
        EXPECT_TRUE(p[8] == 0.0 || p[8] == 1.0) << p[8];
        // The second uv pair is left at zero by this mapping.
        EXPECT_EQ(p[9], 0.0);
        EXPECT_EQ(p[10], 0.0);
    });
    // Each cube corner has three faces with three distinct materials.
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 24);
}

TEST(MeshOperations, MappingsStayFiniteOnFlatMeshesAndAtTheCentroid)
{
    const auto apply = [](TolvaxMesh* mesh, int mapping) {
        if (mapping == 0)
            TolvaxMeshApplySphericalMapping(mesh, 1);
        else if (mapping == 1)
            TolvaxMeshApplyCylindricalMapping(mesh, 1, 2);
        else
            TolvaxMeshApplyBoxMapping(mesh, 1, 2, 3);
    };
    for (int mapping = 0; mapping < 3; mapping++)
    {
        World world;
        Mesh mesh(TolvaxMeshCreate(world));
        BuildCentredFan(mesh);
        apply(mesh, mapping);
        ForEachCorner(mesh, [&](void*, void* corner) {
            const double* p = PointOf(mesh, corner);
            for (int k = 7; k < 11; k++)
                EXPECT_TRUE(std::isfinite(p[k])) << "mapping " << mapping << " uv " << k;
            // Vertex 4 is the fan's centre. Having no direction from the centroid, it must get the
            // same uv as a vertex straight along +z, which the octahedron test also expects at
            // (0.5, -0.5).
            if (mapping == 0 && TolvaxMeshGetVertexIndex(mesh, corner) == 4)
            {
                EXPECT_NEAR(p[7], 0.5, 1e-6);
                EXPECT_NEAR(p[8], -0.5, 1e-6);
            }
            if (mapping == 1)
            {
                // Every face looks along x, so all take the cap mapping over the y and z extents.
                EXPECT_EQ(p[11], 2.0);
                EXPECT_GE(p[7], 0.0);
                EXPECT_LE(p[7], 1.0);
            }
        });
    }
}

TEST(MeshOperations, SphericalMappingOfAnOctahedron)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    // The six vertices are +x, -x, +y, -y, +z and -z, so each lies exactly on an axis and its uv
    // can be worked out by hand.
    BuildFromLists(mesh, {1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0}, {3, 3, 3, 3, 3, 3, 3, 3},
                   {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
    TolvaxMeshApplySphericalMapping(mesh, 4);
    ForEachCorner(mesh, [&](void*, void* corner) {
        const double* p = PointOf(mesh, corner);
        const double* v = TolvaxMeshGetVertexArray(mesh) + 4 * TolvaxMeshGetVertexIndex(mesh, corner);
        // The second coordinate runs downwards from 0 at the +y pole through -0.5 on the equator
        // to -1 at the -y pole.
        EXPECT_NEAR(p[8], v[1] > 0.5 ? 0.0 : (v[1] < -0.5 ? -1.0 : -0.5), 1e-6);
        if (v[2] > 0.5)
        {
            EXPECT_NEAR(p[7], 0.5, 1e-6);
        }
        // A quarter turn about y from +z to +x moves u by a quarter, from 0.5 to 0.25.
        if (v[0] > 0.5)
        {
            EXPECT_NEAR(p[7], 0.25, 1e-6);
        }
        EXPECT_EQ(p[11], 4.0);
    });
}

TEST(MeshOperations, TransformMovesPointsAndKeepsNormalsOnTheirFaces)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildFromLists(mesh, {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {3, 3, 3, 3}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    // The small crease limit gives each face its own normals; averaged ones would not match the
    // face normals compared after the transform.
    TolvaxMeshCalculateVertexNormals(mesh, 0.1f);
    // A non-uniform scale after a turn about z, then a shift.
    const float c = std::cos(0.6f), s = std::sin(0.6f);
    // Each row is the image of an axis and the last row is the shift. Vertex 1 at (1, 0, 0) lands
    // on (3c + 1, 3s + 2, 3), and vertex 3 at (0, 0, 1) gets z = 0.5 + 3 = 3.5.
    const float matrix[16] = {3 * c, 3 * s, 0, 0, -s, c, 0, 0, 0, 0, 0.5f, 0, 1, 2, 3, 1};
    TolvaxMesApplyTransform(mesh, matrix);
    const double* v = TolvaxMeshGetVertexArray(mesh);
    EXPECT_NEAR(v[4 * 1 + 0], 3.0 * c + 1.0, 1e-6);
    EXPECT_NEAR(v[4 * 1 + 1], 3.0 * s + 2.0, 1e-6);
    EXPECT_NEAR(v[4 * 3 + 2], 3.5, 1e-6);
    ForEachCorner(mesh, [&](void* face, void* corner) {
        // Uneven scaling tilts a normal that is multiplied like a position. Leaving the turn
        // aside, the slanted face's (1, 1, 1) would become (3, 1, 0.5), while the true normal runs
        // along (1/3, 1, 2); their dot product is only about 0.41 once normalized.
        EXPECT_NEAR(PointNormal(mesh, corner).Dot(FaceNormal(mesh, face)), 1.0, 1e-6);
        const double* p = PointOf(mesh, corner);
        const double* q = v + 4 * TolvaxMeshGetVertexIndex(mesh, corner);
        // Points hold their own copy of the position, so the transform has to move both arrays
        // alike.
        EXPECT_NEAR(p[0], q[0], 1e-12);
        EXPECT_NEAR(p[2], q[2], 1e-12);
    });
}

TEST(MeshOperations, OrientedBoxPutsTheLongestSideOnX)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    // Stretches the unit cube to 1 x 4 x 2.
    const float scale[16] = {1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    TolvaxMesApplyTransform(mesh, scale);
    float matrix[16], x, y, z;
    TolvaxMeshCalculateOOBB(mesh, matrix, &x, &y, &z);
    // The sizes are half extents: the side of 4 gives 2. The order of the other two axes is left
    // open, hence the max and min below.
    EXPECT_NEAR(x, 2.0f, 0.01f);
    EXPECT_NEAR(std::max(y, z), 1.0f, 0.01f);
    EXPECT_NEAR(std::min(y, z), 0.5f, 0.01f);
    // Either direction along the axis is a valid box, so only the magnitude is compared.
    EXPECT_NEAR(std::fabs(matrix[1]), 1.0f, 1e-5f);   // front runs along y
    // The last row holds the box centre, half of 1 x 4 x 2, not a corner.
    EXPECT_NEAR(matrix[12], 0.5f, 1e-4f);
    EXPECT_NEAR(matrix[13], 2.0f, 1e-4f);
    EXPECT_NEAR(matrix[14], 1.0f, 1e-4f);
}

TEST(MeshOperations, UnusedVerticesCountForTheCentroidOnlyAndCanBeRemoved)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    // A view of the same mesh without ownership, for calls made directly on the engine class; it
    // sees every change made through the handle.
    ktMesh& engine = *reinterpret_cast<ktMesh*>(mesh.Get());
    const auto box = [&](double* low, double* high) {
        ktVector4d lo, hi;
        engine.CalculateAABB(lo, hi);
        for (int k = 0; k < 3; k++)
        {
            low[k] = lo[k];
            high[k] = hi[k];
        }
    };
    double low[3], high[3], centre[3];
    box(low, high);
    // With nothing to enclose, the box stays inverted, low above high, so callers must not take it
    // for a real extent.
    EXPECT_FLOAT_EQ(float(low[0]), 1e15f);
    EXPECT_FLOAT_EQ(float(high[2]), -1e15f);

    // Vertex 1 sits far out and no face uses it.
    BuildFromLists(mesh, {0, 0, 0, 0, 10, 10, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0}, {3}, {0, 2, 3});
    ASSERT_EQ(TolvaxMeshGetVertexCount(mesh), 4);
    box(low, high);
    // Only vertices used by a face widen the box; counting vertex 1 would give 10 here.
    EXPECT_EQ(high[0], 1.0);
    EXPECT_EQ(high[1], 1.0);
    EXPECT_EQ(low[2], 0.0);
    for (int k = 0; k < 3; k++)
        centre[k] = engine.GetCentroid()[k];
    // The centroid averages all four vertices, used or not: (0 + 10 + 1 + 0) / 4.
    EXPECT_DOUBLE_EQ(centre[0], 11.0 / 4.0);

    // The map is indexed by old vertex and therefore needs room for the count before removal. It
    // receives the new index, or -1 for a removed vertex; survivors close up in their old order.
    int map[4];
    TolvaxRemoveUnusedVertices(mesh, map);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], 1);
    EXPECT_EQ(map[3], 2);
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 3);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1);
    // The face still has to name valid vertices after 2 and 3 became 1 and 2.
    EXPECT_TRUE(CornersAreInRange(*reinterpret_cast<ktMesh*>(mesh.Get())));
    for (int k = 0; k < 3; k++)
        centre[k] = engine.GetCentroid()[k];
    // Vertex 1 no longer counts, leaving (0 + 1 + 0) / 3.
    EXPECT_DOUBLE_EQ(centre[0], 1.0 / 3.0);
}

TEST(MeshOperations, MeshesWithoutFacesStayEmpty)
{
    // A sliver the repair removes leaves its three vertices without any face.
    World world;
    Mesh sliver(TolvaxMeshCreate(world));
    // The third corner is only 1e-7 off the line between the other two, so the triangle has
    // practically no area.
    const Corner corners[3] = {At(0, 0, 0), At(1, 0, 0), At(0.5f, 1e-7f, 0)};
    TolvaxMeshBeginFace(sliver);
    TolvaxMeshAddFace(sliver, 3, corners[0].mValues, int(sizeof(Corner)), 0);
    TolvaxMeshEndFace(sliver);
    ASSERT_EQ(TolvaxMeshGetTotalFaceCount(sliver), 0);
    ASSERT_EQ(TolvaxMeshGetVertexCount(sliver), 3);
    Mesh empty(TolvaxMeshCreate(world));
    for (TolvaxMesh* mesh : {sliver.Get(), empty.Get()})
    {
        TolvaxMeshCalculateVertexNormals(mesh, 0.5f);
        EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 0);
        // Starting from 7 shows that each removed vertex really had -1 written to its entry.
        int map[3] = {7, 7, 7};
        TolvaxRemoveUnusedVertices(mesh, map);
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 0);
        if (mesh == sliver.Get())
        {
            EXPECT_EQ(std::vector<int>(map, map + 3), std::vector<int>(3, -1));
        }
    }
}

TEST(MeshOperations, PointsRebuiltFromVertices)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    TolvaxMeshApplyBoxMapping(mesh, 1, 2, 3);
    // The three materials meeting at each cube corner have split the points, so the rebuild below
    // has something to merge.
    ASSERT_EQ(TolvaxMeshGetPointCount(mesh), 24);
    // Afterwards there is one point per vertex, whatever split them before.
    reinterpret_cast<ktMesh*>(mesh.Get())->MakePointsFromVertices();
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 8);
    ForEachCorner(mesh, [&](void*, void* corner) {
        const double* p = PointOf(mesh, corner);
        const double* v = TolvaxMeshGetVertexArray(mesh) + 4 * TolvaxMeshGetVertexIndex(mesh, corner);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(p[k], v[k]);
        // Normal, uvs and material are cleared rather than carried over, so they have to be
        // computed again after a rebuild.
        for (int k = 4; k < 12; k++)
            EXPECT_EQ(p[k], 0.0);
    });
}
