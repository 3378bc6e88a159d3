#include "world/ktIslandUpdate.h"

#include "world/ktBody.h"
#include "world/ktConstraint.h"
#include "world/ktSolverLanes.h"
#include "world/ktSolverRowMath.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <cmath>

namespace
{
const ktVector kZero(0.0f, 0.0f, 0.0f, 0.0f);

int PassCount(const ktWorld* world)
{
    return ktIslandUpdate::IterativePassCount(world ? world->GetSolverModel() : 1);
}

/// R^T diag(I) R applied to the vector: the body's world inertia.
ktVector WorldInertiaTimes(const ktBody* body, const ktVector& v)
{
    const ktMatrix& matrix = body->GetMatrix();
    const ktVector local = matrix.UnrotateVector(v);
    const ktVector& mass = body->GetMassMatrix();
    const ktVector scaled(local.x * mass.x, local.y * mass.y, local.z * mass.z, 0.0f);
    return matrix.RotateVector(scaled);
}

ktLaneRun GetSweepRun(const ktIslandJoint* joints, const ktIslandJoint* sweep)
{
    ktLaneRun run;
    run.mCount = sweep[0].mSweepRun;
    for (int i = 0; i < run.mCount; i++)
        run.mJoints[i] = &joints[sweep[i].mSweepJoint];
    run.mRows = ktLaneRunRows(run);
    return run;
}

/// The rows of the joint that may only push: a contact's normal rows, which come first and take
/// no bound row. 0 for every other joint.
int PushOnlyRows(const ktIslandJoint& joint, const ktJacobianRow* rows)
{
    if (!ktFirstContactPoint(joint.mConstraint))
        return 0;
    const ktJacobianRow* jointRows = rows + joint.mFirstRow;
    int count = 0;
    while (count < joint.mRowCount && jointRows[count].mBoundRow < 0)
        count++;
    return count;
}

ktVector WorldInertiaTimesSimd(const ktBody* body, const ktVector& v)
{
    const ktMatrix& matrix = body->GetMatrix();
    const ktVector local = matrix.UnrotateVectorSimd(v);
    const ktVector scaled(_mm_and_ps(_mm_mul_ps(local.ToSimd(), body->GetMassMatrix().ToSimd()), ktSimdXyzMask.Load()));
    return matrix.RotateVectorSimd(scaled);
}
}

// Each joint, in list order, joins the first level after the levels of the joints before it that
// share a dynamic body with it that has room for it (looking a few levels ahead, else a new level
// at the end); the sweep takes the levels in turn. Every body therefore meets its joints in list
// order, and since a row reads and writes only its own joint's rows and its two bodies' records,
// the sweep finds exactly the forces of the list order. Levels are relaxed one after the other,
// each one or two chains of rows that wait on the records the row before left, so the fewer and
// the fuller the levels, the shorter the sweep.
void ktIslandUpdate::FindSweepOrder(ktIslandJoint* joints, int jointCount, ktBody* const* bodies)
{
    // A body's sweep level is the last level that holds one of its joints. The sentinel stands for
    // the static bodies, whose records no row reads back; it is shared by the islands solved at
    // once, so it is never written. While the levels fill, the entry of index l holds level l's
    // joint count (mSweepRun) and list (mSweepHead), and each joint its level (mSweepJoint);
    // levels are no more than the joints placed before, so level l's entry exists.
    constexpr int kLookAhead = 16;
    for (int j = 0; j < jointCount; j++)
    {
        if (joints[j].mBody0)
            bodies[joints[j].mBody0]->SetSweepLevel(-1);
        if (joints[j].mBody1)
            bodies[joints[j].mBody1]->SetSweepLevel(-1);
        joints[j].mSweepHead = -1;
        joints[j].mSweepRun = 0;
    }
    int levelCount = 0;
    for (int j = 0; j < jointCount; j++)
    {
        const int b0 = joints[j].mBody0, b1 = joints[j].mBody1;
        const int after = 1 + std::max(b0 ? bodies[b0]->GetSweepLevel() : -1, b1 ? bodies[b1]->GetSweepLevel() : -1);
        int level = after;
        while (level < levelCount && level < after + kLookAhead && joints[level].mSweepRun == kMaxSweepLevel)
            level++;
        if (level < levelCount && joints[level].mSweepRun == kMaxSweepLevel)
            level = levelCount;
        if (level == levelCount)
            levelCount++;
        joints[level].mSweepRun++;
        if (b0)
            bodies[b0]->SetSweepLevel(level);
        if (b1)
            bodies[b1]->SetSweepLevel(level);
        joints[j].mSweepJoint = level;
    }
    // Each level's list, in list order.
    for (int j = jointCount - 1; j >= 0; j--)
    {
        ktIslandJoint& head = joints[joints[j].mSweepJoint];
        joints[j].mSweepNext = head.mSweepHead;
        head.mSweepHead = j;
    }
    // The placing writes entries at or after the level it reads: a level starts at no fewer joints
    // than levels before it.
    int position = 0;
    for (int l = 0; l < levelCount; l++)
    {
        const int first = position;
        for (int j = joints[l].mSweepHead; j >= 0; j = joints[j].mSweepNext)
        {
            joints[position].mSweepJoint = j;
            joints[position].mSweepRun = 0;
            joints[position].mSweepPair = 0;
            position++;
        }
        const int count = position - first;
        if (count <= kMaxSweepRun)
        {
            joints[first].mSweepRun = count;
            continue;
        }
        // Split evenly, so that neither run is a joint alone, which keeps its rows and no lanes.
        const int half = (count + 1) / 2;
        joints[first].mSweepRun = half;
        joints[first].mSweepPair = 1;
        joints[first + half].mSweepRun = count - half;
    }
}

void ktIslandUpdate::SolveIterative(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveIterativeForm<false>(island, firstRow, tolerance, timestep, threadIndex);
}

void ktIslandUpdate::SolveIterativeSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveIterativeForm<true>(island, firstRow, tolerance, timestep, threadIndex);
}

void ktIslandUpdate::SplitSweepRuns(ktIslandJoint* joints, int jointCount)
{
    for (int j = 0; j < jointCount; j++)
    {
        joints[j].mSweepRun = 1;
        joints[j].mSweepPair = 0;
    }
}

size_t ktIslandUpdate::LaneBytes(int laneCount, int blockCount)
{
    return size_t(laneCount) * kLaneBytesPerRow + size_t(blockCount) * sizeof(ktLaneBlock);
}

ktJacobianLaneRow* ktIslandUpdate::ClaimLanes(int laneCount, int blockCount)
{
    const size_t bytes = LaneBytes(laneCount, blockCount);
    // Acquire pairs with the release of a claim given back below: the rows its solve wrote
    // happen before this solve writes them again.
    const size_t offset = mLaneClaimed.fetch_add(bytes, std::memory_order_acq_rel);
    // The pool's demand is the furthest any claim reached, a failed one included.
    size_t reach = mLaneDemand.load(std::memory_order_relaxed);
    while (reach < offset + bytes && !mLaneDemand.compare_exchange_weak(reach, offset + bytes, std::memory_order_relaxed))
    {
    }
    if (bytes > mLanes.GetCapacity() || offset > mLanes.GetCapacity() - bytes)
    {
        ReleaseLaneRange(offset, bytes);
        return nullptr;
    }
    return static_cast<ktJacobianLaneRow*>(mLanes.At(offset));
}

void ktIslandUpdate::ReleaseLanes(void* claim, size_t bytes)
{
    ReleaseLaneRange(size_t(static_cast<char*>(claim) - static_cast<char*>(mLanes.At(0))), bytes);
}

void ktIslandUpdate::ReleaseLaneRange(size_t offset, size_t bytes)
{
    // Only the last claim can be given back; one below others stays taken until the next step.
    size_t end = offset + bytes;
    mLaneClaimed.compare_exchange_strong(end, offset, std::memory_order_acq_rel, std::memory_order_relaxed);
}

int ktIslandUpdate::CountSweepLanes(const ktIslandJoint* joints, int jointCount, int* outBlocks)
{
    int count = 0, blocks = 0;
    for (int j = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const int rows = GetSweepRun(joints, joints + j).mRows;
        count += rows;
        blocks += rows ? 1 : 0;
    }
    if (outBlocks)
        *outBlocks = blocks;
    return count;
}

void ktIslandUpdate::FillSweepLanes(const ktIslandJoint* joints, int jointCount, const ktJacobianRow* rows, const SweepLanes& lanes,
                                    ktBody* const* bodies)
{
    for (int j = 0, first = 0, block = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const ktLaneRun run = GetSweepRun(joints, joints + j);
        ktFillLaneRows(run, rows, lanes.mRows + first, lanes.mTargets + first, first, joints, lanes.mJointLanes,
                       lanes.mBlocks && run.mRows ? lanes.mBlocks + block : nullptr, bodies);
        first += run.mRows;
        block += run.mRows ? 1 : 0;
    }
}

template <bool Simd>
float ktIslandUpdate::RelaxSweepLanes(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows, const SweepLanes& lanes,
                                      ktIslandBodyForce* forces)
{
    __m128 largest = _mm_setzero_ps();
    float largestAlone = 0.0f;
    for (int j = 0, first = 0, block = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const ktLaneRun run = GetSweepRun(joints, joints + j);
        // A level's two runs share no dynamic body: relaxed side by side, each finds what it
        // would alone.
        if (run.mRows && joints[j].mSweepPair)
        {
            const int next = j + run.mCount;
            const ktLaneRun second = GetSweepRun(joints, joints + next);
            if (second.mRows)
            {
                largest = ktRelaxLaneRunPair<Simd>(run, lanes.mRows + first, lanes.mTargets + first, lanes.mBlocks + block, second,
                                                   lanes.mRows + first + run.mRows, lanes.mTargets + first + run.mRows,
                                                   lanes.mBlocks + block + 1, rows, forces, largest);
                first += run.mRows + second.mRows;
                block += 2;
                j = next;
                continue;
            }
        }
        if (run.mRows)
            largest = ktRelaxLaneRows<Simd>(run, lanes.mRows + first, lanes.mTargets + first, lanes.mBlocks + block, rows, forces,
                                            largest);
        else
            largestAlone = std::max(largestAlone, ktRelaxJointRows<Simd>(*run.mJoints[0], rows, forces));
        first += run.mRows;
        block += run.mRows ? 1 : 0;
    }
    return std::max(ktLargestLane(largest), largestAlone);
}

template float ktIslandUpdate::RelaxSweepLanes<false>(const ktIslandJoint*, int, ktJacobianRow*, const SweepLanes&, ktIslandBodyForce*);
template float ktIslandUpdate::RelaxSweepLanes<true>(const ktIslandJoint*, int, ktJacobianRow*, const SweepLanes&, ktIslandBodyForce*);

void ktIslandUpdate::StoreSweepForces(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows, const SweepLanes& lanes)
{
    for (int j = 0, first = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const ktLaneRun run = GetSweepRun(joints, joints + j);
        ktStoreLaneForces(run, rows, lanes.mRows + first);
        first += run.mRows;
    }
}

// The sub-steps divide the solve of one step, and what the step must keep is that no contact pulls
// over the whole of it. A sub-step's passes stop short of the answer, and a landing that tilts two
// neighbours part way through them presses the pair together and pushes them apart; the velocities
// integrated at the sub-step's end keep that push, and nothing would take it back, since the pair
// is now parting and its rows may only push. So each later sub-step lets a contact's normal row
// give back up to what it has pushed so far in the step: its lower bound is minus the sum of its
// forces in the earlier sub-steps, and its forces summed over the step stay at least 0.
void ktIslandUpdate::LowerPushOnlyBounds(const ktIslandJoint& joint, ktJacobianRow* rows, ktJacobianLaneRow* laneRows, int lane)
{
    const int count = PushOnlyRows(joint, rows);
    ktJacobianRow* jointRows = rows + joint.mFirstRow;
    for (int k = 0; k < count; k++)
    {
        if (laneRows)
            laneRows[k].mLower[lane] -= laneRows[k].mForce[lane];
        else
            jointRows[k].mLower -= jointRows[k].mForce;
    }
}

void ktIslandUpdate::ClampPushOnlyForces(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows)
{
    for (int j = 0; j < jointCount; j++)
    {
        const int count = PushOnlyRows(joints[j], rows);
        ktJacobianRow* jointRows = rows + joints[j].mFirstRow;
        for (int k = 0; k < count; k++)
            jointRows[k].mForce = std::max(jointRows[k].mForce, 0.0f);
    }
}

template <bool Simd>
void ktIslandUpdate::SolveIterativeForm(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    const float h = timestep * 0.25f;
    const float invStep = timestep > 0.0f ? 1.0f / timestep : 0.0f;
    const int passes = PassCount(mWorld);
    ktJacobianRow* rows = mRowBase + firstRow;
    ktIslandBodyForce* forces = GetBodyForces(island);
    ktBody** bodies = GetBodies(island);
    const ktIslandJoint* joints = GetJoints(island);
    const int jointCount = island.mJointCount;

    bool feedback = false;
    GatherRowForces<Simd>(island, rows, false, feedback);
    FindSweepOrder(GetJoints(island), jointCount, bodies);
    int blockCount = 0;
    int laneCount = CountSweepLanes(joints, jointCount, &blockCount);
    SweepLanes lanes;
    lanes.mRows = ClaimLanes(laneCount, blockCount);
    if (!lanes.mRows)
    {
        // Without room for the lanes every joint is swept alone, on its own rows: the same forces.
        // The pool grows to this step's demand when the next step reserves its memory.
        SplitSweepRuns(GetJoints(island), jointCount);
        laneCount = 0;
    }
    lanes.mTargets = reinterpret_cast<float(*)[4]>(lanes.mRows + laneCount);
    lanes.mBlocks = reinterpret_cast<ktLaneBlock*>(lanes.mTargets + laneCount);
    lanes.mJointLanes = mJointLanes.As<int32_t>() + island.mFirstJoint;
    FillSweepLanes(joints, jointCount, rows, lanes, bodies);
    for (int i = 1; i < island.mBodyCount; i++)
    {
        forces[i].mStartVelocity = bodies[i]->GetVelocity();
        forces[i].mStartOmega = bodies[i]->GetOmega();
    }

    for (int substep = 0; substep < kSubsteps; substep++)
    {
        // Each joint's new targets go to its lane while its rows are at hand.
        for (int j = 0; j < jointCount; j++)
        {
            ktPrefetchJoint(joints, j, jointCount, false);
            ktPrefetchJointRows(joints, rows, j, jointCount);
            const ktRowUpdateParams params = {joints[j].mRowCount, h, 4.0f * invStep, substep ? 1.0f : 0.0f,
                                              rows + joints[j].mFirstRow};
            if constexpr (Simd)
                joints[j].mConstraint->UpdateRowAccelerationsSimd(params);
            else
                joints[j].mConstraint->UpdateRowAccelerations(params);
            const int lane = lanes.mJointLanes[j];
            if (substep > 0)
                LowerPushOnlyBounds(joints[j], rows, lane < 0 ? nullptr : lanes.mRows + (lane >> 2), lane & 3);
            if (lane < 0)
                continue;
            for (int k = 0; k < params.mRowCount; k++)
                lanes.mTargets[(lane >> 2) + k][lane & 3] = params.mRows[k].mTargetAcceleration;
        }
        float largest = 2.0f * tolerance;
        for (int pass = 0; pass < passes && largest > tolerance; pass++)
            largest = RelaxSweepLanes<Simd>(joints, jointCount, rows, lanes, forces);
        for (int i = 1; i < island.mBodyCount; i++)
            IntegrateSubstepForm<Simd>(bodies[i], forces[i], h);
    }
    StoreSweepForces(joints, jointCount, rows, lanes);
    // The last sub-step's force of a contact that gave back is not a force it can carry: what is
    // stored, the next step's warm start and the host's contact force, is never a pull.
    ClampPushOnlyForces(joints, jointCount, rows);
    if (laneCount)
        ReleaseLanes(lanes.mRows, LaneBytes(laneCount, blockCount));
    if (h == 0.0f)
        return;

    for (int j = 0; j < jointCount; j++)
        for (int k = 0; k < joints[j].mRowCount; k++)
        {
            const ktJacobianRow& row = rows[joints[j].mFirstRow + k];
            if (row.mForceOutput)
                *row.mForceOutput = row.mForce;
        }
    const float tolerance2 = tolerance * tolerance;
    for (int i = 1; i < island.mBodyCount; i++)
        SetFinalAccelerationsForm<Simd>(bodies[i], forces[i], invStep, tolerance2);
    if (feedback)
        RunFeedbackCallbacks(island, timestep, threadIndex);
}

template <bool Simd>
void ktIslandUpdate::IntegrateSubstepForm(ktBody* body, const ktIslandBodyForce& record, float h)
{
    const ktMatrix& invInertia = body->GetInverseWorldInertia();
    // A zero step is an impulse solve: the constraint forces change the velocities directly.
    const ktVector force = h == 0.0f ? record.mForce : record.mForce + body->GetForceAcc();
    const ktVector torque = h == 0.0f ? record.mTorque : record.mTorque + body->GetTorqueAcc();
    const float scale = h == 0.0f ? 1.0f : h;
    if constexpr (Simd)
    {
        body->SetVelocity(body->GetVelocity().AddSimd(force.MultiplyScalarSimd(scale * body->GetInvMass())));
        body->SetOmega(body->GetOmega().AddSimd(invInertia.RotateVectorSimd(torque).MultiplyScalarSimd(scale)));
    }
    else
    {
        body->SetVelocity(body->GetVelocity() + force * (scale * body->GetInvMass()));
        body->SetOmega(body->GetOmega() + invInertia.RotateVector(torque) * scale);
    }
}

template <bool Simd>
void ktIslandUpdate::SetFinalAccelerationsForm(ktBody* body, const ktIslandBodyForce& record, float invStep, float tolerance2)
{
    ktVector a = (body->GetVelocity() - record.mStartVelocity) * invStep;
    ktVector alpha = (body->GetOmega() - record.mStartOmega) * invStep;
    a.w = alpha.w = 0.0f;
    if constexpr (Simd)
    {
        // The net values come from the accelerations before the zero test.
        body->SetNetForce(a.MultiplyScalarSimd(body->GetMassMatrix().w));
        body->SetNetTorque(WorldInertiaTimesSimd(body, alpha));
        if (!ktAnyComponentAbove(a, tolerance2))
            a = kZero;
        if (!ktAnyComponentAbove(alpha, tolerance2))
            alpha = kZero;
    }
    else
    {
        if (a.LengthSquared() < tolerance2)
            a = kZero;
        if (alpha.LengthSquared() < tolerance2)
            alpha = kZero;
        body->SetNetForce(a * body->GetMassMatrix().w);
        body->SetNetTorque(WorldInertiaTimes(body, alpha));
    }
    body->SetForceAccumulators(a, alpha);
}

// The parallel solver runs the same body updates over its pooled bodies.
template void ktIslandUpdate::IntegrateSubstepForm<false>(ktBody*, const ktIslandBodyForce&, float);
template void ktIslandUpdate::IntegrateSubstepForm<true>(ktBody*, const ktIslandBodyForce&, float);
template void ktIslandUpdate::SetFinalAccelerationsForm<false>(ktBody*, const ktIslandBodyForce&, float, float);
template void ktIslandUpdate::SetFinalAccelerationsForm<true>(ktBody*, const ktIslandBodyForce&, float, float);
