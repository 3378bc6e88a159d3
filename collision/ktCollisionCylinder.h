#pragma once

#include "collision/ktCollisionConvex.h"

/// The disc of a radius in the y-z plane swept from x = -H to x = +H: exact support, ray cast and
/// mass; the plane cut turns the problem about the axis onto a 16-vertex prism whose half-edge
/// table every cylinder of the process shares.
class ktCollisionCylinder : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindCylinder | kKindConvex;
    static constexpr int kSignatureWords = 3;
    static constexpr int kVertexCount = 16;
    static constexpr int kEdgeCount = 48;

    /// The cylinder of radius |inRadius| and length |inHeight|; sizes below the minimum are raised to it.
    ktCollisionCylinder(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight);
    ~ktCollisionCylinder() override;

    /// {4, Q(radius), Q(H)}.
    static void MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inRadius, float inHeight);
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);
    static const ktConvexHalfEdge* GetSharedEdges();

    float GetRadius() const { return mRadius; }
    float GetHalfHeight() const { return mHalfHeight; }

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    /// 24 side quads and two 24-gon ends.
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return MakeSignature(mRadius, 2.0f * mHalfHeight); }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

    /// The support point moved to the point's place on an end disc or along a side line.
    ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const override;
    /// The cylinder shrunk by 0.05 in radius and half height (where they exceed it).
    ktVector CoreSupportVertex(const ktVector& inDirection) const override;
    int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                  ktContactPairDescriptor* ioPair) const override;

private:
    /// Planes whose normal is this close to across the axis cut along the side's support line.
    static constexpr float kSideCutLimit = 0.001f;
    /// The support line along -n, its ends carried onto the plane: the two points a cylinder
    /// lying on its side rests on. (The prism's cut would be a thin strip of four.)
    int SideLineCut(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const;

    float mHalfHeight;
    float mRadius;
    ktVector mCylinderVertices[kVertexCount];
};
