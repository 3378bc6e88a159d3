/*
 * Cuts polygon faces of a half-edge graph into triangles by ear clipping, then rebuilds nearly
 * flat regions with better shaped triangles. Triangulate lists the loops that are not triangles,
 * clips them through ClipEars and ChooseEar, and hands those that cannot be cut to an optional
 * second graph. RebuildByRegions then floods from the faces still in place over coplanar
 * neighbours, moves them to a scratch graph, flips edges there where the border allows it, and
 * gathers the results in an output graph that replaces the old faces. Marks from NewMark tell
 * which half-edges a pass has already visited.
 */
#include "core/ktEdgeGraph.h"

#include "core/ktPredicates.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace
{
// A normal below 1e-6 (squared 1e-12) means the loop has no plane to work in.
constexpr double kTinyNormal2 = 9.999999960041972e-13;
// Lower limit for the length UnitDirection divides by. Two corners at the same position give a
// zero vector instead of a division by zero, and the turn there counts as 0.
constexpr double kTinyDirection = 1.000000013351432e-10;
// Every corner at least this convex (sine of the turn): the best ear needs no blocking test.
constexpr double kConvexEnough = 0.10000000149011612;
// A corner blocks an ear when it lies inside or within this fraction of a side's length outside
// it. Measured against each side's own length, so the margin follows the polygon's scale.
constexpr double kEarMargin = 0.05000000074505806;
// The cosine of about 0.81 degrees: a neighbour whose normal leans further from the region's mean
// normal stays out.
constexpr double kCoplanarCosine = 0.9998999834060669;
// Largest distance, 1/128 in vertex units, of a new corner from the region's plane. Unlike
// kEarMargin it does not follow the polygon's scale.
constexpr double kRegionPlaneDistance = 0.0078125;
constexpr double kFrameDistance2 = 9.999999960041972e-13;

bool IsTriangleLoop(const ktEdge* edge)
{
    // A loop of one edge would also be back at its start after three steps, so the second test
    // rules it out.
    return edge->mNext->mNext->mNext == edge && edge->mNext != edge;
}

ktVector4d UnitDirection(const ktVector4d& from, const ktVector4d& to)
{
    const ktVector4d d = to - from;
    const double length = std::sqrt(d.LengthSquared());
    return d * (1.0 / (length < kTinyDirection ? kTinyDirection : length));
}

/// Whether the corner lies inside the ear (a, b, c), on its border, or within the margin (a
/// fraction of each side's length) outside every side.
bool BlocksEar(const ktVector4d& y, const ktVector4d& a, const ktVector4d& b, const ktVector4d& c, const ktVector4d& normal, double margin)
{
    const ktVector4d sides[3][2] = {{a, b}, {b, c}, {c, a}};
    for (const auto& side : sides)
    {
        const ktVector4d edge = side[1] - side[0];
        // For an ear that runs counter-clockwise about a unit normal, the left side is the
        // corner's distance outside this side times the side's length. With length 2 and margin
        // 0.05 the limit is 0.05 * 4 = 0.2, so a corner more than 0.1 outside is clear of the ear.
        if ((y - side[0]).Cross(edge).Dot(normal) > margin * edge.LengthSquared())
            return false;
    }
    return true;
}

/// The flip-list queue: entries are taken from the front and appended at the back.
struct ktVertexPairQueue
{
    // Vertex pairs rather than edge pointers: a flip replaces the edge between two vertices, and a
    // pair whose edge has gone is simply not found later.
    ktScratchArray<uint64_t> mPairs;
    int mHead = 0;

    bool IsEmpty() const { return mHead == mPairs.GetCount(); }
    uint64_t Take()
    {
        const uint64_t pair = mPairs[mHead++];
        // The front is dropped once it is most of the block, so the list never grows with the
        // number of pairs that went through it.
        if (mHead > 1024 && mHead * 2 > mPairs.GetCount())
        {
            // Fewer entries are left than were taken, so the copy never overwrites one still to be
            // moved. With 3000 entries and no new ones this runs when mHead reaches 1501, and
            // moves 1499.
            const int left = mPairs.GetCount() - mHead;
            for (int i = 0; i < left; i++)
                mPairs[i] = mPairs[mHead + i];
            while (mPairs.GetCount() > left)
                mPairs.Pop();
            mHead = 0;
        }
        return pair;
    }
};

/// The point in the flip plane frame, rounded to single precision like the frame's inputs.
void ToPlane(const ktVector4d& p, const ktVector4d& origin, const ktVector4d& e1, const ktVector4d& e2, double* out)
{
    // Subtracting before rounding keeps digits that a position far from zero would lose in single
    // precision.
    const ktVector d = (p - origin).ToFloat();
    out[0] = double(d.Dot(e1.ToFloat()));
    out[1] = double(d.Dot(e2.ToFloat()));
}
}

// Returns the half-edge that starts at the tip of the ear to cut, or null when no candidate is
// left. The heap is refilled from the current loop on each call, because a cut changes the turn at
// both neighbouring corners.
ktEdge* ktEdgeGraph::ChooseEar(ktEdge* face, const double* vertices, int strideInBytes, EarHeap& heap, const ktVector4d& unitNormal)
{
    auto pushCorners = [&]() {
        heap.Flush();
        double smallest = 2.0;
        ktEdge* corner = face;
        do
        {
            const ktVector4d before = GetVertex(vertices, strideInBytes, corner->mPrev->mOrigin);
            const ktVector4d tip = GetVertex(vertices, strideInBytes, corner->mOrigin);
            const ktVector4d after = GetVertex(vertices, strideInBytes, corner->GetEnd());
            const double convexity = UnitDirection(before, tip).Cross(UnitDirection(tip, after)).Dot(unitNormal);
            smallest = convexity < smallest ? convexity : smallest;
            // Reflex corners lower the smallest value but are no candidates, so a single one rules
            // out the shortcut below.
            if (convexity >= 0.0)
                heap.Push(corner, convexity);
            corner = corner->mNext;
        } while (corner != face);
        return smallest;
    };
    if (pushCorners() > kConvexEnough && heap.GetCount() > 0)
        return heap.GetTop().mValue;

    // The margin keeps ears away from corners that nearly touch them. When it blocks every ear,
    // the corners are tested once more without it: a simple polygon always has an ear that no
    // other corner touches, and only a polygon that touches itself finds none.
    for (double margin : {kEarMargin, 0.0})
    {
        // The first pass has emptied the heap, so the candidates are gathered again.
        if (margin == 0.0)
            pushCorners();
        while (heap.GetCount() > 0)
        {
            ktEdge* tipEdge = heap.GetTop().mValue;
            heap.Pop();
            const int32_t before = tipEdge->mPrev->mOrigin;
            const int32_t after = tipEdge->GetEnd();
            // The cut adds an edge between these two vertices in both directions, and edges are
            // looked up by their vertices. A corner whose cut would repeat an existing edge is
            // dropped.
            if (FindEdge(before, after) || FindEdge(after, before))
                continue;
            const ktVector4d a = GetVertex(vertices, strideInBytes, before);
            const ktVector4d b = GetVertex(vertices, strideInBytes, tipEdge->mOrigin);
            const ktVector4d c = GetVertex(vertices, strideInBytes, after);
            bool blocked = false;
            // Starts at the corner after the ear's end and stops before its first one, so the
            // ear's own corners are not tested. A loop of four corners leaves one to test.
            for (const ktEdge* other = tipEdge->mNext->mNext; other != tipEdge->mPrev && !blocked; other = other->mNext)
                blocked = BlocksEar(GetVertex(vertices, strideInBytes, other->mOrigin), a, b, c, unitNormal, margin);
            if (!blocked)
                return tipEdge;
        }
    }
    // Clipping a blocked ear would lay its triangle over another part of the polygon.
    return nullptr;
}

// Cuts ears off the loop in place and returns null once a triangle is left. Otherwise it returns a
// half-edge of the uncut rest, which stays linked as a face beside the triangles already cut. The
// normal is taken once from the whole loop, so all cuts are judged in the same plane.
ktEdge* ktEdgeGraph::ClipEars(ktEdge* face, const double* vertices, int strideInBytes, EarHeap& heap, ktVector4d* outNormal)
{
    ktVector4d normal = CalculateFaceNormal(face, vertices, strideInBytes);
    if (normal.LengthSquared() < kTinyNormal2)
    {
        if (outNormal)
            *outNormal = ktVector4d(0.0, 0.0, 0.0, 0.0);
        return face;
    }
    normal = normal.Normalize();
    if (outNormal)
        *outNormal = normal;

    while (!IsTriangleLoop(face))
    {
        ktEdge* tip = ChooseEar(face, vertices, strideInBytes, heap, normal);
        if (!tip)
            return face;
        ktEdge* before = tip->mPrev;
        ktEdge* after = tip->mNext;
        // Both edges go to the triangle being cut off, so face moves to an edge that stays in the
        // remaining loop.
        if (face == tip || face == before)
            face = before->mPrev;
        const int32_t a = before->mOrigin;
        const int32_t c = after->mOrigin;
        // User data goes with the start vertex: closing starts at c like after, and diagonal at a
        // like before. In the loop 1 2 3 4 with its tip at 2, closing runs 3 to 1 and completes
        // the triangle 1 2 3, while diagonal runs 1 to 3 and leaves the loop 1 3 4.
        ktEdge* closing = CreateEdge(c, a, tip->mFaceId, after->mUserData);
        if (!closing)
            return face;
        ktEdge* diagonal = CreateEdge(a, c, tip->mFaceId, before->mUserData);
        if (!diagonal)
        {
            // Nothing is linked yet, so dropping the lone half-edge leaves the loop as it was.
            DeleteEdge(closing);
            return face;
        }
        closing->mMark = tip->mMark;
        diagonal->mMark = tip->mMark;
        closing->mTwin = diagonal;
        diagonal->mTwin = closing;
        // The edge ahead of before has to be read here, since the last link makes closing its
        // predecessor.
        Link(before->mPrev, diagonal);
        Link(diagonal, after);
        Link(tip, closing);
        Link(closing, before);
        heap.Flush();
    }
    return nullptr;
}

// The triangles keep the face id of the old loop, and a part that ClipEars gives up on stays in
// the graph.
void ktEdgeGraph::TriangulateFace(ktEdge* face, const double* vertices, int strideInBytes)
{
    if (IsTriangleLoop(face))
        return;
    MarkLoop(face, NewMark());
    EarHeap heap(ktMemoryAllocator::GetGlobal(), GetLoopCount(face) + 1);
    ClipEars(face, vertices, strideInBytes, heap, nullptr);
}

void ktEdgeGraph::Triangulate(const double* vertices, int strideInBytes, ktEdgeGraph* leftover)
{
    // Faces are listed first: clipping only adds to the face it cuts, and removing a face that
    // cannot be cut leaves the other listed half-edges in place, so no scan has to restart.
    const int64_t mark = NewMark();
    ktScratchArray<ktEdge*> faces;
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            // A failed push returns before any face has been cut.
            if (!IsTriangleLoop(edge) && !faces.Push(edge))
                return;
        }
    }

    EarHeap heap(ktMemoryAllocator::GetGlobal(), GetCount() / 2 + 512);
    ktScratchArray<int32_t> corners;
    ktScratchArray<uint64_t> userData;
    for (int i = 0; i < faces.GetCount(); i++)
    {
        ktEdge* part = ClipEars(faces[i], vertices, strideInBytes, heap, nullptr);
        if (!part)
            continue;
        // The rest is copied before RemoveFace drops it. Triangles already cut from the same face
        // stay in this graph.
        if (leftover)
        {
            corners.Clear();
            userData.Clear();
            const ktEdge* corner = part;
            bool complete = true;
            do
            {
                complete = corners.Push(corner->mOrigin) && userData.Push(corner->mUserData);
                corner = corner->mNext;
            } while (complete && corner != part);
            if (complete)
                leftover->AddFace(corners.GetCount(), corners.GetData(), userData.GetData());
        }
        RemoveFace(part);
    }

    // Works on triangles, which is all that remains once the uncut loops are removed. It replaces
    // the faces, so the numbering has to follow it.
    RetriangulateCoplanarRegions(vertices, strideInBytes);

    const int64_t numbered = NewMark();
    int32_t faceId = 0;
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 || edge->mMark == numbered)
            continue;
        assert(IsTriangleLoop(edge));
        faceId++;
        ktEdge* corner = edge;
        do
        {
            corner->mFaceId = faceId;
            corner->mMark = numbered;
            corner = corner->mNext;
        } while (corner != edge);
    }
    // Ids run from 1 without gaps and the counter ends one past the last: five triangles get 1 to
    // 5, and the counter becomes 6.
    mFaceIdCounter = faceId + 1;
}

// Moves the seed and the connected triangles near its plane into region, which the caller passes
// empty. Loops are copied by vertex number, without user data. If the seed has no usable normal it
// is removed and region stays empty.
void ktEdgeGraph::ExtractCoplanarRegion(ktEdgeGraph& region, ktEdge* seed, const double* vertices, int strideInBytes)
{
    const ktVector4d seedNormal = CalculateFaceNormal(seed, vertices, strideInBytes);
    if (seedNormal.LengthSquared() <= kTinyNormal2)
    {
        RemoveFace(seed);
        return;
    }
    // Normals are summed at full length, so longer ones weigh more. The mean normal and mean point
    // shift with each accepted triangle, and later neighbours are measured against the new plane.
    ktVector4d normalSum = seedNormal;
    ktVector4d unit = normalSum.Normalize();
    ktVector4d pointSum = GetVertex(vertices, strideInBytes, seed->mOrigin);
    double pointCount = 1.0;
    NewMark();
    const int64_t mark = NewMark();

    ktScratchArray<ktEdge*> stack;
    ktScratchArray<ktEdge*> removal;
    ktScratchArray<int32_t> corners;
    auto addToRegion = [&](ktEdge* face) {
        corners.Clear();
        ktEdge* corner = face;
        do
        {
            if (!corners.Push(corner->mOrigin))
                return;
            corner = corner->mNext;
        } while (corner != face);
        region.AddLoop(corners.GetCount(), corners.GetData(), nullptr, ++region.mFaceIdCounter);
    };

    MarkLoop(seed, mark);
    addToRegion(seed);
    stack.Push(seed);
    while (!stack.IsEmpty())
    {
        ktEdge* face = stack.Pop();
        removal.Push(face);
        ktEdge* side = face;
        do
        {
            ktEdge* twin = side->mTwin;
            if (twin && twin->mFaceId > 0 && twin->mMark != mark)
            {
                // Marked before it is judged, so a neighbour that is turned down is not tried
                // again from another side. It stays in this graph and can seed a later region.
                MarkLoop(twin, mark);
                const ktVector4d normal = CalculateFaceNormal(twin, vertices, strideInBytes);
                if (normal.LengthSquared() < kTinyNormal2)
                {
                    // Without a usable normal the triangle is removed but not copied, and the fill
                    // does not continue through it.
                    removal.Push(twin);
                }
                else
                {
                    // In a triangle this is the corner opposite the shared side.
                    const ktVector4d corner = GetVertex(vertices, strideInBytes, twin->mPrev->mOrigin);
                    const ktVector4d mean = pointSum * (1.0 / pointCount);
                    if (normal.Normalize().Dot(unit) >= kCoplanarCosine && std::fabs(unit.Dot(corner - mean)) <= kRegionPlaneDistance)
                    {
                        pointSum += corner;
                        pointCount += 1.0;
                        normalSum += normal;
                        unit = normalSum.Normalize();
                        addToRegion(twin);
                        stack.Push(twin);
                    }
                }
            }
            side = side->mNext;
        } while (side != face);
    }
    region.EndFace();
    // Removal waits until the fill is over, because the fill still walks these loops and their
    // twins.
    for (int i = 0; i < removal.GetCount(); i++)
        RemoveFace(removal[i]);
}

// Flips inner edges only when the region has a single border loop that visits each vertex once.
// Otherwise the triangles stay as extracted.
void ktEdgeGraph::MakeRegionDelaunay(const double* vertices, int strideInBytes)
{
    // One triangle with its border twins makes six half-edges, and a flip needs two triangles.
    if (GetCount() < 7)
        return;
    const int64_t mark = NewMark();
    ktEdge* boundary = nullptr;
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0)
            continue;
        if (!boundary)
        {
            boundary = edge;
            MarkLoop(edge, mark);
        }
        else if (edge->mMark != mark)
        {
            // A second border loop, as around a hole.
            return;
        }
    }
    if (!boundary)
        return;

    ktScratchArray<int32_t> origins;
    ktScratchArray<ktEdge*> border;
    const ktEdge* walk = boundary;
    do
    {
        // Walking the outer side backwards lists the inner twins forwards: each starts where the
        // one before it ends, which FlipToDelaunay relies on.
        if (!origins.Push(walk->mOrigin) || !border.Push(walk->mTwin))
            return;
        walk = walk->mPrev;
    } while (walk && walk != boundary);
    if (!walk)
        return;
    std::sort(origins.GetData(), origins.GetData() + origins.GetCount());
    for (int i = 1; i < origins.GetCount(); i++)
    {
        if (origins[i] == origins[i - 1])
            return;
    }
    ktEdge* const closing = border[0];
    // The first edge is repeated at the end, so the pass over neighbouring pairs also covers the
    // corner between last and first.
    if (!border.Push(closing))
        return;

    const ktVector4d normal = CalculateFaceNormal(border[0], vertices, strideInBytes);
    if (normal.LengthSquared() > kTinyNormal2)
        FlipToDelaunay(vertices, strideInBytes, normal, border.GetCount(), border.GetData());
}

// Seeds a queue with the inner edges that touch a border vertex, then tests and flips until the
// queue is empty or the round limit is reached.
void ktEdgeGraph::FlipToDelaunay(const double* vertices, int strideInBytes, const ktVector4d& normal, int boundaryCount, ktEdge* const* boundary)
{
    if (boundaryCount < 2)
        return;
    const int64_t listed = NewMark();
    ktVertexPairQueue queue;
    for (int i = 1; i < boundaryCount; i++)
    {
        const ktEdge* leaving = boundary[i];
        // Turns around the vertex where leaving starts, triangle by triangle, until the previous
        // border edge comes up. The step limit ends the turn if it never does.
        for (int steps = GetCount(); steps > 0; steps--)
        {
            if (leaving->mPrev == boundary[i - 1])
                break;
            ktEdge* fan = leaving->mPrev->mTwin;
            if (fan->mFaceId < 0 || fan->mTwin->mFaceId < 0)
                break;
            if (fan->mMark != listed)
            {
                // Both directions are marked, so an edge reached from either end is queued once.
                fan->mMark = listed;
                fan->mTwin->mMark = listed;
                if (!queue.mPairs.Push(MakeKey(fan->mOrigin, fan->GetEnd())))
                    return;
            }
            leaving = fan;
        }
    }
    // Its square limits the rounds, 3 seeds to 9. The wide type is needed because 50000 seeds give
    // 2.5e9, more than a 32-bit int holds.
    const long long pairCount = queue.mPairs.GetCount();

    const ktEdge* first = boundary[0];
    const ktVector4d origin = GetVertex(vertices, strideInBytes, first->mOrigin);
    ktVector4d axis(0.0, 0.0, 0.0, 0.0);
    for (const ktEdge* corner = first->mNext; corner != first; corner = corner->mNext)
    {
        axis = GetVertex(vertices, strideInBytes, corner->mOrigin) - origin;
        if (axis.LengthSquared() > kFrameDistance2)
            break;
    }
    const ktVector4d e1 = axis.Normalize();
    // In this frame, triangles that run counter-clockwise about the normal also do so in the
    // plane, as the sign of the circle test requires.
    const ktVector4d e2 = normal.Normalize().Cross(e1);
    const int outerBorder = boundaryCount - 1;

    for (long long iteration = 0; iteration < pairCount * pairCount && !queue.IsEmpty(); iteration++)
    {
        const uint64_t pair = queue.Take();
        ktEdge* edge = FindEdge(ktTreeKey64::High(pair), int32_t(ktTreeKey64::Low(pair)));
        if (!edge || edge->mFaceId < 0 || edge->mTwin->mFaceId < 0)
            continue;
        double a[2], b[2], c[2], d[2];
        ToPlane(GetVertex(vertices, strideInBytes, edge->mOrigin), origin, e1, e2, a);
        ToPlane(GetVertex(vertices, strideInBytes, edge->GetEnd()), origin, e1, e2, b);
        ToPlane(GetVertex(vertices, strideInBytes, edge->mPrev->mOrigin), origin, e1, e2, c);
        ToPlane(GetVertex(vertices, strideInBytes, edge->mTwin->mPrev->mOrigin), origin, e1, e2, d);
        double rows[9];
        const double* points[3] = {a, b, c};
        for (int r = 0; r < 3; r++)
        {
            // Taking D as the origin reduces the circle test to three rows. A (0,0), B (4,0), C
            // (2,1), D (2,-1) give the rows (-2,1,5), (2,1,5), (0,2,4) with determinant 24, so D
            // is inside and the long edge AB is flipped to join C and D.
            const double x = points[r][0] - d[0];
            const double y = points[r][1] - d[1];
            rows[3 * r] = x;
            rows[3 * r + 1] = y;
            rows[3 * r + 2] = x * x + y * y;
        }
        // ktDeterminant3x3 gives minus the determinant of the rows as listed; the determinant
        // itself is positive when D lies inside the circle through the counter-clockwise A, B, C.
        double error = 0.0;
        // Four corners on one circle give 0 and are left alone, so the diagonal of a square does
        // not flip back and forth.
        if (-ktDeterminant3x3(rows, &error) <= 0.0 || !FlipEdge(edge))
            continue;
        // Two triangles within a border of four sides share the only inner edge, so no neighbour
        // needs another test.
        if (outerBorder <= 4)
            continue;
        // Read after the flip, these are the outer sides of the two new triangles. The corner
        // opposite each may have changed, so they are tested again even if they passed before.
        const ktEdge* outer[4] = {edge->mNext, edge->mPrev, edge->mTwin->mNext, edge->mTwin->mPrev};
        for (const ktEdge* side : outer)
        {
            if (side->mFaceId > 0 && side->mTwin->mFaceId > 0 && !queue.mPairs.Push(MakeKey(side->mOrigin, side->GetEnd())))
                return;
        }
    }
}

void ktEdgeGraph::CopyFaceLoopsTo(ktEdgeGraph& destination)
{
    // Loops of a valid graph need none of AddFace's pair tests, nor its corner limit.
    ktScratchArray<int32_t> corners;
    ForEachFaceLoop(corners, [&](int count, const int32_t* loop) { destination.AddLoop(count, loop, nullptr, ++destination.mFaceIdCounter); });
}

void ktEdgeGraph::CollectFaceKeys(ktScratchArray<uint64_t>& outKeys)
{
    const int64_t mark = NewMark();
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            // A key stays usable while faces are removed; a pointer to a removed half-edge would
            // not.
            outKeys.Push(edge->GetKey());
        }
    }
}

void ktEdgeGraph::TakeFacesFrom(const ktEdgeGraph& other)
{
    // The faces of this graph go first, so other has to be a different graph.
    RemoveAllEdges();
    CopyFaces(other);
}

void ktEdgeGraph::RetriangulateCoplanarRegions(const double* vertices, int strideInBytes)
{
    RebuildByRegions(vertices, strideInBytes, false);
}

void ktEdgeGraph::RebuildByRegions(const double* vertices, int strideInBytes, bool mergeConvex)
{
    // The regions only remove faces from this graph, so taking the seeds in the order of their
    // smallest keys visits them as a scan from the first half-edge would, without the rescans.
    ktScratchArray<uint64_t> seeds;
    CollectFaceKeys(seeds);
    ktEdgeGraph output(GetAllocator());
    ktEdgeGraph region(GetAllocator());
    for (int i = 0; i < seeds.GetCount(); i++)
    {
        ktEdge* seed = FindEdge(ktTreeKey64::High(seeds[i]), int32_t(ktTreeKey64::Low(seeds[i])));
        // A face taken by an earlier region is no longer found, or its half-edge is left only as a
        // neighbour's border, with a negative id.
        if (!seed || seed->mFaceId < 0)
            continue;
        region.RemoveAllEdges();
        ExtractCoplanarRegion(region, seed, vertices, strideInBytes);
        if (region.GetCount() == 0)
            continue;
        region.MakeRegionDelaunay(vertices, strideInBytes);
        if (mergeConvex)
            region.MergeRegionInto(output, vertices, strideInBytes);
        else
            region.CopyFaceLoopsTo(output);
    }
    output.EndFace();
    // The result is built apart and put in place last, so the regions grow over the original
    // triangles only.
    TakeFacesFrom(output);
}
