#pragma once

#include "collision/ktCollisionConvex.h"

/// The segment from (-S, 0, 0) to (S, 0, 0) swept by a sphere: exact support, plane cut, ray
/// cast and cap contacts; a 48-vertex polyhedron in eight rings (its half-edge table shared by
/// every capsule of the process) serves the walks over faces and edges.
class ktCollisionCapsule : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindCapsule | kKindConvex;
    static constexpr int kSignatureWords = 3;
    static constexpr int kVertexCount = 48;
    static constexpr int kEdgeCount = 180;

    /// The capsule of radius |inRadius| whose straight part is |inHeight| long (half segment
    /// S = |inHeight| / 2); sizes below the minimum are raised to it.
    ktCollisionCapsule(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight);
    ~ktCollisionCapsule() override;

    /// {1, Q(radius), Q(S)}: the key is the stored shape, so two capsules of one radius and
    /// different heights are never shared.
    static void MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius, float inHeight);
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);
    /// The class's shared half-edge table (null when it could not be built).
    static const ktConvexHalfEdge* GetSharedEdges();

    float GetRadius() const { return mRadius; }
    float GetHalfSegment() const { return mHalfSegment; }

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    /// One support point for planes across the axis, else the feet of the segment's ends.
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override
    {
        return IntersectPlane(inNormal, inPoint, outPoints);
    }
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    /// A 128-triangle sphere split at its equator by 16 quads along the straight part.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    /// The solid's own integrals (cylinder and two hemispheres), not a tessellation's.
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius, 2.0f * mHalfSegment); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

    /// A point of the axis pushed out along the unit direction by the radius: the surface point
    /// over it. (Snapping to an end unless the direction crossed the axis within 1/1000 put the
    /// point of an inner axis point, whose normal the search finds only to its tolerance, at an end.)
    ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const override;
    ktVector CoreSupportVertex(const ktVector& inDirection) const override;
    /// One contact over a cap, the plane contacts over the straight part.
    int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                  ktContactPairDescriptor* ioPair) const override;

private:
    float mRadius;
    float mHalfSegment;
    ktVector mCapsuleVertices[kVertexCount];
};
