/*
 * Turns a mesh into fewer, convex faces. MergeIntoConvexFaces triangulates, simplifies and then
 * rebuilds by regions. MergeRegionInto straightens a region's border and, if that is one convex
 * loop, writes it out as a single face; otherwise it deletes interior edges wherever the corners
 * at both ends stay convex. Half-edges with a negative face id are the open side of a border and
 * run opposite to the faces beside them. Walks use fresh marks to tell visited half-edges from the
 * rest.
 */
#include "core/ktEdgeGraph.h"

#include <algorithm>
#include <cmath>

namespace
{
// A cosine, so directions up to about 0.81 degrees apart count as straight.
constexpr double kStraightBorder = 0.9998999834060669;
// Set against squared lengths, so the vector itself must be about 1e-6 long.
constexpr double kTinyDirection2 = 9.999999960041972e-13;
// A sine: about 0.29 degrees of turn the wrong way is still accepted on a region's border.
constexpr double kWrongTurn = 0.004999999888241291;
// A fan merged around a straight border vertex may keep corners this close to straight: the sine
// of a turn the rounding of unit directions can produce, far below any visible fold.
constexpr double kConvexSlack = 1e-9;
constexpr double kDegenerateArea = 9.999999747378752e-06;
constexpr double kCollapseTolerance = 9.999999747378752e-05;

// Follows the links unchecked, so the loop must be closed.
bool IsTriangleLoop(const ktEdge* edge)
{
    return edge->mNext->mNext->mNext == edge && edge->mNext != edge;
}

// The added length keeps a zero vector at zero instead of dividing by zero. A side of zero length
// therefore has a dot product of 0 with its neighbour and cannot pass for straight.
ktVector4d BorderDirection(const ktVector4d& d, double added)
{
    return d * (1.0 / (std::sqrt(d.LengthSquared()) + added));
}

/// Whether the closed loop of points turns left (about the normal) or goes straight at every corner.
bool IsConvexLoop(const ktScratchArray<ktVector4d>& points, const ktVector4d& normal)
{
    const int count = points.GetCount();
    for (int i = 0; i < count; i++)
    {
        const ktVector4d& before = points[(i + count - 1) % count];
        const ktVector4d& corner = points[i];
        const ktVector4d& after = points[(i + 1) % count];
        const ktVector4d in = BorderDirection(corner - before, 1e-300);
        const ktVector4d out = BorderDirection(after - corner, 1e-300);
        if (in.Cross(out).Dot(normal) < -kConvexSlack)
            return false;
    }
    return true;
}

/// The corner of an interior edge's origin once the edge is gone; directions too short to tell
/// count as not reflex.
bool IsReflexAfterDeleting(const ktEdge* edge, const double* vertices, int strideInBytes, const ktVector4d& normal)
{
    // Once the edge is gone, the loop arrives from p and leaves towards q. Around +z, q at (1,0)
    // and p at (-1,-1) cross to -1, a reflex corner; p at (-1,0) gives 0, which is accepted as
    // straight. The other end of the edge needs a second call with the twin.
    const ktVector4d a = ktEdgeGraph::GetVertex(vertices, strideInBytes, edge->mOrigin);
    const ktVector4d toQ = ktEdgeGraph::GetVertex(vertices, strideInBytes, edge->mTwin->mNext->GetEnd()) - a;
    const ktVector4d toP = ktEdgeGraph::GetVertex(vertices, strideInBytes, edge->mPrev->mOrigin) - a;
    if (toQ.LengthSquared() < kTinyDirection2 || toP.LengthSquared() < kTinyDirection2)
        return false;
    return toQ.Normalize().Cross(toP.Normalize()).Dot(normal) < 0.0;
}

/// Deletes an edge between two different faces, giving the merged loop one face id.
void MergeAcross(ktEdgeGraph& graph, ktEdge* edge)
{
    // The relabelling comes first, while the twin's loop can still be walked by itself. The
    // surviving id is that of the half-edge passed in.
    ktEdge* twin = edge->mTwin;
    ktEdge* corner = twin;
    do
    {
        corner->mFaceId = edge->mFaceId;
        corner = corner->mNext;
    } while (corner != twin);
    graph.RemoveEdge(edge);
}
}

void ktEdgeGraph::RemoveCollinearBoundaryVertices(const double* vertices, int strideInBytes)
{
    const int64_t mark = NewMark();
    // One starting half-edge per border loop is gathered before any edit, since removals delete
    // half-edges that the iteration could be standing on.
    ktScratchArray<ktEdge*> loops;
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            if (!loops.Push(edge))
                return;
        }
    }

    ktScratchArray<ktEdge*> fan;
    ktScratchArray<ktVector4d> merged;
    ktScratchArray<int32_t> sorted;
    // Removes the vertex between two straight border half-edges and returns the joining border
    // half-edge, or null with nothing changed. The test runs before any edit: the faces around the
    // vertex merge only when the merged face, without the vertex, is convex.
    auto removeStraightVertex = [&](ktEdge* arriving, ktEdge* leaving) -> ktEdge* {
        const int32_t before = arriving->mOrigin;
        const int32_t after = leaving->GetEnd();
        // Both twins lie inside faces: first runs from the vertex to before, last from after to
        // the vertex.
        ktEdge* first = arriving->mTwin;
        ktEdge* last = leaving->mTwin;
        if (before == after || first->mFaceId < 0 || last->mFaceId < 0 || !arriving->mPrev || !leaving->mNext)
            return nullptr;

        fan.Clear();
        // Turns about the vertex from face to face until last is found, collecting the interior
        // spokes between: three faces give two spokes. The count check ends a ring that never
        // reaches last.
        for (ktEdge* spoke = first;;)
        {
            if (spoke->mPrev == last)
                break;
            spoke = spoke->mPrev->mTwin;
            if (spoke->mFaceId < 0 || spoke->mTwin->mFaceId < 0 || fan.GetCount() > GetCount() || !fan.Push(spoke))
                return nullptr;
        }

        if (fan.IsEmpty() && IsTriangleLoop(first))
        {
            // A lone sliver (after, vertex, before): removing the vertex removes the sliver.
            ktEdge* opposite = first->mNext;
            // With its far side open too, the triangle stands alone and removing it would leave no
            // border to return.
            if (opposite->mTwin->mFaceId < 0)
                return nullptr;
            RemoveFace(first);
            return FindEdge(before, after);
        }
        // The new pair needs both directions between these vertices, so an existing half-edge
        // either way rules it out.
        if (FindEdge(before, after) || FindEdge(after, before))
            return nullptr;

        merged.Clear();
        sorted.Clear();
        ktEdge* spoke = first;
        // For faces (v, a, b) and (v, b, c) around the vertex v, the first adds a and b and the
        // second only c, giving a, b, c.
        for (int i = 0; i <= fan.GetCount(); i++)
        {
            // Each face adds its corners from the spoke's end up to the corner before the vertex;
            // a later face starts where the earlier one stopped.
            for (const ktEdge* corner = i == 0 ? spoke->mNext : spoke->mNext->mNext; corner != spoke; corner = corner->mNext)
            {
                if (!merged.Push(GetVertex(vertices, strideInBytes, corner->mOrigin)) || !sorted.Push(corner->mOrigin))
                    return nullptr;
            }
            if (i < fan.GetCount())
                spoke = fan[i];
        }
        // A loop that visits a vertex twice could pass the corner test without being a simple
        // polygon, so repeats are refused separately.
        std::sort(sorted.GetData(), sorted.GetData() + sorted.GetCount());
        for (int i = 1; i < sorted.GetCount(); i++)
        {
            if (sorted[i] == sorted[i - 1])
                return nullptr;
        }
        // The sum is twice the loop's area vector: a unit square gives 1 + 1 = 2. Corners on one
        // line sum to zero and are refused.
        ktVector4d normal(0.0, 0.0, 0.0, 0.0);
        for (int i = 2; i < merged.GetCount(); i++)
            normal += (merged[i - 1] - merged[0]).Cross(merged[i] - merged[0]);
        if (merged.GetCount() < 3 || normal.LengthSquared() < kTinyDirection2 || !IsConvexLoop(merged, normal.Normalize()))
            return nullptr;

        for (int i = 0; i < fan.GetCount(); i++)
            MergeAcross(*this, fan[i]);
        // The face id must be read after the merges. Each one relabelled the loop holding first,
        // which now carries the id of the last spoke's face.
        ktEdge* side = CreateEdge(after, before, first->mFaceId, 0);
        ktEdge* border = CreateEdge(before, after, -1, 0);
        if (!side || !border)
        {
            if (side)
                DeleteEdge(side);
            if (border)
                DeleteEdge(border);
            return nullptr;
        }
        side->mTwin = border;
        border->mTwin = side;
        // The four old half-edges still supply the neighbours to link to, so they are deleted only
        // after the new pair is in place on both sides.
        Link(last->mPrev, side);
        Link(side, first->mNext);
        Link(arriving->mPrev, border);
        Link(border, leaving->mNext);
        DeleteEdge(first);
        DeleteEdge(last);
        DeleteEdge(arriving);
        DeleteEdge(leaving);
        return border;
    };

    for (int i = 0; i < loops.GetCount(); i++)
    {
        ktEdge* current = loops[i];
        int length = GetLoopCount(current);
        // Stops after a full round without a change. With five corners, one of them straight, the
        // removal sets length to 4 and unchanged to 0, and four quiet steps then end the loop.
        for (int unchanged = 0; unchanged < length && length > 3;)
        {
            ktEdge* next = current->mNext;
            if (!next)
                break;
            const ktVector4d p = GetVertex(vertices, strideInBytes, current->mOrigin);
            const ktVector4d m = GetVertex(vertices, strideInBytes, next->mOrigin);
            const ktVector4d q = GetVertex(vertices, strideInBytes, next->GetEnd());
            if (BorderDirection(m - p, 1e-12).Dot(BorderDirection(q - m, 1e-12)) > kStraightBorder)
            {
                if (ktEdge* joined = removeStraightVertex(current, next))
                {
                    // The joined half-edge starts at the same vertex, so the corner at its far end
                    // is tested next. Restarting the count brings the walk round to its near
                    // corner as well, where the direction has also changed.
                    current = joined;
                    length--;
                    unchanged = 0;
                    continue;
                }
            }
            current = next;
            unchanged++;
        }
    }
}

// Lists an edge with faces on both sides once, by whichever half-edge the iteration meets first.
// The result is the size of the whole array, including entries it already held.
int ktEdgeGraph::CollectInteriorEdges(ktScratchArray<ktEdge*>& outEdges)
{
    const int64_t mark = NewMark();
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mMark == mark)
            continue;
        edge->mMark = mark;
        if (edge->mFaceId > 0 && edge->mTwin && edge->mTwin->mFaceId > 0)
        {
            edge->mTwin->mMark = mark;
            if (!outEdges.Push(edge))
                break;
        }
    }
    return outEdges.GetCount();
}

void ktEdgeGraph::MergeIntoConvexFaces(const double* vertices, int strideInBytes, ktEdgeGraph* leftover)
{
    if (GetCount() == 0)
        return;
    // Triangulation has to come first because the collapse step reads its faces as triangles.
    Triangulate(vertices, strideInBytes, leftover);
    RemoveDegenerateFaces(vertices, strideInBytes, kDegenerateArea);
    OptimizeByEdgeCollapse(vertices, strideInBytes, kCollapseTolerance);
    RemoveDegenerateFaces(vertices, strideInBytes, kDegenerateArea);
    // Dropping degenerate faces can empty the graph.
    if (GetCount() == 0)
        return;

    RebuildByRegions(vertices, strideInBytes, true);
}

// Edits this graph on the way to filling output. The normal of one face judges every corner, so
// the region must be close to flat.
void ktEdgeGraph::MergeRegionInto(ktEdgeGraph& output, const double* vertices, int strideInBytes)
{
    RemoveCollinearBoundaryVertices(vertices, strideInBytes);
    ktScratchArray<ktEdge*> interior;
    if (CollectInteriorEdges(interior) == 0)
    {
        CopyFaceLoopsTo(output);
        return;
    }

    const ktVector4d normal = CalculateFaceNormal(interior[0], vertices, strideInBytes).Normalize();
    ktEdge* boundary = nullptr;
    for (ktEdge* edge = GetFirstEdge(); edge && !boundary; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId < 0)
            boundary = edge;
    }
    bool single = boundary != nullptr;
    const int64_t mark = NewMark();
    ktScratchArray<int32_t> corners;
    // The border runs against the face direction, so a convex region turns right about the normal
    // here. A unit square facing +z is walked (0,0), (0,1), (1,1), with a cross product of -1; a
    // value above the limit marks a notch.
    for (ktEdge* border = boundary; single;)
    {
        border->mMark = mark;
        ktEdge* next = border->mNext;
        if (!next)
        {
            single = false;
            break;
        }
        const ktVector4d p = GetVertex(vertices, strideInBytes, border->mOrigin);
        const ktVector4d m = GetVertex(vertices, strideInBytes, next->mOrigin);
        const ktVector4d q = GetVertex(vertices, strideInBytes, next->GetEnd());
        if (BorderDirection(m - p, 1e-14).Cross(BorderDirection(q - m, 1e-14)).Dot(normal) > kWrongTurn || !corners.Push(border->mOrigin))
            single = false;
        border = next;
        if (border == boundary)
            break;
    }
    // An unmarked border half-edge belongs to another loop, such as a hole, which a single face
    // cannot carry.
    for (ktEdge* edge = GetFirstEdge(); edge && single; edge = GetNextEdge(edge))
        single = edge->mFaceId >= 0 || edge->mMark == mark;
    if (single && interior.GetCount() > 2)
    {
        // Sorting works on a copy because corners must stay in walking order for the output loop.
        ktScratchArray<int32_t> sorted;
        for (int i = 0; i < corners.GetCount() && single; i++)
            single = sorted.Push(corners[i]);
        std::sort(sorted.GetData(), sorted.GetData() + sorted.GetCount());
        for (int i = 1; i < sorted.GetCount() && single; i++)
            single = sorted[i] != sorted[i - 1];
    }

    if (single)
    {
        // The region is one convex face: its border, read on the face side. Interior vertices
        // the collapse left inside it go with the interior edges.
        std::reverse(corners.GetData(), corners.GetData() + corners.GetCount());
        if (corners.GetCount() > 2)
            output.AddLoop(corners.GetCount(), corners.GetData(), nullptr, ++output.mFaceIdCounter);
        return;
    }
    // Each deletion changes the corners that later edges are tested against, so the outcome
    // depends on list order. The list stays usable throughout: it names one half-edge per pair,
    // and a merge deletes just that pair.
    for (int i = 0; i < interior.GetCount(); i++)
    {
        ktEdge* edge = interior[i];
        // Earlier merges can leave the same face on both sides of an edge, and deleting that edge
        // would split a loop instead of joining two.
        if (edge->mFaceId == edge->mTwin->mFaceId)
            continue;
        if (IsReflexAfterDeleting(edge, vertices, strideInBytes, normal) || IsReflexAfterDeleting(edge->mTwin, vertices, strideInBytes, normal))
            continue;
        MergeAcross(*this, edge);
    }
    CopyFaceLoopsTo(output);
}

// Retries AddFace, dropping one repeated index after each failure, and leaves the shortened list
// with the caller. From 4, 7, 4, 9, 2 the second 4 goes, leaving 4, 7, 9, 2. It gives up with null
// when no repeat is left, or below four indices, where dropping one would leave less than a
// triangle.
ktEdge* ktEdgeGraph::AddFaceRemovingRepeats(int& ioCount, int32_t* ioIndices)
{
    for (;;)
    {
        if (ktEdge* face = AddFace(ioCount, ioIndices))
            return face;
        if (ioCount < 4)
            return nullptr;
        int repeat = -1;
        for (int i = 0; i < ioCount && repeat < 0; i++)
        {
            for (int j = i + 1; j < ioCount && repeat < 0; j++)
            {
                if (ioIndices[j] == ioIndices[i])
                    repeat = j;
            }
        }
        if (repeat < 0)
            return nullptr;
        for (int i = repeat; i + 1 < ioCount; i++)
            ioIndices[i] = ioIndices[i + 1];
        ioCount--;
    }
}
