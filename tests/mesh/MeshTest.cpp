/*
 * Builds small meshes through the C mesh interface and compares the counts, walks, arrays and
 * streams that come back with values worked out by hand. Geometry goes in one of two ways: as
 * loose faces between TolvaxMeshBeginFace and TolvaxMeshEndFace, where corners are welded and bad
 * geometry is repaired by the time the second call returns, or as index lists, where two of the
 * repair tests call TolvaxMeshFixTJoints themselves. The helpers in the unnamed namespace build
 * common shapes and turn the interface's first/next walks into counts. Each test makes its own
 * world and meshes, so tests share no state and can run in any order.
 */
#include "tests/mesh/MeshHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Must be called between TolvaxMeshBeginFace and TolvaxMeshEndFace.
void AddTriangle(TolvaxMesh* mesh, const Corner& a, const Corner& b, const Corner& c, int material = 0)
{
    // The corners are copied into one array because the call takes the address of the first corner
    // and steps by sizeof(Corner) to reach the next two.
    const Corner corners[3] = {a, b, c};
    TolvaxMeshAddFace(mesh, 3, corners[0].mValues, int(sizeof(Corner)), material);
}

/// Four triangles of the given size around the edge P-Q of the given length along x.
void BuildShortEdgeFan(TolvaxMesh* mesh, float size, float edge)
{
    // All four triangles turn the same way round, so each edge they share is used once in each
    // direction and they join into one surface. P-Q is shared by the first two triangles; Q-E,
    // which continues it, is shared by the other two.
    const Corner p = At(0, 0, 0), q = At(edge, 0, 0), c = At(0, size, 0), d = At(0, -size, 0), e = At(size, 0, 0);
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, p, q, c);
    AddTriangle(mesh, q, p, d);
    AddTriangle(mesh, q, e, c);
    AddTriangle(mesh, e, q, d);
    TolvaxMeshEndFace(mesh);
}

int CountVertices(TolvaxMesh* mesh)
{
    int count = 0;
    // The walk gives the vertices in use, which can be fewer than the records
    // TolvaxMeshGetVertexCount reports.
    for (void* v = TolvaxMeshGetFirstVertex(mesh); v; v = TolvaxMeshGetNextVertex(mesh, v))
        count++;
    return count;
}

/// Edges with a face on both sides.
int CountInteriorEdges(TolvaxMesh* mesh)
{
    // The face walk also returns open loops, the borders with no face on that side. Each corner of
    // such a loop stands for one border edge, so the count starts at minus the number of border
    // edges and then adds all edges. Two triangles sharing an edge have 5 edges and a loop of 4,
    // which gives 1.
    int count = 0;
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
        if (TolvaxMeshIsFaceOpen(mesh, face))
            count -= TolvaxMeshGetFaceIndexCount(mesh, face);
    for (void* edge = TolvaxMeshGetFirstEdge(mesh); edge; edge = TolvaxMeshGetNextEdge(mesh, edge))
        count++;
    return count;
}

int CountSegments(TolvaxMesh* mesh)
{
    int count = 0;
    for (TolvaxMesh* piece = TolvaxMeshCreateFirstSingleSegment(mesh); piece;)
    {
        count++;
        // The next piece is found from the current one, so it must be created before the current
        // one is destroyed.
        TolvaxMesh* next = TolvaxMeshCreateNextSingleSegment(mesh, piece);
        TolvaxMeshDestroy(piece);
        piece = next;
    }
    return count;
}

/// Every face corner's point sits exactly on the corner's vertex.
::testing::AssertionResult PointsSitOnTheirVertices(TolvaxMesh* mesh)
{
    // A vertex record is 4 doubles and a point record 12, each starting with x, y, z. The
    // comparison has no tolerance, so a repair that moves a vertex without moving its points shows
    // up however small the move is.
    const double* vertices = TolvaxMeshGetVertexArray(mesh);
    const double* points = TolvaxMeshGetPointArray(mesh);
    for (void* point = TolvaxMeshGetFirstPoint(mesh); point; point = TolvaxMeshGetNextPoint(mesh, point))
    {
        const int vertex = TolvaxMeshGetVertexIndexFromPoint(mesh, point);
        const int index = TolvaxMeshGetPointIndex(mesh, point);
        for (int k = 0; k < 3; k++)
            if (points[12 * index + k] != vertices[4 * vertex + k])
                return ::testing::AssertionFailure() << "point " << index << " is off vertex " << vertex;
    }
    return ::testing::AssertionSuccess();
}
}

TEST(Mesh, CollinearTriangleAddsNothing)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1, 0, 0), At(0, 1, 0));
    ASSERT_EQ(TolvaxMeshGetVertexCount(mesh), 3);
    // The corners lie on the line x = y = z, so the area is zero. The counts are checked before
    // TolvaxMeshEndFace to show that the triangle is refused when it is added, not taken out later
    // by the repair.
    AddTriangle(mesh, At(0, 0, 0), At(1, 1, 1), At(3, 3, 3));
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 3);
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 3);
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1);
}

TEST(Mesh, SharedEdgeConnectsOnlyInOppositeDirections)
{
    struct Case
    {
        const char* mName;
        Corner mSecond[3];
        // The walk and the array differ in the "same" case. Welding leaves 4 records and the
        // refused triangle adds 3 copies, which makes 7; the walk finds the 3 vertices of the
        // first triangle and the 3 copies, which makes 6. The copies still refer to the old
        // points, so there are 4 of those.
        int mWalkedVertices, mVertexRecords, mPoints, mInteriorEdges, mSegments;
    };
    // A triangle refused for an edge used in the same direction goes on over copies of its three
    // vertices; the original of its third corner stays in the array unused.
    const Case cases[] = {
        {"opposite", {At(0, 0, 0), At(1, 1, 0), At(0, 1, 0)}, 4, 4, 4, 1, 1},
        {"same", {At(0, 0, 0), At(1, 0, 0), At(1, -1, 0)}, 6, 7, 4, 0, 2},
    };
    World world;
    for (const Case& c : cases)
    {
        Mesh mesh(TolvaxMeshCreate(world));
        TolvaxMeshBeginFace(mesh);
        AddTriangle(mesh, At(0, 0, 0), At(1, 0, 0), At(1, 1, 0));
        AddTriangle(mesh, c.mSecond[0], c.mSecond[1], c.mSecond[2]);
        TolvaxMeshEndFace(mesh);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2) << c.mName;
        EXPECT_EQ(CountVertices(mesh), c.mWalkedVertices) << c.mName;
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), c.mVertexRecords) << c.mName;
        EXPECT_EQ(TolvaxMeshGetPointCount(mesh), c.mPoints) << c.mName;
        EXPECT_EQ(CountInteriorEdges(mesh), c.mInteriorEdges) << c.mName;
        EXPECT_EQ(CountSegments(mesh), c.mSegments) << c.mName;
    }
}

TEST(Mesh, FloatCoordinatesStayExactAndLayersNeverWeld)
{
    // A float's 24-bit mantissa fits in 48 bits, so host floats come back bit for bit.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    const int counts[1] = {3};
    const float positions[3][4] = {{0.1f, 0.7f, -0.3f, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    const int indices[3] = {0, 1, 2};
    // The stride of 16 bytes is the size of one row of four floats.
    TolvaxMeshBuildFromVertexListIndexList(mesh, 1, counts, nullptr, &positions[0][0], 16, indices, nullptr, 0, nullptr,
                                           nullptr, 0, nullptr, nullptr, 0, nullptr);
    const double* stored = TolvaxMeshGetVertexArray(mesh);
    // The expected value is the float widened to double. 0.1f is not the same number as 0.1, so
    // comparing with a double literal would fail.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(stored[k], double(positions[0][k]));

    // Two triangles equal but for w stay apart.
    Mesh layered(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(layered);
    AddTriangle(layered, At(0, 0, 0), At(1, 0, 0), At(0, 1, 0));
    // The last argument of each corner is w. It differs from the 0 of the first triangle, so no
    // corner welds and the six records form two segments.
    AddTriangle(layered, At(0, 0, 0, 0, 0, 1), At(1, 0, 0, 0, 0, 1), At(0, 1, 0, 0, 0, 1));
    TolvaxMeshEndFace(layered);
    EXPECT_EQ(TolvaxMeshGetVertexCount(layered), 6);
    EXPECT_EQ(CountSegments(layered), 2);
}

TEST(Mesh, MillimetreFacesOfAMetreMeshSurvive)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1, 0, 0), At(0, 1, 0));
    // The legs are 0.0009 long and the area is about 4e-7, small beside the unit triangle but well
    // shaped, so neither the short-edge nor the sliver repair may take it.
    AddTriangle(mesh, At(0.5f, 0.5f, 0.5f), At(0.5009f, 0.5f, 0.5f), At(0.5f, 0.5009f, 0.5f));
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2);
}

TEST(Mesh, CubeFromListsWalksAndStreams)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 8);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 6);
    EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 24);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(mesh), 0);
    EXPECT_EQ(CountVertices(mesh), 8);
    int edges = 0;
    for (void* edge = TolvaxMeshGetFirstEdge(mesh); edge; edge = TolvaxMeshGetNextEdge(mesh, edge))
    {
        int v0, v1;
        TolvaxMeshGetEdgeIndices(mesh, edge, &v0, &v1);
        // The walk gives each edge once, with the lower vertex index first. Reporting both
        // directions would break this check and double the count of 12.
        EXPECT_LT(v0, v1);
        edges++;
    }
    EXPECT_EQ(edges, 12);
    // A closed mesh has no open loops, so nothing is subtracted and every edge counts as interior.
    EXPECT_EQ(CountInteriorEdges(mesh), 12);

    // Eight corners with one normal each: a point per (corner, its zero normal) weld into 8.
    const int points = TolvaxMeshGetPointCount(mesh);
    EXPECT_EQ(points, 8);
    // Positions are written with a stride of 20 bytes, five floats, to test a stride wider than
    // the three coordinates. The cube's coordinates are 0 or 1, so a coordinate left at the fill
    // value of -1 cannot pass for a written one.
    std::vector<float> positions(size_t(points) * 5, -1.0f), uv(size_t(points) * 2, -1.0f);
    TolvaxMeshGetVertexStreams(mesh, 20, positions.data(), 0, nullptr, 8, uv.data(), 0, nullptr);
    const double* records = TolvaxMeshGetPointArray(mesh);
    for (int i = 0; i < points; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(positions[size_t(i) * 5 + k], float(records[i * 12 + k]));
    // Checks the same stream by a second path, from point to vertex to the host's table. This also
    // shows that vertices built from index lists keep the numbering of the input.
    for (void* point = TolvaxMeshGetFirstPoint(mesh); point; point = TolvaxMeshGetNextPoint(mesh, point))
    {
        const int vertex = TolvaxMeshGetVertexIndexFromPoint(mesh, point);
        const int index = TolvaxMeshGetPointIndex(mesh, point);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(positions[size_t(index) * 5 + k], kCubePositions[vertex][k]);
    }

    // Every face of the cube has a unit normal pointing out of it.
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        int corners[4];
        double normal[3];
        // Has to be an ASSERT: the next call writes one index per corner into an array of four,
        // and a larger face would run past its end.
        ASSERT_EQ(TolvaxMeshGetFaceIndexCount(mesh, face), 4);
        TolvaxMeshGetFaceIndices(mesh, face, corners);
        TolvaxMeshCalculateFaceNormal(mesh, face, normal);
        // Projects the vector from the cube's centre to a corner onto the normal. Each side lies
        // 0.5 from the centre, so on the side x = 1 the normal (1, 0, 0) gives 1 - 0.5 = 0.5. An
        // inward normal would give -0.5, and one of another length some other value.
        double outward = 0.0;
        for (int k = 0; k < 3; k++)
            outward += normal[k] * (kCubePositions[corners[0]][k] - 0.5);
        EXPECT_DOUBLE_EQ(outward, 0.5);
    }
}

TEST(Mesh, ArraysAndStrides)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    EXPECT_EQ(TolvaxMeshGetVertexStrideInByte(mesh), 32);
    EXPECT_EQ(TolvaxMeshGetPointStrideInByte(mesh), 96);
    const char* points = reinterpret_cast<const char*>(TolvaxMeshGetPointArray(mesh));
    // Byte offsets 32, 56 and 72 are doubles 4, 7 and 9 of a point record. Other tests index the
    // point array with these numbers directly, so a change of layout has to be carried over to
    // them.
    EXPECT_EQ(reinterpret_cast<const char*>(TolvaxMeshGetNormalArray(mesh)), points + 32);
    EXPECT_EQ(reinterpret_cast<const char*>(TolvaxMeshGetUV0Array(mesh)), points + 56);
    EXPECT_EQ(reinterpret_cast<const char*>(TolvaxMeshGetUV1Array(mesh)), points + 72);
    // Destroying a null mesh must do nothing; the test only has to get past this call.
    TolvaxMeshDestroy(nullptr);
}

TEST(Mesh, MaterialGroupsCountWhatTheirStreamsWrite)
{
    World world;
    Mesh empty(TolvaxMeshCreate(world));
    void* none = TolvaxMeshBeginHandle(empty);
    // -1 marks the end of the groups, so a mesh without faces gives it at once.
    EXPECT_EQ(TolvaxMeshFirstMaterial(empty, none), -1);
    TolvaxMeshEndHandle(empty, none);

    // Materials 1 and 257 agree in their low eight bits and still form two groups.
    Mesh mesh(TolvaxMeshCreate(world));
    // One material per cube face. Each quad is streamed as two triangles, 6 indices, so material 1
    // on two faces gives 12, material 7 on one gives 6 and material 257 on three gives 18, 36 in
    // all.
    const int materials[6] = {257, 1, 7, 257, 257, 1};
    BuildCube(mesh, materials);
    void* handle = TolvaxMeshBeginHandle(mesh);
    std::vector<int> ids;
    int total = 0;
    for (int group = TolvaxMeshFirstMaterial(mesh, handle); group != -1; group = TolvaxMeshNextMaterial(mesh, handle, group))
    {
        ids.push_back(TolvaxMeshMaterialGetMaterial(mesh, handle, group));
        const int count = TolvaxMeshMaterialGetIndexCount(mesh, handle, group);
        // The three extra entries catch a stream that writes more than its count: the first one
        // past the end must still be -1.
        std::vector<int> indices(size_t(count) + 3, -1);
        EXPECT_EQ(TolvaxMeshMaterialGetIndexStream(mesh, handle, group, indices.data()), count);
        EXPECT_EQ(indices[size_t(count)], -1);
        std::vector<unsigned short> shortIndices(static_cast<size_t>(count));
        EXPECT_EQ(TolvaxMeshMaterialGetIndexStreamShort(mesh, handle, group, shortIndices.data()), count);
        for (int i = 0; i < count; i++)
        {
            EXPECT_EQ(int(shortIndices[size_t(i)]), indices[size_t(i)]);
            // Stream indices refer to points, not vertices, so the point count is their limit.
            EXPECT_LT(indices[size_t(i)], TolvaxMeshGetPointCount(mesh));
        }
        total += count;
    }
    // Groups come in ascending order of material whatever the order of the faces. Group 0 is
    // therefore material 1 and group 2 is material 257 in the checks below.
    EXPECT_EQ(ids, (std::vector<int>{1, 7, 257}));
    EXPECT_EQ(total, 36);
    EXPECT_EQ(TolvaxMeshMaterialGetIndexCount(mesh, handle, 0), 12);
    EXPECT_EQ(TolvaxMeshMaterialGetIndexCount(mesh, handle, 2), 18);
    // There are three groups, so 3 is one past the last and counts as empty.
    EXPECT_EQ(TolvaxMeshMaterialGetIndexCount(mesh, handle, 3), 0);
    TolvaxMeshEndHandle(mesh, handle);
}

TEST(Mesh, FaceMaterialsAndOpenLoops)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1, 0, 0), At(0, 1, 0), 5);
    TolvaxMeshEndFace(mesh);
    int open = 0, closed = 0;
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        if (TolvaxMeshIsFaceOpen(mesh, face))
        {
            open++;
            // Setting a material on an open loop must have no effect, which the check after
            // TolvaxMeshGetFaces confirms.
            TolvaxMeshSetFaceMaterial(mesh, face, 9);
        }
        else
        {
            closed++;
            EXPECT_EQ(TolvaxMeshGetFaceMaterial(mesh, face), 5);
        }
    }
    EXPECT_EQ(open, 1);
    EXPECT_EQ(closed, 1);
    int count = 0, material = 0;
    // There is room for one triangle only: TolvaxMeshGetFaces reports closed faces and leaves the
    // open loop out.
    void* corners[3];
    TolvaxMeshGetFaces(mesh, &count, &material, corners);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(material, 5);   // the open loop's material was left alone
    // Any corner handle stands for its whole face, so a material set through one corner is read
    // back through another.
    TolvaxMeshSetFaceMaterial(mesh, corners[0], 9);
    EXPECT_EQ(TolvaxMeshGetFaceMaterial(mesh, corners[1]), 9);
}

TEST(Mesh, LayersHoldFacesThatRepeatAnEdgeDirection)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    const float positions[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
    const int counts[3] = {3, 3, 3};
    // All three faces run along the edge from 0 to 1 in the same direction, and an edge takes one
    // face per direction. The second and third therefore each go to a layer of their own with a
    // copy of all four positions: 3 * 4 = 12 vertices.
    const int indices[9] = {0, 1, 2, 0, 1, 3, 0, 1, 2};
    TolvaxMeshBuildFromVertexListIndexList(mesh, 3, counts, nullptr, &positions[0][0], 16, indices, nullptr, 0, nullptr,
                                           nullptr, 0, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 3);
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 12);   // the positions and two copies

    std::vector<int> faces;
    std::vector<double> layers;
    for (TolvaxMesh* layer = TolvaxMeshCreateFirstLayer(mesh); layer;)
    {
        faces.push_back(TolvaxMeshGetTotalFaceCount(layer));
        int corners[3];
        // A point handle is a corner, so it can be passed where a face is expected. Every loop in
        // a layer is a triangle, so three slots are enough.
        TolvaxMeshGetFaceIndices(layer, TolvaxMeshGetFirstPoint(layer), corners);
        // w, the fourth double of a vertex record, holds the number of the layer.
        layers.push_back(TolvaxMeshGetVertexArray(layer)[4 * corners[0] + 3]);
        // As with segments, the next layer is found from the current one, which must still exist
        // here.
        TolvaxMesh* next = TolvaxMeshCreateNextLayer(mesh, layer);
        TolvaxMeshDestroy(layer);
        layer = next;
    }
    EXPECT_EQ(faces, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(layers, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(TolvaxMeshCreateNextLayer(mesh, nullptr), nullptr);
}

TEST(Mesh, CopyIsIndependent)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    Mesh copy(TolvaxMeshCreateFromMesh(mesh));
    // Beginning and ending without adding a face empties the mesh. Had the copy shared its data,
    // its six faces would be gone too.
    TolvaxMeshBeginFace(mesh);
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 0);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(copy), 6);
    EXPECT_EQ(TolvaxMeshGetVertexCount(copy), 8);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(copy), 0);
}

TEST(Mesh, CopyOfAMeshWithEdgesLeftWithoutFaces)
{
    // Two triangles on a short edge at the border: the collapse takes both and leaves their outer
    // edges with no face on either side, which a copy leaves out.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1e-6f, 0, 0), At(0.5f, 1, 0));
    AddTriangle(mesh, At(1e-6f, 0, 0), At(0, 0, 0), At(0.5f, -1, 0));
    TolvaxMeshEndFace(mesh);
    ASSERT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 0);
    // Makes sure the case really arises: edges must be left although no face is, or the copy below
    // would prove nothing.
    ASSERT_GT(Engine(mesh).GetEdgeCount(), 0);
    Mesh copy(TolvaxMeshCreateFromMesh(mesh));
    ASSERT_NE(copy.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(copy), 0);
    // The copy drops the faceless edges but keeps all vertex records, so the numbering stays the
    // same.
    EXPECT_EQ(TolvaxMeshGetVertexCount(copy), TolvaxMeshGetVertexCount(mesh));
    EXPECT_TRUE(CornersAreInRange(Engine(copy)));
}

TEST(Mesh, MeshOutlivesItsWorld)
{
    const int before = TolvaxGetMemoryUsed();
    // Raw handles are used instead of the World and Mesh wrappers because the order of destruction
    // is the subject: the world goes first, and the mesh must still accept edits and then give
    // back its memory.
    TolvaxWorld* world = TolvaxCreate();
    TolvaxMesh* mesh = TolvaxMeshCreate(world);
    BuildCube(mesh, nullptr);
    TolvaxDestroy(world);
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1, 0, 0), At(0, 1, 0));
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1);
    TolvaxMeshDestroy(mesh);
    EXPECT_EQ(TolvaxGetMemoryUsed(), before);
}

TEST(Mesh, MeshEditedDuringAsynchronousUpdate)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    for (int i = 0; i < 20; i++)
    {
        // The update may still be running while the mesh is rebuilt twice below, so mesh editing
        // must not depend on the state of the world's step.
        TolvaxUpdateAsync(world, 1.0f / 60.0f);
        BuildCube(mesh, nullptr);
        TolvaxMeshBeginFace(mesh);
        for (int k = 0; k < 50; k++)
            AddTriangle(mesh, At(float(k), 0, 0), At(float(k) + 1, 0, 0), At(float(k), 1, 0));
        TolvaxMeshEndFace(mesh);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 50);
    }
    TolvaxUpdate(world, 1.0f / 60.0f);
}

TEST(MeshRepair, ShortEdgeIsCollapsed)
{
    // The edge P-Q is 5e-6 long: the two triangles on it go and P and Q become one vertex.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildShortEdgeFan(mesh, 1.0f, 5e-6f);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2);
    // P and Q are now one vertex, which with C, D and E makes four.
    EXPECT_EQ(CountVertices(mesh), 4);
    EXPECT_TRUE(PointsSitOnTheirVertices(mesh));
}

TEST(MeshRepair, ThresholdsFollowTheSizeOfSmallMeshes)
{
    // The short-edge fan at a millimetre: its short edge collapses at the same share of the size
    // as at unit size, while an edge of a thousandth of the mesh is geometry and stays.
    struct Case
    {
        float scale;
        float edge;
        int faces;
    };
    // What decides is the ratio of edge to size. 5e-9 / 1e-3 is 5e-6, the share that collapses at
    // unit size, and two of four faces go; 1e-6 / 1e-3 is a thousandth, and all four stay. A fixed
    // length limit between 1e-6 and 5e-6 would wrongly collapse the second edge as well.
    for (const Case& test : {Case{1e-3f, 5e-9f, 2}, Case{1e-3f, 1e-6f, 4}})
    {
        World world;
        Mesh mesh(TolvaxMeshCreate(world));
        BuildShortEdgeFan(mesh, test.scale, test.edge);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), test.faces) << test.scale << " " << test.edge;
    }

    // A triangle of legs 1e-4 in a millimetre mesh stays; one a million times thinner goes.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1e-3f, 0, 0), At(0, 1e-3f, 0));
    // The area here is 5e-9, far below the 5e-8 at which a sliver goes in a mesh of unit size, so
    // the area limit has to scale with the mesh too. The next triangle has an area of about 5e-14.
    AddTriangle(mesh, At(2e-3f, 0, 0), At(2.1e-3f, 0, 0), At(2e-3f, 1e-4f, 0));
    AddTriangle(mesh, At(4e-3f, 0, 0), At(5e-3f, 0, 0), At(4.5e-3f, 1e-10f, 0));
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2);
}

TEST(MeshRepair, SliverIsRemoved)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    TolvaxMeshBeginFace(mesh);
    AddTriangle(mesh, At(0, 0, 0), At(1, 0, 0), At(0, 1, 0));
    // All three edges are at least 0.5 long, so the short-edge collapse does not apply and the
    // triangle can only go for being thin.
    AddTriangle(mesh, At(2, 0, 0), At(3, 0, 0), At(2.5f, 1e-7f, 0));   // area 5e-8
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1);
}

TEST(MeshRepair, StraightVertexBetweenTwoFacesDisappears)
{
    // Q lies halfway along P-Z and touches only the pentagon above and the one below.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    const float positions[7][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {2, 1, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {2, -1, 0, 0}};
    const int counts[2] = {5, 5};
    // The upper face runs 0, 1, 2 and the lower one 2, 1, 0, so both halves of the line are shared
    // properly and vertex 1 has just these two faces.
    const int indices[10] = {0, 1, 2, 3, 4, 0, 5, 6, 2, 1};
    TolvaxMeshBuildFromVertexListIndexList(mesh, 2, counts, nullptr, &positions[0][0], 16, indices, nullptr, 0, nullptr,
                                           nullptr, 0, nullptr, nullptr, 0, nullptr);
    // Building from lists leaves the straight vertex in place; it is the explicit call below that
    // removes it, one corner from each face.
    ASSERT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 10);
    TolvaxMeshFixTJoints(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2);
    EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 8);
    // Vertices are not renumbered by the repair, so index 1 still names the removed vertex and
    // must not turn up in the walk.
    for (void* v = TolvaxMeshGetFirstVertex(mesh); v; v = TolvaxMeshGetNextVertex(mesh, v))
        EXPECT_NE(TolvaxMeshGetVertexIndex(mesh, v), 1);
    EXPECT_EQ(CountInteriorEdges(mesh), 1);
    EXPECT_TRUE(PointsSitOnTheirVertices(mesh));
}

TEST(MeshRepair, ConcavePolygonIsCutIntoTriangles)
{
    // An L of area 3 with its reflex corner at (1, 1).
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    const Corner corners[6] = {At(0, 0, 0), At(2, 0, 0), At(2, 1, 0), At(1, 1, 0), At(1, 2, 0), At(0, 2, 0)};
    TolvaxMeshBeginFace(mesh);
    TolvaxMeshAddFace(mesh, 6, corners[0].mValues, int(sizeof(Corner)), 3);
    // A polygon of 6 corners is cut into 6 - 2 = 4 triangles as it is added, and each has three
    // records of its own until the weld: 4 * 3 = 12.
    ASSERT_EQ(TolvaxMeshGetVertexCount(mesh), 12);
    // The triangles are read before TolvaxMeshEndFace, since welding replaces this plain run of
    // three records per triangle.
    const double* v = TolvaxMeshGetVertexArray(mesh);
    double area = 0.0;
    for (int t = 0; t < 4; t++)
    {
        // One triangle is 3 records of 4 doubles, so its corners start at a[0], a[4] and a[8].
        const double* a = v + 12 * t;
        // Twice the signed area in the xy plane, positive when the triangle turns the same way as
        // the polygon. A cut across the notch at (1, 1) would give a turned-over triangle or a
        // wrong sum.
        const double cross = (a[4] - a[0]) * (a[9] - a[1]) - (a[5] - a[1]) * (a[8] - a[0]);
        EXPECT_GT(cross, 0.0) << "triangle " << t << " is turned over";
        area += 0.5 * cross;
    }
    EXPECT_DOUBLE_EQ(area, 3.0);
    TolvaxMeshEndFace(mesh);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 4);
    EXPECT_EQ(CountVertices(mesh), 6);
}

TEST(Mesh, LargeSoupWeldsAcrossTheSplit)
{
    // More corners than one weld set holds: the set is split at the mean x, where corners of
    // the same vertex fall on both sides, and must still come out as one vertex.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    // Six corners per square give 262200 records, just over the 262144 asserted below.
    const int squares = 43700;
    TolvaxMeshBeginFace(mesh);
    for (int i = 0; i < squares; i++)
    {
        // Whole numbers of this size are exact in a float, so x + 1 of one square equals x of the
        // next bit for bit and the weld needs no tolerance.
        const float x = float(i);
        AddTriangle(mesh, At(x, 0, 0), At(x + 1, 0, 0), At(x + 1, 1, 0));
        AddTriangle(mesh, At(x, 0, 0), At(x + 1, 1, 0), At(x, 1, 0));
    }
    ASSERT_GT(TolvaxMeshGetVertexCount(mesh), 262144);
    TolvaxMeshEndFace(mesh);
    // The strip has squares + 1 columns of two vertices each.
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 2 * (squares + 1));
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2 * squares);
}

TEST(MeshRepair, VerticesOnANeighboursEdgeAreClosed)
{
    // The face below has the edge P-W along y = 0; the faces above meet it at vertices inside
    // that edge. Each joins the lower face with a point blended along P-W, and the slit between
    // the faces is gone. u runs with x along the edge.
    struct Case
    {
        const char* mName;
        std::vector<std::vector<Corner>> mTriangles;
        // The lower face starts as a triangle and gains one corner for each vertex on its long
        // edge, so 3 + 1 = 4 or 3 + 2 = 5.
        int mLowerCorners;
        std::vector<double> mNewUs;
    };
    // The upper faces carry 9 in both u and v as a marker. A new corner that took its point from
    // an upper face instead of blending its own edge would show u = 9.
    const Corner p = At(0, 0, 0, 0, 0), b = At(1.5f, -1, 0, 1, 1), c = At(1.5f, 1, 0, 9, 9);
    const Corner q = At(1, 0, 0, 9, 9), z = At(2, 0, 0, 9, 9);
    // The u of W equals its x. Halfway to W at 2 the blend gives u = 1; at one and two thirds of
    // the way to W at 3 it gives 1 and 2.
    const Corner w2 = At(2, 0, 0, 2, 0), w3 = At(3, 0, 0, 3, 0);
    const Case cases[] = {
        {"one vertex", {{w2, b, p}, {q, p, c}, {w2, q, c}}, 4, {1.0}},
        {"two vertices", {{w3, b, p}, {q, p, c}, {z, q, c}, {w3, z, c}}, 5, {1.0, 2.0}},
    };
    World world;
    for (const Case& test : cases)
    {
        Mesh mesh(TolvaxMeshCreate(world));
        TolvaxMeshBeginFace(mesh);
        for (const auto& t : test.mTriangles)
            AddTriangle(mesh, t[0], t[1], t[2]);
        TolvaxMeshEndFace(mesh);

        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), int(test.mTriangles.size())) << test.mName;
        int open = 0;
        std::vector<double> newUs;
        for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
        {
            const int count = TolvaxMeshGetFaceIndexCount(mesh, face);
            if (TolvaxMeshIsFaceOpen(mesh, face))
            {
                // An unclosed slit would show up either as a second loop or as more than the four
                // outer edges P-B, B-W, W-C and C-P.
                open++;
                EXPECT_EQ(count, 4) << test.mName << ": the outer border only";
                continue;
            }
            // Picks out the lower face, as all the upper ones are triangles. Open loops have to be
            // skipped first, because in the first case the outer loop has four corners as well.
            if (count != test.mLowerCorners)
                continue;
            int vertices[8], points[8];
            TolvaxMeshGetFaceIndices(mesh, face, vertices);
            TolvaxMeshGetFacePointIndices(mesh, face, points);
            const double* vertexArray = TolvaxMeshGetVertexArray(mesh);
            const double* pointArray = TolvaxMeshGetPointArray(mesh);
            for (int i = 0; i < count; i++)
            {
                const double* vertex = vertexArray + 4 * vertices[i];
                // Keeps the corners strictly inside P-W: W lies at x = 2 with one new vertex and
                // at x = 3 with two, which is the number of new vertices plus one.
                if (vertex[1] == 0.0 && vertex[0] > 0.0 && vertex[0] < double(test.mNewUs.size() + 1))
                {
                    // Doubles 7 and 8 of a point record are u and v of the first UV set. Both ends
                    // of the edge have v = 0, so the blend must have it too.
                    newUs.push_back(pointArray[12 * points[i] + 7]);
                    EXPECT_EQ(pointArray[12 * points[i] + 8], 0.0) << test.mName;
                }
            }
        }
        EXPECT_EQ(open, 1) << test.mName;
        // The corners come in the order of the face loop, which runs against x here, so they are
        // sorted before the comparison.
        std::sort(newUs.begin(), newUs.end());
        EXPECT_EQ(newUs, test.mNewUs) << test.mName;
        EXPECT_TRUE(PointsSitOnTheirVertices(mesh)) << test.mName;
    }
}

TEST(MeshRepair, CrackBetweenFacesKeepingDifferentVerticesOfOneEdgeIsClosed)
{
    // A cube whose top face keeps one vertex on its front edge and whose front face keeps another
    // on the same edge: neither edge matches the other, and the open loop between them turns back
    // at both ends. Either order along the edge closes.
    World world;
    for (const float topX : {0.75f, 0.25f})
    {
        Mesh mesh(TolvaxMeshCreate(world));
        std::vector<float> positions(&kCubePositions[0][0], &kCubePositions[0][0] + 32);
        // These become vertices 8 and 9 after the eight cube corners. The top face runs 4, 8, 5
        // and the front face 5, 9, 4, so the two faces have no edge in common along that side. The
        // two values of topX swap which vertex comes first.
        positions.insert(positions.end(), {topX, 0, 1, 0, 1.0f - topX, 0, 1, 0});
        BuildFromLists(mesh, positions, {4, 5, 5, 4, 4, 4},
                       {0, 3, 2, 1, 4, 8, 5, 6, 7, 0, 1, 5, 9, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7});
        // Makes sure that the lists really leave a crack, so that the closed mesh below is the
        // work of the repair.
        ASSERT_EQ(TolvaxMeshIsOpenMesh(mesh), 1);
        TolvaxMeshFixTJoints(mesh);
        EXPECT_EQ(TolvaxMeshIsOpenMesh(mesh), 0) << topX;
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 6) << topX;
        // Once the crack is closed both vertices sit on a straight edge between two faces and go.
        EXPECT_EQ(TolvaxMeshGetTotalIndexCount(mesh), 24) << topX;
        EXPECT_TRUE(CornersAreInRange(Engine(mesh))) << topX;
        EXPECT_TRUE(PointsSitOnTheirVertices(mesh)) << topX;
    }
}
