#pragma once

#include "collision/ktCollision.h"

#include <cstdint>

struct ktPolygonQuery;

/// Called with every face a collision query accepts from a static mesh: the mesh's body, the
/// other body, the face attribute and its vertices in global space.
using ktMeshDebugCallback = void (*)(const ktBody* meshBody, const ktBody* otherBody, int faceId, int vertexCount,
                                     const float* vertices, int strideInBytes);

/// What GetVertexListIndexListInAABB fills: triangles as index triples with one attribute each
/// (at most mIndexCapacity indices), and the mesh's own vertex array.
struct ktMeshTriangleList
{
    int32_t* mIndices = nullptr;
    int32_t* mAttributes = nullptr;
    int32_t mIndexCapacity = 0;
    int32_t mTriangleCount = 0;
    const float* mVertices = nullptr;
    int32_t mVertexCount = 0;
    int32_t mVertexStride = 0;
};

/// Base of the static polygon shapes (tree collision, height field, user mesh): massless and
/// without volume, they hand the narrow phase the faces near a convex instead of points.
class ktCollisionMesh : public ktCollision
{
public:
    void SetDebugCallback(ktMeshDebugCallback inCallback) { mDebugCallback = inCallback; }
    ktMeshDebugCallback GetDebugCallback() const { return mDebugCallback; }

    ktVector SupportVertex(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    ktVector SupportVertexSimd(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    int IntersectPlane(const ktVector&, const ktVector&, ktVector*) const override { return 0; }
    int IntersectPlaneSimd(const ktVector&, const ktVector&, ktVector*) const override { return 0; }
    void SetBoundingBox(const ktVector& inMin, const ktVector& inMax) override;
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override
    {
        CalculateAABB(inMatrix, outMin, outMax);
    }
    bool OverlapsPolygon(const float*, int, const int32_t*, int, const ktMatrix&, const ktVector*) const override { return true; }
    void ForEachPolygonDo(const ktMatrix&, ktPolygonCallback, void*) const override {}
    float GetVolume() const override { return 0.0f; }
    float IntegrateMassProperties(const ktMatrix&, ktVector& outInertia, ktVector& outCrossInertia, ktVector& outCentre) const override;
    ktMatrix CalculateInertialMatrix(const ktVector&, const ktMatrix&) const override;
    float GetInnerRadius() const override { return 0.0f; }
    float GetOuterRadius() const override { return 0.0f; }
    ktVector CalculateSubmergedVolume(const ktMatrix&, ktPlaneCallback, void*) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    void Serialize(ktStreamWrite, void*) const override {}
    void GetInfo(ktCollisionInfoRecord&) const override {}
    uint32_t ComputeSignature() const override { return 0; }

    /// The mesh's triangles in the box (zero sweep), fanned from each face; returns their count.
    virtual int GetVertexListIndexListInAABB(const ktVector& inMin, const ktVector& inMax, ktMeshTriangleList& ioList) const = 0;
    /// Completes the narrow phase's query with the faces near its box, stopping before either of
    /// the query's stores would overflow.
    virtual void CollectCollidingFaces(ktPolygonQuery& ioQuery) const = 0;
    virtual void CollectCollidingFacesSimd(ktPolygonQuery& ioQuery) const = 0;

protected:
    ktCollisionMesh(ktMemoryAllocator* inAllocator, int32_t inTypeId);

private:
    ktMeshDebugCallback mDebugCallback = nullptr;
};
