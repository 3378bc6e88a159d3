#pragma once

#include "core/ktScratchArray.h"
#include "core/ktVector.h"

#include <cfloat>

/// Every box of a hull build is grown by this much on x, y and z, so points on a box face are
/// inside it.
constexpr double kHullBoxPadding = double(0.001f);

/// One input point of a hull build: its coordinates (w is 0 for the 3D hull unless the caller
/// supplies a fourth double), the caller's index of the point, and whether it is a hull vertex.
struct ktHullPoint
{
    ktVector4d mPoint;
    int mIndex;
    int mUsed;
};

/// Fills the 32 unit directions of a once-subdivided octahedron (w = 0), ordered so the first
/// eight visit the eight octants before any octant is visited twice; returns 32.
int ktHullDirections(ktVector4d* outDirections);

/// The 13 sums u . p over the directions u with components in {-1, 0, 1} whose first nonzero
/// component is +1, in the order of 9 (ux + 1) + 3 (uy + 1) + (uz + 1) (slots 14 to 26 of a node's
/// support bounds; their opposites are slots 12 down to 0).
inline void ktHullDirectionSums(const double* p, double* outSums)
{
    const double sums[13] = {p[2],        p[1] - p[2],        p[1],        p[1] + p[2],
                             p[0] - p[1] - p[2], p[0] - p[1], p[0] - p[1] + p[2], p[0] - p[2],
                             p[0],        p[0] + p[2],        p[0] + p[1] - p[2], p[0] + p[1],
                             p[0] + p[1] + p[2]};
    for (int k = 0; k < 13; k++)
        outSums[k] = sums[k];
}

/// Kd-tree over the points of a hull build (3 or 4 coordinates) answering support queries: the
/// unused point farthest along a direction. Used points are dropped from the leaves as searches
/// meet them and emptied leaves are cut out, so later searches walk a smaller tree.
template <int kDimension>
class ktHullPointTree
{
public:
    static_assert(kDimension == 3 || kDimension == 4, "hulls are built in three or four dimensions");
    static constexpr int kLeafSize = 8;

    /// A box of the tree; inner nodes have both children, leaves neither.
    struct Node
    {
        ktVector4d mMin;
        ktVector4d mMax;
        Node* mLeft;
        Node* mRight;
        Node* mParent;
        int mCount;
        int mIndices[kLeafSize];
        /// Upper bounds of u . p over the node's points for the 26 directions u with components
        /// in {-1, 0, 1}, at slot 9 (ux + 1) + 3 (uy + 1) + (uz + 1), rounded up to float; slot 13
        /// is unused. A support search bounds a node from three of them (3D trees only).
        float mSupport[27];
    };

    /// Sorts the records in ascending lexicographic order of their coordinates and keeps the
    /// first of each run of equal ones; returns the number of distinct records, packed in front.
    static int SortAndMerge(ktHullPoint* points, int count);

    ktHullPointTree() = default;
    ktHullPointTree(const ktHullPointTree&) = delete;
    ktHullPointTree& operator=(const ktHullPointTree&) = delete;
    ~ktHullPointTree();

    /// Builds the tree over count records, reordering them in place; it keeps reading their
    /// used flags until it is destroyed. False when memory runs out or count is below 1.
    bool Build(ktHullPoint* points, int count);

    /// Reorders count records as Build would, without making the tree: records close in space
    /// end up close in the array. False when memory runs out.
    static bool Arrange(ktHullPoint* points, int count);

    /// The index of the unused record with the largest dot product with the direction, or -1
    /// when every record is used. With a floor, only records whose dot product exceeds it count:
    /// a caller that rejects anything lower gets the same answer from a much smaller walk.
    int Support(const ktVector4d& direction, double floor = -DBL_MAX);

    /// The root box, padded like every box of the tree.
    const ktVector4d& GetBoxMin() const { return mBoxMin; }
    const ktVector4d& GetBoxMax() const { return mBoxMax; }
    const Node* GetRoot() const { return mRoot; }

private:
    struct Chunk
    {
        Chunk* mNext;
        int mCapacity;
        int mUsed;
        Node* Nodes() { return reinterpret_cast<Node*>(this + 1); }
    };
    struct SearchEntry
    {
        Node* mNode;
        double mBound;
    };

    Node* NewNode(int firstChunkCapacity);
    /// The padded box of the records into the node, when there is one, and the split's sums, when asked.
    void ComputeBox(Node* node, int first, int count, double* sum, double* sumSquares) const;
    int Split(int first, int count, const double* sum, const double* sumSquares);
    void CutEmptyLeaf(Node* leaf);
    void ComputeSupports();

    ktHullPoint* mPoints = nullptr;
    ktScratchArray<SearchEntry> mStack;
    Chunk* mChunks = nullptr;
    Node* mRoot = nullptr;
    ktVector4d mBoxMin{};
    ktVector4d mBoxMax{};
};

using ktHullPointTree3d = ktHullPointTree<3>;
using ktHullPointTree4d = ktHullPointTree<4>;
