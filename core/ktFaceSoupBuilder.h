#pragma once

#include "core/ktArray.h"
#include "core/ktEdgeGraph.h"
#include "core/ktScratchArray.h"
#include "core/ktVector.h"

#include <cstdint>

class ktMatrix;

/// Gathers polygons into one double-precision vertex array and a flat index array (each face's
/// vertex indices, then its attribute), splits them into convex pieces and, on request, merges
/// coplanar neighbours of one attribute; the face soup tree is built from the finished soup.
class ktFaceSoupBuilder : public ktAllocated
{
public:
    static constexpr int kGrowth = 0x40000;
    /// AddFaces welds the vertex array each time this many vertices have been appended.
    static constexpr int kWeldBudget = 0x80000;
    /// The optimisation merges at most this many faces of one attribute in one part.
    static constexpr int kMaxPartFaces = 4096;
    /// Every polygon passes through an edge graph face, so no face may have more corners.
    static constexpr int kMaxFaceVertices = ktEdgeGraph::kMaxFaceCorners;

    explicit ktFaceSoupBuilder(ktMemoryAllocator* allocator);
    /// The same counts and copies of the five arrays.
    ktFaceSoupBuilder(const ktFaceSoupBuilder& other);
    ktFaceSoupBuilder& operator=(const ktFaceSoupBuilder&) = delete;

    /// Empties the soup; the storage is kept.
    void BeginBuild();
    /// Appends the vertices (float, strideInBytes apart, transformed by the matrix) and the faces,
    /// whose indices count from this call's first vertex. A face with fewer than 3 or more than
    /// kMaxFaceVertices corners, or an index outside the call's vertices, is dropped; degenerate
    /// triangles go, and other polygons come out as convex pieces with the face's attribute.
    void AddFaces(const float* vertices, int vertexCount, int strideInBytes, int faceCount, const int32_t* faceVertexCounts,
                  const int32_t* indices, const int32_t* attributes, const ktMatrix& matrix);
    /// Finishes the soup: with optimise, faces of one attribute are merged into convex polygons
    /// part by part; then vertices are welded, faces cleaned and face normals welded into indices.
    void EndBuild(bool optimize);

    int GetVertexCount() const { return mVertexCount; }
    const ktVector4d* GetVertices() const { return mVertices.GetData(); }
    int GetFaceCount() const { return mFaceCount; }
    int GetIndexCount() const { return mIndexCount; }
    /// For face f its vertex count + 1: the entries it takes in the index array.
    const int32_t* GetFaceSizes() const { return mFaceSizes.GetData(); }
    const int32_t* GetIndices() const { return mIndices.GetData(); }
    const int32_t* GetFaceNormalIndices() const { return mFaceNormalIndices.GetData(); }
    int GetNormalCount() const { return mNormalCount; }
    const ktVector4d* GetNormals() const { return mNormals.GetData(); }

private:
    /// One face of a source builder, as the optimisation sorts and splits them.
    struct FaceRef
    {
        int32_t mAttribute;
        int32_t mOrder;
        int32_t mStart;
        int32_t mCount;
    };

    void Reset();
    bool AppendFace(int count, const int32_t* vertexIndices, int32_t attribute);
    /// Welds the vertex array and remaps every face; the budget starts again.
    void WeldVertices(double tolerance);
    /// Writes the convex pieces of the polygon to the piece lists and returns their number.
    int SplitConvex(int count, int32_t* vertexIndices);
    void PackFaces();
    /// The face cleaned in place; returns its new vertex count, 0 to drop it.
    int CleanFace(int count, int32_t* ioIndices);
    /// Repeats of the graph's AddFace taken out, then vertices on top of their predecessor;
    /// returns the count left.
    int RemoveRepeatsAndCoincident(int count, int32_t* ioIndices);
    bool IsDegenerateTriangle(const int32_t* vertexIndices) const;
    ktVector4d FanNormal(int count, const int32_t* vertexIndices) const;
    void OptimizeGroup(FaceRef* faces, int count, const ktFaceSoupBuilder& source);
    void ProcessPart(const FaceRef* faces, int count, const ktFaceSoupBuilder& source);
    void MergeCoplanarFaces();
    /// Adds one face of the source's vertices through AddFaces in float, as the optimisation
    /// re-adds faces; a convex face above the corner limit goes in as fans of convex chunks.
    void AddFaceFrom(const ktFaceSoupBuilder& source, int count, const int32_t* vertexIndices, int32_t attribute);
    const ktVector4d& Vertex(int32_t index) const { return mVertices.GetData()[index]; }

    ktMemoryAllocator* mAllocator;
    int mBudget = kWeldBudget;
    int mFaceCount = 0;
    int mIndexCount = 0;
    int mVertexCount = 0;
    int mNormalCount = 0;
    ktArray<int32_t> mFaceSizes;
    ktArray<int32_t> mIndices;
    ktArray<int32_t> mFaceNormalIndices;
    ktArray<ktVector4d> mVertices;
    ktArray<ktVector4d> mNormals;

    // Work space of one face at a time, kept across calls so that the per-face path of a long
    // build allocates nothing but graph nodes.
    ktEdgeGraph mRepeatGraph;
    ktEdgeGraph mPartitionGraph;
    ktEdgeGraph mLeftoverGraph;
    ktScratchArray<int32_t> mFaceIndices;
    ktScratchArray<int32_t> mPieceIndices;
    ktScratchArray<int32_t> mPieceSizes;
    ktScratchArray<int32_t> mLoopCorners;
    ktScratchArray<ktVector4d> mLocalVertices;
    ktScratchArray<int32_t> mLocalIndices;
    ktScratchArray<ktVector> mFloatVertices;
    ktScratchArray<int32_t> mSequence;
};
