#pragma once

#include "collision/ktCollisionConvex.h"

/// The frustum with the disc of radius r1 at x = -H and the disc of radius r0 at x = +H: exact
/// support; the plane cut is turned about the axis onto a 16-vertex polyhedron whose half-edge
/// table every tapered cylinder of the process shares.
class ktCollisionTaperedCylinder : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindTaperedCylinder | kKindConvex;
    static constexpr int kSignatureWords = 4;
    static constexpr int kVertexCount = 16;
    static constexpr int kEdgeCount = 48;

    /// Radii |inRadius0| at +H and |inRadius1| at -H, length |inHeight|; sizes below the minimum are raised to it.
    ktCollisionTaperedCylinder(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius0, float inRadius1, float inHeight);
    ~ktCollisionTaperedCylinder() override;

    /// {5, Q(r0), Q(r1), Q(H)}.
    static void MakeSignatureRecord(float inRadius0, float inRadius1, float inHeight, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius0, float inRadius1, float inHeight);
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    /// The frustum's own integrals, not a tessellation's.
    /// The support-driven cast on the exact surface: the polyhedron's faces lie up to 8 % of the
    /// radius inside it.
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius0, mRadius1, 2.0f * mHalfHeight); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

    /// The support point moved to the point's place on an end disc, or on the side line when the
    /// direction is the side's normal.
    ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const override;
    // No core of its own: the frustum with every size less a margin is no frustum less a constant
    // skin (its side leans otherwise), so the points nearest to it do not face the other shape.
    int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                  ktContactPairDescriptor* ioPair) const override;

private:
    float mHalfHeight;
    float mRadius0;
    float mRadius1;
    ktVector mFrustumVertices[kVertexCount];
};
