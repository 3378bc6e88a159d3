#pragma once

#include "core/ktVector.h"

#include <cstddef>
#include <cstdint>

/// One solver row as the island solvers hold it; the row builder fills the jacobians, bounds and
/// the constraint's parameters from a ktRowDescriptor, the solver the rest.
struct ktJacobianRow
{
    ktVector mLinear0;
    ktVector mAngular0;
    ktVector mLinear1;
    ktVector mAngular1;
    /// The jacobians times the inverse mass and the inverse world inertia of their body.
    ktVector mScaledLinear0;
    ktVector mScaledAngular0;
    ktVector mScaledLinear1;
    ktVector mScaledAngular1;
    float mForce;
    float mResidual;
    /// Minus the acceleration along the row that the external forces alone cause.
    float mFreeAcceleration;
    float mSearchDirection;
    float mRegulariser;
    float mInvDiagonal;
    /// Constraint-defined: restitution, or the extra acceleration of a bilateral row.
    float mParamA;
    /// Constraint-defined: penetration depth, or the position error of a bilateral row.
    float mParamB;
    float mTargetAcceleration;
    float mParamC;
    float mLower;
    float mUpper;
    float* mForceOutput;
    int32_t mBoundRow;
    uint8_t mFixedAcceleration;
};

/// Row k of a run of up to four joints that the Gauss-Seidel sweep relaxes side by side (joints
/// that share no dynamic body), each field as four lanes, one per joint: the part of the rows the
/// sweep reads, so that one set of SSE operations relaxes four rows. Lanes of joints with fewer
/// rows, and of runs shorter than four, are padding rows that move nothing. The target
/// accelerations, which change every sub-step, are kept apart in a short array of four lanes per
/// lane row, and the bodies' inverse masses in one ktLaneBlock per run.
///
/// Only rows whose body-1 linear jacobian is exactly minus body 0's and whose scaled linear
/// jacobians are exactly the jacobian times the body's inverse mass are held in lanes (contacts
/// and linear joint rows): the sweep forms the rest with the same products the row builder took,
/// which keeps the lane row small. A run with any other row is relaxed on its rows (mByRows).
struct alignas(16) ktJacobianLaneRow
{
    /// Components by lane: x, y, z of body 0's linear jacobian; body 1's is its negation.
    float mLinear[3][4];
    /// x, y, z of angular 0, then angular 1.
    float mAngular[6][4];
    /// The inverse world inertias applied to the angular jacobians, in the same order.
    float mScaledAngular[6][4];
    float mForce[4];
    float mRegulariser[4];
    float mInvDiagonal[4];
    float mLower[4];
    float mUpper[4];
    /// Per lane, the row of the run's block whose force in the same lane scales the bounds; -1
    /// for a static row, whose force is 1.
    int32_t mBoundRow[4];
    /// The bound row of all four lanes when they are rows of the joints that name the same one
    /// (-1 for static rows), else kLanesApart: the bounds then scale by one vector load.
    int32_t mSharedBoundRow;
    static constexpr int32_t kLanesApart = -2;
    /// Read in a block's first lane row: 1 when a row of the run does not fit the lanes, and
    /// the run is relaxed joint by joint on its rows.
    int32_t mByRows;
};

/// What a run's lane rows share: each lane's inverse masses of its two bodies (0 for static).
struct alignas(16) ktLaneBlock
{
    float mInvMass0[4];
    float mInvMass1[4];
};

/// Room per row for the lanes of an island: a run takes no more lane rows than its joints have
/// rows, each with its four targets, and no more blocks than lane rows.
inline constexpr size_t kLaneBytesPerRow = sizeof(ktJacobianLaneRow) + 4 * sizeof(float);

/// What a constraint's per-sub-step row update receives.
struct ktRowUpdateParams
{
    int32_t mRowCount;
    float mTimestep;
    float mInvTimestep;
    /// 0 in the first sub-step, 1 in every later one.
    float mLaterSubstep;
    ktJacobianRow* mRows;
};
