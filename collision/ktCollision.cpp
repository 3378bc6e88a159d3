/*
 * Carries what shapes have in common: lifetime by reference count, the identity under which equal
 * shapes are shared, the root block of the stream record, and default answers that a class may
 * override. Identity takes three steps: Quantize turns parameters into integers, the words are
 * hashed into a signature, and MatchesSignatureRecord compares the words themselves.
 * SerializeRootBlock and ReadRootBlock must keep the same field order and sizes, 5 x 16 + 3 x 4 =
 * 92 bytes, as the bytes carry no field tags.
 */
#include "collision/ktCollision.h"

#include "core/ktScratchBuffer.h"
#include "collision/ktStreamReader.h"
#include "core/ktSignatureHash.h"

#include <cmath>
#include <cstring>

ktCollision::ktCollision(ktMemoryAllocator* inAllocator, uint32_t inSignature, int32_t inTypeId)
    : mSignature(inSignature), mTypeId(inTypeId), mAllocator(inAllocator)
{
}

// The count is missing from the list, so its initializer gives the copy 1. A member added to the
// class must be added here too, or copies lose its value.
ktCollision::ktCollision(const ktCollision& inOther)
    : ktAllocated(), mInertia(inOther.mInertia), mCrossInertia(inOther.mCrossInertia), mCentreOfMass(inOther.mCentreOfMass),
      mBoxHalfSize(inOther.mBoxHalfSize), mBoxCentre(inOther.mBoxCentre), mKindMask(inOther.mKindMask),
      mSignature(inOther.mSignature), mTypeId(inOther.mTypeId), mAllocator(inOther.mAllocator), mComplete(inOther.mComplete)
{
}

bool ktCollision::OverlapsPolygon(const float*, int, const int32_t*, int, const ktMatrix&, const ktVector*) const
{
    return true;
}

void ktCollision::UpdateMassProperties()
{
    // Needs the centre of mass already stored and the inertia still about the shape origin; a
    // second call would subtract the shift again.
    const ktVector& c = mCentreOfMass;
    const float cc = c.Dot(c);
    float t[3][3] = {{mInertia.x, mCrossInertia.z, mCrossInertia.y},
                     {mCrossInertia.z, mInertia.y, mCrossInertia.x},
                     {mCrossInertia.y, mCrossInertia.x, mInertia.z}};
    // Parallel axis theorem at unit mass: with c = (2, 0, 0) and cc = 4, the x entry loses 0 while
    // y and z lose 4 each.
    for (int i = 0; i < 3; i++)
        t[i][i] -= cc - c[i] * c[i];
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
        {
            t[i][j] += c[i] * c[j];
            t[j][i] = t[i][j];
        }
    mInertia = ktVector(t[0][0], t[1][1], t[2][2], 0.0f);
    mCrossInertia = ktVector(t[1][2], t[0][2], t[0][1], 0.0f);
}

float ktCollision::IntegrateMassProperties(const ktMatrix&, ktVector&, ktVector&, ktVector&) const
{
    return 0.0f;
}

ktMatrix ktCollision::CalculateInertialMatrix(const ktVector&, const ktMatrix&) const
{
    return ktZeroMatrix();
}

void ktCollision::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    outInfo.mCollisionType = mTypeId;
}

void ktCollision::SerializeRootBlock(ktStreamWrite inWrite, void* inUserData) const
{
    // Written field by field: the block is packed, and the vectors' alignment would pad a struct.
    inWrite(inUserData, &mInertia, 16);
    inWrite(inUserData, &mCrossInertia, 16);
    inWrite(inUserData, &mCentreOfMass, 16);
    inWrite(inUserData, &mBoxHalfSize, 16);
    inWrite(inUserData, &mBoxCentre, 16);
    inWrite(inUserData, &mKindMask, 4);
    inWrite(inUserData, &mSignature, 4);
    inWrite(inUserData, &mTypeId, 4);
}

int ktCollision::GetSignatureRecord(int32_t*, int) const
{
    return 0;
}

bool ktCollision::MatchesSignatureRecord(const int32_t* inWords, int inWordCount) const
{
    // Shapes that are never shared report 0 words, so an empty request would otherwise equal their
    // record.
    if (inWordCount <= 0)
        return false;
    ktScratchBuffer<int32_t, 64> own(inWordCount);
    if (!own.Get() || GetSignatureRecord(own.Get(), inWordCount) != inWordCount)
        return false;
    return std::memcmp(own.Get(), inWords, size_t(inWordCount) * sizeof(int32_t)) == 0;
}

ktCollision* ktCollision::ShareOrClone()
{
    AddReference();
    return this;
}

int32_t ktCollision::Release()
{
    // The decision to delete comes from this decrement's own result: another thread's release
    // may free the shape as soon as the count has moved.
    const int32_t remaining = mReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}

int32_t ktCollision::Quantize(float inValue)
{
    // Truncation of a product beyond the 64-bit range is undefined; such values saturate.
    const double scaled = double(inValue) * 1024.0;
    int64_t whole;
    // NaN fails both range checks below and would reach the cast, so it is caught first.
    if (!(scaled == scaled))
        whole = 0;
    else if (scaled >= 9.2e18)
        whole = INT64_MAX;
    else if (scaled <= -9.2e18)
        whole = INT64_MIN;
    else
        whole = int64_t(scaled);
    // Keeps the low 32 bits: 0.5 gives 512, while 4194304 x 1024 = 2^32 wraps to 0.
    return int32_t(uint32_t(uint64_t(whole)));
}

uint32_t ktCollision::HashSignatureRecord(const void* inRecord, int inByteLength)
{
    return ktSignatureHash(inRecord, inByteLength, 0);
}

bool ktCollision::ReadRootBlock(ktStreamReader& ioReader, ktCollisionRootBlock& outBlock)
{
    ioReader.Read(&outBlock.mInertia, 16);
    ioReader.Read(&outBlock.mCrossInertia, 16);
    ioReader.Read(&outBlock.mCentreOfMass, 16);
    ioReader.Read(&outBlock.mBoxHalfSize, 16);
    ioReader.Read(&outBlock.mBoxCentre, 16);
    ioReader.Read(&outBlock.mKindMask, 4);
    ioReader.Read(&outBlock.mSignature, 4);
    ioReader.Read(&outBlock.mTypeId, 4);
    return true;
}
