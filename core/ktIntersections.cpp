#include "core/ktIntersections.h"

#include <cmath>

namespace
{
// sin^2 of the angle below which two segments count as parallel: relative, so that short
// segments are judged by their angle and not by their length.
constexpr float kParallelSine2 = 1.0e-6f;
// A parameter whose numerator is this small against its denominator is taken as 0.
constexpr float kSnapFraction = 1.0e-6f;

float Fraction(float numerator, float denominator)
{
    return std::fabs(numerator) <= kSnapFraction * std::fabs(denominator) ? 0.0f : numerator / denominator;
}

ktVector WithW(const ktVector& v, float w)
{
    return ktVector(v.x, v.y, v.z, w);
}
}

bool ktClipSegmentToBox(ktVector& p0, ktVector& p1, const ktVector& boxMin, const ktVector& boxMax)
{
    for (int axis = 0; axis < 3; axis++)
    {
        const float maximum = boxMax[axis];
        if (p0[axis] >= maximum)
        {
            if (p1[axis] >= maximum)
                return false;
            p0 = p0 + (p1 - p0) * ((maximum - p0[axis]) / (p1[axis] - p0[axis]));
            p0[axis] = maximum;
        }
        else if (p1[axis] > maximum)
        {
            p1 = p0 + (p1 - p0) * ((maximum - p0[axis]) / (p1[axis] - p0[axis]));
            p1[axis] = maximum;
        }

        const float minimum = boxMin[axis];
        if (p0[axis] <= minimum)
        {
            if (p1[axis] <= minimum)
                return false;
            p0 = p0 + (p1 - p0) * ((minimum - p0[axis]) / (p1[axis] - p0[axis]));
            p0[axis] = minimum;
        }
        else if (p1[axis] < minimum)
        {
            p1 = p0 + (p1 - p0) * ((minimum - p0[axis]) / (p1[axis] - p0[axis]));
            p1[axis] = minimum;
        }
    }
    return true;
}

void ktSegmentClosestPoints(const ktVector& p0, const ktVector& p1, const ktVector& q0, const ktVector& q1,
                            ktVector& outOnFirst, ktVector& outOnSecond)
{
    const ktVector u = p1 - p0;
    const ktVector v = q1 - q0;
    const ktVector w = p0 - q0;
    const float a = u.Dot(u);
    const float b = u.Dot(v);
    const float c = v.Dot(v);
    const float d = u.Dot(w);
    const float e = v.Dot(w);
    const float denominator = a * c - b * b;

    float sN, sD = denominator, tN, tD = denominator;
    // "<=" sends a zero-length segment (a or c zero) here as well.
    if (denominator <= kParallelSine2 * a * c)
    {
        sN = 0.0f;
        sD = 1.0f;
        tN = e;
        tD = c;
    }
    else
    {
        sN = b * e - c * d;
        tN = a * e - b * d;
        if (sN < 0.0f)
        {
            sN = 0.0f;
            tN = e;
            tD = c;
        }
        else if (sN > sD)
        {
            sN = sD;
            tN = e + b;
            tD = c;
        }
    }

    // With t pinned to an end, s is recomputed from that end's projection onto the first segment.
    auto pinS = [&](float s) {
        if (s < 0.0f)
            sN = 0.0f;
        else if (s > a)
            sN = sD;
        else
        {
            sN = s;
            sD = a;
        }
    };
    // tD = 0 means the second segment is a point: the first segment's nearest point to q0.
    if (tN < 0.0f || tD <= 0.0f)
    {
        tN = 0.0f;
        pinS(-d);
    }
    else if (tN > tD)
    {
        tN = tD;
        pinS(b - d);
    }

    const float sc = Fraction(sN, sD);
    const float tc = Fraction(tN, tD);
    outOnFirst = WithW(p0 + u * sc, p0.w);
    outOnSecond = WithW(q0 + v * tc, q0.w);
}

ktVector ktClosestPointOnTriangle(const ktVector& point, const ktVector& v0, const ktVector& v1, const ktVector& v2,
                                  const ktVector& normal)
{
    const ktVector* edges[3][2] = {{&v2, &v0}, {&v0, &v1}, {&v1, &v2}};
    const ktVector* candidate = nullptr;
    for (const auto& edge : edges)
    {
        const ktVector& a = *edge[0];
        const ktVector& b = *edge[1];
        if ((a - point).Cross(b - point).Dot(normal) < 0.0f)
        {
            const ktVector side = b - a;
            const float s = (point - a).Dot(side);
            const float length2 = side.Dot(side);
            if (s >= 0.0f && s <= length2 && length2 > 0.0f)
                return WithW(a + side * (s / length2), point.w);
            candidate = s > length2 ? &b : &a;
        }
    }
    if (candidate)
        return WithW(*candidate, point.w);
    const float n2 = normal.Dot(normal);
    if (!(n2 > 0.0f))
        return point;
    return point - WithW(normal, 0.0f) * ((point - v0).Dot(normal) / n2);
}

float ktSegmentSphereHit(const ktVector& p0, const ktVector& p1, const ktVector& centre, float radius)
{
    const ktVector4d d(double(p1.x - p0.x), double(p1.y - p0.y), double(p1.z - p0.z), 0.0);
    const ktVector4d offset(double(p0.x - centre.x), double(p0.y - centre.y), double(p0.z - centre.z), 0.0);
    const double a = d.Dot(d);
    if (!(a > 0.0))
        return kRayMiss;
    double f = offset.Dot(offset);
    double r2 = double(radius) * double(radius);
    // Within ten radii of the centre f and r^2 enter as floats; farther out all is double.
    if (100.0 * r2 > f)
    {
        f = double(float(f));
        r2 = double(float(r2));
    }
    const double b = 2.0 * offset.Dot(d);
    const double discriminant = b * b - 4.0 * a * (f - r2);
    if (discriminant < 0.0)
        return kRayMiss;
    const double root = std::sqrt(discriminant);
    const double t0 = (-b - root) / (2.0 * a);
    const double t1 = (-b + root) / (2.0 * a);
    if (t1 < 0.0)
        return kRayMiss;
    const double t = t0 < 0.0 ? t1 : t0;
    if (!(t <= 1.0))
        return kRayMiss;
    return float(t);
}
