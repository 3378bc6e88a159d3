#pragma once

#include "world/ktBilateralJoint.h"
#include "world/ktJointMotorDesc.h"

/// Base of the hinge, slider, corkscrew and universal joints: the one or two coordinates every row
/// build stores, the velocity queries along the pins, and the motor rows hosts' callbacks ask for.
class ktPinJoint : public ktBilateralJoint
{
public:
    /// Length of the lever that turns a pair of linear rows into an angular constraint.
    static constexpr float kLever = 16.0f;

    /// The constraint as a pin joint, or null for any other kind (ball, up-vector, user joint, contact).
    static ktPinJoint* FromConstraint(ktConstraint* constraint);

    /// Hinge angle, slider position, corkscrew angle or universal angle 0, as the last row build found it.
    float GetJointCoordinate0() const { return mCoordinate0; }
    /// Corkscrew position or universal angle 1; 0 for the hinge and the slider.
    float GetJointCoordinate1() const { return mCoordinate1; }
    /// (w0 - w1) . pin 0 now, pin 0 being frame 0's front carried by body 0.
    float GetJointOmega0() const;
    /// (w0 - w1) . pin 1 now, pin 1 being frame 1's up carried by body 1.
    float GetJointOmega1() const;
    /// (v0 - v1) . pin 0 now.
    float GetJointVeloc() const;
    /// The force the last step's rows that hold the pivot or the pin line put on body 0 (motor
    /// rows left out), with the frames now.
    virtual ktVector GetJointForce() const = 0;

protected:
    explicit ktPinJoint(int typeId);

    void SetCoordinates(float coordinate0, float coordinate1) { mCoordinate0 = coordinate0; mCoordinate1 = coordinate1; }
    /// The pair of points the joint's stiffness code weighs.
    ktPointPairParams MakePair(const ktVector& point0, const ktVector& point1) const;
    /// Rows first to first + 3: frame 0's up and right at the pivot pair (frame 0's origin and
    /// point 1) and at the pair a lever along both pins away; together they hold the pin line.
    /// Returns the pivot pair.
    ktPointPairParams AddPinLineRows(int first, ktRowDescriptor& descriptor, const ktMatrix& frame0, const ktMatrix& frame1,
                                     const ktVector& point1);
    /// Runs a one-record callback on a fresh record; true when there is one and it asks for the row.
    bool AskMotor(ktJointMotorCallback callback, const ktRowDescriptor& descriptor, ktJointMotorDesc& outDesc) const;
    /// Runs a two-record callback on fresh records; its row mask, 0 without a callback.
    unsigned AskMotorPair(ktJointMotorPairCallback callback, const ktRowDescriptor& descriptor, ktJointMotorDesc* outDescs) const;
    /// Motor rows: the record's acceleration and, when the host narrowed them, its bounds.
    void AddLinearMotorRow(int index, ktRowDescriptor& descriptor, const ktVector& direction, const ktPointPairParams& pair,
                           const ktJointMotorDesc& desc);
    void AddAngularMotorRow(int index, ktRowDescriptor& descriptor, const ktVector& axis, const ktJointMotorDesc& desc);
    /// The position of frame 0's origin along the pin ((p0 - p1) . f0), and body 1's point on its
    /// own pin line facing that origin: where the slider and corkscrew rows take body 1's pivot.
    static ktVector PinLinePoint(const ktMatrix& frame0, const ktMatrix& frame1, float& outPosition);
    /// Frame 0 in world space now.
    ktMatrix GetGlobalFrame0() const;
    /// front f0 + up u0 + right r0 with frame 0 now: the summed force of rows along those axes.
    ktVector GetFrame0Force(float front, float up, float right) const;
    /// The acceleration that stops a coordinate at the target: a spring toward it (one gain below
    /// the current value, one above) and, when the coordinate moves away, that speed taken out
    /// within one step. 0 when the target is the current value.
    static float StopAcceleration(float target, float current, float speed, float gainBelow, float gainAbove,
                                  const ktJointMotorDesc& desc);

private:
    void ApplyMotor(int index, ktRowDescriptor& descriptor, const ktJointMotorDesc& desc);

    float mCoordinate0 = 0.0f;
    float mCoordinate1 = 0.0f;
};
