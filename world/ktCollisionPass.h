#pragma once

#include "core/ktSpinLock.h"

#include <atomic>
#include <cstdint>

class ktBody;
class ktBodyGraphRow;
class ktBroadphase;
class ktCollisionPassHost;
class ktContactCollector;

// The records of the collision pass. The pass itself is the collision-pass section of
// ktBroadphase (declared in ktBroadphase.h), defined in ktCollisionPass.cpp.

/// What all jobs of one collision pass share.
struct ktBroadphasePass
{
    ktLockWord mLock{0};                         // guards both row cursors
    std::atomic<int> mNextSubtreePair{0};        // algorithm 0: next entry to take
    std::atomic<int> mContactIndex{0};           // next collector entry of the contact wave
    float mTimestep = 0.0f;
    ktCollisionPassHost* mHost = nullptr;
    ktBroadphase* mBroadphase = nullptr;
    ktContactCollector* mCollector = nullptr;
    ktBodyGraphRow* mPairCursor = nullptr;
    ktBodyGraphRow* mForceCursor = nullptr;
    int mAlgorithm = 0;
    uint32_t mStamp = 0;
    int mPairRowsTaken = 0;                      // rows the pair wave has handed out, under mLock

    /// Rows a job takes from a cursor under one hold of the pass lock.
    static constexpr int kRowBatch = 16;
    /// Collector entries a contact-wave job takes with one claim.
    static constexpr int kContactBatch = 4;
    /// Up to kRowBatch rows from under the cursor, advancing it under the pass lock; 0 when the
    /// rows ran out. With outFirst, also the ordinal of the first row taken from mPairRowsTaken.
    int TakeRows(ktBodyGraphRow*& cursor, ktBodyGraphRow** outRows, int* outFirst = nullptr);
};

/// A pair the pair wave found without a contact, with its place in a one-thread search.
struct ktBroadphaseNewPair
{
    uint64_t mOrder;
    ktBody* mBody0;
    ktBody* mBody1;
};
