#pragma once

#include "core/ktVector.h"
#include "tolvax.h"

#include <cstdint>

class ktBody;
class ktConstraint;

/// One island of a dynamics pass: its slices of the pass's body, joint and row lists.
struct ktIsland
{
    /// Flag bits.
    static constexpr int32_t kWorldJointsFirst = 0x1;
    static constexpr int32_t kContinuous = 0x2;
    static constexpr int32_t kExact = 0x4;

    /// The sentinel at position 0 included.
    int32_t mBodyCount;
    int32_t mFirstBody;
    int32_t mJointCount;
    int32_t mFirstJoint;
    /// Rows reserved: each joint's count raised to a multiple of 4.
    int32_t mRowCount;
    /// -1 until a row builder claims the block, then its position relative to the row base.
    int32_t mFirstRow;
    int32_t mFlags;
};

/// One constraint of an island as the solvers read it.
struct ktIslandJoint
{
    ktConstraint* mConstraint;
    /// Relative to the island's first row.
    int32_t mFirstRow;
    int32_t mRowCount;
    int32_t mActiveRowCount;
    /// Island indices; 0 for a body with inverse mass 0.
    int32_t mBody0;
    int32_t mBody1;
    int32_t mColorMask;
    // Working fields of the iterative solver's sweep order, by position in the island's joint list:
    // the joint relaxed at this position of the sweep, the length of the run of joints relaxed side
    // by side that starts here (0 inside a run), the per-level lists the order is built from, and
    // at a run's start 1 when the next run shares no dynamic body with it (0 otherwise).
    int32_t mSweepJoint;
    int32_t mSweepRun;
    int32_t mSweepHead;
    int32_t mSweepNext;
    int32_t mSweepPair;
};

/// The constraint force and torque on one island body (J^T f of its rows), and the velocities the
/// iterative solver started from.
struct ktIslandBodyForce
{
    ktVector mForce;
    ktVector mTorque;
    ktVector mStartVelocity;
    ktVector mStartOmega;
};

/// What the integration needs to know of an island before its bodies move.
struct ktIslandRest
{
    int32_t mDynamicCount;
    /// Every dynamic body may fall asleep: only then do the sleep rules run.
    bool mAllAutoSleep;
    /// The factor that slows a body in equilibrium.
    float mDamping;
};

/// What moving an island's bodies found: the largest squared accelerations and velocities, the
/// smallest sleep counter, and whether every body ended in equilibrium. Merging is exact and
/// order-free, so the island's bodies may move in any split.
struct ktIslandMotion
{
    float mMaxForce;
    float mMaxTorque;
    float mMaxVelocity;
    float mMaxOmega;
    int32_t mMinCounter;
    bool mAllEquilibrium;

    void Merge(const ktIslandMotion& other);
};

/// What the host's island-update event receives: the island's dynamic bodies in discovery order.
struct ktIslandHandle
{
    const TolvaxWorld* mWorld;
    int32_t mBodyCount;
    /// Bytes between body pointers: a pointer's size.
    int32_t mStride;
    ktBody* const* mBodies;

    /// The body at the index, or null outside [0, body count).
    ktBody* GetBody(int index) const
    {
        if (index < 0 || index >= mBodyCount)
            return nullptr;
        return *reinterpret_cast<ktBody* const*>(reinterpret_cast<const char*>(mBodies) + intptr_t(index) * mStride);
    }
};

/// The host's island-update event: (world, island handle, body count) -> 0 to skip the island this step.
using ktIslandUpdateEvent = int (*)(const TolvaxWorld* world, const void* island, int bodyCount);
