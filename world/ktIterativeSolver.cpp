#include "world/ktIslandUpdate.h"

#include "world/ktBody.h"
#include "world/ktConstraint.h"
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

/// A run of the sweep order (ktIslandUpdate::FindSweepOrder): up to four joints that share no
/// dynamic body, relaxed side by side in the four lanes of one block of lane rows.
struct SweepRun
{
    const ktIslandJoint* mJoints[ktIslandUpdate::kMaxSweepRun];
    int mCount;
    /// Lane rows of the block: the most rows of the run's joints. A joint alone in its run (a
    /// chain's) would leave three lanes of padding: it keeps its rows and has no block.
    int mRows;
};

SweepRun GetSweepRun(const ktIslandJoint* joints, const ktIslandJoint* sweep)
{
    SweepRun run;
    run.mCount = sweep[0].mSweepRun;
    run.mRows = 0;
    for (int i = 0; i < run.mCount; i++)
    {
        run.mJoints[i] = &joints[sweep[i].mSweepJoint];
        run.mRows = std::max(run.mRows, int(run.mJoints[i]->mRowCount));
    }
    if (run.mCount == 1)
        run.mRows = 0;
    return run;
}

/// Copies what the sweep reads of the run's rows into its lanes and notes each joint's lane. A
/// lane without a row gets a padding row: no diagonal, bounds [0, 0] and jacobians of -0, so its
/// force stays +0 and its change adds -0 to the records, which leaves every record value as it is.
void FillLaneRows(const SweepRun& run, const ktJacobianRow* rows, ktJacobianLaneRow* lanes, float (*targets)[4], int firstLane,
                  const ktIslandJoint* joints, int32_t* jointLanes)
{
    for (int i = 0; i < run.mCount; i++)
        jointLanes[run.mJoints[i] - joints] = run.mRows ? firstLane * 4 + i : -1;
    for (int k = 0; k < run.mRows; k++)
    {
        ktJacobianLaneRow& lane = lanes[k];
        bool padded = false;
        for (int i = 0; i < ktIslandUpdate::kMaxSweepRun; i++)
        {
            const ktIslandJoint* joint = i < run.mCount ? run.mJoints[i] : nullptr;
            if (!joint || k >= joint->mRowCount)
            {
                padded = true;
                for (int c = 0; c < 12; c++)
                {
                    lane.mScaled[c][i] = 0.0f;
                    lane.mJacobian[c][i] = -0.0f;
                }
                lane.mForce[i] = lane.mRegulariser[i] = lane.mInvDiagonal[i] = 0.0f;
                lane.mLower[i] = lane.mUpper[i] = 0.0f;
                lane.mBoundRow[i] = -1;
                targets[k][i] = 0.0f;
                continue;
            }
            const ktJacobianRow& row = rows[joint->mFirstRow + k];
            const ktVector* scaled[4] = {&row.mScaledLinear0, &row.mScaledAngular0, &row.mScaledLinear1, &row.mScaledAngular1};
            const ktVector* jacobian[4] = {&row.mLinear0, &row.mAngular0, &row.mLinear1, &row.mAngular1};
            for (int v = 0; v < 4; v++)
                for (int c = 0; c < 3; c++)
                {
                    lane.mScaled[3 * v + c][i] = (*scaled[v])[c];
                    lane.mJacobian[3 * v + c][i] = (*jacobian[v])[c];
                }
            lane.mForce[i] = row.mForce;
            lane.mRegulariser[i] = row.mRegulariser;
            lane.mInvDiagonal[i] = row.mInvDiagonal;
            lane.mLower[i] = row.mLower;
            lane.mUpper[i] = row.mUpper;
            targets[k][i] = row.mTargetAcceleration;
            // The row builder names a row of the same joint or a static row, never another joint's.
            const int bound = row.mBoundRow - joint->mFirstRow;
            lane.mBoundRow[i] = (bound >= 0 && bound < joint->mRowCount) ? bound : -1;
        }
        // A padding lane keeps its static bound: scaled by another row's force, its bounds could
        // turn to -0 and its force with them.
        const int32_t* bounds = lane.mBoundRow;
        const bool shared = !padded && bounds[0] == bounds[1] && bounds[0] == bounds[2] && bounds[0] == bounds[3];
        lane.mSharedBoundRow = shared ? bounds[0] : ktJacobianLaneRow::kLanesApart;
    }
}

/// A joint without a block, relaxed row by row in its rows; returns the largest residual.
template <bool Simd>
float RelaxJointRows(const ktIslandJoint& joint, ktJacobianRow* rows, ktIslandBodyForce* forces)
{
    ktIslandBodyForce f0 = forces[joint.mBody0], f1 = forces[joint.mBody1];
    float largest = 0.0f;
    for (int k = 0; k < joint.mRowCount; k++)
        largest = std::max(largest, std::fabs(ktRelaxRowForm<Simd>(rows[joint.mFirstRow + k], rows, f0, f1)));
    if (joint.mBody0)
    {
        forces[joint.mBody0].mForce = f0.mForce;
        forces[joint.mBody0].mTorque = f0.mTorque;
    }
    if (joint.mBody1)
    {
        forces[joint.mBody1].mForce = f1.mForce;
        forces[joint.mBody1].mTorque = f1.mTorque;
    }
    return largest;
}

/// The solved forces, from the run's lanes back into its rows.
void StoreLaneForces(const SweepRun& run, ktJacobianRow* rows, const ktJacobianLaneRow* lanes)
{
    for (int i = 0; run.mRows && i < run.mCount; i++)
    {
        ktJacobianRow* jointRows = rows + run.mJoints[i]->mFirstRow;
        for (int k = 0; k < run.mJoints[i]->mRowCount; k++)
            jointRows[k].mForce = lanes[k].mForce[i];
    }
}

/// The largest of the four lanes; the lanes' maxima are taken in any order, since none is NaN.
float LargestLane(__m128 v)
{
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}

/// The acceleration along four rows, each device's sum of ktRowAccelerationForm taken lane by lane
/// in its own order: the scalar device adds x, y and z of each product in turn, the SIMD device
/// adds the four products per component and then (x + z) + (y + w), with the w lane +0 since the
/// records' w stays +0.
template <bool Simd>
inline __m128 LaneAcceleration(const ktJacobianLaneRow& lane, const __m128* records)
{
    __m128 p[12];
    for (int m = 0; m < 12; m++)
        p[m] = _mm_mul_ps(_mm_load_ps(lane.mScaled[m]), records[m]);
    if constexpr (Simd)
    {
        __m128 sum[3];
        for (int c = 0; c < 3; c++)
            sum[c] = _mm_add_ps(_mm_add_ps(_mm_add_ps(p[c], p[3 + c]), p[6 + c]), p[9 + c]);
        return _mm_add_ps(_mm_add_ps(sum[0], sum[2]), _mm_add_ps(sum[1], _mm_setzero_ps()));
    }
    else
    {
        __m128 dot[4];
        for (int v = 0; v < 4; v++)
            dot[v] = _mm_add_ps(_mm_add_ps(p[3 * v], p[3 * v + 1]), p[3 * v + 2]);
        return _mm_add_ps(_mm_add_ps(_mm_add_ps(dot[0], dot[1]), dot[2]), dot[3]);
    }
}

/// A run's body records as components by lane: force 0, torque 0, force 1, torque 1, x, y and z
/// each, and their w lanes, which the sweep leaves as they are. The sentinel's record only
/// collects the forces on static bodies, which no row reads back (their scaled jacobians are 0),
/// so each lane keeps its own copy of it and drops it.
struct LaneRecords
{
    __m128 mComponents[12];
    __m128 mW[4];
};

inline LaneRecords LoadLaneRecords(const SweepRun& run, const ktIslandBodyForce* forces)
{
    __m128 in[4][4];
    for (int i = 0; i < ktIslandUpdate::kMaxSweepRun; i++)
    {
        if (i < run.mCount)
        {
            const ktIslandBodyForce& b0 = forces[run.mJoints[i]->mBody0];
            const ktIslandBodyForce& b1 = forces[run.mJoints[i]->mBody1];
            in[0][i] = b0.mForce.ToSimd();
            in[1][i] = b0.mTorque.ToSimd();
            in[2][i] = b1.mForce.ToSimd();
            in[3][i] = b1.mTorque.ToSimd();
        }
        else
            in[0][i] = in[1][i] = in[2][i] = in[3][i] = _mm_setzero_ps();
    }
    LaneRecords records;
    for (int v = 0; v < 4; v++)
    {
        _MM_TRANSPOSE4_PS(in[v][0], in[v][1], in[v][2], in[v][3]);
        for (int c = 0; c < 3; c++)
            records.mComponents[3 * v + c] = in[v][c];
        records.mW[v] = in[v][3];
    }
    return records;
}

inline void StoreLaneRecords(const SweepRun& run, const LaneRecords& records, ktIslandBodyForce* forces)
{
    __m128 out[4][4];
    for (int v = 0; v < 4; v++)
    {
        for (int c = 0; c < 3; c++)
            out[v][c] = records.mComponents[3 * v + c];
        out[v][3] = records.mW[v];
        _MM_TRANSPOSE4_PS(out[v][0], out[v][1], out[v][2], out[v][3]);
    }
    for (int i = 0; i < run.mCount; i++)
    {
        if (const int b0 = run.mJoints[i]->mBody0)
        {
            forces[b0].mForce = ktVector(out[0][i]);
            forces[b0].mTorque = ktVector(out[1][i]);
        }
        if (const int b1 = run.mJoints[i]->mBody1)
        {
            forces[b1].mForce = ktVector(out[2][i]);
            forces[b1].mTorque = ktVector(out[3][i]);
        }
    }
}

/// ktRelaxRowForm on lane row k of a block: four rows at once, each device's arithmetic lane by
/// lane. Folds the residuals into largest by lane.
template <bool Simd>
[[gnu::always_inline]] inline void RelaxLaneRow(ktJacobianLaneRow* lanes, const float (*targets)[4], int k, __m128* records, __m128& largest)
{
    ktJacobianLaneRow& lane = lanes[k];
    const __m128 force = _mm_load_ps(lane.mForce);
    const __m128 invDiagonal = _mm_load_ps(lane.mInvDiagonal);
    const __m128 acceleration = LaneAcceleration<Simd>(lane, records);
    const __m128 r = _mm_sub_ps(_mm_sub_ps(_mm_load_ps(targets[k]), acceleration), _mm_mul_ps(_mm_load_ps(lane.mRegulariser), force));
    const __m128 candidate = _mm_add_ps(force, _mm_mul_ps(invDiagonal, r));
    // Each lane's bound row lies in its own lane of the block.
    __m128 boundForce;
    const int shared = lane.mSharedBoundRow;
    if (shared >= 0)
        boundForce = _mm_load_ps(lanes[shared].mForce);
    else if (shared == -1)
        boundForce = _mm_set1_ps(1.0f);
    else
    {
        float scale[4];
        for (int i = 0; i < 4; i++)
        {
            const int bound = lane.mBoundRow[i];
            scale[i] = bound >= 0 ? lanes[bound].mForce[i] : 1.0f;
        }
        boundForce = _mm_set_ps(scale[3], scale[2], scale[1], scale[0]);
    }
    const __m128 lower = _mm_mul_ps(_mm_load_ps(lane.mLower), boundForce);
    const __m128 upper = _mm_mul_ps(_mm_load_ps(lane.mUpper), boundForce);
    __m128 next;
    if constexpr (Simd)
        next = _mm_min_ps(_mm_max_ps(candidate, lower), upper);
    else
        next = ktSimdSelect(_mm_cmpgt_ps(candidate, upper), upper, ktSimdSelect(_mm_cmplt_ps(candidate, lower), lower, candidate));
    const __m128 delta = _mm_sub_ps(next, force);
    for (int m = 0; m < 12; m++)
        records[m] = _mm_add_ps(records[m], _mm_mul_ps(_mm_load_ps(lane.mJacobian[m]), delta));
    _mm_store_ps(lane.mForce, next);
    // A clamped row counts as residual 0, and so does a dropped one, which no pass can move.
    const __m128 free = _mm_and_ps(_mm_cmpeq_ps(next, candidate), _mm_cmpneq_ps(invDiagonal, _mm_setzero_ps()));
    largest = _mm_max_ps(_mm_and_ps(free, _mm_and_ps(r, ktSimdAbsMask.Load())), largest);
}

/// One Gauss-Seidel pass over a run's lane rows, row k of its joints in turn: the forces of the
/// row by row sweep. Returns the largest residual by lane.
template <bool Simd>
__m128 RelaxLaneRows(const SweepRun& run, ktJacobianLaneRow* lanes, const float (*targets)[4], ktIslandBodyForce* forces, __m128 largest)
{
    LaneRecords records = LoadLaneRecords(run, forces);
    for (int k = 0; k < run.mRows; k++)
        RelaxLaneRow<Simd>(lanes, targets, k, records.mComponents, largest);
    StoreLaneRecords(run, records, forces);
    return largest;
}

ktVector WorldInertiaTimesSimd(const ktBody* body, const ktVector& v)
{
    const ktMatrix& matrix = body->GetMatrix();
    const ktVector local = matrix.UnrotateVectorSimd(v);
    const ktVector scaled(_mm_and_ps(_mm_mul_ps(local.ToSimd(), body->GetMassMatrix().ToSimd()), ktSimdXyzMask.Load()));
    return matrix.RotateVectorSimd(scaled);
}
}

// A joint's level is one more than the level of the last joint before it in the list that shares
// a dynamic body with it; the sweep takes the levels in turn, each in list order. Every body
// therefore meets its joints in list order, and since a row reads and writes only its own joint's
// rows and its two bodies' records, the sweep finds exactly the forces of the list order, while
// the processor overlaps the dependency chains of the joints of a run.
void ktIslandUpdate::FindSweepOrder(ktIslandJoint* joints, int jointCount, ktBody* const* bodies)
{
    // The sentinel stands for the static bodies, whose records no row reads back; it is shared by
    // the islands solved at once, so it is never written.
    for (int j = 0; j < jointCount; j++)
    {
        if (joints[j].mBody0)
            bodies[joints[j].mBody0]->SetSweepLevel(-1);
        if (joints[j].mBody1)
            bodies[joints[j].mBody1]->SetSweepLevel(-1);
        joints[j].mSweepHead = -1;
    }
    for (int j = 0; j < jointCount; j++)
    {
        const int b0 = joints[j].mBody0, b1 = joints[j].mBody1;
        const int level = 1 + std::max(b0 ? bodies[b0]->GetSweepLevel() : -1, b1 ? bodies[b1]->GetSweepLevel() : -1);
        if (b0)
            bodies[b0]->SetSweepLevel(level);
        if (b1)
            bodies[b1]->SetSweepLevel(level);
        joints[j].mSweepJoint = level;
    }
    // Levels lie in [0, joint count), so each level's list hangs from the entry of that index.
    for (int j = jointCount - 1; j >= 0; j--)
    {
        ktIslandJoint& head = joints[joints[j].mSweepJoint];
        joints[j].mSweepNext = head.mSweepHead;
        head.mSweepHead = j;
    }
    int position = 0;
    for (int level = 0; level < jointCount && position < jointCount; level++)
    {
        int run = 0;
        for (int j = joints[level].mSweepHead; j >= 0; j = joints[j].mSweepNext)
        {
            if (run == kMaxSweepRun)
                run = 0;
            joints[position].mSweepJoint = j;
            joints[position].mSweepRun = 0;
            joints[position - run].mSweepRun = run + 1;
            run++;
            position++;
        }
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
        joints[j].mSweepRun = 1;
}

ktJacobianLaneRow* ktIslandUpdate::GetThreadLanes(int threadIndex, int laneCount)
{
    if (threadIndex < 0 || threadIndex >= ktThreadPool::kMaxThreads)
        return nullptr;
    ktGrowBuffer& buffer = mThreadLanes[threadIndex].mBuffer;
    const size_t bytes = size_t(laneCount) * kLaneBytesPerRow;
    if (bytes > buffer.GetCapacity())
    {
        // The world's allocator is shared by the workers.
        if (mWorld)
            mWorld->CriticalSectionLock(threadIndex);
        const bool grown = buffer.ResizeScratch(bytes);
        if (mWorld)
            mWorld->CriticalSectionUnlock();
        if (!grown)
            return nullptr;
    }
    return buffer.As<ktJacobianLaneRow>();
}

int ktIslandUpdate::CountSweepLanes(const ktIslandJoint* joints, int jointCount)
{
    int count = 0;
    for (int j = 0; j < jointCount; j += joints[j].mSweepRun)
        count += GetSweepRun(joints, joints + j).mRows;
    return count;
}

void ktIslandUpdate::FillSweepLanes(const ktIslandJoint* joints, int jointCount, const ktJacobianRow* rows, const SweepLanes& lanes)
{
    for (int j = 0, first = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const SweepRun run = GetSweepRun(joints, joints + j);
        FillLaneRows(run, rows, lanes.mRows + first, lanes.mTargets + first, first, joints, lanes.mJointLanes);
        first += run.mRows;
    }
}

template <bool Simd>
float ktIslandUpdate::RelaxSweepLanes(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows, const SweepLanes& lanes,
                                      ktIslandBodyForce* forces)
{
    __m128 largest = _mm_setzero_ps();
    float largestAlone = 0.0f;
    for (int j = 0, first = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const SweepRun run = GetSweepRun(joints, joints + j);
        if (run.mRows)
            largest = RelaxLaneRows<Simd>(run, lanes.mRows + first, lanes.mTargets + first, forces, largest);
        else
            largestAlone = std::max(largestAlone, RelaxJointRows<Simd>(*run.mJoints[0], rows, forces));
        first += run.mRows;
    }
    return std::max(LargestLane(largest), largestAlone);
}

template float ktIslandUpdate::RelaxSweepLanes<false>(const ktIslandJoint*, int, ktJacobianRow*, const SweepLanes&, ktIslandBodyForce*);
template float ktIslandUpdate::RelaxSweepLanes<true>(const ktIslandJoint*, int, ktJacobianRow*, const SweepLanes&, ktIslandBodyForce*);

void ktIslandUpdate::StoreSweepForces(const ktIslandJoint* joints, int jointCount, ktJacobianRow* rows, const SweepLanes& lanes)
{
    for (int j = 0, first = 0; j < jointCount; j += joints[j].mSweepRun)
    {
        const SweepRun run = GetSweepRun(joints, joints + j);
        StoreLaneForces(run, rows, lanes.mRows + first);
        first += run.mRows;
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
    int laneCount = CountSweepLanes(joints, jointCount);
    SweepLanes lanes;
    lanes.mRows = GetThreadLanes(threadIndex, laneCount);
    if (!lanes.mRows)
    {
        // Without room for the lanes every joint is swept alone, on its own rows: the same forces.
        SplitSweepRuns(GetJoints(island), jointCount);
        laneCount = 0;
    }
    lanes.mTargets = reinterpret_cast<float(*)[4]>(lanes.mRows + laneCount);
    lanes.mJointLanes = mJointLanes.As<int32_t>() + island.mFirstJoint;
    FillSweepLanes(joints, jointCount, rows, lanes);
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
            const ktRowUpdateParams params = {joints[j].mRowCount, h, 4.0f * invStep, substep ? 1.0f : 0.0f,
                                              rows + joints[j].mFirstRow};
            if constexpr (Simd)
                joints[j].mConstraint->UpdateRowAccelerationsSimd(params);
            else
                joints[j].mConstraint->UpdateRowAccelerations(params);
            const int lane = lanes.mJointLanes[j];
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
