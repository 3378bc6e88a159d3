#pragma once

#include "tolvax.h"

#include <cmath>

/// What a hinge, slider, corkscrew or universal callback receives for one free motion: the host
/// writes the motor row's acceleration and, optionally, the bounds of its force. Four floats in
/// this order, as hosts see them.
struct ktJointMotorDesc
{
    /// The bounds a record starts with: a motor row without them is unbounded.
    static constexpr float kUnbounded = 1.0e15f;
    /// Steps at or below this length have no usable inverse; the dynamics pass uses the same cut.
    static constexpr float kMinTimestep = 1.0e-5f;

    float mAcceleration;
    float mMinFriction;
    float mMaxFriction;
    float mTimestep;

    /// The record as a callback finds it: acceleration 0, unbounded, the step's length.
    void Reset(float timestep)
    {
        mAcceleration = 0.0f;
        mMinFriction = -kUnbounded;
        mMaxFriction = kUnbounded;
        mTimestep = timestep;
    }
    /// True when the host narrowed either bound.
    bool HasBounds() const { return mMinFriction > -kUnbounded || mMaxFriction < kUnbounded; }
    /// 1 / time step, or 0 for a zero-length or unusable step, so no stop acceleration becomes infinite.
    float GetInvTimestep() const { return (mTimestep > kMinTimestep && std::isfinite(mTimestep)) ? 1.0f / mTimestep : 0.0f; }
};
static_assert(sizeof(ktJointMotorDesc) == 4 * sizeof(float), "hosts read the record as four floats");

/// Hinge and slider callback: fills the one record; non-zero adds the motor row.
using ktJointMotorCallback = unsigned (*)(const TolvaxJoint* joint, ktJointMotorDesc* desc);
/// Corkscrew and universal callback: fills two records back to back; bit 0 adds the first motor
/// row, bit 1 the second.
using ktJointMotorPairCallback = unsigned (*)(const TolvaxJoint* joint, ktJointMotorDesc* descs);
