#pragma once

#include "core/ktMatrix.h"
#include "core/ktMemoryAllocator.h"
#include "core/ktRaySegment.h"
#include "core/ktStream.h"
#include "core/ktVector.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class ktBody;
class ktCollisionInstance;
class ktStreamReader;

/// The collision instance a body carries, or null. Shapes that report hits in the body's frame
/// read it through this call, defined with the body, so collision code never sees the body's class.
const ktCollisionInstance* ktGetBodyCollision(const ktBody* body);

/// Kind bits: a shape's kind mask is the OR of its class's bit and its bases' bits, and it is the
/// engine's only run-time type test.
enum ktCollisionKind : uint32_t
{
    kKindNull = 0x1,
    kKindBox = 0x2,
    kKindCone = 0x4,
    kKindSphere = 0x8,
    kKindCapsule = 0x10,
    kKindCylinder = 0x20,
    kKindConvexHull = 0x40,
    kKindTaperedCapsule = 0x80,
    kKindTaperedCylinder = 0x100,
    kKindChamferCylinder = 0x200,
    kKindConvexPolygon = 0x400,
    kKindConvex = 0x800,
    kKindCompound = 0x1000,
    kKindTree = 0x2000,
    kKindMesh = 0x4000,
    kKindDeformableMesh = 0x8000,
    kKindUserMesh = 0x10000,
    kKindHeightField = 0x20000,
    kKindScene = 0x40000,
};

/// Type ids, as hosts read them from TolvaxCollisionGetType and as stream records carry them.
enum ktCollisionTypeId : int32_t
{
    kTypeSphere = 0,
    kTypeCapsule = 1,
    kTypeChamferCylinder = 2,
    kTypeTaperedCapsule = 3,
    kTypeCylinder = 4,
    kTypeTaperedCylinder = 5,
    kTypeBox = 6,
    kTypeCone = 7,
    kTypeConvexHull = 8,
    kTypeNull = 9,
    kTypeCompound = 10,
    kTypeTree = 11,
    kTypeHeightField = 12,
    kTypeDeformableMesh = 13,
    kTypeUserMesh = 14,
    kTypeScene = 15,
    kTypeConvexPolygon = 17,
    kTypeIdCount = 18,
};

/// Fixed signatures that are not hashes of parameters.
inline constexpr uint32_t kNullSignature = 1;
inline constexpr uint32_t kSentinelNullSignature = 0x4352FE67u;
inline constexpr uint32_t kConvexPolygonSignature = 0x12341234u;
inline constexpr uint32_t kPointShapeSignature = 0x12344321u;

/// Receives one surface polygon as vertexCount packed (x, y, z) triples.
using ktPolygonCallback = void (*)(void* userData, int vertexCount, const float* faceVertices, int faceId);
/// Fills a world plane (normal x, y, z, offset w; the kept side is n.x + w <= 0); 0 when there is none.
using ktPlaneCallback = int (*)(int collisionId, void* context, const float* globalMatrix, float* globalPlane);
/// Lets a caller skip a body before its instance is ray cast; 0 skips it.
using ktRayPrefilter = unsigned (*)(const ktBody* body, const ktCollisionInstance* instance, void* userData);

/// What a ray cast reports besides its fraction: the surface normal and the id of what it hit
/// (a shape id or a face attribute, then 0; hosts read the two words as one 64-bit attribute).
struct ktRayHit
{
    ktVector mNormal;
    int32_t mId[2];

    int64_t GetAttribute() const { return int64_t((uint64_t(uint32_t(mId[1])) << 32) | uint32_t(mId[0])); }
};

/// The shape information a host reads with TolvaxCollisionGetInfo; its layout is part of the C
/// interface (type id at byte 64, the class's parameters from byte 72).
struct ktCollisionInfoRecord
{
    static constexpr int kParameterWords = 64;

    float mOffsetMatrix[16];
    int32_t mCollisionType;
    int32_t mUserId;
    union
    {
        float mFloats[kParameterWords];
        int32_t mInts[kParameterWords];
        void* mPointers[kParameterWords / 2];
    } mParameters;
};
static_assert(offsetof(ktCollisionInfoRecord, mCollisionType) == 64 && offsetof(ktCollisionInfoRecord, mParameters) == 72,
              "hosts read the info record by byte offset");

/// The 92-byte block that starts every shape's stream record.
struct ktCollisionRootBlock
{
    static constexpr int kSize = 92;

    ktVector mInertia;
    ktVector mCrossInertia;
    ktVector mCentreOfMass;
    ktVector mBoxHalfSize;
    ktVector mBoxCentre;
    uint32_t mKindMask;
    uint32_t mSignature;
    int32_t mTypeId;
};

/// Abstract root of every collision shape: mass properties per unit mass, the local box, kind
/// bits, type id, the signature the shape cache shares it under, and an atomic reference count.
/// Shapes are unscaled and never placed directly; a ktCollisionInstance places them.
class ktCollision : public ktAllocated
{
public:
    ktCollision& operator=(const ktCollision&) = delete;

    uint32_t HasKind(uint32_t inMask) const { return inMask & mKindMask; }
    uint32_t GetSignature() const { return mSignature; }
    int32_t GetTypeId() const { return mTypeId; }
    uint32_t GetKindMask() const { return mKindMask; }
    int32_t GetReferenceCount() const { return mReferenceCount.load(std::memory_order_acquire); }
    ktMemoryAllocator* GetAllocator() const { return mAllocator; }
    /// False when construction could not finish (a working buffer was out of memory); creators
    /// release such a shape and report failure.
    bool IsComplete() const { return mComplete; }

    const ktVector& GetInertia() const { return mInertia; }
    const ktVector& GetCrossInertia() const { return mCrossInertia; }
    /// x, y, z: the centre of mass in shape space; w: the volume.
    const ktVector& GetCentreOfMass() const { return mCentreOfMass; }
    const ktVector& GetBoxHalfSize() const { return mBoxHalfSize; }
    const ktVector& GetBoxCentre() const { return mBoxCentre; }
    /// CalculateAABB (or its SIMD twin) and the shape-space box's centre and half size, of one and
    /// the same box: a shape whose box moves while others read it hands out one whole box.
    virtual void CalculateAABBAndReadBox(const ktMatrix& inMatrix, bool inSimd, ktVector& outMin, ktVector& outMax,
                                         ktVector& outCentre, ktVector& outHalfSize) const
    {
        if (inSimd)
            CalculateAABBSimd(inMatrix, outMin, outMax);
        else
            CalculateAABB(inMatrix, outMin, outMax);
        outCentre = mBoxCentre;
        outHalfSize = mBoxHalfSize;
    }

    /// The farthest point of the shape along a unit direction, in shape space.
    virtual ktVector SupportVertex(const ktVector& inDirection) const = 0;
    virtual ktVector SupportVertexSimd(const ktVector& inDirection) const = 0;
    /// The polygon in which the plane through inPoint with normal inNormal cuts the shape;
    /// outPoints must hold kPlanePolygonCapacity points.
    virtual int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const = 0;
    virtual int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const = 0;
    virtual void SetBoundingBox(const ktVector& inMin, const ktVector& inMax) = 0;
    /// The box of the shape placed by the matrix.
    virtual void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const = 0;
    virtual void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const = 0;
    /// May the shape touch the polygon (placed by the matrix, optionally moving by inMotion
    /// relative to the shape, which turns within inMotion->w of its box meanwhile)?
    virtual bool OverlapsPolygon(const float* inVertices, int inStrideInBytes, const int32_t* inIndices, int inIndexCount,
                                 const ktMatrix& inMatrix, const ktVector* inMotion) const;
    virtual bool HasSecondaryContacts() const { return false; }
    /// Hands each surface polygon, placed by the matrix, to the callback.
    virtual void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const = 0;
    /// Hit fraction on the shape-space segment inP0-inP1 in [0, 1], kRayMiss when nothing is hit.
    virtual float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                          void* inUserData) const = 0;
    virtual float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                              void* inUserData) const = 0;
    virtual float GetVolume() const = 0;
    /// Computes inertia, cross inertia and centre of mass; the root moves the stored inertia from
    /// the shape origin to the centre of mass.
    virtual void UpdateMassProperties();
    /// Volume of the shape placed by the matrix, with the raw integrals (no division by volume).
    virtual float IntegrateMassProperties(const ktMatrix& inMatrix, ktVector& outInertia, ktVector& outCrossInertia,
                                          ktVector& outCentre) const;
    /// Unit-mass inertia tensor in rows 0-2 and the centre of mass in row 3, for the scaled shape
    /// placed by the matrix.
    virtual ktMatrix CalculateInertialMatrix(const ktVector& inScale, const ktMatrix& inMatrix) const;
    virtual float GetInnerRadius() const = 0;
    virtual float GetOuterRadius() const = 0;
    /// Centroid (world, placed by the matrix) and volume (w) of the part below the callback's plane.
    virtual ktVector CalculateSubmergedVolume(const ktMatrix& inMatrix, ktPlaneCallback inCallback, void* inContext) const = 0;
    /// Writes the shape's stream record: the root block, then the class's own fields.
    virtual void Serialize(ktStreamWrite inWrite, void* inUserData) const = 0;
    /// Writes the type id; classes add their parameters from byte 72.
    virtual void GetInfo(ktCollisionInfoRecord& outInfo) const;
    virtual void SerializeRootBlock(ktStreamWrite inWrite, void* inUserData) const;
    virtual int GetHullVertexCount() const { return 0; }
    virtual ~ktCollision() = default;
    /// The signature the class's creator would compute from the stored parameters.
    virtual uint32_t ComputeSignature() const = 0;
    /// The signature record (type id, then the quantized parameters) the shape was built from:
    /// returns its word count and writes it when it fits in inCapacity words. Shapes that are
    /// never shared return 0.
    virtual int GetSignatureRecord(int32_t* outWords, int inCapacity) const;
    /// The child an instance copy holds: shared shapes gain a reference and return themselves;
    /// compounds and scenes return a clone of their own, or null when it cannot be allocated.
    virtual ktCollision* ShareOrClone();

    void AddReference() { mReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    /// Drops one reference; deletes the shape when it was the last. Returns the count left.
    int32_t Release();
    /// True when the shape was built from exactly this signature record, so the shape cache never
    /// shares a shape whose signature merely collides with the one asked for.
    bool MatchesSignatureRecord(const int32_t* inWords, int inWordCount) const;

    /// Sizes below this are raised to it: a shape of zero size has no volume, no mass and no
    /// surface to rest on.
    static constexpr float kMinimumSize = 0.01f;
    /// The absolute value of a size, raised to kMinimumSize.
    static float ClampSize(float inValue)
    {
        const float size = inValue < 0.0f ? -inValue : inValue;
        return size > kMinimumSize ? size : kMinimumSize;
    }

    /// The parameter step of every signature record: x 1024, truncated toward zero, low 32 bits.
    static int32_t Quantize(float inValue);
    /// ktSignatureHash of the record with seed 0.
    static uint32_t HashSignatureRecord(const void* inRecord, int inByteLength);
    /// Reads and checks the root block of a shape record: false when it is short of data.
    static bool ReadRootBlock(ktStreamReader& ioReader, ktCollisionRootBlock& outBlock);

protected:
    ktCollision(ktMemoryAllocator* inAllocator, uint32_t inSignature, int32_t inTypeId);
    /// Copies the mass properties, box, kind mask, signature, type id and allocator; the copy
    /// starts with one reference of its own. For classes that clone themselves.
    ktCollision(const ktCollision& inOther);

    ktVector mInertia{};
    ktVector mCrossInertia{};
    ktVector mCentreOfMass{};
    ktVector mBoxHalfSize{};
    ktVector mBoxCentre{};
    uint32_t mKindMask = 0;
    std::atomic<int32_t> mReferenceCount{1};
    uint32_t mSignature;
    int32_t mTypeId;
    ktMemoryAllocator* mAllocator;
    bool mComplete = true;
};

/// Room every caller of IntersectPlane provides (the polygon it returns is at most 16 points,
/// some shapes' own forms up to 36; the walk itself works in a buffer of this size).
inline constexpr int kPlanePolygonCapacity = 64;
