#pragma once

#include "collision/ktCollisionConvex.h"

/// A wheel: the circle of radius r in the y-z plane swept by a sphere of radius H, so a disc of
/// outer radius r + H with flat faces of radius r at x = +-H and a rounded rim. Exact support,
/// core, plane cut, ray cast and contacts; a 40-vertex polyhedron in five rings (its half-edge
/// table shared by every chamfer cylinder of the process) serves the walks over faces and edges.
class ktCollisionChamferCylinder : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindChamferCylinder | kKindConvex;
    static constexpr int kSignatureWords = 3;
    static constexpr int kVertexCount = 40;
    static constexpr int kEdgeCount = 144;

    /// Core radius |inRadius| and thickness |inHeight| (the rounding radius is half of it); sizes
    /// below the minimum are raised to it.
    ktCollisionChamferCylinder(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight);
    ~ktCollisionChamferCylinder() override;

    /// {2, Q(radius), Q(H)}.
    static void MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius, float inHeight);
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    /// The farthest point: the core circle's point toward the direction pushed out by H, or a rim
    /// point of a flat face for a direction along the axis.
    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    /// The polyhedron's cut for planes along the flat faces, else one support point.
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    /// 13 rings of 24 points from face to face over the rim.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    /// The flat faces in closed form, the rim by the support-driven cast on the exact surface.
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    /// The solid's own integrals, not a tessellation's.
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius, 2.0f * mHalfHeight); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

    /// A point of the core disc pushed out along the unit direction by the rounding radius: the
    /// surface point over it, on a flat face too, where the support is a whole disc.
    ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const override;
    /// The core circle's point toward the direction.
    ktVector CoreSupportVertex(const ktVector& inDirection) const override;
    /// Plane contacts along the axis over the flat faces, one contact on the rim.
    int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                  ktContactPairDescriptor* ioPair) const override;

private:
    /// The plane cut of a plane tilted off the flat faces: the one support point along -n.
    int RimPoint(const ktVector& inNormal, ktVector* outPoints) const;

    float mHalfHeight;
    float mRadius;
    ktVector mChamferVertices[kVertexCount];
};
