#pragma once

#include "world/ktIslandUpdate.h"
#include "world/ktSolverRowMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

// The Gauss-Seidel sweep over four independent joints at once, one per SSE lane, that the
// iterative and the parallel solvers share: the joints' rows are copied into lane rows
// (ktJacobianLaneRow), relaxed there by the device's arithmetic lane by lane, so the forces are
// bit for bit those of the row by row sweep, and copied back.

/// Up to four joints that share no dynamic body, relaxed side by side in the four lanes of one
/// block of lane rows: a run of the iterative solver's sweep order, or four joints of one colour
/// of the parallel solver.
struct ktLaneRun
{
    const ktIslandJoint* mJoints[ktIslandUpdate::kMaxSweepRun];
    int mCount;
    /// Lane rows of the block (ktLaneRunRows). A joint alone in its run (a chain's) would leave
    /// three lanes of padding: it keeps its rows and has no block.
    int mRows;
};

/// Lane rows of the run's block: the most rows of its joints, and none for a joint alone.
inline int ktLaneRunRows(const ktLaneRun& run)
{
    int rows = 0;
    for (int i = 0; run.mCount > 1 && i < run.mCount; i++)
        rows = std::max(rows, int(run.mJoints[i]->mRowCount));
    return rows;
}

/// Whether the row's linear jacobians and their scaled forms are the ones the lanes form from
/// body 0's linear jacobian and the inverse masses, bit for bit.
inline bool ktRowFitsLanes(const ktJacobianRow& row, float invMass0, float invMass1)
{
    const __m128 linear0 = row.mLinear0.ToSimd(), linear1 = row.mLinear1.ToSimd();
    const __m128i minus = _mm_castps_si128(_mm_xor_ps(linear0, _mm_set1_ps(-0.0f)));
    const __m128i scaled0 = _mm_castps_si128(_mm_mul_ps(linear0, _mm_set1_ps(invMass0)));
    const __m128i scaled1 = _mm_castps_si128(_mm_mul_ps(linear1, _mm_set1_ps(invMass1)));
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(linear1), minus),
                                                     _mm_cmpeq_epi32(_mm_castps_si128(row.mScaledLinear0.ToSimd()), scaled0)),
                                       _mm_cmpeq_epi32(_mm_castps_si128(row.mScaledLinear1.ToSimd()), scaled1));
    // x, y and z; the w lanes are not read.
    return (_mm_movemask_ps(_mm_castsi128_ps(same)) & 7) == 7;
}

/// Copies what the sweep reads of the run's rows into its lanes and, when given the joints' lane
/// entries, notes there each joint's lane (indexed by the joint's place from joints). The
/// inverse masses come from the bodies at the joints' indices (0 for index 0); without the
/// bodies or the block, or with a row the lanes cannot hold, the run is marked to be relaxed on
/// its rows. A lane without a row gets a padding row: no diagonal, bounds [0, 0], jacobians of -0
/// (body 1's linear ones +0) and no mass, so its force stays +0 and its change adds zeros to the
/// records, which leaves every record value the solvers make as it is (they start at +0, and a
/// sum of floats is -0 only when both terms are).
inline void ktFillLaneRows(const ktLaneRun& run, const ktJacobianRow* rows, ktJacobianLaneRow* lanes, float (*targets)[4],
                           int firstLane, const ktIslandJoint* joints, int32_t* jointLanes, ktLaneBlock* block,
                           ktBody* const* bodies)
{
    for (int i = 0; jointLanes && i < run.mCount; i++)
        jointLanes[run.mJoints[i] - joints] = run.mRows ? firstLane * 4 + i : -1;
    if (!run.mRows)
        return;
    bool fits = block && bodies;
    float invMass0[4] = {}, invMass1[4] = {};
    for (int i = 0; fits && i < run.mCount; i++)
    {
        const ktIslandJoint* joint = run.mJoints[i];
        invMass0[i] = joint->mBody0 ? bodies[joint->mBody0]->GetInvMass() : 0.0f;
        invMass1[i] = joint->mBody1 ? bodies[joint->mBody1]->GetInvMass() : 0.0f;
        for (int k = 0; fits && k < joint->mRowCount; k++)
            fits = ktRowFitsLanes(rows[joint->mFirstRow + k], invMass0[i], invMass1[i]);
    }
    if (block)
        for (int i = 0; i < 4; i++)
        {
            block->mInvMass0[i] = invMass0[i];
            block->mInvMass1[i] = invMass1[i];
        }
    lanes[0].mByRows = fits ? 0 : 1;
    // The targets are kept by every run's lanes, which the sub-steps' updates write to.
    for (int k = 0; !fits && k < run.mRows; k++)
        for (int i = 0; i < ktIslandUpdate::kMaxSweepRun; i++)
        {
            const ktIslandJoint* joint = i < run.mCount ? run.mJoints[i] : nullptr;
            targets[k][i] = joint && k < joint->mRowCount ? rows[joint->mFirstRow + k].mTargetAcceleration : 0.0f;
        }
    for (int k = 0; fits && k < run.mRows; k++)
    {
        ktJacobianLaneRow& lane = lanes[k];
        bool padded = false;
        const ktJacobianRow* laneRows[4];
        for (int i = 0; i < ktIslandUpdate::kMaxSweepRun; i++)
        {
            const ktIslandJoint* joint = i < run.mCount ? run.mJoints[i] : nullptr;
            if (!joint || k >= joint->mRowCount)
            {
                padded = true;
                laneRows[i] = nullptr;
                lane.mForce[i] = lane.mRegulariser[i] = lane.mInvDiagonal[i] = 0.0f;
                lane.mLower[i] = lane.mUpper[i] = 0.0f;
                lane.mBoundRow[i] = -1;
                targets[k][i] = 0.0f;
                continue;
            }
            const ktJacobianRow& row = rows[joint->mFirstRow + k];
            laneRows[i] = &row;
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
        // The vectors of the four rows, turned into components by lane.
        const __m128 minusZero = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
        const auto transpose = [&](ktVector ktJacobianRow::*field, __m128 padding, float (*out)[4]) {
            __m128 v[4];
            for (int i = 0; i < 4; i++)
                v[i] = laneRows[i] ? (laneRows[i]->*field).ToSimd() : padding;
            _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
            for (int c = 0; c < 3; c++)
                _mm_store_ps(out[c], v[c]);
        };
        transpose(&ktJacobianRow::mLinear0, minusZero, lane.mLinear);
        transpose(&ktJacobianRow::mAngular0, minusZero, lane.mAngular);
        transpose(&ktJacobianRow::mAngular1, minusZero, lane.mAngular + 3);
        transpose(&ktJacobianRow::mScaledAngular0, zero, lane.mScaledAngular);
        transpose(&ktJacobianRow::mScaledAngular1, zero, lane.mScaledAngular + 3);
        // A padding lane keeps its static bound: scaled by another row's force, its bounds could
        // turn to -0 and its force with them.
        const int32_t* bounds = lane.mBoundRow;
        const bool shared = !padded && bounds[0] == bounds[1] && bounds[0] == bounds[2] && bounds[0] == bounds[3];
        lane.mSharedBoundRow = shared ? bounds[0] : ktJacobianLaneRow::kLanesApart;
    }
}

/// A joint without a block, relaxed row by row in its rows; returns the largest residual.
template <bool Simd>
inline float ktRelaxJointRows(const ktIslandJoint& joint, ktJacobianRow* rows, ktIslandBodyForce* forces)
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
inline void ktStoreLaneForces(const ktLaneRun& run, ktJacobianRow* rows, const ktJacobianLaneRow* lanes)
{
    for (int i = 0; run.mRows && !lanes[0].mByRows && i < run.mCount; i++)
    {
        ktJacobianRow* jointRows = rows + run.mJoints[i]->mFirstRow;
        for (int k = 0; k < run.mJoints[i]->mRowCount; k++)
            jointRows[k].mForce = lanes[k].mForce[i];
    }
}

/// The largest of the four lanes; the lanes' maxima are taken in any order, since none is NaN.
inline float ktLargestLane(__m128 v)
{
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}

/// A lane row's jacobians and scaled jacobians by record component (force 0, torque 0, force 1,
/// torque 1, x, y and z each): body 1's linear jacobian is the negation of body 0's, and the
/// scaled linear ones are the jacobians times the inverse masses, as the row builder took them.
struct ktLaneJacobians
{
    __m128 mJacobian[12];
    __m128 mScaled[12];
};

[[gnu::always_inline]] inline void ktLoadLaneJacobians(const ktJacobianLaneRow& lane, __m128 invMass0, __m128 invMass1,
                                                      ktLaneJacobians& out)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int c = 0; c < 3; c++)
    {
        const __m128 linear0 = _mm_load_ps(lane.mLinear[c]);
        const __m128 linear1 = _mm_xor_ps(linear0, sign);
        out.mJacobian[c] = linear0;
        out.mJacobian[6 + c] = linear1;
        out.mJacobian[3 + c] = _mm_load_ps(lane.mAngular[c]);
        out.mJacobian[9 + c] = _mm_load_ps(lane.mAngular[3 + c]);
        out.mScaled[c] = _mm_mul_ps(linear0, invMass0);
        out.mScaled[6 + c] = _mm_mul_ps(linear1, invMass1);
        out.mScaled[3 + c] = _mm_load_ps(lane.mScaledAngular[c]);
        out.mScaled[9 + c] = _mm_load_ps(lane.mScaledAngular[3 + c]);
    }
}

/// The acceleration along four rows, each device's sum of ktRowAccelerationForm taken lane by lane
/// in its own order: the scalar device adds x, y and z of each product in turn, the SIMD device
/// adds the four products per component and then (x + z) + (y + w), with the w lane +0 since the
/// records' w stays +0.
template <bool Simd>
[[gnu::always_inline]] inline __m128 ktLaneAcceleration(const ktLaneJacobians& jacobians, const __m128* records)
{
    __m128 p[12];
    for (int m = 0; m < 12; m++)
        p[m] = _mm_mul_ps(jacobians.mScaled[m], records[m]);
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
struct ktLaneRecords
{
    __m128 mComponents[12];
    __m128 mW[4];
};

inline ktLaneRecords ktLoadLaneRecords(const ktLaneRun& run, const ktIslandBodyForce* forces)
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
    ktLaneRecords records;
    for (int v = 0; v < 4; v++)
    {
        _MM_TRANSPOSE4_PS(in[v][0], in[v][1], in[v][2], in[v][3]);
        for (int c = 0; c < 3; c++)
            records.mComponents[3 * v + c] = in[v][c];
        records.mW[v] = in[v][3];
    }
    return records;
}

inline void ktStoreLaneRecords(const ktLaneRun& run, const ktLaneRecords& records, ktIslandBodyForce* forces)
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
[[gnu::always_inline]] inline void ktRelaxLaneRow(ktJacobianLaneRow* lanes, const float (*targets)[4], int k, __m128 invMass0,
                                                 __m128 invMass1, __m128* records, __m128& largest)
{
    ktJacobianLaneRow& lane = lanes[k];
    ktLaneJacobians jacobians;
    ktLoadLaneJacobians(lane, invMass0, invMass1, jacobians);
    const __m128 force = _mm_load_ps(lane.mForce);
    const __m128 invDiagonal = _mm_load_ps(lane.mInvDiagonal);
    const __m128 acceleration = ktLaneAcceleration<Simd>(jacobians, records);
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
    // A normal row that gives back an earlier push has a force below 0 and allows no friction.
    boundForce = _mm_max_ps(boundForce, _mm_setzero_ps());
    const __m128 lower = _mm_mul_ps(_mm_load_ps(lane.mLower), boundForce);
    const __m128 upper = _mm_mul_ps(_mm_load_ps(lane.mUpper), boundForce);
    __m128 next;
    if constexpr (Simd)
        next = _mm_min_ps(_mm_max_ps(candidate, lower), upper);
    else
        next = ktSimdSelect(_mm_cmpgt_ps(candidate, upper), upper, ktSimdSelect(_mm_cmplt_ps(candidate, lower), lower, candidate));
    const __m128 delta = _mm_sub_ps(next, force);
    for (int m = 0; m < 12; m++)
        records[m] = _mm_add_ps(records[m], _mm_mul_ps(jacobians.mJacobian[m], delta));
    _mm_store_ps(lane.mForce, next);
    // A clamped row counts as residual 0, and so does a dropped one, which no pass can move.
    const __m128 free = _mm_and_ps(_mm_cmpeq_ps(next, candidate), _mm_cmpneq_ps(invDiagonal, _mm_setzero_ps()));
    largest = _mm_max_ps(_mm_and_ps(free, _mm_and_ps(r, ktSimdAbsMask.Load())), largest);
}

/// One Gauss-Seidel pass over a run's lane rows, row k of its joints in turn: the forces of the
/// row by row sweep. A run marked by its fill to be relaxed on its rows goes joint by joint,
/// which gives the same, since its joints share no dynamic body. Returns the largest residual by
/// lane.
template <bool Simd>
inline __m128 ktRelaxLaneRows(const ktLaneRun& run, ktJacobianLaneRow* lanes, const float (*targets)[4], const ktLaneBlock* block,
                              ktJacobianRow* rows, ktIslandBodyForce* forces, __m128 largest)
{
    if (lanes[0].mByRows)
    {
        float byRows = 0.0f;
        for (int i = 0; i < run.mCount; i++)
            byRows = std::max(byRows, ktRelaxJointRows<Simd>(*run.mJoints[i], rows, forces));
        return _mm_max_ps(largest, _mm_set1_ps(byRows));
    }
    const __m128 invMass0 = _mm_load_ps(block->mInvMass0), invMass1 = _mm_load_ps(block->mInvMass1);
    ktLaneRecords records = ktLoadLaneRecords(run, forces);
    for (int k = 0; k < run.mRows; k++)
        ktRelaxLaneRow<Simd>(lanes, targets, k, invMass0, invMass1, records.mComponents, largest);
    ktStoreLaneRecords(run, records, forces);
    return largest;
}

/// ktRelaxLaneRows on two runs whose joints share no dynamic body, their rows in turn: the same
/// forces and records as relaxing one run after the other, with two chains of rows to overlap.
template <bool Simd>
inline __m128 ktRelaxLaneRunPair(const ktLaneRun& runA, ktJacobianLaneRow* lanesA, const float (*targetsA)[4], const ktLaneBlock* blockA,
                                 const ktLaneRun& runB, ktJacobianLaneRow* lanesB, const float (*targetsB)[4], const ktLaneBlock* blockB,
                                 ktJacobianRow* rows, ktIslandBodyForce* forces, __m128 largest)
{
    if (lanesA[0].mByRows || lanesB[0].mByRows)
    {
        largest = ktRelaxLaneRows<Simd>(runA, lanesA, targetsA, blockA, rows, forces, largest);
        return ktRelaxLaneRows<Simd>(runB, lanesB, targetsB, blockB, rows, forces, largest);
    }
    const __m128 invMassA0 = _mm_load_ps(blockA->mInvMass0), invMassA1 = _mm_load_ps(blockA->mInvMass1);
    const __m128 invMassB0 = _mm_load_ps(blockB->mInvMass0), invMassB1 = _mm_load_ps(blockB->mInvMass1);
    ktLaneRecords recordsA = ktLoadLaneRecords(runA, forces);
    ktLaneRecords recordsB = ktLoadLaneRecords(runB, forces);
    __m128 largestB = _mm_setzero_ps();
    const int both = std::min(runA.mRows, runB.mRows);
    for (int k = 0; k < both; k++)
    {
        ktRelaxLaneRow<Simd>(lanesA, targetsA, k, invMassA0, invMassA1, recordsA.mComponents, largest);
        ktRelaxLaneRow<Simd>(lanesB, targetsB, k, invMassB0, invMassB1, recordsB.mComponents, largestB);
    }
    for (int k = both; k < runA.mRows; k++)
        ktRelaxLaneRow<Simd>(lanesA, targetsA, k, invMassA0, invMassA1, recordsA.mComponents, largest);
    for (int k = both; k < runB.mRows; k++)
        ktRelaxLaneRow<Simd>(lanesB, targetsB, k, invMassB0, invMassB1, recordsB.mComponents, largestB);
    ktStoreLaneRecords(runA, recordsA, forces);
    ktStoreLaneRecords(runB, recordsB, forces);
    return _mm_max_ps(largest, largestB);
}
