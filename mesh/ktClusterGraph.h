#pragma once

#include "core/ktFaceSoupTree.h"
#include "core/ktHull3d.h"
#include "core/ktList.h"
#include "core/ktMaxHeap.h"
#include "core/ktVector.h"
#include "mesh/ktMeshScratch.h"

#include <cstdint>

class ktFaceSoupBuilder;
class ktMesh;
class ktClusterNode;
struct ktEdge;

/// Called with the share of the work done, from 0 to 1.
using ktProgressCallback = void (*)(float progress);

/// A candidate merge of two neighbouring clusters; both clusters are cleared once the candidate
/// is out of date, and it then waits in the heap until it is popped or dropped.
struct ktClusterCostNode
{
    ktClusterNode* mA;
    ktClusterNode* mB;
    int32_t mItemA;
    int32_t mItemB;
    double mArea;
    double mConcavity;

    bool IsStale() const { return !mA || !mB; }
};
using ktClusterCostLink = ktListNode<ktClusterCostNode>;

/// A cluster's record of one neighbour: 1.0 for one that shares an edge, 0.5 for one that an
/// inside ray found across the mesh.
struct ktClusterNeighbour
{
    ktClusterNode* mCluster;
    double mWeight;
    ktClusterCostLink* mCost;
    int64_t mMark;
};

/// One convex face of a cluster, named by its first half-edge.
struct ktClusterFace
{
    ktEdge* mEdge;
    double mArea;
    ktVector4d mNormal;
};

/// A group of faces that the clustering treats as one piece so far.
class ktClusterNode : public ktAllocated
{
public:
    explicit ktClusterNode(ktMemoryAllocator* allocator) : mNeighbours(allocator), mFaces(allocator) {}

    /// The record naming the other cluster, or null.
    ktListNode<ktClusterNeighbour>* FindNeighbour(const ktClusterNode* other) const;

    ktList<ktClusterNeighbour> mNeighbours;
    ktList<ktClusterFace> mFaces;
    int32_t mId = 0;
    int32_t mItem = -1;
    double mArea = 0.0;
    double mLastCost = 0.0;
    /// The cluster's node in the graph's cluster list.
    ktListNode<ktClusterNode*>* mLink = nullptr;
};

/// A node of the merge tree: the faces below it and the concavity of the merge that made it. The
/// children are deleted with the tree, not by the item.
class ktClusterItem : public ktAllocated
{
public:
    explicit ktClusterItem(ktMemoryAllocator* allocator) : mFaces(allocator) {}

    bool IsLeaf() const { return !mFirst; }

    double mValue = 0.0;
    ktList<ktEdge*> mFaces;
    ktClusterItem* mFirst = nullptr;
    ktClusterItem* mSecond = nullptr;
};

/// The convex hull of one candidate pair's vertices.
class ktClusterHull : public ktHull3d
{
public:
    ktClusterHull(ktMemoryAllocator* allocator, const double* points, int strideInBytes, int count)
        : ktHull3d(allocator, points, strideInBytes, count, 0.0)
    {
    }
    bool HasFaces() const { return GetFirst() != nullptr; }
};

/// Hierarchical clustering of a mesh's faces into nearly convex groups: neighbours (across an
/// edge, or facing each other across the inside) merge cheapest first, and the tree of merges is
/// cut at its most concave merges into the requested number of pieces. The face soup base answers
/// the inside rays.
class ktClusterGraph : public ktFaceSoupTree
{
public:
    /// Polygonizes the mesh and makes one cluster per face with its neighbours. The candidate heap
    /// starts with room for the half-edge count + 2048 candidates, or for heapCapacity when it is
    /// positive, and grows when more are alive.
    ktClusterGraph(ktMesh& mesh, double insideDistanceFactor, ktProgressCallback progress, int heapCapacity = 0);
    ~ktClusterGraph() override;

    /// A candidate for every neighbouring pair.
    void InitialCosts(ktMesh& mesh);
    /// Merges until no candidate is left, then cuts the merge tree into at most maxCount pieces.
    void MergeAll(ktMesh& mesh, double maxConcavity, int maxCount);
    /// One layer per piece, each the hull of the piece's corners with at most maxVertices vertices;
    /// null when out of memory.
    ktMesh* MakeOutput(ktMesh& mesh, int maxVertices);

    /// How far below the hull the triangle lies along its unit normal, tested on the triangle and
    /// on up to four smaller pieces of it.
    static double TriangleConcavity(const ktVector4d* triangle, const ktVector4d& unitNormal, const ktClusterHull& hull);

    int GetClusterCount() const { return mClusters.GetCount(); }
    const ktList<ktClusterNode*>& GetClusters() const { return mClusters; }
    int GetPieceCount() const { return mPieces.GetCount(); }
    const ktList<ktClusterItem*>& GetPieces() const { return mPieces; }
    int GetMergeCount() const { return mMergeCount; }
    int GetCandidateCount() const { return mHeap.GetCount(); }

private:
    using CandidateHeap = ktMaxHeap<ktClusterCostLink*>;

    /// A candidate pushed to the heap, or null for a flat pair or a pair without a hull.
    ktClusterCostLink* EdgeCost(ktMesh& mesh, ktClusterNode* a, ktClusterNode* b, double weight);
    void Merge(ktClusterCostLink* cost, ktMesh& mesh, double poppedCost);
    /// Whether every corner of the clusters' faces lies on A's first plane.
    bool IsFlatPair(ktMesh& mesh, const ktClusterNode* a, const ktClusterNode* b) const;
    /// Rays from the cluster's face inward: a cluster met within the reach becomes a neighbour.
    void FindInsideNeighbours(ktMesh& mesh, ktClusterNode* cluster, double reach);
    void AddInsideFaces(ktMesh& mesh, ktFaceSoupBuilder& builder, const ktClusterNode* cluster);
    void LinkNeighbours(ktClusterNode* a, ktClusterNode* b, double weight);
    void SetCost(ktClusterNode* a, ktClusterNode* b, ktClusterCostLink* cost);
    /// Drops the heap's out-of-date candidates and deletes them.
    void DropStaleCandidates();
    ktClusterItem* NewItem(ktClusterItem* first, ktClusterItem* second, double value, bool mayCollapse);
    /// Joins what is left of the forest into one tree and cuts it into pieces.
    void Split(int maxCount);
    /// Deletes the item and everything below it (without recursion: merge trees can be deep).
    static void DeleteTree(ktClusterItem* root);
    static int PolygonizeAndCount(ktMesh& mesh);

    ktMemoryAllocator* mAllocator;
    /// Faces of the polygonized mesh; set before the heap, whose capacity follows the graph.
    int mFaceCount;
    float mInvFaceCount = 0.0f;
    float mDiagonal = 0.0f;
    ktList<ktClusterNode*> mClusters;
    ktMeshScratch<int64_t> mVertexMarks;
    ktMeshScratch<ktVector4d> mHullPoints;
    /// The roots of the merge forest by slot; a merge empties its two slots and fills the next.
    ktMeshScratch<ktClusterItem*> mItems;
    int mNextItem = 0;
    CandidateHeap mHeap;
    ktList<ktClusterCostNode> mCosts;
    /// The pieces in the split's order; they belong to the tree in mItems.
    ktList<ktClusterItem*> mPieces;
    int mMergeCount = 0;
    int mHullCount = 0;
    int64_t mVisit = 0;
    ktProgressCallback mProgress;
    /// Cluster of each id, for the inside rays; null once merged away.
    ktMeshScratch<ktClusterNode*> mById;
};
