/*
 * Cuts the faces of one mesh along the curve in which a second mesh's surface passes through them,
 * and keeps the face tree in step with the cut faces. CutBy drives a pass: it pairs faces through
 * the two trees, computes curve segments in exact arithmetic, splits the crossed edges, then hands
 * each touched face to CutFace. CutFace strings the segments into chains, and InsertChain turns a
 * chain into half-edges that divide one loop into two. The steps share mPoints, mSegments,
 * mExactVertices and mEdgeMap, and refer to points by index because those arrays grow during the
 * pass.
 */
#include "mesh/ktMeshBoolean.h"

#include "mesh/ktMesh.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
/// A distance to a face's unit plane of at most this counts as on it when faces are paired up.
constexpr double kPlaneReach = 0.001;
/// Attempts of the barycentric search for a new point's attributes, and how each widens the last.
constexpr int kBarycentricAttempts = 4;
// With four attempts the tolerance runs through 1, 1000, 1e6 and 1e9 times ktExactEpsilon, so a
// point just outside the fan through rounding still finds a triangle.
constexpr double kBarycentricWidening = 1000.0;
/// The chain mark of a segment that is left out of every chain.
constexpr int32_t kIgnoredSegment = -2;

bool IsPositive(const ktExactFloat& value)
{
    // Zero is ruled out on its own, so a point exactly on a line counts as on neither side of it
    // in the orientation tests.
    return !value.IsZero() && value.GetSign() == 0;
}

/// A point of a face's plane in the two coordinates that the plane's normal is least along.
struct ktExact2
{
    ktExactFloat u, v;
};

ktExactFloat Cross2(const ktExact2& a, const ktExact2& b)
{
    // Positive when b lies counter-clockwise of a: (1, 0) and (0, 1) give 1, the swapped pair
    // gives -1. The result is twice the area of the triangle the two vectors span.
    return a.u * b.v - a.v * b.u;
}

ktExact2 Minus2(const ktExact2& a, const ktExact2& b)
{
    return {a.u - b.u, a.v - b.v};
}

/// The double plane of a face through its first corner, for the coarse pairing of faces.
struct ktUnitPlane
{
    ktVector4d mNormal;
    ktVector4d mOrigin;
};

ktUnitPlane UnitPlaneOf(const ktMesh& mesh, const ktEdge* face)
{
    const ktMeshVertex& origin = mesh.GetVertices()[face->mOrigin];
    // The fourth component is zero here and in the corners measured against the plane, so a
    // vertex's mW takes no part in the distance.
    return {mesh.CalculateFaceNormal(face), ktVector4d(origin.mX, origin.mY, origin.mZ, 0.0)};
}

/// True when the loop has a corner below the plane's reach and one above its negative.
bool ReachesBothSides(const ktUnitPlane& plane, const ktMesh& mesh, const ktEdge* face)
{
    // The two tests overlap around the plane, so the filter leans toward keeping a pair. Corners
    // at 0.0004 and 0.5 set both flags, and so does a face lying in the plane; corners all at
    // 0.002 or more never set the first one and the pair is dropped. The exact crossing test
    // decides later.
    bool below = false, above = false;
    const ktEdge* corner = face;
    do
    {
        const ktMeshVertex& p = mesh.GetVertices()[corner->mOrigin];
        const double distance = plane.mNormal.Dot(ktVector4d(p.mX, p.mY, p.mZ, 0.0) - plane.mOrigin);
        below = below || distance < kPlaneReach;
        above = above || distance > -kPlaneReach;
        corner = corner->mNext;
    } while (corner != face);
    return below && above;
}

bool BoxesOverlap(const ktMeshFaceTreeNode& a, const ktMeshFaceTreeNode& b)
{
    // The comparisons are strict, so boxes that merely touch count as apart: 0..1 and 1..2 fail on
    // 1 < 1.
    return a.mMin.x < b.mMax.x && b.mMin.x < a.mMax.x && a.mMin.y < b.mMax.y && b.mMin.y < a.mMax.y &&
           a.mMin.z < b.mMax.z && b.mMin.z < a.mMax.z;
}

/// Walks the loop through the half-edge and returns its half-edge leaving the vertex, or null.
ktEdge* FindCorner(ktEdge* loop, int32_t vertex)
{
    // The search starts at the given half-edge and goes once round, so it gives the first match
    // when a loop passes through the vertex more than once.
    ktEdge* corner = loop;
    do
    {
        if (corner->mOrigin == vertex)
            return corner;
        corner = corner->mNext;
    } while (corner != loop);
    return nullptr;
}
}

/// A face's plane with an exact unit normal, through its first corner.
struct ktMeshBoolean::FacePlane
{
    ktExactVector mNormal;
    ktExactVector mOrigin;
};

/// A boundary edge of a face met by a ray: the half-edge on the face's side and the parameter
/// along it.
struct ktMeshBoolean::BoundaryHit
{
    ktEdge* mEdge = nullptr;
    // Runs from 0 at the half-edge's origin to 1 at its end. MakeBoundaryPoint turns values near
    // either limit into the existing vertex.
    ktExactFloat mU;
};

/// The state of cutting one face: its loops as they split, its segments and the chains they form.
struct ktMeshBoolean::FaceCut
{
    // SplitEdge keeps the leaf's mFace pointing at a live half-edge of the face while edges are
    // split. CutFace sets this to null once the leaf has been replaced.
    ktMeshFaceTreeNode* mLeaf = nullptr;
    FacePlane mPlane;
    // A face's segments lie side by side in mSegments, so its segment i is mSegments[mFirstSegment
    // + i], and mChainOf is indexed by that same i.
    int mFirstSegment = 0;
    int mSegmentCount = 0;
    // The plane's coordinates: the two axes after the normal's largest one, in turn, with the
    // orientation turned back when that component is negative, so that loops run counter-clockwise.
    int mAxisU = 0;
    int mAxisV = 1;
    bool mMirrored = false;
    // One half-edge for each loop. The list starts with the uncut face and grows by one loop with
    // each inserted chain; a split edge named here has to be replaced, which is why SplitEdge is
    // given the list.
    ktScratchArray<ktEdge*> mLoops;
    /// Per segment of the face: the chain it belongs to, -1 while not traced, kIgnoredSegment when
    /// it is left out.
    ktScratchArray<int32_t> mChainOf;
    /// Per chain: 0 waiting, 1 in the mesh, 2 left out.
    ktScratchArray<uint8_t> mChainState;
    // The face's corners before the cut: the attributes of new points are blended from them.
    ktScratchArray<int32_t> mCornerVertices;
    // Runs parallel to mCornerVertices: entry i is the attribute point of corner i, and may be out
    // of range for a corner without attributes.
    ktScratchArray<int32_t> mCornerPoints;

    ktExact2 Project(const ktExactVector& p) const { return {p[mAxisU], p[mAxisV]}; }
    ktExactFloat Orient(const ktExact2& a, const ktExact2& b, const ktExact2& c) const
    {
        // Positive when c is left of the line from a to b as seen along the face's own winding.
        // Without the mirror step, a face whose largest normal component is negative would have
        // inside and outside swapped in the chain and ray tests.
        const ktExactFloat value = Cross2(Minus2(b, a), Minus2(c, a));
        return mMirrored ? value.Negate() : value;
    }
};

bool ktMeshBoolean::CurvePoint::Precedes(const CurvePoint& other) const
{
    // A strict order on what crosses what, with no use of position. Points with all four fields
    // equal precede each other in neither direction, so the sort in SplitCrossedEdges brings them
    // together even though they were computed from different face pairs.
    if (mKind != other.mKind)
        return mKind < other.mKind;
    if (mA != other.mA)
        return mA < other.mA;
    if (mB != other.mB)
        return mB < other.mB;
    return mFace < other.mFace;
}

// ---- the tree ----

ktMeshBoolean::ktMeshBoolean(ktMesh* mesh) : ktMeshFaceTree(mesh), mEdgeMap(mesh->GetAllocator())
{
    // The mesh's vertices are copied into exact form here, so a mesh has to be moved into place
    // before its tree is made.
    Build();
}

ktMeshBoolean::~ktMeshBoolean()
{
    // The map and the vertex block go back through the mesh's allocator, so the mesh has to
    // outlive this object.
    mEdgeMap.RemoveAll();
    if (mExactVertices)
        GetMesh()->GetAllocator()->DeallocateAligned(mExactVertices);
}

void ktMeshBoolean::DeleteNodes()
{
    // The map names leaves about to go.
    mEdgeMap.RemoveAll();
    ktMeshFaceTree::DeleteNodes();
}

bool ktMeshBoolean::GrowExactVertices(int count)
{
    if (count <= mExactCapacity)
        return true;
    // Growth goes past the request so that vertices added one at a time rarely reallocate: from a
    // capacity of 0 with 100 vertices, a request for 100 gives 612.
    const int capacity = std::max(count, mExactCapacity + GetMesh()->GetVertexCount() + 512);
    void* block = GetMesh()->GetAllocator()->AllocateAligned(size_t(capacity) * sizeof(ktExactVector), 32);
    if (!block)
        return false;
    ktExactVector* vertices = static_cast<ktExactVector*>(block);
    // Entries from mExactCount on are raw memory, so the copy stops there. Growing moves the
    // block, and references into mExactVertices do not survive it.
    for (int i = 0; i < mExactCount; i++)
        ::new (&vertices[i]) ktExactVector(mExactVertices[i]);
    if (mExactVertices)
        GetMesh()->GetAllocator()->DeallocateAligned(mExactVertices);
    mExactVertices = vertices;
    mExactCapacity = capacity;
    return true;
}

bool ktMeshBoolean::StoreExactVertex(int32_t vertex, const ktExactVector& position)
{
    // Keeps the array without holes: with 8 exact vertices and a store at index 10, entries 8 and
    // 9 are filled from the mesh's doubles, 10 gets the exact position and the count becomes 11.
    // An index already in range is overwritten and the count stays.
    if (!GrowExactVertices(vertex + 1))
        return false;
    const ktMeshVertex* vertices = GetMesh()->GetVertices();
    for (; mExactCount < vertex; mExactCount++)
    {
        const ktMeshVertex& v = vertices[mExactCount];
        ::new (&mExactVertices[mExactCount]) ktExactVector(v.mX, v.mY, v.mZ, v.mW);
    }
    ::new (&mExactVertices[vertex]) ktExactVector(position);
    mExactCount = std::max(mExactCount, vertex + 1);
    return true;
}

void ktMeshBoolean::Build()
{
    ktMeshFaceTree::Build();
    mEdgeMap.RemoveAll();
    const ktMesh* mesh = GetMesh();
    mExactCount = 0;
    // On failure mExactCount stays 0, below the vertex count of a mesh that has vertices, and
    // CutBy refuses to work with such a tree.
    if (!GrowExactVertices(mesh->GetVertexCount()))
        return;
    for (int i = 0; i < mesh->GetVertexCount(); i++)
    {
        const ktMeshVertex& v = mesh->GetVertices()[i];
        ::new (&mExactVertices[i]) ktExactVector(v.mX, v.mY, v.mZ, v.mW);
    }
    mExactCount = mesh->GetVertexCount();

    // Every leaf under the key of its face's half-edge, walking the tree with an explicit stack.
    ktScratchArray<ktMeshFaceTreeNode*> pending;
    // An empty tree leaves nothing to walk, and the map stays empty.
    if (GetRoot())
        pending.Push(GetRoot());
    while (!pending.IsEmpty())
    {
        ktMeshFaceTreeNode* node = pending.Pop();
        if (node->IsLeaf())
            MapFace(node);
        else if (!pending.Push(node->mLeft) || !pending.Push(node->mRight))
            break;
    }
}

void ktMeshBoolean::MapFace(ktMeshFaceTreeNode* leaf)
{
    // A null leaf is passed over, so CutFace can hand in the result of AddFace directly.
    if (leaf)
        mEdgeMap.Insert(leaf, leaf->mFace->GetKey());
}

void ktMeshBoolean::UnmapFace(const ktEdge* face)
{
    // The key comes from the half-edge the leaf names, so this has to run while the half-edge is
    // still the one the face was mapped under.
    mEdgeMap.RemoveKey(face->GetKey());
}

// ---- geometry of a pass ----

bool ktMeshBoolean::MakePlane(const ktEdge* face, FacePlane& outPlane) const
{
    // The normal is the sum of the cross products over the fan from the first corner. A quad c0 c1
    // c2 c3 adds (c1-c0)x(c2-c0) and (c2-c0)x(c3-c0), so a sliver in the fan adds little and a
    // bent loop gets an average.
    const ktExactVector& origin = mExactVertices[face->mOrigin];
    ktExactVector normal(0.0, 0.0, 0.0, 0.0);
    for (const ktEdge* corner = face->mNext; corner->mNext != face; corner = corner->mNext)
        normal = normal + (mExactVertices[corner->mOrigin] - origin).Cross(mExactVertices[corner->GetEnd()] - origin);
    const ktExactFloat length2 = normal.Dot(normal);
    // A face with next to no area has no usable normal. The callers then take no segments from it,
    // which leaves it uncut.
    if (!length2.Greater(ktExactEpsilonSquared))
        return false;
    outPlane.mNormal = normal.Scale(length2.InvSqrt());
    outPlane.mOrigin = origin;
    return true;
}

bool ktMeshBoolean::CollectCrossings(const ktEdge* face, const FacePlane& plane, const ktExactVector& direction, uint64_t tag,
                                     bool ownFace, ktScratchArray<CurvePoint>& outCrossings) const
{
    // Finds where the face's loop passes through the given plane and sorts the points along
    // direction. With ownFace set the face belongs to the mesh being cut and tag is the key of the
    // other mesh's face; otherwise the roles are reversed. The tag is what keeps crossings of one
    // edge with different faces apart.
    outCrossings.Clear();
    const ktEdge* corner = face;
    do
    {
        const int32_t i = corner->mOrigin, j = corner->GetEnd();
        // The signed distances of both ends come from the exact vertices, so two faces sharing a
        // vertex get the same value for it against the same plane.
        const ktExactFloat di = plane.mNormal.Dot(mExactVertices[i] - plane.mOrigin);
        const ktExactFloat dj = plane.mNormal.Dot(mExactVertices[j] - plane.mOrigin);
        // A corner on the plane counts as above it, so that every face around it agrees where the
        // crossing is.
        const bool belowI = di.Less(ktExactMinusEpsilon), belowJ = dj.Less(ktExactMinusEpsilon);
        corner = corner->mNext;
        if (belowI == belowJ)
            continue;
        // The edge is taken from its lower vertex to its higher one whichever way this loop runs.
        // Both faces beside it then compute the same t and position, and their points can merge.
        const int32_t low = std::min(i, j), high = std::max(i, j);
        const ktExactFloat& dLow = low == i ? di : dj;
        const ktExactFloat& dHigh = low == i ? dj : di;
        CurvePoint point = {};
        point.mVertex = -1;
        point.mCornerPoint = -1;
        point.mB = -1;
        int32_t vertex = -1;
        const int32_t upper = belowI ? j : i;
        // The upper end may lie at or barely above the plane. Within ktExactEpsilon the crossing
        // is that corner itself, which avoids a split a hair away from an existing vertex.
        if (!(belowI ? dj : di).Greater(ktExactEpsilon))
        {
            vertex = upper;
        }
        else
        {
            // Distances of -1 at the low vertex and 3 at the high one give -1 / (-1 - 3) = 0.25, a
            // quarter of the way from low. The ends lie on different sides here, so the divisor is
            // not zero.
            const ktExactFloat t = dLow.Divide(dLow - dHigh);
            if (!t.Greater(ktExactEpsilon))
                vertex = low;
            else if (!t.Less(ktExactOneMinusEpsilon))
                vertex = high;
            else
            {
                point.mKind = ownFace ? CurvePoint::kEdge : CurvePoint::kOtherEdge;
                point.mA = low;
                point.mB = high;
                point.mFace = tag;
                point.mPosition = mExactVertices[low] + (mExactVertices[high] - mExactVertices[low]).Scale(t);
                point.mT = t.ToDouble();
            }
        }
        if (vertex >= 0)
        {
            point.mKind = ownFace ? CurvePoint::kVertex : CurvePoint::kOtherVertex;
            point.mA = vertex;
            // An own corner drops the tag, so hits on it from several faces of the other mesh
            // become one point. A corner of the other mesh keeps it, so the same corner met by two
            // faces of this mesh stays two points, each with attributes of its own face.
            point.mFace = ownFace ? 0 : tag;
            point.mPosition = mExactVertices[vertex];
            // An own corner already has its vertex. The remaining kinds start at -1 and get theirs
            // in SplitCrossedEdges or InsertChain.
            point.mVertex = ownFace ? vertex : -1;
        }
        // Both faces of a pair are measured along the same direction, which makes the values of
        // the two lists comparable in CollectSegments.
        point.mOrder = direction.Dot(point.mPosition);
        if (!outCrossings.Push(point))
            return false;
    } while (corner != face);
    std::sort(outCrossings.GetData(), outCrossings.GetData() + outCrossings.GetCount(),
              [](const CurvePoint& a, const CurvePoint& b) { return a.mOrder.Less(b.mOrder); });
    return (outCrossings.GetCount() & 1) == 0;
}

bool ktMeshBoolean::CollectSegments(int face, const ktEdge* ownFace, const FacePlane& plane, const ktEdge* otherFace,
                                    const ktMeshBoolean& other)
{
    FacePlane otherPlane;
    if (!other.MakePlane(otherFace, otherPlane))
        return true;
    const ktExactVector direction = plane.mNormal.Cross(otherPlane.mNormal);
    // Both normals have unit length, so the squared length of the direction is the squared sine of
    // the angle between the planes: 0.25 at 30 degrees, near 0 when they are almost parallel.
    if (!direction.Dot(direction).Greater(ktExactEpsilonSquared))
        return true;   // parallel planes: no line to cut along
    ktScratchArray<CurvePoint> own, theirs;
    if (!CollectCrossings(ownFace, otherPlane, direction, otherFace->GetKey(), true, own) ||
        !other.CollectCrossings(otherFace, plane, direction, ownFace->GetKey(), false, theirs))
        return true;   // an odd count: the loop is too bent to say which side is inside

    // Both loops cover alternate stretches of the common line; each overlap is a segment. Where
    // the two stretches end together, the end on this mesh's boundary is taken.
    for (int i = 0; i + 1 < own.GetCount(); i += 2)
    {
        for (int j = 0; j + 1 < theirs.GetCount(); j += 2)
        {
            // The overlap runs from the later start to the earlier end. Own 2..6 against theirs
            // 4..9 gives 4..6, with the low end from the other face's boundary and the high end
            // from this one's. An end on this mesh's boundary matters because chains that have one
            // at both ends need no join.
            const CurvePoint& low = own[i].mOrder.GreaterEqual(theirs[j].mOrder - ktExactEpsilon) ? own[i] : theirs[j];
            const CurvePoint& high = own[i + 1].mOrder.LessEqual(theirs[j + 1].mOrder + ktExactEpsilon) ? own[i + 1] : theirs[j + 1];
            // Stretches that miss each other, or touch within the tolerance, would give an empty
            // or reversed segment.
            if (!high.mOrder.Greater(low.mOrder + ktExactEpsilon))
                continue;
            // The indices are taken before the pushes: with 6 points stored the segment names 6
            // and 7. Each segment first owns its two points, and SplitCrossedEdges merges those
            // that are the same.
            const Segment segment = {face, {mPoints.GetCount(), mPoints.GetCount() + 1}};
            if (!mPoints.Push(low) || !mPoints.Push(high) || !mSegments.Push(segment))
                return false;
        }
    }
    return true;
}

bool ktMeshBoolean::SplitCrossedEdges()
{
    const int count = mPoints.GetCount();
    ktScratchArray<int32_t> order, unique;
    // The reservation covers the pushes below, whose results are therefore not looked at.
    if (!order.Reserve(count) || !unique.Reserve(count))
        return false;
    for (int i = 0; i < count; i++)
    {
        order.Push(i);
        unique.Push(i);
    }
    // Ties are broken by index, so the first of each run of equal points is the one stored
    // earliest and becomes the run's representative. If points 1 and 4 are the same, unique[4]
    // becomes 1.
    std::sort(order.GetData(), order.GetData() + count, [this](int32_t a, int32_t b)
              { return mPoints[a].Precedes(mPoints[b]) || (!mPoints[b].Precedes(mPoints[a]) && a < b); });
    for (int k = 1; k < count; k++)
    {
        if (mPoints[order[k]].SameAs(mPoints[order[k - 1]]))
            unique[order[k]] = unique[order[k - 1]];
    }
    for (int i = 0; i < mSegments.GetCount(); i++)
    {
        // From here on two segments are connected exactly when they name the same point index,
        // which is what the duplicate test, the degree count and TraceCrossing compare.
        mSegments[i].mPoints[0] = unique[mSegments[i].mPoints[0]];
        mSegments[i].mPoints[1] = unique[mSegments[i].mPoints[1]];
    }

    // Every edge of this mesh is split once at each of its crossings, in order from its lower
    // vertex, before any face is cut, so that the two faces beside it share the new vertices.
    ktScratchArray<int32_t> crossings;
    for (int i = 0; i < count; i++)
    {
        if (unique[i] == i && mPoints[i].mKind == CurvePoint::kEdge && !crossings.Push(i))
            return false;
    }
    std::sort(crossings.GetData(), crossings.GetData() + crossings.GetCount(), [this](int32_t a, int32_t b)
              {
                  const CurvePoint &p = mPoints[a], &q = mPoints[b];
                  // Crossings of one edge come out side by side and ordered from its low vertex,
                  // so each split can go on from the remaining part of the edge.
                  return p.mA != q.mA ? p.mA < q.mA : p.mB != q.mB ? p.mB < q.mB : p.mT < q.mT;
              });
    for (int k = 0; k < crossings.GetCount();)
    {
        const int32_t low = mPoints[crossings[k]].mA, high = mPoints[crossings[k]].mB;
        ktEdge* edge = GetMesh()->FindEdge(low, high);
        double from = 0.0;
        int32_t last = -1;
        for (; k < crossings.GetCount() && mPoints[crossings[k]].mA == low && mPoints[crossings[k]].mB == high; k++)
        {
            CurvePoint& point = mPoints[crossings[k]];
            // Without the edge, or after a failed split, the point keeps mVertex at -1, and
            // CutFace leaves out the segments that end there.
            if (!edge)
                continue;
            // Both parameters are measured on the whole original edge, so they stay comparable
            // after earlier splits. Crossings at 0.5 and 0.5 share one vertex instead of making an
            // edge of no length.
            if (last >= 0 && point.mT - from <= ktExactEpsilon.ToDouble())
            {
                point.mVertex = last;   // two faces of the other mesh cross the edge at one point
                continue;
            }
            ktEdge* first = SplitEdge(edge, point.mPosition, nullptr);
            if (!first)
                continue;
            point.mVertex = first->GetEnd();
            last = point.mVertex;
            from = point.mT;
            // The half-edge after the new vertex runs on to the high vertex, and the next crossing
            // lies on it.
            edge = first->mNext;
        }
    }
    return true;
}

ktEdge* ktMeshBoolean::SplitEdge(ktEdge* edge, const ktExactVector& position, ktScratchArray<ktEdge*>* ioLoops)
{
    // Splits the edge in the mesh and brings all that names its two half-edges up to date: the
    // exact vertex array, the leaves found through mEdgeMap and, during a face cut, the loop list.
    // The face across the edge may be cut later in the pass, so its leaf has to follow as well.
    ktMesh* mesh = GetMesh();
    ktEdge* twin = edge->mTwin;
    // The faces whose leaves name the two half-edges move to the half-edges that replace them.
    auto* ownEntry = mEdgeMap.Find(edge->GetKey());
    auto* twinEntry = mEdgeMap.Find(twin->GetKey());
    ktMeshFaceTreeNode* ownLeaf = ownEntry ? ownEntry->GetValue() : nullptr;
    ktMeshFaceTreeNode* twinLeaf = twinEntry ? twinEntry->GetValue() : nullptr;
    const ktMeshVertex vertex = {position.x.ToDouble(), position.y.ToDouble(), position.z.ToDouble(),
                                 mesh->GetVertices()[edge->mOrigin].mW};
    ktEdge* first = mesh->SplitEdgeAt(edge, vertex);
    if (!first)
        return nullptr;
    // The replacement of the twin leaves the same vertex as the twin did: with edge a-b split at
    // m, first is a-m and this one is b-m.
    ktEdge* twinFirst = first->mNext->mTwin;
    StoreExactVertex(first->GetEnd(), position);
    if (ownEntry)
    {
        mEdgeMap.Remove(ownEntry);
        ownLeaf->mFace = first;
        MapFace(ownLeaf);
    }
    if (twinEntry)
    {
        mEdgeMap.Remove(twinEntry);
        twinLeaf->mFace = twinFirst;
        MapFace(twinLeaf);
    }
    for (int i = 0; ioLoops && i < ioLoops->GetCount(); i++)
    {
        // The old half-edges serve here as addresses to compare with, and are not read.
        if ((*ioLoops)[i] == edge)
            (*ioLoops)[i] = first;
        else if ((*ioLoops)[i] == twin)
            (*ioLoops)[i] = twinFirst;
    }
    return first;
}

// ---- the pass ----

bool ktMeshBoolean::CutBy(const ktMeshBoolean& other)
{
    mPoints.Clear();
    mSegments.Clear();
    ktMesh* mesh = GetMesh();
    const ktMesh* otherMesh = other.GetMesh();
    // Both trees need a root and an exact position for each mesh vertex; a tree whose Build ran
    // out of memory is turned away here.
    if (!GetRoot() || !other.GetRoot() || mExactCount < mesh->GetVertexCount() || other.mExactCount < otherMesh->GetVertexCount())
        return false;

    // Candidate pairs: leaves whose boxes overlap and whose faces each reach the other's plane.
    struct Pair
    {
        ktMeshFaceTreeNode* mOwn;
        ktMeshFaceTreeNode* mOther;
    };
    ktScratchArray<Pair> stack, pairs;
    stack.Push({GetRoot(), other.GetRoot()});
    while (!stack.IsEmpty())
    {
        const Pair pair = stack.Pop();
        // Descends both trees together. A pair with separate boxes is dropped with all that lies
        // below it, otherwise whichever nodes are not leaves are opened.
        if (!BoxesOverlap(*pair.mOwn, *pair.mOther))
            continue;
        bool stored = true;
        if (pair.mOwn->IsLeaf() && pair.mOther->IsLeaf())
        {
            const ktUnitPlane ownPlane = UnitPlaneOf(*mesh, pair.mOwn->mFace);
            const ktUnitPlane otherPlane = UnitPlaneOf(*otherMesh, pair.mOther->mFace);
            if (ReachesBothSides(ownPlane, *otherMesh, pair.mOther->mFace) && ReachesBothSides(otherPlane, *mesh, pair.mOwn->mFace))
                stored = pairs.Push(pair);
        }
        else if (!pair.mOwn->IsLeaf() && !pair.mOther->IsLeaf())
        {
            stored = stack.Push({pair.mOwn->mLeft, pair.mOther->mLeft}) && stack.Push({pair.mOwn->mLeft, pair.mOther->mRight}) &&
                     stack.Push({pair.mOwn->mRight, pair.mOther->mLeft}) && stack.Push({pair.mOwn->mRight, pair.mOther->mRight});
        }
        else if (!pair.mOwn->IsLeaf())
            stored = stack.Push({pair.mOwn->mLeft, pair.mOther}) && stack.Push({pair.mOwn->mRight, pair.mOther});
        else
            stored = stack.Push({pair.mOwn, pair.mOther->mLeft}) && stack.Push({pair.mOwn, pair.mOther->mRight});
        if (!stored)
            return false;
    }
    std::sort(pairs.GetData(), pairs.GetData() + pairs.GetCount(), [](const Pair& a, const Pair& b)
              {
                  // Groups the pairs of one own face, which the loop below relies on, and makes
                  // the order of work depend on face keys and not on the shape of the trees.
                  const uint64_t ownA = a.mOwn->mFace->GetKey(), ownB = b.mOwn->mFace->GetKey();
                  if (ownA != ownB)
                      return ktTreeKey64::Less(ownA, ownB);
                  return ktTreeKey64::Less(a.mOther->mFace->GetKey(), b.mOther->mFace->GetKey());
              });

    // Every segment is found on the meshes as they came, before any edge is split.
    struct FaceRecord
    {
        ktMeshFaceTreeNode* mLeaf;
        FacePlane mPlane;
        int mFirst;
        int mCount;
    };
    ktScratchArray<FaceRecord> faces;
    for (int k = 0; k < pairs.GetCount();)
    {
        ktMeshFaceTreeNode* leaf = pairs[k].mOwn;
        // The leaf is recorded and not its half-edge, since splitting an edge may replace the
        // half-edge that the leaf names.
        FaceRecord record = {leaf, {}, mSegments.GetCount(), 0};
        const bool flat = MakePlane(leaf->mFace, record.mPlane);
        for (; k < pairs.GetCount() && pairs[k].mOwn == leaf; k++)
        {
            // The index passed is the place this record will take. When a face yields no segments
            // the record is not pushed, and the next face takes the same index.
            if (flat && !CollectSegments(faces.GetCount(), leaf->mFace, record.mPlane, pairs[k].mOther->mFace, other))
                return false;
        }
        record.mCount = mSegments.GetCount() - record.mFirst;
        if (record.mCount && !faces.Push(record))
            return false;
    }
    if (!SplitCrossedEdges())
        return false;

    bool cut = false;
    for (int f = 0; f < faces.GetCount(); f++)
    {
        FaceCut faceCut;
        faceCut.mLeaf = faces[f].mLeaf;
        faceCut.mPlane = faces[f].mPlane;
        faceCut.mFirstSegment = faces[f].mFirst;
        faceCut.mSegmentCount = faces[f].mCount;
        // The call stands first in the condition, so that a face already cut does not keep the
        // later ones from being cut.
        cut = CutFace(faceCut) || cut;
    }
    ImproveFitness();
    mPoints.Clear();
    mSegments.Clear();
    return cut;
}

bool ktMeshBoolean::CutFace(FaceCut& cut)
{
    // Returns true when at least one chain went into the mesh and the leaf was replaced. On false
    // with no chain inserted, the old leaf still stands for the face.
    ktEdge* face = cut.mLeaf->mFace;
    const ktExactVector& normal = cut.mPlane.mNormal;
    int axis = 0;
    for (int k = 1; k < 3; k++)
    {
        if (normal[k].Abs().Greater(normal[axis].Abs()))
            axis = k;
    }
    // Dropping the largest component keeps the projected face from collapsing to a line. A normal
    // of (0.1, -0.9, 0.2) gives axis 1, so u is z, v is x, and the orientation is mirrored.
    cut.mAxisU = (axis + 1) % 3;
    cut.mAxisV = (axis + 2) % 3;
    cut.mMirrored = normal[axis].GetSign() != 0;
    const ktEdge* corner = face;
    do
    {
        // Taken after the edge splits, so vertices added on the face's edges are among these
        // corners. Loops made later by chains do not change the list.
        if (!cut.mCornerVertices.Push(corner->mOrigin) || !cut.mCornerPoints.Push(ktMesh::GetPointIndex(corner)))
            return false;
        corner = corner->mNext;
    } while (corner != face);
    if (!cut.mLoops.Push(face))
        return false;

    // Segments that join a point to itself, repeat another, or end at a crossing the edge split
    // could not take, stay out.
    const int count = cut.mSegmentCount;
    if (!cut.mChainOf.Reserve(count))
        return false;
    for (int i = 0; i < count; i++)
    {
        const Segment& segment = mSegments[cut.mFirstSegment + i];
        const CurvePoint& p = mPoints[segment.mPoints[0]];
        const CurvePoint& q = mPoints[segment.mPoints[1]];
        // The last condition catches ends that are different points but were given one vertex by
        // the edge split, a segment that would run from a vertex to itself.
        bool ignored = segment.mPoints[0] == segment.mPoints[1] || (p.IsOnBoundary() && p.mVertex < 0) ||
                       (q.IsOnBoundary() && q.mVertex < 0) || (p.IsOnBoundary() && q.IsOnBoundary() && p.mVertex == q.mVertex);
        for (int j = 0; j < i && !ignored; j++)
        {
            const Segment& earlier = mSegments[cut.mFirstSegment + j];
            ignored = cut.mChainOf[j] != kIgnoredSegment &&
                      ((earlier.mPoints[0] == segment.mPoints[0] && earlier.mPoints[1] == segment.mPoints[1]) ||
                       (earlier.mPoints[0] == segment.mPoints[1] && earlier.mPoints[1] == segment.mPoints[0]));
        }
        cut.mChainOf.Push(ignored ? kIgnoredSegment : -1);
    }
    const auto degree = [&](int32_t point)
    {
        int touching = 0;
        for (int i = 0; i < count; i++)
        {
            const Segment& segment = mSegments[cut.mFirstSegment + i];
            touching += cut.mChainOf[i] != kIgnoredSegment && (segment.mPoints[0] == point || segment.mPoints[1] == point) ? 1 : 0;
        }
        return touching;
    };

    // Chains: first those that start on the boundary, then those that start where the curve ends
    // or forks inside the face, then the closed ones.
    ktScratchArray<int32_t> chainPoints, chainStarts;
    ktScratchArray<uint8_t> chainClosed;
    for (int round = 0; round < 3; round++)
    {
        for (int i = 0; i < count; i++)
        {
            for (int end = 0; end < 2 && cut.mChainOf[i] == -1; end++)
            {
                const int32_t start = mSegments[cut.mFirstSegment + i].mPoints[end];
                // A degree of 1 is a loose end and 3 or more is a fork. After the first two
                // rounds, the segments still unmarked are on closed runs, where any point will do
                // as the start.
                const bool startsHere = round == 0 ? mPoints[start].IsOnBoundary() : round == 1 ? degree(start) != 2 : true;
                if (!startsHere)
                    continue;
                if (!chainStarts.Push(chainPoints.GetCount()))
                    return false;
                // TraceCrossing numbers the chain by the current length of mChainState, so the
                // state is pushed after the call and not before it.
                const bool closed = TraceCrossing(cut, start, i, chainPoints);
                if (!chainClosed.Push(closed ? 1 : 0) || !cut.mChainState.Push(0))
                    return false;
            }
        }
    }
    // A closing entry, so that the length of the last chain can be read like the others: chains of
    // 2 and 4 points give starts 0, 2 and 6.
    if (!chainStarts.Push(chainPoints.GetCount()))
        return false;

    // Chains from boundary to boundary first; then those that must be joined to the boundary, in
    // sweeps, since a join that another piece of the curve blocks may be free once that piece is in.
    bool changed = false;
    for (int sweep = 0, progress = 1; progress; sweep++)
    {
        // Counts as progress in the first sweep, so the second one runs even when no chain joins
        // boundary to boundary. Later sweeps go on while the one before inserted something, and
        // each insertion takes a chain off the waiting list, so the loop ends.
        progress = sweep == 0;
        for (int c = 0; c < cut.mChainState.GetCount(); c++)
        {
            const int32_t* points = &chainPoints[chainStarts[c]];
            const int length = chainStarts[c + 1] - chainStarts[c];
            const bool closed = chainClosed[c] != 0;
            const bool bounded = !closed && mPoints[points[0]].IsOnBoundary() && mPoints[points[length - 1]].IsOnBoundary();
            if (cut.mChainState[c] != 0 || bounded != (sweep == 0))
                continue;
            const bool inserted = bounded  ? InsertChain(cut, points, length)
                                  : closed ? InsertClosedChain(cut, points, length)
                                           : InsertOpenChain(cut, points, length);
            // A failed boundary-to-boundary chain is given up and stops blocking joins. Any other
            // failed chain stays at 0, to be tried again and to go on blocking meanwhile.
            if (inserted || bounded)
                cut.mChainState[c] = inserted ? 1 : 2;
            progress = progress || inserted;
            changed = changed || inserted;
        }
    }
    if (!changed)
        return false;

    // The face's leaf gives way to one leaf per loop it was cut into.
    UnmapFace(cut.mLeaf->mFace);
    RemoveLeaf(cut.mLeaf);
    cut.mLeaf = nullptr;
    for (int i = 0; i < cut.mLoops.GetCount(); i++)
        MapFace(AddFace(cut.mLoops[i]));
    return true;
}

bool ktMeshBoolean::TraceCrossing(FaceCut& cut, int32_t start, int segment, ktScratchArray<int32_t>& outPoints)
{
    // Follows the curve from start, marking segments with the new chain's number and appending the
    // points passed. Returns true for a closed run, whose start point is not repeated at the end;
    // a triangle of segments thus gives three points.
    const int32_t chain = cut.mChainState.GetCount();
    if (!outPoints.Push(start))
        return false;
    for (int32_t at = start;;)
    {
        cut.mChainOf[segment] = chain;
        const Segment& current = mSegments[cut.mFirstSegment + segment];
        const int32_t next = current.mPoints[0] == at ? current.mPoints[1] : current.mPoints[0];
        if (next == start)
            return true;
        if (!outPoints.Push(next) || mPoints[next].IsOnBoundary())
            return false;
        // The curve goes on only through a point where exactly two segments meet.
        int following = -1, touching = 0;
        for (int i = 0; i < cut.mSegmentCount; i++)
        {
            const Segment& other = mSegments[cut.mFirstSegment + i];
            if (cut.mChainOf[i] == kIgnoredSegment || (other.mPoints[0] != next && other.mPoints[1] != next))
                continue;
            touching++;
            if (cut.mChainOf[i] == -1)
                following = i;
        }
        // A loose end, a fork or a segment already in a chain ends the run here, with this point
        // as its last.
        if (touching != 2 || following < 0)
            return false;
        at = next;
        segment = following;
    }
}

bool ktMeshBoolean::InsertChain(FaceCut& cut, const int32_t* points, int count)
{
    ktMesh* mesh = GetMesh();
    if (count < 2)
        return false;
    // Both ends need vertices already, and different ones: a chain that comes back to the same
    // vertex would not divide the loop into two.
    const int32_t s = mPoints[points[0]].mVertex, e = mPoints[points[count - 1]].mVertex;
    if (s < 0 || e < 0 || s == e)
        return false;
    for (int k = 1; k + 1 < count; k++)
    {
        if (mPoints[points[k]].IsOnBoundary())
            return false;
    }

    // The loop whose corner at the start opens toward the chain's first step, and that holds the end.
    const ktExact2 toward = cut.Project(mPoints[points[1]].mPosition);
    int loop = -1;
    ktEdge* fromStart = nullptr;
    ktEdge* fromEnd = nullptr;
    for (int i = 0; i < cut.mLoops.GetCount() && loop < 0; i++)
    {
        // After earlier cuts a vertex can be a corner of several loops, so holding the start is
        // not enough; the corner must also open toward the chain.
        fromStart = FindCorner(cut.mLoops[i], s);
        if (!fromStart)
            continue;
        const ktExact2 before = cut.Project(mExactVertices[fromStart->mPrev->mOrigin]);
        const ktExact2 at = cut.Project(mExactVertices[s]);
        const ktExact2 after = cut.Project(mExactVertices[fromStart->GetEnd()]);
        const bool convex = IsPositive(cut.Orient(before, at, after));
        const bool leftOfIncoming = IsPositive(cut.Orient(before, at, toward));
        const bool leftOfOutgoing = IsPositive(cut.Orient(at, after, toward));
        // At a convex corner the step must lie left of both edges, at a reflex or straight one
        // left of either. With before (0, 1), at (0, 0), after (1, 0), a step to (1, 1) passes and
        // one to (-1, 1) fails. A vertex made by an edge split is a straight corner, where the
        // second rule applies.
        if (convex ? !(leftOfIncoming && leftOfOutgoing) : !(leftOfIncoming || leftOfOutgoing))
            continue;
        fromEnd = FindCorner(cut.mLoops[i], e);
        if (fromEnd)
            loop = i;
    }
    if (loop < 0)
        return false;
    for (int k = 0; k + 1 < count; k++)
    {
        const int32_t u = mPoints[points[k]].mVertex, v = mPoints[points[k + 1]].mVertex;
        // A step between two vertices that are already joined would repeat an existing half-edge.
        // This is checked before the chain adds vertices or half-edges; a point still without a
        // vertex cannot have an edge yet.
        if (u >= 0 && v >= 0 && (u == v || mesh->FindEdge(u, v) || mesh->FindEdge(v, u)))
            return false;
    }
    for (int k = 1; k + 1 < count; k++)
    {
        CurvePoint& point = mPoints[points[k]];
        if (point.mVertex >= 0)
            continue;
        int32_t cornerPoint = -1;
        const int32_t vertex = AddExactVertex(cut, point.mPosition, cornerPoint);
        if (vertex < 0)
            return false;
        // Stored in the point itself, so a later chain through the same fork, or the second half
        // of an opened loop, uses this vertex instead of adding another.
        mPoints[points[k]].mVertex = vertex;
        mPoints[points[k]].mCornerPoint = cornerPoint;
    }

    // The chain's half-edges run forward on one side and back on the other.
    ktScratchArray<ktEdge*> forward, backward;
    for (int k = 0; k + 1 < count; k++)
    {
        const int32_t u = mPoints[points[k]].mVertex, v = mPoints[points[k + 1]].mVertex;
        ktEdge* ahead = mesh->InsertHalfEdge(u, v);
        ktEdge* back = ahead ? mesh->InsertHalfEdge(v, u) : nullptr;
        if (!back || !forward.Push(ahead) || !backward.Push(back))
        {
            if (back)
                mesh->Remove(back->mNode);
            if (ahead)
                mesh->Remove(ahead->mNode);
            for (int i = 0; i < forward.GetCount(); i++)
            {
                mesh->Remove(forward[i]->mNode);
                mesh->Remove(backward[i]->mNode);
            }
            return false;
        }
        ahead->mTwin = back;
        back->mTwin = ahead;
        ahead->mFaceId = back->mFaceId = fromStart->mFaceId;
        // mUserData belongs to the corner at a half-edge's origin. The first forward and the last
        // backward half-edge leave corners the loop already had and copy their attributes; the
        // others leave points inside the chain and take the blended ones.
        ahead->mUserData = k == 0 ? fromStart->mUserData : uint64_t(uint32_t(mPoints[points[k]].mCornerPoint));
        back->mUserData = k + 2 == count ? fromEnd->mUserData : uint64_t(uint32_t(mPoints[points[k + 1]].mCornerPoint));
    }
    // Both are read before any linking, because the links below overwrite the neighbours of
    // fromStart and fromEnd.
    ktEdge* beforeStart = fromStart->mPrev;
    ktEdge* beforeEnd = fromEnd->mPrev;
    const int last = forward.GetCount() - 1;
    ktEdgeGraph::Link(beforeStart, forward[0]);
    for (int k = 0; k < last; k++)
    {
        ktEdgeGraph::Link(forward[k], forward[k + 1]);
        ktEdgeGraph::Link(backward[k + 1], backward[k]);
    }
    ktEdgeGraph::Link(forward[last], fromEnd);
    ktEdgeGraph::Link(beforeEnd, backward[last]);
    ktEdgeGraph::Link(backward[0], fromStart);
    // In a square A B C D cut from A to C through P, this loop becomes A B C P and the pushed one
    // C D A P, both keeping the face's winding.
    cut.mLoops[loop] = fromStart;
    return cut.mLoops.Push(fromEnd);
}

bool ktMeshBoolean::FindBoundaryHit(FaceCut& cut, int32_t from, const ktExactFloat* direction, BoundaryHit& outHit,
                                    const int32_t* extraSegment) const
{
    // Shoots a ray from the point along direction, which need not have unit length, to the nearest
    // boundary edge of the face's loops. It changes nothing in the mesh. outHit may be written
    // even when the result is false, so it counts only after true.
    const ktExact2 origin = cut.Project(mPoints[from].mPosition);
    const ktExact2 d = {direction[0], direction[1]};
    // Where the ray meets the segment a-b: along the ray (t) and along the segment (u).
    const auto meet = [&](const ktExact2& a, const ktExact2& b, ktExactFloat& outT, ktExactFloat& outU)
    {
        const ktExact2 side = Minus2(b, a);
        const ktExactFloat denominator = Cross2(d, side);
        if (denominator.IsZero())
            return false;
        const ktExact2 w = Minus2(a, origin);
        // Solves origin + t * d = a + u * side. From (0, 0) along (1, 0) with a (2, -1) and b (2,
        // 3), the denominator is 4, t is 8 / 4 = 2 and u is 1 / 4. Being quotients, both come out
        // the same in a mirrored plane.
        outT = Cross2(w, side).Divide(denominator);
        outU = Cross2(w, d).Divide(denominator);
        return IsPositive(outT) && !outU.Less(ktExactZero) && !outU.Greater(ktExactOne);
    };
    bool found = false;
    ktExactFloat best;
    for (int i = 0; i < cut.mLoops.GetCount(); i++)
    {
        ktEdge* edge = cut.mLoops[i];
        do
        {
            const ktExact2 a = cut.Project(mExactVertices[edge->mOrigin]);
            const ktExact2 b = cut.Project(mExactVertices[edge->GetEnd()]);
            ktExactFloat t, u;
            // Only the side that faces the ray's origin: the other half of an edge the face was
            // already cut along belongs to the loop beyond.
            if (IsPositive(cut.Orient(a, b, origin)) && meet(a, b, t, u) && (!found || t.Less(best)))
            {
                found = true;
                best = t;
                outHit.mEdge = edge;
                outHit.mU = u;
            }
            edge = edge->mNext;
        } while (edge != cut.mLoops[i]);
    }
    if (!found)
        return false;

    // The join must not cross a piece of the curve that is still to be cut along.
    const auto blocks = [&](int32_t p, int32_t q)
    {
        // A segment that ends at the ray's own point meets it there by nature and is no obstacle.
        if (p == from || q == from)
            return false;
        ktExactFloat t, u;
        return meet(cut.Project(mPoints[p].mPosition), cut.Project(mPoints[q].mPosition), t, u) && !t.Greater(best);
    };
    for (int i = 0; i < cut.mSegmentCount; i++)
    {
        const int32_t chain = cut.mChainOf[i];
        const Segment& segment = mSegments[cut.mFirstSegment + i];
        // Chains already in the mesh are loop edges by now and were met above; chains left out do
        // not count. The segments of the chain being joined are still waiting, so a join cannot
        // cross its own chain either.
        if (chain >= 0 && cut.mChainState[chain] == 0 && blocks(segment.mPoints[0], segment.mPoints[1]))
            return false;
    }
    return !extraSegment || !blocks(extraSegment[0], extraSegment[1]);
}

int32_t ktMeshBoolean::MakeBoundaryPoint(FaceCut& cut, const BoundaryHit& hit)
{
    ktEdge* edge = hit.mEdge;
    int32_t vertex;
    // Near either end the existing vertex is taken, so no sliver edge is made.
    if (!hit.mU.Greater(ktExactEpsilon))
        vertex = edge->mOrigin;
    else if (!hit.mU.Less(ktExactOneMinusEpsilon))
        vertex = edge->GetEnd();
    else
    {
        const ktExactVector& a = mExactVertices[edge->mOrigin];
        // The loop list goes along because the edge hit may be the very half-edge that stands for
        // a loop.
        ktEdge* first = SplitEdge(edge, a + (mExactVertices[edge->GetEnd()] - a).Scale(hit.mU), &cut.mLoops);
        if (!first)
            return -1;
        vertex = first->GetEnd();
    }
    CurvePoint point = {};
    point.mKind = CurvePoint::kVertex;
    point.mA = vertex;
    point.mB = -1;
    point.mPosition = mExactVertices[vertex];
    point.mVertex = vertex;
    point.mCornerPoint = -1;
    // The result is an index into mPoints, which this push may move: hold no reference to a point
    // across this call. Such a point is used as a chain's end, where InsertChain reads no
    // mCornerPoint.
    return mPoints.Push(point) ? mPoints.GetCount() - 1 : -1;
}

bool ktMeshBoolean::InsertOpenChain(FaceCut& cut, const int32_t* points, int count)
{
    // An end inside the face goes on straight to the boundary, so the face is cut through.
    const bool openStart = !mPoints[points[0]].IsOnBoundary();
    const bool openEnd = !mPoints[points[count - 1]].IsOnBoundary();
    const auto directionOut = [&](int32_t end, int32_t inner, ktExactFloat* outDirection)
    {
        const ktExact2 d = Minus2(cut.Project(mPoints[end].mPosition), cut.Project(mPoints[inner].mPosition));
        outDirection[0] = d.u;
        outDirection[1] = d.v;
    };
    ktExactFloat startDirection[2], endDirection[2];
    // Each loose end goes on in the direction of its last step: from an inner point (1, 1) to an
    // end (3, 2) the ray runs along (2, 1).
    directionOut(points[0], points[1], startDirection);
    directionOut(points[count - 1], points[count - 2], endDirection);
    BoundaryHit hit;
    // Both ends are tried before anything is split, so a chain with a blocked end leaves the mesh
    // untouched and can wait for a later sweep.
    if ((openStart && !FindBoundaryHit(cut, points[0], startDirection, hit)) ||
        (openEnd && !FindBoundaryHit(cut, points[count - 1], endDirection, hit)))
        return false;
    ktScratchArray<int32_t> chain;
    if (openStart)
    {
        // Searched again since hit may now hold the result for the other end.
        FindBoundaryHit(cut, points[0], startDirection, hit);
        const int32_t boundary = MakeBoundaryPoint(cut, hit);
        if (boundary < 0 || !chain.Push(boundary))
            return false;
    }
    for (int k = 0; k < count; k++)
    {
        if (!chain.Push(points[k]))
            return false;
    }
    if (openEnd)
    {
        // The new join at the start is not in the mesh yet, so it is passed as an extra obstacle.
        // The search is also repeated because the split at the start may have cut the same edge
        // that this ray meets.
        const int32_t join[2] = {openStart ? chain[0] : points[0], points[0]};
        if (!FindBoundaryHit(cut, points[count - 1], endDirection, hit, openStart ? join : nullptr))
            return false;
        const int32_t boundary = MakeBoundaryPoint(cut, hit);
        if (boundary < 0 || !chain.Push(boundary))
            return false;
    }
    return InsertChain(cut, chain.GetData(), chain.GetCount());
}

bool ktMeshBoolean::InsertClosedChain(FaceCut& cut, const int32_t* points, int count)
{
    if (count < 3)
        return false;
    // The loop is opened at its first and last points along one axis of the plane: straight joins
    // from there away along that axis meet nothing of the loop itself. When another piece of the
    // curve blocks them, the other axis is tried.
    for (int axis = 0; axis < 2; axis++)
    {
        // Orders points along the chosen axis and settles ties by the other one, so low and high
        // are definite even when a side of the loop is perpendicular to the axis.
        const auto before = [&](int32_t a, int32_t b)
        {
            const ktExact2 p = cut.Project(mPoints[a].mPosition), q = cut.Project(mPoints[b].mPosition);
            const ktExactFloat& pMajor = axis == 0 ? p.u : p.v;
            const ktExactFloat& qMajor = axis == 0 ? q.u : q.v;
            return pMajor.Less(qMajor) || (!pMajor.Greater(qMajor) && (axis == 0 ? p.v.Less(q.v) : p.u.Less(q.u)));
        };
        int low = 0, high = 0;
        for (int k = 1; k < count; k++)
        {
            if (before(points[k], points[low]))
                low = k;
            if (before(points[high], points[k]))
                high = k;
        }
        const ktExactFloat towardLow[2] = {axis == 0 ? ktExactOne.Negate() : ktExactZero, axis == 0 ? ktExactZero : ktExactOne.Negate()};
        const ktExactFloat towardHigh[2] = {axis == 0 ? ktExactOne : ktExactZero, axis == 0 ? ktExactZero : ktExactOne};
        BoundaryHit hit;
        // Nothing has been changed up to here, so going on to the second axis is still possible.
        // Once the low boundary point is made, a failure ends the attempt.
        if (low == high || !FindBoundaryHit(cut, points[low], towardLow, hit) || !FindBoundaryHit(cut, points[high], towardHigh, hit))
            continue;
        // One hit serves both ends, so each is looked up again right before its boundary point is
        // made.
        FindBoundaryHit(cut, points[low], towardLow, hit);
        const int32_t lowBoundary = MakeBoundaryPoint(cut, hit);
        if (lowBoundary < 0 || !FindBoundaryHit(cut, points[high], towardHigh, hit))
            return false;
        const int32_t highBoundary = MakeBoundaryPoint(cut, hit);
        return highBoundary >= 0 && InsertOpenedLoop(cut, points, count, low, high, lowBoundary, highBoundary);
    }
    return false;
}

bool ktMeshBoolean::InsertOpenedLoop(FaceCut& cut, const int32_t* points, int count, int low, int high, int32_t lowBoundary,
                                     int32_t highBoundary)
{
    // The first chain runs from boundary to boundary over one side of the loop, the second over
    // the other side from low to high. With 5 points, low 1 and high 3, they take 1 2 3 and 1 0 4
    // 3.
    ktScratchArray<int32_t> first, second;
    bool stored = first.Push(lowBoundary);
    for (int k = low;; k = (k + 1) % count)
    {
        stored = stored && first.Push(points[k]);
        if (k == high)
            break;
    }
    for (int k = low;; k = (k + count - 1) % count)
    {
        stored = stored && second.Push(points[k]);
        if (k == high)
            break;
    }
    stored = stored && first.Push(highBoundary);
    // This has to come first: it gives low and high their vertices, which the second chain needs
    // as its ends. The face is cut by the first chain alone, so the result is true whatever the
    // second one gives.
    if (!stored || !InsertChain(cut, first.GetData(), first.GetCount()))
        return false;
    InsertChain(cut, second.GetData(), second.GetCount());
    return true;
}

int32_t ktMeshBoolean::AddExactVertex(FaceCut& cut, const ktExactVector& position, int32_t& outPoint)
{
    ktMesh* mesh = GetMesh();
    // These pointers are good until AddVertex, which may move the vertex array; what is needed
    // from the old corners is read before that call.
    const ktMeshVertex* vertices = mesh->GetVertices();
    const ktMeshPoint* points = mesh->GetPoints();
    const double p[3] = {position.x.ToDouble(), position.y.ToDouble(), position.z.ToDouble()};
    const auto planar = [&](const double* q, double& outU, double& outV)
    {
        outU = q[cut.mAxisU];
        outV = q[cut.mAxisV];
    };
    // The fan triangle of the face's corners that holds the point, under a widening tolerance.
    const int corners = cut.mCornerVertices.GetCount();
    int triangle = -1;
    // Stands when no triangle is found: the new point then takes the attributes of the face's
    // first corner.
    double weights[3] = {1.0, 0.0, 0.0};
    double pu, pv;
    planar(p, pu, pv);
    double tolerance = ktExactEpsilon.ToDouble();
    for (int attempt = 0; attempt < kBarycentricAttempts && triangle < 0; attempt++, tolerance *= kBarycentricWidening)
    {
        for (int i = 1; i + 1 < corners && triangle < 0; i++)
        {
            double u[3], v[3];
            const int32_t fan[3] = {cut.mCornerVertices[0], cut.mCornerVertices[i], cut.mCornerVertices[i + 1]};
            for (int k = 0; k < 3; k++)
                planar(&vertices[fan[k]].mX, u[k], v[k]);
            const double area = (u[1] - u[0]) * (v[2] - v[0]) - (v[1] - v[0]) * (u[2] - u[0]);
            // Corners added by edge splits can lie in line with the first corner and give a
            // triangle without area, which would mean dividing by zero.
            if (area == 0.0)
                continue;
            // Each weight is the area opposite its corner over the whole, so the sign of the
            // winding cancels. For (0, 0), (4, 0), (0, 4) and the point (1, 1) the area is 16 and
            // the weights are 0.5, 0.25 and 0.25.
            const double w0 = ((u[1] - pu) * (v[2] - pv) - (v[1] - pv) * (u[2] - pu)) / area;
            const double w1 = ((u[2] - pu) * (v[0] - pv) - (v[2] - pv) * (u[0] - pu)) / area;
            const double w2 = 1.0 - w0 - w1;
            if (w0 >= -tolerance && w1 >= -tolerance && w2 >= -tolerance)
            {
                triangle = i;
                weights[0] = w0;
                weights[1] = w1;
                weights[2] = w2;
            }
        }
    }
    const int32_t fanPoints[3] = {cut.mCornerPoints[0], cut.mCornerPoints[triangle < 0 ? 0 : triangle],
                                  cut.mCornerPoints[triangle < 0 ? 0 : triangle + 1]};
    ktMeshPoint point = {};
    for (int k = 0; k < 3; k++)
    {
        // A corner without a valid attribute point adds nothing to the blend.
        if (fanPoints[k] < 0 || fanPoints[k] >= mesh->GetPointCount())
            continue;
        const ktMeshPoint& corner = points[fanPoints[k]];
        point.mNormalX += weights[k] * corner.mNormalX;
        point.mNormalY += weights[k] * corner.mNormalY;
        point.mNormalZ += weights[k] * corner.mNormalZ;
        point.mU0 += weights[k] * corner.mU0;
        point.mV0 += weights[k] * corner.mV0;
        point.mU1 += weights[k] * corner.mU1;
        point.mV1 += weights[k] * corner.mV1;
    }
    const double length = std::sqrt(point.mNormalX * point.mNormalX + point.mNormalY * point.mNormalY + point.mNormalZ * point.mNormalZ);
    // A blend of unit normals is shorter than one when they differ, and opposite normals can
    // cancel to zero, which is left as it is.
    if (length > 0.0)
    {
        point.mNormalX /= length;
        point.mNormalY /= length;
        point.mNormalZ /= length;
    }
    if (fanPoints[0] >= 0 && fanPoints[0] < mesh->GetPointCount())
        point.mMaterial = points[fanPoints[0]].mMaterial;

    const double layer = vertices[cut.mCornerVertices[0]].mW;
    const int32_t vertex = mesh->AddVertex({p[0], p[1], p[2], layer});
    if (vertex < 0)
        return -1;
    // Read back through the mesh, so that the attribute point has the very coordinates stored for
    // the vertex.
    const ktMeshVertex& stored = mesh->GetVertices()[vertex];
    point.mX = stored.mX;
    point.mY = stored.mY;
    point.mZ = stored.mZ;
    point.mW = layer;
    outPoint = mesh->AddPoint(point);
    // The fourth component is replaced by the face's layer, since the one in the computed position
    // comes out of the crossing arithmetic.
    if (outPoint < 0 || !StoreExactVertex(vertex, ktExactVector(position.x, position.y, position.z, ktExactFloat(layer))))
        return -1;
    return vertex;
}

// ---- the mesh's boolean operations ----

void ktMesh::TransformForIntersection(const ktMatrix& matrix)
{
    const auto move = [&matrix](double& x, double& y, double& z, bool point)
    {
        const ktMatrix& m = matrix;
        // Directions skip the translation, so normals turn with the matrix but do not move.
        const double px = point ? double(m.mPosit.x) : 0.0, py = point ? double(m.mPosit.y) : 0.0, pz = point ? double(m.mPosit.z) : 0.0;
        const double nx = x * m.mFront.x + y * m.mUp.x + z * m.mRight.x + px;
        const double ny = x * m.mFront.y + y * m.mUp.y + z * m.mRight.y + py;
        const double nz = x * m.mFront.z + y * m.mUp.z + z * m.mRight.z + pz;
        // Written after all three sums are done, because x, y and z are references to the input.
        // Positions go through RoundCoordinate, normals keep their full value.
        x = point ? RoundCoordinate(nx) : nx;
        y = point ? RoundCoordinate(ny) : ny;
        z = point ? RoundCoordinate(nz) : nz;
    };
    for (int i = 0; i < mVertexCount; i++)
        move(mVertices[i].mX, mVertices[i].mY, mVertices[i].mZ, true);
    for (int i = 0; i < mPointCount; i++)
    {
        move(mPoints[i].mX, mPoints[i].mY, mPoints[i].mZ, true);
        move(mPoints[i].mNormalX, mPoints[i].mNormalY, mPoints[i].mNormalZ, false);
    }
}

ktEdge* ktMesh::SplitEdgeAt(ktEdge* edge, const ktMeshVertex& position)
{
    ktEdge* twin = edge->mTwin;
    if (!twin)
        return nullptr;
    // Remembered so that a failed insertion can take back the vertex and the attribute points
    // added for it by restoring the counts.
    const int vertexCount = mVertexCount, pointCount = mPointCount;
    const int32_t vertex = AddVertex(position);
    if (vertex < 0)
        return nullptr;
    const int32_t origin = edge->mOrigin, end = edge->GetEnd();
    // Read before the insertion, which puts new half-edges in the place of these two.
    const uint64_t edgeCorner = edge->mUserData, twinCorner = twin->mUserData;
    // A half-edge with no face on its side, one whose mFaceId is not positive, gets no new
    // attribute point. The two sides are handled apart, so a seam in the attributes along the edge
    // survives the split.
    const uint64_t edgeSide = edge->mFaceId > 0 ? NewCornerPoint(edge, vertex, Position(origin), Position(end)) : 0;
    const uint64_t twinSide = twin->mFaceId > 0 ? NewCornerPoint(twin, vertex, Position(end), Position(origin)) : 0;
    ktEdge* first = InsertVertexOnEdge(vertex, edge);
    if (!first)
    {
        mVertexCount = vertexCount;
        mPointCount = pointCount;
        return nullptr;
    }
    // With edge a-b split at m, a-m keeps a's corner, m-b gets the new one on this side, b-m keeps
    // b's corner and m-a gets the new one on the twin's side.
    first->mUserData = edgeCorner;
    first->mNext->mUserData = edgeSide;
    first->mNext->mTwin->mUserData = twinCorner;
    first->mTwin->mUserData = twinSide;
    return first;
}

ktMesh* ktMesh::Intersection(const ktMatrix& matrix, const ktMesh& other) const
{
    // The second mesh is cut by a copy of the first as it came: the cut first mesh has edges
    // lying in the second's planes, which would only blur the same curve.
    ktMesh* meshA = CreateDetached(*this);
    ktMesh* meshB = CreateDetached(other);
    ktMesh* originalA = CreateDetached(*this);
    // The trees live inside this block, so they are destroyed before the meshes whose allocators
    // they give their memory back to.
    if (meshA && meshB && originalA)
    {
        // Has to come before treeB is built, since the tree takes its exact vertices from the mesh
        // as it stands, and both meshes must share one space.
        meshB->TransformForIntersection(matrix);
        ktMeshBoolean treeA(meshA);
        ktMeshBoolean treeB(meshB);
        treeA.CutBy(treeB);
        meshA->SaveOFF("xxxA0.off");
        ktMeshBoolean treeOriginalA(originalA);
        treeB.CutBy(treeOriginalA);
        meshB->SaveOFF("xxxB0.off");
    }
    delete originalA;
    delete meshB;
    delete meshA;
    return nullptr;
}

void ktMesh::Clip(const ktMesh&, const ktMatrix&, ktMesh** outTop, ktMesh** outBottom) const
{
    if (outTop)
        *outTop = nullptr;
    if (outBottom)
        *outBottom = nullptr;
}

ktMesh* ktMesh::Simplify(int, const void*) const
{
    return CreateDetached(*this);
}
