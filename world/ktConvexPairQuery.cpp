#include "world/ktConvexPairQuery.h"

#include "collision/ktCollisionConvex.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktConvexClosestPoints.h"
#include "collision/ktConvexContacts.h"
#include "world/ktContactPairDescriptor.h"
#include "world/ktContactPoint.h"
#include "world/ktWorld.h"

#include <algorithm>

namespace
{
bool IsConvexPairShape(const ktCollision* inShape)
{
    return inShape && inShape->HasKind(kKindConvex) && !inShape->HasKind(kKindCompound) && inShape->GetHullVertexCount() > 0;
}

/// A stack copy of the instance placed at local x matrix.
struct PlacedCopy
{
    ktCollisionInstance mInstance;

    PlacedCopy(const ktCollisionInstance& inSource, const ktMatrix& inMatrix) : mInstance(inSource)
    {
        mInstance.SetGlobalMatrix(inSource.GetLocalMatrix().Multiply(inMatrix));
    }
};
}

bool ktConvexPairQuery::PreparePair(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktCollisionInstance& inB,
                                    ktContactPairDescriptor& outPair, ktVector& outSeparatingNormal)
{
    const int typeA = inA.GetChild()->GetTypeId(), typeB = inB.GetChild()->GetTypeId();
    const int size = ktWorld::kShapePairTableSize;
    const bool exchanged = typeA >= 0 && typeA < size && typeB >= 0 && typeB < size && inWorld.GetShapePairEntry(typeA, typeB) != 0;
    outPair.mSecondInstance = exchanged ? &inB : &inA;
    outPair.mFirstInstance = exchanged ? &inA : &inB;
    outPair.mRelativeMatrix = outPair.mFirstInstance->GetGlobalMatrix().Multiply(outPair.mSecondInstance->GetGlobalMatrix().Inverse());
    const ktVector& offset = outPair.mRelativeMatrix.mPosit;
    const ktVector direction(offset.x, offset.y, offset.z, 0.0f);
    outSeparatingNormal = direction.LengthSquared() > 0.0f ? direction.Normalize() : ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    outPair.mSeparatingNormal = &outSeparatingNormal;
    if (inA.IsTriggerVolume() || inB.IsTriggerVolume())
        outPair.mFlags |= ktContactPairDescriptor::kTestOnly;
    return exchanged;
}

int ktConvexPairQuery::ClosestPoint(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                                    const ktCollisionInstance& inB, const ktMatrix& inMatrixB, ktVector& outPointA, ktVector& outPointB,
                                    ktVector& outNormal, int inThreadIndex)
{
    if (inThreadIndex < 0 || inThreadIndex >= kMaxThreads || !IsConvexPairShape(inA.GetChild()) || !IsConvexPairShape(inB.GetChild()))
        return 0;
    PlacedCopy a(inA, inMatrixA), b(inB, inMatrixB);
    ktContactPoint points[16] = {};
    ktContactPairDescriptor pair;
    ktVector separatingNormal;
    const bool exchanged = PreparePair(inWorld, a.mInstance, b.mInstance, pair, separatingNormal);
    pair.mPoints = points;
    pair.mCapacity = 16;
    pair.mThreadIndex = inThreadIndex;
    if (!ktConvexClosestPoints::CalculateClosestPoints(pair))
        return 0;
    // Record 0 is the driving shape's point, its normal pointing away from it.
    outPointA = points[exchanged ? 1 : 0].mPosition;
    outPointB = points[exchanged ? 0 : 1].mPosition;
    outNormal = exchanged ? points[1].mNormal : points[0].mNormal;
    return 1;
}

int ktConvexPairQuery::PointDistance(ktWorld& inWorld, const ktVector& inPoint, const ktCollisionInstance& inInstance,
                                     const ktMatrix& inMatrix, ktVector& outNearest, ktVector& outNormal, int inThreadIndex)
{
    outNearest = inPoint;
    // A sphere of radius 0 stands for the point: its core and its surface are the point itself.
    ktMatrix placement = ktIdentityMatrix();
    placement.mPosit = ktVector(inPoint.x, inPoint.y, inPoint.z, 1.0f);
    ktCollisionInstance* point = inWorld.CreateSphere(0.0f, 0, ktIdentityMatrix());
    if (!point)
        return 0;
    ktVector discarded;
    const int result = ClosestPoint(inWorld, inInstance, inMatrix, *point, placement, outNearest, discarded, outNormal, inThreadIndex);
    point->Release();
    return result;
}

int ktConvexPairQuery::KeepSpreadPoints(ktContactPoint* ioPoints, int inCount, int inTarget)
{
    if (inTarget <= 0)
        return 0;
    if (inCount <= inTarget)
        return inCount;
    int deepest = 0;
    for (int i = 1; i < inCount; i++)
        if (ioPoints[i].mPenetration > ioPoints[deepest].mPenetration)
            deepest = i;
    std::swap(ioPoints[0], ioPoints[deepest]);
    for (int kept = 1; kept < inTarget; kept++)
    {
        int farthest = kept;
        float farthestDistance = -1.0f;
        for (int i = kept; i < inCount; i++)
        {
            float nearest = 1.0e30f;
            for (int k = 0; k < kept; k++)
                nearest = std::min(nearest, (ioPoints[i].mPosition - ioPoints[k].mPosition).LengthSquared());
            if (nearest > farthestDistance)
            {
                farthestDistance = nearest;
                farthest = i;
            }
        }
        std::swap(ioPoints[kept], ioPoints[farthest]);
    }
    return inTarget;
}

int ktConvexPairQuery::Collide(const ktWorld& inWorld, const ktCollisionInstance& inA, const ktMatrix& inMatrixA,
                               const ktCollisionInstance& inB, const ktMatrix& inMatrixB, int inMaxCount, float* outPositions,
                               float* outNormals, float* outPenetrations, int64_t* outAttributes, int inThreadIndex)
{
    const int maxCount = std::min(inMaxCount, ktContactPairDescriptor::kMaxPoints);
    if (maxCount < 1 || inThreadIndex < 0 || inThreadIndex >= kMaxThreads || !IsConvexPairShape(inA.GetChild()) ||
        !IsConvexPairShape(inB.GetChild()))
        return 0;
    PlacedCopy a(inA, inMatrixA), b(inB, inMatrixB);
    ktContactPoint points[ktContactPairDescriptor::kMaxPoints];
    ktContactPairDescriptor pair;
    ktVector separatingNormal;
    const bool exchanged = PreparePair(inWorld, a.mInstance, b.mInstance, pair, separatingNormal);
    pair.mPoints = points;
    pair.mCapacity = ktContactPairDescriptor::kMaxPoints;
    pair.mThreadIndex = inThreadIndex;
    int count = ktConvexContacts::CalculateContacts(pair);
    count = KeepSpreadPoints(points, count, maxCount);
    // The pair's normals point from its first shape toward its second; hosts get them from A toward B.
    const float sign = exchanged ? 1.0f : -1.0f;
    for (int i = 0; i < count; i++)
    {
        points[i].mPosition.Store3(&outPositions[3 * i]);
        (points[i].mNormal * sign).Store3(&outNormals[3 * i]);
        outPenetrations[i] = points[i].mPenetration;
        if (outAttributes)
            outAttributes[i] = points[i].mAttribute[0];
    }
    return count;
}
