#pragma once

#include "collision/ktCollisionSphere.h"

/// A single point at the shape origin for point-distance queries: a sphere of radius 0.25 (for
/// its box and walks) whose support, scalar, SIMD and core alike, is the origin. The world keeps
/// one instance of it; it is never listed in the shape cache.
class ktCollisionPoint : public ktCollisionSphere
{
public:
    static constexpr float kRadius = 0.25f;

    explicit ktCollisionPoint(ktMemoryAllocator* inAllocator);

    ktVector SupportVertex(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    ktVector SupportVertexSimd(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    ktVector CoreSupportVertex(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    /// Never shared: the point has no signature record.
    int GetSignatureRecord(int32_t*, int) const override { return 0; }
    uint32_t ComputeSignature() const override { return kPointShapeSignature; }
};
