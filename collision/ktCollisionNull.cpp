/*
 * Gives bodies a shape without extent: its box collapses to the matrix position and its signature
 * record is a single type word.
 */
#include "collision/ktCollisionNull.h"

#include "collision/ktStreamReader.h"

ktCollisionNull::ktCollisionNull(ktMemoryAllocator* inAllocator, uint32_t inSignature)
    : ktCollisionConvex(inAllocator, inSignature, kTypeNull)
{
    mKindMask |= kKindNull;
}

ktCollision* ktCollisionNull::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader&, const ktCollisionRootBlock& inBlock)
{
    // A null record always reads back as the world's shared null shape.
    if (inBlock.mTypeId != kTypeNull || inBlock.mKindMask != kKindMask ||
        (inBlock.mSignature != kNullSignature && inBlock.mSignature != kSentinelNullSignature))
        return nullptr;
    // A record that carries the sentinel signature is accepted too, but the object is built under
    // kNullSignature either way.
    return new (inAllocator) ktCollisionNull(inAllocator, kNullSignature);
}

void ktCollisionNull::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    outMin = ktVector(inMatrix.mPosit.x, inMatrix.mPosit.y, inMatrix.mPosit.z, 0.0f);
    outMax = outMin;
}

void ktCollisionNull::CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    CalculateAABB(inMatrix, outMin, outMax);
}

int ktCollisionNull::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    // With no room nothing is written, yet the needed count of 1 is still returned.
    if (inCapacity >= 1)
        outWords[0] = kTypeNull;
    return 1;
}
