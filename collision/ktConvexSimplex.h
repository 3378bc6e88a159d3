#pragma once

#include "core/ktVector.h"

#include <cmath>

/// A three-component point of the simplex searches, in float or in double.
template <class Real>
struct ktSimplexPoint
{
    Real x = 0, y = 0, z = 0;

    ktSimplexPoint() = default;
    ktSimplexPoint(Real inX, Real inY, Real inZ) : x(inX), y(inY), z(inZ) {}
    explicit ktSimplexPoint(const ktVector& v) : x(Real(v.x)), y(Real(v.y)), z(Real(v.z)) {}

    ktSimplexPoint operator+(const ktSimplexPoint& b) const { return {x + b.x, y + b.y, z + b.z}; }
    ktSimplexPoint operator-(const ktSimplexPoint& b) const { return {x - b.x, y - b.y, z - b.z}; }
    ktSimplexPoint operator-() const { return {-x, -y, -z}; }
    ktSimplexPoint operator*(Real s) const { return {x * s, y * s, z * s}; }
    Real Dot(const ktSimplexPoint& b) const { return x * b.x + y * b.y + z * b.z; }
    ktSimplexPoint Cross(const ktSimplexPoint& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
    Real LengthSquared() const { return Dot(*this); }
    ktVector ToVector(float inW = 0.0f) const { return ktVector(float(x), float(y), float(z), inW); }
};

/// Up to four Minkowski points (differences) with their companions (sums), and the point of the
/// simplex closest to the origin; the reductions keep only the feature that holds that point.
template <class Real>
struct ktSimplex
{
    using Point = ktSimplexPoint<Real>;

    Point mDiff[4];
    Point mSum[4];
    int mCount = 0;
    Point mClosest;

    void Keep(int inSlot, int inFrom)
    {
        mDiff[inSlot] = mDiff[inFrom];
        mSum[inSlot] = mSum[inFrom];
    }

    void Swap(int a, int b)
    {
        const Point d = mDiff[a], s = mSum[a];
        mDiff[a] = mDiff[b];
        mSum[a] = mSum[b];
        mDiff[b] = d;
        mSum[b] = s;
    }

    /// When the first two points of the group coincide, the second is replaced by the third.
    void MergeCoincidentPoints(int a, int b, int c)
    {
        if ((mDiff[b] - mDiff[a]).LengthSquared() < Real(1.0e-12))
            Keep(b, c);
    }

    void ReduceSegment()
    {
        const Point edge = mDiff[1] - mDiff[0];
        const Real length2 = edge.LengthSquared();
        if (length2 < Real(1.0e-24))
        {
            mCount = 1;
            mClosest = mDiff[0];
            return;
        }
        const Real t = -mDiff[0].Dot(edge) / length2;
        if (t > Real(1))
        {
            Keep(0, 1);
            mCount = 1;
            mClosest = mDiff[0];
        }
        else if (t < Real(0))
        {
            mCount = 1;
            mClosest = mDiff[0];
        }
        else
        {
            mCount = 2;
            mClosest = mDiff[0] + edge * t;
        }
    }

    void ReduceTriangle()
    {
        const Point normal = (mDiff[1] - mDiff[0]).Cross(mDiff[2] - mDiff[0]);
        const Real normal2 = normal.LengthSquared();
        if (normal2 <= Real(1.0e-14))
        {
            MergeCoincidentPoints(0, 1, 2);
            mCount = 2;
            ReduceSegment();
            return;
        }
        static constexpr int kEdges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
        int candidate = -1;
        for (const auto& e : kEdges)
        {
            const Point a = mDiff[e[0]];
            const Point b = mDiff[e[1]];
            if (normal.Dot(a.Cross(b)) >= Real(0))
                continue;
            const Point edge = b - a;
            const Real u = -edge.Dot(a);
            const Real length2 = edge.LengthSquared();
            if (u >= Real(0) && u <= length2)
            {
                const Point sa = mSum[e[0]], sb = mSum[e[1]];
                mDiff[0] = a;
                mDiff[1] = b;
                mSum[0] = sa;
                mSum[1] = sb;
                mCount = 2;
                mClosest = mDiff[0] + edge * (u / length2);
                return;
            }
            candidate = u > length2 ? e[1] : e[0];
        }
        if (candidate < 0)
        {
            mCount = 3;
            mClosest = normal * (normal.Dot(mDiff[0]) / normal2);
            return;
        }
        Keep(0, candidate);
        mCount = 1;
        mClosest = mDiff[0];
    }

    void ReduceTetrahedron()
    {
        if ((mDiff[1] - mDiff[0]).Cross(mDiff[2] - mDiff[0]).Dot(mDiff[3] - mDiff[0]) < Real(0))
            Swap(2, 3);
        // After the swap every face's normal (b - a) x (c - a) points toward the opposite vertex.
        static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 2, 3}, {2, 1, 3}, {1, 0, 3}};
        int outside = -1;
        Real smallest = Real(0);
        for (int f = 0; f < 4; f++)
        {
            const Point& a = mDiff[kFaces[f][0]];
            const Point normal = (mDiff[kFaces[f][1]] - a).Cross(mDiff[kFaces[f][2]] - a);
            const Real normal2 = normal.LengthSquared();
            if (normal2 <= Real(1.0e-18))
            {
                MoveFaceToFront(kFaces[f]);
                MergeCoincidentPoints(0, 1, 2);
                mCount = 3;
                ReduceTriangle();
                return;
            }
            const Real s = -normal.Dot(a) / std::sqrt(normal2);
            if (s < smallest)
            {
                smallest = s;
                outside = f;
            }
        }
        if (outside < 0)
        {
            mCount = 4;
            mClosest = Point();
            return;
        }
        MoveFaceToFront(kFaces[outside]);
        mCount = 3;
        ReduceTriangle();
    }

    /// Reduces the simplex after a point was added and updates the closest point.
    void Reduce()
    {
        switch (mCount)
        {
        case 1: mClosest = mDiff[0]; break;
        case 2: ReduceSegment(); break;
        case 3: ReduceTriangle(); break;
        default: ReduceTetrahedron(); break;
        }
    }

    /// The sum (companion) at the closest point, by the same weights that give the closest difference.
    Point ClosestSum() const
    {
        if (mCount == 1)
            return mSum[0];
        if (mCount == 2)
        {
            const Point edge = mDiff[1] - mDiff[0];
            const Real length2 = edge.LengthSquared();
            const Real t = length2 > Real(0) ? -mDiff[0].Dot(edge) / length2 : Real(0);
            return mSum[0] + (mSum[1] - mSum[0]) * t;
        }
        const Point normal = (mDiff[1] - mDiff[0]).Cross(mDiff[2] - mDiff[0]);
        const Real normal2 = normal.LengthSquared();
        if (!(normal2 > Real(0)))
            return mSum[0];
        const Point q = normal * (normal.Dot(mDiff[0]) / normal2);
        const Real w0 = normal.Dot((mDiff[1] - q).Cross(mDiff[2] - q)) / normal2;
        const Real w1 = normal.Dot((mDiff[2] - q).Cross(mDiff[0] - q)) / normal2;
        const Real w2 = Real(1) - w0 - w1;
        return mSum[0] * w0 + mSum[1] * w1 + mSum[2] * w2;
    }

private:
    void MoveFaceToFront(const int* inFace)
    {
        const Point d[3] = {mDiff[inFace[0]], mDiff[inFace[1]], mDiff[inFace[2]]};
        const Point s[3] = {mSum[inFace[0]], mSum[inFace[1]], mSum[inFace[2]]};
        for (int i = 0; i < 3; i++)
        {
            mDiff[i] = d[i];
            mSum[i] = s[i];
        }
    }
};

/// The closest-point iteration on a support mapping (inSupport.Get (unit direction, out difference,
/// out sum)) from a start direction: the simplex size 1 to 3 when apart and converged, 4 when the
/// origin is enclosed, -1 when it touches the simplex, 0 when the search stalled or ran out of
/// rounds (callers must not take such a pair as apart: its contact would be lost).
template <class Real, class Support>
int ktSearchClosestSimplex(const Support& inSupport, const ktVector& inStart, ktSimplex<Real>& ioSimplex)
{
    using Point = ktSimplexPoint<Real>;
    ktVector direction = inStart;
    if (!(direction.LengthSquared() > 1.0e-12f))
        direction = ktVector(1.0f, 0.0f, 0.0f, 0.0f);
    ktVector difference, sum;
    inSupport.Get(direction.Normalize(), difference, sum);
    ioSimplex.mDiff[0] = Point(difference);
    ioSimplex.mSum[0] = Point(sum);
    ioSimplex.mCount = 1;
    ioSimplex.mClosest = ioSimplex.mDiff[0];
    Real best = Real(1.0e20);
    int stall = -1;
    for (int round = 0; round < 16; round++)
    {
        const Point v = ioSimplex.mClosest;
        const Real length2 = v.LengthSquared();
        if (length2 < Real(1.0e-9))
            return -1;
        if (length2 < best)
        {
            best = length2;
            stall = -1;
        }
        const Point u = v * (Real(-1) / std::sqrt(length2));
        inSupport.Get(u.ToVector(), difference, sum);
        const Point p(difference);
        if ((p - v).Dot(u) < Real(0.001))
            return ioSimplex.mCount;
        if (++stall > 4)
            return 0;
        ioSimplex.mDiff[ioSimplex.mCount] = p;
        ioSimplex.mSum[ioSimplex.mCount] = Point(sum);
        ioSimplex.mCount++;
        ioSimplex.Reduce();
        if (ioSimplex.mCount == 4)
            return 4;
    }
    return 0;
}

