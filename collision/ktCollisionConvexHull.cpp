/*
 * Turns a point cloud into a closed convex polyhedron of half-edges, and gives that polyhedron its
 * signature, ray cast, face walk and stream form. From points, the path is Build, BuildFromPoints
 * (hull, sliver removal, merging of coplanar faces in an edge graph), StorePolyhedron and
 * CollectFaces; from a stream, ReadFromStream checks index tables and hands finished arrays to the
 * second constructor. Both paths end in FinishPrimitive, which needs the vertex and half-edge
 * arrays and their counts in place. The face list points into the half-edge array, so that array
 * must stay where it is for the life of the shape.
 */
#include "collision/ktCollisionConvexHull.h"

#include "core/ktScratchBuffer.h"
#include "collision/ktStreamReader.h"
#include "core/ktEdgeGraph.h"
#include "core/ktHull3d.h"
#include "core/ktOrientedBox.h"
#include "core/ktScratchArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Faces whose unit normals agree this closely are one plane and merge into one polygon.
constexpr double kCoplanarDot = 0.99995;
// A merged face must still turn by this much (sine of the angle) at both ends of the removed edge.
constexpr double kMergeTurn = 0.001;
// The centre may lie this far above a face plane before the merged polyhedron counts as non-convex.
constexpr double kConvexSlack = 0.001;
// Twice a triangle's area, squared, below which it is a sliver whose far corner is dropped.
constexpr double kSliverArea2 = 1.0e-12;
// Flat input is thickened by this offset on both sides of its plane.
constexpr double kFlatOffset = 0.05;
// Compared with a face normal dotted with the ray segment. That normal is an unnormalised cross
// product, so the bound is an area times a length and not an angle.
constexpr float kParallelRay = 1.0e-8f;
// Compared with the ray's run along one box axis, so this one is a plain length.
constexpr float kParallelBoxRay = 1.0e-6f;

// The stride counts bytes, not floats, so the points may sit inside larger vertex records; only
// the first three floats at each step are read by the callers here.
const float* PointAt(const float* inPoints, int inStrideInBytes, int inIndex)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(inPoints) + size_t(inIndex) * size_t(inStrideInBytes));
}

// Reads a point with w forced to zero, so that whatever the array keeps in w cannot enter the
// differences, sums and dot products below.
ktVector4d At(const ktVector4d* inPoints, int32_t inIndex)
{
    const ktVector4d& p = inPoints[inIndex];
    return ktVector4d(p.x, p.y, p.z, 0.0);
}

/// Unit normal of the edge's loop: the fan of cross products about its origin, in double.
ktVector4d LoopNormal(const ktEdge* inEdge, const ktVector4d* inPoints, int inEdgeLimit)
{
    // Every triangle of the fan shares this corner. The cross products add up to a vector of twice
    // the loop's area, so large triangles outweigh thin ones and one nearly straight corner does
    // not spoil the direction.
    const ktVector4d p0 = At(inPoints, inEdge->mOrigin);
    ktVector4d sum(0.0, 0.0, 0.0, 0.0);
    const ktEdge* previous = inEdge->mNext;
    int steps = 0;
    // The step limit ends the walk even if the loop never comes back to its first edge.
    for (const ktEdge* corner = previous->mNext; corner != inEdge && steps < inEdgeLimit; corner = corner->mNext, steps++)
    {
        sum += (At(inPoints, previous->mOrigin) - p0).Cross(At(inPoints, corner->mOrigin) - p0);
        previous = corner;
    }
    // The small term keeps a loop of no area from dividing by zero: its normal comes out as zero,
    // and a zero normal can never pass the coplanar test.
    sum = sum * (1.0 / (sum.Length() + 1.0e-24));
    sum.w = 0.0;
    return sum;
}

// Signed sine of the turn made at the corner, positive when it is counter-clockwise about the
// normal. Going (0,0) to (1,0) to (1,1) about +z gives 1, a straight run gives 0 and a right turn
// is negative.
double TurnAbout(const ktVector4d& inFrom, const ktVector4d& inCorner, const ktVector4d& inTo, const ktVector4d& inNormal)
{
    const ktVector4d e1 = (inCorner - inFrom).Normalize();
    const ktVector4d e2 = (inTo - inCorner).Normalize();
    return e1.Cross(e2).Dot(inNormal);
}

/// One merge pass over the face graph; true when it merged anything.
bool MergeCoplanarFaces(ktEdgeGraph& ioGraph, const ktVector4d* inPoints)
{
    // A fresh mark makes every edge pair count as untested in this pass; testing one half marks
    // both, so a pair is looked at once.
    const int64_t mark = ioGraph.NewMark();
    bool merged = false;
    ktEdge* edge = ioGraph.GetFirstEdge();
    while (edge)
    {
        // Fetched before anything is removed, because the current edge may be gone by the end of
        // the step.
        ktEdge* following = ktEdgeGraph::GetNextEdge(edge);
        if (edge->mFaceId < 0 || edge->mMark == mark)
        {
            edge = following;
            continue;
        }
        ktEdge* twin = edge->mTwin;
        edge->mMark = mark;
        twin->mMark = mark;
        const int limit = ioGraph.GetEdgeCount();
        const ktVector4d normal = LoopNormal(edge, inPoints, limit);
        // A dot product of 0.99995 is an angle of about 0.57 degrees between the two face normals.
        if (normal.Dot(LoopNormal(twin, inPoints, limit)) > kCoplanarDot)
        {
            if (twin->mNext->mTwin->mNext == edge || twin == edge->mNext->mTwin->mNext)
            {
                // The faces also share the neighbouring edge: removing this one leaves the shared
                // vertex on a dangling edge pair, which goes too.
                ktEdge* forward = edge->mNext;
                // Both neighbours are taken before the removal, while the edge's own links can
                // still be read.
                ktEdge* backward = edge->mPrev;
                ioGraph.RemoveEdge(edge);
                // After the removal, an edge whose predecessor is its own twin hangs from a vertex
                // with no other edge. Removing it may leave the next one hanging in the same way,
                // so the loop eats a whole chain of shared edges.
                while (forward->mPrev == forward->mTwin)
                {
                    // The forward loop may be about to remove the very pair the backward loop
                    // would start from; clearing the pointer keeps the second loop off a removed
                    // edge.
                    if (backward == forward || backward == forward->mTwin)
                        backward = nullptr;
                    ktEdge* after = forward->mNext;
                    ioGraph.RemoveEdge(forward);
                    forward = after;
                }
                while (backward && backward->mNext == backward->mTwin)
                {
                    ktEdge* before = backward->mPrev;
                    ioGraph.RemoveEdge(backward);
                    backward = before;
                }
                merged = true;
                // The saved successor may have been among the removed edges, so the walk starts
                // over from the first edge. The marks stop the pairs already tested from being
                // tested again.
                edge = ioGraph.GetFirstEdge();
                continue;
            }
            // The edge runs from w to x. Once it is gone, the merged outline passes a, w, v at one
            // end and u, x, z at the other, and these are the two corners that must still turn.
            const ktVector4d w = At(inPoints, edge->mOrigin), x = At(inPoints, twin->mOrigin);
            const ktVector4d a = At(inPoints, edge->mPrev->mOrigin), v = At(inPoints, twin->mNext->mTwin->mOrigin);
            const ktVector4d u = At(inPoints, twin->mPrev->mOrigin), z = At(inPoints, edge->mNext->mTwin->mOrigin);
            // Without this test the merged polygon could get a straight or inward corner. The
            // limit of 0.001 is a turn of about 0.06 degrees. A pair that fails keeps its edge,
            // though its faces are nearly coplanar.
            if (TurnAbout(a, w, v, normal) >= kMergeTurn && TurnAbout(u, x, z, normal) >= kMergeTurn)
            {
                // Removing an edge takes its twin as well, so a successor that is the twin must be
                // stepped over first.
                if (following == twin)
                    following = ktEdgeGraph::GetNextEdge(twin);
                ioGraph.RemoveEdge(edge);
                merged = true;
            }
        }
        edge = following;
    }
    return merged;
}

/// False when the centre of the vertices lies above any face plane.
bool IsConvex(ktEdgeGraph& ioGraph, const ktVector4d* inPoints)
{
    // Averages the vertices rather than the half-edges: each vertex counts once, however many
    // edges leave it.
    ktVector4d centre(0.0, 0.0, 0.0, 0.0);
    int count = 0;
    const int64_t mark = ioGraph.NewMark();
    const int limit = ioGraph.GetEdgeCount();
    for (ktEdge* edge = ioGraph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mMark == mark)
            continue;
        centre += At(inPoints, edge->mOrigin);
        count++;
        // Walks all half-edges leaving this vertex (twin, then next) and marks them, so that none
        // of them adds the same vertex again.
        ktEdge* ring = edge;
        for (int steps = 0; steps < limit; steps++)
        {
            ring->mMark = mark;
            ring = ring->mTwin->mNext;
            if (ring == edge)
                break;
        }
    }
    // An empty graph has no centre; leaving here also avoids dividing by zero.
    if (count == 0)
        return false;
    centre = centre * (1.0 / double(count));
    for (ktEdge* edge = ioGraph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        // Face normals point outwards, so the centre must lie on the negative side. For a face in
        // the plane z = 1, a centre at z = 0 gives -1 and passes, while one at z = 1.01 gives
        // 0.01, above the slack, and fails.
        const ktVector4d normal = LoopNormal(edge, inPoints, limit);
        if (normal.Dot(centre) - normal.Dot(At(inPoints, edge->mOrigin)) > kConvexSlack)
            return false;
    }
    return true;
}

/// The build's current hull, replaced as the input is repaired.
class HullHolder
{
public:
    explicit HullHolder(ktMemoryAllocator* inAllocator) : mAllocator(inAllocator) {}
    ~HullHolder() { delete mHull; }
    // The holder owns its hull through a raw pointer, and a copy would delete it twice.
    HullHolder(const HullHolder&) = delete;
    HullHolder& operator=(const HullHolder&) = delete;

    /// False when the points give no faces (or memory ran out).
    bool Build(const double* inPoints, int inCount, double inTolerance)
    {
        // The old hull goes before the new one is made, so the input points must not lie in the
        // old hull's own vertex array; the caller copies them out first.
        delete mHull;
        mHull = new (mAllocator) ktHull3d(mAllocator, inPoints, 3 * int(sizeof(double)), inCount, inTolerance,
                                          ktCollisionConvexHull::kMaxHullVertices);
        // Fewer than four vertices cannot enclose a volume, so that counts as a failure too.
        return mHull && mHull->GetCount() > 0 && mHull->GetVertexCount() >= 4;
    }
    ktHull3d* operator->() const { return mHull; }
    ktHull3d& operator*() const { return *mHull; }

private:
    ktMemoryAllocator* mAllocator;
    ktHull3d* mHull = nullptr;
};

/// Replaces n flat points by 2n: each moved both ways along the axis in which the cloud is thinnest.
bool ThickenFlatPoints(ktScratchArray<double>& ioPoints, int inCount)
{
    ktScratchArray<ktVector> points;
    if (!points.Reserve(inCount) || !ioPoints.Reserve(6 * inCount))
        return false;
    // The box fit takes float points, so the doubles are copied down; the offsets below are still
    // applied to the doubles.
    for (int i = 0; i < inCount; i++)
        points.Push(ktVector(float(ioPoints[3 * i]), float(ioPoints[3 * i + 1]), float(ioPoints[3 * i + 2]), 0.0f));
    ktOrientedBox box;
    box.FitToPoints(&points[0].x, int(sizeof(ktVector)), inCount);
    const ktVector& extents = box.GetHalfExtents();
    int axis = 0;
    float smallest = std::min(extents.x, 1.0e10f);
    for (int i = 1; i < 3; i++)
        if (extents[i] < smallest)
        {
            smallest = extents[i];
            axis = i;
        }
    const ktVector& direction = box.GetMatrix()[axis];
    const double offset[3] = {kFlatOffset * direction.x, kFlatOffset * direction.y, kFlatOffset * direction.z};
    // The first n points are shifted along the axis in place and their opposites are appended
    // behind them. Points at z = 0 with the thin axis along z become a layer at 0.05 and one at
    // -0.05, a slab 0.1 thick.
    for (int i = 0; i < inCount; i++)
        for (int k = 0; k < 3; k++)
        {
            // The coordinate is read before it is overwritten, since the appended twin needs the
            // unshifted value.
            const double p = ioPoints[3 * i + k];
            ioPoints[3 * i + k] = p + offset[k];
            ioPoints.Push(p - offset[k]);
        }
    return true;
}
}

ktCollisionConvexHull::ktCollisionConvexHull(ktMemoryAllocator* inAllocator, uint32_t inSignature, int inCount,
                                             int inStrideInBytes, float inTolerance, const float* inPoints)
    : ktCollisionConvex(inAllocator, inSignature, kTypeConvexHull)
{
    mKindMask |= kKindConvexHull;
    // Stays false through every early return below, so a caller learns of bad input or a failed
    // allocation from the shape's completeness.
    mComplete = false;
    if (!IsValidInput(inCount, inPoints, inStrideInBytes))
        return;
    const int words = GetSignatureWordCount(inCount);
    mSignatureRecord = static_cast<int32_t*>(ktObjectAllocate(size_t(words) * sizeof(int32_t), mAllocator));
    if (!mSignatureRecord)
        return;
    mSignatureWords = words;
    // The record is made from the caller's points, not from the finished hull, so it matches what
    // MakeSignature computes for the same input.
    MakeSignatureRecord(inCount, inPoints, inStrideInBytes, inTolerance, mSignatureRecord);
    // The order matters: FinishPrimitive works on the arrays that Build stores, and the short
    // circuit skips it when Build fails. The stride is rounded down to whole floats here, just as
    // MakeSignatureRecord does for itself.
    mComplete = Build(inCount, inStrideInBytes & ~3, inTolerance, inPoints) && FinishPrimitive();
}

ktCollisionConvexHull::ktCollisionConvexHull(ktMemoryAllocator* inAllocator, uint32_t inSignature, int inVertexCount,
                                             ktVector* inVertices, int inEdgeCount, ktConvexHalfEdge* inEdges, int inFaceCount,
                                             const int32_t* inFaceEdges)
    : ktCollisionConvex(inAllocator, inSignature, kTypeConvexHull)
{
    mKindMask |= kKindConvexHull;
    // The vertex and half-edge arrays become this shape's property at once, so they are freed with
    // it even when the face list below cannot be allocated. The face index table is only read.
    mVertices = inVertices;
    mEdges = inEdges;
    mVertexCount = uint16_t(inVertexCount);
    mEdgeCount = uint16_t(inEdgeCount);
    mFaces = static_cast<const ktConvexHalfEdge**>(ktObjectAllocate(size_t(inFaceCount) * sizeof(ktConvexHalfEdge*), mAllocator));
    mComplete = false;
    if (!mFaces)
        return;
    mFaceCount = inFaceCount;
    // The indices are used unchecked; the caller must have made sure that each lies within the
    // half-edge array.
    for (int i = 0; i < inFaceCount; i++)
        mFaces[i] = &mEdges[inFaceEdges[i]];
    mComplete = FinishPrimitive();
}

ktCollisionConvexHull::~ktCollisionConvexHull()
{
    // Only what this class adds is freed here; the vertex and half-edge arrays belong to the base
    // class.
    ktObjectDeallocate(mFaces);
    ktObjectDeallocate(mSignatureRecord);
}

// Writes the type, the quantized tolerance, then three quantized coordinates per point in input
// order, so the same cloud in another order gives another record. Eight points fill words 0 to 25,
// 26 in all, and the output must have room for them.
void ktCollisionConvexHull::MakeSignatureRecord(int inCount, const float* inPoints, int inStrideInBytes, float inTolerance,
                                                int32_t* outWords)
{
    // Rounds the stride down to a multiple of four bytes: 14 becomes 12.
    const int stride = inStrideInBytes & ~3;
    outWords[0] = kTypeConvexHull;
    outWords[1] = Quantize(inTolerance);
    for (int i = 0; i < inCount; i++)
    {
        const float* p = PointAt(inPoints, stride, i);
        for (int k = 0; k < 3; k++)
            outWords[2 + 3 * i + k] = Quantize(p[k]);
    }
}

// Gives the signature of a hull without building it. It returns false, leaving the output
// untouched, for input that the constructor would refuse as well.
bool ktCollisionConvexHull::MakeSignature(int inCount, const float* inPoints, int inStrideInBytes, float inTolerance,
                                          uint32_t& outSignature)
{
    if (!IsValidInput(inCount, inPoints, inStrideInBytes))
        return false;
    const int words = GetSignatureWordCount(inCount);
    ktScratchBuffer<int32_t, 64> record(words);
    if (!record.Get())
        return false;
    MakeSignatureRecord(inCount, inPoints, inStrideInBytes, inTolerance, record.Get());
    outSignature = HashSignatureRecord(record.Get(), words * int(sizeof(int32_t)));
    return true;
}

// Returns the number of words the record needs even when nothing was copied, so a caller must
// compare the result with its capacity before it reads the output. Too small a buffer is left
// untouched, never partly filled.
int ktCollisionConvexHull::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    if (mSignatureRecord && inCapacity >= mSignatureWords)
        std::memcpy(outWords, mSignatureRecord, size_t(mSignatureWords) * sizeof(int32_t));
    return mSignatureWords;
}

bool ktCollisionConvexHull::Build(int inCount, int inStrideInBytes, float inTolerance, const float* inPoints)
{
    // The second pass builds the thickened cloud: when the first finds no faces, or when its
    // faces merge into fewer than four (a cloud so nearly flat that its two sides merged into
    // one polygon each, a closed shape of no volume).
    for (int pass = 0; pass < 2; pass++)
    {
        // Filled anew in each pass, because BuildFromPoints may replace the points while it drops
        // slivers.
        ktScratchArray<double> points;
        // Six doubles per point leave room for the doubled cloud of the second pass.
        if (!points.Reserve(6 * inCount))
            return false;
        for (int i = 0; i < inCount; i++)
        {
            const float* p = PointAt(inPoints, inStrideInBytes, i);
            for (int k = 0; k < 3; k++)
            {
                // One infinite or NaN coordinate rejects the whole cloud, before it can reach the
                // hull builder.
                if (!std::isfinite(p[k]))
                    return false;
                points.Push(double(p[k]));
            }
        }
        if (pass == 1 && !ThickenFlatPoints(points, inCount))
            return false;
        const BuildResult result = BuildFromPoints(points, pass == 0 ? inCount : 2 * inCount, inTolerance);
        // Only a flat result earns the second pass. Any other failure ends the build, and a cloud
        // that is still flat after thickening falls out of the loop as a failure.
        if (result != BuildResult::kFlat)
            return result == BuildResult::kBuilt;
    }
    return false;
}

ktCollisionConvexHull::BuildResult ktCollisionConvexHull::BuildFromPoints(ktScratchArray<double>& ioPoints, int inCount,
                                                                          float inTolerance)
{
    ktScratchArray<double>& points = ioPoints;
    HullHolder hull(mAllocator);
    if (!hull.Build(points.GetData(), inCount, inTolerance))
        return BuildResult::kFlat;

    // Sliver triangles are dropped by removing their far corner and building again, until none is left.
    for (;;)
    {
        // Each repeat builds from fewer points than the hull before it had vertices, so the loop
        // must come to an end.
        const int vertexCount = hull->GetVertexCount();
        ktScratchArray<uint8_t> dropped;
        if (!dropped.Reserve(vertexCount))
            return BuildResult::kFailed;
        for (int i = 0; i < vertexCount; i++)
            dropped.Push(0);
        bool any = false;
        for (const ktHull3dFaceNode* node = hull->GetFirst(); node; node = node->GetNext())
        {
            const int* index = node->GetValue().mIndex;
            const ktVector4d a = At(hull->GetVertices(), index[0]), b = At(hull->GetVertices(), index[1]),
                             c = At(hull->GetVertices(), index[2]);
            // The cross product's length is twice the area, so the limit is reached at a length of
            // 1e-6.
            if ((b - a).Cross(c - a).LengthSquared() >= kSliverArea2)
                continue;
            const double ab = (b - a).LengthSquared(), bc = (c - b).LengthSquared(), ac = (c - a).LengthSquared();
            // The corner facing the longest side is the one to go. With a = (0,0), b = (2,0) and c
            // = (1,1e-7), the squared cross product is 4e-14, side ab is the longest, and corner
            // 2, which is c, is dropped.
            const int opposite = ab >= bc && ab >= ac ? 2 : (bc >= ac ? 0 : 1);
            dropped[index[opposite]] = 1;
            any = true;
        }
        if (!any)
            break;
        // The surviving vertices are copied out of the hull now, because the rebuild below deletes
        // it.
        points.Clear();
        for (int i = 0; i < vertexCount; i++)
            if (!dropped[i])
                for (int k = 0; k < 3; k++)
                    points.Push(hull->GetVertex(i)[k]);
        const int kept = points.GetCount() / 3;
        // Losing too many points here is a failure and not a flat cloud, so it does not lead to
        // thickening.
        if (kept < 4 || !hull.Build(points.GetData(), kept, inTolerance))
            return BuildResult::kFailed;
    }

    ktEdgeGraph graph(mAllocator);
    for (const ktHull3dFaceNode* node = hull->GetFirst(); node; node = node->GetNext())
        if (!graph.AddFace(3, node->GetValue().mIndex))
            return BuildResult::kFailed;
    graph.EndFace();
    const ktVector4d* vertices = hull->GetVertices();
    // Four vertices make a tetrahedron, which has no face to spare, so merging is skipped. If
    // nothing merges, the convexity check is skipped too.
    if (hull->GetVertexCount() > 4 && MergeCoplanarFaces(graph, vertices))
    {
        // A merge changes a face's normal and corners, which may let a neighbour join that was
        // refused before, so passes repeat until one changes nothing. The 12 triangles of a cube
        // end as 6 squares.
        while (MergeCoplanarFaces(graph, vertices))
        {
        }
        if (graph.GetFaceCount() < 4)
            return BuildResult::kFlat;
        if (!IsConvex(graph, vertices))
            return BuildResult::kFailed;
    }
    return StorePolyhedron(graph, &vertices[0].x, hull->GetVertexCount()) ? BuildResult::kBuilt : BuildResult::kFailed;
}

bool ktCollisionConvexHull::StorePolyhedron(ktEdgeGraph& ioGraph, const double* inPoints, int inPointCount)
{
    // Vertices are numbered in key order of the half-edges leaving them; half-edges by vertex
    // ring, rings in the same order. The numbers are kept in the half-edges' user data, plus one.
    ktScratchArray<int32_t> vertexNumbers;
    if (!vertexNumbers.Reserve(inPointCount))
        return false;
    // -1 marks a point that no remaining edge uses, such as one left inside a merged face; it is
    // not stored.
    for (int i = 0; i < inPointCount; i++)
        vertexNumbers.Push(-1);
    const int graphEdges = ioGraph.GetEdgeCount();
    ktScratchArray<ktEdge*> byNumber;
    if (!byNumber.Reserve(graphEdges))
        return false;
    int vertexCount = 0;
    // Zero means not yet numbered, which is why the stored numbers start at one.
    for (ktEdge* edge = ioGraph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        edge->mUserData = 0;
    for (ktEdge* edge = ioGraph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mOrigin < 0 || edge->mOrigin >= inPointCount)
            return false;
        if (vertexNumbers[edge->mOrigin] < 0)
            vertexNumbers[edge->mOrigin] = vertexCount++;
        if (edge->mUserData)
            continue;
        ktEdge* ring = edge;
        do
        {
            // Meeting a numbered half-edge before the ring closes, or running out of slots, means
            // the links are inconsistent; giving up here also prevents an endless walk.
            if (ring->mUserData || byNumber.GetCount() == graphEdges)
                return false;
            byNumber.Push(ring);
            ring->mUserData = uint64_t(byNumber.GetCount());
            ring = ring->mTwin->mNext;
        } while (ring != edge);
    }
    const int edgeCount = byNumber.GetCount();
    // The upper limit also keeps both counts within their 16-bit members.
    if (vertexCount > kMaxPolyhedronSize || edgeCount > kMaxPolyhedronSize || vertexCount < 4)
        return false;

    // The arrays go straight into the members, so on a later failure the destructor frees them and
    // no cleanup is needed here.
    mVertices = static_cast<ktVector*>(ktObjectAllocate(size_t(vertexCount) * sizeof(ktVector), mAllocator));
    mEdges = static_cast<ktConvexHalfEdge*>(ktObjectAllocate(size_t(edgeCount) * sizeof(ktConvexHalfEdge), mAllocator));
    if (!mVertices || !mEdges)
        return false;
    mVertexCount = uint16_t(vertexCount);
    mEdgeCount = uint16_t(edgeCount);
    for (int i = 0; i < inPointCount; i++)
        if (vertexNumbers[i] >= 0)
        {
            // The hull's points are four doubles apart; the fourth is ignored and the stored w is
            // set to 1.
            const double* p = inPoints + 4 * size_t(i);
            mVertices[vertexNumbers[i]] = ktVector(float(p[0]), float(p[1]), float(p[2]), 1.0f);
        }
    auto numberOf = [](const ktEdge* edge) { return int(edge->mUserData) - 1; };
    for (int i = 0; i < edgeCount; i++)
    {
        const ktEdge* edge = byNumber[i];
        // Links may point at entries not yet filled. That works because only addresses are taken,
        // and the array has its final size.
        mEdges[i] = {vertexNumbers[edge->mOrigin], &mEdges[numberOf(edge->mTwin)], &mEdges[numberOf(edge->mNext)],
                     &mEdges[numberOf(edge->mPrev)]};
    }
    return CollectFaces();
}

// Finds one half-edge for each face loop, the lowest numbered, by walking each loop once and
// marking it. A cube's 24 half-edges give 6 faces of four.
bool ktCollisionConvexHull::CollectFaces()
{
    ktScratchBuffer<uint8_t, 512> marks(mEdgeCount);
    // The number of faces is not known yet, but it cannot exceed the number of half-edges.
    ktScratchBuffer<int32_t, 256> first(mEdgeCount);
    if (!marks.Get() || !first.Get())
        return false;
    std::memset(marks.Get(), 0, mEdgeCount);
    int faceCount = 0;
    for (int i = 0; i < mEdgeCount; i++)
    {
        if (marks.Get()[i])
            continue;
        first.Get()[faceCount++] = i;
        const ktConvexHalfEdge* edge = &mEdges[i];
        do
        {
            marks.Get()[edge - mEdges] = 1;
            edge = edge->mNext;
        } while (edge != &mEdges[i]);
    }
    mFaces = static_cast<const ktConvexHalfEdge**>(ktObjectAllocate(size_t(faceCount) * sizeof(ktConvexHalfEdge*), mAllocator));
    if (!mFaces)
        return false;
    mFaceCount = faceCount;
    for (int i = 0; i < faceCount; i++)
        mFaces[i] = &mEdges[first.Get()[i]];
    return true;
}

// Writes the vertex indices in loop order and returns how many there are, or 0 for a face number
// out of range. The output must have room for all the face's corners, since no capacity is passed.
int ktCollisionConvexHull::GetFaceIndices(int inFace, int32_t* outIndices) const
{
    if (inFace < 0 || inFace >= mFaceCount)
        return 0;
    const ktConvexHalfEdge* edge = mFaces[inFace];
    int count = 0;
    do
    {
        outIndices[count++] = edge->mVertex;
        edge = edge->mNext;
    } while (edge != mFaces[inFace] && count < mEdgeCount);
    return count;
}

void ktCollisionConvexHull::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    if (mVertexCount == 0 || !inCallback)
        return;
    // All vertices are placed once up front, because each belongs to several faces. If either
    // buffer cannot be had, the callback is not called at all.
    ktScratchBuffer<float, 3 * 128> placed(3 * mVertexCount);
    ktScratchBuffer<float, 3 * 64> face(3 * mEdgeCount);
    if (!placed.Get() || !face.Get())
        return;
    inMatrix.TransformPoints(placed.Get(), 3 * int(sizeof(float)), &mVertices[0].x, int(sizeof(ktVector)), mVertexCount);
    for (int i = 0; i < mFaceCount; i++)
    {
        int count = 0;
        const ktConvexHalfEdge* edge = mFaces[i];
        do
        {
            std::memcpy(face.Get() + 3 * count, placed.Get() + 3 * edge->mVertex, 3 * sizeof(float));
            count++;
            edge = edge->mNext;
        } while (edge != mFaces[i] && count < mEdgeCount);
        // The same buffer is refilled for the next face, so a callback must copy any points it
        // wants to keep.
        inCallback(inUserData, count, face.Get(), 0);
    }
}

float ktCollisionConvexHull::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                     void* inUserData) const
{
    // Clipping visits every face, so its cost grows with their number; hulls above the limit use
    // the base class's ray cast.
    if (mFaceCount > kFaceClipRayLimit)
        return ktCollisionConvex::RayCast(inP0, inP1, outHit, inBody, inUserData);
    return RayCastFaces(inP0, inP1, outHit);
}

// Clips the segment against the box and then against every face plane. Returns the hit as a
// fraction of the way from inP0 to inP1, or kRayMiss; the normal is written only on a hit.
float ktCollisionConvexHull::RayCastFaces(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit) const
{
    if (mVertexCount == 0)
        return kRayMiss;
    // The box grown by a tenth first: cheap rejection, and the clip starts near the hull.
    const ktVector run = inP1 - inP0;
    float tNear = 0.0f, tFar = 1.0f;
    for (int i = 0; i < 3; i++)
    {
        // With a half size of 1 about the origin, a ray from x = -3 to x = 3 meets the grown box
        // at (-1.1 + 3) / 6 = 0.317 and leaves it at 0.683.
        const float b = 1.1f * mBoxHalfSize[i];
        const float start = inP0[i] - mBoxCentre[i];
        // A ray that hardly moves along this axis never crosses its two planes, so it is decided
        // by the start alone, without dividing by a tiny run.
        if (std::fabs(run[i]) < kParallelBoxRay)
        {
            if (start < -b || start > b)
                return kRayMiss;
            continue;
        }
        const float t0 = (-b - start) / run[i], t1 = (b - start) / run[i];
        tNear = std::max(tNear, std::min(t0, t1));
        tFar = std::min(tFar, std::max(t0, t1));
        if (tNear > tFar)
            return kRayMiss;
    }
    if (!(tNear < 1.0f))
        return kRayMiss;

    // The grown box contains the hull, so moving the start up to the box passes no face. From here
    // on, fractions are measured along this shorter segment.
    const ktVector q0 = inP0 + run * tNear;
    const ktVector segment = inP1 - q0;
    float enter = 0.0f, exit = 1.0f;
    ktVector entryNormal(0.0f, 0.0f, 0.0f, 0.0f);
    bool entered = false;
    for (int i = 0; i < mFaceCount; i++)
    {
        const ktConvexHalfEdge* edge = mFaces[i];
        const ktVector& a = mVertices[edge->mVertex];
        const ktVector& p = mVertices[edge->mPrev->mVertex];
        const ktVector& s = mVertices[edge->mNext->mVertex];
        // The previous, current and next corners of a counter-clockwise loop give an outward
        // normal. It stays unnormalised: the length cancels in the quotient below, and only the
        // winning face needs a unit normal.
        ktVector normal = (a - p).Cross(s - p);
        normal.w = 0.0f;
        const float rate = normal.Dot(segment);
        // Negative when the start is outside this face. For the plane z = 1, a start at z = 2 and
        // a segment of -4 along z, height is -1, rate is -4 and lambda is 0.25, which is the
        // crossing at z = 1.
        const float height = -normal.Dot(q0 - p);
        if (std::fabs(rate) < kParallelRay)
        {
            // A segment parallel to a face and outside it can never get in; one inside is not
            // limited by this face.
            if (height < 0.0f)
                return kRayMiss;
            continue;
        }
        const float lambda = height / rate;
        // Against the normal the segment enters the half-space, along it the segment leaves. The
        // hull is the intersection of all half-spaces, so the latest entry and the earliest exit
        // count.
        if (rate < 0.0f)
        {
            // The comparison is strict, so a start exactly on a face plane does not count as an
            // entry through it.
            if (lambda > enter)
            {
                enter = lambda;
                entryNormal = normal;
                entered = true;
            }
        }
        else
            exit = std::min(exit, lambda);
        // Once the exit comes before the entry no part of the segment is inside all planes, and
        // further faces can only shrink the interval.
        if (exit < enter)
            return kRayMiss;
    }
    // A segment that starts inside the hull crosses no face on its way in.
    if (!entered)
        return kRayMiss;
    outHit.mNormal = entryNormal.Normalize();
    const ktVector hit = q0 + segment * enter;
    // Turns the hit back into a fraction of the original ray. For x from -3 to 3 and a face at -1,
    // the hit lies 2 along a run of 6, giving 12 / 36 = 1/3. A ray of zero length never gets here,
    // since it enters no face.
    return (hit - inP0).Dot(run) / run.Dot(run);
}

void ktCollisionConvexHull::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    SerializeRootBlock(inWrite, inUserData);
    // The low half holds the vertex count, the high half the SIMD entry count. The reader uses
    // only the low half and leaves the SIMD data to FinishPrimitive.
    const uint32_t vertexWord = uint32_t(mVertexCount) | (uint32_t(mSoaEntryCount) << 16);
    const int32_t faceCount = mFaceCount;
    const uint32_t countsWord = uint32_t(mEdgeCount) | (uint32_t(mVertexCount) << 16);
    // The word goes out twice and the vertex count a third time in the counts word; ReadFromStream
    // requires all three to agree, so the layout must change in both places together.
    inWrite(inUserData, &vertexWord, 4);
    inWrite(inUserData, &vertexWord, 4);
    inWrite(inUserData, &faceCount, 4);
    inWrite(inUserData, &countsWord, 4);
    inWrite(inUserData, mVertices, int(sizeof(ktVector)) * mVertexCount);
    for (int i = 0; i < mEdgeCount; i++)
    {
        const ktConvexHalfEdge& edge = mEdges[i];
        // Pointers mean nothing in a stream, so links are written as positions in the half-edge
        // array, in the order vertex, twin, next, prev that the reader expects.
        const int32_t record[4] = {edge.mVertex, int32_t(edge.mTwin - mEdges), int32_t(edge.mNext - mEdges),
                                   int32_t(edge.mPrev - mEdges)};
        inWrite(inUserData, record, int(sizeof(record)));
    }
    for (int i = 0; i < mFaceCount; i++)
    {
        const int32_t first = int32_t(mFaces[i] - mEdges);
        inWrite(inUserData, &first, 4);
    }
}

ktCollision* ktCollisionConvexHull::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader,
                                                   const ktCollisionRootBlock& inBlock)
{
    // The root block has been read already; these reads must follow the order in which Serialize
    // writes.
    const uint32_t vertexWord = ioReader.ReadValue<uint32_t>();
    const uint32_t vertexWordAgain = ioReader.ReadValue<uint32_t>();
    const int32_t faceCount = ioReader.ReadValue<int32_t>();
    const uint32_t countsWord = ioReader.ReadValue<uint32_t>();
    const int vertexCount = int(vertexWord & 0xFFFF);
    const int edgeCount = int(countsWord & 0xFFFF);
    if (inBlock.mTypeId != kTypeConvexHull || inBlock.mKindMask != kKindMask || int(vertexWordAgain & 0xFFFF) != vertexCount ||
        int(countsWord >> 16) != vertexCount)
        return nullptr;
    // The smallest closed polyhedron is a tetrahedron: 4 vertices, 12 half-edges, 4 faces.
    if (vertexCount < 4 || vertexCount > kMaxPolyhedronSize || edgeCount < 12 || edgeCount > kMaxPolyhedronSize ||
        (edgeCount & 1) || faceCount < 4 || faceCount > edgeCount / 3)
        return nullptr;

    // Everything is read into scratch memory and checked there, so a rejected stream leaves no
    // shape behind. The counts were limited above, which bounds these sizes.
    ktScratchBuffer<ktVector, 64> vertices(vertexCount);
    ktScratchBuffer<int32_t, 4 * 64> links(4 * edgeCount);
    ktScratchBuffer<int32_t, 64> faces(faceCount);
    ktScratchBuffer<int32_t, 256> owner(edgeCount);
    ktScratchBuffer<uint8_t, 256> used(vertexCount);
    if (!vertices.Get() || !links.Get() || !faces.Get() || !owner.Get() || !used.Get())
        return nullptr;
    ioReader.Read(vertices.Get(), int(sizeof(ktVector)) * vertexCount);
    for (int i = 0; i < vertexCount; i++)
        for (int k = 0; k < 4; k++)
            if (!std::isfinite(vertices.Get()[i][k]))
                return nullptr;
    ioReader.Read(links.Get(), 4 * int(sizeof(int32_t)) * edgeCount);
    ioReader.Read(faces.Get(), int(sizeof(int32_t)) * faceCount);

    // Every link in range, twins paired, loops consistent both ways, and each half-edge ending
    // where its successor starts; then every loop must be named as a face exactly once.
    const int32_t* l = links.Get();
    auto inRange = [](int32_t value, int limit) { return value >= 0 && value < limit; };
    std::memset(used.Get(), 0, size_t(vertexCount));
    for (int i = 0; i < edgeCount; i++)
    {
        const int32_t vertex = l[4 * i], twin = l[4 * i + 1], next = l[4 * i + 2], prev = l[4 * i + 3];
        // The ranges come first, because the next test uses these numbers as indices.
        if (!inRange(vertex, vertexCount) || !inRange(twin, edgeCount) || !inRange(next, edgeCount) || !inRange(prev, edgeCount))
            return nullptr;
        // Besides mutual links, this refuses a half-edge that is its own twin or successor, an
        // edge whose two ends are the same vertex, and a loop of only two half-edges.
        if (twin == i || next == i || l[4 * twin + 1] != i || l[4 * next + 3] != i || l[4 * prev + 2] != i ||
            l[4 * next] != l[4 * twin] || l[4 * twin] == vertex || l[4 * next + 2] == i)
            return nullptr;
        used.Get()[vertex] = 1;
        owner.Get()[i] = -1;
    }
    // A vertex that no half-edge leaves is not part of the surface.
    for (int i = 0; i < vertexCount; i++)
        if (!used.Get()[i])
            return nullptr;
    for (int f = 0; f < faceCount; f++)
    {
        const int32_t first = faces.Get()[f];
        if (!inRange(first, edgeCount))
            return nullptr;
        int32_t edge = first;
        int steps = 0;
        do
        {
            // An owned half-edge means that two faces name the same loop.
            if (owner.Get()[edge] >= 0 || steps++ > edgeCount)
                return nullptr;
            owner.Get()[edge] = f;
            edge = l[4 * edge + 2];
        } while (edge != first);
    }
    // A half-edge still without an owner lies on a loop that the face list left out, which would
    // leave a hole in the surface.
    for (int i = 0; i < edgeCount; i++)
        if (owner.Get()[i] < 0)
            return nullptr;

    auto* vertexArray = static_cast<ktVector*>(ktObjectAllocate(size_t(vertexCount) * sizeof(ktVector), inAllocator));
    auto* edgeArray = static_cast<ktConvexHalfEdge*>(ktObjectAllocate(size_t(edgeCount) * sizeof(ktConvexHalfEdge), inAllocator));
    if (!vertexArray || !edgeArray)
    {
        ktObjectDeallocate(vertexArray);
        ktObjectDeallocate(edgeArray);
        return nullptr;
    }
    std::memcpy(static_cast<void*>(vertexArray), vertices.Get(), size_t(vertexCount) * sizeof(ktVector));
    for (int i = 0; i < edgeCount; i++)
        edgeArray[i] = {l[4 * i], &edgeArray[l[4 * i + 1]], &edgeArray[l[4 * i + 2]], &edgeArray[l[4 * i + 3]]};
    ktCollisionConvexHull* hull = new (inAllocator)
        ktCollisionConvexHull(inAllocator, inBlock.mSignature, vertexCount, vertexArray, edgeCount, edgeArray, faceCount, faces.Get());
    // The constructor never ran, so the arrays still belong to this function.
    if (!hull)
    {
        ktObjectDeallocate(vertexArray);
        ktObjectDeallocate(edgeArray);
        return nullptr;
    }
    if (!hull->IsComplete())
    {
        // The hull took the arrays over in its constructor, so they go with it and must not be
        // freed here as well.
        hull->Release();
        return nullptr;
    }
    return hull;
}

void ktCollisionConvexHull::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    // Vertex count, byte stride and face count, in that order; the stride lets a reader step
    // through the array whose address follows.
    outInfo.mParameters.mInts[0] = mVertexCount;
    outInfo.mParameters.mInts[1] = int32_t(sizeof(ktVector));
    outInfo.mParameters.mInts[2] = mFaceCount;
    // The vertex address follows the three counts, at a byte offset a pointer word does not align to.
    const ktVector* vertices = mVertices;
    // Copies the address and not the vertices: the array remains the hull's, and the pointer is
    // good only while the hull lives.
    std::memcpy(&outInfo.mParameters.mInts[3], &vertices, sizeof(vertices));
}
