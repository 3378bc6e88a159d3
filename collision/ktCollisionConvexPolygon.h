#pragma once

#include "collision/ktCollisionConvex.h"
#include "core/ktFaceSoupTree.h"

#include <cstdint>

class ktContactPairDescriptor;

/// One face of a static mesh seen as a convex shape, so the convex algorithms can collide a
/// convex with it. Lives on the narrow phase's stack for one convex-against-mesh pair and is
/// loaded with each collected face in turn; never cached, serialized or ray cast.
class ktCollisionConvexPolygon : public ktCollisionConvex
{
public:
    /// The largest face the soup holds, plus the four corners a beam clip may add.
    static constexpr int kMaxVertices = ktFaceSoupTree::kMaxFaceVertices + 4;

    explicit ktCollisionConvexPolygon(ktMemoryAllocator* inAllocator);

    /// Loads one face record (n vertex indices, attribute, normal index, n edge normals, size)
    /// of the mesh's float vertices (strideInBytes apart), scaled per axis by inScale. False,
    /// and nothing loaded, for a face the lists cannot hold.
    bool SetFace(const float* inVertices, int inStrideInBytes, const int32_t* inRecord, int inVertexCount, const ktVector& inScale);

    /// Contacts between the convex (the descriptor's second instance) and the loaded face (its
    /// first, placed in the convex's space by the relative matrix): at most the descriptor's
    /// capacity, each carrying the face attribute. A normal found at an edge keeps to what the
    /// edge allows (LimitNormal), so faces of a smooth surface do not catch on their seams.
    int CalculateContacts(ktContactPairDescriptor& ioPair);
    /// A contact normal (face space, unit, from the face toward the convex) limited to the normals
    /// the face's feature under it allows: one leaning past an edge keeps within the cone between
    /// the face normal and that edge's normal, the face normal itself across a flat or concave edge;
    /// past a corner, within the cones of its two edges. A normal on the back side of the face
    /// becomes the face normal.
    ktVector LimitNormal(const ktVector& inNormal) const;
    /// True when the convex (the pair's second instance, placed by its relative matrix) has points
    /// on both sides of the face's plane; optionally its deepest point (face space) and that
    /// point's signed distance from the plane.
    bool CrossesPlane(const ktContactPairDescriptor& inPair, ktVector* outDeepest = nullptr, float* outDepth = nullptr) const;
    /// Cuts the face down to the square beam of half width inHalfWidth around the convex's origin.
    void ClipToBeam(const ktMatrix& inRelative, float inHalfWidth);

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    /// The part of the face above the plane, projected onto it.
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override
    {
        return IntersectPlane(inNormal, inPoint, outPoints);
    }
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void Serialize(ktStreamWrite, void*) const override {}
    float GetVolume() const override { return 0.0f; }
    float GetInnerRadius() const override { return mFaceSize; }
    float GetOuterRadius() const override { return mFaceSize; }
    uint32_t ComputeSignature() const override { return kConvexPolygonSignature; }
    float RayCast(const ktVector&, const ktVector&, ktRayHit&, const ktBody*, void*) const override { return kRayMiss; }
    float RayCastSimd(const ktVector&, const ktVector&, ktRayHit&, const ktBody*, void*) const override { return kRayMiss; }

    int GetVertexListCount() const { return mVertexListCount; }
    const ktVector* GetVertexList() const { return mVertexList; }
    const int32_t* GetEdgeNormalIndices() const { return mEdgeNormals; }
    const ktVector& GetFaceNormal() const { return mFaceNormal; }

private:
    /// The unit normal the edge from vertex inEdge to the next one names, in face space.
    ktVector EdgeNormal(int inEdge) const;
    /// The contacts of the convex and the face cut along the given normal (face space) through
    /// their deepest points; 0 when they do not overlap along it.
    int ContactsAlongNormal(ktContactPairDescriptor& ioPair, const ktVector& inNormal) const;

    ktVector mFaceNormal{};
    /// Edge normals are read from the mesh's vertices and take the inverse of its scale.
    ktVector mInverseScale{1.0f, 1.0f, 1.0f, 0.0f};
    const float* mMeshVertices = nullptr;
    int32_t mVertexStride = 0;
    ktVector mVertexList[kMaxVertices];
    int32_t mVertexListCount = 0;
    int32_t mFaceAttribute = 0;
    int32_t mFaceNormalIndex = 0;
    float mFaceSize = 0.0f;
    const int32_t* mEdgeNormals = nullptr;
    int32_t mPrivateEdgeNormals[kMaxVertices] = {};
};
