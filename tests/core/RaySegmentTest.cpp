/*
 * Checks ray segments against boxes and polygons, and the free functions that clip a segment, pair
 * the closest points of two segments, find the closest point on a triangle and cross a sphere.
 * Hits are reported as a fraction of the way from p0 to p1, or as kRayMiss. Box tests answer 0 or
 * 1, and their scalar and SIMD answers are listed separately because they differ when a segment
 * merely touches the box. The scalar and SIMD polygon forms must agree exactly, while the precise
 * form is held to a tolerance or to its own checks. Each test builds its own data, so they can run
 * in any order.
 */
#include "core/ktCpuFeatures.h"
#include "core/ktIntersections.h"
#include "core/ktRaySegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
ktVector Point(float x, float y, float z)
{
    // Positions and normals alike carry w = 0, so the difference of two points has w = 0 too.
    return ktVector(x, y, z, 0.0f);
}

// The triangle (0,0,0), (1,0,0), (0,1,0), normal +z, as a 4-float-stride vertex array.
struct Triangle
{
    // The 99 after each position is filler that a 16-byte stride carries along. A form that let it
    // into a dot product would land far from the expected fraction.
    float vertices[12] = {0, 0, 0, 99, 1, 0, 0, 99, 0, 1, 0, 99};
    // This order runs counterclockwise seen from +z, which matches the +z normal the tests pass
    // in; reversing one without the other would turn the edge tests inside out.
    int indices[3] = {0, 1, 2};
};

struct PolygonResults
{
    float scalar, simd, precise;
};

PolygonResults HitAllForms(const ktRaySegment& ray, const ktVector& normal, const float* vertices, int stride,
                           const int* indices, int count)
{
    PolygonResults r;
    r.scalar = ray.HitPolygon(normal, vertices, stride, indices, count);
    // Without SSE3 the scalar result stands in, so a comparison of the two then holds trivially
    // and only the scalar and precise forms are really exercised.
    r.simd = ktCpuHasSse3() ? ray.HitPolygonSimd(normal, vertices, stride, indices, count) : r.scalar;
    r.precise = ray.HitPolygonPrecise(normal, vertices, stride, indices, count);
    return r;
}
}

TEST(RaySegmentBox, SlabTestCases)
{
    const ktVector boxMin = Point(0, 0, 0), boxMax = Point(1, 1, 1);
    struct Case
    {
        const char* name;
        ktVector p0, p1;
        // The answers part only where entry and exit fall on the same parameter: the scalar form
        // accepts that single point, the SIMD form does not. In "ends on a face" the segment
        // reaches x = 0 at t = 1, exactly where it ends, hence 1 and 0.
        int scalar, simd;
    };
    const Case cases[] = {
        {"straight through", Point(-1, 0.5f, 0.5f), Point(2, 0.5f, 0.5f), 1, 1},
        {"starts inside", Point(0.5f, 0.5f, 0.5f), Point(3, 3, 3), 1, 1},
        {"stops short", Point(-2, 0.5f, 0.5f), Point(-0.5f, 0.5f, 0.5f), 0, 0},
        {"passes beside", Point(-1, 1.5f, 0.5f), Point(2, 1.5f, 0.5f), 0, 0},
        {"parallel, starting on a face", Point(-1, 1, 0.5f), Point(2, 1, 0.5f), 0, 0},
        {"parallel, just inside the face", Point(-1, 0.999f, 0.5f), Point(2, 0.999f, 0.5f), 1, 1},
        // x enters at t = 0.5 when y leaves at t = 0.5: one touching parameter.
        {"touches an edge", Point(-1, 1, 0.5f), Point(1, -1, 0.5f), 1, 0},
        {"ends on a face", Point(-1, 0.5f, 0.5f), Point(0, 0.5f, 0.5f), 1, 0},
        {"zero length inside", Point(0.5f, 0.5f, 0.5f), Point(0.5f, 0.5f, 0.5f), 1, 1},
        {"zero length outside", Point(1.5f, 0.5f, 0.5f), Point(1.5f, 0.5f, 0.5f), 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ktRaySegment ray(c.p0, c.p1);
        EXPECT_EQ(ray.OverlapsBox(boxMin, boxMax), c.scalar);
        EXPECT_EQ(ray.OverlapsBoxSimd(boxMin, boxMax), c.simd);
    }
}

TEST(RaySegmentBox, ShortenRejectsBoxesBeyondTheBestHit)
{
    // Along this ray of length 10 the far box spans t = 0.6 to 0.7 and the near box t = 0.2 to
    // 0.3, so a limit of 0.5 must drop the first and keep the second.
    ktRaySegment ray(Point(0, 0.5f, 0.5f), Point(10, 0.5f, 0.5f));
    const ktVector farMin = Point(6, 0, 0), farMax = Point(7, 1, 1);
    const ktVector nearMin = Point(2, 0, 0), nearMax = Point(3, 1, 1);
    ASSERT_EQ(ray.OverlapsBox(farMin, farMax), 1);
    ray.Shorten(0.5f);
    EXPECT_EQ(ray.OverlapsBox(farMin, farMax), 0);
    EXPECT_EQ(ray.OverlapsBoxSimd(farMin, farMax), 0);
    EXPECT_EQ(ray.OverlapsBox(nearMin, nearMax), 1);
    EXPECT_EQ(ray.OverlapsBoxSimd(nearMin, nearMax), 1);
    // The copy a traversal makes keeps the shortened range.
    const ktRaySegment copy(ray);
    // A copy that rebuilt its range from the end points would reach t = 1 again and report the far
    // box.
    EXPECT_EQ(copy.OverlapsBox(farMin, farMax), 0);
}

TEST(RaySegmentPolygon, TriangleCasesInEveryForm)
{
    const Triangle tri;
    const float tan05 = std::tan(0.5f * 3.14159265f / 180.0f), tan2 = std::tan(2.0f * 3.14159265f / 180.0f);
    struct Case
    {
        const char* name;
        ktVector p0, p1, normal;
        float expected;
    };
    // Both shallow segments would cross the plane near t = 0.286, at about (0.573, 0.25), which is
    // inside the triangle. Only their angle to the plane therefore separates the miss at half a
    // degree from the hit at two degrees.
    const Case cases[] = {
        {"straight down", Point(0.2f, 0.2f, 1), Point(0.2f, 0.2f, -1), Point(0, 0, 1), 0.5f},
        {"any normal length", Point(0.2f, 0.2f, 1), Point(0.2f, 0.2f, -1), Point(0, 0, 0.01f), 0.5f},
        {"from behind", Point(0.2f, 0.2f, -1), Point(0.2f, 0.2f, 1), Point(0, 0, 1), kRayMiss},
        {"ends above the plane", Point(0.2f, 0.2f, 1), Point(0.2f, 0.2f, 0.5f), Point(0, 0, 1), kRayMiss},
        {"beside the triangle", Point(0.8f, 0.8f, 1), Point(0.8f, 0.8f, -1), Point(0, 0, 1), kRayMiss},
        {"half a degree off the plane", Point(0, 0.25f, 0.005f), Point(2, 0.25f, 0.005f - 2 * tan05), Point(0, 0, 1), kRayMiss},
        {"two degrees off the plane", Point(0, 0.25f, 0.02f), Point(2, 0.25f, 0.02f - 2 * tan2), Point(0, 0, 1),
         0.02f / (2 * tan2)},
        {"zero length", Point(0.2f, 0.2f, 0), Point(0.2f, 0.2f, 0), Point(0, 0, 1), kRayMiss},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ktRaySegment ray(c.p0, c.p1);
        const PolygonResults r = HitAllForms(ray, c.normal, tri.vertices, 16, tri.indices, 3);
        EXPECT_NEAR(r.scalar, c.expected, 1e-5f);
        EXPECT_EQ(r.simd, r.scalar);
        // The precise form is compared only where a hit is expected; its answer for the miss cases
        // is left open here.
        if (c.expected != kRayMiss)
        {
            EXPECT_NEAR(r.precise, c.expected, 1e-5f);
        }
    }
}

TEST(RaySegmentPolygon, NearEdgeCasesAreDecidedInDouble)
{
    // The grazing ray meets the plane where x + y = 1.00002, just past the hypotenuse x + y = 1,
    // whereas the later one meets it at x + y = 1.2.
    const Triangle tri;
    // Just outside the hypotenuse: the float triple product is slightly negative, but small
    // enough to hand over, and the double test lets it pass.
    const ktRaySegment grazing(Point(0.50001f, 0.50001f, 1), Point(0.50001f, 0.50001f, -1));
    const PolygonResults r = HitAllForms(grazing, Point(0, 0, 1), tri.vertices, 16, tri.indices, 3);
    EXPECT_FLOAT_EQ(r.scalar, 0.5f);
    EXPECT_FLOAT_EQ(r.simd, 0.5f);

    // Clearly outside (0.1 beyond the edge) stays a miss.
    const ktRaySegment outside(Point(0.6f, 0.6f, 1), Point(0.6f, 0.6f, -1));
    EXPECT_EQ(outside.HitPolygon(Point(0, 0, 1), tri.vertices, 16, tri.indices, 3), kRayMiss);
    EXPECT_EQ(outside.HitPolygonPrecise(Point(0, 0, 1), tri.vertices, 16, tri.indices, 3), kRayMiss);
}

TEST(RaySegmentPolygon, ScalarAndSimdAgreeOnPolygonsOfEverySize)
{
    // HitAllForms would otherwise compare the scalar result with itself, and the test would pass
    // without checking anything.
    if (!ktCpuHasSse3())
        GTEST_SKIP() << "no SSE3 on this processor";
    // The fixed seed repeats the same trials on every run of a build, so the vertex count and
    // trial number in a failure message are enough to find the case again.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-1.5f, 1.5f);
    // Sizes 3 to 11 cover every remainder modulo four at least twice, so a form that takes edges
    // in groups of four meets each size of leftover group.
    for (int count = 3; count <= 11; count++)
    {
        // A regular polygon of radius 1 in the plane z = 0.3, packed at a 12-byte stride.
        std::vector<float> vertices;
        std::vector<int> indices;
        for (int i = 0; i < count; i++)
        {
            const float angle = 2.0f * 3.14159265f * float(i) / float(count);
            // Nothing follows the last vertex's z, so a form that loads four floats per vertex
            // would read beyond the vector's elements here. The rising angle keeps the order
            // counterclockwise about the +z normal.
            vertices.insert(vertices.end(), {std::cos(angle), std::sin(angle), 0.3f});
            indices.push_back(i);
        }
        int hits = 0;
        for (int trial = 0; trial < 300; trial++)
        {
            // Every segment falls from z = 2 to z = -2, so it crosses z = 0.3 at t = 1.7 / 4 =
            // 0.425, and the random x and y decide only whether that point lies in the polygon.
            const ktVector p0 = Point(uniform(random), uniform(random), 2.0f);
            const ktVector p1 = Point(uniform(random), uniform(random), -2.0f);
            const ktRaySegment ray(p0, p1);
            const PolygonResults r = HitAllForms(ray, Point(0, 0, 1), vertices.data(), 12, indices.data(), count);
            ASSERT_EQ(r.simd, r.scalar) << count << " vertices, trial " << trial;
            if (r.scalar != kRayMiss)
            {
                hits++;
                const ktVector hit = p0 + (p1 - p0) * r.scalar;
                EXPECT_NEAR(hit.z, 0.3f, 1e-5f);
                // The polygon lies within the unit circle; the extra 1e-3 leaves room for points
                // accepted slightly outside an edge.
                EXPECT_LE(std::hypot(hit.x, hit.y), 1.0f + 1e-3f);
            }
        }
        // Two forms that always missed would agree perfectly, so a minimum number of hits keeps
        // the comparison meaningful.
        EXPECT_GT(hits, 50) << count;
    }
}

TEST(SegmentClip, ClipsToTheBoxOrReportsOutside)
{
    const ktVector boxMin = Point(0, 0, 0), boxMax = Point(1, 1, 1);
    // The end points are moved in place, so they must be set again before the next clip. Here p0
    // moves a quarter of the way, to x = 0, and p1 ends halfway, at x = 1.
    ktVector p0 = Point(-1, 0.5f, 0.5f), p1 = Point(3, 0.5f, 0.5f);
    ASSERT_TRUE(ktClipSegmentToBox(p0, p1, boxMin, boxMax));
    EXPECT_EQ(p0, Point(0, 0.5f, 0.5f));
    EXPECT_EQ(p1, Point(1, 0.5f, 0.5f));

    // Moves on one axis are seen by the next: the diagonal enters at x = 0, then y clips p1.
    p0 = Point(-1, -0.5f, 0.5f);
    p1 = Point(1, 1.5f, 0.5f);
    ASSERT_TRUE(ktClipSegmentToBox(p0, p1, boxMin, boxMax));
    EXPECT_EQ(p0.x, 0.0f);
    EXPECT_NEAR(p0.y, 0.5f, 1e-6f);
    EXPECT_NEAR(p1.x, 0.5f, 1e-6f);
    EXPECT_EQ(p1.y, 1.0f);

    // A segment lying in the face y = 1 counts as outside, just as the box test treats a parallel
    // segment on a face.
    ktVector inFace0 = Point(-1, 1, 0.5f), inFace1 = Point(2, 1, 0.5f);
    EXPECT_FALSE(ktClipSegmentToBox(inFace0, inFace1, boxMin, boxMax));
    ktVector away0 = Point(2, 0.5f, 0.5f), away1 = Point(3, 0.5f, 0.5f);
    EXPECT_FALSE(ktClipSegmentToBox(away0, away1, boxMin, boxMax));
}

TEST(SegmentClosestPoints, Cases)
{
    struct Case
    {
        const char* name;
        ktVector p0, p1, q0, q1, onFirst, onSecond;
    };
    // In the parallel case every point of the first segment is 1 away from the second, so the
    // expected pair fixes which of the equal answers is returned. The short skew case is the first
    // one scaled by 0.01: the squared lengths fall from 4 to 0.0004, and an absolute threshold on
    // them could take the crossing for a parallel pair.
    const Case cases[] = {
        {"skew cross", Point(-1, 0, 0), Point(1, 0, 0), Point(0.25f, -1, 1), Point(0.25f, 1, 1), Point(0.25f, 0, 0),
         Point(0.25f, 0, 1)},
        {"parallel: the start of the first", Point(0, 0, 0), Point(2, 0, 0), Point(-1, 1, 0), Point(3, 1, 0), Point(0, 0, 0),
         Point(0, 1, 0)},
        {"clamped at the ends", Point(0, 0, 0), Point(1, 0, 0), Point(2, 1, 0), Point(2, 3, 0), Point(1, 0, 0), Point(2, 1, 0)},
        {"second is a point", Point(0, 0, 0), Point(2, 0, 0), Point(0.5f, 1, 0), Point(0.5f, 1, 0), Point(0.5f, 0, 0),
         Point(0.5f, 1, 0)},
        {"first is a point", Point(0.5f, 1, 0), Point(0.5f, 1, 0), Point(0, 0, 0), Point(2, 0, 0), Point(0.5f, 1, 0),
         Point(0.5f, 0, 0)},
        // Short segments are judged by their angle, not their length.
        {"short skew cross", Point(-0.01f, 0, 0), Point(0.01f, 0, 0), Point(0.0025f, -0.01f, 0.01f),
         Point(0.0025f, 0.01f, 0.01f), Point(0.0025f, 0, 0), Point(0.0025f, 0, 0.01f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ktVector onFirst, onSecond;
        ktSegmentClosestPoints(c.p0, c.p1, c.q0, c.q1, onFirst, onSecond);
        for (int axis = 0; axis < 3; axis++)
        {
            EXPECT_NEAR(onFirst[axis], c.onFirst[axis], 1e-6f);
            EXPECT_NEAR(onSecond[axis], c.onSecond[axis], 1e-6f);
        }
    }
}

TEST(ClosestPointOnTriangle, InsideEdgeAndCorner)
{
    const ktVector v0 = Point(0, 0, 0), v1 = Point(1, 0, 0), v2 = Point(0, 1, 0), n = Point(0, 0, 1);
    EXPECT_EQ(ktClosestPointOnTriangle(Point(0.2f, 0.3f, 0.5f), v0, v1, v2, n), Point(0.2f, 0.3f, 0));
    EXPECT_EQ(ktClosestPointOnTriangle(Point(0.5f, -1, 0.1f), v0, v1, v2, n), Point(0.5f, 0, 0));
    // The point is past v1 along the bottom edge and also short of v1 along the hypotenuse, so
    // both edges clamp to that corner.
    EXPECT_EQ(ktClosestPointOnTriangle(Point(2, -0.5f, 0), v0, v1, v2, n), v1);
    EXPECT_EQ(ktClosestPointOnTriangle(Point(-1, -1, 0), v0, v1, v2, n), v0);
}

TEST(SegmentSphere, CrossingCases)
{
    struct Case
    {
        const char* name;
        ktVector p0, p1, centre;
        float radius, expected;
    };
    // The far case enters at x = 499, or 1499 / 2000 of the way. Its quadratic subtracts two terms
    // near 9e12 that differ by only 4e6, about four float steps at that size, so float arithmetic
    // would lose most of the digits. A tangent counts as a hit, and a zero-length segment is a
    // miss even inside the sphere, having no direction to leave along.
    const Case cases[] = {
        {"through", Point(-2, 0, 0), Point(2, 0, 0), Point(0, 0, 0), 1, 0.25f},
        {"from inside: the exit", Point(0, 0, 0), Point(2, 0, 0), Point(0, 0, 0), 1, 0.5f},
        {"behind", Point(2, 0, 0), Point(4, 0, 0), Point(0, 0, 0), 1, kRayMiss},
        {"short of it", Point(-4, 0, 0), Point(-2, 0, 0), Point(0, 0, 0), 1, kRayMiss},
        {"tangent", Point(-2, 1, 0), Point(2, 1, 0), Point(0, 0, 0), 1, 0.5f},
        {"misses", Point(-2, 1.5f, 0), Point(2, 1.5f, 0), Point(0, 0, 0), 1, kRayMiss},
        {"far away, in double", Point(-1000, 0, 0), Point(1000, 0, 0), Point(500, 0, 0), 1, 1499.0f / 2000.0f},
        {"zero length inside", Point(0.5f, 0, 0), Point(0.5f, 0, 0), Point(0, 0, 0), 1, kRayMiss},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ktSegmentSphereHit(c.p0, c.p1, c.centre, c.radius), c.expected, 1e-6f);
    }
}
