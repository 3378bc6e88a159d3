#include "mesh/ktMesh.h"

#include "mesh/ktMeshScratch.h"

#include <algorithm>

namespace
{
// The thresholds hold for a mesh of unit size and shrink with smaller ones, so that the repair of
// a part modelled in millimetres at metre scale keeps what the same part keeps at unit scale:
// edges shorter than 1e-5 of the size collapse, and slivers below 1e-7 of the size squared go.
// Larger meshes keep the unit thresholds: an area limit growing with the size squared would
// delete every face of a long, thin strip.
constexpr double kShortEdge2 = 1.0000000000000002e-10;
constexpr double kSliverArea = 1.0000000116860974e-7;
constexpr double kStraight = 0.99999998;

bool IsTriangle(const ktEdge* edge)
{
    return edge->mNext->mNext->mNext == edge && edge->mNext != edge;
}
}

// ---- repair ----

bool ktMesh::IsCornerStraight(const ktEdge* incoming) const
{
    return IsStraight(incoming->mOrigin, incoming->mNext->mOrigin, incoming->mNext->GetEnd());
}

bool ktMesh::IsStraight(int32_t first, int32_t corner, int32_t last) const
{
    const ktVector4d p = Position(first);
    const ktVector4d q = Position(corner);
    const ktVector4d z = Position(last);
    const ktVector4d a = q - p, b = z - q;
    const double along = a.Dot(b);
    return along >= 0.0 && along * along >= kStraight * a.LengthSquared() * b.LengthSquared();
}

uint64_t ktMesh::NewCornerPoint(const ktEdge* along, int32_t vertex, const ktVector4d& from, const ktVector4d& to)
{
    const ktVector4d direction = to - from;
    const double length2 = direction.LengthSquared();
    const double t = length2 > 0.0 ? (Position(vertex) - from).Dot(direction) / length2 : 0.0;
    ktMeshPoint point = InterpolatePoint(along, t);
    point.mX = mVertices[vertex].mX;
    point.mY = mVertices[vertex].mY;
    point.mZ = mVertices[vertex].mZ;
    point.mW = mVertices[vertex].mW;
    const int index = AddPoint(point);
    return index >= 0 ? uint64_t(index) : along->mUserData;
}

void ktMesh::CollapseShortEdges(double shortEdge2)
{
    for (bool changed = true; changed;)
    {
        changed = false;
        for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge;)
        {
            ktEdge* next = ktEdgeGraph::GetNextEdge(edge);
            if ((Position(edge->GetEnd()) - Position(edge->mOrigin)).LengthSquared() >= shortEdge2)
            {
                edge = next;
                continue;
            }
            // The collapse deletes or re-keys only half-edges leaving or reaching its two ends.
            const int32_t a = edge->mOrigin;
            const int32_t b = edge->GetEnd();
            while (next && (next->mOrigin == a || next->mOrigin == b || next->GetEnd() == a || next->GetEnd() == b))
                next = ktEdgeGraph::GetNextEdge(next);
            if (ktEdge* kept = CollapseEdge(edge))
            {
                changed = true;
                MoveCornerPointsOntoVertex(kept);
            }
            edge = next;
        }
    }
}

void ktMesh::MoveCornerPointsOntoVertex(ktEdge* leaving)
{
    const ktMeshVertex& vertex = mVertices[leaving->mOrigin];
    ktEdge* corner = leaving;
    int steps = GetEdgeCount();
    do
    {
        if (corner->mFaceId > 0)
        {
            if (const ktMeshPoint* point = PointOf(corner))
            {
                ktMeshPoint& writable = mPoints[point - mPoints];
                writable.mX = vertex.mX;
                writable.mY = vertex.mY;
                writable.mZ = vertex.mZ;
                writable.mW = vertex.mW;
            }
        }
        corner = corner->mTwin->mNext;
    } while (corner != leaving && --steps > 0);
}

void ktMesh::SplitSelfTouchingBorders()
{
    const int64_t mark = NewMark();
    ktMeshScratch<ktEdge*> work(256);
    ktMeshScratch<ktEdge*> loop(256);
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 || edge->mMark == mark)
            continue;
        work.Push(edge);
        while (work.GetCount())
        {
            ktEdge* start = work[work.GetCount() - 1];
            work.SetCount(work.GetCount() - 1);
            if (start->mMark == mark)
                continue;
            loop.Clear();
            ktEdge* corner = start;
            do
            {
                loop.Push(corner);
                corner = corner->mNext;
            } while (corner != start);
            std::sort(loop.GetData(), loop.GetData() + loop.GetCount(),
                      [](const ktEdge* a, const ktEdge* b) { return a->mOrigin < b->mOrigin; });
            ktEdge** touch = std::adjacent_find(loop.GetData(), loop.GetData() + loop.GetCount(),
                                                [](const ktEdge* a, const ktEdge* b) { return a->mOrigin == b->mOrigin; });
            if (touch == loop.GetData() + loop.GetCount())
            {
                MarkLoop(start, mark);
                continue;
            }
            // Exchanging the predecessors' links of two half-edges leaving one vertex cuts the loop in two.
            ktEdge* first = touch[0];
            ktEdge* second = touch[1];
            ktEdge* firstPrev = first->mPrev;
            ktEdge* secondPrev = second->mPrev;
            Link(firstPrev, second);
            Link(secondPrev, first);
            work.Push(first);
            work.Push(second);
        }
    }
}

void ktMesh::MakeNext(ktEdge* arriving, ktEdge* leaving)
{
    if (arriving->mNext == leaving)
        return;
    ktEdge* otherArriving = leaving->mPrev;
    ktEdge* otherLeaving = arriving->mNext;
    Link(arriving, leaving);
    Link(otherArriving, otherLeaving);
}

ktEdge* ktMesh::FindStraightBorderOn(const ktEdge* h, int32_t p) const
{
    // The half-edges leaving Z are neighbours in key order.
    const int32_t q = h->mOrigin;
    const int32_t z = h->GetEnd();
    ktEdgeNode* node = h->mTwin->mNode;
    while (ktEdgeNode* before = node->Predecessor())
    {
        if (before->GetValue().mOrigin != z)
            break;
        node = before;
    }
    for (; node && node->GetValue().mOrigin == z; node = node->Successor())
    {
        ktEdge* g = &node->GetValue();
        const int32_t w = g->GetEnd();
        if (g->mFaceId >= 1 || w == q || w == p || !g->mTwin || g->mTwin->mFaceId < 1 || !IsStraight(q, z, w))
            continue;
        const ktEdge* k = FindEdge(w, p);
        if (k && k->mFaceId < 1 && k->mTwin->mFaceId >= 1 && k->mTwin->mPrev != h->mPrev->mTwin && k->mTwin->mNext != g->mTwin)
            return g;
    }
    return nullptr;
}

void ktMesh::ReplaceEdgeWithChain(ktEdge* replaced, ktEdge* first, ktEdge* last)
{
    Link(replaced->mPrev, first);
    Link(last, replaced->mNext);
    DeleteEdge(replaced->mTwin);
    DeleteEdge(replaced);
}

bool ktMesh::CloseStraightCorner(ktEdge* f, ktEdge*& outResume)
{
    outResume = f;
    ktEdge* h = f->mNext;
    ktEdge* ft = f->mTwin;
    ktEdge* ht = h ? h->mTwin : nullptr;
    if (!ft || !ht)
        return false;
    const int32_t p = f->mOrigin, q = h->mOrigin, z = h->GetEnd();
    if (p == z || !IsCornerStraight(f))
        return false;
    ktEdge* across = FindEdge(p, z);

    if (f->mFaceId < 1 || ft->mFaceId < 1)
    {
        // Where border fans meet at a vertex, EndFace may pair their boundary half-edges so that
        // the open chain through Q runs on in another loop than the open side of the edge it
        // should close on. Boundary half-edges meeting at one vertex can be paired either way:
        // re-pair them so that the chain closes the loop that a face across absorbs below.
        ktEdge* open = across ? across->mTwin : nullptr;
        if (open && f->mFaceId < 1 && h->mFaceId < 1 && open->mFaceId < 1 && across->mFaceId >= 1 &&
            across->mPrev != ft && across->mNext != ht)
        {
            MakeNext(h, open);
            MakeNext(open, f);
        }
        if (!across && f->mFaceId < 1 && h->mFaceId < 1)
        {
            if (ktEdge* g = FindStraightBorderOn(h, p))
            {
                ktEdge* k = FindEdge(g->GetEnd(), p);
                MakeNext(h, g);
                MakeNext(g, k);
                MakeNext(k, f);
            }
        }
        if (across && IsTriangle(f) && across->mFaceId >= 1 && across->mPrev != ft && across->mNext != ht)
        {
            // The open triangle (P, Q, Z) dissolves into the face across P -> Z, which gains Q.
            f->mFaceId = h->mFaceId = across->mFaceId;
            f->mUserData = across->mUserData;
            h->mUserData = NewCornerPoint(across, q, Position(p), Position(z));
            ReplaceEdgeWithChain(across, f, h);
            return true;
        }
        if (!across && f->mFaceId < 1)
        {
            ktEdge* g = h->mNext;
            ktEdge* k = g->mNext;
            ktEdge* y = k->mTwin;
            const int32_t w = k->mOrigin;
            if (k->mNext == f && IsCornerStraight(h) && y->mFaceId >= 1 && y->mPrev != ft && y->mNext != g->mTwin)
            {
                // The open four-corner loop P, Q, Z, W folds into the face across W -> P.
                f->mFaceId = h->mFaceId = g->mFaceId = y->mFaceId;
                f->mUserData = y->mUserData;
                h->mUserData = NewCornerPoint(y, q, Position(p), Position(w));
                g->mUserData = NewCornerPoint(y, z, Position(p), Position(w));
                ReplaceEdgeWithChain(y, f, g);
                return true;
            }
            return CloseStraightCornerOnLongerBorder(f, outResume);
        }
        return false;
    }

    // Both sides have faces: Q is a straight vertex with no other neighbour than P and Z.
    if (ht->mNext != ft)
        return false;
    if (!across)
    {
        ktEdge* n = CreateEdge(p, z, f->mFaceId, f->mUserData);
        ktEdge* m = n ? CreateEdge(z, p, ft->mFaceId, ht->mUserData) : nullptr;
        if (!m)
        {
            if (n)
                DeleteEdge(n);
            return false;
        }
        n->mTwin = m;
        m->mTwin = n;
        Link(f->mPrev, n);
        Link(n, h->mNext);
        Link(ht->mPrev, m);
        Link(m, ft->mNext);
        outResume = n;
        DeleteEdge(f);
        DeleteEdge(h);
        DeleteEdge(ft);
        DeleteEdge(ht);
        return true;
    }
    if (IsTriangle(f) && across->mPrev != ft && across->mNext != ht)
    {
        // The flat triangle (P, Q, Z) gives its corners to the face across P -> Z.
        f->mFaceId = h->mFaceId = across->mFaceId;
        ReplaceEdgeWithChain(across, f, h);
        return true;
    }
    return false;
}

bool ktMesh::CloseStraightCornerOnLongerBorder(ktEdge* f, ktEdge*& outResume)
{
    // The open loop runs P -> Q -> Z ... X -> P with X on the line through P and Q: the crack
    // left where two faces keep different vertices of one straight edge. Cutting the loop from
    // Q to X leaves the open triangle (P, Q, X), which the face across absorbs as in the
    // three-corner case: the face across X -> P takes Q when X lies beyond Q, the face across
    // P -> Q takes X when X lies between them. Later corners close the rest of the crack.
    ktEdge* h = f->mNext;
    ktEdge* b = f->mPrev;
    const int32_t p = f->mOrigin, q = h->mOrigin, z = h->GetEnd(), x = b->mOrigin;
    if (x == p || x == q || x == z || FindEdge(q, x) || FindEdge(x, q))
        return false;
    const bool beyond = IsStraight(p, q, x);
    if (!beyond && !IsStraight(p, x, q))
        return false;
    ktEdge* across = beyond ? b->mTwin : f->mTwin;
    const int32_t gained = beyond ? q : x;
    if (!across || across->mFaceId < 1)
        return false;
    // The face across must not hold the corner it gains already.
    int steps = GetEdgeCount();
    for (const ktEdge* corner = across->mNext; corner != across; corner = corner->mNext)
        if (corner->mOrigin == gained || --steps < 0)
            return false;
    ktEdge* cut = SplitFace(h, b);
    if (!cut)
        return false;
    ktEdge* m = cut->mTwin;
    if (beyond)
    {
        f->mFaceId = m->mFaceId = across->mFaceId;
        f->mUserData = across->mUserData;
        m->mUserData = NewCornerPoint(across, q, Position(p), Position(x));
        ReplaceEdgeWithChain(across, f, m);
    }
    else
    {
        // f is the twin of the edge replaced, so it goes.
        m->mFaceId = b->mFaceId = across->mFaceId;
        m->mUserData = across->mUserData;
        b->mUserData = NewCornerPoint(across, x, Position(q), Position(p));
        ReplaceEdgeWithChain(across, m, b);
        outResume = m;
    }
    return true;
}

void ktMesh::CloseStraightCorners()
{
    // Every change deletes half-edges, so the sweeps end; a sweep goes on from a half-edge the
    // change kept.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge;)
        {
            ktEdge* resume = nullptr;
            if (edge->mTwin && edge->mNext && CloseStraightCorner(edge, resume))
            {
                changed = true;
                edge = resume;
            }
            else
                edge = ktEdgeGraph::GetNextEdge(edge);
        }
    }
}

void ktMesh::FixTJoints()
{
    if (!GetEdgeCount())
        return;
    // A mesh whose vertices all coincide has no size to scale by; the unit thresholds clear it.
    const double size = GetSize();
    const double scale = size > 0.0 && size < 1.0 ? size : 1.0;
    const double scale2 = scale * scale;
    CollapseShortEdges(kShortEdge2 * scale2);
    SplitSelfTouchingBorders();
    RemoveDegenerateFaces(&mVertices[0].mX, int(sizeof(ktMeshVertex)), kSliverArea * scale2);
    CloseStraightCorners();
}
