#pragma once

#include "world/ktPinJoint.h"

/// Two bodies sliding along and turning about one shared pin: four rows hold the pin line, and a
/// host callback may add a motor or limit row for either motion.
class ktCorkscrewJoint : public ktPinJoint
{
public:
    ktCorkscrewJoint() : ktPinJoint(kCorkscrew) {}

    /// The constraint as a corkscrew, or null for any other kind.
    static ktCorkscrewJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kCorkscrew) ? static_cast<ktCorkscrewJoint*>(constraint) : nullptr;
    }

    /// The callback's first record drives the slide, the second the turn.
    void SetUserCallback(ktJointMotorPairCallback callback) { mUserCallback = callback; }
    ktJointMotorPairCallback GetUserCallback() const { return mUserCallback; }
    /// Body 0's turn about the pin relative to body 1, as the last row build found it.
    float GetJointAngle() const { return GetJointCoordinate0(); }
    /// (p0 - p1) . pin between the frames' origins, as the last row build found it.
    float GetJointPosit() const { return GetJointCoordinate1(); }
    float GetJointOmega() const { return GetJointOmega0(); }
    ktVector GetJointForce() const override;
    /// The angular acceleration that stops the turn at the angle.
    float CalculateStopAlpha(float angle, const ktJointMotorDesc& desc) const;
    /// The acceleration that stops the slide at the position.
    float CalculateStopAccel(float position, const ktJointMotorDesc& desc) const;

    /// Four rows, plus one for each motor row the callback asks for.
    int BuildRows(ktRowDescriptor& descriptor) override;

private:
    ktJointMotorPairCallback mUserCallback = nullptr;
};
