#pragma once

#include "collision/ktCollisionConvex.h"

/// The shape of bodies that simulate without colliding: no volume, no polyhedron, no surface.
/// One null shape per world is shared through the shape cache under signature 1.
class ktCollisionNull : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindNull | kKindConvex;

    ktCollisionNull(ktMemoryAllocator* inAllocator, uint32_t inSignature);

    /// Builds the null shape of a stream record; null when the record is refused.
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    ktVector SupportVertex(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    ktVector SupportVertexSimd(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    int IntersectPlane(const ktVector&, const ktVector&, ktVector*) const override { return 0; }
    int IntersectPlaneSimd(const ktVector&, const ktVector&, ktVector*) const override { return 0; }
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void ForEachPolygonDo(const ktMatrix&, ktPolygonCallback, void*) const override {}
    float RayCast(const ktVector&, const ktVector&, ktRayHit&, const ktBody*, void*) const override { return kRayMiss; }
    float RayCastSimd(const ktVector&, const ktVector&, ktRayHit&, const ktBody*, void*) const override { return kRayMiss; }
    float GetVolume() const override { return 0.0f; }
    void UpdateMassProperties() override {}
    ktVector CalculateSubmergedVolume(const ktMatrix&, ktPlaneCallback, void*) const override
    {
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    }
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override { SerializeRootBlock(inWrite, inUserData); }
    uint32_t ComputeSignature() const override { return mSignature; }
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;
};
