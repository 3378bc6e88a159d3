#pragma once

#include "world/ktTickCounter.h"

#include <cstdint>

class ktBody;
class ktBodyGraph;
class ktConstraint;
class ktThreadPool;
struct ktCollectorEntry;

/// What the collision pass needs of its world: the graph and worker pool it walks, the stamp
/// it advances, the material pairs, the contacts it creates, refreshes and destroys, and the
/// narrow phase. The world implements it; tests stand in for it.
class ktCollisionPassHost
{
public:
    virtual ~ktCollisionPassHost() = default;

    virtual ktBodyGraph& GetPassGraph() = 0;
    virtual ktThreadPool& GetPassThreadPool() = 0;
    /// The broad-phase stamp after adding 1.
    virtual uint32_t AdvancePassStamp() = 0;
    virtual unsigned ReadPassClock() { return 0; }
    /// Around the pair search's allocations (contacts, graph edges, collector growth): the world's
    /// memory takes no lock of its own, and other workers allocate from it at the same time.
    virtual void LockPassMemory(int threadIndex) { (void)threadIndex; }
    virtual void UnlockPassMemory() {}
    virtual void SetPassTicks(ktTickCounter counter, unsigned ticks) { (void)counter; (void)ticks; }

    /// The collidable flag of the material of the two bodies' groups; a group without a material
    /// record takes the default material's flag.
    virtual bool AreGroupsCollidable(const ktBody* body0, const ktBody* body1) = 0;
    /// A new contact for the pair with its material, appended to the world's contact list but not
    /// yet attached to the graph; null when out of memory. Called under the contact lock.
    virtual ktConstraint* CreateContact(ktBody* body0, ktBody* body1) = 0;
    virtual void SetContactStamp(ktConstraint* contact, uint32_t stamp) = 0;
    virtual uint32_t GetContactStamp(const ktConstraint* contact) const = 0;
    /// The collector's material test of an existing contact: its collidable flag and, when set,
    /// the box-overlap callback (0 skips the pair this step).
    virtual bool AcceptContact(ktConstraint* contact, int threadIndex) = 0;

    /// The narrow phase for one entry: sets its points (a buffer of the calling thread), point
    /// count, time, trigger hit and reused flag. The base finds no points: without a narrow phase
    /// every contact is left without rows for the step.
    virtual void CalculateContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
    {
        (void)entry;
        (void)timestep;
        (void)threadIndex;
    }
    /// Turns an entry's points into the contact's point list and rows.
    virtual void ProcessNewContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
    {
        (void)entry;
        (void)timestep;
        (void)threadIndex;
    }
    /// Refreshes the points the narrow phase kept.
    virtual void ProcessCachedContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
    {
        (void)entry;
        (void)timestep;
        (void)threadIndex;
    }

    /// The world's contact list, in creation order.
    virtual ktConstraint* GetFirstContact() = 0;
    virtual ktConstraint* GetNextContact(ktConstraint* contact) = 0;
    /// Detaches the constraint from the graph and deletes it.
    virtual void DestroyConstraint(ktConstraint* constraint) = 0;
};
