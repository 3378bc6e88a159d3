#pragma once

#include "world/ktPinJoint.h"

/// Two bodies sliding along one shared pin without turning: five rows hold the pin line and the
/// relative rotation, and a host callback may add a motor or limit row along the pin.
class ktSliderJoint : public ktPinJoint
{
public:
    ktSliderJoint() : ktPinJoint(kSlider) {}

    /// The constraint as a slider, or null for any other kind.
    static ktSliderJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kSlider) ? static_cast<ktSliderJoint*>(constraint) : nullptr;
    }

    void SetUserCallback(ktJointMotorCallback callback) { mUserCallback = callback; }
    ktJointMotorCallback GetUserCallback() const { return mUserCallback; }
    /// (p0 - p1) . pin between the frames' origins, as the last row build found it.
    float GetJointPosit() const { return GetJointCoordinate0(); }
    ktVector GetJointForce() const override;
    /// The acceleration that stops the slider at the position.
    float CalculateStopAccel(float position, const ktJointMotorDesc& desc) const;

    /// Five rows, six when the callback asks for the motor row.
    int BuildRows(ktRowDescriptor& descriptor) override;

private:
    ktJointMotorCallback mUserCallback = nullptr;
};
