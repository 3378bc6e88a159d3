/*
 * Each row build refreshes the turn and slide before consulting the host, and the stop helpers
 * work from those stored values, so they suit calls from inside the callback.
 */
#include "world/ktCorkscrewJoint.h"

#include "world/ktRowDescriptor.h"

namespace
{
constexpr float kStopGain = 100.0f;
}

ktVector ktCorkscrewJoint::GetJointForce() const
{
    // Rows 0 and 2 are summed for one side axis, 1 and 3 for the other; motor row forces are left
    // out.
    return GetFrame0Force(0.0f, GetRowForce(0) + GetRowForce(2), GetRowForce(1) + GetRowForce(3));
}

float ktCorkscrewJoint::CalculateStopAlpha(float angle, const ktJointMotorDesc& desc) const
{
    return StopAcceleration(angle, GetJointAngle(), GetJointOmega0(), kStopGain, kStopGain, desc);
}

float ktCorkscrewJoint::CalculateStopAccel(float position, const ktJointMotorDesc& desc) const
{
    return StopAcceleration(position, GetJointPosit(), GetJointVeloc(), kStopGain, kStopGain, desc);
}

int ktCorkscrewJoint::BuildRows(ktRowDescriptor& descriptor)
{
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    float position;
    const ktVector p1 = PinLinePoint(frame0, frame1, position);
    SetCoordinates(-angles.x, position);

    const ktPointPairParams pivot = AddPinLineRows(0, descriptor, frame0, frame1, p1);
    ktJointMotorDesc descs[2];
    const unsigned rows = AskMotorPair(mUserCallback, descriptor, descs);
    int count = 4;
    // Motor rows pack upward from index 4: a mask of 2 puts the turn's row at 4 and returns 5,
    // while 3 puts it at 5 and returns 6.
    if (rows & 1u)
        AddLinearMotorRow(count++, descriptor, frame0.mFront, pivot, descs[0]);
    if (rows & 2u)
        AddAngularMotorRow(count++, descriptor, frame0.mFront, descs[1]);
    return count;
}
