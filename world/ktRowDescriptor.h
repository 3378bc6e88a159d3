#pragma once

#include "core/ktVector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

class ktWorld;

/// The four jacobian vectors of one row: body 0 linear and angular, body 1 linear and angular (w 0).
struct ktJacobianPair
{
    ktVector mLinear0;
    ktVector mAngular0;
    ktVector mLinear1;
    ktVector mAngular1;
};

/// Bounds of one row's force; the bound row names the row whose force scales them (a row index
/// local to the constraint, or negative for none).
struct ktRowBound
{
    float mLower;
    float mUpper;
    int32_t mBoundRow;
    float* mForceOutput;
};

/// The record a constraint builds its rows into each step, at most 48 rows; the dynamics pass
/// prepares it on its stack and copies the rows out.
struct ktRowDescriptor
{
    static constexpr int kMaxRows = 48;
    static constexpr float kUnbounded = 1.0e15f;
    /// The largest target acceleration a host may give a row. The solvers subtract accelerations
    /// and square residuals in single precision; a target of 1e20 already squares past the float
    /// range and turns the forces into NaN. A target this large drives any bounded row to its
    /// bound, and its square leaves room for the rows' inverse diagonals and sums.
    static constexpr float kMaxAcceleration = 1.0e12f;

    /// A host's target acceleration within the range above; a NaN or infinity counts as none.
    static float ClampAcceleration(float acceleration)
    {
        return std::isfinite(acceleration) ? std::clamp(acceleration, -kMaxAcceleration, kMaxAcceleration) : 0.0f;
    }

    ktJacobianPair mJacobian[kMaxRows];
    ktRowBound mBound[kMaxRows];
    float mTargetAcceleration[kMaxRows];
    float mSoftness[kMaxRows];
    float mParamA[kMaxRows];
    float mParamB[kMaxRows];
    float mParamC[kMaxRows];
    uint8_t mFixedAcceleration[kMaxRows];
    ktWorld* mWorld;
    int32_t mThreadIndex;
    float mTimestep;
    float mInvTimestep;

    /// Unbounded rows without a bound row or force output for the first rowCount rows (at most 48),
    /// and the step the builders read.
    void Reset(int rowCount, ktWorld* world, int threadIndex, float timestep)
    {
        const int count = rowCount < 0 ? 0 : (rowCount > kMaxRows ? kMaxRows : rowCount);
        for (int i = 0; i < count; i++)
            mBound[i] = {-kUnbounded, kUnbounded, -1, nullptr};
        mWorld = world;
        mThreadIndex = threadIndex;
        mTimestep = timestep;
        mInvTimestep = timestep > 0.0f ? 1.0f / timestep : 0.0f;
    }
};
