/*
 * Tests the box tree over a mesh's faces by filling it with random triangles and walking it after
 * insertions, removals and rebuilds. TriangleMesh supplies the mesh and one half-edge per
 * triangle; AddFace turns such a half-edge into a leaf, and that leaf is what RemoveLeaf takes
 * back. IsSoundTree walks down from the root and compares what it finds with the number of leaves
 * the test expects. The random generators have fixed seeds, so a failing sequence repeats.
 */
#include "MeshHost.h"

#include "mesh/ktMeshFaceTree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
/// A mesh of separate random triangles through the host interface, read as the engine class.
struct TriangleMesh
{
    explicit TriangleMesh(int count, unsigned seed = 5)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> place(-10.0f, 10.0f), size(0.05f, 1.0f);
        std::vector<float> positions;
        std::vector<int> counts, indices;
        for (int i = 0; i < count; i++)
        {
            const float x = place(random), y = place(random), z = place(random), s = size(random);
            // As s is positive, corner 0 holds the smallest x, y and z, corner 1 the largest x,
            // and corner 2 the largest y and z. OneFaceIsAPaddedRootLeaf reads the expected box
            // off these corners, so their order matters.
            positions.insert(positions.end(), {x, y, z, 0, x + s, y, z, 0, x, y + s, z + 0.5f * s, 0});
            counts.push_back(3);
            indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
        }
        TolvaxMeshBuildFromVertexListIndexList(mHandle, count, counts.data(), nullptr, positions.data(), 16, indices.data(), nullptr, 0,
                                               nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
        // Triangle i owns vertices 3i to 3i + 2, so keeping the corner whose origin divides by 3
        // picks one half-edge per face: triangle 2 has origins 6, 7 and 8 and is kept at 6.
        for (ktEdge* face = mMesh.GetFirstPoint(); face; face = mMesh.GetNextPoint(face))
            if (face->mOrigin % 3 == 0)
                mFaces.push_back(face);
    }

    // Members are initialised in the order they are declared: the handle needs the world, and the
    // reference needs the handle. Destruction runs the other way, so the handle goes before the
    // world.
    World mWorld;
    Mesh mHandle{TolvaxMeshCreate(mWorld)};
    ktMesh& mMesh = *reinterpret_cast<ktMesh*>(mHandle.Get());
    /// One half-edge per triangle.
    std::vector<ktEdge*> mFaces;
};

// Equal bounds count as held, since a parent's box may share sides with a child's. There is no
// tolerance, and w is not compared.
bool Contains(const ktMeshFaceTreeNode& outer, const ktMeshFaceTreeNode& inner)
{
    return outer.mMin.x <= inner.mMin.x && outer.mMin.y <= inner.mMin.y && outer.mMin.z <= inner.mMin.z &&
           outer.mMax.x >= inner.mMax.x && outer.mMax.y >= inner.mMax.y && outer.mMax.z >= inner.mMax.z;
}

/// Every box holds its children's, parent links match, and the counts add up.
::testing::AssertionResult IsSoundTree(const ktMeshFaceTree& tree, int leaves)
{
    // The nodes still to visit are kept in a list rather than on the call stack, so a deep,
    // unbalanced tree cannot exhaust it.
    std::vector<const ktMeshFaceTreeNode*> pending;
    if (tree.GetRoot())
    {
        if (tree.GetRoot()->mParent)
            return ::testing::AssertionFailure() << "the root has a parent";
        pending.push_back(tree.GetRoot());
    }
    int leafCount = 0, internalCount = 0;
    while (!pending.empty())
    {
        const ktMeshFaceTreeNode* node = pending.back();
        pending.pop_back();
        if (node->IsLeaf())
        {
            leafCount++;
            if (!node->mFace || node->mRight)
                return ::testing::AssertionFailure() << "a leaf without a face or with a child";
            continue;
        }
        internalCount++;
        for (const ktMeshFaceTreeNode* child : {node->mLeft, node->mRight})
        {
            if (!child || child->mParent != node)
                return ::testing::AssertionFailure() << "a child does not name its parent";
            if (!Contains(*node, *child))
                return ::testing::AssertionFailure() << "a box does not hold its child";
            pending.push_back(child);
        }
    }
    // A binary tree whose inner nodes all have two children has one inner node fewer than leaves:
    // 400 leaves need 399. An empty tree is exempt, as the rule would ask for -1. The tree's own
    // count must match the walk, which shows up nodes that are still counted but no longer
    // reachable.
    if (leafCount != leaves || internalCount != tree.GetInternalNodeCount() || (leaves && internalCount != leaves - 1))
        return ::testing::AssertionFailure() << leafCount << " leaves, " << internalCount << " internal nodes, map "
                                             << tree.GetInternalNodeCount();
    return ::testing::AssertionSuccess();
}
}

TEST(MeshFaceTree, OneFaceIsAPaddedRootLeaf)
{
    TriangleMesh mesh(1);
    ktMeshFaceTree tree(&mesh.mMesh);
    tree.Build();
    const ktMeshFaceTreeNode* root = tree.GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->IsLeaf());
    const ktMeshVertex* v = mesh.mMesh.GetVertices();
    // The box is 0.1 wider than the triangle on each side. The sum is made in double and then
    // narrowed, as the vertices are doubles and the box holds floats.
    EXPECT_FLOAT_EQ(root->mMin.x, float(v[0].mX - 0.1));
    EXPECT_FLOAT_EQ(root->mMax.x, float(v[1].mX + 0.1));
    EXPECT_FLOAT_EQ(root->mMax.z, float(v[2].mZ + 0.1));
    EXPECT_EQ(root->mMin.w, 0.0f);
}

TEST(MeshFaceTree, TwoFacesShareOneNodeAndRemovingOneLeavesTheOther)
{
    TriangleMesh mesh(2);
    ktMeshFaceTree tree(&mesh.mMesh);
    ktMeshFaceTreeNode* first = tree.AddFace(mesh.mFaces[0]);
    ktMeshFaceTreeNode* second = tree.AddFace(mesh.mFaces[1]);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(IsSoundTree(tree, 2));
    EXPECT_EQ(first->mParent, tree.GetRoot());
    EXPECT_EQ(second->mParent, tree.GetRoot());
    // Nothing to rotate: one pass, and the cost stays.
    const float cost = tree.GetTotalCost();
    EXPECT_EQ(tree.ImproveFitness(), 1);
    EXPECT_EQ(tree.GetTotalCost(), cost);

    // With one leaf gone the shared parent has no purpose, so the other leaf must become the root
    // itself, as the same node and with its parent link cleared.
    tree.RemoveLeaf(first);
    EXPECT_EQ(tree.GetRoot(), second);
    EXPECT_EQ(second->mParent, nullptr);
    EXPECT_TRUE(IsSoundTree(tree, 1));
}

TEST(MeshFaceTree, RandomInsertionsAndRemovalsKeepEveryBoxAroundItsChildren)
{
    TriangleMesh mesh(400);
    ktMeshFaceTree tree(&mesh.mMesh);
    std::mt19937 random(11);
    std::vector<ktMeshFaceTreeNode*> leaves;
    std::vector<ktEdge*> free = mesh.mFaces;
    for (int round = 0; round < 3000; round++)
    {
        // Two draws in three add a face, so the tree fills up over the rounds. The two lists
        // together hold all 400 faces, so the other branch always finds a leaf to remove.
        if (!free.empty() && (leaves.empty() || random() % 3 != 0))
        {
            const size_t pick = random() % free.size();
            leaves.push_back(tree.AddFace(free[pick]));
            ASSERT_NE(leaves.back(), nullptr);
            free[pick] = free.back();
            free.pop_back();
        }
        else
        {
            const size_t pick = random() % leaves.size();
            // The face is taken from the leaf before the removal, so the node is not read
            // afterwards.
            free.push_back(leaves[pick]->mFace);
            tree.RemoveLeaf(leaves[pick]);
            leaves[pick] = leaves.back();
            leaves.pop_back();
        }
        // The tree is checked on both sides of ImproveFitness, to tell damage by insertion or
        // removal from damage by the improvement. Round 0 runs it on a single leaf.
        if (round % 100 == 0)
        {
            ASSERT_TRUE(IsSoundTree(tree, int(leaves.size()))) << round;
            const float before = tree.GetTotalCost();
            tree.ImproveFitness();
            EXPECT_LE(tree.GetTotalCost(), before);
            ASSERT_TRUE(IsSoundTree(tree, int(leaves.size()))) << round;
        }
    }
    ASSERT_TRUE(IsSoundTree(tree, int(leaves.size())));
}

TEST(MeshFaceTree, BuildImprovesAndRebuildsAfterDeletingNodes)
{
    TriangleMesh mesh(1000);
    ktMeshFaceTree tree(&mesh.mMesh);
    for (ktEdge* face : mesh.mFaces)
        tree.AddFace(face);
    const float inserted = tree.GetTotalCost();
    tree.DeleteNodes();
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_TRUE(IsSoundTree(tree, 0));
    tree.Build();
    EXPECT_TRUE(IsSoundTree(tree, 1000));
    // Plain insertion of the same faces is the yardstick: Build has to end strictly cheaper, so it
    // must do more than insert them.
    EXPECT_LT(tree.GetTotalCost(), inserted);
    // A second build replaces the first rather than adding every face again.
    tree.Build();
    EXPECT_TRUE(IsSoundTree(tree, 1000));
    EXPECT_TRUE(tree.AlwaysTrue());
}
