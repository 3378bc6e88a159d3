/*
 * Applies the value rules to pair defaults and contact points, and derives a point's tangents,
 * relative velocity and force. One type serves both roles: a pair record is set through the
 * default setters, and CopyPairValues carries its solver values into a point whose geometry comes
 * from CopyPoint. The per-contact setters then change that point alone. Normal and tangents are
 * meant to stay perpendicular unit vectors, so a change of normal rebuilds both tangents.
 */
#include "world/ktContactMaterial.h"

#include "world/ktBody.h"
#include "world/ktRowDescriptor.h"
#include "collision/ktContactPoint.h"

#include <cmath>

namespace
{
/// Clamps to [lower, upper]; a NaN from the host takes the lower bound instead of reaching the solver.
float ClampValue(float value, float lower, float upper)
{
    // Negated because every comparison with NaN is false: a plain value < lower would let NaN
    // through.
    if (!(value >= lower))
        return lower;
    return value > upper ? upper : value;
}

/// Below this squared length a host direction has none.
constexpr float kMinDirection2 = 1.0e-12f;
/// Below this squared cross product the rotation direction lies along the normal.
constexpr float kMinRotation2 = 1.0e-6f;
}

void ktContactMaterial::SetSurfaceThickness(float thickness)
{
    mSurfaceThickness = ClampValue(thickness, 0.0f, kMaxSurfaceThickness);
}

void ktContactMaterial::SetDefaultFriction(float staticFriction, float kineticFriction)
{
    const float s = std::fabs(staticFriction);
    const float k = std::fabs(kineticFriction);
    // Turning friction off keeps the coefficients, so a later call with a real static
    // coefficient turns both directions on again.
    if (!(s >= kMinCoefficient))
    {
        mFlags &= ~(kFriction0 | kFriction1);
        return;
    }
    const float kinetic = ClampValue(k, kMinCoefficient, kMaxCoefficient);
    // NaN cannot get here, as the test above sends it to the friction-off branch. Static is then
    // raised to kinetic: (0.3, 0.8) stores 0.8 and 0.8, while (3, 0.5) stores 2 and 0.5.
    const float fixedStatic = s > kMaxCoefficient ? kMaxCoefficient : s;
    const float staticValue = kinetic > fixedStatic ? kinetic : fixedStatic;
    mStaticFriction[0] = mStaticFriction[1] = staticValue;
    mKineticFriction[0] = mKineticFriction[1] = kinetic;
    mFlags |= kFriction0 | kFriction1;
}

void ktContactMaterial::SetDefaultElasticity(float elasticity)
{
    mElasticity = ClampValue(elasticity, kMinCoefficient, kMaxCoefficient);
}

void ktContactMaterial::SetDefaultSoftness(float softness)
{
    mSoftness = ClampValue(softness, kMinCoefficient, kMaxPairSoftness);
}

bool ktContactMaterial::AcceptsPair(const ktBody* body0, const ktBody* body1, int threadIndex) const
{
    if (!IsCollidable())
        return false;
    // The callback is asked only for collidable pairs, and it gets the bodies in the caller's
    // order.
    return !mBoxOverlapCallback || mBoxOverlapCallback(GetHandle(), body0->GetHandle(), body1->GetHandle(), threadIndex) != 0;
}

bool ktContactMaterial::AcceptsChildPair(const ktBody* compoundBody, const ktBody* otherBody, int threadIndex) const
{
    return !mCompoundChildCallback ||
           mCompoundChildCallback(GetHandle(), compoundBody->GetHandle(), otherBody->GetHandle(), threadIndex) != 0;
}

void ktContactMaterial::CopyPoint(const ktContactPoint& point)
{
    // The tangents are not part of the copy; they keep their old directions until they are built
    // for the new normal.
    mPosition = point.mPosition;
    mNormal = point.mNormal;
    mBody0 = point.mBody[0];
    mBody1 = point.mBody[1];
    mInstance0 = point.mInstance[0];
    mInstance1 = point.mInstance[1];
    mFaceAttribute = point.mAttribute[0];
    mAttribute1 = point.mAttribute[1];
    mPenetration = point.mPenetration;
}

void ktContactMaterial::CopyPairValues(const ktContactMaterial& pair)
{
    // The numbers in mNormalValue and mTangentValue stay, since they may be the last solve's
    // forces, from which the next solve starts; only the flags marking them as given are dropped.
    mSoftness = pair.mSoftness;
    mElasticity = pair.mElasticity;
    mStaticFriction[0] = pair.mStaticFriction[0];
    mStaticFriction[1] = pair.mStaticFriction[1];
    mKineticFriction[0] = pair.mKineticFriction[0];
    mKineticFriction[1] = pair.mKineticFriction[1];
    // Accelerations a contact callback gave last step do not carry over.
    mFlags = (pair.mFlags & (kFriction0 | kFriction1)) | kCollidable;
    mUserData = pair.mUserData;
}

void ktContactMaterial::SetContactSoftness(float softness)
{
    mSoftness = ClampValue(softness, kMinCoefficient, kMaxPointSoftness);
}

void ktContactMaterial::SetContactElasticity(float elasticity)
{
    mElasticity = ClampValue(elasticity, kMinCoefficient, kMaxCoefficient);
}

void ktContactMaterial::SetContactFrictionCoef(float staticFriction, float kineticFriction, int index)
{
    const int slot = index ? 1 : 0;
    // Unlike the pair defaults, signs are not removed, so a negative coefficient ends at 0.01, and
    // the friction flags stay as they are. For example, (0.2, 0.6) stores 0.6 for both.
    const float s = staticFriction > kineticFriction ? staticFriction : kineticFriction;
    mStaticFriction[slot] = ClampValue(s, kMinCoefficient, kMaxCoefficient);
    mKineticFriction[slot] = ClampValue(kineticFriction, kMinCoefficient, kMaxCoefficient);
}

void ktContactMaterial::SetContactNormalAcceleration(float acceleration)
{
    mNormalValue = ktRowDescriptor::ClampAcceleration(acceleration);
    // The flag tells a target acceleration from a stored solver force, as both use the same field.
    mFlags |= kNormalValueGiven;
}

void ktContactMaterial::SetContactTangentAcceleration(float acceleration, int index)
{
    const int slot = index ? 1 : 0;
    mTangentValue[slot] = ktRowDescriptor::ClampAcceleration(acceleration);
    mFlags |= slot ? kTangent1ValueGiven : kTangent0ValueGiven;
}

void ktContactMaterial::BuildFixedTangents(const ktVector& normal, ktVector& outTangent0, ktVector& outTangent1)
{
    const ktVector n(normal.x, normal.y, normal.z, 0.0f);
    // The 0.577 test keeps the helper axis far from parallel to the normal.
    const ktVector helper = std::fabs(n.z) > 0.577f ? ktVector(-n.y, n.z, 0.0f, 0.0f) : ktVector(-n.y, n.x, 0.0f, 0.0f);
    // The normal must be a unit vector, or tangent 1 will not be one. For (0, 1, 0) the helper is
    // (-1, 0, 0), giving tangents (0, 0, 1) and (1, 0, 0).
    outTangent0 = n.Cross(helper).Normalize();
    outTangent0.w = 0.0f;
    outTangent1 = n.Cross(outTangent0);
    outTangent1.w = 0.0f;
}

void ktContactMaterial::SetContactNormalDirection(const ktVector& direction)
{
    ktVector d(direction.x, direction.y, direction.z, 0.0f);
    const float length2 = d.LengthSquared();
    if (!(length2 > kMinDirection2) || !std::isfinite(length2))
        return;
    d = d * (1.0f / std::sqrt(length2));
    // Keeps the normal on its current side of the contact: with a normal of (0, 1, 0), a direction
    // of (0, -2, 0) ends as (0, 1, 0).
    if (d.Dot(mNormal) < 0.0f)
        d = -d;
    d.w = 0.0f;
    mNormal = d;
    // This discards an earlier RotateTangentDirections, so a caller wanting both sets the normal
    // first.
    BuildFixedTangents(mNormal, mTangent0, mTangent1);
}

void ktContactMaterial::RotateTangentDirections(const ktVector& direction)
{
    const ktVector n(mNormal.x, mNormal.y, mNormal.z, 0.0f);
    const ktVector t1 = n.Cross(ktVector(direction.x, direction.y, direction.z, 0.0f));
    const float length2 = t1.LengthSquared();
    if (!(length2 > kMinRotation2) || !std::isfinite(length2))
        return;
    mTangent1 = t1 * (1.0f / std::sqrt(length2));
    mTangent1.w = 0.0f;
    // Tangent 0 becomes the direction's part in the contact plane: normal (0, 1, 0) and direction
    // (1, 0, 0) give tangent 1 (0, 0, -1) and tangent 0 (1, 0, 0).
    mTangent0 = mTangent1.Cross(n);
    mTangent0.w = 0.0f;
}

ktVector ktContactMaterial::GetRelativeVelocity() const
{
    // Both bodies are dereferenced, so this is for filled points, not for pair records, whose
    // bodies are null.
    const ktBody* bodies[2] = {mBody0, mBody1};
    ktVector velocity[2];
    for (int i = 0; i < 2; i++)
    {
        const ktVector arm = mPosition - bodies[i]->GetMatrix().mPosit;
        velocity[i] = bodies[i]->GetVelocity() + bodies[i]->GetOmega().Cross(ktVector(arm.x, arm.y, arm.z, 0.0f));
    }
    const ktVector relative = velocity[1] - velocity[0];
    return ktVector(relative.x, relative.y, relative.z, 0.0f);
}

ktVector ktContactMaterial::GetForce() const
{
    // The sum is a force only once the solver has replaced any given accelerations in these
    // fields.
    const ktVector force = mNormal * mNormalValue + mTangent0 * mTangentValue[0] + mTangent1 * mTangentValue[1];
    return ktVector(force.x, force.y, force.z, 0.0f);
}
