/*
 * Builds the constraint rows that pin joints share and answers queries about motion and force
 * along their pins. During a row build, AskMotor or AskMotorPair lets the host fill a record, and
 * the motor row helpers then turn that record into a row at an index the caller picks. The rows
 * land in the caller's descriptor. The queries instead read the bodies' matrices and velocities at
 * the time of the call, so their answers change as the bodies move.
 */
#include "world/ktPinJoint.h"

#include "world/ktBody.h"
#include "world/ktRowDescriptor.h"

#include <algorithm>
#include <cmath>

namespace
{
/// A stop takes slightly more than the whole speed out, so it does not creep past the target.
constexpr float kStopOvershoot = 1.01f;
}

ktPinJoint::ktPinJoint(int typeId)
{
    SetTypeId(typeId);
    // AddPinLineRows takes four of these six rows, which leaves two for a joint that uses it.
    SetMaxRowCount(6);
}

// The cast has no runtime check, so the id list may name only classes derived from this one. A
// kind left out of the list comes back as null.
ktPinJoint* ktPinJoint::FromConstraint(ktConstraint* constraint)
{
    if (!constraint)
        return nullptr;
    const int type = constraint->GetTypeId();
    const bool pinJoint = type == kHinge || type == kSlider || type == kCorkscrew || type == kUniversal;
    return pinJoint ? static_cast<ktPinJoint*>(constraint) : nullptr;
}

float ktPinJoint::GetJointOmega0() const
{
    const ktVector pin0 = GetBody0()->GetMatrix().RotateVector(GetLocalFrame0().mFront);
    return (GetBody0()->GetOmega() - GetBody1()->GetOmega()).Dot(pin0);
}

float ktPinJoint::GetJointOmega1() const
{
    const ktVector pin1 = GetBody1()->GetMatrix().RotateVector(GetLocalFrame1().mUp);
    return (GetBody0()->GetOmega() - GetBody1()->GetOmega()).Dot(pin1);
}

float ktPinJoint::GetJointVeloc() const
{
    const ktVector pin0 = GetBody0()->GetMatrix().RotateVector(GetLocalFrame0().mFront);
    return (GetBody0()->GetVelocity() - GetBody1()->GetVelocity()).Dot(pin0);
}

ktPointPairParams ktPinJoint::MakePair(const ktVector& point0, const ktVector& point1) const
{
    ktPointPairParams pair;
    PreparePointPair(pair, GetStiffnessCode(), point0, point1);
    return pair;
}

// The lever points lie 16 units along each frame's own front, so a tilt between the pins shows up
// there as an offset: 0.01 radians gives about 0.16. Sliding along the pin and turning about it
// stay free, since no row acts on either.
ktPointPairParams ktPinJoint::AddPinLineRows(int first, ktRowDescriptor& descriptor, const ktMatrix& frame0,
                                             const ktMatrix& frame1, const ktVector& point1)
{
    const ktVector& p0 = frame0.mPosit;
    const ktPointPairParams pivot = MakePair(p0, point1);
    const ktPointPairParams lever = MakePair(p0 + frame0.mFront * kLever, point1 + frame1.mFront * kLever);
    AddLinearRow(first, descriptor, frame0.mUp, pivot, GetRowForceOutput(first));
    AddLinearRow(first + 1, descriptor, frame0.mRight, pivot, GetRowForceOutput(first + 1));
    AddLinearRow(first + 2, descriptor, frame0.mUp, lever, GetRowForceOutput(first + 2));
    AddLinearRow(first + 3, descriptor, frame0.mRight, lever, GetRowForceOutput(first + 3));
    return pivot;
}

// The record is reset even without a callback, so the caller can read its time step whatever the
// result.
bool ktPinJoint::AskMotor(ktJointMotorCallback callback, const ktRowDescriptor& descriptor, ktJointMotorDesc& outDesc) const
{
    outDesc.Reset(descriptor.mTimestep);
    return callback && callback(GetHandle(), &outDesc) != 0;
}

unsigned ktPinJoint::AskMotorPair(ktJointMotorPairCallback callback, const ktRowDescriptor& descriptor,
                                  ktJointMotorDesc* outDescs) const
{
    outDescs[0].Reset(descriptor.mTimestep);
    outDescs[1].Reset(descriptor.mTimestep);
    return callback ? callback(GetHandle(), outDescs) : 0u;
}

void ktPinJoint::AddLinearMotorRow(int index, ktRowDescriptor& descriptor, const ktVector& direction,
                                   const ktPointPairParams& pair, const ktJointMotorDesc& desc)
{
    // The row is built first, so that the motor's acceleration and bounds are the last values
    // written to it.
    AddLinearRow(index, descriptor, direction, pair, GetRowForceOutput(index));
    ApplyMotor(index, descriptor, desc);
}

void ktPinJoint::AddAngularMotorRow(int index, ktRowDescriptor& descriptor, const ktVector& axis, const ktJointMotorDesc& desc)
{
    AddAngularRow(index, descriptor, axis, GetStiffnessCode(), 0.0f, GetRowForceOutput(index));
    ApplyMotor(index, descriptor, desc);
}

void ktPinJoint::ApplyMotor(int index, ktRowDescriptor& descriptor, const ktJointMotorDesc& desc)
{
    // The row takes the host's acceleration within the solvers' range (a NaN as no push).
    SetRowAcceleration(index, desc.mAcceleration, descriptor);
    if (!desc.HasBounds())
        return;
    ktRowBound& bound = descriptor.mBound[index];
    // fmax and fmin return the other operand for a NaN, so a NaN bound becomes unbounded on its
    // side.
    bound.mLower = std::fmax(desc.mMinFriction, -ktJointMotorDesc::kUnbounded);
    bound.mUpper = std::fmin(desc.mMaxFriction, ktJointMotorDesc::kUnbounded);
    // With no bound row the limits are absolute forces, not scaled by another row's force.
    bound.mBoundRow = -1;
}

// With f1 of unit length, the second projection removes whatever offset along body 1's pin is left
// when the pins are not parallel. For parallel pins along x, p1 at the origin and p0 at (3, 0.2,
// 0), the position is 3 and the point (3, 0, 0), leaving the rows only the sideways 0.2.
ktVector ktPinJoint::PinLinePoint(const ktMatrix& frame0, const ktMatrix& frame1, float& outPosition)
{
    const ktVector& p0 = frame0.mPosit;
    const ktVector& f1 = frame1.mFront;
    outPosition = (p0 - frame1.mPosit).Dot(frame0.mFront);
    const ktVector moved = frame1.mPosit + f1 * outPosition;
    return moved + f1 * (p0 - moved).Dot(f1);
}

ktMatrix ktPinJoint::GetGlobalFrame0() const
{
    // The local frame is the left factor: it is applied first, then the body's matrix.
    return GetLocalFrame0() * GetBody0()->GetMatrix();
}

ktVector ktPinJoint::GetFrame0Force(float front, float up, float right) const
{
    const ktMatrix frame0 = GetGlobalFrame0();
    ktVector force = frame0.mFront * front + frame0.mUp * up + frame0.mRight * right;
    force.w = 0.0f;
    return force;
}

float ktPinJoint::StopAcceleration(float target, float current, float speed, float gainBelow, float gainAbove,
                                   const ktJointMotorDesc& desc)
{
    const float invTimestep = desc.GetInvTimestep();
    // Only speed away from the target is braked. With target 1, current 1.2, gain 100 and a step
    // of 0.01, a speed of 0.5 gives -20 - 50.5 = -70.5, while a speed of -0.5 gives just -20.
    if (target < current)
        return (target - current) * gainBelow - std::max(speed, 0.0f) * invTimestep * kStopOvershoot;
    if (target > current)
        return (target - current) * gainAbove - std::min(speed, 0.0f) * invTimestep * kStopOvershoot;
    return 0.0f;
}
