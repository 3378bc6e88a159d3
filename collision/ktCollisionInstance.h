#pragma once

#include "collision/ktCollision.h"

class ktShapeCache;

/// Places one shape: local and global matrices, a per-axis scale, the host's id and data. Scale
/// lives only here: every query moves its inputs into the unscaled shape and its answer back.
class ktCollisionInstance : public ktAllocated
{
public:
    /// Flag bits; the unit bit is always set together with the uniform bit.
    static constexpr uint32_t kUnitScale = 0x1;
    static constexpr uint32_t kUniformScale = 0x2;
    static constexpr uint32_t kTriggerVolume = 0x4;
    /// A scale component below this is raised to it, so inverse scales stay finite.
    static constexpr float kMinScale = 1.0e-4f;
    /// Bytes of the instance record ahead of the shape record.
    static constexpr int kRecordHeaderSize = 184;

    /// An instance of the shape at the matrix with unit scale; the shape gains a reference.
    ktCollisionInstance(ktShapeCache* inCache, ktCollision* inShape, int32_t inUserId, const ktMatrix& inMatrix);
    /// A copy: shared shapes gain a reference, compounds and scenes are cloned (the child is null
    /// when the clone cannot be allocated; the creator checks).
    ktCollisionInstance(const ktCollisionInstance& inSource);
    /// A copy that holds another child, which gains a reference.
    ktCollisionInstance(const ktCollisionInstance& inSource, ktCollision* inChild);
    ktCollisionInstance& operator=(const ktCollisionInstance&) = delete;
    /// Hands the child back to the shape cache; a null child is allowed.
    ~ktCollisionInstance();

    ktCollision* GetChild() const { return mChild; }
    ktShapeCache* GetShapeCache() const { return mShapeCache; }
    const ktMatrix& GetGlobalMatrix() const { return mGlobalMatrix; }
    void SetGlobalMatrix(const ktMatrix& inMatrix) { mGlobalMatrix = inMatrix; }
    const ktMatrix& GetLocalMatrix() const { return mLocalMatrix; }
    /// Stores the matrix with the last column forced to (0, 0, 0, 1).
    void SetLocalMatrix(const ktMatrix& inMatrix);
    const ktVector& GetScale() const { return mScale; }
    const ktVector& GetInverseScale() const { return mInverseScale; }
    float GetMaxScale() const { return mMaxScale; }
    /// Takes absolute values, raises zeros to kMinScale and snaps nearly equal components to the
    /// uniform and unit kinds; the trigger bit is kept.
    void SetScale(float inX, float inY, float inZ);
    uint32_t GetFlags() const { return mFlags; }
    bool IsUnitScale() const { return (mFlags & kUnitScale) != 0; }
    bool IsUniformScale() const { return (mFlags & kUniformScale) != 0; }
    bool IsTriggerVolume() const { return (mFlags & kTriggerVolume) != 0; }
    void SetTriggerVolume(bool inState) { mFlags = inState ? (mFlags | kTriggerVolume) : (mFlags & ~kTriggerVolume); }
    int32_t GetUserId() const { return mUserId; }
    void SetUserId(int32_t inId) { mUserId = inId; }
    void* GetUserData() const { return mUserData; }
    void SetUserData(void* inData) { mUserData = inData; }

    /// Host handle references; not atomic, host handles live on one thread outside a step.
    void AddReference() { mReferenceCount++; }
    /// Drops one host reference and destroys the instance at zero.
    void Release();
    int32_t GetReferenceCount() const { return mReferenceCount; }
    /// False for memory that is not an instance: the handle layer's debug check of a host's handle.
    bool HasHandleKind() const { return mHandleKind == kHandleKind; }

    /// The support point of the scaled shape along a unit direction, in the instance's space.
    ktVector GetSupportVertexScaled(const ktVector& inDirection) const;
    ktVector GetSupportVertexScaledSimd(const ktVector& inDirection) const;
    /// The polygon in which the plane cuts the scaled shape; outPoints holds kPlanePolygonCapacity points.
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const;
    /// A box that contains the scaled shape placed by the matrix, padded by 1/16.
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const;
    /// Hit fraction of the segment in the instance's space, kRayMiss when nothing is hit.
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, ktRayPrefilter inPrefilter,
                  const ktBody* inBody, void* inUserData) const;
    float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, ktRayPrefilter inPrefilter,
                      const ktBody* inBody, void* inUserData) const;
    /// The child's polygons, scaled and placed by local matrix x matrix.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const;
    /// Unit-mass inertia of the scaled shape at its local matrix, centre of mass in row 3.
    ktMatrix CalculateInertialMatrix() const;
    /// Volume of the scaled shape.
    float GetVolume() const;
    /// Centroid (world) and volume (w) of the scaled shape, placed by the matrix, below a world
    /// plane (normal x, y, z, offset w; the kept side is n.x + w <= 0).
    ktVector CalculateSubmergedVolume(const ktMatrix& inMatrix, const ktVector& inPlane) const;
    ktVector GetScaledBoxHalfSize() const { return mChild->GetBoxHalfSize().MultiplyComponents(mScale); }
    ktVector GetScaledBoxCentre() const { return mChild->GetBoxCentre().MultiplyComponents(mScale); }
    /// The child's box under the matrix and its local box in the instance's scaled space, both
    /// from one reading, so that a box rewritten meanwhile is never half of each.
    void ReadChildBoxes(const ktMatrix& inMatrix, bool inSimd, ktVector& outMin, ktVector& outMax, ktVector& outCentre,
                        ktVector& outHalfSize) const
    {
        mChild->CalculateAABBAndReadBox(inMatrix, inSimd, outMin, outMax, outCentre, outHalfSize);
        outCentre = outCentre.MultiplyComponents(mScale);
        outHalfSize = outHalfSize.MultiplyComponents(mScale);
    }

    /// Writes the instance record: the 184-byte header, the shape record when inWithShape, the end markers.
    void Serialize(ktStreamWrite inWrite, void* inUserData, bool inWithShape) const;

private:
    friend class ktShapeCache;

    /// The unit instance the stream reader starts from: identity, unit scale, no child.
    explicit ktCollisionInstance(ktShapeCache* inCache);

    float RayCastFinish(float inT, ktRayHit& ioHit, bool inSimd) const;

    ktMatrix mGlobalMatrix;
    ktMatrix mLocalMatrix;
    ktVector mScale;
    ktVector mInverseScale;
    int32_t mUserId = 0;
    int32_t mReferenceCount = 1;
    float mMaxScale = 1.0f;
    void* mUserData = nullptr;
    ktShapeCache* mShapeCache;
    ktCollision* mChild = nullptr;
    uint32_t mFlags = kUnitScale | kUniformScale;
    /// Sits in what was tail padding, so the instance's size, and with it memory use, is unchanged.
    uint32_t mHandleKind = kHandleKind;

    static constexpr uint32_t kHandleKind = 0x7f434e49;
};
