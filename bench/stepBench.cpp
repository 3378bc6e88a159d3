#include "bench/BenchHost.h"
#include "tolvax.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

// Whole steps of stacking scenes through the C interface, on 1, 4 and 15 worker threads with
// parallel solving off and on, on the scalar device (0) and the SIMD one (1). The scene is built
// outside the timed loop; each iteration runs all of its steps. The bodies must end bit for bit
// where the 1-worker run left them.
namespace
{
constexpr float kStep = 1.0f / 60.0f;
constexpr int kSteps = 500;

/// A world with a static 100 x 2 x 100 floor whose top face is y = 0, on the workers and the
/// device, with parallel solving on or off.
TolvaxWorld* CreateFloorWorld(int threads, int parallel, int device)
{
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetCurrentDevice(world, device);
    TolvaxSetThreadsCount(world, threads);
    TolvaxSetMultiThreadSolverOnSingleIsland(world, parallel);
    TolvaxCollision* slab = TolvaxCreateBox(world, 100.0f, 2.0f, 100.0f, 0, nullptr);
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.0f, -1.0f, 0.0f, 1};
    TolvaxCreateBody(world, slab, matrix);
    TolvaxDestroyCollision(slab);
    return world;
}

const TolvaxBody* AddBox(const TolvaxWorld* world, const TolvaxCollision* shape, float x, float y, float z, int autoSleep)
{
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    const TolvaxBody* body = AddFallingBody(world, shape, matrix);
    TolvaxBodySetAutoSleep(body, autoSleep);
    return body;
}

/// The bodies' matrices after a run, per scene, parallel setting and device, from the first worker
/// count run: every later count must end bit for bit the same.
std::map<std::tuple<int, int, int>, std::vector<float>> gFirstRun;

/// 1 when the bodies' matrices equal those of the first run of the scene, setting and device, else 0.
double SameAsFirstRun(int scene, const benchmark::State& state, const std::vector<const TolvaxBody*>& bodies)
{
    std::vector<float> matrices(16 * bodies.size());
    for (size_t b = 0; b < bodies.size(); b++)
        TolvaxBodyGetMatrix(bodies[b], &matrices[16 * b]);
    const auto [entry, first] = gFirstRun.emplace(std::make_tuple(scene, int(state.range(1)), int(state.range(2))), matrices);
    return (first || entry->second == matrices) ? 1.0 : 0.0;
}

float Height(const TolvaxBody* body)
{
    float matrix[16];
    TolvaxBodyGetMatrix(body, matrix);
    return matrix[13];
}

/// The pyramid of 2 m boxes in 15 layers, each layer one box narrower on every side every
/// second layer and offset by half a box on the odd ones; returns the boxes, the top one last.
std::vector<const TolvaxBody*> BuildPyramid(const TolvaxWorld* world)
{
    constexpr int kLayers = 15;
    TolvaxCollision* shape = TolvaxCreateBox(world, 2.0f, 2.0f, 2.0f, 0, nullptr);
    std::vector<const TolvaxBody*> boxes;
    for (int i = 0; i < kLayers; i++)
    {
        const float offset = (i % 2) ? 1.0f : 0.0f;
        for (int j = i / 2; j < kLayers - (i + 1) / 2; j++)
            for (int k = i / 2; k < kLayers - (i + 1) / 2; k++)
                boxes.push_back(AddBox(world, shape, -15.0f + 2.0f * float(j) + offset, 1.0f + 2.5f * float(i),
                                       -15.0f + 2.0f * float(k) + offset, 0));
    }
    TolvaxDestroyCollision(shape);
    return boxes;
}

/// 500 steps of the pyramid, auto-sleep off. The arguments are the worker count, parallel solving and the device.
void Pyramid(benchmark::State& state)
{
    float top = 0.0f;
    double same = 1.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        TolvaxWorld* world = CreateFloorWorld(int(state.range(0)), int(state.range(1)), int(state.range(2)));
        const std::vector<const TolvaxBody*> boxes = BuildPyramid(world);
        state.ResumeTiming();
        for (int n = 0; n < kSteps; n++)
            TolvaxUpdate(world, kStep);
        state.PauseTiming();
        top = Height(boxes.back());
        same = std::min(same, SameAsFirstRun(0, state, boxes));
        TolvaxDestroy(world);
        state.ResumeTiming();
    }
    state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["top_y"] = top;
    state.counters["same_as_1_worker"] = same;
}

/// 20 x 20 x 5 unit boxes dropped from a grid 1.5 m apart onto the floor, 500 steps.
void Boxes(benchmark::State& state)
{
    double same = 1.0;
    PhaseTicks ticks;
    for (auto _ : state)
    {
        state.PauseTiming();
        TolvaxWorld* world = CreateFloorWorld(int(state.range(0)), int(state.range(1)), int(state.range(2)));
        TolvaxSetPerformanceClock(world, TenthsOfMicroseconds);
        TolvaxCollision* shape = TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, nullptr);
        std::vector<const TolvaxBody*> boxes;
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 5; j++)
                for (int k = 0; k < 20; k++)
                    boxes.push_back(AddBox(world, shape, -14.25f + 1.5f * float(i), 1.0f + 1.5f * float(j), -14.25f + 1.5f * float(k), 1));
        TolvaxDestroyCollision(shape);
        state.ResumeTiming();
        ticks = PhaseTicks();
        for (int n = 0; n < kSteps; n++)
        {
            TolvaxUpdate(world, kStep);
            ticks.Add(world);
        }
        state.PauseTiming();
        same = std::min(same, SameAsFirstRun(1, state, boxes));
        TolvaxDestroy(world);
        state.ResumeTiming();
    }
    state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * double(state.iterations()), benchmark::Counter::kIsRate);
    ticks.Report(state, kSteps);
    state.counters["same_as_1_worker"] = same;
}
}

// The steps run on the world's update thread and its workers, so the wall clock is the measure.
BENCHMARK(Pyramid)->Name("Step/Pyramid")->ArgNames({"workers", "parallel", "device"})->ArgsProduct({{1, 4, 15}, {0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Boxes)->Name("Step/Boxes")->ArgNames({"workers", "parallel", "device"})->ArgsProduct({{1, 4, 15}, {0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
