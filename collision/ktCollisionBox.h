#pragma once

#include "collision/ktCollisionConvex.h"

/// The box centred on its origin with edges along the shape axes: an exact eight-vertex
/// polyhedron (the half-edge table is shared by all boxes) with closed forms for support, world
/// box, ray cast, plane cut and mass.
class ktCollisionBox : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindBox | kKindConvex;
    static constexpr int kSignatureWords = 4;

    /// The box of sizes |x|, |y|, |z| (full lengths), each raised to the minimum size.
    ktCollisionBox(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inSizeX, float inSizeY, float inSizeZ);
    ~ktCollisionBox() override;

    /// {6, Q(|x|/2), Q(|y|/2), Q(|z|/2)} of the clamped sizes.
    static void MakeSignatureRecord(float inSizeX, float inSizeY, float inSizeZ, int32_t outWords[kSignatureWords]);
    static uint32_t MakeSignature(float inSizeX, float inSizeY, float inSizeZ);
    /// Builds a box from the rest of its stream record; null when the record is refused.
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    const ktVector& GetHalfSize() const { return mHalfSize; }
    /// The half-edge table every box shares.
    static const ktConvexHalfEdge* GetSharedEdges();

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override;
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    void UpdateMassProperties() override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override;
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

private:
    /// The plane walk over the eight vertices once their distances are known.
    int CutFromDistances(const ktVector& inNormal, const float* inDistances, int inStartVertex, ktVector* outPoints) const;

    ktVector mHalfSize;
    ktVector mNegativeHalfSize;
    ktVector mBoxVertices[8];
    // x, y, z of vertices 0-3, then x, y, z of vertices 4-7, for the SIMD plane distances.
    ktVector mVertexBlocks[6];
};
