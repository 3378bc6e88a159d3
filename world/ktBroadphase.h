#pragma once

#include "core/ktArray.h"
#include "core/ktList.h"
#include "core/ktSpinLock.h"
#include "tolvax.h"
#include "world/ktBody.h"
#include "world/ktBroadphaseNode.h"
#include "world/ktCollisionPass.h"

class ktBody;
class ktBodyGraph;
class ktCollisionInstance;
class ktCollisionPassHost;
class ktConstraint;
class ktContactCollector;
struct ktCollectorEntry;
class ktThreadPool;

/// Receives one body of a box query.
using ktBodyQueryCallback = void (*)(const TolvaxBody* body, void* userData);

/// One contact of a convex cast as it reaches the host: 16 words with a full-width body pointer.
/// The words marked unused are left as the host had them.
struct ktConvexCastRecord
{
    float mPoint[3];
    float mUnused0;
    float mNormal[3];      // from the cast shape toward the body
    float mUnused1[5];
    float mPenetration;
    int32_t mZero;
    const TolvaxBody* mBody;
};
static_assert(sizeof(ktConvexCastRecord) == 64, "convex-cast records are 64 bytes");

/// Receives one overlapping pair of bodies found by a pair search.
using ktBroadphasePairCallback = void (*)(void* context, ktBody* body0, ktBody* body1, int threadIndex);

/// Two nodes whose subtrees are still to be tested against each other.
struct ktBroadphaseNodePair
{
    ktBroadphaseNode* mA;
    ktBroadphaseNode* mB;
};

/// One range of leaves still to be split by a rebuild, and where its subtree goes.
struct ktBroadphaseBuildTask
{
    int mBegin;
    int mEnd;
    ktBroadphaseNode* mParent;   // null for the root
    bool mLeft;
};

/// The dynamic box tree of a world's bodies: one leaf per body, with boxes snapped outward to a
/// 0.25 grid so that small motions leave the tree alone, improved by local rotations before
/// every collision pass.
class ktBroadphase
{
public:
    /// Leaf boxes snap outward to multiples of 1 / kGridScale.
    static constexpr float kGridScale = 4.0f;
    /// ImproveTree repeats while a round lowers the summed cost below this fraction of the last.
    static constexpr float kImproveRatio = 0.95f;

    explicit ktBroadphase(ktMemoryAllocator* allocator);
    ktBroadphase(const ktBroadphase&) = delete;
    ktBroadphase& operator=(const ktBroadphase&) = delete;
    /// Deletes the tree; each leaf clears its body's leaf pointer.
    virtual ~ktBroadphase();

    /// Refits take the node locks through this pool (no-ops without workers); without a pool
    /// they always take them.
    void SetThreadPool(ktThreadPool* pool) { mThreadPool = pool; }

    /// A leaf from the body's box, inserted into the tree. False when out of memory.
    bool AddBody(ktBody* body);
    void RemoveBody(ktBody* body);
    /// Refit after the body's box changed: the leaf is resnapped when the box left it, and the
    /// ancestors grow to contain it.
    void UpdateBodyBox(ktBody* body, int threadIndex);
    void UpdateBodyBoxSimd(ktBody* body, int threadIndex);
    /// Rotation rounds over the internal-node list while they lower the summed cost by 5 percent
    /// or more. A round skips the nodes whose rotation would see what it saw when it last
    /// declined: their boxes, their children's, their sibling's and their links are unchanged.
    void ImproveTree(bool simd = false);
    /// Stores 1 or 2; any other value stores 0.
    void SelectAlgorithm(int algorithm) { mAlgorithm = (algorithm == 1 || algorithm == 2) ? algorithm : 0; }
    int GetAlgorithm() const { return mAlgorithm; }
    /// The world's maintenance hook: rebuilds the tree top-down.
    void InvalidateCache() { Rebuild(); }
    /// Replaces the tree by a top-down build over the same leaves and internal nodes (binned
    /// surface-area heuristic). Allocation-free once the scratch arrays have grown; when they
    /// cannot grow the tree stays as it was.
    void Rebuild();

    /// Calls the callback for every body whose box overlaps the query box strictly, the sentinel
    /// excepted; on the caller's thread, between steps.
    void ForEachBodyInAABBDo(const ktVector& boxMin, const ktVector& boxMax, ktBodyQueryCallback callback, void* userData) const;
    /// The segment p0-p1 through every body whose leaf it crosses, the sentinel excepted, in tree
    /// order (right child first). Each body hit closer than the current fraction goes to the filter, whose
    /// return value becomes the new fraction: the hit fraction keeps the closest hit, 1 or more
    /// sees every hit, 0 stops. Returns the final fraction, kRayMiss when nothing clipped the
    /// segment or it is no longer than 1e-4. With simd the bodies take their SIMD ray casts.
    float RayCast(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter, void* userData,
                  bool simd = false) const;
    /// Sweeps the convex instance, placed by matrix, without rotation until its position reaches
    /// target, and writes the contacts at the earliest time of impact (at most maxRecords) for the
    /// body met first. outHitFraction receives that time in [0, 1], or kRayMiss. Returns the
    /// record count; 0 for a thread index outside [0, 16), or a shape that is not convex.
    int ConvexCast(const ktCollisionInstance& instance, const ktMatrix& matrix, const ktVector& target, float& outHitFraction,
                   ktRayPrefilter prefilter, void* userData, ktConvexCastRecord* outRecords, int maxRecords,
                   int threadIndex) const;

    // ---- the collision pass (ktCollisionPass.cpp) ---------------------------------------------

    /// The whole pass on the host's worker pool: the force wave beside the tree's improvement,
    /// ending in the refits it deferred and the pair search, and the contact wave ending in the
    /// stale scan, whose contacts are then destroyed.
    void Update(ktCollisionPassHost& host, ktContactCollector& collector, float timestep, int threadIndex);
    /// The job callbacks (user data: the ktBroadphasePass); the force wave's jobs go on to the
    /// pairs (FindPairsJob, or BuildPairsJob for the first).
    static void ForceJob(void* pass, int threadIndex);
    static void FindPairsJob(void* pass, int threadIndex);
    static void ContactJob(void* pass, int threadIndex);
    /// Hands the contact of an overlapping pair to the collector, or queues the pair for
    /// CreateNewContacts when it has none; order is the pair's place in a one-thread search.
    void AddPair(ktBroadphasePass& pass, ktBody* body0, ktBody* body1, uint64_t order, int threadIndex);
    ktLockWord& GetContactLock() { return mContactLock; }

    // ---- the tree -----------------------------------------------------------------------------

    ktBroadphaseNode* GetRoot() const { return mRoot; }
    const ktList<ktBroadphaseNode*>& GetInternalNodes() const { return mInternalNodes; }
    /// Sum of the costs of all internal nodes.
    float GetTreeCost() const;

    /// The snapped leaf box of a body box.
    static void SnapBox(const ktVector& boxMin, const ktVector& boxMax, ktVector& outMin, ktVector& outMax);
    static void SnapBoxSimd(const ktVector& boxMin, const ktVector& boxMax, ktVector& outMin, ktVector& outMax);

    // ---- pair searches ------------------------------------------------------------------------
    // A pair is reported when both body boxes overlap strictly, neither shape is the null shape
    // and not both bodies sleep. Every overlapping pair is reported exactly once per search.

    /// Algorithm 0, on one thread before the jobs: splits the tree's self test into a list of node
    /// pairs that jobs then take from the end. The list grows, so no pair is left untested.
    void BuildSubtreePairs();
    int GetSubtreePairCount() const { return mSubtreePairCount; }
    /// Entries the last build made: in the pair search, those searched at once because the list was
    /// full are counted too.
    int GetSubtreePairTotal() const { return mSubtreePairTotal; }
    /// Algorithm 0, in a job: tests one entry of the list depth-first.
    void FindSubtreePairs(int entry, ktBroadphasePairCallback callback, void* context, int threadIndex) const;
    /// Tests the two subtrees of a node pair against each other depth-first.
    void SearchSubtreePair(const ktBroadphaseNodePair& pair, ktBroadphasePairCallback callback, void* context,
                           int threadIndex) const;
    /// Algorithms 1 and 2: the body's leaf against the right subtree of every ancestor reached
    /// from its left child. Nothing for a body without a leaf or with the null shape.
    void FindBodyPairs(ktBody* body, ktBroadphasePairCallback callback, void* context, int threadIndex) const;
    /// Whether a pair search reports the two bodies (both boxes overlap, shapes not null, not both asleep).
    static bool IsCandidatePair(const ktBody* body0, const ktBody* body1);

    /// One rotation at node p (the internal-node list's order drives ImproveTree).
    void RotateNode(ktBroadphaseNode* p);
    void RotateNodeSimd(ktBroadphaseNode* p);

private:
    // The collision pass's waves (ktCollisionPass.cpp).
    /// The force rows a job takes; then, unless the job is nested in another, its share of the
    /// deferred refits.
    void ApplyForcesAndUpdateBoxes(ktBroadphasePass& pass, int threadIndex, bool nested);
    /// The refits the force wave deferred, by a job of the wave once every row is done and the
    /// improvement beside the wave has finished.
    void RunDeferredRefits(ktBroadphasePass& pass, int threadIndex);
    int DeferredRefitCount() const;
    /// A force job's pair search, once every row and refit of the wave is done: the first job
    /// there builds the subtree pair list.
    void FindPairsAfterForces(ktBroadphasePass& pass, int threadIndex);
    void FindPairs(ktBroadphasePass& pass, int threadIndex);
    /// The searches one pair-wave job takes; FindPairs then flushes the job's staged contacts.
    void FindPairsOfJob(ktBroadphasePass& pass, int threadIndex);
    void CalculatePairContacts(ktBroadphasePass& pass, int threadIndex);
    /// The narrow phase of one collector entry, and what its points mean for the contact.
    static void CalculateEntryContacts(ktCollisionPassHost& host, ktCollectorEntry& entry, float timestep, int threadIndex);
    /// The end of the contact wave, once all its entries are done: the rows' contacts the pair
    /// wave did not refresh, each seen from one of its bodies' rows.
    void FindStaleContacts(ktBroadphasePass& pass, int threadIndex);
    /// Destroys the contacts the stale scan found, in the order of a one-thread row scan.
    void RemoveStaleContacts(ktBroadphasePass& pass);
    /// Hands the pass the graph's rows behind the sentinel's, walking them only when they changed
    /// since the last pass; out of memory, the rows that fit.
    void GatherPassRows(ktBroadphasePass& pass, const ktBodyGraph& graph);
    /// Makes the contacts of the queued pairs on the update thread, in search order, and puts
    /// them behind the collector's entries for the contact wave.
    void CreateNewContacts(ktBroadphasePass& pass, int threadIndex);
    /// The collector's filters for a new contact's entry, in the contact wave: false, with the
    /// entry emptied, when the pair is skipped this step.
    static bool FilterNewContact(ktBroadphasePass& pass, ktCollectorEntry& entry, int threadIndex);
    static void AddPairCallback(void* origin, ktBody* body0, ktBody* body1, int threadIndex);
    /// AddPair for the pairs a search has found so far, in the order it found them.
    void AddFoundPairs(struct ktPairOrigin& origin, int threadIndex);
    /// The first job to reach the pairs: builds the subtree pair list, handing each entry to the
    /// other jobs as soon as it is written, then takes entries as they do.
    static void BuildPairsJob(void* pass, int threadIndex);
    /// While the pair search builds the list: the entry goes to the jobs, or once the list is full
    /// it is searched here, keyed by the place it would have taken.
    void PublishSubtreePair(const ktBroadphaseNodePair& pair);
    /// The place of a subtree pair's search in a one-thread walk, which takes the list from the
    /// last entry down: the key of the new pairs it finds.
    static uint64_t SubtreePairOrder(int entry) { return uint64_t(UINT32_MAX - uint32_t(entry)) << 32; }

    /// Descends while the leaf lies inside, then puts parent (a fresh internal node) there with
    /// the old node on its left and the leaf on its right.
    void InsertLeaf(ktBroadphaseNode* leaf, ktBroadphaseNode* parent);
    /// Puts replacement in node's place under node's parent, or as the root.
    void ReplaceChild(ktBroadphaseNode* node, ktBroadphaseNode* replacement);
    void DeleteSubtree(ktBroadphaseNode* node);
    /// Appends the pair to the subtree pair list, or when its larger node costs more than limit
    /// the pairs its search goes on to, each the same way.
    void AppendSubtreePair(const ktBroadphaseNodePair& pair, float limit, int depth);
    /// Copies the internal-node list into mImproveOrder unless it still holds it; false when the
    /// copy cannot grow.
    bool GatherImproveOrder();
    /// Grows the improvement's and the rebuild's scratch for the tree as it is, so that an
    /// improvement running beside other jobs allocates nothing; false when out of memory.
    bool ReserveImproveScratch();
    void RefitAncestors(ktBroadphaseNode* leaf, int threadIndex);
    /// The node's rotation must be tried again; nothing for a leaf or a null node. Safe from
    /// several refitting threads at once.
    void MarkForImprove(const ktBroadphaseNode* node);
    /// The node's box changed: its own rotation, its parent's and its sibling's are tried again.
    void MarkBoxChanged(const ktBroadphaseNode* node);
    /// Every internal node is tried again (after a rebuild).
    void MarkAllForImprove();
    /// Copies the node's cost, or every internal node's, into the improvement's cost list, which
    /// so follows every change of an internal node's cost while the node list stays as it is.
    void CopyImproveCost(const ktBroadphaseNode* node);
    void CopyAllImproveCosts();
    /// The rotation at p; when it happens, the nodes whose rotation it may change are marked and
    /// the two costs it rewrote are copied to the cost list.
    void RotateAndMark(ktBroadphaseNode* p, bool simd);
    /// RefitAncestors, or while the force wave defers refits, the leaf listed for the refit wave.
    void RefitOrDefer(ktBroadphaseNode* leaf, int threadIndex);
    /// Takes a node's box lock (a no-op when the pool has no workers).
    void LockNode(ktBroadphaseNode* node, int threadIndex);

    ktLockWord mContactLock{0};
    ktBroadphaseNode* mRoot = nullptr;
    ktList<ktBroadphaseNode*> mInternalNodes;
    int mAlgorithm = 0;
    ktMemoryAllocator* mAllocator;
    ktThreadPool* mThreadPool = nullptr;
    // The subtree pair list of algorithm 0; it only grows, so a warm world allocates nothing here.
    ktArray<ktBroadphaseNodePair> mSubtreePairs;
    int mSubtreePairCount = 0;   // entries in the list
    int mSubtreePairTotal = 0;   // entries made, those searched at once because the list was full included
    // The pass and thread whose pair search the list is being built in; null outside it.
    ktBroadphasePass* mPublishPass = nullptr;
    int mPublishThread = 0;
    int mLastSubtreePairTotal = 0;
    // The collision pass's rows, and the stale contacts its stale scan found, with room for every
    // constraint of the graph; they only grow.
    ktArray<ktBodyGraphRow*> mPassRows;
    int mPassRowCount = 0;
    const ktBodyGraph* mPassRowGraph = nullptr;   // the graph and row version mPassRows holds
    uint32_t mPassRowVersion = 0;
    uint32_t mPassRowStamp = 0;   // changes with each new list; leaves record it beside their row
    ktArray<ktStaleContact> mStaleContacts;
    std::atomic<int> mStaleCount{0};
    // Pairs of the pair search still without a contact, under mContactLock; it only grows.
    ktArray<ktBroadphaseNewPair> mNewPairs;
    int mNewPairCount = 0;
    // The force wave runs beside the tree's improvement, so the refits it asks for wait in this
    // list for a wave of their own; it only grows.
    ktArray<ktBroadphaseNode*> mDeferredLeaves;
    std::atomic<int> mDeferredCount{0};
    bool mDeferRefits = false;
    uint32_t mRefitStamp = 0;
    // The internal-node list in its order, for the improvement's walks; rebuilt after the list
    // changed. Beside it, one mark per node (its rotation must be tried again) and a copy of the
    // nodes' costs, so that a round and its summed cost read only the nodes that changed.
    ktArray<ktBroadphaseNode*> mImproveOrder;
    ktArray<uint8_t> mImproveMarks;
    ktArray<float> mImproveCosts;
    bool mImproveOrderValid = false;
    // Scratch of Rebuild: the leaves being partitioned, the internal nodes handed out, the build
    // tasks; they only grow.
    ktArray<ktBroadphaseNode*> mRebuildLeaves;
    ktArray<ktBroadphaseNode*> mRebuildNodes;
    ktArray<ktBroadphaseBuildTask> mRebuildTasks;
    // The summed cost and internal-node count the last rebuild left; ImproveTree rebuilds when
    // the tree has grown well past that count or its cost well above that cost.
    float mBuiltCost = 0.0f;
    int mBuiltCount = 0;
};
