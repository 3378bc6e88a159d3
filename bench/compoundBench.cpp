#include "bench/BenchHost.h"
#include "tolvax.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

// Compound bodies: 400 dumbbells (two spheres on a capsule) and tripods (three boxes) dropped in
// columns onto a box floor, a static scene of 900 floor tiles or a tree collision, stepped 300
// times on 1 and 4 workers. Reports steps per second, how many bodies ended below the floor and
// whether the final positions equal the single-worker run's bit for bit.
namespace
{
constexpr float kStep = 1.0f / 60.0f;
constexpr int kSteps = 300;

void Place(float* m, float x, float y, float z)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    std::memcpy(m, identity, sizeof(identity));
}

/// A compound of the pieces, which it copies; the pieces are released.
TolvaxCollision* Assemble(const TolvaxWorld* world, std::vector<TolvaxCollision*> pieces)
{
    TolvaxCollision* compound = TolvaxCreateCompoundCollision(world, 0);
    for (TolvaxCollision* piece : pieces)
    {
        TolvaxCompoundCollisionAddSubCollision(compound, piece);
        TolvaxDestroyCollision(piece);
    }
    TolvaxCompoundCollisionEndAddRemove(compound);
    return compound;
}

/// Argument 0: a 60 m box floor; 1: a scene of 30 x 30 two-metre tiles, tops at y = 0; 2: a
/// tree collision of the same 60 m square in 1800 triangles.
TolvaxCollision* CreateGround(const TolvaxWorld* world, int64_t kind)
{
    float m[16];
    if (kind == 0)
    {
        Place(m, 0, -0.5f, 0);
        return TolvaxCreateBox(world, 60, 1, 60, 0, m);
    }
    if (kind == 2)
    {
        TolvaxCollision* tree = TolvaxCreateTreeCollision(world, 0);
        TolvaxTreeCollisionBeginBuild(tree);
        for (int i = 0; i < 30; i++)
            for (int k = 0; k < 30; k++)
            {
                const float x0 = 2.0f * float(i) - 30.0f, z0 = 2.0f * float(k) - 30.0f, x1 = x0 + 2.0f, z1 = z0 + 2.0f;
                const float first[9] = {x0, 0, z0, x0, 0, z1, x1, 0, z1}, second[9] = {x0, 0, z0, x1, 0, z1, x1, 0, z0};
                TolvaxTreeCollisionAddFace(tree, 3, first, 12, 0);
                TolvaxTreeCollisionAddFace(tree, 3, second, 12, 0);
            }
        TolvaxTreeCollisionEndBuild(tree, 0);
        return tree;
    }
    TolvaxCollision* scene = TolvaxCreateSceneCollision(world, 0);
    for (int i = 0; i < 30; i++)
        for (int k = 0; k < 30; k++)
        {
            Place(m, 2.0f * float(i) - 29.0f, -0.5f, 2.0f * float(k) - 29.0f);
            TolvaxCollision* tile = TolvaxCreateBox(world, 2, 1, 2, 0, m);
            TolvaxSceneCollisionAddSubCollision(scene, tile);
            TolvaxDestroyCollision(tile);
        }
    TolvaxSceneCollisionEndAddRemove(scene);
    return scene;
}

struct Pile
{
    TolvaxWorld* world;
    std::vector<const TolvaxBody*> bodies;
};

Pile BuildPile(int workers, int64_t ground)
{
    Pile pile;
    pile.world = TolvaxCreate();
    TolvaxSetThreadsCount(pile.world, workers);
    TolvaxCollision* floor = CreateGround(pile.world, ground);
    float m[16];
    Place(m, 0, 0, 0);
    TolvaxCreateBody(pile.world, floor, m);
    TolvaxDestroyCollision(floor);

    float left[16], right[16], a[16], b[16], c[16];
    Place(left, -0.6f, 0, 0), Place(right, 0.6f, 0, 0);
    Place(a, 0.4f, 0, 0), Place(b, -0.2f, 0, 0.35f), Place(c, -0.2f, 0, -0.35f);
    TolvaxCollision* shapes[2] = {
        Assemble(pile.world, {TolvaxCreateSphere(pile.world, 0.3f, 0, left), TolvaxCreateSphere(pile.world, 0.3f, 0, right),
                              TolvaxCreateCapsule(pile.world, 0.1f, 1.2f, 0, nullptr)}),
        Assemble(pile.world, {TolvaxCreateBox(pile.world, 0.4f, 0.4f, 0.4f, 0, a), TolvaxCreateBox(pile.world, 0.4f, 0.4f, 0.4f, 0, b),
                              TolvaxCreateBox(pile.world, 0.4f, 0.4f, 0.4f, 0, c)})};
    // 8 x 10 columns of 5, 2.5 m apart, the lowest 1 m above the ground.
    int n = 0;
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 10; k++)
            for (int j = 0; j < 5; j++, n++)
            {
                Place(m, -10.0f + 2.5f * float(i), 1.0f + 1.5f * float(j), -12.0f + 2.5f * float(k));
                const TolvaxCollision* shape = shapes[n % 2];
                const TolvaxBody* body = AddFallingBody(pile.world, shape, m);
                pile.bodies.push_back(body);
            }
    for (TolvaxCollision* shape : shapes)
        TolvaxDestroyCollision(shape);
    return pile;
}

/// 300 steps of the 400 compound bodies; the arguments are the worker count and the ground's kind.
void CompoundsOnGround(benchmark::State& state)
{
    static std::vector<float> singleWorker[3];
    std::vector<float> positions;
    int below = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        Pile pile = BuildPile(int(state.range(0)), state.range(1));
        state.ResumeTiming();
        for (int n = 0; n < kSteps; n++)
            TolvaxUpdate(pile.world, kStep);
        state.PauseTiming();
        positions.clear();
        below = 0;
        for (const TolvaxBody* body : pile.bodies)
        {
            float m[16];
            TolvaxBodyGetMatrix(body, m);
            positions.insert(positions.end(), m + 12, m + 15);
            below += m[13] < 0.0f;
        }
        TolvaxDestroy(pile.world);
        state.ResumeTiming();
    }
    std::vector<float>& reference = singleWorker[state.range(1)];
    if (state.range(0) == 1)
        reference = positions;
    state.counters["steps_per_s"] = benchmark::Counter(double(kSteps) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["below"] = below;
    state.counters["same_as_1_worker"] =
        reference.size() == positions.size() && std::memcmp(reference.data(), positions.data(), positions.size() * sizeof(float)) == 0;
}
}

BENCHMARK(CompoundsOnGround)
    ->ArgsProduct({{1, 4}, {0, 1, 2}})
    ->ArgNames({"workers", "ground"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
