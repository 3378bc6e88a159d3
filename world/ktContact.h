#pragma once

#include "core/ktList.h"
#include "core/ktQuaternion.h"
#include "world/ktConstraint.h"
#include "world/ktContactMaterial.h"

#include <cstdint>

class ktContact;
class ktWorld;
struct ktJacobianRow;
struct ktPointPairParams;

/// The points of one contact, each a copy of the pair material filled with the point's values.
using ktContactPointList = ktList<ktContactMaterial>;
using ktContactPointNode = ktListNode<ktContactMaterial>;
/// Every live contact of a world.
using ktContactList = ktList<ktContact*>;

/// The constraint between two touching bodies: a persistent list of contact points, each solved
/// as one normal row and up to two friction rows, plus what the narrow phase keeps between steps
/// (body snapshots for reuse, the cached separating normal, the new-pair flag).
class ktContact : public ktConstraint, public ktContactPointList
{
public:
    /// Penetration beyond this is recovered no faster than this much would be.
    static constexpr float kMaxPenetration = 0.5f;
    /// Penetration stiffness per unit of softness.
    static constexpr float kStiffnessPerSoftness = 50.0f;
    /// Only points closing faster than this bounce: resting and slowly closing points just stop.
    static constexpr float kRestitutionSpeed = 1.0f;
    /// The speed at which a point closing at the given speed parts again: the elasticity times the
    /// closing speed above the restitution speed, 0 below it. Normal rows keep it as their row
    /// parameter A for every sub-step of the step.
    static float BounceSpeed(float closingSpeed, float elasticity);
    /// Separation accelerations are cut at -4 and approach corrections at 4 per step.
    static constexpr float kMaxAcceleration = 4.0f;
    /// Sliding faster than this along a tangent takes the kinetic coefficient.
    static constexpr float kKineticSpeed = 0.3f;
    /// Penetrations up to this are left to the solver alone between sub-steps.
    static constexpr float kMinCorrectedPenetration = 0.01f;
    /// Bound row of a normal row: one of the island's static rows of force 1.
    static constexpr int32_t kNormalBoundRow = -2;

    /// Points come from the world's allocator; the material is the pair record of the two groups.
    ktContact(ktWorld* world, ktContactMaterial* material);
    /// Deletes every point and leaves the world's contact list; the body graph is left before.
    ~ktContact() override;

    void SetDestructorCallback(ktConstraintDestructorCallback callback) override { (void)callback; }
    /// The common part, the point count and the name "contact".
    void GetInfo(ktJointInfoRecord& outInfo) const override;
    /// Normal rows first, one per point in list order, then the friction rows. Only as many
    /// points as have all their rows inside the contact's row count are built.
    int BuildRows(ktRowDescriptor& descriptor) override;
    void UpdateRowAccelerations(const ktRowUpdateParams& params) override;
    void UpdateRowAccelerationsSimd(const ktRowUpdateParams& params) override;
    void ReservedHook(void* argument) override { (void)argument; }
    virtual bool IsDeformableContact() const { return false; }

    /// The normal row at normalRow and the point's friction rows from ioNextRow on.
    void BuildPointRows(ktRowDescriptor& descriptor, ktContactMaterial& point, int normalRow, int& ioNextRow);
    /// Jacobian of a row along the direction through the pair of points.
    void SetPointRowJacobian(int row, ktRowDescriptor& descriptor, const ktVector& direction, const ktPointPairParams& pair) const;

    /// Gives the kept points the pair's current values again and runs the contact callback.
    void ProcessCachedContacts(float timestep, int threadIndex);
    /// Calls the pair's contact callback, when set, with this contact.
    void CallContactCallback(float timestep, int threadIndex);
    /// Rows the solver reserves: three per point.
    void UpdateRowCount() { SetMaxRowCount(3 * GetCount()); }

    /// A new point with the defaults at the end of the list, under the world lock; null when out of memory.
    ktContactPointNode* AddPoint(int threadIndex);
    /// Unlinks and deletes the point under the world lock; a node of another list is left alone.
    void RemovePoint(ktContactPointNode* node, int threadIndex);
    /// Unlinks and deletes the given points, all of this contact, under one hold of the world lock.
    void RemovePoints(ktContactPointNode* const* nodes, int count, int threadIndex);
    /// Unlinks and deletes every point; count 0.
    void RemoveAllPoints();
    /// True when the node is one of this contact's points.
    bool HasPoint(const ktContactPointNode* node) const;

    /// Appends the contact to the world's list and remembers its entry; false when out of memory.
    bool AddToWorldList(ktContactList& list);
    /// The contact after this one in the list, or null at its end or when this contact is not in it.
    ktContact* GetNextInList(const ktContactList& list) const;

    /// The bodies' positions and rotations now, for the reuse test of later steps.
    void TakeSnapshots();
    const ktVector& GetPositionSnapshot(int body) const { return mPositionSnapshot[body ? 1 : 0]; }
    const ktQuaternion& GetRotationSnapshot(int body) const { return mRotationSnapshot[body ? 1 : 0]; }

    ktVector& GetSeparatingNormal() { return mSeparatingNormal; }
    float GetTimeOfImpact() const { return mTimeOfImpact; }
    void SetTimeOfImpact(float time) { mTimeOfImpact = time; }
    ktWorld* GetWorld() const { return mWorld; }
    /// The pair record of the bodies' groups; looked up again after the world's groups changed,
    /// so a contact never holds a record that DestroyAllMaterialGroups freed. Never null.
    ktContactMaterial* GetMaterial() const;
    uint32_t GetStamp() const { return mStamp; }
    void SetStamp(uint32_t stamp) { mStamp = stamp; }
    bool IsNewPair() const { return mNewPair != 0; }
    void SetNewPair(bool state) { mNewPair = state ? 1 : 0; }

    static ktContact* FromConstraint(ktConstraint* constraint)
    {
        return constraint && constraint->IsContact() ? static_cast<ktContact*>(constraint) : nullptr;
    }

private:
    /// The world lock around node allocation and deletion: nodes come from the world's allocator,
    /// which the other workers use at the same time. No lock without a world.
    void LockWorld(int threadIndex);
    void UnlockWorld();
    /// Both forms of the per-sub-step refresh; they differ only in how the row velocity is summed.
    template <bool Simd>
    void UpdateRowAccelerationsForm(const ktRowUpdateParams& params);
    /// The refresh of one row once its relative velocity is known.
    static void UpdateRowTarget(ktJacobianRow& row, float velocity, float timestep, float invTimestep);

    ktVector mPositionSnapshot[2];
    ktQuaternion mRotationSnapshot[2];
    ktVector mSeparatingNormal;
    float mTimeOfImpact = 0.0f;
    ktWorld* mWorld;
    // A cache of the tree's record, valid while the world's material generation is unchanged.
    mutable ktContactMaterial* mMaterial;
    mutable uint32_t mMaterialGeneration = 0;
    ktContactList* mWorldList = nullptr;
    ktContactList::Node* mListEntry = nullptr;
    uint32_t mStamp = 0;
    uint8_t mNewPair = 1;
};
