#pragma once

#include "world/ktConstraint.h"

struct ktJacobianPair;
struct ktJacobianRow;

/// Base of every joint: one local frame on each body, the conversion of a host's pivot and pins
/// into those frames, and the row builders each joint kind assembles its rows from.
class ktBilateralJoint : public ktConstraint
{
public:
    /// Spring and damper of the rows built each step, and of the per-sub-step refresh.
    static constexpr float kBuildSpring = 1500.0f;
    static constexpr float kBuildDamper = 100.0f;
    static constexpr float kUpdateSpring = 375.0f;
    static constexpr float kUpdateDamper = 400.0f;
    /// The relative centripetal term of a linear row is clamped to this magnitude.
    static constexpr float kMaxCentripetal = 10000.0f;
    /// Row parameter C of a linear row.
    static constexpr float kLinearRowParamC = 0.0025f;
    /// Stiffness code of a new joint (stiffness 0.9): 1 is the stiffest, 5 the softest.
    static constexpr float kDefaultStiffnessCode = 1.4f;

    ktBilateralJoint();
    /// Calls the destructor callback with the joint when one is set.
    ~ktBilateralJoint() override;

    void SetDestructorCallback(ktConstraintDestructorCallback callback) override { mDestructorCallback = callback; }
    ktConstraintDestructorCallback GetDestructorCallback() const { return mDestructorCallback; }
    /// (5 - code) / 4.
    float GetStiffness() const override { return (5.0f - mStiffnessCode) * 0.25f; }
    /// Clamped to [0, 1] and stored as the code 5 - 4 s.
    void SetStiffness(float stiffness) override;
    float GetStiffnessCode() const { return mStiffnessCode; }
    bool IsRegularJoint() const override { return true; }
    void UpdateRowAccelerations(const ktRowUpdateParams& params) override;
    void UpdateRowAccelerationsSimd(const ktRowUpdateParams& params) override;
    void ReservedHook(void* argument) override { (void)argument; }
    virtual void SpareHookA() {}
    virtual void SpareHookB(void* argument) { (void)argument; }

    /// Frames whose front row is the unit pin and whose origin is the pivot, in body 0's and body
    /// 1's spaces, coinciding in world space now. A pin too short to have a direction is taken as
    /// body 0's front axis.
    void ComputeLocalFrames(const ktVector& pivot, const ktVector& pin, ktMatrix& outFrame0, ktMatrix& outFrame1) const;
    void PlaceFrames(const ktVector& pivot, const ktVector& pin) { ComputeLocalFrames(pivot, pin, mLocalFrame0, mLocalFrame1); }
    /// A unit vector perpendicular to the unit vector, by the 0.577 test the frames use.
    static ktVector GetPerpendicularAxis(const ktVector& unitAxis);
    /// The universal joint's frames: front along pin 0, up the part of pin 1 perpendicular to it
    /// (any perpendicular axis when the pins are parallel).
    void PlaceFramesTwoPins(const ktVector& pivot, const ktVector& pin0, const ktVector& pin1);
    /// Both frames in world space and the Euler angles of frame 1 relative to frame 0.
    void GetGlobalFrames(ktVector& outAngles, ktMatrix& outFrame0, ktMatrix& outFrame1) const;
    const ktMatrix& GetLocalFrame0() const { return mLocalFrame0; }
    const ktMatrix& GetLocalFrame1() const { return mLocalFrame1; }

    /// A row along d that closes the gap between the pair's points with an implicit spring and damper.
    void AddLinearRow(int index, ktRowDescriptor& descriptor, const ktVector& direction, const ktPointPairParams& pair,
                      float* forceOutput);
    /// A row about the axis that closes the angle error the same way.
    void AddAngularRow(int index, ktRowDescriptor& descriptor, const ktVector& axis, float softness, float angleError,
                       float* forceOutput);
    /// A row with the given jacobians (six floats per body) and a fixed target acceleration of 0.
    void AddGeneralRow(int index, ktRowDescriptor& descriptor, const float* jacobian0, const float* jacobian1,
                       float* forceOutput);
    /// Gives the row a fixed target acceleration (a motor or limit row).
    void SetRowAcceleration(int index, float acceleration, ktRowDescriptor& descriptor);
    /// The acceleration of an implicit spring-damper along the row's jacobian.
    float SetRowSpringDamperAcceleration(int index, const ktRowDescriptor& descriptor, float positionError,
                                         const ktVector& point0, const ktVector& point1, float spring, float damper) const;

    float GetRowForce(int index) const { return (index >= 0 && index < kMaxRows) ? mRowForce[index] : 0.0f; }
    float* GetRowForceOutput(int index) { return &mRowForce[index]; }
    int32_t GetRowMotorFlag(int index) const { return mRowMotorFlag[index]; }
    float GetRowMotorAcceleration(int index) const { return mRowMotorAcceleration[index]; }
    int32_t GetSolverRequest() const { return mSolverRequest; }

protected:
    void SetSolverRequest(int32_t value) { mSolverRequest = value; }
    void SetLocalFrames(const ktMatrix& frame0, const ktMatrix& frame1) { mLocalFrame0 = frame0; mLocalFrame1 = frame1; }

private:
    /// J . V with the bodies' current velocities.
    float RelativeVelocity(const ktJacobianPair& jacobian) const;
    float RelativeVelocity(const ktJacobianRow& row) const;
    /// Whether the index fits the joint's row arrays; builders ignore rows outside them.
    static bool IsRowIndex(int index) { return index >= 0 && index < kMaxRows; }

    ktMatrix mLocalFrame0;
    ktMatrix mLocalFrame1;
    float mStiffnessCode = kDefaultStiffnessCode;
    // Sized for every row the descriptor holds, so no row index the base accepts overruns them.
    float mRowForce[kMaxRows] = {};
    int32_t mRowMotorFlag[kMaxRows] = {};
    float mRowMotorAcceleration[kMaxRows] = {};
    int32_t mSolverRequest = 0;
    ktConstraintDestructorCallback mDestructorCallback = nullptr;
};
