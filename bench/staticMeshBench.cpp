#include "bench/BenchHost.h"
#include "tolvax.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

// Bodies on a static mesh: 1000 mixed bodies dropped on a rolling terrain (a tree collision, or
// the same surface as a height field) and stepped 600 times on 1, 4 and 15 workers, with parallel
// solving off and on, and ray casts against the same terrain on both devices. The bodies settle
// into piles that touch, so most of them end in one island, which only parallel solving spreads
// over the workers. The step benchmark reports how many bodies ended below or off the terrain
// and whether the final positions equal the single-worker run's bit for bit, and the milliseconds
// a step spends in each phase by the world's tick counters (collision pass with its force wave,
// island building, island solving, the whole dynamics pass).
namespace
{
constexpr float kStep = 1.0f / 60.0f;
constexpr int kSteps = 600;
constexpr int kCells = 64;
constexpr float kCellSize = 2.0f;

float TerrainHeight(float x, float z)
{
    return 2.5f * std::sin(0.09f * x) * std::cos(0.07f * z) + 1.0f * std::sin(0.21f * z + 0.5f);
}

/// The 64 x 64 cell terrain of 2 m cells, two triangles a cell.
TolvaxCollision* CreateTerrain(const TolvaxWorld* world)
{
    TolvaxCollision* tree = TolvaxCreateTreeCollision(world, 0);
    TolvaxTreeCollisionBeginBuild(tree);
    auto point = [](int i, int j, float* out) {
        const float x = (float(i) - 0.5f * kCells) * kCellSize, z = (float(j) - 0.5f * kCells) * kCellSize;
        out[0] = x, out[1] = TerrainHeight(x, z), out[2] = z;
    };
    for (int i = 0; i < kCells; i++)
        for (int j = 0; j < kCells; j++)
        {
            float a[3], b[3], c[3], d[3];
            point(i, j, a), point(i, j + 1, b), point(i + 1, j + 1, c), point(i + 1, j, d);
            const float first[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
            const float second[9] = {a[0], a[1], a[2], c[0], c[1], c[2], d[0], d[1], d[2]};
            TolvaxTreeCollisionAddFace(tree, 3, first, 12, 1);
            TolvaxTreeCollisionAddFace(tree, 3, second, 12, 1);
        }
    TolvaxTreeCollisionEndBuild(tree, 0);
    return tree;
}

/// The same terrain as a height field of 65 x 65 samples, 2 m apart, moved to the tree's place.
TolvaxCollision* CreateHeightFieldTerrain(const TolvaxWorld* world)
{
    constexpr int kSamples = kCells + 1;
    std::vector<float> elevations;
    for (int j = 0; j < kSamples; j++)
        for (int i = 0; i < kSamples; i++)
            elevations.push_back(TerrainHeight((float(i) - 0.5f * kCells) * kCellSize, (float(j) - 0.5f * kCells) * kCellSize));
    TolvaxCollision* field = TolvaxCreateHeightFieldCollision(world, kSamples, kSamples, 0, elevations.data(), nullptr, kCellSize, 0);
    const float offset = -0.5f * kCells * kCellSize;
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, offset, 0, offset, 1};
    TolvaxCollisionSetMatrix(field, matrix);
    return field;
}

/// Argument 0 builds the tree collision, 1 the height field.
TolvaxCollision* CreateTerrain(const TolvaxWorld* world, int64_t kind)
{
    return kind == 0 ? CreateTerrain(world) : CreateHeightFieldTerrain(world);
}

/// The terrain's surface height under (x, z), or NAN off the terrain.
float SurfaceUnder(const TolvaxCollision* terrain, float x, float z)
{
    const float p0[3] = {x, 100.0f, z}, p1[3] = {x, -100.0f, z};
    float normal[3];
    long long attribute;
    const float t = TolvaxCollisionRayCast(terrain, p0, p1, normal, &attribute);
    return t <= 1.0f ? 100.0f - 200.0f * t : NAN;
}

struct Scene
{
    TolvaxWorld* world;
    TolvaxCollision* terrain;
    std::vector<const TolvaxBody*> bodies;
};

Scene BuildScene(int workers, int64_t kind, int parallel)
{
    Scene scene;
    scene.world = TolvaxCreate();
    TolvaxSetThreadsCount(scene.world, workers);
    TolvaxSetMultiThreadSolverOnSingleIsland(scene.world, parallel);
    TolvaxSetPerformanceClock(scene.world, TenthsOfMicroseconds);
    scene.terrain = CreateTerrain(scene.world, kind);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    TolvaxCreateBody(scene.world, scene.terrain, identity);
    const float hull[8 * 3] = {-0.4f, -0.3f, -0.35f, 0.4f, -0.3f, -0.3f, 0.35f, 0.3f, -0.4f, -0.3f, 0.35f, -0.3f,
                               -0.3f, -0.35f, 0.4f, 0.4f, -0.4f, 0.3f, 0.3f, 0.4f, 0.35f, -0.4f, 0.3f, 0.4f};
    TolvaxCollision* shapes[4] = {TolvaxCreateBox(scene.world, 0.8f, 0.8f, 0.8f, 0, nullptr),
                                  TolvaxCreateSphere(scene.world, 0.4f, 0, nullptr),
                                  TolvaxCreateCapsule(scene.world, 0.3f, 0.6f, 0, nullptr),
                                  TolvaxCreateConvexHull(scene.world, 8, hull, 12, 0.0f, 0, nullptr)};
    // 10 x 10 columns of 10, 2.5 m apart, the lowest 3 m above the terrain.
    int n = 0;
    for (int i = 0; i < 10; i++)
        for (int k = 0; k < 10; k++)
            for (int j = 0; j < 10; j++, n++)
            {
                const float x = -12.0f + 2.5f * float(i), z = -12.0f + 2.5f * float(k);
                const float y = TerrainHeight(x, z) + 3.0f + 2.5f * float(j);
                const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
                const TolvaxCollision* shape = shapes[n % 4];
                const TolvaxBody* body = AddFallingBody(scene.world, shape, matrix);
                scene.bodies.push_back(body);
            }
    for (TolvaxCollision* shape : shapes)
        TolvaxDestroyCollision(shape);
    return scene;
}

std::vector<float> Positions(const Scene& scene)
{
    std::vector<float> positions;
    for (const TolvaxBody* body : scene.bodies)
    {
        float m[16];
        TolvaxBodyGetMatrix(body, m);
        positions.insert(positions.end(), m + 12, m + 15);
    }
    return positions;
}

/// 600 steps of the 1000 bodies; the arguments are the worker count, the terrain's kind and
/// parallel solving.
void BodiesOnTerrain(benchmark::State& state)
{
    static std::vector<float> singleWorker[2][2];
    std::vector<float> positions;
    int below = 0, off = 0;
    PhaseTicks ticks;
    for (auto _ : state)
    {
        state.PauseTiming();
        Scene scene = BuildScene(int(state.range(0)), state.range(1), int(state.range(2)));
        state.ResumeTiming();
        ticks = PhaseTicks();
        for (int n = 0; n < kSteps; n++)
        {
            TolvaxUpdate(scene.world, kStep);
            ticks.Add(scene.world);
        }
        state.PauseTiming();
        positions = Positions(scene);
        below = off = 0;
        for (size_t i = 0; i < positions.size(); i += 3)
        {
            const float surface = SurfaceUnder(scene.terrain, positions[i], positions[i + 2]);
            if (std::isnan(surface))
                off++;
            else if (!(positions[i + 1] > surface))
                below++;
        }
        TolvaxDestroyCollision(scene.terrain);
        TolvaxDestroy(scene.world);
        state.ResumeTiming();
    }
    std::vector<float>& reference = singleWorker[state.range(1) != 0][state.range(2) != 0];
    if (state.range(0) == 1)
        reference = positions;
    state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * double(state.iterations()), benchmark::Counter::kIsRate);
    ticks.Report(state, kSteps);
    state.counters["below"] = below;
    state.counters["off_terrain"] = off;
    state.counters["same_as_1_worker"] =
        reference.size() == positions.size() && std::memcmp(reference.data(), positions.data(), positions.size() * sizeof(float)) == 0;
}

/// Random downward rays over the terrain; the arguments are the device (0 scalar, 1 SIMD) and the terrain's kind.
void RaysOnTerrain(benchmark::State& state)
{
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetCurrentDevice(world, int(state.range(0)));
    TolvaxCollision* terrain = CreateTerrain(world, state.range(1));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-60.0f, 60.0f), tilt(-10.0f, 10.0f);
    std::vector<float> rays;
    for (int i = 0; i < 4096; i++)
    {
        const float x = across(random), z = across(random);
        rays.insert(rays.end(), {x, 20.0f, z, x + tilt(random), -20.0f, z + tilt(random)});
    }
    size_t next = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        float normal[3];
        long long attribute;
        sum += TolvaxCollisionRayCast(terrain, &rays[next], &rays[next + 3], normal, &attribute);
        next = (next + 6) % rays.size();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["rays_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    TolvaxDestroyCollision(terrain);
    TolvaxDestroy(world);
}
}

BENCHMARK(BodiesOnTerrain)
    ->Name("StaticMesh/BodiesOnTerrain")
    ->ArgNames({"workers", "heightfield", "parallel"})
    ->ArgsProduct({{1, 4, 15}, {0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(RaysOnTerrain)->Name("StaticMesh/RaysOnTerrain")->ArgNames({"device", "heightfield"})->ArgsProduct({{0, 1}, {0, 1}});
