/*
 * Describes a hinge to the solver: row 0 acts along the pin, AddPinLineRows fills the rows from 1
 * on, and row 5 is added only when the user callback asks for a motor.
 */
#include "world/ktHingeJoint.h"

#include "world/ktRowDescriptor.h"

namespace
{
// The pull toward a target above the angle is sixteen times the pull toward one below.
constexpr float kStopGainBelow = 100.0f;
constexpr float kStopGainAbove = 1600.0f;
}

ktVector ktHingeJoint::GetJointForce() const
{
    return GetFrame0Force(GetRowForce(0), GetRowForce(1) + GetRowForce(3), GetRowForce(2) + GetRowForce(4));
}

float ktHingeJoint::CalculateStopAlpha(float angle, const ktJointMotorDesc& desc) const
{
    return StopAcceleration(angle, GetJointAngle(), GetJointOmega(), kStopGainBelow, kStopGainAbove, desc);
}

int ktHingeJoint::BuildRows(ktRowDescriptor& descriptor)
{
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    // Stored before AskMotor, so a callback that reads the angle or calls CalculateStopAlpha gets
    // this build's value.
    SetCoordinates(-angles.x, 0.0f);

    const ktPointPairParams pivot = AddPinLineRows(1, descriptor, frame0, frame1, frame1.mPosit);
    AddLinearRow(0, descriptor, frame0.mFront, pivot, GetRowForceOutput(0));
    ktJointMotorDesc desc;
    if (!AskMotor(mUserCallback, descriptor, desc))
        return 5;
    AddAngularMotorRow(5, descriptor, frame0.mFront, desc);
    return 6;
}
