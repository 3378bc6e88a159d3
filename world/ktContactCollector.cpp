/*
 * Gathers the contacts of a pass into one array that several threads fill. Stage filters a contact
 * and parks it in its thread's own buffer, and Flush appends a buffer under the spin lock, so the
 * lock is taken once per batch. Each thread has to Flush at the end, or its last partial batch
 * stays out of the array. ReserveBehind, PutBehind and KeepBehind write past the counted entries
 * without that lock, so no append may run between them.
 */
#include "world/ktContactCollector.h"

#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktConstraint.h"

void ktContactCollector::Reset()
{
    // Reserve takes the highest index needed, not a count, so this asks for one entry.
    mEntries.Reserve(0);
    mCount = 0;
    mLock.store(0, std::memory_order_relaxed);
    for (ThreadStage& stage : mStages)
        stage.mCount = 0;
}

bool ktContactCollector::Accepts(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex) const
{
    ktBody* body0 = contact->GetBody0();
    ktBody* body1 = contact->GetBody1();
    const uint32_t recursive = ktBody::kJointRecursiveCollision;
    // Joint-linked bodies collide only if both carry the recursive flag; one flag is not enough.
    // The host is asked last.
    if (!(body0->HasFlags(recursive) && body1->HasFlags(recursive)) && ktBodyGraph::AreBodiesLinkedByJoints(body0, body1))
        return false;
    return host.AcceptContact(contact, threadIndex);
}

namespace
{
/// Point count and time start at 0: a pair the narrow phase never reaches reports no points.
ktCollectorEntry NewEntry(ktConstraint* contact) { return {contact, nullptr, 0.0f, 0, 0, 0, 0}; }
}

bool ktContactCollector::Grow(int count, ktCollisionPassHost& host, int threadIndex)
{
    // With 10 entries and 4 more the last index is 13, so a capacity of 13 grows and 14 does not.
    // The host's memory lock is taken only in the first case.
    const int last = mCount + count - 1;
    const bool grows = last >= mEntries.GetCapacity();
    if (grows)
        host.LockPassMemory(threadIndex);
    const bool grown = mEntries.Reserve(last);
    if (grows)
        host.UnlockPassMemory();
    return grown;
}

bool ktContactCollector::Append(ktConstraint* const* contacts, int count, ktCollisionPassHost& host, int threadIndex)
{
    // The lock guards the append and the growth; the contact wave reads only after the barrier.
    ktSpinLockAcquire(mLock);
    const bool added = Grow(count, host, threadIndex);
    if (added)
    {
        ktCollectorEntry* entries = mEntries.GetData() + mCount;
        for (int i = 0; i < count; i++)
            entries[i] = NewEntry(contacts[i]);
        mCount += count;
    }
    ktSpinLockRelease(mLock);
    return added;
}

bool ktContactCollector::ReserveBehind(int count, ktCollisionPassHost& host, int threadIndex)
{
    return count <= 0 || Grow(count, host, threadIndex);
}

void ktContactCollector::PutBehind(int offset, ktConstraint* contact)
{
    mEntries.GetData()[mCount + offset] = NewEntry(contact);
}

void ktContactCollector::KeepBehind(int count)
{
    // Closes the gaps in place: with 10 entries and contacts at offsets 0 and 2 of 4, they land in
    // slots 10 and 11 and the count becomes 12. Every slot in the range must have been put, with
    // null for a rejected one, since stale entries would be kept.
    ktCollectorEntry* entries = mEntries.GetData();
    for (int i = mCount, end = mCount + count; i < end; i++)
        if (entries[i].mContact)
            entries[mCount++] = entries[i];
}

bool ktContactCollector::Add(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex)
{
    return Accepts(contact, host, threadIndex) && Append(&contact, 1, host, threadIndex);
}

bool ktContactCollector::Stage(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex)
{
    // The unsigned comparison also catches negative indices; such threads have no buffer and
    // append directly.
    if (unsigned(threadIndex) >= unsigned(kMaxThreads))
        return Add(contact, host, threadIndex);
    if (!Accepts(contact, host, threadIndex))
        return false;
    ThreadStage& stage = mStages[threadIndex];
    stage.mContacts[stage.mCount++] = contact;
    // Flushing as soon as the buffer is full leaves room for the next contact.
    if (stage.mCount == kStageSize)
        Flush(host, threadIndex);
    return true;
}

void ktContactCollector::Flush(ktCollisionPassHost& host, int threadIndex)
{
    if (unsigned(threadIndex) >= unsigned(kMaxThreads))
        return;
    ThreadStage& stage = mStages[threadIndex];
    // When the array cannot grow the batch is dropped, and a row count of 0 makes BuildRows of
    // these contacts return no rows. Stage has already reported them as accepted.
    if (stage.mCount > 0 && !Append(stage.mContacts, stage.mCount, host, threadIndex))
        for (int i = 0; i < stage.mCount; i++)
            stage.mContacts[i]->SetMaxRowCount(0);
    stage.mCount = 0;
}
