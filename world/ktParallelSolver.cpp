#include "world/ktParallelSolver.h"

#include "core/ktSpinLock.h"
#include "world/ktBody.h"
#include "world/ktConstraint.h"
#include "world/ktIslandUpdate.h"
#include "world/ktSolverLanes.h"
#include "world/ktSolverRowMath.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include <immintrin.h>
#include <x86intrin.h>

namespace
{
/// The squared length below which a body's step acceleration counts as zero (tolerance 0.05).
constexpr float kZeroAcceleration2 = ktIslandUpdate::kTolerance * ktIslandUpdate::kTolerance;
/// Time-stamp cycles (some 100 microseconds) a member spins for the end of a wave before it
/// sleeps: a wave takes tens of microseconds, far less than a sleep and a wake, but members must
/// not burn their cores for long while another process holds the one that has the last items.
/// The spin is timed, as a pause lasts from a few cycles to over a hundred by processor.
constexpr uint64_t kWaitSpinCycles = 300000;
/// Cycles (some 10 microseconds, longer than most waves' ends) after which the spin gives the
/// processor up between reads: a member of this team that another thread displaced, and that
/// holds the wave's last items, may be waiting for this very core.
constexpr uint64_t kWaitYieldCycles = 25000;

bool Pooled(const ktIsland& island)
{
    const int32_t kept = ktIsland::kWorldJointsFirst | ktIsland::kContinuous | ktIsland::kExact;
    return island.mJointCount > 0 && (island.mFlags & kept) == 0;
}
}

/// What the team members share for one solve. The solve is a fixed list of waves; a wave ends
/// when its last item is done, not when every member has arrived, so a member that another
/// process holds off its core between waves delays no one: it finds the items taken and follows.
///
/// Each wave's chunks are cut into one home range per member. A member takes the chunks of its
/// own range first, so every pass gives it the same joints and bodies and their rows stay in its
/// cache, then takes what is left in the others' ranges. Which member runs a chunk never changes
/// a result: the items of a wave touch disjoint data.
struct ktParallelSolver::Job
{
    /// A range's claim word: one more than the wave it was last claimed in (high half; 0 before
    /// the first claim) and its next chunk (low half), on its own cache line so its owner's
    /// claims stay in its cache.
    struct alignas(64) RangeClaim
    {
        std::atomic<uint64_t> mWord{0};
    };

    ktIslandUpdate* mUpdate;
    float mTimestep;
    ktBody** mBodies;
    ktIslandBodyForce* mForces;
    ktIslandJoint* mJoints;
    ktJacobianRow* mRows;
    const int32_t* mBodyList;
    const float* mBodyDamping;
    ktIslandMotion* mBodyMotions;
    const PooledIsland* mPooled;
    const int32_t* mSorted;
    const LaneGroup* mGroups;
    ktJacobianLaneRow* mLanes;
    float (*mTargets)[4];
    ktLaneBlock* mBlocks;
    ktIsland* mIslands;
    const Wave* mWaves;
    int mWaveCount;
    int mMembers;
    // Each on its own cache line: members waiting on the wave must not lose it to every claim.
    /// The current wave; the waves before it are done.
    alignas(64) std::atomic<int> mWave{0};
    /// Items of the current wave done.
    alignas(64) std::atomic<int> mDone{0};
    /// Set by the last pass when one of its joints has a feedback callback: no host code runs in
    /// the passes, so what they find is what the callbacks are. The joints were just stored by
    /// the members that find it, where a look from one thread beforehand would miss on every one.
    alignas(64) std::atomic<bool> mFeedback{false};
    RangeClaim mClaims[kMaxThreads];

    /// Claims the next chunk of range r in wave w, or -1 when the range has none left. A range
    /// still tagged with an earlier wave has not been touched in w. A member that read w after
    /// the wave ended finds every range of w either spent or tagged later, so it never claims.
    int Claim(int w, int r)
    {
        const int chunks = mWaves[w].mChunkCount;
        const int begin = int(int64_t(r) * chunks / mMembers);
        const int end = int(int64_t(r + 1) * chunks / mMembers);
        // An empty range is never claimed: its word, which its owner may be changing, stays unread.
        if (begin == end)
            return -1;
        std::atomic<uint64_t>& word = mClaims[r].mWord;
        uint64_t value = word.load(std::memory_order_relaxed);
        for (;;)
        {
            const int tag = int(value >> 32) - 1;
            if (tag > w)
                return -1;
            const int next = tag == w ? int(uint32_t(value)) : begin;
            if (next >= end)
                return -1;
            if (word.compare_exchange_weak(value, (uint64_t(uint32_t(w + 1)) << 32) | uint32_t(next + 1), std::memory_order_relaxed,
                                           std::memory_order_relaxed))
                return next;
        }
    }

    /// Counts items of wave w as done; the member that counts the last one ends the wave. The
    /// release half hands this member's writes to whoever ends the wave, and through its store
    /// of the next wave to every member.
    void CountDone(int w, int items)
    {
        const int count = mWaves[w].mEnd - mWaves[w].mBegin;
        if (mDone.fetch_add(items, std::memory_order_acq_rel) + items == count)
            Advance(w);
    }

    /// Asks for the force records of the bodies of the sorted joints [first, last) at once: the
    /// joints of the colour before were relaxed by other members, so the records are on other
    /// cores, and one miss at a time would leave each member waiting through every one.
    void PrefetchBodyForces(int first, int last) const
    {
        for (int i = first; i < last; i++)
        {
            const ktIslandJoint& joint = mJoints[mSorted[i]];
            __builtin_prefetch(&mForces[joint.mBody0], 1);
            __builtin_prefetch(&mForces[joint.mBody1], 1);
        }
    }

    /// The same for the bodies [first, last) of the body list: their records and their motion.
    void PrefetchBodies(int first, int last) const
    {
        for (int i = first; i < last; i++)
        {
            const int32_t position = mBodyList[i];
            __builtin_prefetch(&mForces[position], 1);
            __builtin_prefetch(&mBodies[position]->GetVelocity(), 1);
        }
    }

    /// Moves to the first wave with items after w, or to the end.
    void Advance(int w)
    {
        int next = w + 1;
        const bool feedback = mFeedback.load(std::memory_order_relaxed);
        while (next < mWaveCount && (mWaves[next].mEnd == mWaves[next].mBegin || (mWaves[next].mKind == kFeedback && !feedback)))
            next++;
        mDone.store(0, std::memory_order_relaxed);
        mWave.store(next, std::memory_order_release);
        mWave.notify_all();
    }

    /// Waits until wave w has ended: spinning first, sleeping when it takes long.
    void WaitPast(int w) const
    {
        const uint64_t start = __rdtsc();
        uint64_t spun = 0;
        do
        {
            for (int n = 0; n < 16; n++)
            {
                if (mWave.load(std::memory_order_acquire) != w)
                    return;
                _mm_pause();
            }
            if (spun > kWaitYieldCycles)
                ktThreadYield();
            spun = __rdtsc() - start;
        } while (spun < kWaitSpinCycles);
        while (mWave.load(std::memory_order_acquire) == w)
            mWave.wait(w, std::memory_order_acquire);
    }
};

void ktParallelSolver::SetAllocator(ktMemoryAllocator* allocator)
{
    for (ktGrowBuffer* buffer : {&mRecords, &mBodyKeys, &mColors, &mSorted, &mBatches, &mGroups, &mGroupBatches, &mLanes, &mUsedColors,
                                 &mBodyList, &mBodyDamping, &mBodyMotions, &mPooledIslands, &mWaves})
        buffer->SetAllocator(allocator);
}

int ktParallelSolver::ColorJoints(const int32_t* bodyKeys, int jointCount, int bodyCount)
{
    for (int k = 0; k < 2 * jointCount; k++)
        if (bodyKeys[k] < 0 || bodyKeys[k] >= bodyCount)
            return -1;
    if (!mColors.Resize(size_t(std::max(jointCount, 1)) * sizeof(int32_t)))
        return -1;
    int32_t* colors = mColors.As<int32_t>();
    // Words of colour bits per body: one serves every ordinary scene; a joint that finds them all
    // taken doubles them and the colouring starts again, so the result never depends on the width.
    for (size_t words = 1;; words *= 2)
    {
        if (!mUsedColors.Resize(size_t(bodyCount) * words * sizeof(uint64_t)))
            return -1;
        uint64_t* used = mUsedColors.As<uint64_t>();
        std::fill(used, used + size_t(bodyCount) * words, uint64_t(0));
        int colorCount = 0;
        bool full = false;
        for (int j = 0; j < jointCount && !full; j++)
        {
            const int32_t key0 = bodyKeys[2 * j];
            const int32_t key1 = bodyKeys[2 * j + 1];
            uint64_t* used0 = key0 > 0 ? used + size_t(key0) * words : nullptr;
            uint64_t* used1 = key1 > 0 ? used + size_t(key1) * words : nullptr;
            int color = -1;
            for (size_t w = 0; w < words && color < 0; w++)
            {
                const uint64_t taken = (used0 ? used0[w] : 0) | (used1 ? used1[w] : 0);
                if (taken != ~uint64_t(0))
                    color = int(w) * 64 + __builtin_ctzll(~taken);
            }
            full = color < 0;
            if (full)
                break;
            colors[j] = color;
            colorCount = std::max(colorCount, color + 1);
            const uint64_t bit = uint64_t(1) << (color & 63);
            if (used0)
                used0[color >> 6] |= bit;
            if (used1)
                used1[color >> 6] |= bit;
        }
        if (!full)
            return colorCount;
    }
}

bool ktParallelSolver::SortByColor(int jointCount, int colorCount)
{
    if (!mSorted.Resize(size_t(std::max(jointCount, 1)) * sizeof(int32_t)) ||
        !mBatches.Resize((size_t(colorCount) + 1) * sizeof(int32_t)))
        return false;
    const int32_t* records = mRecords.As<int32_t>();
    const int32_t* colors = mColors.As<int32_t>();
    int32_t* sorted = mSorted.As<int32_t>();
    int32_t* batches = mBatches.As<int32_t>();
    // A counting sort keeps the island order inside every colour.
    std::fill(batches, batches + colorCount + 1, 0);
    for (int j = 0; j < jointCount; j++)
        batches[colors[j] + 1]++;
    for (int c = 0; c < colorCount; c++)
        batches[c + 1] += batches[c];
    for (int j = 0; j < jointCount; j++)
        sorted[batches[colors[j]]++] = records[j];
    for (int c = colorCount; c > 0; c--)
        batches[c] = batches[c - 1];
    batches[0] = 0;
    return true;
}

bool ktParallelSolver::GroupLanes(const ktIslandJoint* joints, int colorCount)
{
    const int32_t* batches = mBatches.As<int32_t>();
    const int jointCount = batches[colorCount];
    const int kLanes = ktIslandUpdate::kMaxSweepRun;
    if (!mGroups.Resize((size_t(jointCount) / kLanes + size_t(colorCount) + 1) * sizeof(LaneGroup)) ||
        !mGroupBatches.Resize((size_t(colorCount) + 1) * sizeof(int32_t)))
        return false;
    const int32_t* sorted = mSorted.As<int32_t>();
    LaneGroup* groups = mGroups.As<LaneGroup>();
    int32_t* groupBatches = mGroupBatches.As<int32_t>();
    int groupCount = 0, laneCount = 0;
    for (int c = 0; c < colorCount; c++)
    {
        groupBatches[c] = groupCount;
        for (int first = batches[c]; first < batches[c + 1]; first += kLanes)
        {
            LaneGroup& group = groups[groupCount++];
            group.mFirst = first;
            group.mCount = std::min(kLanes, batches[c + 1] - first);
            ktLaneRun run;
            run.mCount = group.mCount;
            for (int i = 0; i < group.mCount; i++)
                run.mJoints[i] = &joints[sorted[first + i]];
            group.mLaneRows = ktLaneRunRows(run);
            group.mFirstLane = laneCount;
            laneCount += group.mLaneRows;
        }
    }
    groupBatches[colorCount] = groupCount;
    // Grown on the calling thread before the team starts; a warm step finds the room.
    return mLanes.ResizeScratch(std::max(size_t(laneCount), size_t(1)) * kLaneBytesPerRow + size_t(groupCount) * sizeof(ktLaneBlock));
}

bool ktParallelSolver::Solve(ktIslandUpdate& update, int firstIsland, int islandCount, float timestep)
{
    return SolveForm<false>(update, firstIsland, islandCount, timestep);
}

bool ktParallelSolver::SolveSimd(ktIslandUpdate& update, int firstIsland, int islandCount, float timestep)
{
    return SolveForm<true>(update, firstIsland, islandCount, timestep);
}

template <bool Simd>
bool ktParallelSolver::SolveForm(ktIslandUpdate& update, int firstIsland, int islandCount, float timestep)
{
    ktIsland* islands = update.mIslands.As<ktIsland>() + firstIsland;
    ktBody** bodies = update.mBodies.As<ktBody*>();
    ktIslandJoint* joints = update.mJoints.As<ktIslandJoint>();
    int bodyCount = 0, jointCount = 0;
    for (int i = 0; i < islandCount; i++)
    {
        bodyCount += islands[i].mBodyCount - 1;
        jointCount += islands[i].mJointCount;
    }
    if (!mBodyList.Resize(size_t(std::max(bodyCount, 1)) * sizeof(int32_t)) ||
        !mBodyDamping.Resize(size_t(std::max(bodyCount, 1)) * sizeof(float)) ||
        !mBodyMotions.Resize(size_t(std::max(bodyCount, 1)) * sizeof(ktIslandMotion)) ||
        !mPooledIslands.Resize(size_t(std::max(islandCount, 1)) * sizeof(PooledIsland)) ||
        !mRecords.Resize(size_t(std::max(jointCount, 1)) * sizeof(int32_t)) ||
        !mBodyKeys.Resize(size_t(std::max(jointCount, 1)) * 2 * sizeof(int32_t)))
        return false;

    // A body is keyed by its place in the pass's body list, so the records of all pooled bodies
    // sit side by side and the joints of all islands name their bodies the same way.
    int32_t* records = mRecords.As<int32_t>();
    int32_t* keys = mBodyKeys.As<int32_t>();
    int n = 0;
    for (int i = 0; i < islandCount; i++)
        for (int j = 0; j < islands[i].mJointCount; j++, n++)
        {
            // The walks put the bodies' island indices in the entries (0 for a static body).
            const ktIslandJoint& joint = joints[islands[i].mFirstJoint + j];
            records[n] = islands[i].mFirstJoint + j;
            keys[2 * n] = joint.mBody0 ? islands[i].mFirstBody + joint.mBody0 : 0;
            keys[2 * n + 1] = joint.mBody1 ? islands[i].mFirstBody + joint.mBody1 : 0;
        }
    const int colorCount = ColorJoints(keys, jointCount, update.mBodyTotal);
    if (colorCount < 0 || !SortByColor(jointCount, colorCount) || !GroupLanes(joints, colorCount))
        return false;
    // Every step done per batch is one wave per batch, in colour order.
    const int passes = ktIslandUpdate::IterativePassCount(update.mWorld->GetSolverModel());
    const size_t waveCount = size_t(6 + colorCount + ktIslandUpdate::kSubsteps * (1 + size_t(passes) * colorCount) + colorCount);
    if (!mWaves.Resize(waveCount * sizeof(Wave)))
        return false;

    // From here nothing can fail: the keys become the bodies' island indices in the first wave,
    // and the row builder copies them into the joint entries.
    int32_t* bodyList = mBodyList.As<int32_t>();
    float* damping = mBodyDamping.As<float>();
    PooledIsland* pooled = mPooledIslands.As<PooledIsland>();
    // The large islands come first, so their bodies lead the body list; the order of the list
    // changes no result, as its waves treat every body alone.
    n = 0;
    int placed = 0, spreadIslands = 0, spreadBodies = 0;
    for (const bool spread : {true, false})
        for (int i = 0; i < islandCount; i++)
        {
            if ((islands[i].mBodyCount - 1 >= kSpreadBodies) != spread)
                continue;
            PooledIsland& record = pooled[placed++];
            record = {i, update.GetWalkedIslandRest(islands[i]), n};
            for (int k = 1; k < islands[i].mBodyCount; k++)
            {
                const int32_t position = islands[i].mFirstBody + k;
                damping[n] = record.mRest.mDamping;
                bodyList[n++] = position;
            }
            if (spread)
            {
                spreadIslands = placed;
                spreadBodies = n;
            }
        }

    // Rows are placed in colour order behind those of the island jobs, which have ended; each
    // joint gets the rows reserved for it at collection, so the pooled block fits the reservation.
    const int32_t* sorted = mSorted.As<int32_t>();
    int rowTotal = 0;
    for (int j = 0; j < jointCount; j++)
        rowTotal += joints[sorted[j]].mRowCount;
    int row = update.mRowCounter.fetch_add(rowTotal, std::memory_order_relaxed);
    for (int j = 0; j < jointCount; j++)
    {
        joints[sorted[j]].mFirstRow = row;
        row += joints[sorted[j]].mRowCount;
    }
    ktIslandBodyForce* forces = update.mBodyForces.As<ktIslandBodyForce>();
    forces[0] = ktZeroBodyForce();

    Wave* waves = mWaves.As<Wave>();
    const int32_t* batches = mBatches.As<int32_t>();
    int w = 0;
    // A short wave is cut finer, so that its few items are shared out instead of all waiting on
    // the member that claimed them; a long one keeps whole chunks, which spare claims.
    const int members = update.mWorld->GetThreadPool().GetThreadsCount();
    auto add = [&](WaveKind kind, int begin, int end, int substep, int flags, bool serial = false) {
        const int count = end - begin;
        const bool single = kind == kSleepRules || kind == kIntegrateIslands;
        const int most = kind == kBuildRows || kind == kRelaxRows ? kGroupChunk : kChunk;
        const int chunk = serial ? std::max(count, 1) : single ? 1 : std::clamp((count + members - 1) / members, 1, most);
        waves[w++] = {kind, substep, begin, end, flags, chunk, (count + chunk - 1) / chunk};
    };
    // The last colours of a greedy colouring hold few joints, and a wave each would cost more in
    // its end than in its work. They run as one item, on one member, colour after colour: the
    // order their own waves give, as the joints of a colour are independent, so no result changes.
    int serialFrom = colorCount;
    while (serialFrom > 0 && batches[colorCount] - batches[serialFrom - 1] <= kSerialTailJoints)
        serialFrom--;
    // Rows are built and relaxed by lane group, feedback runs by joint.
    const int32_t* groupBatches = mGroupBatches.As<int32_t>();
    auto addBatches = [&](WaveKind kind, int substep, int flags) {
        const int32_t* starts = kind == kFeedback ? batches : groupBatches;
        for (int c = 0; c < serialFrom; c++)
            add(kind, starts[c], starts[c + 1], substep, flags);
        if (serialFrom < colorCount)
            add(kind, starts[serialFrom], starts[colorCount], substep, flags, true);
    };
    // A zero step solves impulses: no force is stored and no acceleration set.
    const bool store = timestep > 0.0f;
    add(kInitBodies, 0, bodyCount, 0, 0);
    addBatches(kBuildRows, 0, 0);
    for (int substep = 0; substep < ktIslandUpdate::kSubsteps; substep++)
    {
        for (int pass = 0; pass < passes; pass++)
        {
            const bool last = substep == ktIslandUpdate::kSubsteps - 1 && pass == passes - 1;
            addBatches(kRelaxRows, substep, (pass == 0 ? kUpdateFirst : 0) | (last ? kLanesBack : 0) | (last && store ? kStoreAfter : 0));
        }
        add(kIntegrateSubstep, 0, bodyCount, substep, 0);
    }
    if (store)
    {
        add(kFinalAccelerations, 0, bodyCount, 0, 0);
        // Run only when the last pass met a joint with a feedback callback.
        addBatches(kFeedback, 0, 0);
    }
    // The large islands' moves as one island's: every body moves, then every body commits, then
    // each island's sleep rules run over what its bodies found. The others move whole, one
    // island per item.
    add(kIntegrateBodies, 0, spreadBodies, 0, 0);
    add(kCommitBodies, 0, spreadBodies, 0, 0);
    add(kSleepRules, 0, spreadIslands, 0, 0);
    add(kIntegrateIslands, spreadIslands, islandCount, 0, 0);

    Job job;
    job.mUpdate = &update;
    job.mTimestep = timestep;
    job.mBodies = bodies;
    job.mForces = forces;
    job.mJoints = joints;
    job.mRows = update.mRowBase;
    job.mBodyList = bodyList;
    job.mBodyDamping = damping;
    job.mBodyMotions = mBodyMotions.As<ktIslandMotion>();
    job.mPooled = pooled;
    job.mSorted = sorted;
    const LaneGroup* groups = mGroups.As<LaneGroup>();
    const int groupCount = groupBatches[colorCount];
    const int laneCount = groupCount ? groups[groupCount - 1].mFirstLane + groups[groupCount - 1].mLaneRows : 0;
    job.mGroups = groups;
    job.mLanes = mLanes.As<ktJacobianLaneRow>();
    job.mTargets = reinterpret_cast<float(*)[4]>(job.mLanes + laneCount);
    job.mBlocks = reinterpret_cast<ktLaneBlock*>(job.mTargets + laneCount);
    job.mIslands = islands;
    job.mWaves = waves;
    job.mWaveCount = w;
    job.mMembers = members;
    job.Advance(-1);
    update.mWorld->GetThreadPool().RunTeam(RunTeam<Simd>, &job);
    return true;
}

template <bool Simd>
void ktParallelSolver::RunTeam(void* context, int threadIndex, int threadCount)
{
    Job& job = *static_cast<Job*>(context);
    // The team is the pool's workers, whose count the job was cut for; a member beyond it (none
    // while the count holds) only helps.
    const int home = threadIndex < job.mMembers ? threadIndex : 0;
    (void)threadCount;
    // Items of the member's own range that are done but not counted: they are counted together
    // once the range is spent, so the wave's count takes one add per member, not one per chunk.
    int uncounted = 0;
    for (;;)
    {
        const int w = job.mWave.load(std::memory_order_acquire);
        if (w >= job.mWaveCount)
            return;
        int chunk = job.Claim(w, home);
        const bool own = chunk >= 0;
        if (!own && uncounted > 0)
        {
            job.CountDone(w, uncounted);
            uncounted = 0;
            continue;
        }
        for (int k = 1; k < job.mMembers && chunk < 0; k++)
            chunk = job.Claim(w, (home + k) % job.mMembers);
        if (chunk < 0)
        {
            job.WaitPast(w);
            continue;
        }
        const Wave& wave = job.mWaves[w];
        const int count = wave.mEnd - wave.mBegin;
        const int first = chunk * wave.mChunk;
        const int last = std::min(first + wave.mChunk, count);
        if (wave.mKind == kRelaxRows || wave.mKind == kBuildRows)
        {
            const LaneGroup& back = job.mGroups[wave.mBegin + last - 1];
            job.PrefetchBodyForces(job.mGroups[wave.mBegin + first].mFirst, back.mFirst + back.mCount);
        }
        else if (wave.mKind == kInitBodies || wave.mKind == kIntegrateSubstep || wave.mKind == kFinalAccelerations)
            job.PrefetchBodies(wave.mBegin + first, wave.mBegin + last);
        for (int i = first; i < last; i++)
            RunItem<Simd>(job, wave, wave.mBegin + i, threadIndex);
        if (own)
            uncounted += last - first;
        else
            job.CountDone(w, last - first);
    }
}

template <bool Simd>
void ktParallelSolver::RunItem(Job& job, const Wave& wave, int item, int threadIndex)
{
    ktBody** bodies = job.mBodies;
    ktIslandBodyForce* forces = job.mForces;
    ktJacobianRow* rows = job.mRows;
    const float timestep = job.mTimestep;
    const float h = timestep * 0.25f;
    const float invStep = timestep > 0.0f ? 1.0f / timestep : 0.0f;
    switch (wave.mKind)
    {
    case kInitBodies:
    {
        const int32_t position = job.mBodyList[item];
        ktBody* body = bodies[position];
        // The row builders name the bodies by these indices, the keys of their force records.
        body->SetIslandIndex(position);
        if constexpr (Simd)
        {
            body->ApplyDampingSimd();
            body->UpdateGlobalInverseInertiaSimd();
        }
        else
        {
            body->ApplyDamping();
            body->UpdateGlobalInverseInertia();
        }
        const ktIslandBodyForce zero = ktZeroBodyForce();
        forces[position] = {zero.mForce, zero.mTorque, body->GetVelocity(), body->GetOmega()};
        break;
    }
    case kBuildRows:
    {
        // Built batch by batch: a builder marks its bodies with mass while it runs.
        const LaneGroup& group = job.mGroups[item];
        ktLaneRun run;
        run.mCount = group.mCount;
        run.mRows = group.mLaneRows;
        for (int i = 0; i < group.mCount; i++)
        {
            const int32_t position = job.mSorted[group.mFirst + i];
            ktIslandJoint& joint = job.mJoints[position];
            run.mJoints[i] = &joint;
            ktIsland single = {0, 0, 1, position, joint.mRowCount, 0, 0};
            job.mUpdate->BuildIslandJointRows(single, -1, 0, joint.mFirstRow, timestep, threadIndex);
            // A zero step solves impulses: nothing to warm-start, no external force within it.
            ktIslandUpdate::CompleteJointRows<Simd>(joint, rows, bodies, timestep > 0.0f ? 1.0f : 0.0f);
            // The static record at 0 stays zero: every batch member shares it.
            ktIslandBodyForce own0 = ktZeroBodyForce(), own1 = ktZeroBodyForce();
            ktIslandBodyForce& f0 = joint.mBody0 ? forces[joint.mBody0] : own0;
            ktIslandBodyForce& f1 = joint.mBody1 ? forces[joint.mBody1] : own1;
            for (int r = 0; r < joint.mRowCount; r++)
                ktAddRowForceForm<Simd>(rows[joint.mFirstRow + r], rows[joint.mFirstRow + r].mForce, f0, f1);
        }
        if (run.mRows)
            ktFillLaneRows(run, rows, job.mLanes + group.mFirstLane, job.mTargets + group.mFirstLane, group.mFirstLane, nullptr, nullptr,
                           job.mBlocks + item, bodies);
        break;
    }
    case kRelaxRows:
        RelaxGroup<Simd>(job, wave, job.mGroups[item]);
        break;
    case kIntegrateSubstep:
    {
        const int32_t position = job.mBodyList[item];
        ktIslandUpdate::IntegrateSubstepForm<Simd>(bodies[position], forces[position], h);
        break;
    }
    case kFinalAccelerations:
    {
        const int32_t position = job.mBodyList[item];
        ktIslandUpdate::SetFinalAccelerationsForm<Simd>(bodies[position], forces[position], invStep, kZeroAcceleration2);
        break;
    }
    case kFeedback:
    {
        // Every force is stored and every acceleration set by the waves before.
        const ktConstraint* constraint = job.mJoints[job.mSorted[item]].mConstraint;
        if (ktConstraintFeedbackCallback callback = constraint->GetFeedbackCallback())
            callback(constraint->GetHandle(), timestep, threadIndex);
        break;
    }
    case kIntegrateBodies:
        job.mBodyMotions[item] = job.mUpdate->IntegrateBody(bodies[job.mBodyList[item]], job.mBodyDamping[item], timestep);
        break;
    case kCommitBodies:
    {
        ktBody* body = bodies[job.mBodyList[item]];
        if (!body->IsStatic())
            body->CommitTransform(timestep, threadIndex);
        break;
    }
    case kSleepRules:
    {
        const PooledIsland& record = job.mPooled[item];
        ktIsland& island = job.mIslands[record.mIsland];
        ktIslandMotion motion = {0.0f, 0.0f, 0.0f, 0.0f, INT_MAX, true};
        for (int k = 0; k < island.mBodyCount - 1; k++)
            motion.Merge(job.mBodyMotions[record.mFirstEntry + k]);
        job.mUpdate->ApplySleepRules(island, record.mRest, motion, timestep);
        break;
    }
    case kIntegrateIslands:
        job.mUpdate->IntegrateIsland(job.mIslands[job.mPooled[item].mIsland], ktIslandUpdate::kTolerance, timestep, threadIndex, true);
        break;
    }
}

template <bool Simd>
void ktParallelSolver::RelaxGroup(Job& job, const Wave& wave, const LaneGroup& group)
{
    ktJacobianRow* rows = job.mRows;
    const float invStep = job.mTimestep > 0.0f ? 1.0f / job.mTimestep : 0.0f;
    ktJacobianLaneRow* lanes = job.mLanes + group.mFirstLane;
    float(*targets)[4] = job.mTargets + group.mFirstLane;
    ktLaneRun run;
    run.mCount = group.mCount;
    run.mRows = group.mLaneRows;
    for (int i = 0; i < group.mCount; i++)
    {
        const ktIslandJoint& joint = job.mJoints[job.mSorted[group.mFirst + i]];
        run.mJoints[i] = &joint;
        if (!(wave.mFlags & kUpdateFirst))
            continue;
        const ktRowUpdateParams params = {joint.mRowCount, job.mTimestep * 0.25f, 4.0f * invStep, wave.mSubstep ? 1.0f : 0.0f,
                                          rows + joint.mFirstRow};
        if constexpr (Simd)
            joint.mConstraint->UpdateRowAccelerationsSimd(params);
        else
            joint.mConstraint->UpdateRowAccelerations(params);
        for (int k = 0; run.mRows && k < joint.mRowCount; k++)
            targets[k][i] = params.mRows[k].mTargetAcceleration;
        // As in the one-thread sweep, a later sub-step may give back what a contact pushed before.
        if (wave.mSubstep > 0)
            ktIslandUpdate::LowerPushOnlyBounds(joint, rows, run.mRows ? lanes : nullptr, i);
    }
    // The joints of a group share no body with mass, so relaxing them side by side gives the
    // forces and records of relaxing them one after the other.
    if (run.mRows)
        ktRelaxLaneRows<Simd>(run, lanes, targets, job.mBlocks + (&group - job.mGroups), rows, job.mForces, _mm_setzero_ps());
    else
        ktRelaxJointRows<Simd>(*run.mJoints[0], rows, job.mForces);
    if (wave.mFlags & kLanesBack)
    {
        ktStoreLaneForces(run, rows, lanes);
        for (int i = 0; i < group.mCount; i++)
            ktIslandUpdate::ClampPushOnlyForces(run.mJoints[i], 1, rows);
    }
    if (!(wave.mFlags & kStoreAfter))
        return;
    for (int i = 0; i < group.mCount; i++)
    {
        if (run.mJoints[i]->mConstraint->GetFeedbackCallback() && !job.mFeedback.load(std::memory_order_relaxed))
            job.mFeedback.store(true, std::memory_order_relaxed);
        const ktJacobianRow* jointRows = rows + run.mJoints[i]->mFirstRow;
        for (int r = 0; r < run.mJoints[i]->mRowCount; r++)
            if (jointRows[r].mForceOutput)
                *jointRows[r].mForceOutput = jointRows[r].mForce;
    }
}

int ktIslandUpdate::PartitionPooledIslands()
{
    // The partition depends only on the islands, so every worker count pools the same ones.
    ktIsland* islands = mIslands.As<ktIsland>();
    return int(std::partition(islands, islands + mIslandCount, [](const ktIsland& island) { return !Pooled(island); }) - islands);
}
