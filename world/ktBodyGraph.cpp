/*
 * Keeps the constraint graph as a linked list of rows, one per body, each holding a linked list of
 * edges, so every attached constraint has one edge in each of its two bodies' rows. Bodies and
 * constraints point back at their row and edges, which lets removal start from either side without
 * a search. The first row is the sentinel that stands in for the world, so a body must be added
 * before constraints can attach to the world. Row moves requested during a step wait in a
 * spin-locked list threaded through the bodies and are applied later in one pass.
 */
#include "world/ktBodyGraph.h"

#include "world/ktBody.h"
#include "world/ktConstraint.h"
#include "core/ktWalkStack.h"

// Frees the edges only. The constraints they name, and the matching edges in other bodies' rows,
// stay untouched.
ktBodyGraphRow::~ktBodyGraphRow()
{
    ktBodyGraphEdge* edge = GetFirstEdge();
    while (edge)
    {
        ktBodyGraphEdge* next = edge->mNext;
        delete edge;
        edge = next;
    }
}

ktBodyGraphEdge* ktBodyGraphRow::AddEdgeAtFront(ktMemoryAllocator* allocator, ktConstraint* constraint, ktBody* otherBody)
{
    ktBodyGraphEdge* edge = new (allocator) ktBodyGraphEdge(constraint, otherBody, otherBody->GetGraphRow());
    if (edge)
    {
        // The joint count changes only after the edge is linked, and RemoveEdge reverses it by the
        // same contact test.
        LinkEdgeAfter(nullptr, edge);
        if (!constraint->IsContact())
            mJointEdgeCount.fetch_add(1, std::memory_order_relaxed);
    }
    return edge;
}

// A null after means the front. Two simultaneous inserts at the front would both read the same
// first edge and one would be lost, so writers to one row must take turns.
void ktBodyGraphRow::LinkEdgeAfter(ktBodyGraphEdge* after, ktBodyGraphEdge* edge)
{
    ktBodyGraphEdge* first = mFirstEdge.load(std::memory_order_relaxed);
    edge->mPrev = after;
    edge->mNext = after ? after->mNext : first;
    if (edge->mNext)
        edge->mNext->mPrev = edge;
    else
        mLastEdge = edge;
    mEdgeCount++;
    if (after)
        after->mNext = edge;
    else
        mFirstEdge.store(edge, std::memory_order_release);
}

void ktBodyGraphRow::UnlinkEdge(ktBodyGraphEdge* edge)
{
    if (edge->mPrev)
        edge->mPrev->mNext = edge->mNext;
    else
        mFirstEdge.store(edge->mNext, std::memory_order_release);
    if (edge->mNext)
        edge->mNext->mPrev = edge->mPrev;
    else
        mLastEdge = edge->mPrev;
    // Clears the links, so a loop that unlinks the edge it stands on must fetch the next one
    // first, as SortEdges does.
    edge->mNext = edge->mPrev = nullptr;
    mEdgeCount--;
}

void ktBodyGraphRow::RemoveEdge(ktBodyGraphEdge* edge)
{
    if (!edge->GetConstraint()->IsContact())
        mJointEdgeCount.fetch_sub(1, std::memory_order_relaxed);
    UnlinkEdge(edge);
    delete edge;
}

// Insertion sort that relinks nodes without allocating. With edges at 0x10, 0x30, 0x20, the scan
// for 0x20 steps back over 0x30, stops at 0x10 and relinks it there. Links change in mid-list, so
// no other thread may be walking the row.
void ktBodyGraphRow::SortEdges()
{
    ktBodyGraphEdge* edge = GetFirstEdge();
    while (edge)
    {
        ktBodyGraphEdge* next = edge->mNext;
        ktBodyGraphEdge* lower = edge->mPrev;
        while (lower && lower > edge)
            lower = lower->mPrev;
        if (lower != edge->mPrev)
        {
            UnlinkEdge(edge);
            LinkEdgeAfter(lower, edge);
        }
        edge = next;
    }
}

ktBody* ktBodyGraph::GetSentinelBody() const
{
    return mFirstRow ? mFirstRow->mBody : nullptr;
}

ktBody* ktBodyGraph::GetNextBody(const ktBody* body) const
{
    const ktBodyGraphRow* row = body->GetGraphRow();
    return (row && row->mNext) ? row->mNext->mBody : nullptr;
}

// Linking and unlinking each raise the version, so one move raises it by two.
void ktBodyGraph::LinkRowAfter(ktBodyGraphRow* after, ktBodyGraphRow* row)
{
    mRowOrderVersion++;
    row->mPrev = after;
    row->mNext = after ? after->mNext : mFirstRow;
    if (row->mNext)
        row->mNext->mPrev = row;
    else
        mLastRow = row;
    if (after)
        after->mNext = row;
    else
        mFirstRow = row;
}

void ktBodyGraph::UnlinkRow(ktBodyGraphRow* row)
{
    mRowOrderVersion++;
    if (row->mPrev)
        row->mPrev->mNext = row->mNext;
    else
        mFirstRow = row->mNext;
    if (row->mNext)
        row->mNext->mPrev = row->mPrev;
    else
        mLastRow = row->mPrev;
    row->mNext = row->mPrev = nullptr;
}

// Adding A, B, C to an empty graph gives the order A, C, B: A becomes the first row, and each
// later body goes right behind it.
bool ktBodyGraph::AddBody(ktBody* body)
{
    ktBodyGraphRow* row = new (mGraphAllocator) ktBodyGraphRow(body);
    if (!row)
        return false;
    // Linked straight behind the first row, never through the end: the row walks of a running
    // step, which start behind the first row, do not meet a body made from one of its callbacks.
    LinkRowAfter(mFirstRow, row);
    mRowCount++;
    body->SetGraphRow(this, row);
    if (body->IsDeformableBody())
        mDeformableCount++;
    return true;
}

void ktBodyGraph::RemoveBody(ktBody* body)
{
    ktBodyGraphRow* row = body->GetGraphRow();
    if (!row)
        return;
    if (body->IsDeformableBody())
        mDeformableCount--;
    // The body must leave the pending list before its row goes, or ApplyPendingRowMoves would
    // still reach it.
    if (body->mPendingRowMove != ktBody::PendingRowMove::kNone)
    {
        ktSpinLockAcquire(mPendingLock);
        // Walking the address of each link lets the head and a middle entry be cut out the same
        // way.
        for (ktBody** link = &mPendingMoves; *link; link = &(*link)->mNextPendingMove)
            if (*link == body)
            {
                *link = body->mNextPendingMove;
                break;
            }
        body->mPendingRowMove = ktBody::PendingRowMove::kNone;
        ktSpinLockRelease(mPendingLock);
    }
    // Each destruction detaches the constraint, which takes its edge out of this row.
    while (ktBodyGraphEdge* edge = row->GetFirstEdge())
    {
        ktConstraint* constraint = edge->GetConstraint();
        if (mDestroy)
            mDestroy(mDestroyContext, constraint);
        else
        {
            DetachConstraint(constraint);
            delete constraint;
        }
    }
    // The row goes last because DetachConstraint finds it through the body while the edges are
    // being removed.
    UnlinkRow(row);
    mRowCount--;
    delete row;
    body->SetGraphRow(nullptr, nullptr);
}

bool ktBodyGraph::AttachConstraint(ktConstraint* constraint, ktBody* body0, ktBody* body1)
{
    if (!body1)
    {
        body1 = GetSentinelBody();
        constraint->SetWorldAttached(true);
    }
    // Also covers an empty graph, where the sentinel lookup above gives null.
    if (!body0 || !body1 || !body0->GetGraphRow() || !body1->GetGraphRow())
        return false;
    constraint->SetBodies(body0, body1);
    ktBodyGraphEdge* edge0 = body0->GetGraphRow()->AddEdgeAtFront(mGraphAllocator, constraint, body1);
    if (!edge0)
        return false;
    ktBodyGraphEdge* edge1 = body1->GetGraphRow()->AddEdgeAtFront(mGraphAllocator, constraint, body0);
    if (!edge1)
    {
        // Takes the first edge back out, joint count included, so a failed attach leaves neither
        // row changed.
        body0->GetGraphRow()->RemoveEdge(edge0);
        return false;
    }
    constraint->SetEdges(edge0, edge1);
    if (!constraint->IsContact())
    {
        // The flag becomes true for a static body and false for a dynamic one. Contacts skip this
        // step.
        body0->SetFlag(ktBody::kEquilibrium, body0->IsStatic());
        body1->SetFlag(ktBody::kEquilibrium, body1->IsStatic());
    }
    mConstraintCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void ktBodyGraph::DetachConstraint(ktConstraint* constraint)
{
    ktBody* body0 = constraint->GetBody0();
    ktBody* body1 = constraint->GetBody1();
    // SetEdges stores the edges only once both exist, so a null edge0 means not attached, and a
    // second detach does nothing.
    if (!constraint->GetEdge0())
        return;
    body0->GetGraphRow()->RemoveEdge(constraint->GetEdge0());
    body1->GetGraphRow()->RemoveEdge(constraint->GetEdge1());
    constraint->SetEdges(nullptr, nullptr);
    mConstraintCount.fetch_sub(1, std::memory_order_relaxed);
    if (constraint->GetMaxRowCount() != 0)
    {
        body0->SetFlag(ktBody::kEquilibrium, body0->IsStatic());
        body1->SetFlag(ktBody::kEquilibrium, body1->IsStatic());
    }
}

ktBodyGraphEdge* ktBodyGraph::FindEdge(const ktBody* body0, const ktBody* body1) const
{
    for (ktBodyGraphEdge* edge = body0->GetGraphRow()->GetFirstEdge(); edge; edge = edge->GetNext())
        if (edge->GetOtherBody() == body1)
            return edge;
    return nullptr;
}

// Continues after a FindEdge hit, since two bodies can share several constraints. Pass the same
// body1 and stay in the same row.
ktBodyGraphEdge* ktBodyGraph::FindNextEdge(const ktBodyGraphEdge* edge, const ktBody* body1) const
{
    for (ktBodyGraphEdge* next = edge->GetNext(); next; next = next->GetNext())
        if (next->GetOtherBody() == body1)
            return next;
    return nullptr;
}

void ktBodyGraph::MoveRowToEnd(ktBodyGraphRow* row)
{
    if (row == mLastRow || mRowCount <= 1)
        return;
    UnlinkRow(row);
    LinkRowAfter(mLastRow, row);
}

void ktBodyGraph::MoveRowAfter(ktBodyGraphRow* row, ktBodyGraphRow* moved)
{
    // Linking a row behind itself would make its mNext point to itself. A row already in place is
    // left alone, which also keeps the order version unchanged.
    if (row == moved || row->mNext == moved)
        return;
    UnlinkRow(moved);
    LinkRowAfter(row, moved);
}

void ktBodyGraph::MoveBodyRow(ktBody* body, bool toEnd)
{
    ktBodyGraphRow* row = body->GetGraphRow();
    // The first row is pinned, since GetSentinelBody reads whatever row stands there.
    if (!row || row == mFirstRow)
        return;
    if (toEnd)
        MoveRowToEnd(row);
    else
        MoveRowAfter(mFirstRow, row);
}

void ktBodyGraph::QueueRowMove(ktBody* body, bool toEnd)
{
    ktSpinLockAcquire(mPendingLock);
    // A body already queued keeps its place in the list; only its latest wish counts.
    if (body->mPendingRowMove == ktBody::PendingRowMove::kNone)
    {
        // New entries go in front, so moves apply in reverse order of queueing: A then B, both
        // sent to the end, finish as B, A.
        body->mNextPendingMove = mPendingMoves;
        mPendingMoves = body;
    }
    body->mPendingRowMove = toEnd ? ktBody::PendingRowMove::kToEnd : ktBody::PendingRowMove::kBehindFirst;
    ktSpinLockRelease(mPendingLock);
}

void ktBodyGraph::ApplyPendingRowMoves()
{
    ktSpinLockAcquire(mPendingLock);
    // Takes the whole list under the lock, then works on it unlocked. Clearing each body's state
    // lets a later QueueRowMove link it again.
    ktBody* body = mPendingMoves;
    mPendingMoves = nullptr;
    ktSpinLockRelease(mPendingLock);
    while (body)
    {
        ktBody* next = body->mNextPendingMove;
        body->mNextPendingMove = nullptr;
        const ktBody::PendingRowMove move = body->mPendingRowMove;
        body->mPendingRowMove = ktBody::PendingRowMove::kNone;
        if (move != ktBody::PendingRowMove::kNone)
            MoveBodyRow(body, move == ktBody::PendingRowMove::kToEnd);
        body = next;
    }
}

void ktBodyGraph::SortRows()
{
    if (!mFirstRow)
        return;
    mFirstRow->SortEdges();
    // Bit 32 is set for a positive inverse mass, so it outweighs any id: a static body with id 7
    // has key 7, a dynamic one with id 3 has 4294967299 and sorts behind it.
    auto key = [](const ktBodyGraphRow* row) {
        return (uint64_t(row->mBody->GetInvMass() > 0.0f) << 32) | uint32_t(row->mBody->GetId());
    };
    ktBodyGraphRow* row = mFirstRow->mNext;
    while (row)
    {
        ktBodyGraphRow* next = row->mNext;
        row->SortEdges();
        row->mBody->InvalidateCache();
        const uint64_t rowKey = key(row);
        ktBodyGraphRow* before = row->mPrev;
        // Stops at the first row whatever its key, so nothing is sorted ahead of the sentinel.
        while (before != mFirstRow && key(before) > rowKey)
            before = before->mPrev;
        MoveRowAfter(before, row);
        row = next;
    }
}

// Deletes rows with their edges but does not destroy constraints, unlike RemoveBody.
void ktBodyGraph::RemoveAll()
{
    while (ktBodyGraphRow* row = mFirstRow)
    {
        UnlinkRow(row);
        if (row->mBody)
            row->mBody->SetGraphRow(nullptr, nullptr);
        delete row;
    }
    mRowCount = 0;
    mPendingMoves = nullptr;
}

// Breadth-first search over joint edges. For joints A-B and B-C, asking about A and C queues A,
// then B, and finds C among B's edges.
bool ktBodyGraph::AreBodiesLinkedByJoints(const ktBody* body0, const ktBody* body1)
{
    if (body0 == body1)
        return true;
    // Starts from a dynamic body where there is one, because static bodies are not expanded. Two
    // different static bodies give false.
    const ktBody* start = body0->IsStatic() ? body1 : body0;
    const ktBody* target = start == body0 ? body1 : body0;
    if (start->IsStatic() || !start->GetGraphRow())
        return false;
    // The queue also serves as the visited set: joint groups are small, so a scan beats a shared stamp.
    ktWalkStack<const ktBody*> queue;
    queue.Push(start);
    for (int head = 0; head < queue.GetCount(); head++)
    {
        const ktBody* body = queue[head];
        for (const ktBodyGraphEdge* edge = body->GetGraphRow()->GetFirstEdge(); edge; edge = edge->GetNext())
        {
            if (edge->GetConstraint()->IsContact())
                continue;
            const ktBody* other = edge->GetOtherBody();
            // Tested before the static check below, so a static target can still be reached as the
            // end of a chain.
            if (other == target)
                return true;
            if (other->IsStatic() || !other->GetGraphRow())
                continue;
            bool seen = false;
            for (int i = 0; i < queue.GetCount() && !seen; i++)
                seen = queue[i] == other;
            if (!seen && !queue.Push(other))
                return false;
        }
    }
    return false;
}
