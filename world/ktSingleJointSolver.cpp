#include "world/ktIslandUpdate.h"

#include "world/ktConstraint.h"
#include "world/ktSolverRowMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDirectionThreshold = 1.0e-16f;
constexpr float kSmallestStep = 1.0e-8f;
constexpr float kBoundCloseness = 1.0e-5f;
constexpr float kMinCurvature = 1.0e-16f;
constexpr float kMinPreviousRz = 1.0e-17f;
// Solves a joint gets at most, each with the bounds its friction rows take from the last normal forces.
constexpr int kBoundRounds = 8;
// A bound that moves by less than this share of itself (or by less than the solve's tolerance)
// no longer changes the solution enough to solve again.
constexpr float kBoundShift = 1.0e-3f;

/// J^T x of the rows on each of the joint's two bodies.
struct BodySums
{
    ktIslandBodyForce mBody0;
    ktIslandBodyForce mBody1;
};

template <bool Simd>
BodySums SumRows(const ktJacobianRow* rows, const float* x, int count)
{
    BodySums sums = {ktZeroBodyForce(), ktZeroBodyForce()};
    for (int k = 0; k < count; k++)
        ktAddRowForceForm<Simd>(rows[k], x[k], sums.mBody0, sums.mBody1);
    return sums;
}

template <bool Simd>
float Accelerate(const ktJacobianRow& row, const BodySums& sums)
{
    return ktRowAccelerationForm<Simd>(row, sums.mBody0, sums.mBody1);
}

/// The solve of one joint's rows within the bounds they have at its start, which it leaves in lo
/// and hi; the scalar and SIMD forms differ only in their vector sums.
template <bool Simd>
void SolveRows(ktJacobianRow* rows, const ktJacobianRow* islandRows, int n, float tolerance, float* lo, float* hi)
{
    float f[ktConstraint::kMaxRows];
    float r[ktConstraint::kMaxRows], p[ktConstraint::kMaxRows], q[ktConstraint::kMaxRows];
    bool active[ktConstraint::kMaxRows];
    int m = 0;
    for (int k = 0; k < n; k++)
    {
        ktJacobianRow& row = rows[k];
        ktEffectiveBounds(row, islandRows, lo[k], hi[k]);
        // A dropped row (no usable diagonal) takes no part in the search. A warm start outside the
        // bounds is clamped onto them but stays free: the search holds it there only if the
        // solution pushes it outward, where holding it at once would keep a stop whose last force
        // came from another row, or friction whose bound shrank, at the wrong force all step.
        active[k] = row.mInvDiagonal != 0.0f;
        row.mForce = std::clamp(row.mForce, lo[k], std::max(lo[k], hi[k]));
        f[k] = row.mForce;
        m += active[k] ? 1 : 0;
    }

    const BodySums sums = SumRows<Simd>(rows, f, n);
    float rz = 0.0f, largest = 0.0f;
    for (int k = 0; k < n; k++)
    {
        r[k] = rows[k].mTargetAcceleration - Accelerate<Simd>(rows[k], sums) - rows[k].mRegulariser * f[k];
        p[k] = active[k] ? rows[k].mInvDiagonal * r[k] : 0.0f;
        rz += p[k] * r[k];
        if (active[k])
            largest = std::max(largest, std::fabs(r[k]));
    }

    // Restarts the search from the residuals of the rows still active.
    auto restart = [&]() {
        rz = 0.0f;
        largest = 0.0f;
        for (int k = 0; k < n; k++)
        {
            if (!active[k])
                continue;
            p[k] = rows[k].mInvDiagonal * r[k];
            rz += p[k] * r[k];
            largest = std::max(largest, std::fabs(r[k]));
        }
    };

    for (int iteration = 0; iteration < m;)
    {
        if (largest <= tolerance)
            break;
        const BodySums directionSums = SumRows<Simd>(rows, p, n);
        float pq = 0.0f;
        for (int k = 0; k < n; k++)
        {
            q[k] = Accelerate<Simd>(rows[k], directionSums) + rows[k].mRegulariser * p[k];
            pq += p[k] * q[k];
        }
        float alpha = rz / std::max(pq, kMinCurvature);
        int limit = -1;
        float limitValue = 0.0f;
        for (int k = 0; k < n; k++)
        {
            if (!active[k])
                continue;
            if (p[k] > kDirectionThreshold && f[k] + alpha * p[k] > hi[k])
            {
                alpha = std::max((hi[k] - f[k]) / p[k], 0.0f);
                limit = k;
                limitValue = hi[k];
            }
            else if (p[k] < -kDirectionThreshold && f[k] + alpha * p[k] < lo[k])
            {
                alpha = std::max((lo[k] - f[k]) / p[k], 0.0f);
                limit = k;
                limitValue = lo[k];
            }
            if (limit >= 0 && alpha < kSmallestStep)
            {
                alpha = 0.0f;
                break;
            }
        }

        if (limit >= 0 && alpha == 0.0f)
        {
            active[limit] = false;
            p[limit] = 0.0f;
            f[limit] = limitValue;
            for (int k = 0; k < n; k++)
            {
                if (!active[k])
                    continue;
                if (std::fabs(lo[k] - f[k]) < kBoundCloseness && r[k] < 0.0f)
                    f[k] = lo[k];
                else if (std::fabs(hi[k] - f[k]) < kBoundCloseness && r[k] > 0.0f)
                    f[k] = hi[k];
                else
                    continue;
                active[k] = false;
                p[k] = 0.0f;
            }
            restart();
            m = std::max(m - 1, 1);
            iteration = 0;
        }
        else if (limit >= 0)
        {
            active[limit] = false;
            for (int k = 0; k < n; k++)
            {
                f[k] += alpha * p[k];
                r[k] -= alpha * q[k];
            }
            p[limit] = 0.0f;
            restart();
            f[limit] = limitValue;
            m = std::max(m - 1, 1);
            iteration = 0;
        }
        else
        {
            largest = 0.0f;
            for (int k = 0; k < n; k++)
            {
                f[k] += alpha * p[k];
                r[k] -= alpha * q[k];
                if (active[k])
                    largest = std::max(largest, std::fabs(r[k]));
            }
            if (largest > tolerance)
            {
                float rzNext = 0.0f;
                float z[ktConstraint::kMaxRows];
                for (int k = 0; k < n; k++)
                {
                    z[k] = active[k] ? rows[k].mInvDiagonal * r[k] : 0.0f;
                    rzNext += z[k] * r[k];
                }
                const float beta = rzNext / std::max(rz, kMinPreviousRz);
                for (int k = 0; k < n; k++)
                    p[k] = active[k] ? z[k] + beta * p[k] : 0.0f;
                rz = rzNext;
            }
            iteration++;
        }
    }
    for (int k = 0; k < n; k++)
        rows[k].mForce = f[k];
}

/// True when a row's bounds, taken again from the solved forces, differ from those it was solved in.
bool BoundsMoved(const ktJacobianRow* rows, const ktJacobianRow* islandRows, int n, float tolerance, const float* lo,
                 const float* hi)
{
    for (int k = 0; k < n; k++)
    {
        float lower, upper;
        ktEffectiveBounds(rows[k], islandRows, lower, upper);
        const float slack = std::max(tolerance, kBoundShift * std::max(std::fabs(lower), std::fabs(upper)));
        if (std::fabs(lower - lo[k]) > slack || std::fabs(upper - hi[k]) > slack)
            return true;
    }
    return false;
}
}

// The solve works on the built rows alone: neither the time step nor the thread index enters it.
void ktIslandUpdate::SolveSingleJoint(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    (void)timestep;
    (void)threadIndex;
    SolveSingleJointForm<false>(island, firstRow, tolerance);
}

void ktIslandUpdate::SolveSingleJointSimd(ktIsland& island, int firstRow, float tolerance, float timestep, int threadIndex)
{
    (void)timestep;
    (void)threadIndex;
    SolveSingleJointForm<true>(island, firstRow, tolerance);
}

template <bool Simd>
void ktIslandUpdate::SolveSingleJointForm(ktIsland& island, int firstRow, float tolerance)
{
    const ktIslandJoint& joint = GetJoints(island)[0];
    ktJacobianRow* islandRows = mRowBase + firstRow;
    ktJacobianRow* rows = islandRows + joint.mFirstRow;
    const int n = std::min(joint.mRowCount, ktConstraint::kMaxRows);
    // Friction is bounded by the normal force, which the solve itself finds: bounds fixed at the
    // warm start would let a contact that separates this step keep the last step's friction (and
    // a fresh one have none), pushing a landing body sideways out of its plane of motion. The
    // joint is solved again from its forces until the bounds hold still, then held in them.
    float lo[ktConstraint::kMaxRows], hi[ktConstraint::kMaxRows];
    for (int round = 0; round < kBoundRounds; round++)
    {
        SolveRows<Simd>(rows, islandRows, n, tolerance, lo, hi);
        if (!BoundsMoved(rows, islandRows, n, tolerance, lo, hi))
            return;
    }
    for (int k = 0; k < n; k++)
    {
        float lower, upper;
        ktEffectiveBounds(rows[k], islandRows, lower, upper);
        rows[k].mForce = std::clamp(rows[k].mForce, lower, std::max(lower, upper));
    }
}
