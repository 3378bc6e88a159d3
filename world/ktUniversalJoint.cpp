/*
 * Builds four constraint rows from the two bodies' frames, then up to two motor rows from the host
 * callback. GetRowAxes chooses directions by one rule for BuildRows and GetJointForce, so each row
 * force is applied along its row's kind of axis. BuildRows also stores the joint angles the stop
 * calculations read.
 */
#include "world/ktUniversalJoint.h"

#include "world/ktBody.h"
#include "world/ktRowDescriptor.h"

#include <cmath>

namespace
{
constexpr float kStopGain = 100.0f;
}

void ktUniversalJoint::GetRowAxes(const ktMatrix& frame0, const ktMatrix& frame1, ktVector& outPin1, ktVector& outCross)
{
    outPin1 = frame1.mUp;
    // With unit pins the length is the sine of the angle between them, so the 1e-6 limit trips
    // about 0.001 radians from parallel. The negated test below also catches NaN.
    outCross = frame0.mFront.Cross(outPin1);
    // A zero row has a zero diagonal, which the solver divides by.
    if (!(outCross.LengthSquared() >= kParallelPins2))
    {
        outPin1 = frame0.mUp;
        outCross = frame0.mRight;
    }
}

ktVector ktUniversalJoint::GetJointForce() const
{
    const ktMatrix frame0 = GetGlobalFrame0();
    const ktMatrix frame1 = GetLocalFrame1() * GetBody1()->GetMatrix();
    ktVector pin1, cross;
    GetRowAxes(frame0, frame1, pin1, cross);
    ktVector force = frame0.mFront * (GetRowForce(0) + GetRowForce(3)) + pin1 * GetRowForce(1) + cross * GetRowForce(2);
    force.w = 0.0f;
    return force;
}

float ktUniversalJoint::CalculateStopAlpha0(float angle, const ktJointMotorDesc& desc) const
{
    return StopAcceleration(angle, GetJointAngle0(), GetJointOmega0(), kStopGain, kStopGain, desc);
}

float ktUniversalJoint::CalculateStopAlpha1(float angle, const ktJointMotorDesc& desc) const
{
    // Negating both angles matches the sign of the omega: a stop at 0.5 seen from 0.2 passes -0.5
    // and -0.2, leaving -0.3 to turn.
    return StopAcceleration(-angle, -GetJointAngle1(), GetJointOmega1(), kStopGain, kStopGain, desc);
}

int ktUniversalJoint::BuildRows(ktRowDescriptor& descriptor)
{
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    const ktVector& pin0 = frame0.mFront;
    const ktVector& up1 = frame1.mUp;
    ktVector pin1, cross;
    GetRowAxes(frame0, frame1, pin1, cross);
    // The part of pin 1 across pin 0: where body 0's end of the lever sits.
    const ktVector lever0 = cross.Cross(pin0).Normalize();

    const ktVector& p0 = frame0.mPosit;
    const ktVector& p1 = frame1.mPosit;
    const ktPointPairParams pivot = MakePair(p0, p1);
    // Along pin 0 the lever ends differ, beyond the pivot error, by kLever times up1 dot pin 0,
    // which is zero while the pins are perpendicular.
    const ktPointPairParams lever = MakePair(p0 + lever0 * kLever, p1 + up1 * kLever);
    AddLinearRow(0, descriptor, pin0, pivot, GetRowForceOutput(0));
    AddLinearRow(1, descriptor, pin1, pivot, GetRowForceOutput(1));
    AddLinearRow(2, descriptor, cross, pivot, GetRowForceOutput(2));
    AddLinearRow(3, descriptor, pin0, lever, GetRowForceOutput(3));
    SetCoordinates(std::atan2(up1.Cross(frame0.mUp).Dot(pin0), up1.Dot(frame0.mUp)),
                   std::atan2(up1.Dot(pin0.Cross(frame1.mFront)), pin0.Dot(frame1.mFront)));
    ktJointMotorDesc descs[2];
    const unsigned rows = AskMotorPair(mUserCallback, descriptor, descs);
    // Motor rows are packed: with only bit 1 set, pin 1's motor takes row 4 and the count is 5.
    int count = 4;
    if (rows & 1u)
        AddAngularMotorRow(count++, descriptor, pin0, descs[0]);
    if (rows & 2u)
        AddAngularMotorRow(count++, descriptor, up1, descs[1]);
    return count;
}
