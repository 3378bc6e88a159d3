#include "world/ktIslandUpdate.h"

#include "world/ktBilateralJoint.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktConstraint.h"
#include "world/ktRowDescriptor.h"
#include "world/ktSolverRowMath.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
/// Steps below this length give the row builders an inverse step of 0.
constexpr float kMinTimestep = 0.00001f;
/// Rows reserved for each contact with a static body in a continuous island.
constexpr int kContinuousContactRows = 12;
/// Damping of bodies in equilibrium: strong in larger or all-sleeping islands, slight otherwise.
constexpr float kRestDamping = 0.9f;
constexpr float kLightRestDamping = 0.9999f;

int RoundUpToFour(int count) { return (count + 3) & ~3; }


/// Joints, and contacts that have rows, are what links bodies into islands.
bool LinksIsland(const ktConstraint* constraint)
{
    return !constraint->IsContact() || constraint->GetMaxRowCount() > 0;
}

/// Stops the body dead: no velocity and no force left to carry into the next step.
void StopBody(ktBody* body)
{
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    body->SetVelocity(zero);
    body->SetOmega(zero);
    body->SetNetForce(zero);
    body->SetNetTorque(zero);
}

int IslandKey(const ktIsland& island)
{
    return (((island.mFlags & ktIsland::kWorldJointsFirst) ? 1 : 0) << 29 | ((island.mFlags & ktIsland::kExact) ? 1 : 0) << 28) +
           island.mJointCount;
}
}

/// A dynamic body as the walks see it: its flags and mass when the pass began, and its links.
struct ktIslandUpdate::WalkBody
{
    uint32_t mFlags;
    float mMass;
    int32_t mFirstEdge;
    /// kLinksLater until the links are gathered.
    int32_t mEdgeCount;
    static constexpr int32_t kLinksLater = -1;
};

/// A link of a walk body: a joint, or a contact with rows.
struct ktIslandUpdate::WalkEdge
{
    static constexpr uint8_t kContact = 0x1;
    static constexpr uint8_t kWorldAttached = 0x2;
    static constexpr uint8_t kWantsExact = 0x4;
    /// Set on the edge a body holds twice, to itself: it counts once.
    static constexpr uint8_t kSecondSelfEdge = 0x8;
    /// The walk body is the constraint's body 0.
    static constexpr uint8_t kBody0 = 0x10;

    ktConstraint* mConstraint;
    /// The walk index of the body at the other end, or -1 for a static body.
    int32_t mOther;
    /// The constraint's most rows raised to a multiple of 4.
    int32_t mRowCount;
    uint8_t mBits;
};

/// One wave of the gather or the write-back: items taken in chunks by an atomic counter.
struct ktIslandUpdate::WalkJob
{
    ktIslandUpdate* mUpdate;
    int mCount;
    std::atomic<int> mNext{0};
    /// The next free gathered link: each chunk of bodies claims room for all its edges at once.
    std::atomic<int> mEdgeCursor{0};
    /// A sleeping body starts no island, and most are never reached by one: without this the
    /// walk that wakes one gathers its links then. A host's island event may change the graph
    /// between the walks, so with one set every body's links are gathered in the wave.
    bool mGatherSleeping;
};

namespace
{
/// Items a worker takes at once in the walk's waves.
constexpr int kWalkChunk = 32;
/// How many queued bodies ahead of the walks their links are asked for.
constexpr int kWalkLookAhead = 8;
/// Walk marks: found by the first walk, queued by the second, placed by the second.
constexpr uint8_t kFound = 0x1;
constexpr uint8_t kQueued = 0x2;
constexpr uint8_t kPlaced = 0x4;
}

/// What an island's joints ask of its record: a joint attached to the world, an exact solve, and
/// how many of them are contacts.
struct ktIslandUpdate::IslandLinks
{
    bool mWorldAttached = false;
    bool mWantsExact = false;
    int mContacts = 0;
    /// The smallest contact count a joint asking for the exact solver allows it for.
    int32_t mExactLimit = INT32_MAX;

    void Add(const WalkEdge& edge)
    {
        mWorldAttached = mWorldAttached || (edge.mBits & WalkEdge::kWorldAttached);
        mContacts += (edge.mBits & WalkEdge::kContact) ? 1 : 0;
        if (edge.mBits & WalkEdge::kWantsExact)
        {
            mWantsExact = true;
            if (!(edge.mBits & WalkEdge::kContact))
                mExactLimit = std::min(mExactLimit, static_cast<const ktBilateralJoint*>(edge.mConstraint)->GetSolverRequest());
        }
    }
    /// An exact request stands unless a joint that asked allows fewer contacts than the island has.
    bool Exact() const { return mWantsExact && mExactLimit >= mContacts; }
};

/// The record the island jobs share: islands are taken in shrinking batches (see Claim); with
/// mCollect set each island's second walk runs before its solve.
struct ktIslandUpdate::SolveJob
{
    /// A claim takes islands until they hold this much work (a body counts 1, a row 8, as a row
    /// is relaxed in every pass), and at most a quarter of a job's share of those left: a claim
    /// is a write to a line every job takes, far dearer than a body falling alone, while the
    /// large islands, which lead the list, are taken one at a time.
    static constexpr int kClaimWork = 32;
    static constexpr int kClaimShare = 4;

    ktIslandUpdate* mUpdate;
    ktIsland* mIslands;
    float mTimestep;
    int mIslandCount;
    int mJobCount;
    bool mCollect;
    /// On a line of its own: every claim takes the line, and the jobs read the fields above all along.
    alignas(64) std::atomic<int> mNext{0};

    /// The next islands [outFirst, outEnd) of the list, relative to the first; false when none is left.
    bool Claim(int& outFirst, int& outEnd)
    {
        int first = mNext.load(std::memory_order_relaxed);
        for (;;)
        {
            if (first >= mIslandCount)
                return false;
            const int most = std::min(mIslandCount, first + std::max(1, (mIslandCount - first) / (kClaimShare * mJobCount)));
            int end = first;
            for (int work = 0; end < most && work < kClaimWork; end++)
                work += mIslands[end].mBodyCount - 1 + 8 * mIslands[end].mRowCount;
            if (mNext.compare_exchange_weak(first, end, std::memory_order_relaxed))
            {
                outFirst = first;
                outEnd = end;
                return true;
            }
        }
    }
};

ktIslandUpdate::ktIslandUpdate(ktWorld* world, ktMemoryAllocator* allocator) : mWorld(world)
{
    for (ktGrowBuffer* buffer : {&mIslands, &mBodies, &mJoints, &mBodyForces, &mRows, &mLanes, &mJointLanes, &mQueue, &mStaticTouching,
                                 &mWalkOrder, &mWalkBodies, &mWalkEdges, &mWalkMarks, &mWalkIslandIndices, &mCollectQueue, &mCollectCounts})
        buffer->SetAllocator(allocator);
    mParallelSolver.SetAllocator(allocator);
}

bool ktIslandUpdate::Update(ktBodyGraph& graph, float timestep)
{
    const unsigned t0 = mWorld->ReadClock();
    mGraph = &graph;
    mIslandCount = 0;
    mBodyTotal = 0;
    mJointTotal = 0;
    const uint32_t s = mWorld->AdvanceIslandStamp();
    mIslandStamp = s;

    ktBody* sentinel = graph.GetSentinelBody();
    bool complete = sentinel && GatherWalk(graph);
    if (complete)
    {
        sentinel->SetIslandIndex(0);
        sentinel->SetIslandStamp(s);
        const WalkBody* walk = mWalkBodies.As<WalkBody>();
        ktBody* const* order = mWalkOrder.As<ktBody*>();
        uint8_t* marks = mWalkMarks.As<uint8_t>();
        for (int i = 0; i < mWalkCount; i++)
        {
            const uint32_t flags = walk[i].mFlags;
            // A deformable body moves its own particles in the force wave: it never starts an island.
            if (!marks[i] && !(flags & (ktBody::kFrozen | ktBody::kNew | ktBody::kSleeping | ktBody::kDeformable)))
                BuildIsland(i);
            // Flags are changed by atomic operations, which take the line from whichever core
            // holds it: only bodies that have the flag pay for one.
            if (flags & ktBody::kNew)
                order[i]->ClearFlags(ktBody::kNew);
        }
    }

    ktIsland* islands = mIslands.As<ktIsland>();
    std::sort(islands, islands + mIslandCount, [](const ktIsland& a, const ktIsland& b) { return IslandKey(a) > IslandKey(b); });
    int rowTotal = 0;
    for (int i = 0; i < mIslandCount; i++)
    {
        islands[i].mFirstRow = -1;
        rowTotal += islands[i].mRowCount;
    }
    if (!ReserveSolverMemory(rowTotal, mBodyTotal))
    {
        mIslandCount = 0;
        complete = false;
    }
    const unsigned t1 = mWorld->ReadClock();
    mWorld->SetTickCounter(kTicksIslandBuild, t1 - t0);
    mRowCounter.store(0, std::memory_order_relaxed);

    // With parallel solving on, the jointed islands the pool takes are solved together on all
    // workers after the island jobs, which place their rows first.
    // Each island job runs the second walk of the island it solves. The islands the pool
    // takes are walked here, before the jobs: the first walks have just left the gathered lists
    // in this thread's cache, and the parallel solver would wait for the largest island's walk,
    // which a worker would run from another core's lines at several times the cost.
    const int pooledFirst = mWorld->GetMultiThreadSolverOnSingleIsland() ? PartitionPooledIslands() : mIslandCount;
    for (int i = pooledFirst; i < mIslandCount; i++)
        CollectIsland(islands[i]);
    SolveIslands(0, pooledFirst, timestep, true);
    if (pooledFirst < mIslandCount)
    {
        const int count = mIslandCount - pooledFirst;
        const bool pooled = mWorld->GetSimdFlag() ? mParallelSolver.SolveSimd(*this, pooledFirst, count, timestep)
                                                  : mParallelSolver.Solve(*this, pooledFirst, count, timestep);
        if (!pooled)
            SolveIslands(pooledFirst, count, timestep, false);
    }
    const unsigned t2 = mWorld->ReadClock();
    mWorld->SetTickCounter(kTicksIslandSolve, t2 - t1);
    mWorld->SetTickCounter(kTicksDynamicsPass, t2 - t0);
    return complete;
}

void ktIslandUpdate::SolveIslands(int firstIsland, int islandCount, float timestep, bool collect)
{
    if (islandCount <= 0)
        return;
    SolveJob job;
    job.mUpdate = this;
    job.mTimestep = timestep;
    job.mIslandCount = islandCount;
    job.mIslands = mIslands.As<ktIsland>() + firstIsland;
    job.mCollect = collect;
    // No more jobs than islands: a job takes islands until none is left, so the others would
    // only wake workers to find nothing.
    ktThreadPool& pool = mWorld->GetThreadPool();
    const int jobs = std::min(pool.GetThreadsCount(), islandCount);
    job.mJobCount = jobs;
    for (int i = 0; i < jobs; i++)
        pool.AddJob(SolveIslandsJob, &job);
    pool.SyncJobs();
}

void ktIslandUpdate::SolveIslandsJob(void* context, int threadIndex)
{
    SolveJob* job = static_cast<SolveJob*>(context);
    ktIslandUpdate* update = job->mUpdate;
    ktIsland* islands = job->mIslands;
    const bool simd = update->mWorld->GetSimdFlag();
    const bool collect = job->mCollect;
    const float timestep = job->mTimestep;
    for (int first, end; job->Claim(first, end);)
        for (int i = first; i < end; i++)
        {
            if (collect)
                update->CollectIsland(islands[i]);
            // The walks left the bodies' island indices to the thread that solves them, which
            // reads the bodies next anyway.
            ktBody** bodies = update->GetBodies(islands[i]);
            for (int k = 1; k < islands[i].mBodyCount; k++)
                bodies[k]->SetIslandIndex(k);
            if (simd)
                update->StepIslandSimd(islands[i], timestep, threadIndex);
            else
                update->StepIsland(islands[i], timestep, threadIndex);
        }
}

void ktIslandUpdate::TakeWalkOrder(ktBodyGraph& graph)
{
    int count = 0;
    for (ktBodyGraphRow* row = graph.GetLastRow(); row && !row->GetBody()->IsStatic(); row = row->GetPrev())
        count++;
    mWalkTaken = mWalkOrder.Resize((size_t(count) + 1) * sizeof(ktBody*));
    mWalkCount = mWalkTaken ? count : 0;
    mWalkVersion = graph.GetRowOrderVersion();
    ktBody** order = mWalkOrder.As<ktBody*>();
    int i = 0;
    for (ktBodyGraphRow* row = graph.GetLastRow(); row; row = row->GetPrev())
    {
        row->SetWalkIndex(i < mWalkCount ? i : -1);
        if (i < mWalkCount)
            order[i++] = row->GetBody();
    }
}

bool ktIslandUpdate::GatherWalk(ktBodyGraph& graph)
{
    for (int attempt = 0; attempt < 2; attempt++)
    {
        if (!mWalkTaken || mWalkVersion != graph.GetRowOrderVersion() || attempt > 0)
            TakeWalkOrder(graph);
        const size_t n = size_t(mWalkCount);
        // Every constraint has two edges, every body and constraint goes to the lists at most
        // once, and every island adds a sentinel.
        const size_t edges = 2 * size_t(graph.GetConstraintCount());
        if (!mWalkTaken || !mWalkBodies.Resize((n + 1) * sizeof(WalkBody)) || !mWalkMarks.Resize(n + 1) ||
            !mWalkIslandIndices.Resize((n + 1) * sizeof(int32_t)) || !mQueue.Resize((n + 1) * sizeof(int32_t)) ||
            !mStaticTouching.Resize((n + 1) * sizeof(int32_t)) || !mWalkEdges.Resize((edges + 1) * sizeof(WalkEdge)) ||
            !mBodies.Resize((2 * n + 1) * sizeof(ktBody*)) || !mCollectQueue.Resize((2 * n + 1) * sizeof(int32_t)) ||
            !mCollectCounts.Resize((2 * n + 1) * sizeof(CollectCounts)) || !mJoints.Resize((edges + 1) * sizeof(ktIslandJoint)) ||
            !mIslands.Resize((n + 1) * sizeof(ktIsland)))
            return false;
        mWalkStale.store(false, std::memory_order_relaxed);
        mWalkEdgeEnd = 0;
        mWalkEdgeCapacity = int(edges);
        if (n > 0)
        {
            WalkJob job;
            job.mUpdate = this;
            job.mCount = mWalkCount;
            job.mGatherSleeping = mIslandEvent != nullptr;
            ktThreadPool& pool = mWorld->GetThreadPool();
            const int jobs = std::min(pool.GetThreadsCount(), (mWalkCount + kWalkChunk - 1) / kWalkChunk);
            for (int i = 0; i < jobs; i++)
                pool.AddJob(WalkWaveJob, &job);
            pool.SyncJobs();
            mWalkEdgeEnd = job.mEdgeCursor.load(std::memory_order_relaxed);
        }
        // A body made static without its row moving, or a dynamic neighbour outside the walk:
        // the order is taken again.
        if (mWalkStale.load(std::memory_order_relaxed) && attempt == 0)
            continue;
        std::fill(mWalkMarks.As<uint8_t>(), mWalkMarks.As<uint8_t>() + n, uint8_t(0));
        return true;
    }
    return true;
}

void ktIslandUpdate::WalkWaveJob(void* context, int threadIndex)
{
    (void)threadIndex;
    WalkJob* job = static_cast<WalkJob*>(context);
    ktIslandUpdate* update = job->mUpdate;
    ktBody* const* order = update->mWalkOrder.As<ktBody*>();
    WalkBody* walk = update->mWalkBodies.As<WalkBody>();
    for (int first = job->mNext.fetch_add(kWalkChunk, std::memory_order_relaxed); first < job->mCount;
         first = job->mNext.fetch_add(kWalkChunk, std::memory_order_relaxed))
    {
        const int last = std::min(first + kWalkChunk, job->mCount);
        // Every read here is a miss on a line last written on another core, and a row's edges
        // form a chain whose next link is known only once the last one has arrived. The chunk's
        // bodies, rows and chains are therefore asked for side by side, a step of every chain
        // per round, so that the misses of the chunk overlap instead of following each other.
        for (int i = first; i < last; i++)
            ktPrefetch(order[i]);
        const ktBodyGraphRow* rows[kWalkChunk];
        for (int i = first; i < last; i++)
        {
            const bool later = !job->mGatherSleeping && order[i]->HasFlags(ktBody::kSleeping);
            rows[i - first] = later ? nullptr : order[i]->GetGraphRow();
            if (!later)
                ktPrefetch(rows[i - first]);
        }
        int room = 0;
        const ktBodyGraphEdge* chains[kWalkChunk];
        for (int i = first; i < last; i++)
        {
            room += rows[i - first] ? rows[i - first]->GetEdgeCount() : 0;
            chains[i - first] = rows[i - first] ? rows[i - first]->GetFirstEdge() : nullptr;
        }
        for (bool live = true; live;)
        {
            live = false;
            for (int k = 0; k < last - first; k++)
                if (const ktBodyGraphEdge* edge = chains[k])
                {
                    ktPrefetch(edge->GetConstraint());
                    ktPrefetch(edge->GetOtherRow());
                    chains[k] = edge->GetNext();
                    live = true;
                }
        }
        int next = job->mEdgeCursor.fetch_add(room, std::memory_order_relaxed);
        for (int i = first; i < last; i++)
        {
            ktBody* body = order[i];
            if (body->IsStatic())
                update->mWalkStale.store(true, std::memory_order_relaxed);
            walk[i] = {body->GetFlags(), body->GetMassMatrix().w, next, WalkBody::kLinksLater};
            if (rows[i - first])
                next += update->GatherWalkLinks(i, next);
        }
    }
}

int ktIslandUpdate::GatherWalkLinks(int walkIndex, int first)
{
    ktBody* body = mWalkOrder.As<ktBody*>()[walkIndex];
    WalkBody& walk = mWalkBodies.As<WalkBody>()[walkIndex];
    const ktBodyGraphRow* row = body->GetGraphRow();
    const int edgeCount = row->GetEdgeCount();
    walk.mFirstEdge = first;
    walk.mEdgeCount = 0;
    // Room runs short only when the constraint count is off; the pass then finds no islands.
    if (first + edgeCount > mWalkEdgeCapacity)
    {
        mWalkStale.store(true, std::memory_order_relaxed);
        return edgeCount;
    }
    if (walk.mFlags & ktBody::kDeformable)
        return edgeCount;
    WalkEdge* out = mWalkEdges.As<WalkEdge>() + first;
    int count = 0;
    bool selfSeen = false;
    for (ktBodyGraphEdge* edge = row->GetFirstEdge(); edge && count < edgeCount; edge = edge->GetNext())
    {
        ktConstraint* constraint = edge->GetConstraint();
        // Nor does it join one, through a joint or otherwise.
        if (!LinksIsland(constraint) || edge->GetOtherBody()->HasFlags(ktBody::kDeformable))
            continue;
        const int32_t index = edge->GetOtherRow()->GetWalkIndex();
        // A dynamic body outside the walk: a wave that finds one takes the order again, and a
        // link that still leads outside is left out.
        if (index < 0 && !edge->GetOtherBody()->IsStatic())
        {
            mWalkStale.store(true, std::memory_order_relaxed);
            continue;
        }
        const bool secondSelf = index == walkIndex && selfSeen;
        selfSeen = selfSeen || index == walkIndex;
        const uint8_t bits = uint8_t((constraint->IsContact() ? WalkEdge::kContact : 0) |
                                     (constraint->IsWorldAttached() ? WalkEdge::kWorldAttached : 0) |
                                     (constraint->WantsExactSolver() ? WalkEdge::kWantsExact : 0) |
                                     (secondSelf ? WalkEdge::kSecondSelfEdge : 0) |
                                     (constraint->GetBody0() == body ? WalkEdge::kBody0 : 0));
        out[count++] = {constraint, index, RoundUpToFour(constraint->GetMaxRowCount()), bits};
    }
    walk.mEdgeCount = count;
    return edgeCount;
}

void ktIslandUpdate::PrefetchWalkEdges(int walkIndex) const
{
    // The gathered links were written by the workers, so each body's are on another core: asked
    // for a few bodies ahead of the walk, their misses overlap the walk's work.
    const WalkBody& body = mWalkBodies.As<WalkBody>()[walkIndex];
    const char* first = reinterpret_cast<const char*>(mWalkEdges.As<WalkEdge>() + body.mFirstEdge);
    const char* last = reinterpret_cast<const char*>(mWalkEdges.As<WalkEdge>() + body.mFirstEdge + body.mEdgeCount);
    for (const char* line = first; line < last; line += 64)
        ktPrefetch(line);
}

ktIslandJoint ktIslandUpdate::MakeWalkJoint(const WalkEdge& edge, int walkIndex)
{
    // The bodies by walk index until the island is placed, then by island index.
    const bool body0 = (edge.mBits & WalkEdge::kBody0) != 0;
    const int32_t other = edge.mOther;
    return {edge.mConstraint, 0, edge.mRowCount, edge.mRowCount, body0 ? walkIndex : other, body0 ? other : walkIndex, 0, 0, 0, -1, -1, 0};
}

void ktIslandUpdate::BuildIsland(int seed)
{
    const WalkBody* walk = mWalkBodies.As<WalkBody>();
    const WalkEdge* edges = mWalkEdges.As<WalkEdge>();
    ktBody* const* order = mWalkOrder.As<ktBody*>();
    uint8_t* marks = mWalkMarks.As<uint8_t>();
    const int firstBody = mBodyTotal;
    const int firstJoint = mJointTotal;
    int32_t* queue = mQueue.As<int32_t>();
    int32_t* touching = mStaticTouching.As<int32_t>();
    int head = 0, tail = 0, touchingCount = 0;
    bool rest = true, continuous = false, allAutoSleep = true;
    int heaviest = -1;
    // The island record is whole after this walk: the links between two of its bodies, which
    // the second walk lists, are counted here from the side of each one's body 0.
    int linkedJoints = 0, staticJoints = 0, rowCount = 0, staticContacts = 0;
    IslandLinks links;
    // A static body never moves, so it never keeps an island awake.
    auto resting = [&](int32_t index) { return index < 0 || (walk[index].mFlags & (ktBody::kEquilibrium | ktBody::kAutoSleep)) == (ktBody::kEquilibrium | ktBody::kAutoSleep); };

    marks[seed] = kFound;
    queue[tail++] = seed;
    while (head < tail)
    {
        if (head + kWalkLookAhead < tail)
            PrefetchWalkEdges(queue[head + kWalkLookAhead]);
        const int e = queue[head++];
        if (walk[e].mEdgeCount == WalkBody::kLinksLater)
            mWalkEdgeEnd += GatherWalkLinks(e, mWalkEdgeEnd);
        if (walk[e].mFlags & ktBody::kSleeping)
            order[e]->ClearFlags(ktBody::kSleeping);
        if (heaviest < 0 || walk[e].mMass > walk[heaviest].mMass)
            heaviest = e;
        continuous = continuous || (walk[e].mFlags & ktBody::kMeshContact);
        rest = rest && resting(e);
        allAutoSleep = allAutoSleep && (walk[e].mFlags & ktBody::kAutoSleep);
        bool touchesStatic = false;
        for (int k = 0; k < walk[e].mEdgeCount; k++)
        {
            const WalkEdge& edge = edges[walk[e].mFirstEdge + k];
            const int32_t t = edge.mOther;
            rest = rest && resting(t);
            if (t >= 0)
            {
                if (!marks[t])
                {
                    marks[t] = kFound;
                    queue[tail++] = t;
                    ktPrefetch(walk + t);
                }
                // A link to the body itself is counted at its first edge.
                if (t != e ? (edge.mBits & WalkEdge::kBody0) != 0 : (edge.mBits & WalkEdge::kSecondSelfEdge) == 0)
                {
                    linkedJoints++;
                    rowCount += edge.mRowCount;
                    links.Add(edge);
                }
                continue;
            }
            if (!touchesStatic)
                touching[touchingCount++] = e;
            touchesStatic = true;
            staticJoints++;
            rowCount += edge.mRowCount;
            staticContacts += (edge.mBits & WalkEdge::kContact) ? 1 : 0;
            links.Add(edge);
        }
    }
    // The queue holds the island's bodies in the order they were found.
    const int bodyCount = tail;
    if (rest)
    {
        // Equilibrium only damps a body's velocity: one that goes to sleep is stopped dead, or it
        // keeps a creeping velocity to report and to wake with.
        for (int i = 0; i < bodyCount; i++)
        {
            StopBody(order[queue[i]]);
            order[queue[i]]->AddFlags(ktBody::kSleeping);
        }
        return;
    }
    if (mIslandEvent)
    {
        // The host sees the bodies in the order they were found, in the place the second walk
        // fills later.
        ktBody** found = mBodies.As<ktBody*>() + firstBody;
        for (int i = 0; i < bodyCount; i++)
            found[i] = order[queue[i]];
        const ktIslandHandle handle = {mWorld->GetHandle(), bodyCount, int32_t(sizeof(ktBody*)), found};
        if (mIslandEvent(mWorld->GetHandle(), &handle, bodyCount) == 0)
            return;
    }

    // The roots of the second walk wait in the island's part of its queue, which has a place for
    // every body of the island and its sentinel.
    int32_t* roots = mCollectQueue.As<int32_t>() + firstBody;
    int rootCount = 0;
    if (touchingCount > 0)
    {
        for (int i = 0; i < touchingCount; i++)
        {
            marks[touching[i]] |= kQueued;
            roots[rootCount++] = touching[i];
        }
    }
    else
    {
        marks[heaviest] |= kQueued;
        roots[rootCount++] = heaviest;
    }
    if (continuous)
        rowCount += kContinuousContactRows * staticContacts;
    mCollectCounts.As<CollectCounts>()[firstBody] = {rootCount, staticJoints, allAutoSleep ? 1 : 0};

    int32_t flags = 0;
    if (links.mWorldAttached && mWorld->GetSolverModel() != 0)
        flags |= ktIsland::kWorldJointsFirst;
    if (continuous)
        flags |= ktIsland::kContinuous;
    if (links.Exact())
        flags |= ktIsland::kExact;
    mIslands.As<ktIsland>()[mIslandCount++] = {bodyCount + 1, firstBody, staticJoints + linkedJoints, firstJoint, rowCount, -1, flags};
    // The second walk places the bodies over the first walk's list, behind the sentinel.
    mBodyTotal = firstBody + bodyCount + 1;
    mJointTotal = firstJoint + staticJoints + linkedJoints;
}

void ktIslandUpdate::CollectIsland(const ktIsland& island)
{
    const WalkBody* walk = mWalkBodies.As<WalkBody>();
    const WalkEdge* edges = mWalkEdges.As<WalkEdge>();
    ktBody* const* order = mWalkOrder.As<ktBody*>();
    uint8_t* marks = mWalkMarks.As<uint8_t>();
    int32_t* islandIndices = mWalkIslandIndices.As<int32_t>();
    ktBody** bodies = GetBodies(island);
    ktIslandJoint* joints = GetJoints(island);
    int32_t* queue = mCollectQueue.As<int32_t>() + island.mFirstBody;
    const CollectCounts counts = mCollectCounts.As<CollectCounts>()[island.mFirstBody];
    bodies[0] = mGraph->GetSentinelBody();
    // The links to static bodies come first, by the roots, which are the bodies that touch a
    // static body in the order the first walk found them.
    int jointCount = 0;
    for (int r = 0; r < counts.mRootCount && jointCount < counts.mStaticJoints; r++)
    {
        const int body = queue[r];
        for (int k = 0; k < walk[body].mEdgeCount; k++)
        {
            const WalkEdge& edge = edges[walk[body].mFirstEdge + k];
            if (edge.mOther < 0)
                joints[jointCount++] = MakeWalkJoint(edge, body);
        }
    }
    int head = 0, tail = counts.mRootCount;
    int index = 1;
    while (head < tail)
    {
        if (head + kWalkLookAhead < tail)
            PrefetchWalkEdges(queue[head + kWalkLookAhead]);
        const int body = queue[head++];
        marks[body] |= kPlaced;
        islandIndices[body] = index;
        bodies[index++] = order[body];
        for (int k = 0; k < walk[body].mEdgeCount; k++)
        {
            const WalkEdge& edge = edges[walk[body].mFirstEdge + k];
            const int32_t other = edge.mOther;
            // Links to static bodies came with the first walk. A link between two bodies joins
            // the list when the first of them is placed; one to the body itself, at its first edge.
            const bool listed = other < 0 || (other == body ? (edge.mBits & WalkEdge::kSecondSelfEdge) != 0 : (marks[other] & kPlaced) != 0);
            if (listed)
                continue;
            joints[jointCount++] = MakeWalkJoint(edge, body);
            if (!(marks[other] & kQueued))
            {
                marks[other] |= kQueued;
                queue[tail++] = other;
            }
        }
    }
    for (int j = 0; j < jointCount; j++)
    {
        joints[j].mBody0 = joints[j].mBody0 < 0 ? 0 : islandIndices[joints[j].mBody0];
        joints[j].mBody1 = joints[j].mBody1 < 0 ? 0 : islandIndices[joints[j].mBody1];
    }
}

bool ktIslandUpdate::ReserveSolverMemory(int rowCount, int bodyCount)
{
    // Everything here is filled anew each step, so a growth keeps nothing: it neither copies the
    // old block nor holds both at once.
    if (!mRows.ResizeScratch((size_t(rowCount) + kStaticRows) * sizeof(ktJacobianRow)) ||
        !mJointLanes.ResizeScratch(size_t(mJointTotal) * sizeof(int32_t)) ||
        !mBodyForces.ResizeScratch((size_t(bodyCount) + 8) * sizeof(ktIslandBodyForce)))
        return false;
    ktJacobianRow* rows = mRows.As<ktJacobianRow>();
    for (int i = 0; i < kStaticRows; i++)
    {
        rows[i] = ktJacobianRow{};
        rows[i].mForce = 1.0f;
    }
    mRowBase = rows + kStaticRows;
    // The lane pool takes what the last step's solves asked for; without it a solve sweeps on
    // its rows alone, so a failed growth only costs speed.
    mLanes.ResizeScratch(mLaneDemand.load(std::memory_order_relaxed));
    mLaneClaimed.store(0, std::memory_order_relaxed);
    mLaneDemand.store(0, std::memory_order_relaxed);
    return true;
}

int ktIslandUpdate::BuildIslandJointRows(ktIsland& island, int pass, int islandFirstRow, int startRow, float timestep,
                                         int threadIndex, ktBody* const* completeBodies, bool simd)
{
    // A zero step solves impulses: its inverse step is 0, so there is nothing to warm-start and no
    // external force acts within it, on either device.
    const float d = timestep > 0.0f ? 1.0f : 0.0f;
    ktRowDescriptor descriptor;
    ktJacobianRow* rows = mRowBase + islandFirstRow;
    ktIslandJoint* joints = GetJoints(island);
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    int c = startRow;
    for (int j = 0; j < island.mJointCount; j++)
    {
        ktPrefetchJoint(joints, j, island.mJointCount, true);
        ktIslandJoint& joint = joints[j];
        ktConstraint* constraint = joint.mConstraint;
        // Pass 0 builds the joints attached to the world, pass 1 the others, pass -1 all of them.
        if (pass >= 0 && int(constraint->IsWorldAttached()) != 1 - pass)
            continue;
        // The entry still holds the rows reserved at collection; a builder gets no more than those.
        const int maxRows = std::min(constraint->GetMaxRowCount(), joint.mRowCount);
        descriptor.Reset(maxRows, mWorld, threadIndex, timestep);
        descriptor.mInvTimestep = timestep > kMinTimestep ? 1.0f / timestep : 0.0f;
        // Builders may leave fields of their rows alone; none is read undefined.
        for (int k = 0; k < maxRows; k++)
        {
            descriptor.mJacobian[k] = {zero, zero, zero, zero};
            descriptor.mTargetAcceleration[k] = 0.0f;
            descriptor.mSoftness[k] = 0.0f;
            descriptor.mParamA[k] = descriptor.mParamB[k] = descriptor.mParamC[k] = 0.0f;
            descriptor.mFixedAcceleration[k] = 0;
        }
        ktBody* body0 = constraint->GetBody0();
        ktBody* body1 = constraint->GetBody1();
        // The mark is for host code that places a body while its joint builds, which a contact's
        // builder never calls. Static bodies are shared by islands solved at once, so only
        // dynamic ones take it. A contact's builder, taking none, leaves its bodies' lines shared
        // by the cores that read them, with no write to pass them back and forth.
        const bool mark0 = !constraint->IsContact() && !body0->IsStatic();
        const bool mark1 = !constraint->IsContact() && !body1->IsStatic();
        if (mark0)
            body0->AddFlags(ktBody::kSolverMark);
        if (mark1)
            body1->AddFlags(ktBody::kSolverMark);
        const int n = std::clamp(constraint->BuildRows(descriptor), 0, maxRows);
        if (mark0)
            body0->ClearFlags(ktBody::kSolverMark);
        if (mark1)
            body1->ClearFlags(ktBody::kSolverMark);

        joint.mFirstRow = c;
        joint.mRowCount = n;
        joint.mActiveRowCount = n;
        joint.mBody0 = body0->IsStatic() ? 0 : body0->GetIslandIndex();
        joint.mBody1 = body1->IsStatic() ? 0 : body1->GetIslandIndex();
        for (int k = 0; k < n; k++)
        {
            ktJacobianRow& row = rows[c + k];
            const ktJacobianPair& jacobian = descriptor.mJacobian[k];
            const ktRowBound& bound = descriptor.mBound[k];
            row.mLinear0 = ktVector(jacobian.mLinear0.x, jacobian.mLinear0.y, jacobian.mLinear0.z, 0.0f);
            row.mAngular0 = ktVector(jacobian.mAngular0.x, jacobian.mAngular0.y, jacobian.mAngular0.z, 0.0f);
            row.mLinear1 = ktVector(jacobian.mLinear1.x, jacobian.mLinear1.y, jacobian.mLinear1.z, 0.0f);
            row.mAngular1 = ktVector(jacobian.mAngular1.x, jacobian.mAngular1.y, jacobian.mAngular1.z, 0.0f);
            row.mLower = bound.mLower;
            row.mUpper = bound.mUpper;
            row.mForceOutput = bound.mForceOutput;
            row.mTargetAcceleration = descriptor.mTargetAcceleration[k];
            row.mRegulariser = descriptor.mSoftness[k];
            row.mParamA = descriptor.mParamA[k];
            row.mParamB = descriptor.mParamB[k];
            row.mParamC = descriptor.mParamC[k];
            row.mFixedAcceleration = descriptor.mFixedAcceleration[k];
            row.mForce = 0.0f;
            row.mResidual = 0.0f;
            row.mSearchDirection = 0.0f;
            // A bound row outside the joint's rows would scale by an unrelated row: it counts as none.
            const int32_t local = bound.mBoundRow;
            row.mBoundRow = (local >= 0 && local < n) ? c + local : -std::clamp(-local, 1, kStaticRows) - islandFirstRow;
        }
        if (completeBodies && simd)
            CompleteJointRows<true>(joint, rows, completeBodies, d);
        else if (completeBodies)
            CompleteJointRows<false>(joint, rows, completeBodies, d);
        c += n;
        c = RoundUpToFour(c);
    }
    return c;
}

namespace
{
ktIslandRest MakeIslandRest(int32_t dynamicCount, bool allAutoSleep)
{
    return {dynamicCount, allAutoSleep, (dynamicCount > 2 || allAutoSleep) ? kRestDamping : kLightRestDamping};
}
}

ktIslandRest ktIslandUpdate::GetIslandRest(const ktIsland& island) const
{
    ktBody* const* bodies = GetBodies(island);
    int32_t dynamicCount = 0;
    bool allAutoSleep = true;
    for (int i = 1; i < island.mBodyCount; i++)
        if (!bodies[i]->IsStatic())
        {
            dynamicCount++;
            allAutoSleep = allAutoSleep && bodies[i]->HasFlags(ktBody::kAutoSleep);
        }
    return MakeIslandRest(dynamicCount, allAutoSleep);
}

ktIslandRest ktIslandUpdate::GetWalkedIslandRest(const ktIsland& island) const
{
    // The walk's copy holds every body as the pass began, all of them dynamic, unless the
    // gather found the graph changing under it twice; only the host's island event can change
    // a mass or an auto-sleep flag since.
    if (mIslandEvent || mWalkStale.load(std::memory_order_relaxed))
        return GetIslandRest(island);
    return MakeIslandRest(island.mBodyCount - 1, mCollectCounts.As<CollectCounts>()[island.mFirstBody].mAutoSleep != 0);
}

void ktIslandMotion::Merge(const ktIslandMotion& other)
{
    mMaxForce = std::max(mMaxForce, other.mMaxForce);
    mMaxTorque = std::max(mMaxTorque, other.mMaxTorque);
    mMaxVelocity = std::max(mMaxVelocity, other.mMaxVelocity);
    mMaxOmega = std::max(mMaxOmega, other.mMaxOmega);
    mMinCounter = std::min(mMinCounter, other.mMinCounter);
    mAllEquilibrium = mAllEquilibrium && other.mAllEquilibrium;
}

ktIslandMotion ktIslandUpdate::IntegrateBody(ktBody* body, float damping, float timestep) const
{
    ktIslandMotion motion = {0.0f, 0.0f, 0.0f, 0.0f, INT_MAX, true};
    if (body->IsStatic())
        return motion;
    const float acceleration2 = mWorld->GetFreezeAccelerationThreshold2();
    const float velocity2 = mWorld->GetFreezeVelocityThreshold2();
    body->IntegrateVelocity(timestep);
    const float f = body->GetForceAcc().LengthSquared();
    const float t = body->GetTorqueAcc().LengthSquared();
    const float v = body->GetVelocity().LengthSquared();
    const float w = body->GetOmega().LengthSquared();
    motion = {f, t, v, w, body->GetSleepCounter(), true};
    // The flags change by locked operations, which wait for every store before them: only a
    // body whose flag changes pays for one.
    const bool equilibrium = body->HasFlags(ktBody::kEquilibrium);
    if (f < acceleration2 && t < acceleration2 && v < velocity2 && w < velocity2)
    {
        body->SetVelocity(body->GetVelocity() * damping);
        body->SetOmega(body->GetOmega() * damping);
        if (!equilibrium)
            body->AddFlags(ktBody::kEquilibrium);
    }
    else
    {
        if (equilibrium)
            body->ClearFlags(ktBody::kEquilibrium);
        motion.mAllEquilibrium = false;
    }
    return motion;
}

void ktIslandUpdate::IntegrateIsland(ktIsland& island, float tolerance, float timestep, int threadIndex, bool commit)
{
    (void)tolerance;
    ktBody** bodies = GetBodies(island);
    const ktIslandRest rest = GetIslandRest(island);
    ktIslandMotion motion = {0.0f, 0.0f, 0.0f, 0.0f, INT_MAX, true};
    for (int i = 1; i < island.mBodyCount; i++)
        motion.Merge(IntegrateBody(bodies[i], rest.mDamping, timestep));
    if (!commit)
        return;
    for (int i = 1; i < island.mBodyCount; i++)
        if (!bodies[i]->IsStatic())
            bodies[i]->CommitTransform(timestep, threadIndex);
    ApplySleepRules(island, rest, motion, timestep);
}

void ktIslandUpdate::ApplySleepRules(ktIsland& island, const ktIslandRest& rest, const ktIslandMotion& motion, float timestep)
{
    ktBody** bodies = GetBodies(island);
    if (!rest.mAllAutoSleep || rest.mDynamicCount == 0)
        return;

    auto stopAll = [&](bool markEquilibrium) {
        for (int i = 1; i < island.mBodyCount; i++)
        {
            ktBody* body = bodies[i];
            if (body->IsStatic())
                continue;
            if (markEquilibrium)
                body->AddFlags(ktBody::kEquilibrium);
            StopBody(body);
        }
    };
    if (motion.mAllEquilibrium)
    {
        stopAll(false);
        return;
    }
    auto within = [&](const ktSleepLevel& level) {
        return motion.mMaxForce < level.mMaxForce2 && motion.mMaxTorque < level.mMaxTorque2 && motion.mMaxVelocity < level.mMaxVelocity2 &&
               motion.mMaxOmega < level.mMaxOmega2;
    };
    const int lastLevel = ktWorld::kSleepLevelCount - 1;
    if (!within(mWorld->GetSleepLevel(lastLevel)))
    {
        for (int i = 1; i < island.mBodyCount; i++)
            bodies[i]->SetSleepCounter(0);
        return;
    }
    int level = 0;
    while (level < lastLevel && !within(mWorld->GetSleepLevel(level)))
        level++;
    const double counted = std::floor(double(timestep) * double(motion.mMinCounter) * 60.0);
    if (double(mWorld->GetSleepLevel(level).mSteps) >= counted)
    {
        for (int i = 1; i < island.mBodyCount; i++)
            bodies[i]->SetSleepCounter(motion.mMinCounter + 1);
    }
    else
        stopAll(true);
}
