#pragma once

#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktDeformableContact.h"
#include "world/ktIsland.h"
#include "world/ktJacobianRow.h"

#include <emmintrin.h>

#include <algorithm>

#include <typeinfo>

// Row arithmetic the island solvers share. The scalar forms add x, y and z; the SIMD forms all four
// lanes, which agree because every jacobian's w is 0. Each solver operation is written once as a
// template on Simd (its ...Form), which takes each device's arithmetic from the ...Form helpers here.

/// J M^-1 applied to the two bodies' forces and torques: the acceleration along the row.
inline float ktRowAcceleration(const ktJacobianRow& row, const ktIslandBodyForce& b0, const ktIslandBodyForce& b1)
{
    return row.mScaledLinear0.Dot(b0.mForce) + row.mScaledAngular0.Dot(b0.mTorque) + row.mScaledLinear1.Dot(b1.mForce) +
           row.mScaledAngular1.Dot(b1.mTorque);
}

inline float ktRowAccelerationSimd(const ktJacobianRow& row, const ktIslandBodyForce& b0, const ktIslandBodyForce& b1)
{
    __m128 sum = _mm_mul_ps(row.mScaledLinear0.ToSimd(), b0.mForce.ToSimd());
    sum = _mm_add_ps(sum, _mm_mul_ps(row.mScaledAngular0.ToSimd(), b0.mTorque.ToSimd()));
    sum = _mm_add_ps(sum, _mm_mul_ps(row.mScaledLinear1.ToSimd(), b1.mForce.ToSimd()));
    sum = _mm_add_ps(sum, _mm_mul_ps(row.mScaledAngular1.ToSimd(), b1.mTorque.ToSimd()));
    return _mm_cvtss_f32(ktSimdSum4(sum));
}

/// Adds J^T f of the row to the two bodies' records.
inline void ktAddRowForce(const ktJacobianRow& row, float force, ktIslandBodyForce& b0, ktIslandBodyForce& b1)
{
    b0.mForce += row.mLinear0 * force;
    b0.mTorque += row.mAngular0 * force;
    b1.mForce += row.mLinear1 * force;
    b1.mTorque += row.mAngular1 * force;
}

inline void ktAddRowForceSimd(const ktJacobianRow& row, float force, ktIslandBodyForce& b0, ktIslandBodyForce& b1)
{
    const __m128 f = _mm_set1_ps(force);
    b0.mForce = ktVector(_mm_add_ps(b0.mForce.ToSimd(), _mm_mul_ps(row.mLinear0.ToSimd(), f)));
    b0.mTorque = ktVector(_mm_add_ps(b0.mTorque.ToSimd(), _mm_mul_ps(row.mAngular0.ToSimd(), f)));
    b1.mForce = ktVector(_mm_add_ps(b1.mForce.ToSimd(), _mm_mul_ps(row.mLinear1.ToSimd(), f)));
    b1.mTorque = ktVector(_mm_add_ps(b1.mTorque.ToSimd(), _mm_mul_ps(row.mAngular1.ToSimd(), f)));
}

/// x a.x + y b.y + z b.z in the scalar form's order, from products taken four lanes at once.
inline __m128 ktDot3Lanes(const ktVector& a, const ktVector& b)
{
    const __m128 p = _mm_mul_ps(a.ToSimd(), b.ToSimd());
    const __m128 xy = _mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_add_ss(xy, _mm_movehl_ps(p, p));
}

/// ktRowAcceleration, the same sums in the same order, with fewer loads for the sweeps.
inline float ktRowAccelerationLanes(const ktJacobianRow& row, const ktIslandBodyForce& b0, const ktIslandBodyForce& b1)
{
    __m128 sum = _mm_add_ss(ktDot3Lanes(row.mScaledLinear0, b0.mForce), ktDot3Lanes(row.mScaledAngular0, b0.mTorque));
    sum = _mm_add_ss(sum, ktDot3Lanes(row.mScaledLinear1, b1.mForce));
    return _mm_cvtss_f32(_mm_add_ss(sum, ktDot3Lanes(row.mScaledAngular1, b1.mTorque)));
}

/// The device's form of the row acceleration, for the solver bodies written once for both devices.
template <bool Simd>
inline float ktRowAccelerationForm(const ktJacobianRow& row, const ktIslandBodyForce& b0, const ktIslandBodyForce& b1)
{
    if constexpr (Simd)
        return ktRowAccelerationSimd(row, b0, b1);
    else
        return ktRowAccelerationLanes(row, b0, b1);
}

/// The solvers' form of adding J^T f, the same on both devices: x, y and z of each product and sum
/// are the scalar form's own, lane by lane, and since every jacobian's w is 0 the w lane only gains
/// a zero (it can turn a -0 into +0, and the records start at +0). Four lanes at once take a third
/// of the scalar form's instructions in the scalar device's sweep.
template <bool Simd>
inline void ktAddRowForceForm(const ktJacobianRow& row, float force, ktIslandBodyForce& b0, ktIslandBodyForce& b1)
{
    ktAddRowForceSimd(row, force, b0, b1);
}

/// The row's force bounds scaled by its bound row's force.
inline void ktEffectiveBounds(const ktJacobianRow& row, const ktJacobianRow* islandRows, float& outLower, float& outUpper)
{
    const float scale = islandRows[row.mBoundRow].mForce;
    outLower = row.mLower * scale;
    outUpper = row.mUpper * scale;
}

/// The bounded, preconditioned conjugate gradient with an active set over one joint's n rows (at most
/// kMaxRows): the exact solver's block solve, and each search of the single-joint solver. The residuals
/// come from the rows' residual fields when given, else from the joint's own forces alone; outDelta
/// (may be null) receives each row's new force minus its force on entry. Returns the largest
/// residual of the searched rows before the search. Defined for both devices in ktSingleJointSolver.cpp.
template <bool Simd>
float ktSolveRowBlock(ktJacobianRow* rows, const ktJacobianRow* islandRows, int n, float tolerance, bool residualsGiven,
                      float* outDelta);

/// One projected Gauss-Seidel update of a row: the force moves toward the row's target, is clamped
/// into the effective bounds, and its change reaches the two records. Returns the residual when the
/// force stayed inside its bounds; a clamped row, or a dropped one that no pass can move, gives 0.
template <bool Simd>
inline float ktRelaxRowForm(ktJacobianRow& row, const ktJacobianRow* islandRows, ktIslandBodyForce& b0, ktIslandBodyForce& b1)
{
    const float acceleration = ktRowAccelerationForm<Simd>(row, b0, b1);
    const float r = row.mTargetAcceleration - acceleration - row.mRegulariser * row.mForce;
    const float candidate = row.mForce + row.mInvDiagonal * r;
    // A normal row may end a sub-step below 0, giving back an earlier push; its friction then has none.
    const float scale = std::max(islandRows[row.mBoundRow].mForce, 0.0f);
    const float lower = row.mLower * scale, upper = row.mUpper * scale;
    float force;
    if constexpr (Simd)
        force = _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(candidate), _mm_set_ss(lower)), _mm_set_ss(upper)));
    else
        force = candidate > upper ? upper : (candidate < lower ? lower : candidate);
    ktAddRowForceForm<Simd>(row, force - row.mForce, b0, b1);
    row.mForce = force;
    return (force == candidate && row.mInvDiagonal != 0.0f) ? r : 0.0f;
}

inline ktIslandBodyForce ktZeroBodyForce()
{
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    return {zero, zero, zero, zero};
}

/// True when any of x, y and z squared exceeds the threshold: the SIMD forms' zero test.
inline bool ktAnyComponentAbove(const ktVector& v, float threshold2)
{
    return v.x * v.x > threshold2 || v.y * v.y > threshold2 || v.z * v.z > threshold2;
}

/// Asks for the cache line holding the address; never faults.
inline void ktPrefetch(const void* address)
{
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
}

/// The constraint's point list when it is one of the engine's contacts, else null. Asked of the
/// object's class, not its type id, which a host's or a test's constraint may share.
inline const ktContactPointNode* ktFirstContactPoint(const ktConstraint* constraint)
{
    if (!constraint->IsContact())
        return nullptr;
    const std::type_info& type = typeid(*constraint);
    if (type != typeid(ktContact) && type != typeid(ktDeformableContact))
        return nullptr;
    return static_cast<const ktContact*>(constraint)->GetFirst();
}

/// Asks for the lines of the contact point after the first skipped ones in the constraint's list,
/// when it is one of the engine's contacts and has that many: the walks that read a contact's
/// points ahead of time take one step further along each list per entry they come nearer.
inline void ktPrefetchContactPoint(const ktConstraint* constraint, int skipped)
{
    const ktContactPointNode* node = ktFirstContactPoint(constraint);
    for (int k = 0; node && k < skipped; k++)
        node = node->GetNext();
    if (node)
    {
        ktPrefetch(node);
        ktPrefetch(&node->GetValue().mFlags);
    }
}

/// A sub-step's row updates read a line at each end of every row, and an island's rows are too
/// many to stay in the cache from one sub-step to the next: the rows of the joint two ahead are
/// asked for while this one's are updated.
inline void ktPrefetchJointRows(const ktIslandJoint* joints, const ktJacobianRow* rows, int j, int jointCount)
{
    constexpr int kAhead = 2;
    if (j + kAhead >= jointCount)
        return;
    const ktJacobianRow* ahead = rows + joints[j + kAhead].mFirstRow;
    for (int k = 0; k < joints[j + kAhead].mRowCount; k++)
    {
        ktPrefetch(&ahead[k].mLinear0);
        ktPrefetch(&ahead[k].mFixedAcceleration);
    }
}

/// Island walks over the joints touch each constraint, its bodies and (building rows) a contact's
/// points at scattered addresses; they ask for those some joints ahead, in steps, since the
/// bodies' and points' addresses are read from the constraint: the constraint itself kAhead
/// joints before it is used, its bodies and first point half as far ahead, the further points
/// one by one on the last joints before it.
inline void ktPrefetchJoint(const ktIslandJoint* joints, int j, int jointCount, bool points)
{
    constexpr int kAhead = 8;
    if (j + kAhead < jointCount)
    {
        const char* constraint = reinterpret_cast<const char*>(joints[j + kAhead].mConstraint);
        ktPrefetch(constraint);
        ktPrefetch(constraint + 64);
    }
    if (j + kAhead / 2 < jointCount)
    {
        const ktConstraint* constraint = joints[j + kAhead / 2].mConstraint;
        ktPrefetch(&constraint->GetBody0()->GetVelocity());
        ktPrefetch(&constraint->GetBody1()->GetVelocity());
        if (points)
            if (const ktContactPointNode* node = ktFirstContactPoint(constraint))
            {
                ktPrefetch(node);
                ktPrefetch(&node->GetValue().mFlags);
            }
    }
    // A contact's points are a list: each joint nearer than half of kAhead has one more of its
    // points asked for, the one after those asked for already.
    if (!points)
        return;
    for (int d = 1; d <= 3 && j + d < jointCount; d++)
        ktPrefetchContactPoint(joints[j + d].mConstraint, 4 - d);
}
