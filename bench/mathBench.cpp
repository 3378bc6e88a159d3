/*
 * Times three geometry kernels, each in a scalar and a SIMD form: transforming points, testing a
 * segment against boxes and testing segments against a polygon. The benchmark argument picks the
 * form, 0 for scalar and 1 for SIMD, and both work on the same seeded data. Rates are reported per
 * point, box or segment, so the two forms can be compared directly.
 */
#include "core/ktCpuFeatures.h"
#include "core/ktMatrix.h"
#include "core/ktQuaternion.h"
#include "core/ktRaySegment.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Built on the first call and shared from then on; later calls cost only the check that it exists.
const ktMatrix& SomeTransform()
{
    static const ktMatrix m(ktQuaternion(ktVector(0.0f, 0.6f, 0.8f, 0.0f), 0.7f), ktVector(1.0f, -2.0f, 3.0f, 1.0f));
    return m;
}

// Reseeded on each call, so a given count and range always yield the same values.
std::vector<float> RandomFloats(size_t count, float range)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-range, range);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// Boxes scattered around a ray through the origin so that about half of them are crossed.
struct BoxField
{
    // Parallel arrays: the same index in both gives one box.
    std::vector<ktVector> mins, maxs;
    BoxField()
    {
        const std::vector<float> centres = RandomFloats(3 * 1024, 4.0f);
        for (size_t i = 0; i < 1024; i++)
        {
            const ktVector c(centres[i * 3], centres[i * 3 + 1], centres[i * 3 + 2], 0.0f);
            // Boxes are 3 wide with centres within 4 of the origin on each axis, so none reaches
            // beyond 5.5.
            mins.push_back(c - ktVector(1.5f, 1.5f, 1.5f, 0.0f));
            maxs.push_back(c + ktVector(1.5f, 1.5f, 1.5f, 0.0f));
        }
    }
};

// One hexagon in the plane z = 0 and a fan of segments falling through it.
struct PolygonCase
{
    float vertices[18];
    int indices[6] = {0, 1, 2, 3, 4, 5};
    std::vector<ktRaySegment> rays;
    PolygonCase()
    {
        for (int i = 0; i < 6; i++)
        {
            // Steps of 60 degrees, counter-clockwise seen from +z, which agrees with the normal
            // passed in BM_RayPolygon. Corner 1 is (0.5, 0.866).
            const float angle = 3.14159265f * float(i) / 3.0f;
            vertices[i * 3] = std::cos(angle);
            vertices[i * 3 + 1] = std::sin(angle);
            vertices[i * 3 + 2] = 0.0f;
        }
        // Four values a segment: x and y of the start at z = 1, then of the end at z = -1. The
        // plane is crossed midway, so (1.2, 0) to (0.4, 0) passes through (0.8, 0), inside the
        // hexagon. The range exceeds the hexagon's radius of 1, so crossings can also miss.
        const std::vector<float> xy = RandomFloats(4 * 256, 1.2f);
        for (size_t i = 0; i < 256; i++)
            rays.emplace_back(ktVector(xy[i * 4], xy[i * 4 + 1], 1.0f, 0.0f), ktVector(xy[i * 4 + 2], xy[i * 4 + 3], -1.0f, 0.0f));
    }
};
}

static void BM_TransformPoints(benchmark::State& state)
{
    const std::vector<float> in = RandomFloats(4 * 1024, 10.0f);
    std::vector<float> out(in.size());
    const bool simd = state.range(0) != 0;
    for (auto _ : state)
    {
        if (simd)
            SomeTransform().TransformPointsSimd(out.data(), 16, in.data(), 16, 1024);
        else
            SomeTransform().TransformPoints(out.data(), 16, in.data(), 16, 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_TransformPoints)->Name("Math/TransformPoints")->ArgName("simd")->Arg(0)->Arg(1);

static void BM_RayBox(benchmark::State& state)
{
    // Static because the library may enter this function several times while it settles the
    // iteration count.
    static const BoxField field;
    // Both ends lie at least 8 out on each axis, beyond the field's 5.5, so no box contains an end
    // and a hit means a real crossing.
    const ktRaySegment ray(ktVector(-10.0f, -9.0f, -8.0f, 0.0f), ktVector(10.0f, 9.5f, 8.5f, 0.0f));
    const bool simd = state.range(0) != 0;
    for (auto _ : state)
    {
        int hits = 0;
        for (size_t i = 0; i < field.mins.size(); i++)
            hits += simd ? ray.OverlapsBoxSimd(field.mins[i], field.maxs[i]) : ray.OverlapsBox(field.mins[i], field.maxs[i]);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(field.mins.size()));
}
BENCHMARK(BM_RayBox)->Name("Math/RayBox")->ArgName("simd")->Arg(0)->Arg(1);

static void BM_RayPolygon(benchmark::State& state)
{
    static const PolygonCase polygon;
    const bool simd = state.range(0) != 0;
    // The SIMD polygon test needs SSE3, and running it on a processor without it could stop the
    // whole program. Returning here reports this case as skipped and leaves the others to run.
    if (simd && !ktCpuHasSse3())
    {
        state.SkipWithError("no SSE3");
        return;
    }
    const ktVector normal(0.0f, 0.0f, 1.0f, 0.0f);
    for (auto _ : state)
    {
        // Summing the results makes each test's outcome matter, so the compiler cannot drop the
        // calls.
        float sum = 0.0f;
        for (const ktRaySegment& ray : polygon.rays)
            sum += simd ? ray.HitPolygonSimd(normal, polygon.vertices, 12, polygon.indices, 6)
                        : ray.HitPolygon(normal, polygon.vertices, 12, polygon.indices, 6);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(polygon.rays.size()));
}
BENCHMARK(BM_RayPolygon)->Name("Math/RayPolygon")->ArgName("simd")->Arg(0)->Arg(1);
