#pragma once

#include "collision/ktCollisionConvex.h"

class ktEdgeGraph;
struct ktEdge;
template <class T>
class ktScratchArray;

/// The convex shape of a host's point cloud: the 3D hull of the points, repaired where the input
/// is flat or leaves sliver triangles, with coplanar triangles merged into polygonal faces, stored
/// as the convex base's polyhedron plus a list of faces.
class ktCollisionConvexHull : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindConvexHull | kKindConvex;
    /// A closed triangulated hull of V vertices has 6V - 12 half-edges: this many vertices keep
    /// every hull within the convex base's half-edge limit.
    static constexpr int kMaxHullVertices = (kMaxPolyhedronSize + 12) / 6;
    /// Hulls of at most this many faces clip rays against their faces; larger ones take the
    /// convex base's cast.
    static constexpr int kFaceClipRayLimit = 16;
    /// Larger point clouds are refused, which keeps the build's scratch lists well below 1 GB.
    static constexpr int kMaxInputPoints = 1 << 22;

    /// Builds the hull of count points read at the stride (rounded down to whole floats). A build
    /// that fails (collinear or too few points, non-finite coordinates, no memory) leaves a shape
    /// with no vertices that reports itself incomplete.
    ktCollisionConvexHull(ktMemoryAllocator* inAllocator, uint32_t inSignature, int inCount, int inStrideInBytes,
                          float inTolerance, const float* inPoints);
    ~ktCollisionConvexHull() override;

    /// A point cloud the hull takes at all: 1 to kMaxInputPoints points whose stride, rounded down
    /// to whole floats, holds at least x, y and z (closer points would overlap).
    static bool IsValidInput(int inCount, const float* inPoints, int inStrideInBytes)
    {
        return inCount > 0 && inCount <= kMaxInputPoints && inPoints && (inStrideInBytes & ~3) >= 3 * int(sizeof(float));
    }
    /// Words of the signature record of count points.
    static int GetSignatureWordCount(int inCount) { return 2 + 3 * inCount; }
    /// {8, Q(tolerance), Q(x0), Q(y0), Q(z0), Q(x1), ...}: the points in input order; the
    /// tolerance is part of it so that a hull asked exact is never one simplified before.
    /// outWords holds GetSignatureWordCount(count) words.
    static void MakeSignatureRecord(int inCount, const float* inPoints, int inStrideInBytes, float inTolerance, int32_t* outWords);
    /// The hash of the signature record; false when the record's memory cannot be had.
    static bool MakeSignature(int inCount, const float* inPoints, int inStrideInBytes, float inTolerance, uint32_t& outSignature);
    /// Builds a hull from the rest of its stream record; null when any count, index, link or
    /// value is out of place.
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    int GetFaceCount() const { return mFaceCount; }
    /// The first half-edge of face i's loop.
    const ktConvexHalfEdge* GetFace(int inFace) const { return mFaces[inFace]; }
    /// Writes the vertex indices of the face's loop and returns their count; 0 for a face index
    /// out of range. outIndices holds as many entries as the face has vertices.
    int GetFaceIndices(int inFace, int32_t* outIndices) const;

    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return mSignature; }
    /// The record the hull was built from; a hull read from a stream has none and is never shared.
    int GetSignatureRecord(int32_t* outWords, int inCapacity) const override;

private:
    /// A shape for the stream reader, adopting checked arrays (allocated from inAllocator).
    ktCollisionConvexHull(ktMemoryAllocator* inAllocator, uint32_t inSignature, int inVertexCount, ktVector* inVertices,
                          int inEdgeCount, ktConvexHalfEdge* inEdges, int inFaceCount, const int32_t* inFaceEdges);

    bool Build(int inCount, int inStrideInBytes, float inTolerance, const float* inPoints);
    enum class BuildResult
    {
        kBuilt,
        kFailed,
        kFlat    ///< no faces, or faces that merge into fewer than four: the caller thickens the cloud
    };
    BuildResult BuildFromPoints(ktScratchArray<double>& ioPoints, int inCount, float inTolerance);
    /// Turns the merged face graph over the hull points into the vertex, half-edge and face arrays.
    bool StorePolyhedron(ktEdgeGraph& ioGraph, const double* inPoints, int inPointCount);
    /// Face list from the half-edges: each half-edge not yet visited, in index order, starts a face.
    bool CollectFaces();
    float RayCastFaces(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit) const;

    int32_t mFaceCount = 0;
    const ktConvexHalfEdge** mFaces = nullptr;
    int32_t* mSignatureRecord = nullptr;
    int32_t mSignatureWords = 0;
};
