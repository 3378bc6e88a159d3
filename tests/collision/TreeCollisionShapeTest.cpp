#include "collision/ktCollisionConvexPolygon.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionTree.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktPolygonQuery.h"
#include "collision/ktShapeCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
/// A shape cache of its own allocator, and a tree collision built from the faces given.
struct TreeFixture : ::testing::Test
{
    ktMemoryAllocator allocator;
    ktShapeCache cache{&allocator};

    ktCollisionInstance* Tree(const std::vector<std::vector<float>>& faces, int32_t attribute = 0)
    {
        ktCollisionTree* tree = new (cache.GetShapeAllocator()) ktCollisionTree(cache.GetShapeAllocator());
        tree->BeginBuild();
        for (const auto& face : faces)
            tree->AddFace(int(face.size() / 3), face.data(), 12, attribute);
        tree->EndBuild(false);
        return cache.AdoptUncachedShape(tree, 0);
    }
    static const ktCollisionTree& Shape(const ktCollisionInstance* instance)
    {
        return *static_cast<const ktCollisionTree*>(instance->GetChild());
    }
    /// The faces the tree collects for the convex (placed at the tree's origin) in the box.
    static std::unique_ptr<ktPolygonQuery> Collect(const ktCollisionInstance* tree, const ktCollisionInstance* convex,
                                                   const ktVector& boxMin, const ktVector& boxMax)
    {
        auto query = std::make_unique<ktPolygonQuery>();
        query->mBoxMin = boxMin;
        query->mBoxMax = boxMax;
        query->mConvexInstance = convex;
        query->mMeshInstance = tree;
        query->mRelativeMatrix = ktIdentityMatrix();
        query->mSweep = ktVector(0, 0, 0, 0);
        Shape(tree).CollectCollidingFaces(*query);
        return query;
    }
};

/// The polygon of one face of the tree, loaded as the narrow phase loads it.
struct LoadedPolygon
{
    ktCollisionConvexPolygon polygon;
    explicit LoadedPolygon(const ktCollisionTree& tree) : polygon(tree.GetAllocator())
    {
        polygon.AddReference();
        const int32_t leaf = tree.GetRoot()->mLeft;
        EXPECT_TRUE(polygon.SetFace(tree.GetVertices(), 12, &tree.GetIndices()[ktFaceSoupTree::LeafOffset(leaf)],
                                    ktFaceSoupTree::LeafVertexCount(leaf), ktVector(1, 1, 1, 1)));
    }
};
}

TEST_F(TreeFixture, CollectionStopsAtTheFaceLimit)
{
    // 3000 small triangles under one box.
    std::vector<std::vector<float>> faces;
    for (int i = 0; i < 60; i++)
        for (int j = 0; j < 50; j++)
        {
            const float x = 0.02f * float(i), z = 0.02f * float(j);
            faces.push_back({x, 0, z, x, 0, z + 0.015f, x + 0.015f, 0, z});
        }
    ktCollisionInstance* tree = Tree(faces);
    ktCollisionInstance* box = cache.CreateBox(4, 1, 4, 0, ktIdentityMatrix());
    ASSERT_TRUE(tree && box);
    const auto query = Collect(tree, box, ktVector(-1, -1, -1, 0), ktVector(2, 1, 2, 0));
    // A triangle's record is 9 words: the word store fills before the face store, and no
    // record is cut.
    EXPECT_EQ(query->mFaceCount, ktPolygonQuery::kMaxFaceRecordWords / 9);
    EXPECT_EQ(query->mFaceRecordWordCount, 9 * query->mFaceCount);
    for (int i = 0; i < query->mFaceCount; i++)
        ASSERT_EQ(query->mFaceSizes[i], 3);
    EXPECT_EQ(query->mMeshShape, &Shape(tree));
    box->Release();
    tree->Release();
}

TEST_F(TreeFixture, TiedHitsAtASharedEdgeGoToTheFaceFacingTheRay)
{
    // Two faces meeting along the z axis: a flat one (x < 0) and one tilted up toward +x.
    ktCollisionInstance* tree = Tree({{-2, 0, -1, -2, 0, 1, 0, 0, 1, 0, 0, -1}, {0, 0, -1, 0, 0, 1, 2, 1, 1, 2, 1, -1}});
    ASSERT_TRUE(tree);
    // A ray straight down onto the shared edge: the flat face faces it more.
    ktRayHit hit{};
    const float t = Shape(tree).RayCast(ktVector(0, 1, 0, 0), ktVector(0, -1, 0, 0), hit, nullptr, nullptr);
    EXPECT_NEAR(t, 0.5f, 1e-5f);
    EXPECT_NEAR(hit.mNormal.y, 1.0f, 1e-5f);
    // Coming down from -x at 45 degrees, the tilted face faces it more.
    const float t2 = Shape(tree).RayCast(ktVector(-1, 1, 0, 0), ktVector(1, -1, 0, 0), hit, nullptr, nullptr);
    EXPECT_NEAR(t2, 0.5f, 1e-5f);
    EXPECT_NEAR(hit.mNormal.x, -1.0f / std::sqrt(5.0f), 1e-4f);
    tree->Release();
}

TEST_F(TreeFixture, PolygonPlaneCutsAndContactLimits)
{
    ktCollisionInstance* tree = Tree({{-50, 0, -50, -50, 0, 50, 50, 0, 0}}, 7);
    ASSERT_TRUE(tree);
    LoadedPolygon loaded(Shape(tree));
    ktCollisionConvexPolygon& polygon = loaded.polygon;
    ktVector points[kPlanePolygonCapacity];
    EXPECT_EQ(polygon.IntersectPlane(ktVector(0, 1, 0, 0), ktVector(0, 0, 0, 0), points), 3);
    // A plane through an edge at 85 degrees to the face cuts nothing.
    const float a = 85.0f * 3.14159265f / 180.0f;
    EXPECT_EQ(polygon.IntersectPlane(ktVector(std::sin(a), std::cos(a), 0, 0), ktVector(-50, 0, 0, 0), points), 0);

    // A box resting in the middle gets its bottom face, and never more points than there is room for.
    ktCollisionInstance* box = cache.CreateBox(1, 1, 1, 0, ktIdentityMatrix());
    ASSERT_TRUE(box);
    ktCollisionInstance faceInstance(*tree, &polygon);
    ktMatrix boxMatrix = ktIdentityMatrix();
    boxMatrix.mPosit = ktVector(-10, 0.49f, 0, 1);
    box->SetGlobalMatrix(boxMatrix);
    for (int capacity : {16, 3, 1})
    {
        SCOPED_TRACE(capacity);
        LoadedPolygon fresh(Shape(tree));
        ktCollisionInstance freshInstance(*tree, &fresh.polygon);
        ktContactPoint contacts[16];
        ktVector separating(1, 0, 0, 0);
        ktContactPairDescriptor pair;
        pair.mFirstInstance = &freshInstance;
        pair.mSecondInstance = box;
        pair.mPoints = contacts;
        pair.mCapacity = capacity;
        pair.mSeparatingNormal = &separating;
        pair.mRelativeMatrix = freshInstance.GetGlobalMatrix().Multiply(box->GetGlobalMatrix().Inverse());
        const int count = fresh.polygon.CalculateContacts(pair);
        EXPECT_EQ(count, std::min(capacity, 4));
        for (int i = 0; i < count; i++)
        {
            EXPECT_EQ(contacts[i].mAttribute[0], 7);
            EXPECT_NEAR(contacts[i].mNormal.y, 1.0f, 1e-5f);
            EXPECT_NEAR(contacts[i].mPenetration, 0.01f - 1.0f / 128.0f, 1e-4f);
        }
    }
    box->Release();
    tree->Release();
}

TEST_F(TreeFixture, BeamClipCutsALargeFaceAroundTheConvex)
{
    ktCollisionInstance* tree = Tree({{-100, 0, -100, -100, 0, 100, 100, 0, 100, 100, 0, -100}});
    ASSERT_TRUE(tree);
    LoadedPolygon loaded(Shape(tree));
    ktMatrix convex = ktIdentityMatrix();
    convex.mPosit = ktVector(30, 0.5f, 20, 1);
    loaded.polygon.ClipToBeam(ktIdentityMatrix().Multiply(convex.Inverse()), 16.0f);
    ASSERT_EQ(loaded.polygon.GetVertexListCount(), 4);
    for (int i = 0; i < 4; i++)
    {
        const ktVector& v = loaded.polygon.GetVertexList()[i];
        EXPECT_NEAR(std::fabs(v.x - 30.0f), 16.0f, 1e-3f);
        EXPECT_NEAR(std::fabs(v.z - 20.0f), 16.0f, 1e-3f);
    }
    tree->Release();
}

TEST_F(TreeFixture, NormalsAtEdgesKeepToTheEdgesCones)
{
    // A level square with a level triangle beyond its x = -1 edge and one folded down 45 degrees
    // beyond its x = 1 edge; its z edges are open.
    ktCollisionInstance* tree = Tree({{-1, 0, -1, -1, 0, 1, 1, 0, 1, 1, 0, -1}, {-1, 0, 1, -1, 0, -1, -3, 0, 0}, {1, 0, -1, 1, 0, 1, 2, -1, 0}});
    ktCollisionInstance* box = cache.CreateBox(8, 8, 8, 0, ktIdentityMatrix());
    ASSERT_TRUE(tree && box);
    const auto query = Collect(tree, box, ktVector(-4, -4, -4, 0), ktVector(4, 4, 4, 0));
    ASSERT_EQ(query->mFaceCount, 3);
    const int32_t* record = query->mFaceRecords;
    for (int i = 0; i < query->mFaceCount && query->mFaceSizes[i] != 4; i++)
        record += 2 * query->mFaceSizes[i] + 3;
    ktCollisionConvexPolygon square(tree->GetChild()->GetAllocator());
    square.AddReference();
    ASSERT_TRUE(square.SetFace(query->mVertices, 12, record, 4, ktVector(1, 1, 1, 1)));

    const float r = std::sqrt(0.5f);
    const struct
    {
        const char* name;
        ktVector normal, limited;
    } cases[] = {
        {"along the face", {0, 1, 0, 0}, {0, 1, 0, 0}},
        {"behind the face", {0, -1, 0, 0}, {0, 1, 0, 0}},
        {"past the level edge", {-0.6f, 0.8f, 0, 0}, {0, 1, 0, 0}},
        {"sideways at the level edge", {-1, 0, 0, 0}, {0, 1, 0, 0}},
        {"past the open edge", {0, 0.8f, 0.6f, 0}, {0, 1, 0, 0}},
        {"inside the fold's cone", {0.6f, 0.8f, 0, 0}, {0.6f, 0.8f, 0, 0}},
        {"beyond the fold's normal", {0.8f, 0.6f, 0, 0}, {r, r, 0, 0}},
        {"sideways at the fold", {1, 0, 0, 0}, {r, r, 0, 0}},
        // The corner of the fold and the open edge: the fold's cone takes the part across it.
        {"past the corner", {0.48f, 0.64f, 0.6f, 0}, {0.6f, 0.8f, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ktVector limited = square.LimitNormal(c.normal);
        EXPECT_NEAR(limited.x, c.limited.x, 1e-5f);
        EXPECT_NEAR(limited.y, c.limited.y, 1e-5f);
        EXPECT_NEAR(limited.z, c.limited.z, 1e-5f);
    }
    box->Release();
    tree->Release();
}
