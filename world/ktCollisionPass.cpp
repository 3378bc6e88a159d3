#include "world/ktCollisionPass.h"

#include "core/ktThreadPool.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktConstraint.h"
#include "world/ktContactCollector.h"

#include <algorithm>

// The collision pass: the force, pair and contact waves over the broad phase's tree, and the
// removal of the contacts the pass did not refresh. The tree and its searches are in ktBroadphase.cpp.

int ktBroadphasePass::TakeRows(ktBodyGraphRow*& cursor, ktBodyGraphRow** outRows, int* outFirst)
{
    // Rows go out in small batches: one lock per row made the workers queue on the cursor.
    ktThreadPool& pool = mHost->GetPassThreadPool();
    pool.SpinLock(mLock, -1);
    int count = 0;
    for (; cursor && count < kRowBatch; cursor = cursor->GetNext())
        outRows[count++] = cursor;
    if (outFirst)
    {
        *outFirst = mPairRowsTaken;
        mPairRowsTaken += count;
    }
    ktThreadPool::SpinUnlock(mLock);
    return count;
}

void ktBroadphase::Update(ktCollisionPassHost& host, ktContactCollector& collector, float timestep, int threadIndex)
{
    const unsigned t0 = host.ReadPassClock();
    ImproveTree();
    collector.Reset();
    ktBroadphasePass pass;
    pass.mStamp = host.AdvancePassStamp();
    ktThreadPool& pool = host.GetPassThreadPool();
    mThreadPool = &pool;
    const int jobs = pool.GetThreadsCount();

    ktBodyGraphRow* first = host.GetPassGraph().GetFirstRow();
    pass.mTimestep = timestep;
    pass.mHost = &host;
    pass.mBroadphase = this;
    pass.mCollector = &collector;
    // The first row is always the sentinel's.
    pass.mPairCursor = first ? first->GetNext() : nullptr;
    pass.mForceCursor = pass.mPairCursor;
    pass.mAlgorithm = mAlgorithm;

    for (ktThreadJobCallback job : {ForceJob, FindPairsJob, ContactJob})
    {
        // The subtree pair list prunes by node overlap, so it is built from the boxes the force
        // wave has refitted: built earlier it drops pairs that only came to overlap in that wave.
        if (job == FindPairsJob && mAlgorithm == 0)
        {
            BuildSubtreePairs();
            pass.mNextSubtreePair.store(0, std::memory_order_relaxed);
        }
        if (job == FindPairsJob)
            mNewPairCount = 0;
        for (int i = 0; i < jobs; i++)
            pool.AddJob(job, &pass);
        pool.SyncJobs();
        if (job == FindPairsJob)
            CreateNewContacts(pass, threadIndex);
    }
    RemoveStaleContacts(pass);
    host.SetPassTicks(kTicksCollisionPass, host.ReadPassClock() - t0);
}

void ktBroadphase::ForceJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    const unsigned t0 = record.mHost->ReadPassClock();
    record.mBroadphase->ApplyForcesAndUpdateBoxes(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(kTicksForceWave, record.mHost->ReadPassClock() - t0);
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
    record.mBroadphase->CalculatePairContacts(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(kTicksContactWave, record.mHost->ReadPassClock() - t0);
}

void ktBroadphase::ApplyForcesAndUpdateBoxes(ktBroadphasePass& pass, int threadIndex)
{
    ktBodyGraphRow* rows[ktBroadphasePass::kRowBatch];
    for (int count = pass.TakeRows(pass.mForceCursor, rows); count > 0; count = pass.TakeRows(pass.mForceCursor, rows))
    {
        for (int i = 0; i < count; i++)
        {
            ktBody* body = rows[i]->GetBody();
            body->ClearFlags(ktBody::kMeshContact);
            if (body->IsStatic())
            {
                // A static body is always asleep.
                body->AddFlags(ktBody::kSleeping | ktBody::kAutoSleep | ktBody::kEquilibrium);
                continue;
            }
            body->GatherExternalForces(pass.mTimestep, threadIndex);
            if (!body->IsAtRest())
            {
                body->ClearFlags(ktBody::kSleeping | ktBody::kEquilibrium);
                // The collision pass always runs the scalar forms.
                body->PlaceCollision(pass.mTimestep, threadIndex);
            }
            body->CopyReferenceForces();
        }
    }
}

namespace
{
/// One search of the pair wave: its pass, and the one-thread search order of its next pair
/// (the search's place in the upper half, the pairs it has reported in the lower).
struct ktPairOrigin
{
    ktBroadphasePass* mPass;
    uint64_t mOrder;
};

/// Hands the contact to the collector: staged by the pair wave's jobs, which would otherwise all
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

void ktBroadphase::AddPairCallback(void* origin, ktBody* body0, ktBody* body1, int threadIndex)
{
    ktPairOrigin& record = *static_cast<ktPairOrigin*>(origin);
    record.mPass->mBroadphase->AddPair(*record.mPass, body0, body1, record.mOrder++, threadIndex);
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
        // The jobs take them from the first up: the first entries hold the largest subtrees, so
        // the longest searches start first instead of ending the wave on one worker.
        const uint64_t last = uint64_t(mSubtreePairCount - 1);
        for (int entry = pass.mNextSubtreePair.fetch_add(1); entry < mSubtreePairCount; entry = pass.mNextSubtreePair.fetch_add(1))
        {
            ktPairOrigin origin{&pass, (last - uint64_t(entry)) << 32};
            FindSubtreePairs(entry, AddPairCallback, &origin, threadIndex);
        }
        return;
    }
    ktBodyGraphRow* rows[ktBroadphasePass::kRowBatch];
    int first = 0;
    for (int count = pass.TakeRows(pass.mPairCursor, rows, &first); count > 0;
         count = pass.TakeRows(pass.mPairCursor, rows, &first))
        for (int i = 0; i < count; i++)
        {
            ktPairOrigin origin{&pass, uint64_t(first + i) << 32};
            FindBodyPairs(rows[i]->GetBody(), AddPairCallback, &origin, threadIndex);
        }
}

void ktBroadphase::AddPair(ktBroadphasePass& pass, ktBody* body0, ktBody* body1, uint64_t order, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktBodyGraph& graph = host.GetPassGraph();
    // Edges are published fully linked, so the search may run while other workers add contacts.
    const bool body0Static = body0->IsStatic();
    ktBody* from = body0Static ? body1 : body0;
    ktBody* to = body0Static ? body0 : body1;
    ktConstraint* contact = nullptr;
    bool colliding = true;
    // Joints with collision off make the pair non-colliding. From a static body the walk stops at
    // the first contact; otherwise every constraint between the two must keep collision on.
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
        if (contact)
            CollectContact(pass, contact, threadIndex, false);
    }
}

void ktBroadphase::CalculatePairContacts(ktBroadphasePass& pass, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktContactCollector& collector = *pass.mCollector;
    // Entries go out a few at a time: one claim per entry kept every worker on the counter's line.
    const int count = collector.GetCount();
    constexpr int batch = ktBroadphasePass::kContactBatch;
    for (int first = pass.mContactIndex.fetch_add(batch); first < count; first = pass.mContactIndex.fetch_add(batch))
        for (int index = first; index < std::min(first + batch, count); index++)
            CalculateEntryContacts(host, collector.GetEntry(index), pass.mTimestep, threadIndex);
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

void ktBroadphase::RemoveStaleContacts(ktBroadphasePass& pass)
{
    ktCollisionPassHost& host = *pass.mHost;
    const uint32_t resting = ktBody::kSleeping | ktBody::kEquilibrium;
    int count = 0;
    for (ktConstraint* contact = host.GetFirstContact(); contact; contact = host.GetNextContact(contact))
    {
        if (host.GetContactStamp(contact) == pass.mStamp)
            continue;
        if ((contact->GetBody0()->GetFlags() & resting) && (contact->GetBody1()->GetFlags() & resting))
            continue;
        mStaleContacts.At(count) = contact;
        if (!mStaleContacts.HasFailed())
            count++;
    }
    for (int i = 0; i < count; i++)
        host.DestroyConstraint(mStaleContacts.GetData()[i]);
}
