/*
 * Stores polygon connectivity as half-edges in a tree keyed by origin and end, so a directed
 * vertex pair exists at most once. Faces enter as closed loops through AddFace or AddLoop; EndFace
 * must follow, because it pairs the twins and adds the boundary half-edges (face id -1) that the
 * editing methods walk across. Edits then relink loops and re-key tree nodes together, since a
 * half-edge's end vertex is read from its key. Walks that visit a face once stamp its half-edges
 * with a fresh value from one shared mark counter, which also drives the extraction of connected
 * pieces.
 */
#include "core/ktEdgeGraph.h"

#include "core/ktArray.h"
#include "core/ktHull3d.h"
#include "core/ktOrientedBox.h"

namespace
{
const double* VertexAt(const double* vertices, int strideInBytes, int32_t index)
{
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(vertices) + size_t(index) * size_t(strideInBytes));
}

ktVector4d PositionAt(const double* vertices, int strideInBytes, int32_t index)
{
    return ktVector4d(VertexAt(vertices, strideInBytes, index), 0.0);
}

/// Scratch list of graph-sized work, from the global temporary allocator.
template <class T>
class ktScratch
{
public:
    explicit ktScratch(int granularity = 256) : mArray(ktMemoryAllocator::GetGlobal(), granularity) {}
    // The count grows only after the array reports no failure, so a false return leaves the list
    // as it was before the call.
    bool Push(T value)
    {
        mArray.At(mCount) = value;
        if (mArray.HasFailed())
            return false;
        mCount++;
        return true;
    }
    // There is no test for an empty list; the caller checks GetCount first.
    T Pop() { return mArray.GetData()[--mCount]; }
    void Clear() { mCount = 0; }
    T& operator[](int index) { return mArray.GetData()[index]; }
    int GetCount() const { return mCount; }

private:
    ktArray<T> mArray;
    int mCount = 0;
};

// Three steps along mNext also lead back to the start in a loop of one half-edge, so the last
// comparison rules that case out.
bool IsTriangle(const ktEdge* edge)
{
    return edge->mNext && edge->mNext->mNext && edge->mNext->mNext->mNext == edge && edge->mNext != edge;
}
}

ktEdgeGraph::ktEdgeGraph(ktMemoryAllocator* allocator) : ktTree(allocator) {}

ktEdgeGraph::ktEdgeGraph(const ktEdgeGraph& other) : ktTree(other.GetAllocator())
{
    CopyFaces(other);
}

ktEdgeGraph::ktEdgeGraph(ktMemoryAllocator* allocator, const ktEdgeGraph& other) : ktTree(allocator)
{
    CopyFaces(other);
}

// Boundary loops are skipped here and made anew by EndFace. The source is only read and receives
// no visit marks.
void ktEdgeGraph::CopyFaces(const ktEdgeGraph& other)
{
    ktScratch<int32_t> indices;
    ktScratch<uint64_t> userData;
    for (ktEdge* edge = other.GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        // A half-edge already present in this graph means its whole loop was copied from an
        // earlier corner, so this lookup replaces a visit mark.
        if (edge->mFaceId < 0 || FindEdge(edge->mOrigin, edge->GetEnd()))
            continue;
        indices.Clear();
        userData.Clear();
        const ktEdge* corner = edge;
        bool complete = true;
        do
        {
            complete = indices.Push(corner->mOrigin) && userData.Push(corner->mUserData);
            corner = corner->mNext;
        } while (complete && corner && corner != edge);
        if (complete && corner)
            AddLoop(indices.GetCount(), &indices[0], &userData[0], edge->mFaceId);
    }
    EndFace();
    // AddLoop takes its face id as an argument and leaves the counter alone. Without this line the
    // next AddFace could hand out an id that a copied face already has.
    mFaceIdCounter = other.mFaceIdCounter;
}

ktEdge* ktEdgeGraph::GetFirstEdge() const
{
    ktEdgeNode* node = First();
    return node ? &node->GetValue() : nullptr;
}

// The successor is found through the half-edge's own node, so a caller that deletes the half-edge
// has to fetch the next one first.
ktEdge* ktEdgeGraph::GetNextEdge(const ktEdge* edge)
{
    ktEdgeNode* node = edge->mNode->Successor();
    return node ? &node->GetValue() : nullptr;
}

ktEdge* ktEdgeGraph::FindEdge(int32_t origin, int32_t end) const
{
    ktEdgeNode* node = Find(MakeKey(origin, end));
    return node ? &node->GetValue() : nullptr;
}

ktEdge* ktEdgeGraph::CreateEdge(int32_t origin, int32_t end, int32_t faceId, uint64_t userData)
{
    if (origin == end)
        return nullptr;
    ktEdge value;
    value.mOrigin = origin;
    value.mFaceId = faceId;
    value.mUserData = userData;
    bool found = false;
    ktEdgeNode* node = Insert(value, MakeKey(origin, end), &found);
    if (!node || found)
        return nullptr;
    // GetEnd and GetKey read through mNode, so it is set before the half-edge is handed out. The
    // node's address is known only after the insertion.
    node->GetValue().mNode = node;
    return &node->GetValue();
}

void ktEdgeGraph::DeleteEdge(ktEdge* edge)
{
    Remove(edge->mNode);
}

ktEdge* ktEdgeGraph::InsertHalfEdge(int32_t origin, int32_t end)
{
    return CreateEdge(origin, end, -1, 0);
}

// All or nothing: the half-edges are chained as they are made, and one refused key deletes those
// already created. Two corners are accepted here, unlike in AddFace.
ktEdge* ktEdgeGraph::AddLoop(int count, const int32_t* indices, const uint64_t* userData, int32_t faceId)
{
    if (count < 2)
        return nullptr;
    ktEdge* first = nullptr;
    ktEdge* last = nullptr;
    for (int j = 0; j < count; j++)
    {
        // Starts with the side that closes the loop, so that first->mNext leaves corner 0. For the
        // indices 5, 7, 9 the order is 9-5, 5-7, 7-9, and 5-7 is returned.
        const int i = (j + count - 1) % count;
        ktEdge* edge = CreateEdge(indices[i], indices[(i + 1) % count], faceId, userData ? userData[i] : 0);
        if (!edge)
        {
            // The ring is not closed yet, so the last half-edge made still has a null mNext and
            // ends this walk.
            for (ktEdge* undo = first; undo;)
            {
                ktEdge* next = undo->mNext;
                DeleteEdge(undo);
                undo = next;
            }
            return nullptr;
        }
        if (last)
        {
            Link(last, edge);
        }
        else
            first = edge;
        last = edge;
    }
    Link(last, first);
    return first->mNext;
}

ktEdge* ktEdgeGraph::AddFace(int count, const int32_t* indices, const uint64_t* userData)
{
    // The upper bound also protects the fixed key list below, which takes two entries per corner.
    if (count < 3 || count > kMaxFaceCorners)
        return nullptr;
    // Each edge enters both its keys, so one lookup catches a repeated pair and a reversed one.
    uint64_t keys[2 * kMaxFaceCorners];
    int keyCount = 0;
    for (int j = 0; j < count; j++)
    {
        const int32_t a = indices[(j + count - 1) % count];
        const int32_t b = indices[j];
        if (a == b)
            return nullptr;
        const uint64_t key = MakeKey(a, b);
        // The corners 1, 2, 1, 3 give the sides 3-1, 1-2 and 2-1; the third matches the reversed
        // key stored for 1-2 and the face is refused. A vertex may still appear twice if no side
        // repeats.
        for (int k = 0; k < keyCount; k++)
        {
            if (keys[k] == key)
                return nullptr;
        }
        // Only the same direction is looked up, because a neighbouring face holds the reverse one.
        // After EndFace a boundary half-edge holds its key too, so a face that needs that key is
        // refused.
        if (Find(key))
            return nullptr;
        keys[keyCount++] = key;
        keys[keyCount++] = MakeKey(b, a);
    }
    // Ids from here start at 1 in a new graph, and the counter moves only on success, so a refused
    // face uses up no id.
    ktEdge* edge = AddLoop(count, indices, userData, mFaceIdCounter + 1);
    if (edge)
        mFaceIdCounter++;
    return edge;
}

ktEdge* ktEdgeGraph::FindBoundaryPredecessor(ktEdge* boundary) const
{
    ktEdge* current = boundary->mTwin;
    // Each round turns to the next half-edge arriving at the same vertex. The step limit ends the
    // walk when the links run in a circle without meeting a free boundary half-edge.
    for (int steps = GetCount(); current && steps > 0; steps--)
    {
        ktEdge* leaving = current->mNext;
        if (!leaving || !leaving->mTwin)
            return nullptr;
        ktEdge* arriving = leaving->mTwin;
        // A null mNext marks a boundary half-edge that has no follower yet; half-edges inside
        // faces were linked by AddLoop.
        if (!arriving->mNext)
            return arriving;
        current = arriving;
    }
    return nullptr;
}

// Half-edges that already have a twin are passed over, so a second call only handles what was
// added since.
void ktEdgeGraph::EndFace()
{
    ktScratch<ktEdge*> lonely(1024);
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mTwin)
            continue;
        if (ktEdge* reverse = FindEdge(edge->GetEnd(), edge->mOrigin))
        {
            edge->mTwin = reverse;
            reverse->mTwin = edge;
        }
        else
            lonely.Push(edge);
    }

    ktScratch<ktEdge*> boundaries(1024);
    for (int i = 0; i < lonely.GetCount(); i++)
    {
        ktEdge* edge = lonely[i];
        ktEdge* boundary = CreateEdge(edge->GetEnd(), edge->mOrigin, -1, 0);
        if (!boundary)
            continue;
        boundary->mTwin = edge;
        edge->mTwin = boundary;
        boundaries.Push(boundary);
    }

    // Linking waits until every boundary half-edge exists, because the search for a predecessor
    // crosses twins around the vertex and gives up where one is missing.
    for (int i = 0; i < boundaries.GetCount(); i++)
    {
        ktEdge* boundary = boundaries[i];
        if (ktEdge* previous = FindBoundaryPredecessor(boundary))
        {
            Link(previous, boundary);
        }
    }
}

// Changes this half-edge alone. The caller has to move the twin to the reversed pair, or the two
// keys no longer match.
bool ktEdgeGraph::MoveEdge(ktEdge* edge, int32_t newOrigin, int32_t newEnd)
{
    if (newOrigin == newEnd)
        return false;
    const uint64_t key = MakeKey(newOrigin, newEnd);
    if (key != edge->GetKey())
    {
        if (Find(key))
            return false;
        // The node is taken out and put back under the new key instead of being recreated, so
        // pointers to this half-edge in mNext, mPrev, mTwin and callers' lists stay valid.
        InsertNode(Unlink(edge->mNode), key);
    }
    edge->mOrigin = newOrigin;
    return true;
}

// The first loop collects and tests the whole ring and the second one changes it, which is why a
// refusal leaves nothing half moved. Both directions of every new pair are tested, since the twins
// move as well.
bool ktEdgeGraph::SetVertexRingOrigin(ktEdge* edge, int32_t vertex)
{
    if (vertex == edge->mOrigin)
        return true;
    ktScratch<ktEdge*> ring(64);
    ktEdge* current = edge;
    do
    {
        const int32_t end = current->GetEnd();
        if (!current->mTwin || !current->mTwin->mNext || end == vertex || FindEdge(vertex, end) || FindEdge(end, vertex))
            return false;
        if (!ring.Push(current) || ring.GetCount() > GetCount())
            return false;
        // Crossing to the twin and taking its follower gives the next half-edge leaving the same
        // vertex.
        current = current->mTwin->mNext;
    } while (current != edge);

    for (int i = 0; i < ring.GetCount(); i++)
    {
        ktEdge* leaving = ring[i];
        const int32_t end = leaving->GetEnd();
        MoveEdge(leaving, vertex, end);
        MoveEdge(leaving->mTwin, end, vertex);
    }
    return true;
}

// With the loop 1, 2, 3, 4, a leaving 1 and b leaving 3, the new half-edge 3-1 closes the loop 1,
// 2, 3 and its twin 1-3 closes 3, 4, 1. Both loops keep the old face id.
ktEdge* ktEdgeGraph::SplitFace(ktEdge* a, ktEdge* b)
{
    if (a == b || a->mOrigin == b->mOrigin)
        return nullptr;
    bool sameLoop = false;
    const ktEdge* corner = a;
    for (int steps = GetCount(); corner && steps > 0 && !sameLoop; steps--)
    {
        corner = corner->mNext;
        sameLoop = corner == b;
        if (corner == a)
            break;
    }
    if (!sameLoop)
        return nullptr;

    // User data belongs to the corner a half-edge leaves, so this one, leaving b's origin, copies
    // b's word, and its twin copies a's.
    ktEdge* n = CreateEdge(b->mOrigin, a->mOrigin, a->mFaceId, b->mUserData);
    if (!n)
        return nullptr;
    ktEdge* m = CreateEdge(a->mOrigin, b->mOrigin, b->mFaceId, a->mUserData);
    if (!m)
    {
        DeleteEdge(n);
        return nullptr;
    }
    n->mTwin = m;
    m->mTwin = n;
    // Both predecessors are read first, because linking n before a overwrites a->mPrev.
    ktEdge* aPrev = a->mPrev;
    ktEdge* bPrev = b->mPrev;
    Link(bPrev, n);
    Link(n, a);
    Link(aPrev, m);
    Link(m, b);
    return n;
}

// Both halves must already be linked into loops, since the neighbours on either side are relinked
// without a null test. The four new half-edges take the face ids of their sides and start with
// user data 0.
ktEdge* ktEdgeGraph::InsertVertexOnEdge(int32_t vertex, ktEdge* edge)
{
    ktEdge* twin = edge->mTwin;
    const int32_t a = edge->mOrigin;
    const int32_t b = edge->GetEnd();
    if (!twin || vertex == a || vertex == b || FindEdge(a, vertex) || FindEdge(vertex, a) || FindEdge(b, vertex) || FindEdge(vertex, b))
        return nullptr;

    ktEdge* aw = CreateEdge(a, vertex, edge->mFaceId, 0);
    ktEdge* wb = CreateEdge(vertex, b, edge->mFaceId, 0);
    ktEdge* bw = CreateEdge(b, vertex, twin->mFaceId, 0);
    ktEdge* wa = CreateEdge(vertex, a, twin->mFaceId, 0);
    if (!aw || !wb || !bw || !wa)
    {
        for (ktEdge* created : {aw, wb, bw, wa})
        {
            if (created)
                DeleteEdge(created);
        }
        return nullptr;
    }
    aw->mTwin = wa;
    wa->mTwin = aw;
    wb->mTwin = bw;
    bw->mTwin = wb;

    // A dangling edge has its own twin as a loop neighbour; those links go to the new halves.
    ktEdge* beforeEdge = edge->mPrev == twin ? wa : edge->mPrev;
    ktEdge* afterEdge = edge->mNext == twin ? bw : edge->mNext;
    ktEdge* beforeTwin = twin->mPrev == edge ? wb : twin->mPrev;
    ktEdge* afterTwin = twin->mNext == edge ? aw : twin->mNext;

    Link(beforeEdge, aw);
    Link(aw, wb);
    Link(wb, afterEdge);
    Link(beforeTwin, bw);
    Link(bw, wa);
    Link(wa, afterTwin);

    DeleteEdge(edge);
    DeleteEdge(twin);
    return aw;
}

// Joins what came before each half to what came after the other, so the loops on both sides become
// one. Face ids are not touched; RemoveFace sets them to -1 before it calls this. On a dangling
// edge some of the writes land on the pair being deleted and have no effect.
void ktEdgeGraph::RemoveEdge(ktEdge* edge)
{
    ktEdge* twin = edge->mTwin;
    if (twin)
    {
        if (edge->mPrev)
            edge->mPrev->mNext = twin->mNext;
        if (twin->mNext)
            twin->mNext->mPrev = edge->mPrev;
        if (edge->mNext)
            edge->mNext->mPrev = twin->mPrev;
        if (twin->mPrev)
            twin->mPrev->mNext = edge->mNext;
        DeleteEdge(twin);
    }
    else
    {
        if (edge->mPrev)
            edge->mPrev->mNext = edge->mNext;
        if (edge->mNext)
            edge->mNext->mPrev = edge->mPrev;
    }
    DeleteEdge(edge);
}

// Of two triangles sharing a side, removing one deletes its two outer edges with their boundary
// twins, while its half of the shared side stays as a boundary half-edge of the other.
void ktEdgeGraph::RemoveFace(ktEdge* edge)
{
    if (edge->mFaceId <= 0)
        return;
    const int64_t mark = NewMark();
    ktScratch<ktEdge*> listed(64);
    ktEdge* corner = edge;
    do
    {
        corner->mFaceId = -1;
        // When both halves of an edge lie in this loop, only the first one met is listed. Listing
        // both would leave a pointer to a deleted half-edge, as RemoveEdge deletes the pair.
        if (!corner->mTwin || corner->mTwin->mMark != mark)
        {
            corner->mMark = mark;
            listed.Push(corner);
        }
        corner = corner->mNext;
    } while (corner && corner != edge);

    for (int i = 0; i < listed.GetCount(); i++)
    {
        ktEdge* listedEdge = listed[i];
        // A twin that still has a face keeps the edge alive; this half then remains with face id
        // -1.
        if (listedEdge->mTwin && listedEdge->mTwin->mFaceId < 0)
            RemoveEdge(listedEdge);
    }
}

// One half-edge per face is gathered before anything is removed, as removal deletes nodes the walk
// would stand on. The gathered pointers stay valid: RemoveFace deletes only pairs without a face
// on either side.
void ktEdgeGraph::RemoveDegenerateFaces(const double* vertices, int strideInBytes, double tolerance)
{
    const int64_t mark = NewMark();
    ktScratch<ktEdge*> faces(256);
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId > 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            faces.Push(edge);
        }
    }
    // The normal is twice as long as the area, so its squared length is compared with (2 *
    // tolerance)². A tolerance of 0.5 gives the limit 1; a tolerance of 0 removes nothing, because
    // the comparison is strict.
    const double limit = 4.0 * tolerance * tolerance;
    for (int i = 0; i < faces.GetCount(); i++)
    {
        if (CalculateFaceNormal(faces[i], vertices, strideInBytes).LengthSquared() < limit)
            RemoveFace(faces[i]);
    }
}

// For the triangles (A, B, C) and (B, A, D) the shared edge A-B becomes D-C. Only connectivity is
// tested; whether the four corners form a convex outline is for the caller to know.
bool ktEdgeGraph::FlipEdge(ktEdge* edge)
{
    ktEdge* twin = edge->mTwin;
    if (!twin || edge->mFaceId < 0 || twin->mFaceId < 0 || !IsTriangle(edge) || !IsTriangle(twin))
        return false;
    ktEdge* edgeNext = edge->mNext;
    ktEdge* edgePrev = edge->mPrev;
    ktEdge* twinNext = twin->mNext;
    ktEdge* twinPrev = twin->mPrev;
    const int32_t c = edgePrev->mOrigin;
    const int32_t d = twinPrev->mOrigin;
    if (c == d || FindEdge(c, d) || FindEdge(d, c))
        return false;

    // The lookups above found both new keys free, so neither move can be refused.
    MoveEdge(edge, d, c);
    MoveEdge(twin, c, d);
    // The half-edge now leaves D, so it takes the word of the other half-edge leaving D; the twin
    // does the same for C.
    edge->mUserData = twinPrev->mUserData;
    twin->mUserData = edgePrev->mUserData;

    // (D, C, A) keeps the edge's face, (C, D, B) the twin's.
    Link(edge, edgePrev);
    Link(edgePrev, twinNext);
    Link(twinNext, edge);
    twinNext->mFaceId = edge->mFaceId;
    Link(twin, twinPrev);
    Link(twinPrev, edgeNext);
    Link(edgeNext, twin);
    edgeNext->mFaceId = twin->mFaceId;
    return true;
}

// Every refusal comes before the first change, so a null result leaves the graph as it was.
ktEdge* ktEdgeGraph::CollapseEdge(ktEdge* edge)
{
    ktEdge* twin = edge->mTwin;
    if (!twin || !edge->mNext || !edge->mPrev || !twin->mNext || !twin->mPrev)
        return nullptr;
    const int32_t a = edge->mOrigin;
    const int32_t b = twin->mOrigin;

    // The returned half-edge must survive the collapse. If this candidate is edge->mNext, which a
    // triangle on that side would lose, one leaving a is taken instead and re-keyed to b by the
    // last loop.
    ktEdge* kept = twin->mPrev->mTwin;
    if (kept == twin->mNext || kept == twin)
        return nullptr;
    if (kept == edge->mNext)
    {
        kept = edge->mPrev->mTwin;
        if (kept == twin->mNext || kept == twin)
            return nullptr;
    }

    // Two triangles on one pair of apexes would fold onto each other.
    const bool edgeTriangle = IsTriangle(edge);
    const bool twinTriangle = IsTriangle(twin);
    if (edgeTriangle && twinTriangle && edge->mPrev->mOrigin == twin->mPrev->mOrigin)
        return nullptr;

    // Link test: a vertex joined to both ends would give the merged vertex two edges to it. Only
    // the apex of a triangle beside the edge is exempt, since the collapse deletes its edge to b;
    // the apex of a longer loop keeps both edges and is tested like any other neighbour.
    const ktEdge* edgeApex = edgeTriangle ? edge->mPrev->mTwin : nullptr;
    const ktEdge* twinApex = twinTriangle ? twin->mNext : nullptr;
    int steps = GetCount();
    // Goes round the origin vertex from the half-edge after the twin until it is back at the edge
    // itself. A missing twin or too many steps counts as a refusal.
    for (const ktEdge* leaving = twin->mNext; leaving != edge;)
    {
        if (!leaving || !leaving->mTwin || --steps < 0)
            return nullptr;
        if (leaving != edgeApex && leaving != twinApex && FindEdge(b, leaving->GetEnd()))
            return nullptr;
        leaving = leaving->mTwin->mNext;
    }

    // Closing the sides has to precede the re-keying: in a triangle with apex c it deletes b-c,
    // and that frees the key which a-c takes over below.
    CloseCollapsedSide(twin, twinTriangle);
    // The follower left a and will now leave b, so it inherits the word the twin carried for b's
    // corner in this loop.
    if (!twinTriangle)
        twin->mNext->mUserData = twin->mUserData;
    CloseCollapsedSide(edge, edgeTriangle);
    DeleteEdge(edge);
    DeleteEdge(twin);

    // The link test guarantees that every key moved onto b is free.
    ktEdge* leaving = kept;
    steps = GetCount();
    // Visits the ring of the merged vertex. Half-edges that already belonged to b pass through
    // unchanged; those from a get b as origin, and their twins get b as end.
    do
    {
        if (leaving->mOrigin == a)
            MoveEdge(leaving, b, leaving->GetEnd());
        if (leaving->mTwin->GetEnd() == a)
            MoveEdge(leaving->mTwin, leaving->mTwin->mOrigin, b);
        leaving = leaving->mTwin->mNext;
    } while (leaving != kept && --steps >= 0);
    return kept;
}

// For the triangle a, b, c the outer halves c-b and a-c become twins and the inner b-c and c-a are
// deleted. Until the caller re-keys a-c to b-c, the new twins do not match in their keys.
void ktEdgeGraph::CloseCollapsedSide(ktEdge* edge, bool triangle)
{
    if (triangle)
    {
        ktEdge* outerNext = edge->mNext->mTwin;
        ktEdge* outerPrev = edge->mPrev->mTwin;
        outerNext->mTwin = outerPrev;
        outerPrev->mTwin = outerNext;
        DeleteEdge(edge->mNext);
        DeleteEdge(edge->mPrev);
    }
    else
    {
        Link(edge->mPrev, edge->mNext);
    }
}

// Call BeginSegmentPass first, then repeat until false. In a graph that was never marked nothing
// is found without it, as mark 0 is not below a start mark of 0. This graph keeps its faces, and
// the copies get new ids from the destination's counter.
bool ktEdgeGraph::ExtractNextSegment(ktEdgeGraph& destination)
{
    ktEdge* start = nullptr;
    for (ktEdge* edge = GetFirstEdge(); edge && !start; edge = GetNextEdge(edge))
    {
        // If the pass began at mark 5, the first piece is stamped 6 and later calls skip it, while
        // untouched faces still carry something below 5.
        if (edge->mFaceId > 0 && edge->mMark < mSegmentStartMark)
            start = edge;
    }
    if (!start)
        return false;

    const int64_t mark = NewMark();
    // Each half-edge is pushed at most once, as the twin of the loop that is stamped first.
    ktScratch<ktEdge*> stack(1024);
    ktScratch<int32_t> indices;
    ktScratch<uint64_t> userData;
    stack.Push(start);
    while (stack.GetCount())
    {
        ktEdge* face = stack.Pop();
        // A face can be waiting on the stack several times, once for each neighbour that reached
        // it before it was stamped.
        if (face->mMark == mark)
            continue;
        indices.Clear();
        userData.Clear();
        ktEdge* corner = face;
        bool complete = true;
        do
        {
            complete = indices.Push(corner->mOrigin) && userData.Push(corner->mUserData);
            corner->mMark = mark;
            corner = corner->mNext;
        } while (complete && corner && corner != face);
        corner = face;
        do
        {
            ktEdge* twin = corner->mTwin;
            // Only twins with a face lead on, so a piece ends at its boundary half-edges.
            if (twin && twin->mFaceId > 0 && twin->mMark != mark)
                stack.Push(twin);
            corner = corner->mNext;
        } while (corner && corner != face);
        if (complete && destination.AddLoop(indices.GetCount(), &indices[0], &userData[0], destination.mFaceIdCounter + 1))
            destination.mFaceIdCounter++;
    }
    destination.EndFace();
    return true;
}

int ktEdgeGraph::GetFaceCount()
{
    // These stamps are newer than the start of any running extraction pass, so counting faces in
    // the middle of one makes ExtractNextSegment treat them all as taken.
    const int64_t mark = NewMark();
    int count = 0;
    for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            count++;
        }
    }
    return count;
}

// Adds the cross products of a fan from the first corner. For the unit square taken
// counterclockwise the two triangles give z = 1 each, so the sum is 2, twice the area. A loop of
// fewer than three corners gives zero.
ktVector4d ktEdgeGraph::CalculateFaceNormal(const ktEdge* edge, const double* vertices, int strideInBytes) const
{
    ktVector4d normal(0.0, 0.0, 0.0, 0.0);
    const ktVector4d p0 = PositionAt(vertices, strideInBytes, edge->mOrigin);
    const ktEdge* corner = edge->mNext;
    if (!corner || corner == edge)
        return normal;
    ktVector4d previous = PositionAt(vertices, strideInBytes, corner->mOrigin) - p0;
    for (corner = corner->mNext; corner && corner != edge; corner = corner->mNext)
    {
        const ktVector4d current = PositionAt(vertices, strideInBytes, corner->mOrigin) - p0;
        normal += previous.Cross(current);
        previous = current;
    }
    normal.w = 0.0;
    return normal;
}

void ktEdgeGraph::MarkLoop(ktEdge* edge, int64_t mark)
{
    ktEdge* corner = edge;
    do
    {
        corner->mMark = mark;
        corner = corner->mNext;
    } while (corner && corner != edge);
}

// A half-edge without links counts as 1. The loop must lead back to the start or end in null, as
// there is no step limit.
int ktEdgeGraph::GetLoopCount(const ktEdge* edge)
{
    int count = 0;
    const ktEdge* corner = edge;
    do
    {
        count++;
        corner = corner->mNext;
    } while (corner && corner != edge);
    return count;
}

ktOrientedBox ktEdgeGraph::CalculateOrientedBox(const double* vertices, int strideInBytes)
{
    ktOrientedBox box;
    // Key order visits half-edges by origin, so each vertex shows up as a change of origin.
    ktScratch<ktVector4d> points;
    int32_t lastOrigin = 0;
    for (const ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
    {
        // The count is tested as well because lastOrigin starts at 0, which can be a real vertex
        // index.
        if (points.GetCount() > 0 && edge->mOrigin == lastOrigin)
            continue;
        lastOrigin = edge->mOrigin;
        if (!points.Push(PositionAt(vertices, strideInBytes, edge->mOrigin)))
            return box;
    }
    if (points.GetCount() < 3)
        return box;

    ktScratch<ktVector> corners;
    ktScratch<int> indices;
    // Runs on the gathered points instead of the caller's array, so vertices no half-edge uses
    // cannot enlarge the box.
    ktHull3d hull(GetAllocator(), &points[0].x, int(sizeof(ktVector4d)), points.GetCount(), 0.0);
    if (hull.GetCount() > 0)
    {
        for (int i = 0; i < hull.GetVertexCount(); i++)
            if (!corners.Push(hull.GetVertex(i).ToFloat()))
                return box;
        for (const ktHull3dFaceNode* node = hull.GetFirst(); node; node = node->GetNext())
            for (int k = 0; k < 3; k++)
                if (!indices.Push(node->GetValue().mIndex[k]))
                    return box;
    }
    else
    {
        // Flat vertices have no hull: the faces themselves, fanned into unindexed triangles.
        const int64_t mark = NewMark();
        for (ktEdge* edge = GetFirstEdge(); edge; edge = GetNextEdge(edge))
        {
            if (edge->mFaceId <= 0 || edge->mMark == mark)
                continue;
            MarkLoop(edge, mark);
            const ktVector p0 = PositionAt(vertices, strideInBytes, edge->mOrigin).ToFloat();
            // Corners 0, 1, 2, 3 give the triangles 0, 1, 2 and 0, 2, 3. A loop of two corners
            // gives none.
            for (const ktEdge* corner = edge->mNext; corner && corner->mNext && corner->mNext != edge; corner = corner->mNext)
            {
                const ktVector triangle[3] = {p0, PositionAt(vertices, strideInBytes, corner->mOrigin).ToFloat(),
                                              PositionAt(vertices, strideInBytes, corner->mNext->mOrigin).ToFloat()};
                // The index is pushed before its point, so it equals the position the point is
                // about to take.
                for (const ktVector& p : triangle)
                    if (!indices.Push(corners.GetCount()) || !corners.Push(p))
                        return box;
            }
        }
    }
    // Without a single triangle, as when only boundary half-edges are left, the box is returned
    // unfitted.
    if (indices.GetCount() >= 3)
        box.FitToTriangles(&corners[0].x, int(sizeof(ktVector)), &indices[0], indices.GetCount());
    return box;
}
