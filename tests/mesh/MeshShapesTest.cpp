#include "tests/mesh/MeshHost.h"
#include "tests/support/HostWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Hosts turning meshes into shapes and shapes into meshes.
namespace
{
using namespace host;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// The unit cube of MeshHost.h stretched to the box from low to high.
void BuildBox(TolvaxMesh* mesh, const float* low, const float* high, const int* materials = nullptr)
{
    BuildCube(mesh, materials);
    const float m[16] = {high[0] - low[0], 0, 0, 0, 0, high[1] - low[1], 0, 0, 0, 0, high[2] - low[2], 0, low[0], low[1], low[2], 1};
    TolvaxMesApplyTransform(mesh, m);
}

/// The box of the vertices the mesh's faces use, and the set of layers they carry.
struct VertexBox
{
    double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
    std::vector<int> layers;

    explicit VertexBox(TolvaxMesh* mesh)
    {
        const double* vertices = TolvaxMeshGetVertexArray(mesh);
        for (void* v = TolvaxMeshGetFirstVertex(mesh); v; v = TolvaxMeshGetNextVertex(mesh, v))
        {
            const double* p = vertices + 4 * TolvaxMeshGetVertexIndex(mesh, v);
            for (int k = 0; k < 3; k++)
            {
                low[k] = std::min(low[k], p[k]);
                high[k] = std::max(high[k], p[k]);
            }
            if (std::find(layers.begin(), layers.end(), int(p[3])) == layers.end())
                layers.push_back(int(p[3]));
        }
        std::sort(layers.begin(), layers.end());
    }
};

/// A mesh from a collision: sound, closed, of that many vertices and faces.
::testing::AssertionResult IsClosedMesh(TolvaxMesh* mesh, int vertices, int faces)
{
    if (!mesh)
        return ::testing::AssertionFailure() << "no mesh";
    const ::testing::AssertionResult sound = CornersAreInRange(Engine(mesh));
    if (!sound)
        return sound;
    if (TolvaxMeshGetVertexCount(mesh) != vertices || TolvaxMeshGetTotalFaceCount(mesh) != faces)
        return ::testing::AssertionFailure() << TolvaxMeshGetVertexCount(mesh) << " vertices, " << TolvaxMeshGetTotalFaceCount(mesh) << " faces";
    if (TolvaxMeshIsOpenMesh(mesh))
        return ::testing::AssertionFailure() << "open";
    return ::testing::AssertionSuccess();
}

/// Fraction at which the segment hits the collision (placed by its own matrix), 1.2 for none.
float CastDown(const TolvaxCollision* collision, float x, float z, float top, float bottom, long long* attribute = nullptr,
               float* normal = nullptr)
{
    const float p0[3] = {x, top, z}, p1[3] = {x, bottom, z};
    float n[3];
    long long a;
    const float t = TolvaxCollisionRayCast(collision, p0, p1, normal ? normal : n, attribute ? attribute : &a);
    return t;
}
}

// ---- meshes from collisions ----

TEST(MeshFromCollision, BoxGivesEightVerticesSixFacesAndThreePointsACorner)
{
    World world;
    const float offset[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    Collision box(TolvaxCreateBox(world, 1, 2, 3, 0, offset));
    Mesh mesh(TolvaxMeshCreateFromCollision(box));
    ASSERT_TRUE(IsClosedMesh(mesh, 8, 6));
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 24);
    // Placed by the collision's offset matrix, on one layer.
    const VertexBox vertices(mesh);
    const double expectLow[3] = {3.5, 4, 4.5}, expectHigh[3] = {4.5, 6, 7.5};
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(vertices.low[k], expectLow[k], 1e-6);
        EXPECT_NEAR(vertices.high[k], expectHigh[k], 1e-6);
    }
    EXPECT_EQ(vertices.layers, std::vector<int>{0});
    // Every corner carries the outward unit normal of its own face: the 45-degree crease splits
    // each box corner into three points.
    const double* points = TolvaxMeshGetPointArray(mesh);
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        if (TolvaxMeshIsFaceOpen(mesh, face))
            continue;
        EXPECT_EQ(TolvaxMeshGetFaceIndexCount(mesh, face), 4);
        double faceNormal[3];
        TolvaxMeshCalculateFaceNormal(mesh, face, faceNormal);
        int corners[4];
        TolvaxMeshGetFacePointIndices(mesh, face, corners);
        for (int corner : corners)
        {
            const double* normal = points + 12 * corner + 4;
            EXPECT_NEAR(normal[0] * faceNormal[0] + normal[1] * faceNormal[1] + normal[2] * faceNormal[2], 1.0, 1e-6);
        }
        // Outward: the face's centre lies on the side its normal points to.
        const double* p = points + 12 * corners[0];
        const double outward = (p[0] - 4) * faceNormal[0] + (p[1] - 5) * faceNormal[1] + (p[2] - 6) * faceNormal[2];
        EXPECT_GT(outward, 0.0);
    }
}

TEST(MeshFromCollision, CompoundChildrenBecomeSeparateLayers)
{
    World world;
    const float left[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1};
    const float right[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    Collision a(TolvaxCreateBox(world, 1, 1, 1, 0, left));
    Collision b(TolvaxCreateBox(world, 1, 1, 1, 0, right));
    Collision compound(TolvaxCreateCompoundCollision(world, 0));
    TolvaxCompoundCollisionAddSubCollision(compound, a);
    TolvaxCompoundCollisionAddSubCollision(compound, b);
    TolvaxCompoundCollisionEndAddRemove(compound);

    Mesh mesh(TolvaxMeshCreateFromCollision(compound));
    // The four corners the boxes share stay apart: they lie on different layers.
    ASSERT_TRUE(IsClosedMesh(mesh, 16, 12));
    EXPECT_EQ(VertexBox(mesh).layers, (std::vector<int>{0, 1}));

    Mesh first(TolvaxMeshCreateFirstLayer(mesh));
    ASSERT_NE(first.Get(), nullptr);
    Mesh second(TolvaxMeshCreateNextLayer(mesh, first));
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshCreateNextLayer(mesh, second), nullptr);
    const VertexBox firstBox(first), secondBox(second);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(first), 6);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(second), 6);
    EXPECT_NEAR(firstBox.low[0], -1.0, 1e-6);
    EXPECT_NEAR(firstBox.high[0], 0.0, 1e-6);
    EXPECT_NEAR(secondBox.low[0], 0.0, 1e-6);
    EXPECT_NEAR(secondBox.high[0], 1.0, 1e-6);
}

TEST(MeshFromCollision, ScaledCollisionsGiveTheScaledSurface)
{
    // The instance's scale stretches a compound's children as it stretches any shape.
    World world;
    const float right[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, right));
    Collision compound(TolvaxCreateCompoundCollision(world, 0));
    TolvaxCompoundCollisionAddSubCollision(compound, box);
    TolvaxCompoundCollisionEndAddRemove(compound);
    // Under the identity the box spans x 0 to 2; in the compound its offset is stretched too.
    struct Expected
    {
        const TolvaxCollision* collision;
        float lowX, highX;
    };
    for (const Expected& e : {Expected{box, 0.0f, 2.0f}, Expected{compound, 1.0f, 3.0f}})
    {
        TolvaxCollisionSetScale(e.collision, 2, 3, 4);
        Mesh mesh(TolvaxMeshCreateFromCollision(e.collision));
        ASSERT_TRUE(IsClosedMesh(mesh, 8, 6));
        const VertexBox vertices(mesh);
        const double low[3] = {e.lowX, -1.5, -2}, high[3] = {e.highX, 1.5, 2};
        for (int k = 0; k < 3; k++)
        {
            EXPECT_NEAR(vertices.low[k], low[k], 1e-5) << k;
            EXPECT_NEAR(vertices.high[k], high[k], 1e-5) << k;
        }
    }
}

TEST(MeshFromCollision, CurvedAndStaticShapesGiveClosedOrMatchingMeshes)
{
    World world;
    Collision sphere(TolvaxCreateSphere(world, 2, 0, nullptr));
    Mesh round(TolvaxMeshCreateFromCollision(sphere));
    ASSERT_NE(round.Get(), nullptr);
    EXPECT_TRUE(CornersAreInRange(Engine(round)));
    EXPECT_GT(TolvaxMeshGetTotalFaceCount(round), 20);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(round), 0);
    const double* vertices = TolvaxMeshGetVertexArray(round);
    for (void* v = TolvaxMeshGetFirstVertex(round); v; v = TolvaxMeshGetNextVertex(round, v))
    {
        const double* p = vertices + 4 * TolvaxMeshGetVertexIndex(round, v);
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0, 1e-3);
    }

    // A mesh cube through a tree collision and back is the same cube.
    Mesh cube(TolvaxMeshCreate(world));
    BuildCube(cube, nullptr);
    Collision tree(TolvaxCreateTreeCollisionFromMesh(world, cube, 0));
    Mesh back(TolvaxMeshCreateFromCollision(tree));
    ASSERT_TRUE(IsClosedMesh(back, 8, 6));
    const VertexBox box(back);
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(box.low[k], 0.0, 1e-6);
        EXPECT_NEAR(box.high[k], 1.0, 1e-6);
    }

    // The null shape has no surface.
    Collision none(TolvaxCreateNull(world));
    Mesh empty(TolvaxMeshCreateFromCollision(none));
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(empty), 0);
}

TEST(MeshFromCollision, LargeHeightFieldWeldsAcrossTheSplit)
{
    // Half a million triangle corners: more than one weld takes at once. An odd side puts the
    // split's mean on a grid line, whose corners land on both sides and must still meet.
    World world;
    constexpr int kSide = 301;
    std::vector<float> elevations(kSide * kSide);
    std::vector<signed char> attributes(kSide * kSide, 1);
    for (int i = 0; i < kSide * kSide; i++)
        elevations[size_t(i)] = std::sin(0.1f * float(i % kSide)) * std::cos(0.13f * float(i / kSide));
    Collision field(TolvaxCreateHeightFieldCollision(world, kSide, kSide, 0, elevations.data(), attributes.data(), 0.5f, 0));
    Mesh mesh(TolvaxMeshCreateFromCollision(field));
    ASSERT_NE(mesh.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), kSide * kSide);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 2 * (kSide - 1) * (kSide - 1));
}

TEST(MeshFromCollision, PolygonsAboveTheFaceLimitAreKeptAsFanPieces)
{
    // A circle of 2500 corners: pieces of at most the limit, each fanned from corner 0 and each
    // starting where the one before ended, so together they cover the polygon exactly once.
    constexpr int kCount = 2500;
    std::vector<float> corners;
    for (int i = 0; i < kCount; i++)
    {
        const float angle = 6.2831853f * float(i) / float(kCount);
        corners.insert(corners.end(), {std::cos(angle), 0.0f, -std::sin(angle)});
    }
    ktMeshPolygonCollector collector;
    collector.mTag = 3.0;
    ktMeshCollectPolygon(&collector, 2, corners.data(), 0);
    EXPECT_EQ(collector.mCounts.GetCount(), 0);
    ktMeshCollectPolygon(&collector, kCount, corners.data(), 0);
    ASSERT_FALSE(collector.mFailed);
    ASSERT_EQ(collector.mCounts.GetCount(), 3);
    int at = 0, expectedNext = 1;
    for (int piece = 0; piece < collector.mCounts.GetCount(); piece++)
    {
        const int n = collector.mCounts[piece];
        EXPECT_LE(n, ktEdgeGraph::kMaxFaceCorners);
        const ktMeshVertex& first = collector.mCorners[at];
        EXPECT_EQ(first.mX, double(corners[0]));
        EXPECT_EQ(first.mW, 3.0);
        EXPECT_EQ(collector.mCorners[at + 1].mX, double(corners[3 * expectedNext]));
        expectedNext += n - 2;
        at += n;
    }
    EXPECT_EQ(expectedNext, kCount - 1);
    EXPECT_EQ(collector.mCorners[at - 1].mX, double(corners[3 * (kCount - 1)]));
    EXPECT_EQ(at, collector.mCorners.GetCount());
}

// ---- tree collisions from meshes ----

TEST(TreeCollisionFromMesh, CubeIsHitWhereItIsAndHoldsABody)
{
    World world;
    const int materials[6] = {10, 11, 12, 13, 14, 15};
    Mesh cube(TolvaxMeshCreate(world));
    BuildCube(cube, materials);
    Collision tree(TolvaxCreateTreeCollisionFromMesh(world, cube, 7));
    ASSERT_NE(tree.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(tree), 11);
    EXPECT_EQ(TolvaxCollisionGetUserID(tree), 7);
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(tree, &info);
    EXPECT_EQ(info.parameters.ints[1], 3 * 12);
    // Down through the top face (y = 1) at a quarter of the way; the attribute is that face's material.
    long long attribute = 0;
    float normal[3];
    EXPECT_NEAR(CastDown(tree, 0.3f, 0.6f, 2.0f, -2.0f, &attribute, normal), 0.25f, 1e-5f);
    EXPECT_EQ(attribute, 14);
    EXPECT_NEAR(normal[1], 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(CastDown(tree, 1.5f, 0.5f, 2.0f, -2.0f), 1.2f);

    // A slab 20 x 1 x 20 whose top is y = 0 holds a dropped box at rest on it.
    Mesh slab(TolvaxMeshCreate(world));
    const float low[3] = {-10, -1, -10}, high[3] = {10, 0, 10};
    BuildBox(slab, low, high);
    Collision floor(TolvaxCreateTreeCollisionFromMesh(world, slab, 0));
    ASSERT_NE(TolvaxCreateBody(world, floor, kIdentity), nullptr);
    Collision box(TolvaxCreateBox(world, 1, 1, 1, 0, nullptr));
    const TolvaxBody* body = Drop(world, box, 0.7f, 2.0f, -1.3f);
    ASSERT_NE(body, nullptr);
    RunSeconds(world, 3.0f);
    float velocity[3];
    TolvaxBodyGetVelocity(body, velocity);
    EXPECT_NEAR(Height(body), 0.5f, 0.03f);
    EXPECT_LT(std::fabs(velocity[1]), 0.05f);
}

TEST(TreeCollisionFromMesh, ConcaveFaceAboveTheAddFaceLimitIsCutNotFanned)
{
    // A star of 150 spikes (300 corners) in y = 0, facing up: fanned from one corner it would
    // cover the notches between its spikes.
    constexpr int kCorners = 300;
    constexpr float kPi = 3.14159265f;
    std::vector<float> positions;
    std::vector<int> indices;
    for (int i = 0; i < kCorners; i++)
    {
        const float angle = 2.0f * kPi * float(i) / float(kCorners);
        const float radius = i % 2 ? 0.5f : 1.0f;
        positions.insert(positions.end(), {radius * std::cos(angle), 0.0f, -radius * std::sin(angle), 0.0f});
        indices.push_back(i);
    }
    World world;
    Mesh star(TolvaxMeshCreate(world));
    BuildFromLists(star, positions, {kCorners}, indices);
    ASSERT_EQ(TolvaxMeshGetTotalFaceCount(star), 1);
    Collision tree(TolvaxCreateTreeCollisionFromMesh(world, star, 0));
    ASSERT_NE(tree.Get(), nullptr);
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(tree, &info);
    EXPECT_GT(info.parameters.ints[1], 0);
    for (int i = 0; i < kCorners; i++)
    {
        const float angle = 2.0f * kPi * float(i) / float(kCorners);
        const bool tip = i % 2 == 0;
        const float r = 0.9f;
        const float t = CastDown(tree, r * std::cos(angle), -r * std::sin(angle), 1.0f, -1.0f);
        // At r = 0.9 a tip's direction is inside the star, a notch's outside.
        if (tip)
            EXPECT_NEAR(t, 0.5f, 1e-5f) << i;
        else
            EXPECT_FLOAT_EQ(t, 1.2f) << i;
        EXPECT_NEAR(CastDown(tree, 0.4f * std::cos(angle), -0.4f * std::sin(angle), 1.0f, -1.0f), 0.5f, 1e-5f) << i;
    }
}

TEST(TreeCollisionFromMesh, MeshWithoutClosedFacesGivesAnEmptyTree)
{
    World world;
    Mesh empty(TolvaxMeshCreate(world));
    Mesh open(TolvaxMeshCreate(world));
    BuildCube(open, nullptr);
    // Every loop opened: the mesh keeps its edges but no face.
    for (ktEdge* edge = Engine(open).ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        edge->mFaceId = -1;
    for (TolvaxMesh* mesh : {empty.Get(), open.Get()})
    {
        Collision tree(TolvaxCreateTreeCollisionFromMesh(world, mesh, 0));
        ASSERT_NE(tree.Get(), nullptr);
        TolvaxCollisionInfoRecord info;
        TolvaxCollisionGetInfo(tree, &info);
        EXPECT_EQ(info.parameters.ints[1], 0);
        EXPECT_FLOAT_EQ(CastDown(tree, 0.5f, 0.5f, 2.0f, -2.0f), 1.2f);
    }
}

// ---- convex hulls from meshes ----

TEST(ConvexHullFromMesh, HullHasTheMeshVolumeWhereTheMeshWas)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    const float low[3] = {5, 6, 7}, high[3] = {7, 9, 11};
    BuildBox(mesh, low, high);
    Collision hull(TolvaxCreateConvexHullFromMesh(world, mesh, 0.01f, 3));
    ASSERT_NE(hull.Get(), nullptr);
    EXPECT_EQ(TolvaxCollisionGetType(hull), 8);
    EXPECT_EQ(TolvaxCollisionGetUserID(hull), 3);
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(hull), 24.0f, 1e-3f);
    // The hull sits about the box centre, and the collision's matrix carries it there.
    float matrix[16];
    TolvaxCollisionGetMatrix(hull, matrix);
    EXPECT_NEAR(matrix[12], 6.0f, 1e-5f);
    EXPECT_NEAR(matrix[13], 7.5f, 1e-5f);
    EXPECT_NEAR(matrix[14], 9.0f, 1e-5f);
    EXPECT_NEAR(CastDown(hull, 6.5f, 8.0f, 10.0f, 8.0f), 0.5f, 1e-4f);
    float boxLow[3], boxHigh[3];
    TolvaxCollisionCalculateAABB(hull, kIdentity, boxLow, boxHigh);
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(boxLow[k], low[k], 0.07f);
        EXPECT_NEAR(boxHigh[k], high[k], 0.07f);
    }
}

TEST(ConvexHullFromMesh, MeshesWithoutVolume)
{
    World world;
    struct Case
    {
        const char* name;
        std::vector<float> positions;
        std::vector<int> counts, indices;
        bool hull;
    };
    const Case cases[] = {
        {"one triangle", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, {3}, {0, 1, 2}, false},
        {"collinear", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {3, 3}, {0, 1, 2, 0, 2, 3}, false},
        // A flat square is thickened into a plate 0.1 thick, as the hull shape does with flat clouds.
        {"flat square", {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0}, {4}, {0, 3, 2, 1}, true},
    };
    for (const Case& c : cases)
    {
        Mesh mesh(TolvaxMeshCreate(world));
        BuildFromLists(mesh, c.positions, c.counts, c.indices);
        ASSERT_GT(TolvaxMeshGetTotalFaceCount(mesh), 0) << c.name;
        Collision hull(TolvaxCreateConvexHullFromMesh(world, mesh, 0.01f, 0));
        EXPECT_EQ(hull.Get() != nullptr, c.hull) << c.name;
        if (hull.Get())
        {
            EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(hull), 0.1f, 1e-3f) << c.name;
        }
    }
}

// ---- the rest of the interface ----

TEST(MeshShapesInterface, NullHandlesAndIndirectStreams)
{
    World world;
    EXPECT_EQ(TolvaxMeshCreateFromCollision(nullptr), nullptr);
    EXPECT_EQ(TolvaxCreateTreeCollisionFromMesh(world, nullptr, 0), nullptr);
    EXPECT_EQ(TolvaxCreateConvexHullFromMesh(world, nullptr, 0.01f, 0), nullptr);

    Mesh cube(TolvaxMeshCreate(world));
    BuildCube(cube, nullptr);
    int counts[4] = {5, 6, 7, 8};
    float buffer[64] = {};
    int indices[64] = {};
    TolvaxMeshGetIndirectVertexStreams(cube, 12, buffer, indices, &counts[0], 12, buffer, indices, &counts[1], 8, buffer, indices,
                                       &counts[2], 8, buffer, indices, &counts[3]);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(counts[i], 5 + i);
    for (int i = 0; i < 64; i++)
        EXPECT_TRUE(buffer[i] == 0.0f && indices[i] == 0);
    TolvaxMeshGetIndirectVertexStreams(cube, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                       0, nullptr, nullptr, nullptr);
}
