#include "bench/BenchHost.h"
#include "tolvax.h"

#include <benchmark/benchmark.h>

namespace
{
/// A chain of 100 bodies hanging from the world, each hinged about z to the one above, started
/// swinging; one step per iteration. The argument is the solver model (0 exact, n iterative).
void ChainOf100HingedBodiesPerStep(benchmark::State& state)
{
    constexpr int kLinks = 100;
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetSolverModel(world, int(state.range(0)));
    TolvaxCollision* link = TolvaxCreateSphere(world, 0.2f, 0, nullptr);
    const float pin[3] = {0.0f, 0.0f, 1.0f};
    const TolvaxBody* above = nullptr;
    for (int i = 0; i < kLinks; i++)
    {
        const float y = -0.5f * float(i + 1);
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.0f, y, 0.0f, 1};
        const TolvaxBody* body = TolvaxCreateBody(world, link, matrix);
        TolvaxBodySetMassMatrix___(body, 1.0f, 0.02f, 0.02f, 0.02f);
        TolvaxBodySetAutoSleep(body, 0);
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
        const float pivot[3] = {0.0f, y + 0.25f, 0.0f};
        TolvaxConstraintCreateHinge(world, pivot, pin, body, above);
        above = body;
    }
    TolvaxDestroyCollision(link);
    const float push[3] = {1.0f, 0.0f, 0.0f};
    TolvaxBodySetVelocity(above, push);

    for (auto _ : state)
        TolvaxUpdate(world, 1.0f / 60.0f);
    state.SetItemsProcessed(state.iterations());
    TolvaxDestroy(world);
}
// The step runs on the world's update thread, so the wall clock is the measure.
BENCHMARK(ChainOf100HingedBodiesPerStep)->Name("Joints/HingedChain100")->ArgName("solver")->Arg(0)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// A chain of light links (inertia 0.01) hanging from the world by ball joints with 30-degree cones,
/// released level so the stops keep hitting; one step per iteration. The argument is the link count.
/// The limited joints ask for the exact solver, so it runs under the default solver model.
void ChainOfConeLimitedBallsPerStep(benchmark::State& state)
{
    const int links = int(state.range(0));
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision* link = TolvaxCreateSphere(world, 0.05f, 0, nullptr);
    const float pin[3] = {1.0f, 0.0f, 0.0f};
    const TolvaxBody* parent = nullptr;
    for (int i = 0; i < links; i++)
    {
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i + 1), 0.0f, 0.0f, 1};
        const TolvaxBody* body = TolvaxCreateBody(world, link, matrix);
        TolvaxBodySetMassMatrix___(body, 1.0f, 0.01f, 0.01f, 0.01f);
        TolvaxBodySetAutoSleep(body, 0);
        TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
        const float pivot[3] = {float(i), 0.0f, 0.0f};
        TolvaxBallSetConeLimits(TolvaxConstraintCreateBall(world, pivot, body, parent), pin, 0.5235988f, 0.0f);
        parent = body;
    }
    TolvaxDestroyCollision(link);
    for (auto _ : state)
        TolvaxUpdate(world, 1.0f / 60.0f);
    state.SetItemsProcessed(state.iterations());
    TolvaxDestroy(world);
}
BENCHMARK(ChainOfConeLimitedBallsPerStep)->Name("Joints/ConeLimitedBallChain")->ArgName("links")->Arg(3)->Arg(10)->Arg(30)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
