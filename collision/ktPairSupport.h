#pragma once

#include "collision/ktCollisionConvex.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktContactPairDescriptor.h"

/// The Minkowski support of a convex pair in the second shape's unscaled space: the second
/// shape (its core, or its full surface) against the first shape carried over by the relative
/// matrix and the two instances' scales. Get gives the difference and the sum of the two points.
class ktPairSupport
{
public:
    ktPairSupport(const ktContactPairDescriptor& inPair, bool inSecondCore)
        : mSecond(static_cast<const ktCollisionConvex*>(inPair.mSecondInstance->GetChild())),
          mFirst(inPair.mFirstInstance->GetChild()), mRelative(inPair.mRelativeMatrix),
          mSecondInverseScale(inPair.mSecondInstance->GetInverseScale()), mFirstScale(inPair.mFirstInstance->GetScale()),
          mSecondCore(inSecondCore)
    {
    }

    void Get(const ktVector& inDirection, ktVector& outDifference, ktVector& outSum) const
    {
        const ktVector p2 = mSecondCore ? mSecond->CoreSupportVertex(inDirection) : mSecond->SupportVertex(inDirection);
        const ktVector back = (-inDirection).MultiplyComponents(mSecondInverseScale);
        const ktVector direction = mRelative.UnrotateVector(back).MultiplyComponents(mFirstScale).Normalize();
        const ktVector p1 = mRelative.TransformVector(mFirst->SupportVertex(direction).MultiplyComponents(mFirstScale))
                                .MultiplyComponents(mSecondInverseScale);
        outDifference = ktVector(p2.x - p1.x, p2.y - p1.y, p2.z - p1.z, p2.w);
        outSum = ktVector(p2.x + p1.x, p2.y + p1.y, p2.z + p1.z, p2.w);
    }

private:
    const ktCollisionConvex* mSecond;
    const ktCollision* mFirst;
    const ktMatrix& mRelative;
    ktVector mSecondInverseScale;
    ktVector mFirstScale;
    bool mSecondCore;
};
