/*
 * Thins a triangle mesh by moving one vertex along an edge onto its neighbour, best resulting
 * shapes first. A quadric per vertex sums the planes around it and rules out moves beyond the
 * tolerance; CollapseCost then refuses moves that flip or flatten faces and scores the rest.
 * Candidates wait in a max-heap of record numbers, and mUserData links a half-edge back to its
 * record, so CollapseEdgeQueued can cancel the records of deleted half-edges. After a collapse,
 * quadrics near the surviving vertex are rebuilt before edges there are scored again. Faces must
 * be triangles, and mUserData and mMark are overwritten.
 */
#include "core/ktEdgeGraph.h"

#include "core/ktVertexQuadric.h"

#include <cmath>

namespace
{
// Face normals are computed straight from an array of ktVector4d, so the step between points is
// the whole struct.
constexpr int kPointStride = int(sizeof(ktVector4d));
// Edges shorter than about 0.001 are left alone.
constexpr double kShortEdge2 = 9.999999974752427e-07;
// Compared with a squared length, so the normal itself must be at least about 1e-12 long.
constexpr double kTinyFaceNormal2 = 1.0000000195414814e-24;
// Two faces this close to folded onto each other are never joined by a collapse.
constexpr double kFoldedDot = -0.8999999761581421;
constexpr double kTinyPlaneNormal = 9.999999960041972e-13;
// A boundary plane is scaled to this length, so a border edge weighs a hundred face planes.
constexpr double kBoundaryPlaneLength = 10.0;

// An open chain answers false here instead of being followed through a null link.
bool IsTriangleLoop(const ktEdge* edge)
{
    return edge->mNext && edge->mNext->mNext && edge->mNext->mNext->mNext == edge && edge->mNext != edge;
}

/// The next half-edge leaving the same vertex, or null where the ring is not closed.
const ktEdge* NextAroundOrigin(const ktEdge* edge)
{
    return edge->mTwin ? edge->mTwin->mNext : nullptr;
}

ktVertexQuadric PlaneQuadric(const ktVector4d& normal, double length, const ktVector4d& point)
{
    // The floor only guards the division: a zero normal stays zero, so a face without area adds a
    // plane that constrains nothing.
    const ktVector4d unit = normal * (1.0 / (length < kTinyPlaneNormal ? kTinyPlaneNormal : length));
    return ktVertexQuadric::FromPlane(unit, -unit.Dot(point));
}

/// The plane of the face at the corner the half-edge leaves.
ktVertexQuadric FacePlane(const ktVector4d* points, const ktEdge* corner)
{
    const ktVector4d& v = points[corner->mOrigin];
    const ktVector4d normal = (points[corner->GetEnd()] - v).Cross(points[corner->mPrev->mOrigin] - v);
    return PlaneQuadric(normal, normal.Length(), v);
}

/// The plane through a border edge, standing on its face and scaled to the boundary weight; the
/// half-edge given is the open side.
ktVertexQuadric BoundaryPlane(const ktVector4d* points, const ktEdge* boundary)
{
    const ktEdge* side = boundary->mTwin;
    const ktVector4d& r = points[side->mOrigin];
    const ktVector4d e = points[side->GetEnd()] - r;
    const ktVector4d f = points[side->mPrev->mOrigin] - r;
    // Crossing twice gives a vector in the face's plane at right angles to the edge. With e =
    // (1,0,0) and f = (0,1,0) it is (0,1,0), and the divisor 0.1 makes it (0,10,0). A point 0.01
    // off the border then measures 0.1, or 0.01 squared, against 0.0001 for a unit plane.
    const ktVector4d normal = e.Cross(f).Cross(e);
    const double length = normal.Length() / kBoundaryPlaneLength;
    return PlaneQuadric(normal, length, r);
}

// Shortest squared side over longest squared side, so a 3-4-5 triangle gives 9/25 = 0.36. Three
// coinciding points give 0 instead of dividing by zero.
double SideRatio(const ktVector4d& a, const ktVector4d& b, const ktVector4d& c)
{
    const double ab = (b - a).LengthSquared();
    const double bc = (c - b).LengthSquared();
    const double ca = (a - c).LengthSquared();
    const double longest = std::fmax(ab, std::fmax(bc, ca));
    return longest > 0.0 ? std::fmin(ab, std::fmin(bc, ca)) / longest : 0.0;
}
}

// Scores moving the edge's origin a onto its end b. A refused move gives -1; otherwise the result
// is the worst shortest-to-longest side ratio among the triangles that stay around a, so larger is
// better. A worst squared ratio of 0.36 returns 0.6, and with no triangle left to test the result
// is 1.
double ktEdgeGraph::CollapseCost(const ktVector4d* points, const ktEdge* edge) const
{
    const ktEdge* twin = edge->mTwin;
    if (!twin || !edge->mNext || !edge->mPrev || !twin->mNext || !twin->mPrev)
        return -1.0;
    const ktVector4d& a = points[edge->mOrigin];
    const ktVector4d& b = points[twin->mOrigin];
    if ((b - a).LengthSquared() < kShortEdge2)
        return -1.0;

    // A ring cannot hold more half-edges than the graph, so running past this count means the
    // links never lead back to the start.
    const int ringLimit = GetCount();
    // An edge with an open side skips this block, which is what lets a border vertex slide along
    // its own border.
    if (edge->mFaceId > 0 && twin->mFaceId > 0)
    {
        const ktVector4d n1 = CalculateFaceNormal(edge, &points[0].x, kPointStride);
        const ktVector4d n2 = CalculateFaceNormal(twin, &points[0].x, kPointStride);
        if (n1.LengthSquared() < kTinyFaceNormal2 || n2.LengthSquared() < kTinyFaceNormal2)
            return -1.0;
        // The limit corresponds to normals about 154 degrees apart.
        if (n1.Normalize().Dot(n2.Normalize()) < kFoldedDot)
            return -1.0;
        // A vertex on a border is never pulled along an interior edge.
        const ktEdge* leaving = edge;
        int steps = ringLimit;
        do
        {
            if (leaving->mFaceId <= 0 || !leaving->mTwin || leaving->mTwin->mFaceId <= 0 || --steps < 0)
                return -1.0;
            leaving = NextAroundOrigin(leaving);
        } while (leaving && leaving != edge);
        if (!leaving)
            return -1.0;
    }

    // The triangles on both sides of the edge vanish with it, so their corners at a are not
    // tested: edge stands for one of them and the twin's successor for the other.
    const ktEdge* skipped = twin->mNext;
    double smallest = 1.0;
    const ktEdge* leaving = edge;
    int steps = ringLimit;
    do
    {
        if (leaving != edge && leaving != skipped && leaving->mFaceId > 0)
        {
            // In a triangle, two steps back from a reach x and then w, which is also the
            // half-edge's end. The normals before and after the move are compared by sign. With a
            // = (0,0), x = (1,0) and w = (0,1) the cross product is 1; from b = (2,2) it is -3, so
            // the product is negative and the move is refused.
            const ktVector4d& x = points[leaving->mPrev->mOrigin];
            const ktVector4d& w = points[leaving->mPrev->mPrev->mOrigin];
            // A face that would lie flat on a line counts as turned over too: it leaves a zero-area
            // triangle that blocks every later collapse around it.
            if ((x - a).Cross(w - a).Dot((x - b).Cross(w - b)) <= 0.0)
                return -1.0;
            const double ratio = SideRatio(b, points[leaving->GetEnd()], x);
            smallest = ratio < smallest ? ratio : smallest;
        }
        // Open sides are stepped over untested, but their links must still close the ring or the
        // move is refused.
        leaving = NextAroundOrigin(leaving);
        if (!leaving || --steps < 0)
            return -1.0;
    } while (leaving != edge);
    return std::sqrt(smallest);
}

// Runs CollapseEdge while keeping the queue in step with it. ioRecords must be the array that the
// user data numbers, offset by one, refer to. On failure it returns null with the user data put
// back.
ktEdge* ktEdgeGraph::CollapseEdgeQueued(ktEdge* edge, ktEdge** ioRecords)
{
    ktEdge* twin = edge->mTwin;
    if (!twin || !edge->mNext || !edge->mPrev || !twin->mNext || !twin->mPrev)
        return nullptr;
    // The edge's own pair plus two more for each side that is a triangle makes six at most.
    ktEdge* doomed[6] = {edge, twin};
    int doomedCount = 2;
    if (IsTriangleLoop(twin))
    {
        doomed[doomedCount++] = twin->mNext;
        doomed[doomedCount++] = twin->mPrev;
    }
    if (IsTriangleLoop(edge))
    {
        doomed[doomedCount++] = edge->mNext;
        doomed[doomedCount++] = edge->mPrev;
    }
    uint64_t links[6];
    for (int i = 0; i < doomedCount; i++)
    {
        // The link is saved and cleared beforehand because the half-edge may be gone after the
        // collapse; its record is then cancelled through the saved number alone.
        links[i] = doomed[i]->mUserData;
        doomed[i]->mUserData = 0;
    }
    // On a longer loop the collapse hands the twin's user data to its successor, which must keep
    // the link to its own record instead.
    if (!IsTriangleLoop(twin))
        twin->mUserData = twin->mNext->mUserData;

    ktEdge* kept = CollapseEdge(edge);
    if (!kept)
    {
        // This also takes back the value the twin borrowed from its successor.
        for (int i = 0; i < doomedCount; i++)
            doomed[i]->mUserData = links[i];
        return nullptr;
    }
    for (int i = 0; i < doomedCount; i++)
    {
        if (links[i])
            ioRecords[links[i] - 1] = nullptr;
    }
    return kept;
}

// Collapses greedily until the heap runs dry. Positions are copied once and not moved; a vertex is
// dropped in favour of a neighbour. Since quadrics are rebuilt from the current faces, the
// tolerance limits one collapse at a time, not the sum of several.
void ktEdgeGraph::OptimizeByEdgeCollapse(const double* vertices, int strideInBytes, double tolerance)
{
    const Node* last = Last();
    if (!last || last->GetValue().mOrigin < 0)
        return;
    // Key order runs by origin, so the last half-edge leaves the largest vertex index; every end
    // is some half-edge's origin after EndFace.
    const int pointCount = last->GetValue().mOrigin + 1;
    ktScratchArray<ktVector4d> points;
    ktScratchArray<ktVertexQuadric> quadrics;
    if (!points.Reserve(pointCount) || !quadrics.Reserve(pointCount))
        return;
    // There is an entry for each index up to the largest, used or not, so mOrigin indexes both
    // arrays directly.
    for (int i = 0; i < pointCount; i++)
    {
        points.Push(GetVertex(vertices, strideInBytes, i));
        quadrics.Push(ktVertexQuadric());
    }

    // The plane is taken at the first corner met and added to the whole loop, whose marks then
    // stop the face from being counted again. An open half-edge gives its border plane to both
    // ends.
    const int64_t initial = NewMark();
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mMark == initial || !edge->mTwin)
            continue;
        if (edge->mFaceId <= 0)
        {
            if (edge->mTwin->mFaceId > 0 && edge->mTwin->mPrev)
            {
                const ktVertexQuadric plane = BoundaryPlane(points.GetData(), edge);
                quadrics[edge->mOrigin].Add(plane);
                quadrics[edge->mTwin->mOrigin].Add(plane);
            }
            edge->mMark = initial;
            continue;
        }
        const ktVertexQuadric plane = FacePlane(points.GetData(), edge);
        ktEdge* corner = edge;
        do
        {
            quadrics[corner->mOrigin].Add(plane);
            corner->mMark = initial;
            corner = corner->mNext;
        } while (corner && corner != edge);
    }

    const double tolerance2 = tolerance * tolerance;
    const int ringLimit = GetCount();
    // Recomputes the quadric of the half-edge's origin from the faces and borders now around it.
    // An open half-edge brings two border planes: its own and, through mPrev, that of the border
    // edge arriving at the vertex.
    auto rebuildQuadric = [&](const ktEdge* leaving) {
        ktVertexQuadric& quadric = quadrics[leaving->mOrigin];
        quadric = ktVertexQuadric();
        const ktEdge* around = leaving;
        for (int steps = ringLimit; around && steps > 0; steps--)
        {
            if (around->mFaceId <= 0)
            {
                if (around->mTwin->mFaceId > 0)
                    quadric.Add(BoundaryPlane(points.GetData(), around));
                if (around->mPrev && around->mPrev->mTwin && around->mPrev->mTwin->mFaceId > 0)
                    quadric.Add(BoundaryPlane(points.GetData(), around->mPrev));
            }
            else
            {
                quadric.Add(FacePlane(points.GetData(), around));
            }
            around = NextAroundOrigin(around);
            if (around == leaving)
                break;
        }
    };
    // Tests distance before shape. With a tolerance of 0.0001 the limit is 1e-8, which a single
    // border plane of length ten reaches at 0.00001 off the border.
    auto evaluate = [&](const ktEdge* edge) {
        if (!edge->mTwin || quadrics[edge->mOrigin].Evaluate(points[edge->mTwin->mOrigin]) >= tolerance2)
            return -1.0;
        return CollapseCost(points.GetData(), edge);
    };

    // Records name their half-edge; the half-edge's user data holds its record's index + 1, so a
    // requeued or deleted half-edge leaves its old heap entries stale instead of searched for.
    ktScratchArray<ktEdge*> records;
    ktMaxHeap<int> heap(ktMemoryAllocator::GetGlobal(), GetCount() * 2 + 64);
    auto unqueue = [&](ktEdge* edge) {
        if (edge->mUserData)
            records[int(edge->mUserData - 1)] = nullptr;
        edge->mUserData = 0;
    };
    // The count after the push is the index plus one, so the third record has index 2 and user
    // data 3, leaving 0 to mean not queued. If the heap refuses the entry, the new record is
    // nulled; it cannot be mistaken for an older one, because unqueue has just cleared that.
    auto queue = [&](ktEdge* edge, double cost) {
        unqueue(edge);
        if (records.Push(edge) && heap.Push(records.GetCount() - 1, cost))
            edge->mUserData = uint64_t(records.GetCount());
        else if (records.GetCount() > 0 && records[records.GetCount() - 1] == edge)
            records[records.GetCount() - 1] = nullptr;
    };
    auto reevaluate = [&](ktEdge* edge) {
        const double cost = evaluate(edge);
        if (cost > 0.0)
            queue(edge, cost);
        else
            unqueue(edge);
    };

    // Values left here would be taken for record numbers by unqueue.
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
        edge->mUserData = 0;
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        const double cost = evaluate(edge);
        if (cost > 0.0)
            queue(edge, cost);
    }

    while (heap.GetCount() > 0)
    {
        const int record = heap.GetTop().mValue;
        heap.Pop();
        ktEdge* edge = records[record];
        if (!edge)
            continue;
        records[record] = nullptr;
        edge->mUserData = 0;

        // Collapses nearby may have changed the surface since this edge was scored, so it must
        // pass again. Its new score is not used for reordering. An edge dropped here can return
        // when a later collapse beside it scores it again.
        rebuildQuadric(edge);
        if (evaluate(edge) <= 0.0)
            continue;
        ktEdge* kept = CollapseEdgeQueued(edge, records.GetData());
        if (!kept)
            continue;

        // The surviving vertex and its neighbours all need current quadrics before any scoring
        // below reads them. The twin of a spoke leaves the neighbour at its far end.
        rebuildQuadric(kept);
        const ktEdge* around = kept;
        for (int steps = ringLimit; around && steps > 0; steps--)
        {
            rebuildQuadric(around->mTwin);
            around = NextAroundOrigin(around);
            if (around == kept)
                break;
        }

        // A fresh mark for each collapse keeps a half-edge that is reached from two neighbours
        // from being scored twice.
        const int64_t mark = NewMark();
        ktEdge* spoke = kept;
        for (int steps = ringLimit; spoke && steps > 0; steps--)
        {
            spoke->mMark = mark;
            reevaluate(spoke);
            spoke = spoke->mTwin->mNext;
            if (spoke == kept)
                break;
        }
        spoke = kept;
        for (int steps = ringLimit; spoke && steps > 0; steps--)
        {
            // Triangles around the neighbours have changed as well, so the edges there are scored
            // again in both directions.
            ktEdge* fromNeighbour = spoke->mTwin;
            for (int inner = ringLimit; fromNeighbour && inner > 0; inner--)
            {
                for (ktEdge* candidate : {fromNeighbour, fromNeighbour->mTwin})
                {
                    if (candidate->mMark != mark)
                    {
                        candidate->mMark = mark;
                        reevaluate(candidate);
                    }
                }
                fromNeighbour = fromNeighbour->mTwin->mNext;
                if (fromNeighbour == spoke->mTwin)
                    break;
            }
            spoke = spoke->mTwin->mNext;
            if (spoke == kept)
                break;
        }
    }

    for (int i = 0; i < records.GetCount(); i++)
    {
        if (records[i])
            records[i]->mUserData = 0;
    }
}
