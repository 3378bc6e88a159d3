/*
 * Lets the host build a tree collision face by face, or from a mesh, and then read or change it. A
 * build runs in order: TolvaxCreateTreeCollision, begin, one call for each face, end; its progress
 * lives in the tree, not here. Most calls find the tree through ToTree and do nothing, or return
 * 0, for another kind of shape. The debug callback and the box query test for kKindMesh instead.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "collision/ktCollisionTree.h"
#include "collision/ktShapeCache.h"

namespace
{
/// The tree collision the handle holds, or null for any other shape.
ktCollisionTree* ToTree(const TolvaxCollision* collision)
{
    // The handle names an instance and the tree is its child shape. The static_cast has no check
    // of its own at run time, so the kind test must come before it. The handle itself is used
    // untested and has to be valid.
    ktCollision* shape = ToInstance(collision)->GetChild();
    return shape && shape->HasKind(kKindTree) ? static_cast<ktCollisionTree*>(shape) : nullptr;
}
}

TOLVAX_API TolvaxCollision* TolvaxCreateTreeCollision(const TolvaxWorld* world, int shapeID)
{
    // The world is its own shape cache: ktApiWorld converts to the base class ktShapeCache without
    // a cast.
    ktShapeCache* cache = ToWorld(world);
    ktMemoryAllocator* allocator = cache->GetShapeAllocator();
    // The allocator appears twice: placement new takes the memory from it, and the constructor
    // receives it as an argument. The tree is adopted while still empty, and its faces arrive
    // later through the handle returned here.
    return ToHandle(cache->AdoptUncachedShape(new (allocator) ktCollisionTree(allocator), shapeID));
}

TOLVAX_API void TolvaxTreeCollisionBeginBuild(const TolvaxCollision* treeCollision)
{
    if (ktCollisionTree* tree = ToTree(treeCollision))
        tree->BeginBuild();
}

TOLVAX_API void TolvaxTreeCollisionAddFace(const TolvaxCollision* treeCollision, int vertexCount, const float* vertexPtr,
                                           int strideInBytes, int faceAttribute)
{
    // The stride counts bytes, not floats: tightly packed x, y, z vertices need 12, and vertices
    // padded to four floats need 16.
    if (ktCollisionTree* tree = ToTree(treeCollision))
        tree->AddFace(vertexCount, vertexPtr, strideInBytes, faceAttribute);
}

TOLVAX_API void TolvaxTreeCollisionEndBuild(const TolvaxCollision* treeCollision, int optimize)
{
    // Any nonzero value asks for optimization, so 1, 2 and -1 all become true.
    if (ktCollisionTree* tree = ToTree(treeCollision))
        tree->EndBuild(optimize != 0);
}

TOLVAX_API void TolvaxTreeCollisionSetUserRayCastCallback(const TolvaxCollision* treeCollision,
                                                          TolvaxCollisionTreeRayCastCallback rayHitCallback)
{
    // The cast silences the compiler about the signature, so a change to either callback type must
    // be matched by hand in the other.
    if (ktCollisionTree* tree = ToTree(treeCollision))
        tree->SetUserRayCastCallback(reinterpret_cast<ktTreeRayCallback>(rayHitCallback));
}

TOLVAX_API void TolvaxStaticCollisionSetDebugCallback(const TolvaxCollision* staticCollision,
                                                      TolvaxCollisionTreeDebugCallback userCallback)
{
    // ToTree is not used because it would turn away meshes that are not trees.
    ktCollision* shape = ToInstance(staticCollision)->GetChild();
    if (shape && shape->HasKind(kKindMesh))
        static_cast<ktCollisionMesh*>(shape)->SetDebugCallback(reinterpret_cast<ktMeshDebugCallback>(userCallback));
}

TOLVAX_API int TolvaxTreeCollisionGetFaceAtribute(const TolvaxCollision* treeCollision, const int* faceIndexArray, int indexCount)
{
    const ktCollisionTree* tree = ToTree(treeCollision);
    // A result of 0 can also mean that the handle holds no tree.
    return tree ? tree->GetFaceAttribute(faceIndexArray, indexCount) : 0;
}

TOLVAX_API void TolvaxTreeCollisionSetFaceAtribute(const TolvaxCollision* treeCollision, int* faceIndexArray, int indexCount,
                                                   int attribute)
{
    if (ktCollisionTree* tree = ToTree(treeCollision))
        tree->SetFaceAttribute(faceIndexArray, indexCount, attribute);
}

TOLVAX_API int TolvaxTreeCollisionGetVertexListIndexListInAABB(const TolvaxCollision* treeCollision, const float* p0, const float* p1,
                                                               const float** vertexArray, int* vertexCount, int* vertexStrideInBytes,
                                                               int* indexList, int maxIndexCount, int* faceAttribute)
{
    // The list carries the host's buffers in and the vertex data out. Its capacity counts indices,
    // not triangles: 30 leaves room for ten triangles.
    ktMeshTriangleList list;
    list.mIndices = indexList;
    list.mAttributes = faceAttribute;
    list.mIndexCapacity = maxIndexCount;
    const ktCollision* shape = ToInstance(treeCollision)->GetChild();
    // For a shape that is not a mesh the query is skipped, so the outputs below receive what a
    // fresh list holds and the count is 0.
    const int triangles = shape && shape->HasKind(kKindMesh) ? static_cast<const ktCollisionMesh*>(shape)->GetVertexListIndexListInAABB(
                                                                   ktVector(p0, 0.0f), ktVector(p1, 0.0f), list)
                                                             : 0;
    // These three outputs are optional. The host receives the list's own vertex pointer, not a
    // copy made for it to free.
    if (vertexArray)
        *vertexArray = list.mVertices;
    if (vertexCount)
        *vertexCount = list.mVertexCount;
    if (vertexStrideInBytes)
        *vertexStrideInBytes = list.mVertexStride;
    return triangles;
}

TOLVAX_API TolvaxCollision* TolvaxCreateTreeCollisionFromMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, int shapeID)
{
    // Only the mesh may be null; the world is dereferenced below.
    if (!mesh)
        return nullptr;
    ktShapeCache* cache = ToWorld(world);
    return ToHandle(ToMesh(mesh)->CreateTreeCollision(*cache, shapeID));
}
