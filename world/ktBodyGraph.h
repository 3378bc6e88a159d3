#pragma once

#include "core/ktMemoryAllocator.h"
#include "core/ktSpinLock.h"

#include <atomic>
#include <cstdint>

class ktBody;
class ktBodyGraphRow;
class ktConstraint;

/// One constraint as seen from one of its bodies: the constraint and the body at its other end.
class ktBodyGraphEdge : public ktAllocated
{
public:
    ktBodyGraphEdge(ktConstraint* constraint, ktBody* otherBody, ktBodyGraphRow* otherRow)
        : mConstraint(constraint), mOtherBody(otherBody), mOtherRow(otherRow)
    {
    }

    ktConstraint* GetConstraint() const { return mConstraint; }
    ktBody* GetOtherBody() const { return mOtherBody; }
    /// The other body's row, which changes far less often than the body: the island pass reads
    /// the body's place there without touching the body.
    ktBodyGraphRow* GetOtherRow() const { return mOtherRow; }
    ktBodyGraphEdge* GetNext() const { return mNext; }
    ktBodyGraphEdge* GetPrev() const { return mPrev; }

private:
    friend class ktBodyGraphRow;
    ktConstraint* mConstraint;
    ktBody* mOtherBody;
    ktBodyGraphRow* mOtherRow;
    ktBodyGraphEdge* mNext = nullptr;
    ktBodyGraphEdge* mPrev = nullptr;
};

/// One body's row of the graph: its edges, newest first.
// The edges are linked here rather than in a ktList: sorting relinks nodes in place, and the pair
// wave reads rows while other workers put new edges in front, so the first edge is published with
// release order once it is fully linked.
class ktBodyGraphRow : public ktAllocated
{
public:
    explicit ktBodyGraphRow(ktBody* body) : mBody(body) {}
    ~ktBodyGraphRow();

    ktBody* GetBody() const { return mBody; }
    ktBodyGraphRow* GetNext() const { return mNext; }
    ktBodyGraphRow* GetPrev() const { return mPrev; }
    ktBodyGraphEdge* GetFirstEdge() const { return mFirstEdge.load(std::memory_order_acquire); }
    int GetEdgeCount() const { return mEdgeCount; }
    /// How many of the edges belong to constraints other than contacts.
    int GetJointEdgeCount() const { return mJointEdgeCount.load(std::memory_order_relaxed); }
    /// The body's place among the dynamic bodies in the island pass's walk order, or -1; kept by
    /// the island pass, which takes the order again whenever the row order changes.
    int32_t GetWalkIndex() const { return mWalkIndex; }
    void SetWalkIndex(int32_t index) { mWalkIndex = index; }

    /// Puts a new edge in front; null when out of memory.
    ktBodyGraphEdge* AddEdgeAtFront(ktMemoryAllocator* allocator, ktConstraint* constraint, ktBody* otherBody);
    void RemoveEdge(ktBodyGraphEdge* edge);
    /// Orders the edges by ascending address (the cache invalidation's deterministic order).
    void SortEdges();

private:
    friend class ktBodyGraph;
    void LinkEdgeAfter(ktBodyGraphEdge* after, ktBodyGraphEdge* edge);
    void UnlinkEdge(ktBodyGraphEdge* edge);

    std::atomic<ktBodyGraphEdge*> mFirstEdge{nullptr};
    ktBodyGraphEdge* mLastEdge = nullptr;
    int mEdgeCount = 0;
    /// Read by the pair wave while a host callback may attach a joint.
    std::atomic<int> mJointEdgeCount{0};
    int32_t mWalkIndex = -1;
    ktBody* mBody;
    ktBodyGraphRow* mNext = nullptr;
    ktBodyGraphRow* mPrev = nullptr;
};

/// The world's adjacency structure: one row per body (the sentinel's first, then static bodies,
/// then dynamic ones) and in each row one edge per constraint touching the body.
///
/// Visiting bodies with GetNextRow while masses change is unsafe: a mass change moves the row to
/// the end or behind the first row, so a walk may see a body twice or loop.
class ktBodyGraph
{
public:
    /// Destroys one constraint: detach it, then delete it. The world's DestroyConstraint.
    using DestroyConstraintFn = void (*)(void* context, ktConstraint* constraint);

    explicit ktBodyGraph(ktMemoryAllocator* allocator) : mGraphAllocator(allocator) {}
    ktBodyGraph(const ktBodyGraph&) = delete;
    ktBodyGraph& operator=(const ktBodyGraph&) = delete;
    virtual ~ktBodyGraph() { RemoveAll(); }

    /// Installs how RemoveBody destroys the body's constraints; without it they are detached and deleted.
    void SetConstraintDestroyer(DestroyConstraintFn destroy, void* context) { mDestroy = destroy; mDestroyContext = context; }

    /// A new row for the body directly behind the first row (the first body added becomes the first
    /// row: the sentinel). False when out of memory.
    bool AddBody(ktBody* body);
    /// Destroys every constraint on the body's edges, then deletes its row.
    void RemoveBody(ktBody* body);
    /// Links the constraint to both bodies; a null body1 is the sentinel and marks the constraint
    /// attached to the world. A joint takes a dynamic body out of equilibrium. False when out of memory
    /// or when a body has no row.
    bool AttachConstraint(ktConstraint* constraint, ktBody* body0, ktBody* body1);
    /// Removes both edges; a constraint that had rows puts dynamic bodies out of equilibrium.
    void DetachConstraint(ktConstraint* constraint);
    /// The first edge of body0's row whose other body is body1, or null.
    ktBodyGraphEdge* FindEdge(const ktBody* body0, const ktBody* body1) const;
    ktBodyGraphEdge* FindNextEdge(const ktBodyGraphEdge* edge, const ktBody* body1) const;
    void MoveRowToEnd(ktBodyGraphRow* row);
    /// Links moved directly behind row.
    void MoveRowAfter(ktBodyGraphRow* row, ktBodyGraphRow* moved);
    /// Sentinel first, static bodies by id, dynamic bodies by id, edges by address; every body's
    /// sleep state cleared.
    void SortRows();
    void RemoveAll();

    /// Records a row move asked for while a step runs (a mass change from a force callback); the
    /// world applies them with ApplyPendingRowMoves once the workers stopped walking the rows.
    void QueueRowMove(ktBody* body, bool toEnd);
    void ApplyPendingRowMoves();
    /// Moves the body's row behind the first row (static) or to the end (dynamic).
    void MoveBodyRow(ktBody* body, bool toEnd);

    /// Whether a chain of joints (contacts excepted) leads from one body to the other. The search
    /// keeps its visits to itself, so several workers may run it at once, and it does not pass
    /// through static bodies: two bodies each jointed to the world are not linked by that.
    static bool AreBodiesLinkedByJoints(const ktBody* body0, const ktBody* body1);

    /// The host's body iteration: the bodies after the sentinel in row order, and their count.
    ktBody* GetFirstBody() const { return (mFirstRow && mFirstRow->mNext) ? mFirstRow->mNext->mBody : nullptr; }
    ktBody* GetNextBody(const ktBody* body) const;
    int GetBodyCount() const { return mRowCount > 0 ? mRowCount - 1 : 0; }

    ktBodyGraphRow* GetFirstRow() const { return mFirstRow; }
    ktBodyGraphRow* GetLastRow() const { return mLastRow; }
    ktBody* GetSentinelBody() const;
    int GetRowCount() const { return mRowCount; }
    int GetDeformableCount() const { return mDeformableCount; }
    int GetConstraintCount() const { return mConstraintCount.load(std::memory_order_relaxed); }
    ktMemoryAllocator* GetGraphAllocator() const { return mGraphAllocator; }
    /// Changes whenever a row is linked or unlinked: a copy of the row order taken at one version
    /// holds while the version stays.
    uint32_t GetRowOrderVersion() const { return mRowOrderVersion; }

private:
    void UnlinkRow(ktBodyGraphRow* row);
    void LinkRowAfter(ktBodyGraphRow* after, ktBodyGraphRow* row);

    int mRowCount = 0;
    uint32_t mRowOrderVersion = 0;
    ktBodyGraphRow* mFirstRow = nullptr;
    ktBodyGraphRow* mLastRow = nullptr;
    ktMemoryAllocator* mGraphAllocator;
    int mDeformableCount = 0;
    std::atomic<int> mConstraintCount{0};
    DestroyConstraintFn mDestroy = nullptr;
    void* mDestroyContext = nullptr;
    // Bodies whose rows move at the end of the step, linked through the bodies themselves.
    ktBody* mPendingMoves = nullptr;
    ktLockWord mPendingLock{0};
};
