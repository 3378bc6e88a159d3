/*
 * Finds the closest points of two convex shapes by a simplex search on their Minkowski difference
 * and, for callers that want records, turns them into a pair of world-space contact points.
 * Control runs from CalculateClosestPoints through FindClosestPoints and Search to SearchAndSplit,
 * which does the numeric work in float or double. The pair's separating normal carries state
 * between calls: it seeds the search and is replaced after a successful one.
 */
#include "collision/ktConvexClosestPoints.h"

#include "collision/ktCollisionConvex.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktConvexSimplex.h"
#include "collision/ktPairSupport.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"

#include <cmath>

namespace
{
// Each support yields second minus first and second plus first, so half their sum and half their
// difference give back the two points. With the second point at x = 1 and the first at x = 4, the
// difference is -3 and the sum 5: (5 - 3) / 2 = 1, (5 + 3) / 2 = 4, and the normal is the negated
// difference, +x.
template <class Real>
int SearchAndSplit(const ktContactPairDescriptor& inPair, const ktVector& inStart, ktVector& outOnSecond, ktVector& outOnFirst,
                   ktVector& outNormal)
{
    ktSimplex<Real> simplex;
    const int result = ktSearchClosestSimplex<Real>(ktPairSupport(inPair, true), inStart, simplex);
    // The outputs stay unwritten on this path, so callers must check the result before reading
    // them.
    if (result < 1 || result > 3)
        return result;
    const ktSimplexPoint<Real> difference = simplex.mClosest;
    const ktSimplexPoint<Real> sum = simplex.ClosestSum();
    const Real length2 = difference.LengthSquared();
    if (!(length2 > Real(0)))
        return ktConvexClosestPoints::kTouching;
    outOnSecond = ((sum + difference) * Real(0.5)).ToVector();
    outOnFirst = ((sum - difference) * Real(0.5)).ToVector();
    outNormal = (difference * (Real(-1) / std::sqrt(length2))).ToVector();
    return result;
}
}

bool ktConvexClosestPoints::UsesDoubleSearch(const ktContactPairDescriptor& inPair)
{
    const float second = inPair.mSecondInstance->GetChild()->GetOuterRadius() * inPair.mSecondInstance->GetMaxScale();
    const float first = inPair.mFirstInstance->GetChild()->GetOuterRadius() * inPair.mFirstInstance->GetMaxScale();
    // Radii 8 and 1 give 8 < 8, which fails and selects double; 7.9 and 1 stay in float. Two zero
    // radii also select double.
    return !(second < kDoubleSearchRatio * first && first < kDoubleSearchRatio * second);
}

int ktConvexClosestPoints::Search(ktContactPairDescriptor& ioPair, bool inDouble, ktVector& outOnSecond, ktVector& outOnFirst,
                                  ktVector& outNormal)
{
    const ktVector start = ioPair.mSeparatingNormal ? *ioPair.mSeparatingNormal : ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    int result = kNotConverged;
    if (!inDouble)
        result = SearchAndSplit<float>(ioPair, start, outOnSecond, outOnFirst, outNormal);
    // Touching and enclosed results from the float search stand; a retry happens just for
    // kNotConverged, from the same start direction.
    if (inDouble || result == kNotConverged)
        result = SearchAndSplit<double>(ioPair, start, outOnSecond, outOnFirst, outNormal);
    return result;
}

bool ktConvexClosestPoints::FindClosestPoints(ktContactPairDescriptor& ioPair, ktVector& outOnSecond, ktVector& outOnFirst,
                                              ktVector& outNormal)
{
    const int result = Search(ioPair, UsesDoubleSearch(ioPair), outOnSecond, outOnFirst, outNormal);
    if (result < 1 || result > 3)
        return false;
    // A failed search leaves the cached direction as it was.
    if (ioPair.mSeparatingNormal)
        *ioPair.mSeparatingNormal = outNormal;
    return true;
}

bool ktConvexClosestPoints::CalculateClosestPoints(ktContactPairDescriptor& ioPair)
{
    if (ioPair.mCapacity < 2)
        return false;
    ktVector onSecond, onFirst, normal;
    if (!FindClosestPoints(ioPair, onSecond, onFirst, normal))
        return false;
    const ktCollisionInstance& second = *ioPair.mSecondInstance;
    // The cast requires the second instance's child to be a ktCollisionConvex.
    onSecond = static_cast<const ktCollisionConvex*>(second.GetChild())->SupportPointNear(onSecond, normal);
    // The search ran on the core: a skin that reaches past the other shape still overlaps it.
    if ((onFirst - onSecond).Dot(normal) < 0.0f)
        return false;
    const ktMatrix& global = second.GetGlobalMatrix();
    const ktVector& scale = second.GetScale();
    const ktVector& inverseScale = second.GetInverseScale();
    // Normals take the inverse scale where points take the scale, which keeps them perpendicular
    // to a stretched surface: under scale (2, 1, 1), (0.6, 0.8, 0) becomes (0.3, 0.8, 0) before
    // normalizing.
    ktVector worldNormal = global.RotateVector(normal.MultiplyComponents(inverseScale)).Normalize();
    worldNormal.w = normal.w * inverseScale.w;
    ktContactPoint* points = ioPair.mPoints;
    points[0].mPosition = global.TransformVector(ktVector(onSecond.x * scale.x, onSecond.y * scale.y, onSecond.z * scale.z, 1.0f));
    points[0].mNormal = worldNormal;
    points[1].mPosition = global.TransformVector(ktVector(onFirst.x * scale.x, onFirst.y * scale.y, onFirst.z * scale.z, 1.0f));
    points[1].mNormal = -worldNormal;
    return true;
}
