#include "world/ktIslandUpdate.h"

#include "world/ktConstraint.h"
#include "world/ktSolverRowMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
/// target - J M^-1 (the constraint forces on the row's bodies) - the soft term: what the row still lacks.
float Residual(const ktJacobianRow& row, const ktIslandBodyForce& b0, const ktIslandBodyForce& b1)
{
    return row.mTargetAcceleration - ktRowAcceleration(row, b0, b1) - row.mRegulariser * row.mForce;
}

/// A row whose force sits on a bound the residual pushes it past stays there: it leaves the active set.
bool IsHeld(const ktJacobianRow& row)
{
    if (row.mForce - row.mLower < ktIslandUpdate::kBoundCloseness && row.mResidual < 0.0f)
        return true;
    return row.mUpper - row.mForce < ktIslandUpdate::kBoundCloseness && row.mResidual > 0.0f;
}

/// Moves the joint's free rows (held[k] false) to the front, exchanging whole rows so that each force
/// keeps its own output; returns their count. held follows the rows it describes.
int PutFreeRowsFirst(ktJacobianRow* rows, bool* held, int count)
{
    int front = 0, back = count - 1;
    while (true)
    {
        while (front < back && !held[front])
            front++;
        while (front < back && held[back])
            back--;
        if (front >= back)
            break;
        std::swap(rows[front], rows[back]);
        std::swap(held[front], held[back]);
    }
    int free = 0;
    while (free < count && !held[free])
        free++;
    return free;
}

/// Frees the joint's held rows whose true residual now pulls them off their bound by more than the
/// tolerance; held[] is left describing the joint's rows. True when any row was freed.
bool ReleaseRows(ktIslandJoint& joint, ktJacobianRow* jointRows, bool* held, float tolerance)
{
    bool released = false;
    for (int k = 0; k < joint.mRowCount; k++)
    {
        const ktJacobianRow& row = jointRows[k];
        const bool wasHeld = k >= joint.mActiveRowCount;
        held[k] = wasHeld && (row.mInvDiagonal == 0.0f || IsHeld(row) || std::fabs(row.mResidual) <= tolerance);
        released = released || (wasHeld && !held[k]);
    }
    if (released)
        joint.mActiveRowCount = PutFreeRowsFirst(jointRows, held, joint.mRowCount);
    return released;
}
}

void ktIslandUpdate::SolveExact(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveExactRows(island, firstRow, tolerance);
    ApplyRowForces(island, firstRow, tolerance, timestep, threadIndex);
}

void ktIslandUpdate::SolveExactSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    SolveExactRows(island, firstRow, tolerance);
    ApplyRowForcesSimd(island, firstRow, tolerance, timestep, threadIndex);
}

float ktIslandUpdate::SolveJointBlock(const ktIsland& island, int firstRow, int jointIndex, float* outDelta, float tolerance)
{
    const ktIslandJoint& joint = GetJoints(island)[jointIndex];
    ktJacobianRow* islandRows = mRowBase + firstRow;
    return ktSolveRowBlock<false>(islandRows + joint.mFirstRow, islandRows, std::min(joint.mRowCount, ktConstraint::kMaxRows),
                                  tolerance, true, outDelta);
}

void ktIslandUpdate::SolveExactRows(ktIsland& island, int firstRow, float tolerance)
{
    ktJacobianRow* rows = mRowBase + firstRow;
    ktIslandBodyForce* forces = GetBodyForces(island);
    ktIslandJoint* joints = GetJoints(island);
    const int jointCount = island.mJointCount;
    bool feedback = false;

    // Block Gauss-Seidel: each joint's rows solved together against the others' current forces. A
    // joint's change reaches the records just before the next joint reads them.
    GatherRowForces<false>(island, rows, false, feedback);
    float delta[ktConstraint::kMaxRows] = {};
    int previous = 0;
    float largest = 2.0f * tolerance;
    for (int pass = 0; pass < kExactBlockPasses && largest > tolerance; pass++)
    {
        largest = 0.0f;
        for (int j = 0; j < jointCount; j++)
        {
            const ktIslandJoint& last = joints[previous];
            for (int k = 0; k < last.mRowCount; k++)
                ktAddRowForce(rows[last.mFirstRow + k], delta[k], forces[last.mBody0], forces[last.mBody1]);
            const ktIslandJoint& joint = joints[j];
            for (int k = 0; k < joint.mRowCount; k++)
            {
                ktJacobianRow& row = rows[joint.mFirstRow + k];
                row.mResidual = Residual(row, forces[joint.mBody0], forces[joint.mBody1]);
            }
            largest = std::max(largest, SolveJointBlock(island, firstRow, j, delta, tolerance));
            previous = j;
        }
    }

    // From here on the bounds are absolute: the global solve reorders rows, which would leave the
    // bound rows naming the wrong ones. Rows come in build order, so a friction row sees its normal
    // row's force already clamped.
    for (int j = 0; j < jointCount; j++)
        for (int k = 0; k < joints[j].mRowCount; k++)
        {
            ktJacobianRow& row = rows[joints[j].mFirstRow + k];
            ktEffectiveBounds(row, rows, row.mLower, row.mUpper);
            row.mUpper = std::max(row.mLower, row.mUpper);
            row.mForce = std::clamp(row.mForce, row.mLower, row.mUpper);
        }
    GatherRowForces<false>(island, rows, false, feedback);

    // Starts the search afresh from the residuals of the rows still free: p = z = D^-1 r.
    float rz = 0.0f;
    int freeTotal = 0;
    auto restart = [&]() {
        rz = 0.0f;
        largest = 0.0f;
        freeTotal = 0;
        for (int j = 0; j < jointCount; j++)
        {
            for (int k = 0; k < joints[j].mActiveRowCount; k++)
            {
                ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                row.mSearchDirection = row.mInvDiagonal * row.mResidual;
                rz += row.mSearchDirection * row.mResidual;
                largest = std::max(largest, std::fabs(row.mResidual));
            }
            freeTotal += joints[j].mActiveRowCount;
        }
    };
    // The residuals of every row from the forces gathered into the records.
    auto computeResiduals = [&]() {
        for (int j = 0; j < jointCount; j++)
            for (int k = 0; k < joints[j].mRowCount; k++)
            {
                ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                row.mResidual = Residual(row, forces[joints[j].mBody0], forces[joints[j].mBody1]);
            }
    };

    // Rows on a bound that the residual pushes outward are held there; the others are free. Dropped
    // rows (no usable diagonal) cannot move, so they are held too.
    computeResiduals();
    bool held[ktConstraint::kMaxRows];
    for (int j = 0; j < jointCount; j++)
    {
        ktIslandJoint& joint = joints[j];
        ktJacobianRow* jointRows = rows + joint.mFirstRow;
        const int n = std::min(joint.mRowCount, ktConstraint::kMaxRows);
        for (int k = 0; k < n; k++)
        {
            ktJacobianRow& row = jointRows[k];
            held[k] = row.mInvDiagonal == 0.0f || IsHeld(row);
            if (held[k] && row.mInvDiagonal != 0.0f)
                row.mForce = row.mResidual < 0.0f ? row.mLower : row.mUpper;
        }
        joint.mActiveRowCount = PutFreeRowsFirst(jointRows, held, n);
    }
    restart();

    // The global search over the free rows. A step that would carry a row past a bound is shortened
    // to end on it; that row is then held, and the search restarts from the residuals. Within a round
    // rows only leave the active set, so the restarts end. A round ends when the search converges or
    // has taken as many steps as there are free rows; the solution is then checked against the true
    // residuals of every row, and the round repeats (a bounded number of times) while it falls short:
    // in single precision the carried residuals drift from the true ones on islands of very unequal
    // rows (light bodies, stops at long levers), and a row held early (a stop the first estimate did
    // not need) may be pulled off its bound by the final forces, so it is freed again.
    for (int iteration = 0, rounds = 0;;)
    {
        if (iteration >= freeTotal || largest <= tolerance)
        {
            if (rounds == kExactSearchRounds)
                break;
            rounds++;
            GatherRowForces<false>(island, rows, false, feedback);
            computeResiduals();
            bool released = false;
            for (int j = 0; j < jointCount; j++)
                released = ReleaseRows(joints[j], rows + joints[j].mFirstRow, held, tolerance) || released;
            restart();
            if (!released && largest <= tolerance)
                break;
            iteration = 0;
            continue;
        }
        for (int i = 0; i < island.mBodyCount; i++)
            forces[i] = ktZeroBodyForce();
        for (int j = 0; j < jointCount; j++)
            for (int k = 0; k < joints[j].mActiveRowCount; k++)
            {
                const ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                ktAddRowForce(row, row.mSearchDirection, forces[joints[j].mBody0], forces[joints[j].mBody1]);
            }
        // q = A p lives in the free-acceleration field, which nothing reads after the row build.
        float pq = 0.0f;
        for (int j = 0; j < jointCount; j++)
            for (int k = 0; k < joints[j].mActiveRowCount; k++)
            {
                ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                row.mFreeAcceleration = ktRowAcceleration(row, forces[joints[j].mBody0], forces[joints[j].mBody1]) +
                                        row.mRegulariser * row.mSearchDirection;
                pq += row.mSearchDirection * row.mFreeAcceleration;
            }
        float alpha = rz / std::max(pq, kMinCurvature);
        int limitJoint = -1, limitRow = -1;
        float limitValue = 0.0f;
        for (int j = 0; j < jointCount && alpha > kSmallestStep; j++)
            for (int k = 0; k < joints[j].mActiveRowCount; k++)
            {
                const ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                const float p = row.mSearchDirection;
                if (p > kDirectionThreshold && row.mForce + alpha * p > row.mUpper)
                {
                    alpha = std::max((row.mUpper - row.mForce) / p, 0.0f);
                    limitValue = row.mUpper;
                }
                else if (p < -kDirectionThreshold && row.mForce + alpha * p < row.mLower)
                {
                    alpha = std::max((row.mLower - row.mForce) / p, 0.0f);
                    limitValue = row.mLower;
                }
                else
                    continue;
                limitJoint = j;
                limitRow = k;
            }

        largest = 0.0f;
        for (int j = 0; j < jointCount; j++)
            for (int k = 0; k < joints[j].mActiveRowCount; k++)
            {
                ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                row.mForce += alpha * row.mSearchDirection;
                row.mResidual -= alpha * row.mFreeAcceleration;
                largest = std::max(largest, std::fabs(row.mResidual));
            }
        if (limitJoint < 0)
        {
            if (largest > tolerance)
            {
                float rzNext = 0.0f;
                for (int j = 0; j < jointCount; j++)
                    for (int k = 0; k < joints[j].mActiveRowCount; k++)
                    {
                        ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                        row.mFreeAcceleration = row.mInvDiagonal * row.mResidual;
                        rzNext += row.mFreeAcceleration * row.mResidual;
                    }
                const float beta = rzNext / std::max(rz, kMinPreviousRz);
                for (int j = 0; j < jointCount; j++)
                    for (int k = 0; k < joints[j].mActiveRowCount; k++)
                    {
                        ktJacobianRow& row = rows[joints[j].mFirstRow + k];
                        row.mSearchDirection = row.mFreeAcceleration + beta * row.mSearchDirection;
                    }
                rz = rzNext;
            }
            iteration++;
            continue;
        }

        // The limiting row ends exactly on its bound and leaves the set, and with it any other row
        // of its joint that the step brought onto a bound it is pushed past.
        ktIslandJoint& joint = joints[limitJoint];
        ktJacobianRow* jointRows = rows + joint.mFirstRow;
        jointRows[limitRow].mForce = limitValue;
        const int active = joint.mActiveRowCount;
        for (int k = 0; k < active; k++)
        {
            held[k] = k == limitRow || IsHeld(jointRows[k]);
            if (held[k] && k != limitRow)
                jointRows[k].mForce = jointRows[k].mResidual < 0.0f ? jointRows[k].mLower : jointRows[k].mUpper;
        }
        joint.mActiveRowCount = PutFreeRowsFirst(jointRows, held, active);

        restart();
        iteration = 0;
    }
}
