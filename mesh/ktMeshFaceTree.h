#pragma once

#include "core/ktTree.h"
#include "core/ktVector.h"

class ktMesh;
struct ktEdge;

/// One box of a ktMeshFaceTree: a leaf holds a face, an internal node two children.
struct ktMeshFaceTreeNode : public ktAllocated
{
    ktVector mMin;
    ktVector mMax;
    /// hy (hx + hz) + hx hz over the half sizes.
    float mCost = 0.0f;
    /// The first half-edge of the face's loop; null for internal nodes.
    ktEdge* mFace = nullptr;
    ktMeshFaceTreeNode* mLeft = nullptr;
    ktMeshFaceTreeNode* mRight = nullptr;
    ktMeshFaceTreeNode* mParent = nullptr;
    /// The fitness map's key: creation order, so that rotation passes run in the same order on
    /// every run, whatever addresses the allocator hands out.
    uint64_t mSerial = 0;

    bool IsLeaf() const { return mLeft == nullptr; }
    void SetBox(const ktVector& minimum, const ktVector& maximum);
    static float Cost(const ktVector& minimum, const ktVector& maximum);
    static float UnionCost(const ktMeshFaceTreeNode& a, const ktMeshFaceTreeNode& b);
};

/// Incremental tree of axis-aligned boxes over the faces of one mesh, improved by local
/// rotations; the mesh intersection overlaps two of them to find candidate face pairs. Building
/// stamps the mesh's visit marks, so no other reader may walk the mesh meanwhile.
class ktMeshFaceTree
{
public:
    /// Leaves are widened by this on every side.
    static constexpr double kLeafPadding = 0.10000000149011612;
    /// ImproveFitness goes on while a pass lowers the total cost below this share of the last one.
    static constexpr double kFitnessGain = 0.949999988079071;

    explicit ktMeshFaceTree(ktMesh* mesh);
    ktMeshFaceTree(const ktMeshFaceTree&) = delete;
    ktMeshFaceTree& operator=(const ktMeshFaceTree&) = delete;
    virtual ~ktMeshFaceTree();

    /// Replaces the tree with a leaf for every face (face id > 0), then improves it.
    virtual void Build();
    /// Deletes every node; the tree is empty afterwards.
    virtual void DeleteNodes();
    virtual bool AlwaysTrue() const { return true; }

    /// Inserts a leaf for the face's loop; null when out of memory.
    ktMeshFaceTreeNode* AddFace(ktEdge* face);
    /// Takes the leaf and its parent out; the sibling moves up.
    void RemoveLeaf(ktMeshFaceTreeNode* leaf);
    /// Rotation passes while they pay; returns how many passes ran.
    int ImproveFitness();
    /// One local rotation of the internal node with its parent when that is cheaper.
    void Rotate(ktMeshFaceTreeNode* node);
    /// Sum of the costs of the internal nodes.
    float GetTotalCost() const;

    ktMeshFaceTreeNode* GetRoot() const { return mRoot; }
    ktMesh* GetMesh() const { return mMesh; }
    int GetInternalNodeCount() const { return mFitness.GetCount(); }

private:
    ktMeshFaceTreeNode* NewNode();

    ktMesh* mMesh;
    ktMeshFaceTreeNode* mRoot = nullptr;
    ktTree<ktMeshFaceTreeNode*, ktTreeKey64> mFitness;
    uint64_t mNextSerial = 0;
};
