#include "world/ktBallJoint.h"

#include "world/ktBody.h"
#include "world/ktRowDescriptor.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Lever at which an angle excess is measured as a distance.
constexpr float kLever = 16.0f;
/// A limit row moving outward faster than this is pushed back a tenth harder.
constexpr float kOutwardSpeed = 0.001f;
constexpr float kOutwardBoost = 1.1f;
/// Squared length below which a pin (or the pin's cross product with a reference) has no direction.
constexpr float kMinPinLength2 = 0.001f;
/// Past the cone, pins whose f0 x f1 is shorter than this (squared), or whose cosine is below the
/// cosine, count as opposite.
constexpr float kOppositePins2 = 1.0e-6f;
constexpr float kOppositePinsCosine = -0.9999f;

/// NaN becomes the lower end, so a limit angle always stays in range.
float ClampAngle(float angle, float lower, float upper)
{
    return angle >= lower ? std::min(angle, upper) : lower;
}

/// Frame 1's turn about frame 0's pin once the swing taking frame 1's pin onto frame 0's is undone.
/// For a pure twist it is the Euler angle about the pin, but unlike that angle it does not jump by
/// pi when the swing passes 90 degrees, which would trip the twist limit inside a wide cone.
float TwistAngle(const ktMatrix& frame0, const ktMatrix& frame1)
{
    const float cosine = frame1.mFront.Dot(frame0.mFront);
    // Opposite pins have no single swing to undo; the cone limit owns that pose.
    if (!(cosine > kOppositePinsCosine))
        return 0.0f;
    const ktVector axis = frame1.mFront.Cross(frame0.mFront);
    const ktVector& up1 = frame1.mUp;
    const ktVector up = up1 * cosine + axis.Cross(up1) + axis * (axis.Dot(up1) / (1.0f + cosine));
    return std::atan2(up.Dot(frame0.mRight), up.Dot(frame0.mUp));
}

bool HasDirection(const ktVector& v, float minLength2)
{
    const float length2 = v.LengthSquared();
    return length2 >= minLength2 && std::isfinite(length2);
}
}

ktBallJoint::ktBallJoint()
{
    SetTypeId(kBall);
    SetMaxRowCount(6);
    mConeCosine = std::cos(mConeAngle);
}

void ktBallJoint::InitPivot(const ktVector& pivot)
{
    const ktMatrix& matrix0 = GetBody0()->GetMatrix();
    const ktVector toPivot = ktDirection(pivot - matrix0.mPosit);
    PlaceFrames(pivot, toPivot.LengthSquared() < kMinPinLength2 ? matrix0.mFront : toPivot);
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    SetLimits(frame0.mFront, -kMaxTwistAngle, kMaxTwistAngle, kMaxTwistAngle, frame0.mRight);
}

void ktBallJoint::SetLimits(const ktVector& pin, float a, float b, float twist, const ktVector& reference)
{
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    const ktVector front = HasDirection(pin, 1.0e-12f) ? ktDirection(pin).Normalize() : ktDirection(frame0.mFront);
    ktVector up = ktDirection(reference).Cross(front);
    if (!HasDirection(up, kMinPinLength2))
        up = GetPerpendicularAxis(front);

    const ktMatrix& matrix0 = GetBody0()->GetMatrix();
    const ktVector localFront = matrix0.UnrotateVector(front).Normalize();
    const ktVector localUp = matrix0.UnrotateVector(up).Normalize();
    ktVector origin = matrix0.UntransformVector(frame1.mPosit);
    origin.w = 1.0f;
    const ktMatrix aimed(localFront, localUp, localFront.Cross(localUp), origin);

    mConeAngle = ClampAngle((b - a) * 0.5f, kMinLimitAngle, kMaxConeAngle);
    mConeCosine = std::cos(mConeAngle);
    mTwistAngle = ClampAngle(twist, kMinLimitAngle, kMaxTwistAngle);

    const float centre = std::isfinite(a + b) ? (a + b) * 0.5f : 0.0f;
    const ktMatrix local0 = ktMatrix::FromEulerAngles(ktVector(centre, 0.0f, 0.0f, 0.0f)) * aimed;
    SetLocalFrames(local0, local0 * matrix0 * GetBody1()->GetMatrix().Inverse());
}

void ktBallJoint::SetConeLimits(const ktVector& pin, float maxConeAngle, float maxTwistAngle)
{
    // The pin is made a unit vector before the auxiliary axis is picked: a short pin along x would
    // otherwise pass the x test and give a zero reference.
    const ktVector front = HasDirection(pin, kMinPinLength2) ? ktDirection(pin).Normalize() : ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    ktVector auxiliary(1.0f, 0.0f, 0.0f, 0.0f);
    if (std::fabs(front.x) > 0.999f)
        auxiliary = std::fabs(front.y) > 0.999f ? ktVector(0.0f, 0.0f, 1.0f, 0.0f) : ktVector(0.0f, 1.0f, 0.0f, 0.0f);
    const ktVector reference = auxiliary.Cross(front).Normalize();
    const float cone = std::fabs(maxConeAngle);
    const float twist = std::fabs(maxTwistAngle);
    EnableConeLimit(cone > kMinEnabledAngle);
    EnableTwistLimit(twist > kMinEnabledAngle);
    EnableExtraLimit(0);
    SetLimits(front, -cone, cone, twist, reference);
}

ktVector ktBallJoint::GetJointOmega() const
{
    const ktMatrix frame0 = GetLocalFrame0() * GetBody0()->GetMatrix();
    const ktVector omega = GetBody0()->GetOmega() - GetBody1()->GetOmega();
    return ktVector(omega.Dot(frame0.mFront), omega.Dot(frame0.mUp), omega.Dot(frame0.mRight), 0.0f);
}

ktVector ktBallJoint::GetJointForce() const
{
    const ktMatrix frame0 = GetLocalFrame0() * GetBody0()->GetMatrix();
    const ktVector force = frame0.mFront * GetRowForce(0) + frame0.mUp * GetRowForce(1) + frame0.mRight * GetRowForce(2);
    return ktDirection(force);
}

void ktBallJoint::LimitPair::Prepare(const ktBallJoint& joint, const ktVector& point, const ktVector& direction, float excess)
{
    // Limit rows have no soft term: a stop that gives way lets the body through.
    joint.PreparePointPair(mPair, 0.0f, point, point);
    mDirection = direction;
    mExcess = excess;
    mOutward = (mPair.mVelocity1 - mPair.mVelocity0).Dot(direction);
}

void ktBallJoint::AddLimitRow(int index, ktRowDescriptor& descriptor, const LimitPair& limit)
{
    AddLinearRow(index, descriptor, limit.mDirection, limit.mPair, GetRowForceOutput(index));
    float outward = limit.mOutward;
    if (outward > kOutwardSpeed)
        outward *= kOutwardBoost;
    descriptor.mBound[index] = {0.0f, ktRowDescriptor::kUnbounded, -1, GetRowForceOutput(index)};
    // A stop: the row takes out the outward speed and closes the remaining gap (or the excess) within
    // the step. The inverse step is 0 in a zero-length sub-step, where dividing would give infinity.
    const float invh = descriptor.mInvTimestep;
    SetRowAcceleration(index, (outward + kLever * limit.mExcess * invh) * invh, descriptor);
}

void ktBallJoint::SetLimitFlag(uint32_t bit, int flag)
{
    mLimitFlags = (flag & 1) ? (mLimitFlags | bit) : (mLimitFlags & ~bit);
    // Stops push at a 16-unit lever: against the other joints of an island, on light bodies, the
    // iterative solver's few passes per sub-step let them through, so a limited joint asks for the
    // exact solver. Like any request it is withdrawn in an island with contacts (the request value
    // stays 0).
    SetFlagBit(kExactSolverBit, (mLimitFlags & (kConeLimit | kTwistLimit)) != 0);
}

bool ktBallJoint::LimitPair::Reached(float timestep) const
{
    return mExcess > 0.0f || kLever * mExcess + mOutward * timestep > 0.0f;
}

int ktBallJoint::BuildRows(ktRowDescriptor& descriptor)
{
    if (mUserCallback)
        mUserCallback(GetHandle(), descriptor.mTimestep);
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    mJointAngles = ktVector(-angles.x, -angles.y, -angles.z, 0.0f);
    const ktVector& p0 = frame0.mPosit;

    LimitPair twist;
    if (mLimitFlags & kTwistLimit)
    {
        const float angle = TwistAngle(frame0, frame1);
        const bool above = angle > 0.0f;
        twist.Prepare(*this, p0 + frame0.mUp * kLever, above ? frame0.mRight : -frame0.mRight,
                      above ? angle - mTwistAngle : -mTwistAngle - angle);
    }
    LimitPair cone;
    ktVector swingNormal;
    if (mLimitFlags & kConeLimit)
    {
        const float cosine = frame0.mFront.Dot(frame1.mFront);
        const ktVector swing = frame0.mFront.Cross(frame1.mFront);
        const float swing2 = swing.LengthSquared();
        // Opposite pins leave the swing plane open: any axis across the pin holds it.
        swingNormal = swing2 > kOppositePins2 ? swing * (1.0f / std::sqrt(swing2 + 1.0e-8f)) : frame0.mUp;
        cone.Prepare(*this, p0 + frame0.mFront * kLever, ktDirection(swingNormal.Cross(frame0.mFront)),
                     std::acos(std::clamp(cosine, kOppositePinsCosine, 1.0f)) - mConeAngle);
    }
    const bool twistReached = (mLimitFlags & kTwistLimit) && twist.Reached(descriptor.mTimestep);
    const bool coneReached = (mLimitFlags & kConeLimit) && cone.Reached(descriptor.mTimestep);

    // A stop pushes at a 16-unit lever, so the pivot carries a reaction many times the stop's force;
    // with the joint's soft term the pivot would give way under it (on a light body hung far from
    // the pivot by more than the motion being stopped), so the pivot is rigid while a stop acts.
    ktPointPairParams pivot;
    PreparePointPair(pivot, (twistReached || coneReached) ? 0.0f : GetStiffnessCode(), p0, frame1.mPosit);
    AddLinearRow(0, descriptor, frame0.mFront, pivot, GetRowForceOutput(0));
    AddLinearRow(1, descriptor, frame0.mUp, pivot, GetRowForceOutput(1));
    AddLinearRow(2, descriptor, frame0.mRight, pivot, GetRowForceOutput(2));
    int count = 3;
    // A limit's stop row stands whenever the limit is on, not only once the swing reaches it: in an
    // island with other joints, their forces in this very solve can carry the swing past a limit that
    // the speeds before the solve put out of reach. Short of the limit the row lets the swing close
    // the gap within the step, so its push-only force stays 0 until it is needed. A zero-length step
    // (an impulse solve) has no time to close a gap in, so there only a reached stop takes part.
    const bool standing = descriptor.mInvTimestep > 0.0f;
    if ((mLimitFlags & kTwistLimit) && (standing || twistReached))
    {
        AddLimitRow(count, descriptor, twist);
        count++;
    }
    if ((mLimitFlags & kConeLimit) && (standing || coneReached))
    {
        // The row across the swing holds the pin on the cone's rim once the limit is reached; inside
        // the cone the swing is free to turn about the pin.
        if (coneReached)
        {
            AddLinearRow(count, descriptor, swingNormal, cone.mPair, GetRowForceOutput(count));
            count++;
        }
        AddLimitRow(count, descriptor, cone);
        count++;
    }
    return count;
}
