/*
 * Lets the host supply a mesh's faces, ray hits and stream record through callbacks, and checks or
 * bounds the results before passing them on. The descriptor is copied at construction and its user
 * data goes to the callbacks; a null callback makes its operation yield nothing. Colliding faces
 * end up in the query's own storage, and serialized bytes pass through a memory sink so that their
 * count can be written ahead of them.
 */
#include "collision/ktCollisionUserMesh.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktPolygonQuery.h"
#include "collision/ktStreamReader.h"
#include "core/ktFaceSoupTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/// Collects what the host's serialize callback writes, so its length can go first.
struct RecordSink
{
    char* mData = nullptr;
    int64_t mSize = 0;
    int64_t mCapacity = 0;
    bool mFailed = false;

    ~RecordSink() { ktGlobalDeallocate(mData); }

    // Appends to the buffer, growing it when needed. A failure is final: later writes are ignored,
    // so a record with a gap in it is never taken for a whole one.
    static void Write(void* inSink, const void* inBuffer, int inSize)
    {
        RecordSink& sink = *static_cast<RecordSink*>(inSink);
        if (sink.mFailed || inSize <= 0)
            return;
        if (sink.mSize + inSize > ktCollisionUserMesh::kMaxRecordBytes)
        {
            sink.mFailed = true;
            return;
        }
        if (sink.mSize + inSize > sink.mCapacity)
        {
            // Capacity doubles from 256 until the data fits: a first write of 1000 bytes gives
            // 256, 512, then 1024.
            int64_t capacity = std::max<int64_t>(sink.mCapacity * 2, 256);
            while (capacity < sink.mSize + inSize)
                capacity *= 2;
            char* grown = static_cast<char*>(ktGlobalAllocate(size_t(capacity)));
            if (!grown)
            {
                sink.mFailed = true;
                return;
            }
            // Nothing is held before the first growth, and memcpy must not be given a null source.
            if (sink.mData)
                std::memcpy(grown, sink.mData, size_t(sink.mSize));
            ktGlobalDeallocate(sink.mData);
            sink.mData = grown;
            sink.mCapacity = capacity;
        }
        std::memcpy(sink.mData + sink.mSize, inBuffer, size_t(inSize));
        sink.mSize += inSize;
    }
};

/// True when every index word of the face record (vertices, normal, edge normals) is a
/// non-negative index.
bool HasValidIndices(const int32_t* inRecord, int inCount)
{
    // For a triangle this checks words 0 to 2 here and 4 to 7 below. Word 3 is the attribute,
    // which may be negative, and the last word, 8, is not looked at.
    for (int i = 0; i < inCount; i++)
        if (inRecord[i] < 0)
            return false;
    for (int i = inCount + 1; i < 2 * inCount + 2; i++)
        if (inRecord[i] < 0)
            return false;
    return true;
}
}

ktCollisionUserMesh::ktCollisionUserMesh(ktMemoryAllocator* inAllocator, const ktVector& inMin, const ktVector& inMax,
                                         const ktUserMeshDescriptor& inDescriptor)
    : ktCollisionMesh(inAllocator, kTypeUserMesh), mDescriptor(inDescriptor)
{
    mKindMask = kKindMask;
    // The box is fixed here and is not derived from the host's faces, so the host must pass one
    // that encloses them.
    SetBoundingBox(inMin, inMax);
}

ktCollisionUserMesh::~ktCollisionUserMesh()
{
    // The user data must stay valid until this call, since any callback before it may receive it.
    if (mDescriptor.mDestroy)
        mDescriptor.mDestroy(mDescriptor.mUserData);
}

ktCollision* ktCollisionUserMesh::SkipStreamRecord(ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    if (inBlock.mTypeId != kTypeUserMesh || inBlock.mKindMask != kKindMask)
        return nullptr;
    const int32_t bytes = ioReader.ReadValue<int32_t>();
    if (bytes < 0 || bytes > kMaxRecordBytes)
        return nullptr;
    char skipped[4096];
    // Reads in pieces of at most 4096 bytes: a record of 10000 takes 4096, 4096 and 1808, after
    // which left is negative and the loop ends.
    for (int32_t left = bytes; left > 0; left -= int32_t(sizeof(skipped)))
        ioReader.Read(skipped, std::min(left, int32_t(sizeof(skipped))));
    return nullptr;
}

void ktCollisionUserMesh::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    SerializeRootBlock(inWrite, inUserData);
    RecordSink sink;
    // Without a callback the sink stays empty and a count of 0 is written, which SkipStreamRecord
    // accepts as a record with no bytes.
    if (mDescriptor.mSerialize)
        mDescriptor.mSerialize(mDescriptor.mUserData, RecordSink::Write, &sink);
    // A record that could not be kept whole is written as none: a reader must stay in step.
    const int32_t bytes = sink.mFailed ? 0 : int32_t(sink.mSize);
    inWrite(inUserData, &bytes, 4);
    if (bytes > 0)
        inWrite(inUserData, sink.mData, bytes);
}

float ktCollisionUserMesh::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                   void* inUserData) const
{
    if (!mDescriptor.mRayHit)
        return kRayMiss;
    // Zeroed first, so a callback that fills in only the parameter yields a zero normal and
    // attribute instead of stale memory.
    ktUserMeshRayRecord record{};
    inP0.Store3(record.mP0);
    inP1.Store3(record.mP1);
    record.mUserData = mDescriptor.mUserData;
    record.mCallerUserData = inUserData;
    const ktCollisionInstance* bodyCollision = inBody ? ktGetBodyCollision(inBody) : nullptr;
    // The segment stays in the shape's space; the matrix lets the host place it. Without a body
    // the matrix is identity.
    const ktMatrix placement = bodyCollision ? bodyCollision->GetGlobalMatrix() : ktIdentityMatrix();
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            record.mMatrix[4 * row + column] = placement[row][column];
    const float t = mDescriptor.mRayHit(&record);
    // The negated test also turns a NaN from the host into a miss.
    if (!(t > 0.0f && t < 1.0f))
        return kRayMiss;
    // The host's normal is passed on as given, without scaling, so the callback has to supply it
    // at the length its readers expect.
    outHit.mNormal = ktVector(record.mNormal[0], record.mNormal[1], record.mNormal[2], record.mNormal[3]);
    outHit.mId[0] = record.mAttribute;
    outHit.mId[1] = 0;
    return t;
}

int ktCollisionUserMesh::GetVertexListIndexListInAABB(const ktVector& inMin, const ktVector& inMax, ktMeshTriangleList& ioList) const
{
    ioList.mTriangleCount = 0;
    if (!mDescriptor.mFacesInBox || !ioList.mIndices || ioList.mIndexCapacity < 3)
        return 0;
    float p0[3], p1[3];
    inMin.Store3(p0);
    inMax.Store3(p1);
    const int triangles = mDescriptor.mFacesInBox(mDescriptor.mUserData, p0, p1, &ioList.mVertices, &ioList.mVertexCount,
                                                  &ioList.mVertexStride, ioList.mIndices, ioList.mIndexCapacity, ioList.mAttributes);
    // The host's count is bounded by the room it was given.
    ioList.mTriangleCount = std::clamp(triangles, 0, ioList.mIndexCapacity / 3);
    return ioList.mTriangleCount;
}

void ktCollisionUserMesh::CollectCollidingFaces(ktPolygonQuery& ioQuery) const
{
    ioQuery.mFaceCount = 0;
    ioQuery.mFaceRecordWordCount = 0;
    if (!mDescriptor.mCollide)
        return;
    ioQuery.mMeshShape = this;
    ioQuery.mUserData = mDescriptor.mUserData;
    // Cleared before the callback so that a host which sets no vertices is recognized below and
    // yields no faces. The size and record pointers start at the query's storage, so the host may
    // fill that or point them at its own arrays.
    ioQuery.mVertices = nullptr;
    ioQuery.mVertexStride = 0;
    ioQuery.mFaceSizes = ioQuery.mFaceSizeStorage;
    ioQuery.mFaceRecords = ioQuery.mFaceRecordStorage;
    mDescriptor.mCollide(&ioQuery);

    // The host's pointers are saved before the query is reset to its own storage. With the count
    // at 0, each early return below leaves an empty query.
    const int32_t* sizes = ioQuery.mFaceSizes;
    const int32_t* records = ioQuery.mFaceRecords;
    const int faceCount = std::min(ioQuery.mFaceCount, ktPolygonQuery::kMaxFaces);
    ioQuery.mFaceCount = 0;
    ioQuery.mFaceSizes = ioQuery.mFaceSizeStorage;
    ioQuery.mFaceRecords = ioQuery.mFaceRecordStorage;
    // The polygon shape reads x, y and z at whole-float steps.
    if (!ioQuery.mVertices || !sizes || !records || ioQuery.mVertexStride < 12 || ioQuery.mVertexStride % 4 != 0)
        return;
    int kept = 0, words = 0;
    for (; kept < faceCount; kept++)
    {
        const int n = sizes[kept];
        // The size is checked before the indices, because it bounds how much of the record is
        // read. A bad face ends the loop instead of being skipped, as the next record's start
        // depends on this one's size.
        if (n < 3 || n > ktFaceSoupTree::kMaxFaceVertices || words + 2 * n + 3 > ktPolygonQuery::kMaxFaceRecordWords)
            break;
        const int32_t* record = records + words;
        if (!HasValidIndices(record, n))
            break;
        // The host may have filled the query's own storage: memmove, as the two may be one.
        std::memmove(&ioQuery.mFaceRecordStorage[words], record, size_t(2 * n + 3) * sizeof(int32_t));
        ioQuery.mFaceSizeStorage[kept] = n;
        words += 2 * n + 3;
    }
    ioQuery.mFaceCount = kept;
    ioQuery.mFaceRecordWordCount = words;
}
