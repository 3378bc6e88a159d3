#pragma once

#include "core/ktMaxHeap.h"
#include "core/ktScratchArray.h"
#include "core/ktTree.h"
#include "core/ktVector.h"

#include <algorithm>
#include <cstdint>

class ktOrientedBox;
struct ktEdge;
using ktEdgeNode = ktTreeKeyedNode<ktEdge, uint64_t>;

/// One half-edge of a ktEdgeGraph; it lives inside its map node, so the graph owns it.
struct ktEdge
{
    int32_t mOrigin = 0;
    /// Positive: the face this half-edge borders; -1: the open side of a border edge.
    int32_t mFaceId = -1;
    /// Given per corner when the face is added; a mesh keeps its point index in the low word.
    uint64_t mUserData = 0;
    ktEdge* mNext = nullptr;
    ktEdge* mPrev = nullptr;
    ktEdge* mTwin = nullptr;
    /// Visit mark; 64 bits so that the graph's counter never wraps into stale answers.
    int64_t mMark = 0;
    /// The map node that holds this half-edge.
    ktEdgeNode* mNode = nullptr;

    /// The end vertex, read from the key (valid before twins and links exist).
    int32_t GetEnd() const;
    uint64_t GetKey() const;
};

/// Half-edge polygon mesh keyed by vertex pairs (origin in the high word, end in the low word); it
/// holds connectivity only, and operations that need geometry take the caller's doubles and stride.
class ktEdgeGraph : public ktTree<ktEdge, ktTreeKey64>
{
public:
    /// AddFace keeps its repeated-pair test in a fixed list; longer faces are refused.
    static constexpr int kMaxFaceCorners = 1024;

    explicit ktEdgeGraph(ktMemoryAllocator* allocator);
    /// Rebuilds the other graph's faces (face ids and user data kept) from its allocator.
    ktEdgeGraph(const ktEdgeGraph& other);
    /// The same copy with the nodes taken from another allocator.
    ktEdgeGraph(ktMemoryAllocator* allocator, const ktEdgeGraph& other);
    ktEdgeGraph& operator=(const ktEdgeGraph&) = delete;
    ~ktEdgeGraph() override = default;

    static uint64_t MakeKey(int32_t origin, int32_t end) { return ktTreeKey64::Make(origin, uint32_t(end)); }

    /// Adds one face loop with a new face id and returns the half-edge leaving the first corner.
    /// Null, with nothing added, for a repeated or reversed pair, equal neighbours, a half-edge the
    /// graph already holds, fewer than 3 or more than kMaxFaceCorners corners, or no memory.
    ktEdge* AddFace(int count, const int32_t* indices, const uint64_t* userData = nullptr);
    /// Pairs twins and closes every open border with boundary half-edges linked into loops.
    void EndFace();

    ktEdge* FindEdge(int32_t origin, int32_t end) const;
    /// An unlinked half-edge (face id -1, user data 0); null when origin equals end or the key exists.
    ktEdge* InsertHalfEdge(int32_t origin, int32_t end);
    /// Re-keys the half-edge and sets its origin; refused (false, nothing changed) when the new key
    /// is already held by another half-edge or joins a vertex to itself.
    bool MoveEdge(ktEdge* edge, int32_t newOrigin, int32_t newEnd);
    /// Gives every half-edge of the edge's vertex ring the new origin and re-keys it and its twin;
    /// refused (false, nothing changed) when any new key is already in use.
    bool SetVertexRingOrigin(ktEdge* edge, int32_t vertex);
    /// Joins the origins of a and b (one loop) by an edge pair; returns the half-edge from b's
    /// origin to a's origin, or null when the edge exists or a and b are not in one loop.
    ktEdge* SplitFace(ktEdge* a, ktEdge* b);
    /// Splits the edge pair at a new vertex and returns the half-edge from the old origin to it;
    /// null when the vertex is already joined to either end.
    ktEdge* InsertVertexOnEdge(int32_t vertex, ktEdge* edge);
    /// Unlinks the half-edge and its twin from their loops and deletes both.
    void RemoveEdge(ktEdge* edge);
    /// Opens the face and deletes the edges left without any face.
    void RemoveFace(ktEdge* edge);
    /// Removes every face whose area is below the tolerance.
    void RemoveDegenerateFaces(const double* vertices, int strideInBytes, double tolerance);
    /// Turns the diagonal shared by two triangles; false, with nothing changed, when refused.
    bool FlipEdge(ktEdge* edge);
    /// Merges the edge's origin vertex into its end vertex; returns a half-edge leaving the kept
    /// vertex, or null when refused.
    ktEdge* CollapseEdge(ktEdge* edge);
    /// Copies the next connected piece of faces not taken in the current pass into the destination.
    bool ExtractNextSegment(ktEdgeGraph& destination);

    /// Number of face loops with face id >= 0.
    int GetFaceCount();
    /// Unnormalised normal (twice the vector area) of the edge's loop, w = 0.
    ktVector4d CalculateFaceNormal(const ktEdge* edge, const double* vertices, int strideInBytes) const;
    /// Box around the graph's vertices, fitted to the triangles of their hull, or to the graph's own
    /// faces fanned from their first corners when the vertices are flat; the empty box for fewer
    /// than three vertices.
    ktOrientedBox CalculateOrientedBox(const double* vertices, int strideInBytes);

    int GetEdgeCount() const { return GetCount(); }
    ktEdge* GetFirstEdge() const;
    /// The next half-edge in key order, or null after the last.
    static ktEdge* GetNextEdge(const ktEdge* edge);
    /// Deletes every half-edge; the counters are kept.
    void RemoveAllEdges() { RemoveAll(); }

    /// A fresh visit mark: no half-edge carries it yet.
    int64_t NewMark() { return ++mMarkCounter; }
    int64_t GetMarkCounter() const { return mMarkCounter; }
    void SetMarkCounter(int64_t mark) { mMarkCounter = mark; }
    int64_t GetSegmentStartMark() const { return mSegmentStartMark; }
    /// Opens a pass of ExtractNextSegment: everything visited from now on counts as taken.
    void BeginSegmentPass() { mSegmentStartMark = NewMark(); }
    int32_t GetFaceIdCounter() const { return mFaceIdCounter; }
    void SetFaceIdCounter(int32_t counter) { mFaceIdCounter = counter; }
    /// Makes second follow first in a loop.
    static void Link(ktEdge* first, ktEdge* second)
    {
        first->mNext = second;
        second->mPrev = first;
    }
    /// Stamps every half-edge of the edge's loop.
    static void MarkLoop(ktEdge* edge, int64_t mark);
    static int GetLoopCount(const ktEdge* edge);
    /// The vertex of an index in a caller's double array (x, y, z first), w = 0.
    static ktVector4d GetVertex(const double* vertices, int strideInBytes, int32_t index)
    {
        return ktVector4d(reinterpret_cast<const double*>(reinterpret_cast<const char*>(vertices) + size_t(index) * size_t(strideInBytes)), 0.0);
    }

    // Triangulation and convex partition. Both rebuild the faces they touch without user data and
    // with new face ids.
    using EarHeap = ktMaxHeap<ktEdge*>;
    /// Cuts every face of more than three corners into triangles and makes every flat region
    /// Delaunay; a face that cannot be cut goes to the leftover graph (faces added, not closed) or
    /// is dropped when there is none.
    void Triangulate(const double* vertices, int strideInBytes, ktEdgeGraph* leftover);
    /// Ear clipping of one face; a face it cannot finish keeps its uncut part.
    void TriangulateFace(ktEdge* face, const double* vertices, int strideInBytes);
    /// Clips ears until the loop is a triangle: null when the face was cut completely, else a
    /// half-edge of the part left (a face without a normal, or one whose every ear is blocked).
    ktEdge* ClipEars(ktEdge* face, const double* vertices, int strideInBytes, EarHeap& heap, ktVector4d* outNormal);
    /// The tip half-edge of the best unblocked ear (its origin is the tip), or null.
    ktEdge* ChooseEar(ktEdge* face, const double* vertices, int strideInBytes, EarHeap& heap, const ktVector4d& unitNormal);
    /// Moves the flat region around the seed face into the region graph (closed) and removes it,
    /// with the flat-less faces met on the way, from this graph.
    void ExtractCoplanarRegion(ktEdgeGraph& region, ktEdge* seed, const double* vertices, int strideInBytes);
    /// On a region graph of triangles with one boundary loop: Delaunay flips in the region's plane.
    void MakeRegionDelaunay(const double* vertices, int strideInBytes);
    /// The flip loop over the interior edges fanned between the listed face-side border half-edges
    /// (boundaryCount entries, the last repeating the first).
    void FlipToDelaunay(const double* vertices, int strideInBytes, const ktVector4d& normal, int boundaryCount, ktEdge* const* boundary);
    /// Regions extracted one by one, made Delaunay and gathered again as this graph's faces.
    void RetriangulateCoplanarRegions(const double* vertices, int strideInBytes);
    /// On a region graph: removes border vertices on a straight stretch of border, merging the faces
    /// around each only when the merged face stays convex.
    void RemoveCollinearBoundaryVertices(const double* vertices, int strideInBytes);
    /// One half-edge of every edge with faces on both sides, in key order.
    int CollectInteriorEdges(ktScratchArray<ktEdge*>& outEdges);
    /// Convex partition of the whole graph: triangulated, cleaned, thinned by edge collapse and
    /// merged region by region into convex faces; faces that cannot be cut go to the leftover graph.
    void MergeIntoConvexFaces(const double* vertices, int strideInBytes, ktEdgeGraph* leftover);
    /// AddFace, removing the later copy of the first repeated index after each refusal; the count
    /// and indices are updated in place. Null when no repeat is left to remove or fewer than three
    /// corners remain.
    ktEdge* AddFaceRemovingRepeats(int& ioCount, int32_t* ioIndices);

    /// Calls visit(corner count, corners) once for every face loop (face id >= 0) of at least three
    /// corners, gathered in the caller's list.
    template <class Visit>
    void ForEachFaceLoop(ktScratchArray<int32_t>& corners, Visit visit);
    /// Cuts a polygon of count corners into fan pieces of at most limit corners: visit(first, last)
    /// for each piece (corner 0, then corners first to last), consecutive pieces sharing a side. A
    /// polygon within the limit is one piece; false when a visit fails.
    template <class Visit>
    static bool ForEachFanPiece(int count, int limit, Visit visit);

    /// Thins a triangulated graph by half-edge collapses whose quadric error stays below tolerance,
    /// the best-shaped result first. Vertices never move; every user data word ends as 0.
    void OptimizeByEdgeCollapse(const double* vertices, int strideInBytes, double tolerance);
    /// -1 when collapsing the half-edge's origin into its end is refused, else the quality of the
    /// triangles it leaves, in (0, 1]. The points are the 32-byte work points.
    double CollapseCost(const ktVector4d* points, const ktEdge* edge) const;

protected:
    /// Adds the other graph's faces (face ids and user data kept), closes the graph and takes the
    /// other's face id counter.
    void CopyFaces(const ktEdgeGraph& other);
    /// Adds a loop without the pair tests of AddFace (for loops copied from a valid graph); null,
    /// with nothing added, when a key is held already or memory runs out.
    ktEdge* AddLoop(int count, const int32_t* indices, const uint64_t* userData, int32_t faceId);
    /// A new unlinked half-edge, or null when the key exists or memory runs out.
    ktEdge* CreateEdge(int32_t origin, int32_t end, int32_t faceId, uint64_t userData);
    void DeleteEdge(ktEdge* edge);
    /// Adds every face loop of more than two corners to the destination, corners only.
    void CopyFaceLoopsTo(ktEdgeGraph& destination);
    /// The smallest key of every face, in key order: the faces' order when scanned from the start.
    void CollectFaceKeys(ktScratchArray<uint64_t>& outKeys);
    /// Replaces this graph's half-edges by copies of the other graph's faces.
    void TakeFacesFrom(const ktEdgeGraph& other);
    /// Takes the graph apart region by region, makes each Delaunay and gathers the regions' faces
    /// again, merged into convex faces first when asked.
    void RebuildByRegions(const double* vertices, int strideInBytes, bool mergeConvex);
    /// On a Delaunay region graph: merges its faces into convex faces and adds them to the output.
    void MergeRegionInto(ktEdgeGraph& output, const double* vertices, int strideInBytes);
    /// CollapseEdge that first unlinks, from the record table, the records the deleted half-edges'
    /// user data names (record index + 1).
    ktEdge* CollapseEdgeQueued(ktEdge* edge, ktEdge** ioRecords);

private:
    /// One side of a collapsed edge: a triangle's two other edges fold into one pair, a longer
    /// loop just loses the half-edge.
    void CloseCollapsedSide(ktEdge* edge, bool triangle);
    /// Walks from the edge's twin around its end vertex to the free boundary half-edge ending there.
    ktEdge* FindBoundaryPredecessor(ktEdge* boundary) const;

    int64_t mSegmentStartMark = 0;
    int64_t mMarkCounter = 0;
    int32_t mFaceIdCounter = 0;
};

inline uint64_t ktEdge::GetKey() const { return mNode->GetKey(); }
inline int32_t ktEdge::GetEnd() const { return int32_t(ktTreeKey64::Low(mNode->GetKey())); }

template <class Visit>
bool ktEdgeGraph::ForEachFanPiece(int count, int limit, Visit visit)
{
    for (int first = 1; first < count - 1;)
    {
        const int last = std::min(first + limit - 2, count - 1);
        if (!visit(first, last))
            return false;
        first = last;
    }
    return true;
}

template <class Visit>
void ktEdgeGraph::ForEachFaceLoop(ktScratchArray<int32_t>& corners, Visit visit)
{
    const int64_t mark = NewMark();
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 || edge->mMark == mark)
            continue;
        corners.Clear();
        ktEdge* corner = edge;
        bool complete = true;
        do
        {
            corner->mMark = mark;
            complete = complete && corners.Push(corner->mOrigin);
            corner = corner->mNext;
        } while (corner && corner != edge);
        if (complete && corners.GetCount() >= 3)
            visit(corners.GetCount(), corners.GetData());
    }
}
