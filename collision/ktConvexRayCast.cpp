#include "collision/ktConvexRayCast.h"

#include "collision/ktCollisionConvex.h"
#include "collision/ktConvexSimplex.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kRounds = 128;
constexpr int kDistanceRounds = 64;
constexpr float kHitDistance = 0.0001f;
}

namespace
{
struct PointSupport
{
    const ktCollisionConvex& mShape;
    ktVector mPoint;

    void Get(const ktVector& inDirection, ktVector& outDifference, ktVector& outSum) const
    {
        const ktVector p = mShape.SupportVertex(inDirection);
        outDifference = ktVector(p.x - mPoint.x, p.y - mPoint.y, p.z - mPoint.z, 0.0f);
        outSum = p;
    }
};

/// Distance from the point to the shape and the unit normal from the shape toward the point;
/// false when the point lies inside or on the shape.
bool DistanceToShape(const ktCollisionConvex& inShape, const ktVector& inPoint, const ktVector& inStart, float& outDistance,
                     ktVector& outNormal)
{
    using Point = ktSimplexPoint<double>;
    const PointSupport support{inShape, inPoint};
    ktSimplex<double> simplex;
    ktVector difference, sum;
    support.Get(inStart, difference, sum);
    simplex.mDiff[0] = Point(difference);
    simplex.mCount = 1;
    simplex.mClosest = simplex.mDiff[0];
    double best = 1.0e30;
    Point bestNormal;
    for (int round = 0; round < kDistanceRounds; round++)
    {
        const Point v = simplex.mClosest;
        const double length2 = v.LengthSquared();
        if (length2 < 1.0e-14)
            return false;
        if (!(length2 < best))
        {
            // No progress: a reduction that rounding turned to a farther feature of a tiny
            // simplex. The closest point found so far, with its direction, is the answer.
            outDistance = float(std::sqrt(best));
            outNormal = bestNormal.ToVector();
            return true;
        }
        const double length = std::sqrt(length2);
        const Point u = v * (-1.0 / length);
        support.Get(u.ToVector(), difference, sum);
        const Point p(difference);
        // The gap between the distance found and its lower bound along u.
        const double gap = length + p.Dot(u);
        if (gap <= 1.0e-6 * (1.0 + length))
        {
            outDistance = float(length);
            outNormal = u.ToVector();
            return true;
        }
        best = length2;
        bestNormal = u;
        simplex.mDiff[simplex.mCount] = p;
        simplex.mCount++;
        simplex.Reduce();
        if (simplex.mCount == 4)
            return false;
    }
    outDistance = float(std::sqrt(simplex.mClosest.LengthSquared()));
    outNormal = (simplex.mClosest * (-1.0 / double(outDistance))).ToVector();
    return true;
}

float Hit(const ktVector& inP0, const ktVector& inP1, const ktVector& inPoint, const ktVector& inNormal, ktRayHit& outHit)
{
    const ktVector run = inP1 - inP0;
    const float t = std::clamp((inPoint - inP0).Dot(run) / run.LengthSquared(), 0.0f, 1.0f);
    outHit.mNormal = ktVector(inNormal.x, inNormal.y, inNormal.z, 0.0f);
    return t;
}
}

float ktConvexRayCast::RayCast(const ktCollisionConvex& inShape, const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit)
{
    const ktVector centre = inShape.GetBoxCentre();
    const ktVector half = inShape.GetBoxHalfSize() * 1.1f;
    const ktVector run = inP1 - inP0;
    float entry = 0.0f, exit = 1.0f;
    for (int i = 0; i < 3; i++)
    {
        const float low = centre[i] - half[i], high = centre[i] + half[i];
        if (std::fabs(run[i]) < 1.0e-6f)
        {
            if (inP0[i] < low || inP0[i] > high)
                return kRayMiss;
            continue;
        }
        const float a = (low - inP0[i]) / run[i], b = (high - inP0[i]) / run[i];
        entry = std::max(entry, std::min(a, b));
        exit = std::min(exit, std::max(a, b));
    }
    if (entry > exit || entry >= 1.0f)
        return kRayMiss;
    const ktVector start = inP0 + run * entry;
    const ktVector direction = inP1 - start;
    const float length2 = direction.LengthSquared();
    if (length2 <= 1.0e-8f)
        return kRayMiss;
    const ktVector r = direction * (1.0f / std::sqrt(length2));

    // Conservative advancement: each step moves onto the plane that separates the current
    // point from the shape, so the point never passes the surface.
    ktVector point = start;
    ktVector normal = -r;
    float lambda = 0.0f;
    for (int step = 0; step < kRounds; step++)
    {
        float distance;
        if (!DistanceToShape(inShape, point, normal, distance, normal))
            return step == 0 ? kRayMiss : Hit(inP0, inP1, point, normal, outHit);
        if (distance < kHitDistance)
            return Hit(inP0, inP1, point, normal, outHit);
        const float rate = normal.Dot(direction);
        if (!(rate < 0.0f))
            return kRayMiss;
        lambda += distance / -rate;
        if (lambda > 1.0f)
            return kRayMiss;
        point = start + direction * lambda;
    }
    return kRayMiss;
}
