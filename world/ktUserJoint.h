#pragma once

#include "tolvax.h"
#include "world/ktUserJointBase.h"

class ktWorld;

/// The host's own constraint: every step its submit callback adds rows one at a time (linear,
/// angular or with raw jacobians) and shapes the last one added (acceleration, spring-damper,
/// friction bounds, stiffness).
///
/// The row calls act only while the submit callback runs for this joint, on the thread building
/// its rows; rows beyond the declared maximum (itself at most 48) are ignored, and a shaping call
/// with no row added yet does nothing.
class ktUserJoint : public ktUserJointBase
{
public:
    /// Attached to the child's body graph (a null parent means the world's sentinel); null when
    /// memory runs out, the child has no graph row, child and parent are the same body, or it is
    /// called from inside a step's passes (as the built-in joints' creators are).
    static ktUserJoint* Create(ktWorld& world, int maxRows, TolvaxUserJointSubmitCallback submit, TolvaxUserJointInfoCallback info,
                               ktBody* child, ktBody* parent);

    /// The constraint as a user joint, or null for any other kind.
    static ktUserJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kUserJoint) ? static_cast<ktUserJoint*>(constraint) : nullptr;
    }

    /// Clears the rows and asks the submit callback for this step's.
    int BuildRows(ktRowDescriptor& descriptor) override;
    /// Zeroed; with an info callback, the common part and then whatever the callback writes.
    void GetInfo(ktJointInfoRecord& outInfo) const override;

    /// A row along the direction (normalised here) that brings pivot 1 onto pivot 0.
    void AddLinearRow(const ktVector& pivot0, const ktVector& pivot1, const ktVector& direction);
    /// A row about the pin (normalised) that closes the angle.
    void AddAngularRow(const ktVector& pin, float relativeAngle);
    /// A row of the given jacobians, six floats per body (linear, then angular).
    void AddGeneralRow(const float* jacobian0, const float* jacobian1);
    void SetRowAcceleration(float acceleration);
    /// An implicit spring-damper on the last row's error.
    void SetRowSpringDamperAcceleration(float spring, float damper);
    /// Upper bound of the last row's force, clamped to [0.001, 1e15].
    void SetRowMaximumFriction(float friction);
    /// Lower bound of the last row's force, clamped to [-1e15, -0.001].
    void SetRowMinimumFriction(float friction);
    /// Stiffness clamped to [0, 1], stored as the softness weight 100 - 99 s.
    void SetRowStiffness(float stiffness);
    /// The row's force from the last step; 0 outside the declared rows.
    float GetUserRowForce(int row) const { return (row >= 0 && row < GetMaxRowCount()) ? GetRowForce(row) : 0.0f; }
    int GetRowCount() const { return mRowCount; }

private:
    ktUserJoint(ktBodyGraph* graph, int maxRows, TolvaxUserJointSubmitCallback submit, TolvaxUserJointInfoCallback info, ktBody* child,
                ktBody* parent);

    /// The index a new row takes, or -1 when there is no build or no room.
    int NextRow() const;
    /// The last row added in this build, or -1 when none.
    int LastRow() const;
    /// Counts the row just added as the last one; a row the host's data made unusable is zeroed.
    void RememberLastRow(float error, const ktVector& point0, const ktVector& point1);

    TolvaxUserJointSubmitCallback mSubmit;
    TolvaxUserJointInfoCallback mInfo;
    int mRowCount = 0;
    // Set only while the submit callback runs.
    ktRowDescriptor* mDescriptor = nullptr;
    float mLastRowError = 0.0f;
    ktVector mLastPoint0{};
    ktVector mLastPoint1{};
};
