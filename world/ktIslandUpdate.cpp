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

/// A static body never moves, so it never keeps an island awake.
bool IsResting(const ktBody* body)
{
    return body->IsStatic() || body->HasFlags(ktBody::kEquilibrium | ktBody::kAutoSleep);
}

int IslandKey(const ktIsland& island)
{
    return (((island.mFlags & ktIsland::kWorldJointsFirst) ? 1 : 0) << 29 | ((island.mFlags & ktIsland::kExact) ? 1 : 0) << 28) +
           island.mJointCount;
}
}

/// The record the island jobs share: islands are taken one at a time by an atomic increment.
struct ktIslandUpdate::SolveJob
{
    ktIslandUpdate* mUpdate;
    float mTimestep;
    int mIslandCount;
    int mFirstIsland;
    std::atomic<int> mNext{0};
};

ktIslandUpdate::ktIslandUpdate(ktWorld* world, ktMemoryAllocator* allocator) : mWorld(world)
{
    for (ktGrowBuffer* buffer : {&mIslands, &mBodies, &mJoints, &mBodyForces, &mRows, &mQueue, &mStaticTouching})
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

    // Every body is queued at most once per pass, so the scratch lists hold a pointer per graph row.
    const size_t scratch = (size_t(graph.GetRowCount()) + 1) * sizeof(ktBody*);
    bool complete = mQueue.Resize(scratch) && mStaticTouching.Resize(scratch);
    ktBody* sentinel = graph.GetSentinelBody();
    if (complete && sentinel)
    {
        sentinel->SetIslandIndex(0);
        sentinel->SetIslandStamp(s);
        for (ktBodyGraphRow* row = graph.GetLastRow(); row && complete; row = row->GetPrev())
        {
            ktBody* body = row->GetBody();
            if (body->IsStatic())
                break;
            const bool idle = (body->GetFlags() & (ktBody::kFrozen | ktBody::kNew | ktBody::kSleeping)) != 0;
            if (body->GetIslandStamp() < s - 1 && !idle)
                complete = BuildIsland(body);
            body->ClearFlags(ktBody::kNew);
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
    const int pooledFirst = mWorld->GetMultiThreadSolverOnSingleIsland() ? PartitionPooledIslands() : mIslandCount;
    SolveIslands(0, pooledFirst, timestep);
    if (pooledFirst < mIslandCount)
    {
        const int count = mIslandCount - pooledFirst;
        const bool pooled = mWorld->GetSimdFlag() ? mParallelSolver.SolveSimd(*this, pooledFirst, count, timestep)
                                                  : mParallelSolver.Solve(*this, pooledFirst, count, timestep);
        if (!pooled)
            SolveIslands(pooledFirst, count, timestep);
    }
    const unsigned t2 = mWorld->ReadClock();
    mWorld->SetTickCounter(kTicksIslandSolve, t2 - t1);
    mWorld->SetTickCounter(kTicksDynamicsPass, t2 - t0);
    return complete;
}

void ktIslandUpdate::SolveIslands(int firstIsland, int islandCount, float timestep)
{
    if (islandCount <= 0)
        return;
    SolveJob job;
    job.mUpdate = this;
    job.mTimestep = timestep;
    job.mIslandCount = islandCount;
    job.mFirstIsland = firstIsland;
    // No more jobs than islands: a job takes islands until none is left, so the others would
    // only wake workers to find nothing.
    ktThreadPool& pool = mWorld->GetThreadPool();
    const int jobs = std::min(pool.GetThreadsCount(), islandCount);
    for (int i = 0; i < jobs; i++)
        pool.AddJob(SolveIslandsJob, &job);
    pool.SyncJobs();
}

void ktIslandUpdate::SolveIslandsJob(void* context, int threadIndex)
{
    SolveJob* job = static_cast<SolveJob*>(context);
    ktIslandUpdate* update = job->mUpdate;
    ktIsland* islands = update->mIslands.As<ktIsland>() + job->mFirstIsland;
    const bool simd = update->mWorld->GetSimdFlag();
    for (int i = job->mNext.fetch_add(1, std::memory_order_relaxed); i < job->mIslandCount;
         i = job->mNext.fetch_add(1, std::memory_order_relaxed))
    {
        if (simd)
            update->StepIslandSimd(islands[i], job->mTimestep, threadIndex);
        else
            update->StepIsland(islands[i], job->mTimestep, threadIndex);
    }
}

bool ktIslandUpdate::AppendBody(ktBody* body)
{
    if (!mBodies.Resize((size_t(mBodyTotal) + 1) * sizeof(ktBody*)))
        return false;
    mBodies.As<ktBody*>()[mBodyTotal++] = body;
    return true;
}

bool ktIslandUpdate::AppendJoint(ktConstraint* constraint, int rowCount)
{
    if (!mJoints.Resize((size_t(mJointTotal) + 1) * sizeof(ktIslandJoint)))
        return false;
    constraint->SetIslandJointIndex(mJointTotal);
    mJoints.As<ktIslandJoint>()[mJointTotal++] = {constraint, 0, rowCount, rowCount, 0, 0, 0, 0, 0, -1, -1};
    return true;
}

bool ktIslandUpdate::BuildIsland(ktBody* seed)
{
    const uint32_t s = mIslandStamp;
    const int firstBody = mBodyTotal;
    const int firstJoint = mJointTotal;
    ktBody** queue = mQueue.As<ktBody*>();
    ktBody** touching = mStaticTouching.As<ktBody*>();
    int head = 0, tail = 0, touchingCount = 0;
    bool rest = true, continuous = false, ok = true;
    ktBody* heaviest = nullptr;

    seed->SetIslandStamp(s - 1);
    queue[tail++] = seed;
    while (head < tail && ok)
    {
        ktBody* e = queue[head++];
        ok = AppendBody(e);
        e->ClearFlags(ktBody::kSleeping);
        if (!heaviest || e->GetMassMatrix().w > heaviest->GetMassMatrix().w)
            heaviest = e;
        continuous = continuous || e->HasFlags(ktBody::kMeshContact);
        rest = rest && IsResting(e);
        bool touchesStatic = false;
        for (ktBodyGraphEdge* edge = e->GetGraphRow()->GetFirstEdge(); edge && ok; edge = edge->GetNext())
        {
            ktConstraint* constraint = edge->GetConstraint();
            if (!LinksIsland(constraint))
                continue;
            ktBody* t = edge->GetOtherBody();
            rest = rest && IsResting(t);
            const bool seen = t->GetIslandStamp() >= s - 1;
            if (!seen)
                t->SetIslandStamp(s - 1);
            if (!t->IsStatic())
            {
                if (!seen)
                    queue[tail++] = t;
                continue;
            }
            if (!touchesStatic)
                touching[touchingCount++] = e;
            touchesStatic = true;
            ok = AppendJoint(constraint, RoundUpToFour(constraint->GetMaxRowCount()));
        }
    }
    const int bodyCount = mBodyTotal - firstBody;
    ktBody** found = mBodies.As<ktBody*>() + firstBody;

    bool skip = !ok;
    if (ok && rest)
    {
        for (int i = 0; i < bodyCount; i++)
            found[i]->AddFlags(ktBody::kSleeping);
        skip = true;
    }
    else if (ok && mIslandEvent)
    {
        const ktIslandHandle handle = {mWorld->GetHandle(), bodyCount, int32_t(sizeof(ktBody*)), found};
        skip = mIslandEvent(mWorld->GetHandle(), &handle, bodyCount) == 0;
    }
    if (skip)
    {
        // Bodies already queued when memory ran out wait for the next pass like the others.
        for (int i = 0; i < bodyCount; i++)
            found[i]->SetIslandStamp(s);
        for (int i = head; i < tail; i++)
            queue[i]->SetIslandStamp(s);
        mBodyTotal = firstBody;
        mJointTotal = firstJoint;
        return ok;
    }

    int rootCount = 0;
    int rowCount = 0;
    if (touchingCount > 0)
    {
        for (int i = 0; i < touchingCount; i++)
        {
            touching[i]->SetIslandStamp(s);
            queue[rootCount++] = touching[i];
        }
        ktIslandJoint* joints = mJoints.As<ktIslandJoint>();
        for (int j = firstJoint; j < mJointTotal; j++)
        {
            joints[j].mConstraint->SetIslandStamp(s);
            rowCount += joints[j].mRowCount;
            if (continuous && joints[j].mConstraint->IsContact())
                rowCount += kContinuousContactRows;
        }
    }
    else
    {
        heaviest->SetIslandStamp(s);
        queue[rootCount++] = heaviest;
    }
    mBodyTotal = firstBody;
    if (!CollectIsland(rootCount, firstJoint, rowCount, continuous, mGraph->GetSentinelBody()))
    {
        mBodyTotal = firstBody;
        mJointTotal = firstJoint;
        return false;
    }
    return true;
}

bool ktIslandUpdate::CollectIsland(int rootCount, int firstJoint, int rowCount, bool continuous, ktBody* sentinel)
{
    const uint32_t s = mIslandStamp;
    const int firstBody = mBodyTotal;
    if (!AppendBody(sentinel))
        return false;
    ktBody** queue = mQueue.As<ktBody*>();
    int head = 0, tail = rootCount;
    int index = 1;
    while (head < tail)
    {
        ktBody* body = queue[head++];
        body->SetIslandIndex(index++);
        if (!AppendBody(body))
            return false;
        for (ktBodyGraphEdge* edge = body->GetGraphRow()->GetFirstEdge(); edge; edge = edge->GetNext())
        {
            ktConstraint* constraint = edge->GetConstraint();
            if (!LinksIsland(constraint))
                continue;
            if (constraint->GetIslandStamp() != s)
            {
                constraint->SetIslandStamp(s);
                const int rows = RoundUpToFour(constraint->GetMaxRowCount());
                if (!AppendJoint(constraint, rows))
                    return false;
                rowCount += rows;
            }
            ktBody* other = edge->GetOtherBody();
            if (!other->IsStatic() && other->GetIslandStamp() != s)
            {
                other->SetIslandStamp(s);
                queue[tail++] = other;
            }
        }
    }
    if (index == 1)
        return true;

    bool worldJoint = false, exact = false;
    int contacts = 0;
    const ktIslandJoint* joints = mJoints.As<ktIslandJoint>();
    for (int j = firstJoint; j < mJointTotal; j++)
    {
        const ktConstraint* constraint = joints[j].mConstraint;
        worldJoint = worldJoint || constraint->IsWorldAttached();
        exact = exact || constraint->WantsExactSolver();
        contacts += constraint->IsContact() ? 1 : 0;
    }
    for (int j = firstJoint; j < mJointTotal && exact; j++)
    {
        const ktConstraint* constraint = joints[j].mConstraint;
        if (constraint->WantsExactSolver() && !constraint->IsContact() &&
            static_cast<const ktBilateralJoint*>(constraint)->GetSolverRequest() < contacts)
            exact = false;
    }
    if (!mIslands.Resize((size_t(mIslandCount) + 1) * sizeof(ktIsland)))
        return false;
    int32_t flags = 0;
    if (worldJoint && mWorld->GetSolverModel() != 0)
        flags |= ktIsland::kWorldJointsFirst;
    if (continuous)
        flags |= ktIsland::kContinuous;
    if (exact)
        flags |= ktIsland::kExact;
    mIslands.As<ktIsland>()[mIslandCount++] = {index, firstBody, mJointTotal - firstJoint, firstJoint, rowCount, -1, flags};
    return true;
}

bool ktIslandUpdate::ReserveSolverMemory(int rowCount, int bodyCount)
{
    if (!mRows.Resize((size_t(rowCount) + kStaticRows) * sizeof(ktJacobianRow)) ||
        !mBodyForces.Resize((size_t(bodyCount) + 8) * sizeof(ktIslandBodyForce)))
        return false;
    ktJacobianRow* rows = mRows.As<ktJacobianRow>();
    for (int i = 0; i < kStaticRows; i++)
    {
        rows[i] = ktJacobianRow{};
        rows[i].mForce = 1.0f;
    }
    mRowBase = rows + kStaticRows;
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
        // Static bodies are shared by islands solved at once, so only dynamic ones take the mark.
        if (!body0->IsStatic())
            body0->AddFlags(ktBody::kSolverMark);
        if (!body1->IsStatic())
            body1->AddFlags(ktBody::kSolverMark);
        const int n = std::clamp(constraint->BuildRows(descriptor), 0, maxRows);
        if (!body0->IsStatic())
            body0->ClearFlags(ktBody::kSolverMark);
        if (!body1->IsStatic())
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

ktIslandRest ktIslandUpdate::GetIslandRest(const ktIsland& island) const
{
    ktBody* const* bodies = GetBodies(island);
    ktIslandRest rest = {0, true, 0.0f};
    for (int i = 1; i < island.mBodyCount; i++)
        if (!bodies[i]->IsStatic())
        {
            rest.mDynamicCount++;
            rest.mAllAutoSleep = rest.mAllAutoSleep && bodies[i]->HasFlags(ktBody::kAutoSleep);
        }
    rest.mDamping = (rest.mDynamicCount > 2 || rest.mAllAutoSleep) ? kRestDamping : kLightRestDamping;
    return rest;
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
    if (f < acceleration2 && t < acceleration2 && v < velocity2 && w < velocity2)
    {
        body->SetVelocity(body->GetVelocity() * damping);
        body->SetOmega(body->GetOmega() * damping);
        body->AddFlags(ktBody::kEquilibrium);
    }
    else
    {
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

    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    auto stopAll = [&](bool markEquilibrium) {
        for (int i = 1; i < island.mBodyCount; i++)
        {
            ktBody* body = bodies[i];
            if (body->IsStatic())
                continue;
            if (markEquilibrium)
                body->AddFlags(ktBody::kEquilibrium);
            body->SetVelocity(zero);
            body->SetOmega(zero);
            body->SetNetForce(zero);
            body->SetNetTorque(zero);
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
