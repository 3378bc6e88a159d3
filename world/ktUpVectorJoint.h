#pragma once

#include "world/ktBilateralJoint.h"

/// Keeps one axis of a single body parallel to a fixed world direction (the pin), leaving the body
/// free to move and to turn about that axis: two angular rows against the world's sentinel body.
class ktUpVectorJoint : public ktBilateralJoint
{
public:
    /// Stiffer than the other joints.
    static constexpr float kDefaultStiffness = 0.995f;

    ktUpVectorJoint();

    /// The constraint as an up-vector joint, or null for any other kind.
    static ktUpVectorJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kUpVector) ? static_cast<ktUpVectorJoint*>(constraint) : nullptr;
    }

    bool IsRegularJoint() const override { return false; }
    /// Places a new joint's frames at the body's origin with the pin, normalised. False for a pin of
    /// zero or non-finite length, which has no direction; the frames then take the body's front.
    bool InitPin(const ktVector& pin);
    /// The pin in world space (w 0).
    ktVector GetPin() const;
    /// Normalises and stores a new pin; a pin of zero or non-finite length is refused (false) and
    /// the old one kept.
    bool SetPin(const ktVector& pin);

    /// Two rows turning the body's axis onto the pin.
    int BuildRows(ktRowDescriptor& descriptor) override;
};
