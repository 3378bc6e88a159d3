#pragma once

#include "core/ktVector.h"
#include "tolvax.h"

#include <cstdint>

class ktBody;
class ktCollisionInstance;
struct ktContactPoint;

/// How two bodies touch: the defaults of a pair of material groups (the record in the world's
/// material tree) and, copied into every contact point, the values one point is solved with.
/// The setters apply the host's value rules, so a record never holds a value the solver rejects.
class ktContactMaterial
{
public:
    /// Flag bits.
    static constexpr uint32_t kCollidable = 0x1;
    static constexpr uint32_t kFriction0 = 0x2;
    static constexpr uint32_t kFriction1 = 0x4;
    static constexpr uint32_t kTangent0ValueGiven = 0x8;
    static constexpr uint32_t kTangent1ValueGiven = 0x10;
    static constexpr uint32_t kNormalValueGiven = 0x20;
    static constexpr uint32_t kDefaultFlags = kCollidable | kFriction0 | kFriction1;

    static constexpr float kDefaultSoftness = 0.1f;
    static constexpr float kDefaultElasticity = 0.4f;
    static constexpr float kDefaultStaticFriction = 0.9f;
    static constexpr float kDefaultKineticFriction = 0.5f;
    /// Bounds of the value rules.
    static constexpr float kMaxSurfaceThickness = 1.0f / 256.0f;
    static constexpr float kMinCoefficient = 0.01f;
    static constexpr float kMaxCoefficient = 2.0f;
    static constexpr float kMaxPairSoftness = 1.0f;
    static constexpr float kMaxPointSoftness = 0.7f;

    ktContactMaterial() = default;

    const TolvaxMaterial* GetHandle() const { return reinterpret_cast<const TolvaxMaterial*>(this); }
    static ktContactMaterial* FromHandle(const TolvaxMaterial* material)
    {
        return const_cast<ktContactMaterial*>(reinterpret_cast<const ktContactMaterial*>(material));
    }
    /// False for memory that is not a material: the handle layer's debug check of a host's handle.
    bool HasHandleKind() const { return mHandleKind == kHandleKind; }

    // ---- pair defaults ----------------------------------------------------------------------

    void SetDefaultCollidable(bool state) { SetFlag(kCollidable, state); }
    bool IsCollidable() const { return (mFlags & kCollidable) != 0; }
    /// Clamped to [0, 1/256].
    void SetSurfaceThickness(float thickness);
    /// Both made absolute; a static coefficient below 0.01 turns friction off and keeps the
    /// coefficients, any other turns it on with kinetic in [0.01, 2] and static max(kinetic, static) up to 2.
    void SetDefaultFriction(float staticFriction, float kineticFriction);
    /// Clamped to [0.01, 2].
    void SetDefaultElasticity(float elasticity);
    /// Clamped to [0.01, 1].
    void SetDefaultSoftness(float softness);
    void SetCollisionCallback(void* userData, TolvaxMaterialBoxOverlapCallback boxOverlap, TolvaxMaterialContactCallback contact)
    {
        mUserData = userData;
        mBoxOverlapCallback = boxOverlap;
        mContactCallback = contact;
    }

    /// The pair's test of two overlapping bodies: collidable, and the box-overlap callback (when
    /// set) does not answer 0.
    bool AcceptsPair(const ktBody* body0, const ktBody* body1, int threadIndex) const;
    /// The compound child-pair callback's answer for the compound's body and the other body;
    /// true without a callback.
    bool AcceptsChildPair(const ktBody* compoundBody, const ktBody* otherBody, int threadIndex) const;

    // ---- point values -----------------------------------------------------------------------

    /// The narrow phase's point: position, normal, bodies, instances, attributes and penetration.
    void CopyPoint(const ktContactPoint& point);
    /// The pair's solver values (softness, elasticity, the four friction coefficients), its user
    /// data and its flags with the per-point overrides cleared.
    void CopyPairValues(const ktContactMaterial& pair);

    /// Clamped to [0.01, 0.7].
    void SetContactSoftness(float softness);
    /// Clamped to [0.01, 2].
    void SetContactElasticity(float elasticity);
    /// Index 0 switches friction along tangent 0, any other along tangent 1.
    void SetContactFrictionState(bool state, int index) { SetFlag(index ? kFriction1 : kFriction0, state); }
    /// Static max(static, kinetic) and kinetic, each clamped to [0.01, 2], for the index's direction.
    void SetContactFrictionCoef(float staticFriction, float kineticFriction, int index);
    void SetContactNormalAcceleration(float acceleration);
    void SetContactTangentAcceleration(float acceleration, int index);
    /// The direction, flipped when it points against the current normal, becomes the unit normal
    /// and the tangents are rebuilt from it. A direction without length is ignored.
    void SetContactNormalDirection(const ktVector& direction);
    /// Turns the tangents about the normal so that tangent 1 is normal x direction; nothing when
    /// the direction is (nearly) parallel to the normal.
    void RotateTangentDirections(const ktVector& direction);
    /// Velocity of body 1 minus that of body 0 at the point, each v + w x (point - body origin).
    ktVector GetRelativeVelocity() const;
    /// normal . relative velocity.
    float GetNormalSpeed() const { return mNormal.Dot(GetRelativeVelocity()); }
    /// -(tangent . relative velocity) along tangent 0 for index 0, tangent 1 otherwise.
    float GetTangentSpeed(int index) const { return -(index ? mTangent1 : mTangent0).Dot(GetRelativeVelocity()); }
    /// The solved row forces along the normal and both tangents, as one force on body 0.
    ktVector GetForce() const;
    /// Minus one for a body other than body 0, one for body 0: the sign of what that body sees.
    float GetSideSign(const ktBody* body) const { return body == mBody0 ? 1.0f : -1.0f; }
    /// The instance of body 1 when the body is body 1, else that of body 0.
    const ktCollisionInstance* GetCollidingInstance(const ktBody* body) const { return body == mBody1 ? mInstance1 : mInstance0; }

    /// The tangent pair the engine builds from a unit normal alone: tangent 1 = n x tangent 0.
    static void BuildFixedTangents(const ktVector& normal, ktVector& outTangent0, ktVector& outTangent1);

    // Point fields (zero in a pair record).
    ktVector mPosition{};
    ktVector mNormal{};
    ktBody* mBody0 = nullptr;
    ktBody* mBody1 = nullptr;
    const ktCollisionInstance* mInstance0 = nullptr;
    const ktCollisionInstance* mInstance1 = nullptr;
    int32_t mFaceAttribute = 0;
    int32_t mAttribute1 = 0;
    float mPenetration = 0.0f;
    ktVector mTangent0{};
    ktVector mTangent1{};
    /// A given acceleration while its flag is set; the solver then writes the row's force here.
    float mNormalValue = 0.0f;
    float mTangentValue[2] = {0.0f, 0.0f};

    // Solver values: the pair's defaults, copied into each point.
    float mSoftness = kDefaultSoftness;
    float mElasticity = kDefaultElasticity;
    float mStaticFriction[2] = {kDefaultStaticFriction, kDefaultStaticFriction};
    float mKineticFriction[2] = {kDefaultKineticFriction, kDefaultKineticFriction};
    float mSurfaceThickness = 0.0f;
    uint32_t mFlags = kDefaultFlags;

    // Pair fields.
    void* mUserData = nullptr;
    TolvaxMaterialBoxOverlapCallback mBoxOverlapCallback = nullptr;
    TolvaxMaterialContactCallback mContactCallback = nullptr;
    /// Asked for each child pair of a compound; nothing sets it.
    TolvaxMaterialBoxOverlapCallback mCompoundChildCallback = nullptr;
    /// The record's key in the material tree; lets a walk step on from a record it was handed.
    uint32_t mPairKey = 0;

private:
    static constexpr uint32_t kHandleKind = 0x7f54414d;

    /// Sits in what was tail padding, so a record's size, and with it memory use, is unchanged.
    uint32_t mHandleKind = kHandleKind;

    void SetFlag(uint32_t bit, bool state) { mFlags = state ? (mFlags | bit) : (mFlags & ~bit); }
};
