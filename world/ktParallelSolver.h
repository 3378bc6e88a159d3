#pragma once

#include "core/ktMemoryAllocator.h"
#include "world/ktGrowBuffer.h"
#include "world/ktIsland.h"

#include <cstdint>

class ktIslandUpdate;

/// Solves the pooled jointed islands of one dynamics pass as one problem on every worker: the
/// joints are coloured so that no two of one colour share a body with mass, and each colour is a
/// batch that the workers sweep at the same time. The result depends only on the islands, never
/// on the worker count.
class ktParallelSolver
{
public:
    /// The most workers a team has: the pool's limit.
    static constexpr int kMaxThreads = 16;
    /// Joints a worker takes at once from a batch or the body list; a wave of fewer than this many
    /// per member is cut into smaller chunks.
    static constexpr int kChunk = 8;
    /// Lane groups a worker takes at once from a batch: as many joints as kChunk.
    static constexpr int kGroupChunk = 2;
    /// Bodies from which an island's move is spread over the workers body by body; a smaller
    /// island moves on one worker, whose cache keeps its bodies from the move to the commit.
    static constexpr int kSpreadBodies = 64;
    /// Joints of the last colours that one member relaxes alone, colour after colour, in a wave
    /// of its own: a few microseconds of work, about what ending a wave costs.
    static constexpr int kSerialTailJoints = 32;

    void SetAllocator(ktMemoryAllocator* allocator);

    /// Solves and integrates the islands [first island, first island + island count) of the pass,
    /// which must have joints and none of the continuous or exact flags. False when the scratch
    /// lists could not grow: the islands are then left to the caller.
    bool Solve(ktIslandUpdate& update, int firstIsland, int islandCount, float timestep);
    bool SolveSimd(ktIslandUpdate& update, int firstIsland, int islandCount, float timestep);

    /// Greedy colouring in joint order: each joint takes the lowest colour that no earlier joint on
    /// one of its bodies with mass holds. Body keys come in pairs per joint, in [0, body count);
    /// key 0 stands for every static body and never holds a colour, so joints meeting only there
    /// may share one. Colours are unbounded: a body with k joints gives them k different colours.
    /// Returns the colour count, or -1 for a key outside the bodies or when the scratch could not grow.
    int ColorJoints(const int32_t* bodyKeys, int jointCount, int bodyCount);
    /// The colour ColorJoints gave the joint.
    int32_t GetColor(int joint) const { return mColors.As<int32_t>()[joint]; }

private:
    /// What a wave does to each of its items.
    enum WaveKind : int32_t
    {
        kInitBodies,
        kBuildRows,
        kRelaxRows,
        kIntegrateSubstep,
        kFinalAccelerations,
        kFeedback,
        kIntegrateBodies,
        kCommitBodies,
        kSleepRules,
        kIntegrateIslands,
    };
    /// What a relaxation wave does besides its pass. A joint's row update reads only velocities,
    /// which change between sub-steps, and writes only its own rows; its forces are final after
    /// its last pass. So the first pass of a sub-step updates each joint's rows just before
    /// relaxing them, and the last pass of the step stores each joint's forces just after: the
    /// same values as waves of their own, with fewer barriers, and each joint's rows stay with
    /// the member that relaxes them.
    enum WaveFlags : int32_t
    {
        kUpdateFirst = 1,
        kStoreAfter = 2,
        /// The last pass of the solve: the lanes' forces go back to the rows.
        kLanesBack = 4,
    };
    /// One wave of the solve: items [begin, end) of the body list, the sorted joints, the lane
    /// groups or the islands, taken in chunks of the given size.
    struct Wave
    {
        WaveKind mKind;
        int32_t mSubstep;
        int32_t mBegin;
        int32_t mEnd;
        int32_t mFlags;
        int32_t mChunk;
        int32_t mChunkCount;
    };
    struct Job;
    /// Up to four joints of one colour, consecutive in colour order, that the relaxation waves
    /// sweep side by side in the four SSE lanes: joints of a colour share no body with mass. A
    /// group of several joints has a block of lane rows, as many as its joints' most rows; a
    /// joint alone has none and is relaxed in its own rows.
    struct LaneGroup
    {
        /// The group's first joint in the sorted joints, and its joint count.
        int32_t mFirst;
        int32_t mCount;
        /// The group's first lane row and its lane row count (0 for a joint alone).
        int32_t mFirstLane;
        int32_t mLaneRows;
    };
    /// A pooled island: which one, its rest damping and the place of its first body in the body list.
    struct PooledIsland
    {
        int32_t mIsland;
        ktIslandRest mRest;
        int32_t mFirstEntry;
    };

    template <bool Simd>
    bool SolveForm(ktIslandUpdate& update, int firstIsland, int islandCount, float timestep);
    /// A team member: takes items of the current wave until the list is done.
    template <bool Simd>
    static void RunTeam(void* job, int threadIndex, int threadCount);
    template <bool Simd>
    static void RunItem(Job& job, const Wave& wave, int item, int threadIndex);
    template <bool Simd>
    static void RelaxGroup(Job& job, const Wave& wave, const LaneGroup& group);
    /// The joints in colour order, each colour's first joint, and every joint's first row.
    bool SortByColor(int jointCount, int colorCount);
    /// Cuts every colour into lane groups in colour order and makes room for their lane rows;
    /// false when the scratch could not grow.
    bool GroupLanes(const ktIslandJoint* joints, int colorCount);

    /// Per pooled joint in island order: its place in the pass's joint list, both body keys, its
    /// colour; then the places sorted by colour.
    ktGrowBuffer mRecords{4096};
    ktGrowBuffer mBodyKeys{4096};
    ktGrowBuffer mColors{4096};
    ktGrowBuffer mSorted{4096};
    /// First sorted joint of every colour, and one past the last.
    ktGrowBuffer mBatches{1024};
    /// The lane groups, each colour's first group and one past the last, and the groups' lane
    /// rows followed by their target accelerations, four per lane row.
    ktGrowBuffer mGroups{4096};
    ktGrowBuffer mGroupBatches{1024};
    ktGrowBuffer mLanes{4096};
    /// Per body key: the colours its joints hold so far, a bit each, in words of 64.
    ktGrowBuffer mUsedColors{4096};
    /// Positions in the pass's body list of the pooled bodies, sentinels left out.
    ktGrowBuffer mBodyList{4096};
    /// Per body list entry: its island's rest damping and what moving the body found.
    ktGrowBuffer mBodyDamping{4096};
    ktGrowBuffer mBodyMotions{4096};
    ktGrowBuffer mPooledIslands{1024};
    ktGrowBuffer mWaves{4096};
};
