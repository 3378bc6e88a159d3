#pragma once

#include "core/ktVector.h"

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
