/*
 * Turns a mesh that the host keeps in its own form into a collision shape. The host supplies a
 * bounding box, a data pointer and callbacks; these are packed into a descriptor and given to a
 * new ktCollisionUserMesh, which the world's shape cache adopts. The collide and ray callbacks are
 * declared with the interface's structs but receive the engine's records, with no copying between
 * them. The layout asserts are what make that work, so a field moved in one struct must move in
 * the other.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "collision/ktCollisionUserMesh.h"
#include "collision/ktPolygonQuery.h"
#include "collision/ktShapeCache.h"

#include <cmath>
#include <cstddef>

// The host reads the engine's records through the interface's structs: the fields both name sit
// at the same offsets.
static_assert(offsetof(TolvaxUserMeshCollisionCollideDesc, boxP0) == offsetof(ktPolygonQuery, mBoxMin) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, sweep) == offsetof(ktPolygonQuery, mSweep) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, threadNumber) == offsetof(ktPolygonQuery, mThreadIndex) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, faceCount) == offsetof(ktPolygonQuery, mFaceCount) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, vertexStrideInBytes) == offsetof(ktPolygonQuery, mVertexStride) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, userData) == offsetof(ktPolygonQuery, mUserData) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, objBody) == offsetof(ktPolygonQuery, mBody) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, polySoupBody) == offsetof(ktPolygonQuery, mOtherBody) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, objCollision) == offsetof(ktPolygonQuery, mConvexInstance) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, polySoupCollision) == offsetof(ktPolygonQuery, mMeshInstance) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, vertex) == offsetof(ktPolygonQuery, mVertices) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, faceIndexCount) == offsetof(ktPolygonQuery, mFaceSizes) &&
                  offsetof(TolvaxUserMeshCollisionCollideDesc, faceVertexIndex) == offsetof(ktPolygonQuery, mFaceRecords),
              "the collide record is the polygon query's head");
// Here the sizes must agree as well as the offsets, while the collide check leaves size out, so
// ktPolygonQuery may go on past the fields the host knows. Offsets say nothing about types: a
// field that changes type in place still compiles, so keep the types alike by hand.
static_assert(sizeof(TolvaxUserMeshCollisionRayHitDesc) == sizeof(ktUserMeshRayRecord) &&
                  offsetof(TolvaxUserMeshCollisionRayHitDesc, attributeOut) == offsetof(ktUserMeshRayRecord, mAttribute) &&
                  offsetof(TolvaxUserMeshCollisionRayHitDesc, userData) == offsetof(ktUserMeshRayRecord, mUserData) &&
                  offsetof(TolvaxUserMeshCollisionRayHitDesc, callerUserData) == offsetof(ktUserMeshRayRecord, mCallerUserData) &&
                  offsetof(TolvaxUserMeshCollisionRayHitDesc, matrix) == offsetof(ktUserMeshRayRecord, mMatrix),
              "the ray record is the engine's");

TOLVAX_API TolvaxCollision* TolvaxCreateUserMeshCollision(const TolvaxWorld* world, const float* minBox, const float* maxBox, void* userData,
                                                          TolvaxUserMeshCollisionCollideCallback collideCallback,
                                                          TolvaxUserMeshCollisionRayHitCallback rayHitCallback,
                                                          TolvaxUserMeshCollisionDestroyCallback destroyCallback,
                                                          TolvaxUserMeshCollisionGetCollisionInfo getInfoCallback,
                                                          TolvaxUserMeshCollisionGetFacesInAABB facesInAABBCallback,
                                                          TolvaxUserMeshCollisionSerialize serializeCallback, int shapeID)
{
    const ktVector p0(minBox, 1.0f), p1(maxBox, 1.0f);
    // One test covers six numbers, because a NaN or infinity in any of them keeps the sum from
    // being finite; even opposite infinities add up to NaN. Finite corners so large that their
    // float sum overflows, such as 3e38 twice, are refused too. The test comes before any
    // allocation, and the destroy callback is not called here, so userData stays with the host.
    if (!std::isfinite(p0.x + p0.y + p0.z + p1.x + p1.y + p1.z))
        return nullptr;
    // A local that is gone on return, so the shape must not keep a pointer to it.
    ktUserMeshDescriptor descriptor;
    descriptor.mUserData = userData;
    // The cast callbacks name interface types where the engine names its own, so their parameters
    // must be kept in step by hand. The destroy and faces-in-box callbacks are assigned without a
    // cast, and the compiler still checks those.
    descriptor.mCollide = reinterpret_cast<ktUserMeshCollideCallback>(collideCallback);
    descriptor.mRayHit = reinterpret_cast<ktUserMeshRayCallback>(rayHitCallback);
    descriptor.mDestroy = destroyCallback;
    descriptor.mInfo = reinterpret_cast<ktUserMeshInfoCallback>(getInfoCallback);
    descriptor.mFacesInBox = facesInAABBCallback;
    descriptor.mSerialize = reinterpret_cast<ktUserMeshSerializeCallback>(serializeCallback);
    ktShapeCache* cache = ToWorld(world);
    ktMemoryAllocator* allocator = cache->GetShapeAllocator();
    // Min and Max work per component, so the host may give the corners in any order: (1, 0, 0) and
    // (-1, 2, 3) become the box from (-1, 0, 0) to (1, 2, 3).
    return ToHandle(cache->AdoptUncachedShape(new (allocator) ktCollisionUserMesh(allocator, p0.Min(p1), p0.Max(p1), descriptor), shapeID));
}
