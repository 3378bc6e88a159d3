#include "world/ktCollisionPass.h"

#include "core/ktThreadPool.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktConstraint.h"
#include "world/ktContactCollector.h"
#include "world/ktSolverRowMath.h"

#include <algorithm>
#include <functional>

// The collision pass: the tree's improvement before or beside the force wave, whose jobs then
// share the refits the improvement held back and go on to the pairs, the contact wave ending in
// the stale scan, and the removal of the contacts the pass did not refresh. The tree and its
// searches are in ktBroadphase.cpp.

namespace
{
/// The smallest claims of the force wave and of the stale-contact scan: a row of either is far
/// cheaper than a claim on a counter every worker takes from.
constexpr int kForceBatch = 8;
constexpr int kStaleBatch = 16;
constexpr int kRefitBatch = 4;
/// Waits between looks at what a job waits for, before it lets another thread run.
constexpr int kWaitSpins = 64;
/// The subtree pair list has room for at least this many entries in the pair search.
constexpr int kMinSubtreePairRoom = 4096;
}

namespace
{
/// Marks a thread as running a job of one of the pass's waves for as long as the scope lives. A
/// host callback that runs the pool's barrier on a worker runs the wave's waiting jobs inside
/// the job that called it; such a job is nested, and must not wait for the whole wave to be
/// done, since part of it is the job beneath, held up until the nested one returns. Threads past
/// the tracked ones are never nested (none while the pool's limit holds).
class WaveJobScope
{
public:
    WaveJobScope(bool* running, int threadIndex)
        : mRunning(unsigned(threadIndex) < unsigned(ktBroadphasePass::kMaxThreads) ? running + threadIndex : nullptr),
          mNested(mRunning && *mRunning)
    {
        if (mRunning)
            *mRunning = true;
    }
    ~WaveJobScope()
    {
        if (mRunning)
            *mRunning = mNested;
    }
    WaveJobScope(const WaveJobScope&) = delete;
    WaveJobScope& operator=(const WaveJobScope&) = delete;
    bool IsNested() const { return mNested; }

private:
    bool* const mRunning;
    const bool mNested;
};

/// One turn of a job's wait for another: a pause, and every so often a yield to other threads.
void Wait(int& spins)
{
    if (++spins < kWaitSpins)
        _mm_pause();
    else
    {
        spins = 0;
        ktThreadYield();
    }
}
}

/// One search of the pass: its pass, the one-thread search order of its next pair (the search's
/// place in the upper half, the pairs it has reported in the lower), and the pairs it has found
/// but not yet handed on. They go on in batches: a pair's contact is looked for along its body's
/// graph edges, a list of nodes at scattered addresses, and the lists of a batch are walked side
/// by side, so that their misses overlap, before the pairs are handed on one by one.
struct ktPairOrigin
{
    static constexpr int kBatch = 16;
    struct Found
    {
        ktBody* mBody0;
        ktBody* mBody1;
        uint64_t mOrder;
    };

    ktPairOrigin(ktBroadphasePass* pass, uint64_t order) : mPass(pass), mOrder(order) {}

    ktBroadphasePass* mPass;
    uint64_t mOrder;
    int mCount = 0;
    Found mFound[kBatch];
};

bool ktBroadphasePass::Claim(std::atomic<int>& next, int count, int minimum, int& outFirst, int& outEnd) const
{
    int first = next.load(std::memory_order_relaxed);
    for (;;)
    {
        if (first >= count)
            return false;
        const int batch = std::max(minimum, (count - first) / (kGuidedShare * mJobCount));
        if (next.compare_exchange_weak(first, first + batch, std::memory_order_relaxed))
        {
            outFirst = first;
            outEnd = std::min(count, first + batch);
            return true;
        }
    }
}

void ktBroadphase::GatherPassRows(ktBroadphasePass& pass, const ktBodyGraph& graph)
{
    // The first row is always the sentinel's. Rows made during the pass link in behind it, so
    // the list taken here is the pass's whole work.
    if (mPassRowGraph != &graph || mPassRowVersion != graph.GetRowOrderVersion())
    {
        int count = 0;
        const ktBodyGraphRow* first = graph.GetFirstRow();
        for (ktBodyGraphRow* row = first ? first->GetNext() : nullptr; row && mPassRows.Reserve(count); row = row->GetNext())
            mPassRows.GetData()[count++] = row;
        mPassRowCount = count;
        // A list cut short by memory is walked again next pass.
        const bool whole = count == std::max(graph.GetRowCount() - 1, 0);
        mPassRowGraph = whole ? &graph : nullptr;
        mPassRowVersion = graph.GetRowOrderVersion();
        // Leaves keep the row the force wave gave them while the list stays as it is.
        mPassRowStamp = mPassRowStamp + 1 ? mPassRowStamp + 1 : 1;
    }
    pass.mRowStamp = mPassRowStamp;
    pass.mRows = mPassRows.GetData();
    pass.mRowCount = mPassRowCount;
}

void ktBroadphase::Update(ktCollisionPassHost& host, ktContactCollector& collector, float timestep, int threadIndex)
{
    const unsigned t0 = host.ReadPassClock();
    collector.Reset();
    ktBroadphasePass pass;
    pass.mStamp = host.AdvancePassStamp();
    ktThreadPool& pool = host.GetPassThreadPool();
    mThreadPool = &pool;
    const int jobs = pool.GetThreadsCount();
    // The waves follow each other within microseconds, and a worker that sleeps between them
    // has to be woken by a system call each time. The world's step holds its pool awake already;
    // a pass run on its own holds it for its waves and lets it sleep again after them.
    const bool holdAwake = !pool.IsHeldAwake();
    if (holdAwake)
        pool.HoldAwake(true);
    // Body boxes do not depend on the tree, so with workers the improvement runs on this thread
    // beside the force wave, which it would otherwise only wait for, and the wave's refits wait
    // until it is done: the tree they then grow is the one an improvement before the wave would
    // leave. The wave's few jobs fit the empty ring, so none runs before the wave starts. Workers
    // allocate during the wave, so the improvement gets its memory here; without it, without
    // workers or on a worker (whose jobs run in its own sync), the improvement comes first.
    const bool improveBeside = pool.GetWorkersCount() > 0 && !pool.IsWorkerThread() && ReserveImproveScratch() &&
                               mDeferredLeaves.Reserve(mInternalNodes.GetCount() + 1);
    if (!improveBeside)
        ImproveTree();

    GatherPassRows(pass, host.GetPassGraph());
    pass.mTimestep = timestep;
    pass.mHost = &host;
    pass.mBroadphase = this;
    pass.mCollector = &collector;
    pass.mJobCount = jobs;
    pass.mAlgorithm = mAlgorithm;

    if (improveBeside)
    {
        mDeferRefits = true;
        mRefitStamp = mRefitStamp + 1 ? mRefitStamp + 1 : 1;
        mDeferredCount.store(0, std::memory_order_relaxed);
    }
    // The force wave's jobs go on to the pairs once the tree is final. The subtree pair list
    // prunes by node overlap, so it is built from the boxes the force rows and refits have
    // grown: built earlier it drops pairs that only came to overlap then. The first job to reach
    // the pairs builds it and the others start on its first entries at once. They read the list
    // while it fills, so it cannot grow then: it gets room here for twice the last pass's
    // entries, and entries past that are searched by the builder.
    mNewPairCount = 0;
    if (mAlgorithm == 0)
        mSubtreePairs.Reserve(std::max(2 * mLastSubtreePairTotal, kMinSubtreePairRoom) - 1);
    for (int i = 0; i < jobs; i++)
        pool.AddJob(ForceJob, &pass);
    if (improveBeside)
    {
        pool.StartJobs();
        ImproveTree();
        pass.mImproveDone.store(1, std::memory_order_release);
    }
    pool.SyncJobs();
    mDeferRefits = false;
    CreateNewContacts(pass, threadIndex);

    // The contact wave ends in the stale scan, and every contact the scan can find stale is a
    // constraint of the graph by now.
    mStaleCount.store(0, std::memory_order_relaxed);
    mStaleContacts.Reserve(host.GetPassGraph().GetConstraintCount());
    for (int i = 0; i < jobs; i++)
        pool.AddJob(ContactJob, &pass);
    pool.SyncJobs();
    collector.KeepBehind(pass.mContactEntries - pass.mFilterFrom);
    if (holdAwake)
        pool.HoldAwake(false);
    RemoveStaleContacts(pass);
    host.SetPassTicks(kTicksCollisionPass, host.ReadPassClock() - t0);
}

void ktBroadphase::RunDeferredRefits(ktBroadphasePass& pass, int threadIndex)
{
    // Every row still unfinished is in the hands of a running job, and the improvement runs on
    // the thread that started the wave: the wait ends. Waiting here rather than at a
    // barrier of its own saves the refits a wave, whose wake-ups and end cost more than they do.
    for (int spins = 0; pass.mForceRowsDone.load(std::memory_order_acquire) < pass.mRowCount ||
                        !pass.mImproveDone.load(std::memory_order_acquire);)
        Wait(spins);
    const int count = DeferredRefitCount();
    for (int first, end; pass.Claim(pass.mNextRefit, count, kRefitBatch, first, end);)
    {
        for (int i = first; i < end; i++)
            RefitAncestors(mDeferredLeaves.GetData()[i], threadIndex);
        pass.mRefitsDone.fetch_add(end - first, std::memory_order_release);
    }
}

int ktBroadphase::DeferredRefitCount() const
{
    // Each leaf is listed once per wave, so the list, sized for every leaf, held them all.
    return std::min(mDeferredCount.load(std::memory_order_relaxed), mDeferredLeaves.GetCapacity());
}

void ktBroadphase::FindPairsAfterForces(ktBroadphasePass& pass, int threadIndex)
{
    // The search reads every body box and rest flag the force rows write and the tree the
    // improvement and the refits leave, so it starts once all of them are done. Everything not
    // done is in the hands of a running job, so the wait ends; waiting here rather than at a
    // barrier saves the pairs a wave of their own.
    for (int spins = 0; pass.mForceRowsDone.load(std::memory_order_acquire) < pass.mRowCount;)
        Wait(spins);
    if (mDeferRefits)
        for (int spins = 0; !pass.mImproveDone.load(std::memory_order_acquire) ||
                            pass.mRefitsDone.load(std::memory_order_acquire) < DeferredRefitCount();)
            Wait(spins);
    if (pass.mAlgorithm == 0 && !pass.mBuilderTaken.exchange(1, std::memory_order_relaxed))
        BuildPairsJob(&pass, threadIndex);
    else
        FindPairsJob(&pass, threadIndex);
}

void ktBroadphase::ForceJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    // A job started beneath this one takes rows only and leaves the refits and the pairs to the
    // jobs below it: some of the rows they wait for are this job's own, held up beneath it.
    const WaveJobScope scope(record.mInForceJob, threadIndex);
    const bool nested = scope.IsNested();
    const unsigned t0 = record.mHost->ReadPassClock();
    record.mBroadphase->ApplyForcesAndUpdateBoxes(record, threadIndex, nested);
    if (nested)
        return;
    if (threadIndex == 0)
        record.mHost->SetPassTicks(kTicksForceWave, record.mHost->ReadPassClock() - t0);
    record.mBroadphase->FindPairsAfterForces(record, threadIndex);
}

void ktBroadphase::BuildPairsJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    ktBroadphase& broadphase = *record.mBroadphase;
    broadphase.mPublishPass = &record;
    broadphase.mPublishThread = threadIndex;
    broadphase.BuildSubtreePairs();
    broadphase.mPublishPass = nullptr;
    broadphase.mLastSubtreePairTotal = broadphase.mSubtreePairTotal;
    record.mPairsBuilt.store(1, std::memory_order_release);
    FindPairsJob(pass, threadIndex);
}

void ktBroadphase::PublishSubtreePair(const ktBroadphaseNodePair& pair)
{
    ktBroadphasePass& pass = *mPublishPass;
    const int entry = mSubtreePairTotal++;
    if (entry < mSubtreePairs.GetCapacity())
    {
        mSubtreePairs.GetData()[entry] = pair;
        mSubtreePairCount = entry + 1;
        pass.mPublishedPairs.store(entry + 1, std::memory_order_release);
        return;
    }
    ktPairOrigin origin{&pass, SubtreePairOrder(entry)};
    SearchSubtreePair(pair, AddPairCallback, &origin, mPublishThread);
    AddFoundPairs(origin, mPublishThread);
}

void ktBroadphase::FindPairsJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    const unsigned t0 = record.mHost->ReadPassClock();
    record.mBroadphase->FindPairs(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(kTicksPairWave, record.mHost->ReadPassClock() - t0);
}

void ktBroadphase::ContactJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    const unsigned t0 = record.mHost->ReadPassClock();
    // A job started beneath this one leaves the stale scan to the jobs below it: one of the
    // entries the scan waits for is this job's own, held up beneath it.
    const WaveJobScope scope(record.mInContactJob, threadIndex);
    record.mBroadphase->CalculatePairContacts(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(kTicksContactWave, record.mHost->ReadPassClock() - t0);
    if (!scope.IsNested())
        record.mBroadphase->FindStaleContacts(record, threadIndex);
}

void ktBroadphase::ApplyForcesAndUpdateBoxes(ktBroadphasePass& pass, int threadIndex, bool nested)
{
    for (int first, end; pass.Claim(pass.mNextForceRow, pass.mRowCount, kForceBatch, first, end);)
    {
        for (int i = first; i < end; i++)
        {
            ktBody* body = pass.mRows[i]->GetBody();
            // The leaf learns its row for the stale scan. Leaves and flags are written only when
            // they change: each write misses the cache, and a locked change of the flags then
            // waits for the misses before it, so that unconditional writes keep one miss at a
            // time in flight.
            if (ktBroadphaseNode* leaf = body->GetLeaf(); leaf && (leaf->mPassRow != i || leaf->mPassStamp != pass.mRowStamp))
            {
                leaf->mPassRow = i;
                leaf->mPassStamp = pass.mRowStamp;
            }
            const uint32_t flags = body->GetFlags();
            if (flags & ktBody::kMeshContact)
                body->ClearFlags(ktBody::kMeshContact);
            if (body->IsStatic())
            {
                // A static body is always asleep.
                const uint32_t asleep = ktBody::kSleeping | ktBody::kAutoSleep | ktBody::kEquilibrium;
                if ((flags & asleep) != asleep)
                    body->AddFlags(asleep);
                continue;
            }
            body->GatherExternalForces(pass.mTimestep, threadIndex);
            if (!body->IsAtRest())
            {
                if (body->GetFlags() & (ktBody::kSleeping | ktBody::kEquilibrium))
                    body->ClearFlags(ktBody::kSleeping | ktBody::kEquilibrium);
                // The collision pass always runs the scalar forms.
                body->PlaceCollision(pass.mTimestep, threadIndex);
            }
            body->CopyReferenceForces();
        }
        pass.mForceRowsDone.fetch_add(end - first, std::memory_order_release);
    }
    if (mDeferRefits && !nested)
        RunDeferredRefits(pass, threadIndex);
}

namespace
{
/// Hands the contact to the collector: staged by the pair search's jobs, which would otherwise all
/// queue on the collector's lock for every pair, appended at once by the one-thread passes.
void CollectContact(ktBroadphasePass& pass, ktConstraint* contact, int threadIndex, bool staged)
{
    pass.mHost->SetContactStamp(contact, pass.mStamp);
    ktContactCollector& collector = *pass.mCollector;
    const bool added = staged ? collector.Stage(contact, *pass.mHost, threadIndex) : collector.Add(contact, *pass.mHost, threadIndex);
    // A pair skipped this step keeps its contact, but no stale points are solved for it.
    if (!added)
        contact->SetMaxRowCount(0);
}
}

namespace
{
/// The body a pair's contact is looked for from, the one with mass, and the body its edge must
/// reach: AddPair walks that way, and so does the walk that fetches its edges first.
void PairWalk(ktBody* body0, ktBody* body1, ktBody*& outFrom, ktBody*& outTo)
{
    const bool body0Static = body0->IsStatic();
    outFrom = body0Static ? body1 : body0;
    outTo = body0Static ? body0 : body1;
}
}

void ktBroadphase::AddPairCallback(void* origin, ktBody* body0, ktBody* body1, int threadIndex)
{
    ktPairOrigin& record = *static_cast<ktPairOrigin*>(origin);
    record.mFound[record.mCount++] = {body0, body1, record.mOrder++};
    if (record.mCount == ktPairOrigin::kBatch)
        record.mPass->mBroadphase->AddFoundPairs(record, threadIndex);
}

void ktBroadphase::AddFoundPairs(ktPairOrigin& origin, int threadIndex)
{
    // The walk AddPair makes from the body with mass (the first edge to the other body), a step
    // of every pair's walk per round; a list longer than the rounds is walked on from the cache.
    constexpr int kRounds = 8;
    const int count = origin.mCount;
    const ktBodyGraphEdge* edges[ktPairOrigin::kBatch];
    const ktBody* targets[ktPairOrigin::kBatch];
    for (int i = 0; i < count; i++)
    {
        ktBody* from;
        ktBody* to;
        PairWalk(origin.mFound[i].mBody0, origin.mFound[i].mBody1, from, to);
        targets[i] = to;
        edges[i] = from->GetGraphRow()->GetFirstEdge();
        if (edges[i])
            ktPrefetch(edges[i]);
    }
    for (int round = 0, walking = count; round < kRounds && walking > 0; round++)
    {
        walking = 0;
        for (int i = 0; i < count; i++)
        {
            if (!edges[i] || edges[i]->GetOtherBody() == targets[i])
                continue;
            edges[i] = edges[i]->GetNext();
            if (edges[i])
            {
                ktPrefetch(edges[i]);
                walking++;
            }
        }
    }
    for (int i = 0; i < count; i++)
        if (edges[i] && edges[i]->GetOtherBody() == targets[i])
            ktPrefetch(edges[i]->GetConstraint());
    for (int i = 0; i < count; i++)
        AddPair(*origin.mPass, origin.mFound[i].mBody0, origin.mFound[i].mBody1, origin.mFound[i].mOrder, threadIndex);
    origin.mCount = 0;
}

void ktBroadphase::FindPairs(ktBroadphasePass& pass, int threadIndex)
{
    FindPairsOfJob(pass, threadIndex);
    pass.mCollector->Flush(*pass.mHost, threadIndex);
}

void ktBroadphase::FindPairsOfJob(ktBroadphasePass& pass, int threadIndex)
{
    if (pass.mAlgorithm == 0)
    {
        // One thread takes the entries from the last down, and that order keys the new pairs.
        // The jobs take them from the first up: the first entries tend to hold the largest
        // subtrees, so the longest searches start first instead of ending the wave on one worker.
        const ktBroadphaseNodePair* pairs = mSubtreePairs.GetData();
        for (;;)
        {
            const int entry = pass.mNextSubtreePair.fetch_add(1, std::memory_order_relaxed);
            // The entry is written, or the list is done without it.
            for (int spins = 0; entry >= pass.mPublishedPairs.load(std::memory_order_acquire);)
            {
                if (pass.mPairsBuilt.load(std::memory_order_acquire) && entry >= pass.mPublishedPairs.load(std::memory_order_acquire))
                    return;
                Wait(spins);
            }
            ktPairOrigin origin{&pass, SubtreePairOrder(entry)};
            SearchSubtreePair(pairs[entry], AddPairCallback, &origin, threadIndex);
            AddFoundPairs(origin, threadIndex);
        }
    }
    for (int first, end; pass.Claim(pass.mNextPairRow, pass.mRowCount, 1, first, end);)
        for (int i = first; i < end; i++)
        {
            ktPairOrigin origin{&pass, uint64_t(i) << 32};
            FindBodyPairs(pass.mRows[i]->GetBody(), AddPairCallback, &origin, threadIndex);
            AddFoundPairs(origin, threadIndex);
        }
}

void ktBroadphase::AddPair(ktBroadphasePass& pass, ktBody* body0, ktBody* body1, uint64_t order, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktBodyGraph& graph = host.GetPassGraph();
    // Edges are published fully linked, so the search may run while other workers add contacts.
    ktBody* from;
    ktBody* to;
    PairWalk(body0, body1, from, to);
    const bool body0Static = from != body0;
    ktConstraint* contact = nullptr;
    bool colliding = true;
    // Joints with collision off make the pair non-colliding. From a static body the walk stops at
    // the first contact; otherwise every constraint between the two must keep collision on. A
    // pair has one contact at most, so past it only joints matter, and a body without joints has
    // none further down its edges. Edges go in front, so a joint that a callback attaches during
    // the walk is met before the contact or not at all, with the count read or not.
    const bool joints = from->GetGraphRow()->GetJointEdgeCount() != 0;
    for (ktBodyGraphEdge* edge = graph.FindEdge(from, to); edge; edge = graph.FindNextEdge(edge, to))
    {
        ktConstraint* constraint = edge->GetConstraint();
        if (constraint->IsContact())
        {
            contact = constraint;
            if (body0Static)
                break;
        }
        if (!constraint->GetCollisionState())
            colliding = false;
        if (contact && !joints)
            break;
    }
    if (!colliding)
        return;
    if (!contact)
    {
        if (!host.AreGroupsCollidable(body0, body1))
            return;
        // New contacts are made after the wave: made here, their order in the bodies' edge
        // lists, and so the island walks and the solver's row order, would follow the workers'
        // timing, and a stack solved in another order each run can settle differently or fall.
        mThreadPool->SpinLock(mContactLock, threadIndex);
        // A failed growth drops the pair for this step; the search reports it again on the next.
        mNewPairs.At(mNewPairCount) = {order, body0, body1};
        if (!mNewPairs.HasFailed())
            mNewPairCount++;
        ktThreadPool::SpinUnlock(mContactLock);
        return;
    }
    CollectContact(pass, contact, threadIndex, true);
}

void ktBroadphase::CreateNewContacts(ktBroadphasePass& pass, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktBodyGraph& graph = host.GetPassGraph();
    ktBroadphaseNewPair* pairs = mNewPairs.GetData();
    std::sort(pairs, pairs + mNewPairCount,
              [](const ktBroadphaseNewPair& a, const ktBroadphaseNewPair& b) { return a.mOrder < b.mOrder; });
    // The new contacts' entries go behind the collected ones, in the order they are made, and
    // the contact wave's jobs filter them (joint links, material callbacks) as they take them
    // rather than this thread alone. Without room for them they are filtered here.
    ktContactCollector& collector = *pass.mCollector;
    const bool behind = collector.ReserveBehind(mNewPairCount, host, threadIndex);
    for (int i = 0; i < mNewPairCount; i++)
    {
        host.LockPassMemory(threadIndex);
        ktConstraint* contact = host.CreateContact(pairs[i].mBody0, pairs[i].mBody1);
        if (contact && !graph.AttachConstraint(contact, pairs[i].mBody0, pairs[i].mBody1))
        {
            host.DestroyConstraint(contact);
            contact = nullptr;
        }
        host.UnlockPassMemory();
        if (behind)
        {
            if (contact)
                host.SetContactStamp(contact, pass.mStamp);
            collector.PutBehind(i, contact);
        }
        else if (contact)
            CollectContact(pass, contact, threadIndex, false);
    }
    pass.mFilterFrom = collector.GetCount();
    pass.mContactEntries = pass.mFilterFrom + (behind ? mNewPairCount : 0);
}

bool ktBroadphase::FilterNewContact(ktBroadphasePass& pass, ktCollectorEntry& entry, int threadIndex)
{
    ktConstraint* contact = entry.mContact;
    if (!contact)
        return false;
    if (pass.mCollector->Accepts(contact, *pass.mHost, threadIndex))
        return true;
    // A pair skipped this step keeps its contact, but no stale points are solved for it.
    contact->SetMaxRowCount(0);
    entry.mContact = nullptr;
    return false;
}

namespace
{
/// The narrow phase of an entry starts with misses on its contact, the contact's bodies and
/// instances and the contact's points (the reuse test reads every one, a list of nodes at
/// scattered addresses), each address known only once the line before it has arrived. So the
/// wave asks for them some entries ahead, in steps: the contact kAhead entries before it is
/// used, its bodies half as far ahead, its points one by one on the last entries before it.
/// Entries from the filter on may lose their contact to the job that takes them, and a point
/// list is changed by the job that takes its entry, so points are only looked for in the job's
/// own claim, and nothing past the filter.
void PrefetchEntries(ktContactCollector& collector, int index, int claimEnd, int filterFrom)
{
    constexpr int kAhead = 8;
    if (index + kAhead < filterFrom)
    {
        const char* contact = reinterpret_cast<const char*>(collector.GetEntry(index + kAhead).mContact);
        for (int line = 0; line < 4; line++)
            ktPrefetch(contact + 64 * line);
    }
    // A contact's bodies may be swapped by the job that takes its entry (the narrow phase puts a
    // pair in its routine's order), so they are read only within this job's own claim.
    const int own = std::min(claimEnd, filterFrom);
    if (index + kAhead / 2 < own)
    {
        const ktConstraint* contact = collector.GetEntry(index + kAhead / 2).mContact;
        for (const ktBody* body : {contact->GetBody0(), contact->GetBody1()})
        {
            ktPrefetch(&body->GetMatrix());
            ktPrefetch(&body->GetRotation());
            if (const ktCollisionInstance* instance = body->GetCollision())
                ktPrefetch(instance);
        }
    }
    // A contact's points are a list: each entry nearer than half of kAhead has one more of its
    // points asked for, the one after those asked for already.
    for (int d = 1; d <= kAhead / 2 && index + d < own; d++)
        ktPrefetchContactPoint(collector.GetEntry(index + d).mContact, kAhead / 2 - d);
}
}

void ktBroadphase::CalculatePairContacts(ktBroadphasePass& pass, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktContactCollector& collector = *pass.mCollector;
    for (int first, end; pass.Claim(pass.mContactIndex, pass.mContactEntries, 1, first, end);)
    {
        for (int index = first; index < end; index++)
        {
            PrefetchEntries(collector, index, end, pass.mFilterFrom);
            ktCollectorEntry& entry = collector.GetEntry(index);
            if (index < pass.mFilterFrom || FilterNewContact(pass, entry, threadIndex))
                CalculateEntryContacts(host, entry, pass.mTimestep, threadIndex);
        }
        pass.mContactsDone.fetch_add(end - first, std::memory_order_release);
    }
}

void ktBroadphase::CalculateEntryContacts(ktCollisionPassHost& host, ktCollectorEntry& entry, float timestep, int threadIndex)
{
    entry.mPoints = nullptr;
    entry.mReused = 0;
    host.CalculateContacts(entry, timestep, threadIndex);
    if (entry.mPointCount > 0 || entry.mTriggerHit)
    {
        if (!entry.mTriggerHit)
            host.ProcessNewContacts(entry, timestep, threadIndex);
    }
    else if (entry.mReused)
        host.ProcessCachedContacts(entry, timestep, threadIndex);
    else
        entry.mContact->SetMaxRowCount(0);
}

void ktBroadphase::FindStaleContacts(ktBroadphasePass& pass, int threadIndex)
{
    (void)threadIndex;
    // Which stale contacts are kept depends on the bodies' rest flags, and a contact callback may
    // wake a body: the scan starts once every entry is done, so that it reads the flags all the
    // callbacks left, whichever worker ran them and when. Every entry not done is in the hands of
    // a running job, so the wait ends; waiting here rather than at a barrier of its own saves
    // the scan a wave, whose wake-ups and end cost more than the wait does.
    for (int spins = 0; pass.mContactsDone.load(std::memory_order_acquire) < pass.mContactEntries;)
        Wait(spins);
    ktCollisionPassHost& host = *pass.mHost;
    const uint32_t resting = ktBody::kSleeping | ktBody::kEquilibrium;
    const int capacity = mStaleContacts.GetCapacity();
    auto passRow = [&pass](const ktBody* body) {
        const ktBroadphaseNode* leaf = body->GetLeaf();
        return leaf && leaf->mPassStamp == pass.mRowStamp ? leaf->mPassRow : -1;
    };
    // A contact whose bodies both rest is kept, so only the rows of bodies that do not rest are
    // scanned (static bodies always rest). A contact between two such bodies is seen from the
    // earlier row; one with a resting body from the other body's row. A body that lost its leaf
    // (out of memory) has no known row: the other body's row sees the contact, or the row of the
    // lower address when neither is known.
    for (int first, end; pass.Claim(pass.mNextStaleRow, pass.mRowCount, kStaleBatch, first, end);)
        for (int i = first; i < end; i++)
        {
            const ktBody* body = pass.mRows[i]->GetBody();
            if (body->GetFlags() & resting)
                continue;
            const bool known = passRow(body) == i;
            uint32_t ordinal = 0;
            for (ktBodyGraphEdge* edge = pass.mRows[i]->GetFirstEdge(); edge; edge = edge->GetNext(), ordinal++)
            {
                ktConstraint* contact = edge->GetConstraint();
                const ktBody* other = edge->GetOtherBody();
                if (!contact->IsContact() || host.GetContactStamp(contact) == pass.mStamp)
                    continue;
                if (!(other->GetFlags() & resting))
                {
                    const int otherRow = passRow(other);
                    const bool seen = otherRow >= 0 ? known && i < otherRow : known || std::less<const ktBody*>()(body, other);
                    if (!seen)
                        continue;
                }
                // Out of room the contact waits for a later pass.
                const int slot = mStaleCount.fetch_add(1, std::memory_order_relaxed);
                if (slot < capacity)
                    mStaleContacts.GetData()[slot] = {(uint64_t(i) << 32) | ordinal, contact};
            }
        }
}

void ktBroadphase::RemoveStaleContacts(ktBroadphasePass& pass)
{
    ktCollisionPassHost& host = *pass.mHost;
    const int count = std::min(mStaleCount.load(std::memory_order_relaxed), mStaleContacts.GetCapacity());
    ktStaleContact* stale = mStaleContacts.GetData();
    // The workers found them in any order; they go in the order of one thread's scan.
    std::sort(stale, stale + count, [](const ktStaleContact& a, const ktStaleContact& b) { return a.mOrder < b.mOrder; });
    for (int i = 0; i < count; i++)
        host.DestroyConstraint(stale[i].mContact);
}
