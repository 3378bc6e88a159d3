#pragma once

#include "collision/ktCollisionConvex.h"

/// The cone with its base disc at x = -H and its apex at (H, 0, 0): exact support and mass; the
/// plane cut is turned about the axis onto a 9-vertex pyramid whose half-edge table every cone of
/// the process shares.
class ktCollisionCone : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindCone | kKindConvex;
    static constexpr int kSignatureWords = 3;
    static constexpr int kVertexCount = 9;
    static constexpr int kEdgeCount = 32;

    /// Base radius |inRadius| and height |inHeight|; sizes below the minimum are raised to it.
    ktCollisionCone(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight);
    ~ktCollisionCone() override;

    /// {7, Q(radius), Q(H)}.
    static void MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius, float inHeight);
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    /// The sine of the half angle at the apex: directions with a larger x component support at the apex.
    float GetApexLimit() const { return mApexLimit; }

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    /// 40 side triangles and a 40-gon base.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    /// The support-driven cast on the exact surface: the polyhedron's faces lie up to 8 % of the
    /// radius inside it.
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius, 2.0f * mHalfHeight); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

private:
    float mHalfHeight;
    float mRadius;
    float mApexLimit;
    ktVector mConeVertices[kVertexCount];
};
