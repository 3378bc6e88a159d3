#pragma once

#include "core/ktRaySegment.h"
#include "core/ktStream.h"
#include "core/ktVector.h"

#include <cstdint>

class ktFaceSoupBuilder;

/// Called with each face a box walk reaches: the soup's vertices, their stride, the face's record
/// (n vertex indices, attribute, normal index, n edge normals, face size) and n; 0 stops the walk.
using ktSoupFaceCallback = int (*)(void* context, const float* vertices, int strideInBytes, const int32_t* face, int vertexCount);
/// Called with each face a ray walk reaches: the hit parameter, kRayMiss or more for none.
using ktSoupRayCallback = float (*)(void* context, const float* vertices, int strideInBytes, const int32_t* face, int vertexCount);

/// One node of the soup's flattened box tree: its box as two corner vertex indices, and two
/// entries that name a node (>= 0) or hold a leaf word.
struct ktSoupNode
{
    int32_t mMinCorner;
    int32_t mMaxCorner;
    int32_t mLeft;
    int32_t mRight;
};

/// A static polygon soup: packed float vertices, answered by the derived tree's walks.
class ktFaceSoup
{
public:
    ktFaceSoup() = default;
    ktFaceSoup(const ktFaceSoup&) = delete;
    ktFaceSoup& operator=(const ktFaceSoup&) = delete;
    virtual ~ktFaceSoup();

    virtual void Serialize(ktStreamWrite inWrite, void* inUserData) const = 0;
    /// Replaces the soup by the stream's record; false (and the soup empty) for a refused record.
    virtual bool Deserialize(ktStreamRead inRead, void* inUserData) = 0;
    virtual void GetBoundingBox(ktVector& outMin, ktVector& outMax) const;
    virtual void ForEachFaceInBox(const ktVector&, const ktVector&, const ktVector&, ktSoupFaceCallback, void*) const {}
    virtual void ForEachFaceInBoxSimd(const ktVector&, const ktVector&, const ktVector&, ktSoupFaceCallback, void*) const {}
    virtual void ForEachFaceOnRay(const ktRaySegment&, ktSoupRayCallback, void*) const {}
    virtual void ForEachFaceOnRaySimd(const ktRaySegment&, ktSoupRayCallback, void*) const {}

    int GetVertexCount() const { return mVertexCount; }
    int GetVertexStride() const { return mVertexStride; }
    const float* GetVertices() const { return mVertices; }

protected:
    int32_t mVertexCount = 0;
    int32_t mVertexStride = 12;
    float* mVertices = nullptr;
};

/// The face soup with a bounding-box tree over its faces, built once from a finished builder
/// and then only queried: faces in a (swept) box, faces along a ray, the support vertex, and the
/// node boxes for callers' own walks. Each face carries a normal, an attribute, one edge normal
/// per edge (the normal a contact across that edge should take, so smooth or concave neighbours
/// do not snag) and a size.
class ktFaceSoupTree : public ktFaceSoup
{
public:
    /// Leaf words: bit 31, the vertex count in bits 25-30 and the record offset in bits 0-24.
    static constexpr uint32_t kLeafBit = 0x80000000u;
    static constexpr int kCountShift = 25;
    static constexpr int32_t kMaxRecordOffset = (1 << kCountShift) - 1;
    static constexpr int32_t kEmptyLeaf = int32_t(kLeafBit);
    /// Larger builder faces are cut into fans of convex pieces of at most this many corners, so
    /// every face fits the leaf word and the convex polygon shape's lists with its beam clip.
    static constexpr int kMaxFaceVertices = 28;
    /// Boxes are padded so faces lying in a box side are still found.
    static constexpr float kFacePadding = 0.001f;
    static constexpr float kRootPadding = 0.1f;
    /// Every count a stream may give stays below this.
    static constexpr int32_t kMaxStreamCount = 1 << 25;
    /// Walks keep this many entries on their own stack; deeper trees use a temporary block.
    static constexpr int kWalkStack = 64;

    ktFaceSoupTree() = default;
    ~ktFaceSoupTree() override;

    /// Builds the soup and its tree from a finished builder; nothing for a builder without faces.
    /// Faces whose records would pass the leaf word's offset range are left out.
    void Build(const ktFaceSoupBuilder& inBuilder, bool inOptimize);

    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    bool Deserialize(ktStreamRead inRead, void* inUserData) override;
    void GetBoundingBox(ktVector& outMin, ktVector& outMax) const override;
    /// The faces whose leaves lie in boxes overlapping the query box (strictly) or, for a sweep,
    /// that the box crosses while moving along inSweep.
    void ForEachFaceInBox(const ktVector& inMin, const ktVector& inMax, const ktVector& inSweep, ktSoupFaceCallback inCallback,
                          void* inContext) const override;
    /// The same walk: the SIMD device finds exactly the faces the scalar one does.
    void ForEachFaceInBoxSimd(const ktVector& inMin, const ktVector& inMax, const ktVector& inSweep,
                              ktSoupFaceCallback inCallback, void* inContext) const override;
    /// The faces along the ray, the ray shortened to each better hit; a result of 0 ends it.
    void ForEachFaceOnRay(const ktRaySegment& inRay, ktSoupRayCallback inCallback, void* inContext) const override;
    void ForEachFaceOnRaySimd(const ktRaySegment& inRay, ktSoupRayCallback inCallback, void* inContext) const override;
    /// The face vertex farthest along the direction (w = 0), the zero vector for an empty soup.
    virtual ktVector SupportVertex(const ktVector& inDirection) const;

    const ktSoupNode* GetRoot() const { return mNodes ? mNodes : nullptr; }
    const ktSoupNode* GetLeftChild(const ktSoupNode* inNode) const { return inNode->mLeft >= 0 ? &mNodes[inNode->mLeft] : nullptr; }
    const ktSoupNode* GetRightChild(const ktSoupNode* inNode) const { return inNode->mRight >= 0 ? &mNodes[inNode->mRight] : nullptr; }
    void GetNodeBox(const ktSoupNode* inNode, ktVector& outMin, ktVector& outMax) const;

    int GetNodeCount() const { return mNodeCount; }
    int GetIndexCount() const { return mIndexCount; }
    const int32_t* GetIndices() const { return mIndices; }
    const ktSoupNode* GetNodes() const { return mNodes; }
    /// Levels of the tree, 1 for a single node, 0 when empty.
    int GetDepth() const { return mDepth; }

    static bool IsLeaf(int32_t inEntry) { return inEntry < 0; }
    static int LeafVertexCount(int32_t inEntry) { return int((uint32_t(inEntry) >> kCountShift) & 63u); }
    static int32_t LeafOffset(int32_t inEntry) { return int32_t(uint32_t(inEntry) & uint32_t(kMaxRecordOffset)); }
    static int32_t MakeLeaf(int inCount, int32_t inOffset) { return int32_t(kLeafBit | (uint32_t(inCount) << kCountShift) | uint32_t(inOffset)); }

protected:
    void Clear();

private:
    ktVector Corner(int32_t inIndex) const { return ktVector(&mVertices[3 * size_t(inIndex)], 0.0f); }
    template <class EnterNode, class OnFace>
    void Walk(EnterNode&& inEnter, OnFace&& inFace) const;
    void BuildEdgeNormals();
    /// Checks a record read from a stream: every index in range and the nodes one tree.
    bool ValidateStream() const;
    int ComputeDepth() const;

    int32_t mNodeCount = 0;
    int32_t mIndexCount = 0;
    int32_t* mIndices = nullptr;
    ktSoupNode* mNodes = nullptr;
    int32_t mDepth = 0;
};
