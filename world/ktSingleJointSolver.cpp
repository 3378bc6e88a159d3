#include "world/ktIslandUpdate.h"

#include "world/ktConstraint.h"
#include "world/ktSolverRowMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDirectionThreshold = ktIslandUpdate::kDirectionThreshold;
constexpr float kSmallestStep = ktIslandUpdate::kSmallestStep;
constexpr float kBoundCloseness = ktIslandUpdate::kBoundCloseness;
constexpr float kMinCurvature = ktIslandUpdate::kMinCurvature;
constexpr float kMinPreviousRz = ktIslandUpdate::kMinPreviousRz;
// The single-joint solve searches again, at most this many times, while its forces do not solve the
// joint within the bounds they imply; a bound that moved by less than this share of itself counts
// as still.
constexpr int kSettleRounds = 8;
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

/// Takes each row's effective bounds from its bound row and clamps its force into them, keeping the
/// force it came with in entry. Each force is stored at once: a friction row further on takes its
/// bounds from its normal row's clamped force.
void TakeBounds(ktJacobianRow* rows, const ktJacobianRow* islandRows, int n, float* lo, float* hi, float* entry)
{
    for (int k = 0; k < n; k++)
    {
        ktJacobianRow& row = rows[k];
        ktEffectiveBounds(row, islandRows, lo[k], hi[k]);
        entry[k] = row.mForce;
        row.mForce = std::clamp(row.mForce, lo[k], std::max(lo[k], hi[k]));
    }
}

/// The search of ktSolveRowBlock within fixed bounds, from the rows' forces (already clamped into
/// them); entry holds the forces from before the clamp.
template <bool Simd>
float SearchRows(ktJacobianRow* rows, int n, const float* lo, const float* hi, const float* entry, float tolerance,
                 bool residualsGiven, float* outDelta)
{
    float f[ktConstraint::kMaxRows];
    float r[ktConstraint::kMaxRows], p[ktConstraint::kMaxRows], q[ktConstraint::kMaxRows];
    bool active[ktConstraint::kMaxRows];
    int m = 0;
    for (int k = 0; k < n; k++)
    {
        // A dropped row (no usable diagonal) takes no part in the search. A warm start outside the
        // bounds was clamped onto them but stays free: the search holds it there only if the
        // solution pushes it outward, where holding it at once would keep a stop whose last force
        // came from another row, or friction whose bound shrank, at the wrong force all step.
        active[k] = rows[k].mInvDiagonal != 0.0f;
        f[k] = rows[k].mForce;
        m += active[k] ? 1 : 0;
    }

    // Given residuals were taken at the forces on entry, so they lose what the clamp moved; without
    // them the residuals come from this joint's own forces alone.
    for (int k = 0; k < n; k++)
        q[k] = residualsGiven ? f[k] - entry[k] : f[k];
    const BodySums sums = SumRows<Simd>(rows, q, n);
    float rz = 0.0f, largest = 0.0f;
    for (int k = 0; k < n; k++)
    {
        const float base = residualsGiven ? rows[k].mResidual : rows[k].mTargetAcceleration;
        r[k] = base - Accelerate<Simd>(rows[k], sums) - rows[k].mRegulariser * q[k];
        p[k] = active[k] ? rows[k].mInvDiagonal * r[k] : 0.0f;
        rz += p[k] * r[k];
        if (active[k])
            largest = std::max(largest, std::fabs(r[k]));
    }
    const float largestOnEntry = largest;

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
    {
        if (outDelta)
            outDelta[k] = f[k] - entry[k];
        rows[k].mForce = f[k];
    }
    return largestOnEntry;
}

/// True when the joint's forces solve its rows within the bounds they imply: no force lies past
/// the bounds its bound row's force now gives, a force held at a bound is held at one that did not
/// move, and the true residuals agree with each row's place (none beyond the tolerance for a free
/// row, none pulling a held row off its bound). lo and hi are the bounds of the last search.
template <bool Simd>
bool IsSettled(const ktJacobianRow* rows, const ktJacobianRow* islandRows, int n, const float* lo, const float* hi,
               float tolerance)
{
    float f[ktConstraint::kMaxRows];
    for (int k = 0; k < n; k++)
        f[k] = rows[k].mForce;
    const BodySums sums = SumRows<Simd>(rows, f, n);
    for (int k = 0; k < n; k++)
    {
        const ktJacobianRow& row = rows[k];
        float lower, upper;
        ktEffectiveBounds(row, islandRows, lower, upper);
        const float lowerSlack = kBoundShift * std::max(std::fabs(lower), std::fabs(lo[k]));
        const float upperSlack = kBoundShift * std::max(std::fabs(upper), std::fabs(hi[k]));
        if (f[k] < lower - lowerSlack || f[k] > upper + upperSlack)
            return false;
        if ((f[k] <= lo[k] + lowerSlack && std::fabs(lower - lo[k]) > lowerSlack) ||
            (f[k] >= hi[k] - upperSlack && std::fabs(upper - hi[k]) > upperSlack))
            return false;
        // A dropped row takes no part in the search, and a row with no room between its bounds has
        // nowhere to go.
        if (row.mInvDiagonal == 0.0f || !(hi[k] > lo[k]))
            continue;
        const float r = row.mTargetAcceleration - Accelerate<Simd>(row, sums) - row.mRegulariser * f[k];
        const float pull = f[k] <= lo[k] ? r : (f[k] >= hi[k] ? -r : std::fabs(r));
        if (pull > tolerance)
            return false;
    }
    return true;
}
}

template <bool Simd>
float ktSolveRowBlock(ktJacobianRow* rows, const ktJacobianRow* islandRows, int n, float tolerance, bool residualsGiven,
                      float* outDelta)
{
    float lo[ktConstraint::kMaxRows], hi[ktConstraint::kMaxRows], entry[ktConstraint::kMaxRows];
    TakeBounds(rows, islandRows, n, lo, hi, entry);
    return SearchRows<Simd>(rows, n, lo, hi, entry, tolerance, residualsGiven, outDelta);
}

template float ktSolveRowBlock<false>(ktJacobianRow*, const ktJacobianRow*, int, float, bool, float*);
template float ktSolveRowBlock<true>(ktJacobianRow*, const ktJacobianRow*, int, float, bool, float*);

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
    // Searched to the accuracy its forces are applied with: a search stopped at the island
    // tolerance leaves uneven forces on a symmetric contact, which turn a rolling or tumbling body
    // off its plane a little more every step.
    const float searchTolerance = tolerance * kSingleJointThresholdFactor;
    float lo[ktConstraint::kMaxRows], hi[ktConstraint::kMaxRows], entry[ktConstraint::kMaxRows];
    TakeBounds(rows, islandRows, n, lo, hi, entry);
    SearchRows<Simd>(rows, n, lo, hi, entry, searchTolerance, false, nullptr);
    // Friction is bounded by the normal force, which the search itself finds: bounds taken from the
    // warm start would let a contact that lets go this step keep the last step's friction, and
    // give a fresh one none, pushing a landing body sideways. And the search only ever holds rows,
    // so a normal row it held at 0 stays there though the solution came to lean on it. Each round
    // takes the bounds from the forces found and searches again from them, with every row free.
    // Rounds are taken for residuals beyond the island's tolerance only: sums of the large forces
    // of an impact cannot hold the search's own.
    for (int round = 0; round < kSettleRounds && !IsSettled<Simd>(rows, islandRows, n, lo, hi, tolerance); round++)
    {
        TakeBounds(rows, islandRows, n, lo, hi, entry);
        SearchRows<Simd>(rows, n, lo, hi, entry, searchTolerance, false, nullptr);
    }
    // The last search moved the normal forces its friction was bounded by: friction is held to
    // the bounds those give.
    TakeBounds(rows, islandRows, n, lo, hi, entry);
}
