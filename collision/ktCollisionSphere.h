#pragma once

#include "collision/ktCollisionConvex.h"

/// The sphere about its origin: exact support, box, plane cut, ray cast, mass and one-point
/// contacts, with its core at the centre; a coarse 18-vertex polyhedron shared by every sphere of
/// the process serves the walks over faces and edges.
class ktCollisionSphere : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindSphere | kKindConvex;
    static constexpr int kSignatureWords = 2;
    static constexpr int kUnitVertexCount = 18;
    static constexpr int kUnitEdgeCount = 96;

    /// The sphere of radius |inRadius| (raised to the minimum size); IsComplete is false when the shared polyhedron or the
    /// shape's working buffers could not be built.
    ktCollisionSphere(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius);
    ~ktCollisionSphere() override;

    /// {0, Q(|radius|)} of the clamped radius.
    static void MakeSignatureRecord(float inRadius, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius);
    /// Builds a sphere from the rest of its stream record; null when the record is refused.
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    float GetRadius() const { return mRadius; }

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    /// One point: the foot of the centre on the plane, whatever the plane's distance.
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    /// 512 triangles of the octahedron subdivided three times.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

    ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const override;
    ktVector CoreSupportVertex(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    /// One point half way between the closest points when that lies inside the sphere.
    int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                  ktContactPairDescriptor* ioPair) const override;

private:
    float mRadius;
    ktVector mSphereVertices[kUnitVertexCount];
};
