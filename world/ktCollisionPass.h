#pragma once

#include <atomic>
#include <cstdint>

class ktBody;
class ktBodyGraphRow;
class ktBroadphase;
class ktCollisionPassHost;
class ktConstraint;
class ktContactCollector;

// The records of the collision pass. The pass itself is the collision-pass section of
// ktBroadphase (declared in ktBroadphase.h), defined in ktCollisionPass.cpp.

/// What all jobs of one collision pass share.
struct ktBroadphasePass
{
    /// A guided claim hands out this share of what is left per job, so the first claims are
    /// large and the last ones small enough to even out the end of the wave.
    static constexpr int kGuidedShare = 4;

    /// Claims the next items of a wave from next: [outFirst, outEnd), at least minimum of them
    /// while any are left; false when none are.
    bool Claim(std::atomic<int>& next, int count, int minimum, int& outFirst, int& outEnd) const;

    // Each counter on its own line: every worker takes from them, and a shared line would move
    // between the cores with each claim of any of them.
    alignas(64) std::atomic<int> mNextForceRow{0};
    alignas(64) std::atomic<int> mNextPairRow{0};
    alignas(64) std::atomic<int> mNextSubtreePair{0};   // algorithm 0: next entry to take
    // Algorithm 0: the entries of the subtree pair list written so far, and whether it is done.
    alignas(64) std::atomic<int> mPublishedPairs{0};
    std::atomic<int> mPairsBuilt{0};
    alignas(64) std::atomic<int> mContactIndex{0};      // next collector entry of the contact wave
    alignas(64) std::atomic<int> mContactsDone{0};      // entries the contact wave has finished
    alignas(64) std::atomic<int> mNextStaleRow{0};
    alignas(64) std::atomic<int> mNextRefit{0};
    // While the improvement runs beside the force wave: the rows the wave has finished and
    // whether the improvement is done, which together let its jobs start on the deferred refits.
    alignas(64) std::atomic<int> mForceRowsDone{0};
    alignas(64) std::atomic<int> mImproveDone{0};
    alignas(64) std::atomic<int> mRefitsDone{0};   // deferred refits done
    std::atomic<int> mBuilderTaken{0};             // a job has begun the subtree pair list
    alignas(64) float mTimestep = 0.0f;
    ktCollisionPassHost* mHost = nullptr;
    ktBroadphase* mBroadphase = nullptr;
    ktContactCollector* mCollector = nullptr;
    /// The graph's rows behind the sentinel's, in graph order: the waves index them instead of
    /// walking the list, whose walk would be one chain of cache misses under a shared lock.
    ktBodyGraphRow* const* mRows = nullptr;
    int mRowCount = 0;
    int mJobCount = 1;
    int mAlgorithm = 0;
    /// The entries the contact wave takes; from mFilterFrom on they hold the pass's new contacts,
    /// which the wave's jobs filter before their narrow phase.
    int mContactEntries = 0;
    int mFilterFrom = 0;
    /// Thread indices that may be tracked: as many as a pool has threads.
    static constexpr int kMaxThreads = 16;
    /// By thread index: a contact or force job of this pass runs on the thread, so one started
    /// beneath it (through a barrier a host callback runs) is nested. Each written by its own
    /// thread only.
    bool mInContactJob[kMaxThreads] = {};
    bool mInForceJob[kMaxThreads] = {};
    uint32_t mStamp = 0;
    uint32_t mRowStamp = 0;   // the row list's: a leaf stamped with it holds its row in mRows
};

/// A contact the pass did not refresh, keyed by its place in a one-thread scan of the rows.
struct ktStaleContact
{
    uint64_t mOrder;
    ktConstraint* mContact;
};

/// A pair the pair search found without a contact, with its place in a one-thread search.
struct ktBroadphaseNewPair
{
    uint64_t mOrder;
    ktBody* mBody0;
    ktBody* mBody1;
};
