#pragma once

#include "collision/ktCollision.h"
#include "core/ktTree.h"

#include <mutex>

class ktCollisionInstance;
class ktNarrowPhaseServices;
class ktStreamReader;

/// The world's shared shapes: a map from signature to the one shape built for it, and the
/// factory that hands out instances of cached and uncached shapes. The cache holds one
/// reference to every shape it lists; each instance holds one more, and the last instance's
/// release evicts the shape.
///
/// The map is guarded by its own lock, so host callbacks that create or release shapes inside a
/// step are safe; reference counts are atomic because the contact wave copies instances.
class ktShapeCache
{
public:
    explicit ktShapeCache(ktMemoryAllocator* inAllocator);
    ktShapeCache(const ktShapeCache&) = delete;
    ktShapeCache& operator=(const ktShapeCache&) = delete;
    /// Drops the cache's reference to every shape still listed.
    virtual ~ktShapeCache();

    ktMemoryAllocator* GetShapeAllocator() const { return mShapeAllocator; }
    /// The narrow phase that shapes holding other shapes run their children through; the world
    /// that owns the cache provides it, a bare cache has none.
    virtual ktNarrowPhaseServices* GetNarrowPhaseServices() { return nullptr; }
    /// Number of shapes the cache lists.
    int GetCachedShapeCount() const;
    /// The cached shape under the signature, or null.
    ktCollision* FindCachedShape(uint32_t inSignature) const;

    /// An instance of the world's one null shape (signature 1).
    ktCollisionInstance* CreateNull();
    ktCollisionInstance* CreateBox(float inSizeX, float inSizeY, float inSizeZ, int32_t inUserId, const ktMatrix& inMatrix);
    /// The convex hull of count points read at the stride, shared by points and tolerance; null
    /// (and the cache unchanged) when the points give no hull.
    ktCollisionInstance* CreateConvexHull(int inCount, const float* inPoints, int inStrideInBytes, float inTolerance,
                                          int32_t inUserId, const ktMatrix& inMatrix);
    /// A sphere of radius |inRadius|.
    ktCollisionInstance* CreateSphere(float inRadius, int32_t inUserId, const ktMatrix& inMatrix);
    /// A capsule of radius |inRadius| whose straight part is |inHeight| long.
    ktCollisionInstance* CreateCapsule(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix);
    ktCollisionInstance* CreateTaperedCapsule(float inRadius0, float inRadius1, float inHeight, int32_t inUserId, const ktMatrix& inMatrix);
    ktCollisionInstance* CreateCylinder(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix);
    ktCollisionInstance* CreateTaperedCylinder(float inRadius0, float inRadius1, float inHeight, int32_t inUserId,
                                               const ktMatrix& inMatrix);
    ktCollisionInstance* CreateChamferCylinder(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix);
    ktCollisionInstance* CreateCone(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix);
    // Every creator above refuses (null, nothing cached) a non-finite size and an offset matrix
    // that is not finite and rigid: such a shape would carry NaN into the broad phase, or a
    // scaled or mirrored frame into the mass and contact code that assumes a rotation.

    /// True when the matrix is finite, its rotation rows orthonormal and right-handed.
    static bool IsRigidMatrix(const ktMatrix& inMatrix);
    /// A new instance of the shape (which gains a reference), or null.
    ktCollisionInstance* CreateCollisionInstance(ktCollision* inShape, int32_t inUserId, const ktMatrix& inMatrix);
    /// A copy of the instance sharing its shape (compounds and scenes are cloned), or null.
    ktCollisionInstance* CopyCollisionInstance(const ktCollisionInstance& inSource);
    /// A copy of the instance that holds the given child, which gains a reference.
    ktCollisionInstance* CopyCollisionInstance(const ktCollisionInstance& inSource, ktCollision* inChild);
    /// Wraps a freshly built uncached shape in an instance with the identity matrix and drops the
    /// builder's reference; null (and the shape released) when the shape is null, incomplete or
    /// the instance cannot be allocated.
    ktCollisionInstance* AdoptUncachedShape(ktCollision* inShape, int32_t inUserId);

    /// Writes the instance record with its shape's data.
    void SerializeCollision(const ktCollisionInstance& inInstance, ktStreamWrite inWrite, void* inUserData) const;
    /// An instance read from an instance record, sharing a cached shape of the same type and
    /// parameters; null for a refused, truncated or child-less record, with the cache unchanged.
    ktCollisionInstance* CreateCollisionFromSerialization(ktStreamRead inRead, void* inUserData);
    /// Reads one instance record. With inAllowNoShape a record without shape data gives an
    /// instance without a child (body arrays attach their shapes themselves).
    ktCollisionInstance* ReadCollisionInstance(ktStreamReader& ioReader, bool inAllowNoShape);

    /// Lists the shape under the signature and takes the cache's reference; false (and nothing
    /// changed) when the signature is already listed or the node cannot be allocated.
    bool AddShape(ktCollision* inShape, uint32_t inSignature);
    /// Drops one reference to the shape; when only the cache's reference is left, evicts it.
    void ReleaseCollision(ktCollision* inShape);

    /// The cached creation every shared shape type goes through: when a shape built from the same
    /// signature record is listed, an instance of it; otherwise inBuild (allocator, signature)
    /// makes one, which is listed unless another shape already holds the signature. Null when the
    /// shape or the instance cannot be made.
    template <class Build>
    ktCollisionInstance* CreateCachedShape(uint32_t inSignature, const int32_t* inRecord, int inRecordWords,
                                           int32_t inUserId, const ktMatrix& inMatrix, Build&& inBuild)
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        if (ktCollision* shared = FindMatchingShape(inSignature, inRecord, inRecordWords))
            return CreateCollisionInstance(shared, inUserId, inMatrix);
        return InstanceOfNewShape(inBuild(mShapeAllocator, inSignature), inSignature, inUserId, inMatrix);
    }

private:
    /// The shared creation of the classes whose creators take sizes only: the signature record
    /// from the class's own rule, then the cached creation with the sizes passed on.
    template <class Shape, class... Sizes>
    ktCollisionInstance* CreatePrimitive(int32_t inUserId, const ktMatrix& inMatrix, Sizes... inSizes);

    using ShapeMap = ktTree<ktCollision*, ktTreeKeyUnsigned>;

    /// The listed shape under the signature when it was built from the same record; call under the lock.
    ktCollision* FindMatchingShape(uint32_t inSignature, const int32_t* inRecord, int inRecordWords) const;
    /// Lists a new shape (when its signature is free) and wraps it; the builder's reference is
    /// handed to the cache or dropped. Call under the lock.
    ktCollisionInstance* InstanceOfNewShape(ktCollision* inShape, uint32_t inSignature, int32_t inUserId, const ktMatrix& inMatrix);
    /// Builds a shape from its stream record by type id; null for a refused record or an unknown type.
    ktCollision* ReadShape(ktStreamReader& ioReader, int32_t inTypeId, uint32_t inSignature);

    ktMemoryAllocator* mShapeAllocator;
    mutable std::recursive_mutex mLock;
    ShapeMap mShapes;
};
