#pragma once

#include "collision/ktCollisionStaticMesh.h"
#include "core/ktFaceSoupTree.h"

class ktFaceSoupBuilder;
class ktStreamReader;

/// The host's per-face ray callback: (body, the body's collision, hit parameter, face normal in
/// global space, face attribute, user data) -> the parameter the cast may still reach; 0 ends it.
using ktTreeRayCallback = float (*)(const ktBody* body, const ktCollisionInstance* collision, float t, const float* normal,
                                    int faceId, void* userData);

/// The general static polygon mesh: faces fed through a builder between BeginBuild and
/// EndBuild, then answered by the face soup tree it carries as its second base.
class ktCollisionTree : public ktCollisionMesh, public ktFaceSoupTree
{
public:
    static constexpr uint32_t kKindMask = kKindMesh | kKindTree;
    /// AddFace takes faces of at most this many vertices.
    static constexpr int kMaxAddFaceVertices = 256;

    explicit ktCollisionTree(ktMemoryAllocator* inAllocator);
    ~ktCollisionTree() override;
    /// Builds a tree from the rest of its stream record; null when the record is refused.
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    /// Starts a build; a builder left from an earlier BeginBuild is emptied and reused.
    void BeginBuild();
    /// One face of vertexCount points strideInBytes apart; ignored without a build, or for a
    /// count outside 3 to kMaxAddFaceVertices.
    void AddFace(int inVertexCount, const float* inVertices, int inStrideInBytes, int32_t inAttribute);
    /// Finishes the build into the soup (ignored without a build) and sets the shape's box.
    void EndBuild(bool inOptimize);
    void SetUserRayCastCallback(ktTreeRayCallback inCallback) { mUserRayCallback = inCallback; }

    ktVector SupportVertex(const ktVector& inDirection) const override { return ktFaceSoupTree::SupportVertex(inDirection); }
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return ktFaceSoupTree::SupportVertex(inDirection); }
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                      void* inUserData) const override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    int GetVertexListIndexListInAABB(const ktVector& inMin, const ktVector& inMax, ktMeshTriangleList& ioList) const override;
    void CollectCollidingFaces(ktPolygonQuery& ioQuery) const override;
    void CollectCollidingFacesSimd(ktPolygonQuery& ioQuery) const override;

    /// The attribute word of the face whose record starts at inFace; faces are found through the
    /// index arrays this shape hands out, so a pointer outside them reads as 0 and writes nothing.
    int32_t GetFaceAttribute(const int32_t* inFace, int inVertexCount) const;
    void SetFaceAttribute(const int32_t* inFace, int inVertexCount, int32_t inAttribute);

private:
    bool IsFaceRecord(const int32_t* inFace, int inVertexCount) const;

    ktFaceSoupBuilder* mBuilder = nullptr;
    ktTreeRayCallback mUserRayCallback = nullptr;
};
