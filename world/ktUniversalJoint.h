#pragma once

#include "world/ktPinJoint.h"

/// Two bodies joined at a pivot that turn about two crossed pins, pin 0 carried by body 0 and pin 1
/// by body 1: four rows hold the pivot and keep the pins crossed, and a host callback may add a
/// motor or limit row about either pin.
class ktUniversalJoint : public ktPinJoint
{
public:
    /// Below this squared length the pins are taken as parallel (gimbal lock).
    static constexpr float kParallelPins2 = 1.0e-6f;

    ktUniversalJoint() : ktPinJoint(kUniversal) {}

    /// The constraint as a universal joint, or null for any other kind.
    static ktUniversalJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kUniversal) ? static_cast<ktUniversalJoint*>(constraint) : nullptr;
    }

    /// The callback's first record drives the turn about pin 0, the second the turn about pin 1.
    void SetUserCallback(ktJointMotorPairCallback callback) { mUserCallback = callback; }
    ktJointMotorPairCallback GetUserCallback() const { return mUserCallback; }
    /// Body 0's turn about pin 0, as the last row build found it.
    float GetJointAngle0() const { return GetJointCoordinate0(); }
    /// Body 1's turn about pin 1, as the last row build found it.
    float GetJointAngle1() const { return GetJointCoordinate1(); }
    ktVector GetJointForce() const override;
    /// The angular acceleration that stops the turn about pin 0 at the angle.
    float CalculateStopAlpha0(float angle, const ktJointMotorDesc& desc) const;
    /// The same about pin 1, whose angle grows against GetJointOmega1.
    float CalculateStopAlpha1(float angle, const ktJointMotorDesc& desc) const;

    /// Four rows, plus one for each motor row the callback asks for.
    int BuildRows(ktRowDescriptor& descriptor) override;

private:
    /// The pivot rows' directions besides pin 0: pin 1 and the axis across both pins. Parallel pins
    /// (gimbal lock) would make the first repeat pin 0 and the second vanish; frame 0's up and
    /// right, the axes they have at rest, stand in.
    static void GetRowAxes(const ktMatrix& frame0, const ktMatrix& frame1, ktVector& outPin1, ktVector& outCross);

    ktJointMotorPairCallback mUserCallback = nullptr;
};
