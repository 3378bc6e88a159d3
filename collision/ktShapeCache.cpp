/*
 * Creates collision instances and lets equal shapes be shared through a map keyed by signature.
 * Creators refuse bad input, write the shape's parameters into a record and hash that into the
 * signature; the record itself settles whether two shapes with one hash are really equal.
 * Ownership is by reference count: the map holds one reference to each listed shape and each
 * instance holds its own, so a listed shape whose count falls to one is no longer in use and
 * ReleaseCollision removes it. Reading from a stream builds the shape first and then swaps it for
 * a listed equal. The recursive lock guards the map.
 */
#include "collision/ktShapeCache.h"

#include "collision/ktCollisionBox.h"
#include "collision/ktCollisionCapsule.h"
#include "collision/ktCollisionChamferCylinder.h"
#include "collision/ktCollisionCompound.h"
#include "collision/ktCollisionCone.h"
#include "collision/ktCollisionConvexHull.h"
#include "collision/ktCollisionCylinder.h"
#include "collision/ktCollisionHeightField.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionNull.h"
#include "collision/ktCollisionScene.h"
#include "collision/ktCollisionSphere.h"
#include "collision/ktCollisionTree.h"
#include "collision/ktCollisionUserMesh.h"
#include "collision/ktCollisionTaperedCapsule.h"
#include "collision/ktCollisionTaperedCylinder.h"
#include "core/ktScratchBuffer.h"
#include "collision/ktStreamReader.h"

#include <cmath>

namespace
{
bool AllFinite(const float* inValues, int inCount)
{
    for (int i = 0; i < inCount; i++)
        if (!std::isfinite(inValues[i]))
            return false;
    return true;
}

template <class... Sizes>
bool AllFiniteSizes(Sizes... inSizes)
{
    return (std::isfinite(inSizes) && ...);
}
}

bool ktShapeCache::IsRigidMatrix(const ktMatrix& inMatrix)
{
    // Loose enough for rotations composed in single precision by hosts.
    constexpr float kTolerance = 1.0e-3f;
    // The finite test has to come first: a NaN would make the comparisons below false and so pass
    // as rigid. The last row gets no other test.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (!std::isfinite(inMatrix[i][j]))
                return false;
    const ktVector rows[3] = {inMatrix.mFront, inMatrix.mUp, inMatrix.mRight};
    // Six dot products check that the rows have unit length and are at right angles. A row of
    // length 1.0004 passes, its square being about 1.0008; one of length 1.001, with a square of
    // about 1.002, does not.
    for (int i = 0; i < 3; i++)
        for (int j = i; j < 3; j++)
            if (std::fabs(rows[i].Dot(rows[j]) - (i == j ? 1.0f : 0.0f)) > kTolerance)
                return false;
    // Mirrored axes pass the dot products as well. Rows (1, 0, 0), (0, 1, 0), (0, 0, -1) give -1
    // here and are refused.
    return rows[0].Cross(rows[1]).Dot(rows[2]) > 0.0f;
}

// The common path of the creators whose parameters are a few plain sizes. The sizes go in the same
// order to MakeSignatureRecord and to the constructor, so a shape class must declare both alike.
template <class Shape, class... Sizes>
ktCollisionInstance* ktShapeCache::CreatePrimitive(int32_t inUserId, const ktMatrix& inMatrix, Sizes... inSizes)
{
    if (!AllFiniteSizes(inSizes...) || !IsRigidMatrix(inMatrix))
        return nullptr;
    int32_t record[Shape::kSignatureWords];
    Shape::MakeSignatureRecord(inSizes..., record);
    const uint32_t signature = ktCollision::HashSignatureRecord(record, int(sizeof(record)));
    // The record travels with its hash because different records can hash to the same signature.
    // The lambda holds the sizes by reference, so it has to run before this call returns and must
    // not be stored.
    return CreateCachedShape(signature, record, Shape::kSignatureWords, inUserId, inMatrix,
                             [&](ktMemoryAllocator* allocator, uint32_t inSignature) {
                                 return new (allocator) Shape(allocator, inSignature, inSizes...);
                             });
}

ktShapeCache::ktShapeCache(ktMemoryAllocator* inAllocator) : mShapeAllocator(inAllocator), mShapes(inAllocator) {}

ktShapeCache::~ktShapeCache()
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // Gives back the one reference the map holds for each listed shape, while the nodes still
    // exist to name them.
    for (ShapeMap::Node& node : mShapes)
        node.GetValue()->Release();
    mShapes.RemoveAll();
}

int ktShapeCache::GetCachedShapeCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mShapes.GetCount();
}

// Looks up by signature alone, without comparing parameters. No reference is added and the lock
// ends with the call, so the pointer is good only while something else keeps the shape alive.
ktCollision* ktShapeCache::FindCachedShape(uint32_t inSignature) const
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    ShapeMap::Node* node = mShapes.Find(inSignature);
    return node ? node->GetValue() : nullptr;
}

ktCollisionInstance* ktShapeCache::CreateNull()
{
    const int32_t record[1] = {kTypeNull};
    // A null shape has no parameters, so its record is just the type and its signature is a
    // constant instead of a hash.
    return CreateCachedShape(kNullSignature, record, 1, 0, ktIdentityMatrix(), [](ktMemoryAllocator* allocator, uint32_t signature) {
        return new (allocator) ktCollisionNull(allocator, signature);
    });
}

ktCollisionInstance* ktShapeCache::CreateBox(float inSizeX, float inSizeY, float inSizeZ, int32_t inUserId, const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionBox>(inUserId, inMatrix, inSizeX, inSizeY, inSizeZ);
}

ktCollisionInstance* ktShapeCache::CreateConvexHull(int inCount, const float* inPoints, int inStrideInBytes, float inTolerance,
                                                    int32_t inUserId, const ktMatrix& inMatrix)
{
    // The input is checked before anything is derived from it: the count sets the record's length,
    // and the stride decides where the points are read.
    if (!ktCollisionConvexHull::IsValidInput(inCount, inPoints, inStrideInBytes) || !std::isfinite(inTolerance) ||
        !IsRigidMatrix(inMatrix))
        return nullptr;
    const int words = ktCollisionConvexHull::GetSignatureWordCount(inCount);
    ktScratchBuffer<int32_t, 64> record(words);
    // The record grows with the number of points, so its buffer may be impossible to get; the
    // creation then fails before any shape exists.
    if (!record.Get())
        return nullptr;
    ktCollisionConvexHull::MakeSignatureRecord(inCount, inPoints, inStrideInBytes, inTolerance, record.Get());
    const uint32_t signature = ktCollision::HashSignatureRecord(record.Get(), words * int(sizeof(int32_t)));
    return CreateCachedShape(signature, record.Get(), words, inUserId, inMatrix, [&](ktMemoryAllocator* allocator, uint32_t inSignature) {
        return new (allocator) ktCollisionConvexHull(allocator, inSignature, inCount, inStrideInBytes, inTolerance, inPoints);
    });
}

ktCollisionInstance* ktShapeCache::CreateSphere(float inRadius, int32_t inUserId, const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionSphere>(inUserId, inMatrix, inRadius);
}

ktCollisionInstance* ktShapeCache::CreateCapsule(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionCapsule>(inUserId, inMatrix, inRadius, inHeight);
}

ktCollisionInstance* ktShapeCache::CreateTaperedCapsule(float inRadius0, float inRadius1, float inHeight, int32_t inUserId,
                                                        const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionTaperedCapsule>(inUserId, inMatrix, inRadius0, inRadius1, inHeight);
}

ktCollisionInstance* ktShapeCache::CreateCylinder(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionCylinder>(inUserId, inMatrix, inRadius, inHeight);
}

ktCollisionInstance* ktShapeCache::CreateTaperedCylinder(float inRadius0, float inRadius1, float inHeight, int32_t inUserId,
                                                         const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionTaperedCylinder>(inUserId, inMatrix, inRadius0, inRadius1, inHeight);
}

ktCollisionInstance* ktShapeCache::CreateChamferCylinder(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionChamferCylinder>(inUserId, inMatrix, inRadius, inHeight);
}

ktCollisionInstance* ktShapeCache::CreateCone(float inRadius, float inHeight, int32_t inUserId, const ktMatrix& inMatrix)
{
    return CreatePrimitive<ktCollisionCone>(inUserId, inMatrix, inRadius, inHeight);
}

// The instance takes a reference of its own and the caller keeps the one it had. The matrix is not
// tested here, so a caller with a matrix from outside tests it first, as CreatePrimitive does.
ktCollisionInstance* ktShapeCache::CreateCollisionInstance(ktCollision* inShape, int32_t inUserId, const ktMatrix& inMatrix)
{
    if (!inShape)
        return nullptr;
    return new (mShapeAllocator) ktCollisionInstance(this, inShape, inUserId, inMatrix);
}

ktCollisionInstance* ktShapeCache::CopyCollisionInstance(const ktCollisionInstance& inSource)
{
    ktCollisionInstance* copy = new (mShapeAllocator) ktCollisionInstance(inSource);
    // A copy that came out without the source's child is dropped, so the caller gets a full copy
    // or null. A source that has no child copies as it is.
    if (copy && inSource.GetChild() && !copy->GetChild())
    {
        delete copy;
        return nullptr;
    }
    return copy;
}

ktCollisionInstance* ktShapeCache::CopyCollisionInstance(const ktCollisionInstance& inSource, ktCollision* inChild)
{
    return inChild ? new (mShapeAllocator) ktCollisionInstance(inSource, inChild) : nullptr;
}

// Takes over the caller's reference whatever the outcome, so the caller must not use the shape
// afterwards except through the instance. On success the count goes from 1 to 2 and back to 1,
// leaving the instance as the only holder; on failure it drops to 0. The shape never enters the
// map.
ktCollisionInstance* ktShapeCache::AdoptUncachedShape(ktCollision* inShape, int32_t inUserId)
{
    if (!inShape)
        return nullptr;
    ktCollisionInstance* instance = inShape->IsComplete() ? CreateCollisionInstance(inShape, inUserId, ktIdentityMatrix()) : nullptr;
    inShape->Release();
    return instance;
}

// Takes no lock itself. The caller must hold mLock, and keep holding it until it has added a
// reference to the shape it gets back, or another thread could release that shape in between.
ktCollision* ktShapeCache::FindMatchingShape(uint32_t inSignature, const int32_t* inRecord, int inRecordWords) const
{
    ShapeMap::Node* node = mShapes.Find(inSignature);
    if (node && node->GetValue()->MatchesSignatureRecord(inRecord, inRecordWords))
        return node->GetValue();
    return nullptr;
}

ktCollisionInstance* ktShapeCache::InstanceOfNewShape(ktCollision* inShape, uint32_t inSignature, int32_t inUserId,
                                                      const ktMatrix& inMatrix)
{
    if (!inShape)
        return nullptr;
    if (!inShape->IsComplete())
    {
        inShape->Release();
        return nullptr;
    }
    // The new shape arrives with one reference and the instance makes it two. If the shape is
    // listed, the map inherits the first reference; if not, that one is released below and the
    // instance's remains.
    ktCollisionInstance* instance = CreateCollisionInstance(inShape, inUserId, inMatrix);
    if (!instance)
    {
        inShape->Release();
        return nullptr;
    }
    // A shape whose signature another shape already holds lives with its instances, uncached.
    if (!AddShape(inShape, inSignature))
        inShape->Release();
    return instance;
}

// True means that the map now owns one of the caller's references. It is false when the signature
// is already taken or no node could be made, and the caller then still has that reference to give
// back.
bool ktShapeCache::AddShape(ktCollision* inShape, uint32_t inSignature)
{
    std::lock_guard<std::recursive_mutex> lock(mLock);
    bool found = false;
    ShapeMap::Node* node = mShapes.Insert(inShape, inSignature, &found);
    return node && !found;
}

void ktShapeCache::ReleaseCollision(ktCollision* inShape)
{
    if (!inShape)
        return;
    // Read before the release: once the count has moved, another thread may free the shape.
    const uint32_t signature = inShape->GetSignature();
    // A result of 1 may mean that only the map still holds the shape. With two instances of a
    // listed shape the count goes 3, 2, 1, and the second release gets past this test; an unlisted
    // shape goes from 1 to 0 and is finished here.
    if (inShape->Release() != 1)
        return;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    ShapeMap::Node* node = mShapes.Find(signature);
    // Only a listed shape is known to be alive here; its count is checked again under the lock in
    // case another creation took it up meanwhile.
    if (node && node->GetValue() == inShape && inShape->GetReferenceCount() == 1)
    {
        // The node goes before the last reference does, so the map never lists a freed shape.
        mShapes.Remove(node);
        inShape->Release();
    }
}

void ktShapeCache::SerializeCollision(const ktCollisionInstance& inInstance, ktStreamWrite inWrite, void* inUserData) const
{
    inInstance.Serialize(inWrite, inUserData, true);
}

ktCollisionInstance* ktShapeCache::CreateCollisionFromSerialization(ktStreamRead inRead, void* inUserData)
{
    if (!inRead)
        return nullptr;
    ktStreamReader reader(inRead, inUserData);
    // The outermost instance of a stream must carry a shape, hence false.
    return ReadCollisionInstance(reader, false);
}

// Returns the shape with one reference that belongs to the caller, or null. The type and signature
// from the instance's header must agree with those in the shape's own root block.
ktCollision* ktShapeCache::ReadShape(ktStreamReader& ioReader, int32_t inTypeId, uint32_t inSignature)
{
    ktCollisionRootBlock block;
    ktCollision::ReadRootBlock(ioReader, block);
    if (block.mTypeId != inTypeId || block.mSignature != inSignature)
        return nullptr;
    // Each shape type that can be rebuilt from a stream adds its reader here.
    switch (inTypeId)
    {
    case kTypeBox:
        return ktCollisionBox::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeConvexHull:
        return ktCollisionConvexHull::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeNull:
        return ktCollisionNull::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeSphere:
        return ktCollisionSphere::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeCapsule:
        return ktCollisionCapsule::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeTaperedCapsule:
        return ktCollisionTaperedCapsule::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeCylinder:
        return ktCollisionCylinder::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeTaperedCylinder:
        return ktCollisionTaperedCylinder::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeChamferCylinder:
        return ktCollisionChamferCylinder::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeCone:
        return ktCollisionCone::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeTree:
        return ktCollisionTree::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeHeightField:
        return ktCollisionHeightField::ReadFromStream(mShapeAllocator, ioReader, block);
    case kTypeCompound:
        // Containers do not nest: a compound or scene met while another one is being read is
        // refused. These two readers get the cache itself where the others get its allocator.
        return ioReader.IsInsideContainer() ? nullptr : ktCollisionCompound::ReadFromStream(*this, ioReader, block);
    case kTypeScene:
        return ioReader.IsInsideContainer() ? nullptr : ktCollisionScene::ReadFromStream(*this, ioReader, block);
    case kTypeUserMesh:
        return ktCollisionUserMesh::SkipStreamRecord(ioReader, block);
    default:
        return nullptr;
    }
}

ktCollisionInstance* ktShapeCache::ReadCollisionInstance(ktStreamReader& ioReader, bool inAllowNoShape)
{
    // The fields are read in their fixed stream order, 184 bytes in all, and judged only once all
    // of them are in.
    alignas(16) float globalMatrix[16], localMatrix[16], scale[4], inverseScale[4];
    ioReader.Read(globalMatrix, 64);
    ioReader.Read(localMatrix, 64);
    ioReader.Read(scale, 16);
    ioReader.Read(inverseScale, 16);
    const int32_t userId = ioReader.ReadValue<int32_t>();
    const float maxScale = ioReader.ReadValue<float>();
    const int32_t dataFlag = ioReader.ReadValue<int32_t>();
    const int32_t typeId = ioReader.ReadValue<int32_t>();
    const int32_t scaleKind = ioReader.ReadValue<int32_t>();
    const uint32_t signature = ioReader.ReadValue<uint32_t>();
    // The inverse and maximum scale are derived again from the scale; they only need to be numbers.
    if (!AllFinite(globalMatrix, 16) || !AllFinite(localMatrix, 16) || !AllFinite(scale, 4) || !AllFinite(inverseScale, 4) ||
        !std::isfinite(maxScale) || (dataFlag != 0 && dataFlag != 1) || (scaleKind & ~7) != 0)
        return nullptr;
    // The local matrix places the shape as a creator's offset does: a rotation with a position,
    // which every query takes it for (a finite but sheared or huge one gives non-finite answers).
    ktMatrix local(localMatrix);
    // The rigid test compares against a rotation with a position, so the copy it works on is made
    // affine first.
    local.ForceAffine();
    if (!IsRigidMatrix(local))
        return nullptr;

    ktCollision* child = nullptr;
    if (dataFlag == 1)
    {
        // The type is checked against the known range before ReadShape acts on it. Once ReadShape
        // succeeds, child holds a reference that each later failure path has to release.
        if (typeId < 0 || typeId >= kTypeIdCount)
            return nullptr;
        child = ReadShape(ioReader, typeId, signature);
        if (!child)
            return nullptr;
    }
    else if (!inAllowNoShape)
        return nullptr;
    // The markers follow the shape's data, so they can be read only now; a stream that lacks them
    // is refused even though its shape was good.
    if (!ioReader.ReadEndMarkers())
    {
        if (child)
            child->Release();
        return nullptr;
    }

    ktCollisionInstance* instance = new (mShapeAllocator) ktCollisionInstance(this);
    if (!instance)
    {
        if (child)
            child->Release();
        return nullptr;
    }
    instance->mGlobalMatrix = ktMatrix(globalMatrix);
    instance->SetLocalMatrix(ktMatrix(localMatrix));
    instance->mUserId = userId;
    // Only the first three scale values are used. The stream's inverse and maximum scale have
    // served their purpose once they are known to be finite.
    instance->SetScale(scale[0], scale[1], scale[2]);
    // Values 0 to 7 were accepted above, but only the lowest bit is used: 5 makes a trigger
    // volume, 4 does not.
    instance->SetTriggerVolume((scaleKind & 1) != 0);
    if (!child)
        return instance;

    // Held from the lookup until the instance's reference is counted, so that ReleaseCollision on
    // another thread cannot drop the shared shape in between. AddShape takes the same lock again,
    // which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(mLock);
    ktCollision* shape = child;
    if (child->GetTypeId() <= kTypeNull)
    {
        // A cached shape of the same type and parameters is shared; the one just read goes.
        const int words = child->GetSignatureRecord(nullptr, 0);
        // The call with capacity 0 only asked for the word count. If the buffer cannot be had, the
        // search for an equal shape is skipped and the shape just read is kept.
        ktScratchBuffer<int32_t, 64> record(words);
        if (words > 0 && record.Get() && child->GetSignatureRecord(record.Get(), words) == words)
            if (ktCollision* shared = FindMatchingShape(child->GetSignature(), record.Get(), words))
                shape = shared;
    }
    if (shape != child)
    {
        // The reader's reference to the duplicate is given up, which frees it, and the listed
        // shape gains one for this instance. A listed shape at count 2 thus goes to 3.
        child->Release();
        shape->AddReference();
    }
    else if (child->GetTypeId() <= kTypeNull && AddShape(child, child->GetSignature()))
        child->AddReference();    // the cache keeps the reader's reference, the instance takes its own
    // Otherwise the shape is uncached and the instance holds the reader's reference, the only one.
    instance->mChild = shape;
    return instance;
}
