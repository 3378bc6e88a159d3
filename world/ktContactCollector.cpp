#include "world/ktContactCollector.h"

#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktConstraint.h"

void ktContactCollector::Reset()
{
    mEntries.Reserve(0);
    mCount = 0;
    mLock.store(0, std::memory_order_relaxed);
}

bool ktContactCollector::Add(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex)
{
    ktBody* body0 = contact->GetBody0();
    ktBody* body1 = contact->GetBody1();
    const uint32_t recursive = ktBody::kJointRecursiveCollision;
    if (!(body0->HasFlags(recursive) && body1->HasFlags(recursive)) && ktBodyGraph::AreBodiesLinkedByJoints(body0, body1))
        return false;
    if (!host.AcceptContact(contact, threadIndex))
        return false;
    // The lock guards the append and the growth; the contact wave reads only after the barrier.
    ktSpinLockAcquire(mLock);
    const bool grows = mCount >= mEntries.GetCapacity();
    if (grows)
        host.LockPassMemory(threadIndex);
    const bool added = mEntries.Reserve(mCount);
    if (grows)
        host.UnlockPassMemory();
    if (added)
    {
        // Point count and time start at 0: a pair the narrow phase never reaches reports no points.
        mEntries.GetData()[mCount] = {contact, nullptr, 0.0f, 0, 0, 0, 0};
        mCount++;
    }
    ktSpinLockRelease(mLock);
    return added;
}
