#include "world/ktUpVectorJoint.h"

#include "world/ktBody.h"
#include "world/ktRowDescriptor.h"

#include <cmath>

namespace
{
/// Squared length of f0 x f1 below which the body's axis counts as on the pin's line.
constexpr float kAligned2 = 1.0e-6f;

/// The pin as a unit vector, or false when it has no direction.
bool UnitPin(const ktVector& pin, ktVector& outUnit)
{
    const ktVector direction(pin.x, pin.y, pin.z, 0.0f);
    const float length2 = direction.LengthSquared();
    if (!(length2 > 1.0e-12f) || !std::isfinite(length2))
        return false;
    outUnit = direction * (1.0f / std::sqrt(length2));
    return true;
}
}

ktUpVectorJoint::ktUpVectorJoint()
{
    SetStiffness(kDefaultStiffness);
    SetTypeId(kUpVector);
    SetMaxRowCount(2);
}

bool ktUpVectorJoint::InitPin(const ktVector& pin)
{
    const ktMatrix& matrix = GetBody0()->GetMatrix();
    ktVector unit;
    const bool usable = UnitPin(pin, unit);
    PlaceFrames(matrix.mPosit, usable ? unit : matrix.mFront);
    return usable;
}

ktVector ktUpVectorJoint::GetPin() const
{
    const ktVector& front = GetLocalFrame1().mFront;
    return ktVector(front.x, front.y, front.z, 0.0f);
}

bool ktUpVectorJoint::SetPin(const ktVector& pin)
{
    ktVector front;
    if (!UnitPin(pin, front))
        return false;
    const ktVector right = GetPerpendicularAxis(front);
    const ktMatrix frame1(front, right.Cross(front), right, ktVector(0.0f, 0.0f, 0.0f, 1.0f));
    SetLocalFrames(GetLocalFrame0(), frame1);
    return true;
}

int ktUpVectorJoint::BuildRows(ktRowDescriptor& descriptor)
{
    ktVector angles;
    ktMatrix frame0, frame1;
    GetGlobalFrames(angles, frame0, frame1);
    const ktVector& f0 = frame0.mFront;
    const ktVector& f1 = frame1.mFront;
    const ktVector cross = f0.Cross(f1);
    const float cross2 = cross.LengthSquared();
    const float cosine = f0.Dot(f1);
    ktVector axis0 = frame0.mUp;
    ktVector axis1 = frame0.mRight;
    float error = 0.0f;
    if (cross2 > kAligned2 || cosine < 0.0f)
    {
        const float sine = std::sqrt(cross2);
        // Opposite axes give no turning direction; any axis across the body's one turns it over.
        if (cross2 > kAligned2)
            axis0 = cross * (1.0f / sine);
        axis1 = axis0.Cross(f1).Normalize();
        // atan2 rather than asin: past 90 degrees the tilt keeps growing, so an upside-down body
        // is righted instead of held.
        error = std::atan2(sine, cosine);
    }
    AddAngularRow(0, descriptor, axis0, GetStiffnessCode(), error, GetRowForceOutput(0));
    AddAngularRow(1, descriptor, axis1, GetStiffnessCode(), 0.0f, GetRowForceOutput(1));
    return 2;
}
