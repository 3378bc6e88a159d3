/*
 * Turns the two joint frames into solver rows, storing the pin position on the way, and later
 * reads those rows' forces back as the joint's force.
 */
#include "world/ktSliderJoint.h"

#include "world/ktRowDescriptor.h"

namespace
{
constexpr float kStopGain = 100.0f;
}

ktVector ktSliderJoint::GetJointForce() const
{
    // Row 5, the motor's, is not counted.
    return GetFrame0Force(0.0f, GetRowForce(0) + GetRowForce(2), GetRowForce(1) + GetRowForce(3) + GetRowForce(4));
}

float ktSliderJoint::CalculateStopAccel(float position, const ktJointMotorDesc& desc) const
{
    return StopAcceleration(position, GetJointPosit(), GetJointVeloc(), kStopGain, kStopGain, desc);
}

int ktSliderJoint::BuildRows(ktRowDescriptor& descriptor)
{
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    float position;
    const ktVector p1 = PinLinePoint(frame0, frame1, position);
    // Stored before AskMotor, so a callback that calls CalculateStopAccel gets this build's
    // position.
    SetCoordinates(position, 0.0f);

    const ktVector& p0 = frame0.mPosit;
    const ktPointPairParams pivot = AddPinLineRows(0, descriptor, frame0, frame1, p1);
    // Each point sits kLever up its own frame, so a turn about the pin parts them along mRight,
    // which row 4 resists.
    const ktPointPairParams upLever = MakePair(p0 + frame0.mUp * kLever, p1 + frame1.mUp * kLever);
    AddLinearRow(4, descriptor, frame0.mRight, upLever, GetRowForceOutput(4));
    ktJointMotorDesc desc;
    if (!AskMotor(mUserCallback, descriptor, desc))
        return 5;
    AddLinearMotorRow(5, descriptor, frame0.mFront, pivot, desc);
    return 6;
}
