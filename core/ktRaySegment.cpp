/*
 * Tests one prepared segment against boxes and convex polygons. The constructor works out what the
 * tests share; afterwards only Shorten changes the object, and it touches just the inverse used by
 * the box tests, so polygon hits are still measured along the full segment. A polygon test checks
 * direction and plane first, then the side on which the line passes each edge, and hands the whole
 * polygon to the double-precision form when a float edge value is too small to trust.
 */
#include "core/ktRaySegment.h"

#include <pmmintrin.h>

#include <cmath>

namespace
{
// Fraction of the edge scale below which an edge's triple product is too close to call in floats.
constexpr float kEdgeFallback = 0.1f;
// The double test lets an edge value this far below zero pass: a segment through an edge or a
// vertex hits one of the faces sharing it.
constexpr double kPreciseEdgeSlack = -0.001;

ktVector ToDirection(const ktVector& v)
{
    return ktVector(v.x, v.y, v.z, 0.0f);
}

ktVector LoadPoint(const float* p)
{
    return ktVector(p[0], p[1], p[2], 0.0f);
}
}

ktRaySegment::ktRaySegment(const ktVector& p0, const ktVector& p1)
    : mP0(ToDirection(p0)), mP1(ToDirection(p1)), mDiff(mP1.Subtract(mP0)), mLowerBound(0.0f, 0.0f, 0.0f, 0.0f),
      mUpperBound(1.0f, 1.0f, 1.0f, 1.0f)
{
    mStoredInvDiff = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    for (int axis = 0; axis < 3; axis++)
    {
        const bool parallel = std::fabs(mDiff[axis]) <= kParallelExtent;
        mParallel[axis] = parallel ? -1 : 0;
        mStoredInvDiff[axis] = parallel ? kParallelInverse : 1.0f / mDiff[axis];
    }
    // The w lane must never count as parallel, or the SIMD box test would reject boxes by their
    // unused w.
    mParallel[3] = 0;
    mInvDiff = mStoredInvDiff;
    const float length = mDiff.Length();
    mDirectionTolerance = -0.0175f * length;
    mEdgeScale = std::fmax(length, 1.0f);
}

// Scaling the inverse by 1 / t maps the first fraction t onto [0, 1], so the box tests keep their
// bounds: with t = 0.5 a face at 0.4 moves to 0.8 and one at 0.6 to 1.2, out of reach. It starts
// from the stored inverse, so repeated calls don't compound and t always refers to the full
// segment. The small addend keeps t = 0 finite, even on a parallel axis (1e20 x 1e12 = 1e32).
void ktRaySegment::Shorten(float t)
{
    const float scale = 1.0f / (t + 1.0e-12f);
    mInvDiff = ktVector(mStoredInvDiff.x * scale, mStoredInvDiff.y * scale, mStoredInvDiff.z * scale, mInvDiff.w);
}

// Intersects the parameter intervals between each pair of faces, starting from [0, 1]. If x gives
// 0.2 to 0.4 and y gives 0.5 to 0.7, tMin 0.5 passes tMax 0.4 and the box is missed. On a parallel
// axis p0 must lie strictly between the faces.
int ktRaySegment::OverlapsBox(const ktVector& boxMin, const ktVector& boxMax) const
{
    float tMin = 0.0f;
    float tMax = 1.0f;
    for (int axis = 0; axis < 3; axis++)
    {
        const float p = mP0[axis];
        if (mParallel[axis])
        {
            if (!(boxMin[axis] < p && p < boxMax[axis]))
                return 0;
            continue;
        }
        float t1 = (boxMin[axis] - p) * mInvDiff[axis];
        float t2 = (boxMax[axis] - p) * mInvDiff[axis];
        // A segment running towards negative coordinates meets the maximum face first.
        if (t1 > t2)
        {
            const float swap = t1;
            t1 = t2;
            t2 = swap;
        }
        tMin = t1 > tMin ? t1 : tMin;
        tMax = t2 < tMax ? t2 : tMax;
        if (tMin > tMax)
            return 0;
    }
    return 1;
}

int ktRaySegment::OverlapsBoxSimd(const ktVector& boxMin, const ktVector& boxMax) const
{
    const __m128 p0 = mP0.ToSimd();
    const __m128 minimum = boxMin.ToSimd();
    const __m128 maximum = boxMax.ToSimd();
    const __m128 parallel = _mm_load_ps(reinterpret_cast<const float*>(mParallel));
    // Touching a face counts as outside, as in the scalar test, but only parallel lanes can reject
    // here.
    const __m128 outside = _mm_or_ps(_mm_cmple_ps(p0, minimum), _mm_cmple_ps(maximum, p0));
    if (_mm_movemask_ps(_mm_and_ps(parallel, outside)))
        return 0;

    const __m128 inverse = mInvDiff.ToSimd();
    const __m128 t1 = _mm_mul_ps(_mm_sub_ps(minimum, p0), inverse);
    const __m128 t2 = _mm_mul_ps(_mm_sub_ps(maximum, p0), inverse);
    const __m128 xyz = ktSimdXyzMask.Load();
    // The w lane holds whatever the callers left there: the bounds replace it.
    const __m128 lower = ktSimdSelect(xyz, _mm_max_ps(_mm_min_ps(t1, t2), mLowerBound.ToSimd()), mLowerBound.ToSimd());
    const __m128 upper = ktSimdSelect(xyz, _mm_min_ps(_mm_max_ps(t1, t2), mUpperBound.ToSimd()), mUpperBound.ToSimd());
    // Swapping halves and then neighbours leaves the largest lower bound in lane 0; the w lane
    // brings in the 0 that clamps it. tMax gets the smallest upper bound likewise.
    __m128 tMin = _mm_max_ps(lower, _mm_shuffle_ps(lower, lower, _MM_SHUFFLE(1, 0, 3, 2)));
    tMin = _mm_max_ps(tMin, _mm_shuffle_ps(tMin, tMin, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128 tMax = _mm_min_ps(upper, _mm_shuffle_ps(upper, upper, _MM_SHUFFLE(1, 0, 3, 2)));
    tMax = _mm_min_ps(tMax, _mm_shuffle_ps(tMax, tMax, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_movemask_ps(_mm_cmplt_ss(tMin, tMax)) & 1;
}

// Squaring loses the sign, so h < 0 is tested separately. For a segment of length 10 the tolerance
// is -0.175, and a normal of length 2 needs h below -0.35. A zero normal gives h = 0 and fails.
bool ktRaySegment::FacesAgainst(float h, const ktVector& normal) const
{
    // h < tolerance x |n|, squared to spare the root: a normal of any length acts as its unit normal.
    return h < 0.0f && h * h > mDirectionTolerance * mDirectionTolerance * normal.Dot(normal);
}

float ktRaySegment::HitPolygon(const ktVector& normal, const float* vertices, int strideInBytes, const int* indices, int indexCount) const
{
    if (indexCount < 3)
        return kRayMiss;
    const ktVector n = ToDirection(normal);
    const float h = mDiff.Dot(n);
    if (!FacesAgainst(h, n))
        return kRayMiss;
    const ktVector last = LoadPoint(Vertex(vertices, strideInBytes, indices[indexCount - 1]));
    const float e = last.Subtract(mP0).Dot(n);
    // The hit parameter is e / h, so h < e < 0 puts it strictly between 0 and 1 without dividing:
    // h = -4 and e = -3 give 0.75. A p0 on the plane or behind it misses, and so does a segment
    // that ends on the plane.
    if (!(e < 0.0f))
        return kRayMiss;
    if (!(h < e))
        return kRayMiss;

    const float fallback = kEdgeFallback * mEdgeScale;
    // Starting from the last vertex makes the first pass test the closing edge.
    ktVector a = last.Subtract(mP0);
    for (int i = 0; i < indexCount; i++)
    {
        const ktVector b = LoadPoint(Vertex(vertices, strideInBytes, indices[i])).Subtract(mP0);
        // The sign tells on which side of the edge from a to b the segment's line passes; inside
        // the polygon it is positive for every edge.
        const float tripleProduct = a.Dot(mDiff.Cross(b));
        if (std::fabs(tripleProduct) < fallback)
            return HitPolygonPrecise(normal, vertices, strideInBytes, indices, indexCount);
        if (tripleProduct < 0.0f)
            return kRayMiss;
        a = b;
    }
    return e / h;
}

// The attribute enables the horizontal adds for this function alone, so the caller must check the
// processor before calling it.
__attribute__((target("sse3"))) float ktRaySegment::HitPolygonSimd(const ktVector& normal, const float* vertices, int strideInBytes,
                                                                   const int* indices, int indexCount) const
{
    if (indexCount < 3)
        return kRayMiss;
    const __m128 p0 = mP0.ToSimd();
    // The horizontal adds sum all four lanes, so the normal's w has to be cleared.
    const __m128 n = _mm_and_ps(normal.ToSimd(), ktSimdXyzMask.Load());
    // Two horizontal adds sum (x + y) + z, the scalar form's order, so h and e match it bit for bit.
    __m128 hLanes = _mm_mul_ps(mDiff.ToSimd(), n);
    hLanes = _mm_hadd_ps(hLanes, hLanes);
    const float h = _mm_cvtss_f32(_mm_hadd_ps(hLanes, hLanes));
    if (!FacesAgainst(h, ToDirection(normal)))
        return kRayMiss;
    const float* lastVertex = Vertex(vertices, strideInBytes, indices[indexCount - 1]);
    __m128 eLanes = _mm_mul_ps(_mm_sub_ps(_mm_setr_ps(lastVertex[0], lastVertex[1], lastVertex[2], 0.0f), p0), n);
    eLanes = _mm_hadd_ps(eLanes, eLanes);
    const float e = _mm_cvtss_f32(_mm_hadd_ps(eLanes, eLanes));
    if (!(e < 0.0f))
        return kRayMiss;
    if (!(h < e))
        return kRayMiss;

    const __m128 d = mDiff.ToSimd();
    const __m128 dYzx = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 dZxy = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 fallback = _mm_set1_ps(kEdgeFallback * mEdgeScale);
    const __m128 absMask = ktSimdAbsMask.Load();
    const __m128 zero = _mm_setzero_ps();

    // Edge k runs from vertex k to k + 1 (mod count). The first group ends with the closing edge
    // (a triangle tests it twice); the later groups cover edges 0 .. count - 5 and never read a
    // vertex past the polygon.
    int start = indexCount - 4;
    for (int nextStart = 0;; nextStart += 4)
    {
        // The five vertices of four consecutive edges, seen from p0 (w = 0). A triangle's group
        // wraps twice.
        const int first = start < 0 ? start + indexCount : start;
        auto load = [&](int k) __attribute__((always_inline)) {
            int vertex = first + k;
            while (vertex >= indexCount)
                vertex -= indexCount;
            const float* v = Vertex(vertices, strideInBytes, indices[vertex]);
            return _mm_sub_ps(_mm_setr_ps(v[0], v[1], v[2], 0.0f), p0);
        };
        auto product = [&](__m128 u, __m128 w) __attribute__((always_inline)) {
            const __m128 cross = _mm_sub_ps(_mm_mul_ps(dYzx, _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 1, 0, 2))),
                                            _mm_mul_ps(dZxy, _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 0, 2, 1))));
            return _mm_mul_ps(u, cross);
        };
        const __m128 u0 = load(0), u1 = load(1), u2 = load(2), u3 = load(3), u4 = load(4);
        const __m128 products01 = _mm_hadd_ps(product(u0, u1), product(u1, u2));
        const __m128 products23 = _mm_hadd_ps(product(u2, u3), product(u3, u4));
        // Lane k = (x + y) + (z + 0) of edge k: the scalar form's sum, bit for bit.
        const __m128 tripleProduct = _mm_hadd_ps(products01, products23);
        // This test must precede the sign test, since a small negative value may still be a hit. A
        // doubtful lane sends the polygon on even if another lane is clearly negative; the precise
        // form then rejects it by that edge.
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(tripleProduct, absMask), fallback)))
            return HitPolygonPrecise(normal, vertices, strideInBytes, indices, indexCount);
        if (_mm_movemask_ps(_mm_cmplt_ps(tripleProduct, zero)))
            return kRayMiss;
        // With 9 vertices the groups start at edges 5, 0 and 4, and the loop ends at nextStart 8;
        // some edges are tested twice, which is harmless. With 3 or 4 vertices the first group is
        // enough.
        if (nextStart > indexCount - 5)
            break;
        start = nextStart;
    }
    return e / h;
}

// Repeats the plane and edge tests in doubles, without the direction tolerance, and never falls
// back further. The segment itself still comes from the stored float start and difference.
float ktRaySegment::HitPolygonPrecise(const ktVector& normal, const float* vertices, int strideInBytes, const int* indices,
                                      int indexCount) const
{
    if (indexCount < 3)
        return kRayMiss;
    const ktVector4d p0(mP0);
    const ktVector4d d(mDiff);
    const ktVector4d n(double(normal.x), double(normal.y), double(normal.z), 0.0);
    const float* lastVertex = Vertex(vertices, strideInBytes, indices[indexCount - 1]);
    const ktVector4d last(lastVertex[0], lastVertex[1], lastVertex[2], 0.0);
    const double m = last.Subtract(p0).Dot(n);
    if (!(m < 0.0))
        return kRayMiss;
    const double f = d.Dot(n);
    // Together with m < 0 this makes f negative, so the final division cannot be by zero.
    if (!(m > f))
        return kRayMiss;

    ktVector4d a = last.Subtract(p0);
    for (int i = 0; i < indexCount; i++)
    {
        const float* vertex = Vertex(vertices, strideInBytes, indices[i]);
        const ktVector4d b = ktVector4d(vertex[0], vertex[1], vertex[2], 0.0).Subtract(p0);
        // An edge value of -0.0005 still passes and -0.002 misses, so rounding can't open a gap
        // between two faces that share the edge.
        if (a.Dot(d.Cross(b)) < kPreciseEdgeSlack)
            return kRayMiss;
        a = b;
    }
    return float(m / f);
}
