#pragma once

#include "collision/ktCollisionConvex.h"

/// The convex hull of a sphere of radius r0 about (H, 0, 0) and one of radius r1 about (-H, 0, 0):
/// exact support, plane cut, ray cast over the spheres and cap contacts; a 48-vertex polyhedron
/// in eight rings (its half-edge table shared by every tapered capsule of the process) serves the
/// walks over faces and edges.
class ktCollisionTaperedCapsule : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindTaperedCapsule | kKindConvex;
    static constexpr int kSignatureWords = 4;
    static constexpr int kVertexCount = 48;
    static constexpr int kEdgeCount = 180;

    /// Radii |inRadius0| at +H and |inRadius1| at -H, centres |inHeight| apart; sizes below the
    /// minimum are raised to it.
    ktCollisionTaperedCapsule(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius0, float inRadius1, float inHeight);
    ~ktCollisionTaperedCapsule() override;

    /// {3, Q(r0), Q(r1), Q(H)}.
    static void MakeSignatureRecord(float inRadius0, float inRadius1, float inHeight, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius0, float inRadius1, float inHeight);
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    /// (sin phi, cos phi, 0, 0): the outward normal of the conical side in the x-y plane.
    const ktVector& GetSideDirection() const { return mSideDirection; }
    /// The x offsets, from each sphere's centre, of the circles where the side touches the spheres.
    float GetTangentOffset0() const { return mTangentOffset0; }
    float GetTangentOffset1() const { return mTangentOffset1; }

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    /// The feet of the sphere centres whose spheres the plane cuts.
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override
    {
        return IntersectPlane(inNormal, inPoint, outPoints);
    }
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    /// The 128-triangle sphere cut at the tangent circle into two caps, with the conical band between.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    /// The solid's own integrals (two caps and the cone between), not a tessellation's.
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius0, mRadius1, 2.0f * mHalfHeight); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

    /// A point of the core pushed out along the unit direction by the skin (the smaller radius):
    /// the surface point over it.
    ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const override;
    ktVector CoreSupportVertex(const ktVector& inDirection) const override;
    int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                  ktContactPairDescriptor* ioPair) const override;

private:
    /// True when one sphere holds the other, so the hull is the larger sphere alone.
    bool IsOneSphere() const;
    /// The support of the hull of spheres of the given radii about the two centres (w not set).
    ktVector TwoSphereSupport(const ktVector& inDirection, float inRadius0, float inRadius1) const;

    ktVector mSideDirection;
    float mHalfHeight;
    float mRadius0;
    float mRadius1;
    float mTangentOffset0;
    float mTangentOffset1;
    ktVector mCapsuleVertices[kVertexCount];
};
