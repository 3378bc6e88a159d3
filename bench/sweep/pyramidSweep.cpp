#include "tolvax.h"
#include "SweepHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// The 15-layer pyramid of 2 m boxes dropped onto a floor under a sweep of gravities, on both
// devices, with the default material and with friction 0.2: after 500 steps each run must keep
// its top box at 29 +- 0.5, every box on its layer and none more than 1 m from where it started
// sideways. Each run is a world of its own stepped without workers (the result does not depend
// on their count), so the runs share the host's threads.
//
//   tolvax_pyramid_sweep [--from 9.0] [--to 11.0] [--by 0.05] [--steps 500] [--threads 4]
//                        [--elasticity e] [--device d] [--model m] [--continuous 1]
//
// --model sets the solver model (the world's default when left out); --continuous 1 puts every
// box in continuous collision mode, so that the layers land at their time of impact instead of
// up to a step's travel deep in the layer below.
namespace
{
using sweep::Argument;

constexpr float kStep = 1.0f / 60.0f;
constexpr int kLayers = 15;
constexpr float kTopAtRest = 1.0f + 2.0f * float(kLayers - 1);
constexpr float kTopTolerance = 0.5f;
constexpr float kLayerTolerance = 0.5f;
constexpr float kMostDrift = 1.0f;

struct Run
{
    float gravity;
    int device;
    float friction;   // 0: the default material
};

struct Outcome
{
    float top = 0.0f;
    int offLayer = 0;
    int drifted = 0;
    float largestDrift = 0.0f;
    bool Passes() const
    {
        return std::fabs(top - kTopAtRest) <= kTopTolerance && offLayer == 0 && drifted == 0;
    }
};

struct Body
{
    const TolvaxBody* body;
    int layer;
    float x, z;
};

Outcome Simulate(const Run& run, int steps, float elasticity, int model, bool continuous)
{
    float gravity = run.gravity;
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetCurrentDevice(world, run.device);
    if (model >= 0)
        TolvaxSetSolverModel(world, model);
    if (run.friction > 0.0f)
        TolvaxMaterialSetDefaultFriction(world, 0, 0, run.friction, run.friction);
    if (elasticity >= 0.0f)
        TolvaxMaterialSetDefaultElasticity(world, 0, 0, elasticity);

    sweep::AddFloor(world);

    // Each layer one box narrower on every side every second layer and offset by half a box on
    // the odd ones, half a metre above the layer below at the start.
    TolvaxCollision* cube = TolvaxCreateBox(world, 2.0f, 2.0f, 2.0f, 0, nullptr);
    std::vector<Body> boxes;
    for (int i = 0; i < kLayers; i++)
    {
        const float offset = (i % 2) ? 1.0f : 0.0f;
        for (int j = i / 2; j < kLayers - (i + 1) / 2; j++)
            for (int k = i / 2; k < kLayers - (i + 1) / 2; k++)
            {
                const float x = -15.0f + 2.0f * float(j) + offset, z = -15.0f + 2.0f * float(k) + offset;
                const TolvaxBody* body = sweep::AddCube(world, cube, x, 1.0f + 2.5f * float(i), z, continuous, &gravity);
                boxes.push_back({body, i, x, z});
            }
    }
    TolvaxDestroyCollision(cube);

    for (int n = 0; n < steps; n++)
        TolvaxUpdate(world, kStep);

    Outcome outcome;
    for (const Body& box : boxes)
    {
        float m[16];
        TolvaxBodyGetMatrix(box.body, m);
        if (std::fabs(m[13] - (1.0f + 2.0f * float(box.layer))) > kLayerTolerance)
            outcome.offLayer++;
        const float drift = std::hypot(m[12] - box.x, m[14] - box.z);
        outcome.largestDrift = std::max(outcome.largestDrift, drift);
        if (drift > kMostDrift)
            outcome.drifted++;
    }
    float top[16];
    TolvaxBodyGetMatrix(boxes.back().body, top);
    outcome.top = top[13];
    TolvaxDestroy(world);
    return outcome;
}

}

int main(int argc, char** argv)
{
    const float from = Argument(argc, argv, "--from", 9.0f);
    const float to = Argument(argc, argv, "--to", 11.0f);
    const float by = std::max(Argument(argc, argv, "--by", 0.05f), 0.001f);
    const int steps = std::max(int(Argument(argc, argv, "--steps", 500.0f)), 0);
    const int threads = std::clamp(int(Argument(argc, argv, "--threads", 4.0f)), 1, 64);
    const float elasticity = Argument(argc, argv, "--elasticity", -1.0f);
    const int onlyDevice = int(Argument(argc, argv, "--device", -1.0f));
    const int model = int(Argument(argc, argv, "--model", -1.0f));
    const bool continuous = Argument(argc, argv, "--continuous", 0.0f) != 0.0f;

    TolvaxWorld* probe = TolvaxCreate();
    const int devices = TolvaxEnumrateDevices(probe);
    TolvaxDestroy(probe);

    std::vector<Run> runs;
    // Counted in whole steps so that the last gravity is not lost to rounding.
    const int count = int(std::lround((to - from) / by)) + 1;
    for (int g = 0; g < count; g++)
        for (int device = 0; device < devices; device++)
            for (float friction : {0.0f, 0.2f})
                if (onlyDevice < 0 || device == onlyDevice)
                    runs.push_back({from + by * float(g), device, friction});

    std::vector<Outcome> outcomes(runs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&]() {
            for (size_t i = next++; i < runs.size(); i = next++)
                outcomes[i] = Simulate(runs[i], steps, elasticity, model, continuous);
        });
    for (std::thread& thread : pool)
        thread.join();

    std::printf("%d steps, solver model %s, elasticity %s%s; pass: top box at %.1f +- %.1f, no box off its layer, none over %.1f m sideways\n",
                steps, model >= 0 ? std::to_string(model).c_str() : "default",
                elasticity >= 0.0f ? std::to_string(elasticity).c_str() : "default",
                continuous ? ", continuous collision" : "", kTopAtRest, kTopTolerance, kMostDrift);
    std::printf("gravity  device  material       top y   off layer  drifted  largest drift  result\n");
    int failures = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < runs.size(); i++)
    {
        const Run& run = runs[i];
        const Outcome& outcome = outcomes[i];
        failures += outcome.Passes() ? 0 : 1;
        largest = std::max(largest, outcome.largestDrift);
        std::printf("%7.2f  %-6s  %-13s  %6.3f  %9d  %7d  %13.3f  %s\n", run.gravity, run.device ? "simd" : "x87",
                    run.friction > 0.0f ? "friction 0.2" : "default", outcome.top, outcome.offLayer, outcome.drifted,
                    outcome.largestDrift, outcome.Passes() ? "stands" : "FAILS");
    }
    std::printf("%d of %zu runs fail; largest drift %.3f m\n", failures, runs.size(), largest);
    return failures ? 1 : 0;
}
