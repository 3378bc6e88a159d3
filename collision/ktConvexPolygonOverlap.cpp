#include "collision/ktCollisionConvex.h"
#include "collision/ktConvexSimplex.h"

namespace
{
constexpr int kRounds = 8;
constexpr int kMaxPolygonVertices = 256;

/// The Minkowski support of the shape's local box and a polygon in shape space.
struct BoxPolygonSupport
{
    ktVector mBoxMin, mBoxMax;
    const ktVector* mPolygon;
    int mCount;

    void Get(const ktVector& inDirection, ktVector& outDifference, ktVector& outSum) const
    {
        const ktVector corner(inDirection.x >= 0.0f ? mBoxMax.x : mBoxMin.x, inDirection.y >= 0.0f ? mBoxMax.y : mBoxMin.y,
                              inDirection.z >= 0.0f ? mBoxMax.z : mBoxMin.z, 0.0f);
        int best = 0;
        float bestDot = -inDirection.Dot(mPolygon[0]);
        for (int i = 1; i < mCount; i++)
        {
            const float dot = -inDirection.Dot(mPolygon[i]);
            if (dot > bestDot)
            {
                bestDot = dot;
                best = i;
            }
        }
        outDifference = ktVector(corner.x - mPolygon[best].x, corner.y - mPolygon[best].y, corner.z - mPolygon[best].z, 0.0f);
        outSum = mPolygon[best];
    }
};
}

bool ktCollisionConvex::OverlapsPolygon(const float* inVertices, int inStrideInBytes, const int32_t* inIndices, int inIndexCount,
                                        const ktMatrix& inMatrix, const ktVector* inMotion) const
{
    // Faces beyond the buffer cannot be tested here; they are kept as possible overlaps.
    if (inIndexCount < 1 || inIndexCount > kMaxPolygonVertices)
        return inIndexCount > 0;
    const int stride = inStrideInBytes / int(sizeof(float));
    ktVector polygon[kMaxPolygonVertices];
    for (int i = 0; i < inIndexCount; i++)
        polygon[i] = inMatrix.TransformVector(ktVector(&inVertices[size_t(inIndices[i]) * size_t(stride)], 1.0f));
    // A swept test grows the box by the motion's w on every side: room for the shape to turn.
    const float margin = inMotion && inMotion->w > 0.0f ? inMotion->w : 0.0f;
    const ktVector grow(margin, margin, margin, 0.0f);
    const BoxPolygonSupport support{mBoxCentre - mBoxHalfSize - grow, mBoxCentre + mBoxHalfSize + grow, polygon, inIndexCount};

    using Point = ktSimplexPoint<float>;
    ktSimplex<float> simplex;
    ktVector difference, sum;
    support.Get(ktVector(1.0f, 0.0f, 0.0f, 0.0f), difference, sum);
    simplex.mDiff[0] = Point(difference);
    simplex.mSum[0] = Point(sum);
    simplex.mCount = 1;
    simplex.mClosest = simplex.mDiff[0];
    for (int round = 0; round < kRounds; round++)
    {
        const Point v = simplex.mClosest;
        const float length2 = v.LengthSquared();
        if (length2 <= 1.0e-6f)
            return true;
        const Point u = v * (-1.0f / std::sqrt(length2));
        support.Get(u.ToVector(), difference, sum);
        const Point p(difference);
        if (p.Dot(v) >= 0.0f)
        {
            // Separated along u at the start; the swept polygon must be separated at its end too.
            if (!inMotion)
                return false;
            const Point moved = p - Point(*inMotion);
            return moved.Dot(v) < 0.0f;
        }
        simplex.mDiff[simplex.mCount] = p;
        simplex.mSum[simplex.mCount] = Point(sum);
        simplex.mCount++;
        simplex.Reduce();
        if (simplex.mCount == 4)
            return true;
    }
    return true;
}
