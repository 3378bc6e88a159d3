#pragma once

#include "core/ktVector.h"

/// Sum of squared distances to a set of planes, kept as the ten coefficients of its quadratic form.
struct ktVertexQuadric
{
    double mAA = 0.0, mBB = 0.0, mCC = 0.0, mDD = 0.0;
    double mAB = 0.0, mAC = 0.0, mAD = 0.0, mBC = 0.0, mBD = 0.0, mCD = 0.0;

    /// The squared distance to one plane (a, b, c) . p + d = 0 with a unit normal.
    static ktVertexQuadric FromPlane(const ktVector4d& normal, double d)
    {
        const double a = normal.x, b = normal.y, c = normal.z;
        ktVertexQuadric q;
        q.mAA = a * a;
        q.mBB = b * b;
        q.mCC = c * c;
        q.mDD = d * d;
        q.mAB = 2.0 * a * b;
        q.mAC = 2.0 * a * c;
        q.mAD = 2.0 * a * d;
        q.mBC = 2.0 * b * c;
        q.mBD = 2.0 * b * d;
        q.mCD = 2.0 * c * d;
        return q;
    }

    void Add(const ktVertexQuadric& other)
    {
        mAA += other.mAA;
        mBB += other.mBB;
        mCC += other.mCC;
        mDD += other.mDD;
        mAB += other.mAB;
        mAC += other.mAC;
        mAD += other.mAD;
        mBC += other.mBC;
        mBD += other.mBD;
        mCD += other.mCD;
    }

    /// The summed squared distance of the point to the accumulated planes.
    double Evaluate(const ktVector4d& p) const
    {
        return mAA * p.x * p.x + mBB * p.y * p.y + mCC * p.z * p.z + mDD + mAB * p.x * p.y + mAC * p.x * p.z + mAD * p.x +
               mBC * p.y * p.z + mBD * p.y + mCD * p.z;
    }
};
