#include "world/ktBilateralJoint.h"

#include "world/ktBody.h"
#include "world/ktJacobianRow.h"
#include "world/ktRowDescriptor.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Below this squared length a pin has no usable direction.
constexpr float kMinPinLength2 = 1.0e-12f;

/// A unit vector perpendicular to the unit vector f; the 0.577 test keeps the helper axis far
/// from parallel to f.
ktVector PerpendicularAxis(const ktVector& f)
{
    const ktVector helper = std::fabs(f.z) > 0.577f ? ktVector(-f.y, f.z, 0.0f, 0.0f) : ktVector(-f.y, f.x, 0.0f, 0.0f);
    return f.Cross(helper).Normalize();
}

/// Target acceleration of an implicit spring and damper closing the error over one step. A step
/// of length 0 is an impulse solve, where the target is a velocity change: the row takes out its
/// velocity error only, since any gain on it or on the position error would turn into a kick.
float ImplicitSpringAcceleration(float velocity, float error, float h, float spring, float damper)
{
    if (!(h > 0.0f))
        return velocity;
    const float k = h * spring + damper;
    return (velocity * k + error * spring) / (h * k + 1.0f);
}
}

ktBilateralJoint::ktBilateralJoint()
    : mLocalFrame0(ktIdentityMatrix()), mLocalFrame1(ktIdentityMatrix())
{
    SetFlags(0);
    SetTypeId(kBilateral);
    SetMaxRowCount(6);
}

ktBilateralJoint::~ktBilateralJoint()
{
    if (mDestructorCallback)
        mDestructorCallback(GetHandle());
}

void ktBilateralJoint::SetStiffness(float stiffness)
{
    const float s = std::clamp(stiffness, 0.0f, 1.0f);
    mStiffnessCode = 5.0f - 4.0f * (std::isnan(stiffness) ? 0.0f : s);
}

void ktBilateralJoint::ComputeLocalFrames(const ktVector& pivot, const ktVector& pin, ktMatrix& outFrame0,
                                          ktMatrix& outFrame1) const
{
    const ktMatrix& matrix0 = GetBody0()->GetMatrix();
    const ktVector n = ktDirection(pin);
    const float length2 = n.LengthSquared();
    // A zero or non-finite pin would give NaN frames that spread through the whole island.
    const ktVector f = (length2 > kMinPinLength2 && std::isfinite(length2))
                           ? matrix0.UnrotateVector(n.MultiplyScalar(1.0f / std::sqrt(length2)))
                           : ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    const ktVector right = PerpendicularAxis(f);
    const ktVector up = right.Cross(f);
    ktVector origin = matrix0.UntransformVector(ktVector(pivot.x, pivot.y, pivot.z, 1.0f));
    origin.w = 1.0f;
    outFrame0 = ktMatrix(ktDirection(f), ktDirection(up), ktDirection(right), origin);
    outFrame1 = outFrame0 * matrix0 * GetBody1()->GetMatrix().Inverse();
}

ktVector ktBilateralJoint::GetPerpendicularAxis(const ktVector& unitAxis)
{
    return PerpendicularAxis(unitAxis);
}

void ktBilateralJoint::PlaceFramesTwoPins(const ktVector& pivot, const ktVector& pin0, const ktVector& pin1)
{
    const ktVector p0 = ktDirection(pin0);
    const float length2 = p0.LengthSquared();
    const ktVector front = (length2 > kMinPinLength2 && std::isfinite(length2)) ? p0.MultiplyScalar(1.0f / std::sqrt(length2))
                                                                                 : ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    ktVector right = front.Cross(ktDirection(pin1));
    const float right2 = right.LengthSquared();
    // Parallel pins leave the second axis free: any perpendicular one gives a valid frame.
    right = (right2 > kMinPinLength2 && std::isfinite(right2)) ? right.MultiplyScalar(1.0f / std::sqrt(right2))
                                                              : PerpendicularAxis(front);
    const ktVector up = right.Cross(front);
    const ktMatrix global(front, up, right, ktVector(pivot.x, pivot.y, pivot.z, 1.0f));
    mLocalFrame0 = global * GetBody0()->GetMatrix().Inverse();
    mLocalFrame1 = global * GetBody1()->GetMatrix().Inverse();
}

void ktBilateralJoint::GetGlobalFrames(ktVector& outAngles, ktMatrix& outFrame0, ktMatrix& outFrame1) const
{
    outFrame0 = mLocalFrame0 * GetBody0()->GetMatrix();
    outFrame1 = mLocalFrame1 * GetBody1()->GetMatrix();
    outAngles = (outFrame1 * outFrame0.Inverse()).GetEulerAngles();
}

void ktBilateralJoint::AddLinearRow(int index, ktRowDescriptor& descriptor, const ktVector& direction,
                                    const ktPointPairParams& pair, float* forceOutput)
{
    if (!IsRowIndex(index))
        return;
    const ktVector d = ktDirection(direction);
    const float h = descriptor.mTimestep;
    ktJacobianPair& jacobian = descriptor.mJacobian[index];
    jacobian.mLinear0 = d;
    jacobian.mAngular0 = ktDirection(pair.mArm0.Cross(d));
    jacobian.mLinear1 = -d;
    jacobian.mAngular1 = -ktDirection(pair.mArm1.Cross(d));

    const float x = (pair.mPoint1 - pair.mPoint0).Dot(d);
    const float v = (pair.mVelocity1 - pair.mVelocity0).Dot(d);
    float c = std::clamp((pair.mCentripetal1 - pair.mCentripetal0).Dot(d), -kMaxCentripetal, kMaxCentripetal);
    // The centripetal term is an acceleration, which acts on nothing within an impulse.
    if (!(h > 0.0f))
        c = 0.0f;
    descriptor.mTargetAcceleration[index] = c + ImplicitSpringAcceleration(v, x, h, kBuildSpring, kBuildDamper);
    descriptor.mParamA[index] = c;
    descriptor.mParamB[index] = x;
    descriptor.mParamC[index] = kLinearRowParamC;
    descriptor.mSoftness[index] = pair.mSoftness;
    descriptor.mBound[index].mForceOutput = forceOutput;
    descriptor.mFixedAcceleration[index] = 0;
    mRowMotorFlag[index] = 0;
    mRowMotorAcceleration[index] = 0.0f;
}

void ktBilateralJoint::AddAngularRow(int index, ktRowDescriptor& descriptor, const ktVector& axis, float softness,
                                     float angleError, float* forceOutput)
{
    if (!IsRowIndex(index))
        return;
    const ktVector a = ktDirection(axis);
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    ktJacobianPair& jacobian = descriptor.mJacobian[index];
    jacobian = {zero, a, zero, -a};
    const float w = (GetBody1()->GetOmega() - GetBody0()->GetOmega()).Dot(a);
    descriptor.mTargetAcceleration[index] =
        ImplicitSpringAcceleration(w, angleError, descriptor.mTimestep, kBuildSpring, kBuildDamper);
    descriptor.mParamA[index] = 0.0f;
    descriptor.mParamB[index] = angleError;
    descriptor.mParamC[index] = 0.0f;
    descriptor.mSoftness[index] = softness;
    descriptor.mBound[index].mForceOutput = forceOutput;
    descriptor.mFixedAcceleration[index] = 0;
    mRowMotorFlag[index] = 0;
    mRowMotorAcceleration[index] = 0.0f;
}

void ktBilateralJoint::AddGeneralRow(int index, ktRowDescriptor& descriptor, const float* jacobian0, const float* jacobian1,
                                     float* forceOutput)
{
    if (!IsRowIndex(index))
        return;
    ktJacobianPair& jacobian = descriptor.mJacobian[index];
    jacobian.mLinear0 = ktVector(jacobian0);
    jacobian.mAngular0 = ktVector(jacobian0 + 3);
    jacobian.mLinear1 = ktVector(jacobian1);
    jacobian.mAngular1 = ktVector(jacobian1 + 3);
    // A motor row of acceleration 0: the per-sub-step refresh keeps it at 0.
    mRowMotorFlag[index] = -1;
    mRowMotorAcceleration[index] = 0.0f;
    descriptor.mTargetAcceleration[index] = 0.0f;
    descriptor.mParamA[index] = 0.0f;
    descriptor.mParamB[index] = 0.0f;
    descriptor.mParamC[index] = 0.0f;
    descriptor.mSoftness[index] = 1.0f;
    descriptor.mBound[index].mForceOutput = forceOutput;
}

void ktBilateralJoint::SetRowAcceleration(int index, float acceleration, ktRowDescriptor& descriptor)
{
    if (!IsRowIndex(index))
        return;
    acceleration = ktRowDescriptor::ClampAcceleration(acceleration);
    mRowMotorAcceleration[index] = acceleration;
    mRowMotorFlag[index] = -1;
    descriptor.mFixedAcceleration[index] = 1;
    // Within an impulse solve an acceleration changes no velocity: the row keeps its relative one.
    descriptor.mTargetAcceleration[index] = descriptor.mTimestep > 0.0f ? acceleration : 0.0f;
}

float ktBilateralJoint::RelativeVelocity(const ktJacobianPair& jacobian) const
{
    const ktBody* body0 = GetBody0();
    const ktBody* body1 = GetBody1();
    return jacobian.mLinear0.Dot(body0->GetVelocity()) + jacobian.mAngular0.Dot(body0->GetOmega()) +
           jacobian.mLinear1.Dot(body1->GetVelocity()) + jacobian.mAngular1.Dot(body1->GetOmega());
}

float ktBilateralJoint::RelativeVelocity(const ktJacobianRow& row) const
{
    return RelativeVelocity(ktJacobianPair{row.mLinear0, row.mAngular0, row.mLinear1, row.mAngular1});
}

float ktBilateralJoint::SetRowSpringDamperAcceleration(int index, const ktRowDescriptor& descriptor, float positionError,
                                                       const ktVector& point0, const ktVector& point1, float spring,
                                                       float damper) const
{
    if (!IsRowIndex(index))
        return 0.0f;
    const ktJacobianPair& jacobian = descriptor.mJacobian[index];
    const float u = RelativeVelocity(jacobian);
    const float h = descriptor.mTimestep;
    if (!(h > 0.0f))
        return 0.0f;
    const float k = h * spring + damper;
    return (spring * ((point1 - point0).Dot(jacobian.mLinear0) + positionError) - k * u) / (h * k + 1.0f);
}

void ktBilateralJoint::UpdateRowAccelerations(const ktRowUpdateParams& params)
{
    const float h = params.mTimestep;
    const int count = std::min<int>(params.mRowCount, kMaxRows);
    for (int i = 0; i < count; i++)
    {
        ktJacobianRow& row = params.mRows[i];
        if (mRowMotorFlag[i])
        {
            row.mTargetAcceleration = row.mFreeAcceleration + (h > 0.0f ? mRowMotorAcceleration[i] : 0.0f);
            continue;
        }
        const float u = RelativeVelocity(row);
        // An impulse solve (a sub-step of length 0) takes out the velocity error only.
        if (!(h > 0.0f))
        {
            row.mTargetAcceleration = row.mFreeAcceleration - u;
            continue;
        }
        // From the second sub-step on the position error follows the relative motion.
        row.mParamB -= h * u * params.mLaterSubstep;
        row.mTargetAcceleration =
            (kUpdateSpring * row.mParamB - kUpdateDamper * u - kUpdateSpring * h * u) / (h * (kUpdateSpring * h + kUpdateDamper) + 1.0f) +
            row.mParamA + row.mFreeAcceleration;
    }
}

// The row refresh is a handful of scalar products per row; the SIMD solvers call this form at the
// same points and get the same values.
void ktBilateralJoint::UpdateRowAccelerationsSimd(const ktRowUpdateParams& params)
{
    UpdateRowAccelerations(params);
}
