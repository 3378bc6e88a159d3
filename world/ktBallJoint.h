#pragma once

#include "world/ktBilateralJoint.h"

/// Host callback a ball joint runs before it builds its rows: (joint, time step).
using ktBallJointCallback = void (*)(const TolvaxJoint* joint, float timestep);

/// Keeps a point of one body on a point of another (three rows), with an optional cone limit on
/// the angle between the bodies' pins and a twist limit on the turn about the pin that remains
/// once the swing is undone, each a one-sided stop row that stands while its limit is on and
/// pushes only to keep the limit. A joint with a limit on asks for the exact solver.
class ktBallJoint : public ktBilateralJoint
{
public:
    /// Limit flag bits.
    static constexpr uint32_t kConeLimit = 0x1;
    static constexpr uint32_t kTwistLimit = 0x2;
    /// Stored by EnableExtraLimit; no row reads it.
    static constexpr uint32_t kExtraLimit = 0x4;
    /// Cone angles are kept within 5 and 175 degrees, twist angles within 5 and just under 90.
    static constexpr float kMinLimitAngle = 0.08726639f;
    static constexpr float kMaxConeAngle = 3.0543237f;
    static constexpr float kMaxTwistAngle = 1.570795f;
    /// SetConeLimits turns on only limits wider than one degree.
    static constexpr float kMinEnabledAngle = 0.01745328f;

    ktBallJoint();

    /// The constraint as a ball joint, or null for any other kind.
    static ktBallJoint* FromConstraint(ktConstraint* constraint)
    {
        return (constraint && constraint->GetTypeId() == kBall) ? static_cast<ktBallJoint*>(constraint) : nullptr;
    }

    /// Places the frames at a new joint's pivot, the pin pointing from body 0's origin to the pivot
    /// (body 0's front when they meet), and sets both limits to about 90 degrees, still off.
    void InitPivot(const ktVector& pivot);
    /// Re-aims both frames about the current pivot: front along the pin, up along reference x pin.
    /// The cone allows the range [a, b] about the pin's centre, (a + b) / 2 turns frame 0 about its
    /// front, and the twist is allowed within [-twist, twist]. The bodies' current placement becomes
    /// the limits' centre.
    void SetLimits(const ktVector& pin, float a, float b, float twist, const ktVector& reference);
    /// The host's form: a cone of the given half angle and a twist around any pin (a pin of zero
    /// length acts as x); a limit turns on when its angle exceeds one degree.
    void SetConeLimits(const ktVector& pin, float maxConeAngle, float maxTwistAngle);
    /// Each sets its flag from bit 0 of the value.
    void EnableConeLimit(int flag) { SetLimitFlag(kConeLimit, flag); }
    void EnableTwistLimit(int flag) { SetLimitFlag(kTwistLimit, flag); }
    void EnableExtraLimit(int flag) { SetLimitFlag(kExtraLimit, flag); }
    uint32_t GetLimitFlags() const { return mLimitFlags; }
    float GetConeAngle() const { return mConeAngle; }
    float GetConeCosine() const { return mConeCosine; }
    float GetTwistAngle() const { return mTwistAngle; }

    void SetUserCallback(ktBallJointCallback callback) { mUserCallback = callback; }
    ktBallJointCallback GetUserCallback() const { return mUserCallback; }
    /// Body 0's Euler angles relative to body 1 (w 0), as the last row build found them.
    const ktVector& GetJointAngle() const { return mJointAngles; }
    /// w0 - w1 along frame 0's front, up and right now (w 0).
    ktVector GetJointOmega() const;
    /// The force the last step's three pivot rows put on body 0.
    ktVector GetJointForce() const;

    /// Three rows, one more for a twist limit and one more for a cone limit, and one across the swing
    /// when the cone is exceeded or would be passed within the step.
    int BuildRows(ktRowDescriptor& descriptor) override;

private:
    void SetLimitFlag(uint32_t bit, int flag);
    /// One limit's point q on both bodies, its push-back direction, how far the limit is exceeded
    /// (negative inside) and the speed along the direction's opposite.
    struct LimitPair
    {
        ktPointPairParams mPair;
        ktVector mDirection;
        float mExcess = 0.0f;
        float mOutward = 0.0f;

        void Prepare(const ktBallJoint& joint, const ktVector& point, const ktVector& direction, float excess);
        /// Exceeded now, or passed within the step at the current speed: the stop may push.
        bool Reached(float timestep) const;
    };
    /// A one-sided row through q along the direction whose acceleration stops the outward motion
    /// at the limit by the step's end (or takes the excess back out within the step).
    void AddLimitRow(int index, ktRowDescriptor& descriptor, const LimitPair& limit);

    ktVector mJointAngles{};
    uint32_t mLimitFlags = 0;
    float mConeAngle = kMaxTwistAngle;
    float mTwistAngle = kMaxTwistAngle;
    float mConeCosine = 0.0f;
    ktBallJointCallback mUserCallback = nullptr;
};
