/*
 * Times two ways of turning polygons into convex faces: merging the triangles of a flat grid in an
 * edge graph, and building a face soup from non-convex stars. The input coordinates are prepared
 * before the clock starts, while the graph or builder is made, filled and finished anew in each
 * iteration, so its set-up is part of the time.
 */
#include "core/ktEdgeGraph.h"
#include "core/ktFaceSoupBuilder.h"
#include "core/ktMatrix.h"
#include "core/ktMemoryAllocator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
/// The convex merge of a flat n x n grid of triangulated squares.
void BM_MergeIntoConvexFaces(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<double> positions;
    // Row by row with n + 1 points a row, the order on which the index formula below depends.
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++)
            positions.insert(positions.end(), {double(i), double(j), 0.0});
    ktMemoryAllocator allocator;
    for (auto _ : state)
    {
        ktEdgeGraph graph(&allocator);
        for (int j = 0; j < n; j++)
        {
            for (int i = 0; i < n; i++)
            {
                // The square's corner of lowest i and j. With n = 16, the first square of the
                // second row has v = 17 and the other corners 18, 35 and 34.
                const int32_t v = j * (n + 1) + i;
                const int32_t lower[3] = {v, v + 1, v + n + 2};
                // Winds the same way as the lower triangle, so the two run along their common
                // diagonal in opposite directions.
                const int32_t upper[3] = {v, v + n + 2, v + n + 1};
                graph.AddFace(3, lower);
                graph.AddFace(3, upper);
            }
        }
        graph.EndFace();
        graph.MergeIntoConvexFaces(positions.data(), int(3 * sizeof(double)), nullptr);
        benchmark::DoNotOptimize(graph.GetEdgeCount());
        graph.RemoveAllEdges();
    }
    // Items are the triangles put in: 512 an iteration for a side of 16.
    state.SetItemsProcessed(state.iterations() * 2 * n * n);
}
BENCHMARK(BM_MergeIntoConvexFaces)->Name("FaceSoup/MergeGrid")->ArgName("side")->Arg(16)->Arg(64);

/// The tree collision's build path: one non-convex polygon (a 16-point star) a call.
void BM_FaceSoupBuilderStars(benchmark::State& state)
{
    const int stars = int(state.range(0));
    std::vector<float> star;
    for (int i = 0; i < 16; i++)
    {
        // Alternating radii make the inner corners reflex, so the polygon has eight points and is
        // not convex. The angle step is a sixteenth of a turn.
        const double radius = i % 2 ? 1.0 : 0.5;
        star.insert(star.end(), {float(radius * std::cos(0.39269908169872414 * i)), float(radius * std::sin(0.39269908169872414 * i)), 0.0f});
    }
    std::vector<int32_t> indices;
    for (int i = 0; i < 16; i++)
        indices.push_back(i);
    const int count = 16;
    ktMemoryAllocator allocator;
    for (auto _ : state)
    {
        ktFaceSoupBuilder builder(&allocator);
        builder.BeginBuild();
        for (int s = 0; s < stars; s++)
        {
            // Stars stand 3 apart along x and reach at most 1 from their centres, so neighbours
            // never touch. The copy is inside the timed loop.
            std::vector<float> placed = star;
            for (size_t k = 0; k < placed.size(); k += 3)
                placed[k] += float(3 * s);
            builder.AddFaces(placed.data(), count, 12, 1, &count, indices.data(), &s, ktIdentityMatrix());
        }
        builder.EndBuild(false);
        benchmark::DoNotOptimize(builder.GetFaceCount());
    }
    state.SetItemsProcessed(state.iterations() * stars);
}
BENCHMARK(BM_FaceSoupBuilderStars)->Name("FaceSoup/BuildStars")->ArgName("stars")->Arg(1000);
}
