#pragma once

#include "world/ktPinJoint.h"

/// Two bodies turning about one shared pin: five rows hold the pivot and the pin's direction, and
/// a host callback may add a motor or limit row about the pin.
class ktHingeJoint : public ktPinJoint
{
public:
    ktHingeJoint() : ktPinJoint(kHinge) {}

    /// The constraint as a hinge, or null for any other kind.
    static ktHingeJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kHinge) ? static_cast<ktHingeJoint*>(constraint) : nullptr;
    }

    void SetUserCallback(ktJointMotorCallback callback) { mUserCallback = callback; }
    ktJointMotorCallback GetUserCallback() const { return mUserCallback; }
    /// Body 0's turn about the pin relative to body 1, as the last row build found it.
    float GetJointAngle() const { return GetJointCoordinate0(); }
    float GetJointOmega() const { return GetJointOmega0(); }
    ktVector GetJointForce() const override;
    /// The angular acceleration that stops the hinge at the angle.
    float CalculateStopAlpha(float angle, const ktJointMotorDesc& desc) const;

    /// Five rows, six when the callback asks for the motor row.
    int BuildRows(ktRowDescriptor& descriptor) override;

private:
    ktJointMotorCallback mUserCallback = nullptr;
};
