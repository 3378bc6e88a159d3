#pragma once

#include "core/ktArray.h"
#include "core/ktSpinLock.h"

#include <cstdint>

class ktCollisionPassHost;
class ktConstraint;
struct ktContactPoint;

/// One contact that reached the narrow phase this step.
struct ktCollectorEntry
{
    ktConstraint* mContact;
    /// Points the narrow phase wrote, in a buffer of the thread that processed the entry.
    ktContactPoint* mPoints;
    float mTime;
    int32_t mPointCount;
    /// The pair involves a trigger volume and its shapes intersect: no contact points are made.
    uint8_t mTriggerHit;
    uint8_t mReserved;
    /// The narrow phase kept the contact's previous points.
    uint8_t mReused;
};

/// The per-step list of contacts handed to the narrow phase; its buffer only grows, so a warm
/// world appends without allocating.
class ktContactCollector
{
public:
    explicit ktContactCollector(ktMemoryAllocator* allocator) : mEntries(allocator, 256) {}
    ktContactCollector(const ktContactCollector&) = delete;
    ktContactCollector& operator=(const ktContactCollector&) = delete;

    /// Empties the list, keeping (or making) room for entries.
    void Reset();
    /// Filters the contact (joint link, material, box-overlap callback) and appends it. False when
    /// the pair is skipped this step or the list cannot grow.
    bool Add(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex);
    /// Add for the jobs of a wave: the contact waits in the thread's own stage, which goes to the
    /// list under one hold of the lock when it fills and at Flush. False when the pair is skipped;
    /// a staged contact the list then has no room for solves no rows this step.
    bool Stage(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex);
    /// Appends what the thread has staged; each job calls it before it ends.
    void Flush(ktCollisionPassHost& host, int threadIndex);
    /// The joint-link and material filters; true when the contact may go to the list.
    bool Accepts(ktConstraint* contact, ktCollisionPassHost& host, int threadIndex) const;

    /// Room for count entries behind the list, outside the waves; false when the list cannot
    /// grow. The entries are filled with PutBehind, taken through GetEntry while they are behind
    /// (a wave's jobs filter them there), and closed with KeepBehind.
    bool ReserveBehind(int count, ktCollisionPassHost& host, int threadIndex);
    /// The entry offset places behind the list, for the contact or for none (null).
    void PutBehind(int offset, ktConstraint* contact);
    /// Appends the count entries behind the list that still have a contact, in their order.
    void KeepBehind(int count);

    int GetCount() const { return mCount; }
    ktCollectorEntry& GetEntry(int index) { return mEntries.GetData()[index]; }

private:
    static constexpr int kMaxThreads = 16;
    static constexpr int kStageSize = 30;
    /// One thread's contacts on the way to the list. The padding keeps two threads' stages off
    /// one cache line; it is padding rather than alignment because the world that holds the
    /// collector comes from an allocator that aligns to 32 bytes only.
    struct ThreadStage
    {
        ktConstraint* mContacts[kStageSize];
        int32_t mCount = 0;
        char mPadding[64];
    };

    /// Room for count more entries; false when the list cannot grow.
    bool Grow(int count, ktCollisionPassHost& host, int threadIndex);
    /// Appends count contacts under the lock; false when the list could not grow.
    bool Append(ktConstraint* const* contacts, int count, ktCollisionPassHost& host, int threadIndex);

    ThreadStage mStages[kMaxThreads];
    ktArray<ktCollectorEntry> mEntries;
    ktLockWord mLock{0};
    int mCount = 0;
};
