#pragma once

#include "collision/ktCollisionStaticMesh.h"

#include <cstdint>

class ktStreamReader;

/// What a user mesh hands its host's ray callback: the segment in the shape's space, room for
/// the hit normal and attribute, both user data words (full pointers) and the body's placement.
struct ktUserMeshRayRecord
{
    float mP0[4];
    float mP1[4];
    float mNormal[4];
    int32_t mAttribute;
    void* mUserData;
    void* mCallerUserData;
    float mMatrix[16];
};

using ktUserMeshCollideCallback = void (*)(ktPolygonQuery* query);
using ktUserMeshRayCallback = float (*)(ktUserMeshRayRecord* record);
using ktUserMeshDestroyCallback = void (*)(void* userData);
using ktUserMeshInfoCallback = void (*)(void* userData, ktCollisionInfoRecord* info);
using ktUserMeshFacesCallback = int (*)(void* userData, const float* p0, const float* p1, const float** vertexArray, int* vertexCount,
                                        int* vertexStrideInBytes, int* indexList, int maxIndexCount, int* attributeList);
using ktUserMeshSerializeCallback = void (*)(void* userData, ktStreamWrite write, void* writeUserData);

/// The host's seven words that make a user mesh; every callback may be null.
struct ktUserMeshDescriptor
{
    void* mUserData = nullptr;
    ktUserMeshCollideCallback mCollide = nullptr;
    ktUserMeshRayCallback mRayHit = nullptr;
    ktUserMeshDestroyCallback mDestroy = nullptr;
    /// Kept for the host; no operation asks it.
    ktUserMeshInfoCallback mInfo = nullptr;
    ktUserMeshFacesCallback mFacesInBox = nullptr;
    ktUserMeshSerializeCallback mSerialize = nullptr;
};

/// A static mesh whose faces and ray hits come from the host: the engine keeps a fixed box and
/// the host's descriptor, and checks what the host writes before the narrow phase reads it.
class ktCollisionUserMesh : public ktCollisionMesh
{
public:
    static constexpr uint32_t kKindMask = kKindMesh | kKindUserMesh;
    /// The largest host record a stream may claim; readers skip it without building anything.
    static constexpr int32_t kMaxRecordBytes = 1 << 26;

    ktCollisionUserMesh(ktMemoryAllocator* inAllocator, const ktVector& inMin, const ktVector& inMax,
                        const ktUserMeshDescriptor& inDescriptor);
    /// Calls the host's destroy callback with its user data.
    ~ktCollisionUserMesh() override;
    /// A user mesh cannot be rebuilt from a stream (its callbacks are the host's): reads past the
    /// record so the stream stays in step, and returns null.
    static ktCollision* SkipStreamRecord(ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    /// The host's hit when its callback returns a parameter strictly between 0 and 1.
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                      void* inUserData) const override
    {
        return RayCast(inP0, inP1, outHit, inBody, inUserData);
    }
    /// The root block, then the byte count of the host's record and the record itself.
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    int GetVertexListIndexListInAABB(const ktVector& inMin, const ktVector& inMax, ktMeshTriangleList& ioList) const override;
    /// The host's collide callback fills the query; its faces are kept up to the first one whose
    /// size, indices or room in the query's stores are wrong, and copied into the query's storage.
    void CollectCollidingFaces(ktPolygonQuery& ioQuery) const override;
    void CollectCollidingFacesSimd(ktPolygonQuery& ioQuery) const override { CollectCollidingFaces(ioQuery); }

    const ktUserMeshDescriptor& GetDescriptor() const { return mDescriptor; }

private:
    ktUserMeshDescriptor mDescriptor;
};
