#include "tolvax.h"
#include "SweepHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Two layers of the pyramid: 15 x 15 boxes of 2 m resting on a floor and 14 x 14 more, shifted by
// half a box, dropped onto them from a gap above. Once the upper layer has landed every box should
// stand still sideways; the program prints, per device and solver model, the largest sideways speed
// a box of each layer reached and how far the boxes drifted. The default scene is frictionless and
// nearly inelastic, so any sideways speed the landing gives a box stays with it.
//
//   tolvax_layer_drop [--gap 0.5] [--steps 90] [--friction 0] [--elasticity 0.01] [--model m] [--device d]
//                     [--continuous 1]
//
// --continuous 1 puts every box in continuous collision mode.
namespace
{
using sweep::Argument;

constexpr float kStep = 1.0f / 60.0f;
float gGravity = 9.8f;
constexpr int kWidth = 15;

struct Box
{
    const TolvaxBody* body;
    int layer;
    float x, z;
};

struct Outcome
{
    float fastest[2] = {0.0f, 0.0f};   // largest sideways speed by layer
    float drift = 0.0f;
};

Outcome Drop(int device, int model, float friction, float elasticity, float gap, int steps, bool continuous)
{
    TolvaxWorld* world = TolvaxCreate();
    TolvaxSetCurrentDevice(world, device);
    TolvaxSetSolverModel(world, model);
    // A static coefficient below 0.01 turns friction off.
    TolvaxMaterialSetDefaultFriction(world, 0, 0, friction, friction);
    TolvaxMaterialSetDefaultElasticity(world, 0, 0, elasticity);

    sweep::AddFloor(world);
    TolvaxCollision* cube = TolvaxCreateBox(world, 2.0f, 2.0f, 2.0f, 0, nullptr);
    std::vector<Box> boxes;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < kWidth - i; j++)
            for (int k = 0; k < kWidth - i; k++)
            {
                const float x = -15.0f + 2.0f * float(j) + float(i), z = -15.0f + 2.0f * float(k) + float(i);
                const TolvaxBody* body = sweep::AddCube(world, cube, x, 1.0f + (2.0f + gap) * float(i), z, continuous, &gGravity);
                boxes.push_back({body, i, x, z});
            }
    TolvaxDestroyCollision(cube);

    Outcome outcome;
    for (int n = 0; n < steps; n++)
    {
        TolvaxUpdate(world, kStep);
        for (const Box& box : boxes)
        {
            float v[3];
            TolvaxBodyGetVelocity(box.body, v);
            outcome.fastest[box.layer] = std::max(outcome.fastest[box.layer], std::hypot(v[0], v[2]));
        }
    }
    for (const Box& box : boxes)
    {
        float m[16];
        TolvaxBodyGetMatrix(box.body, m);
        outcome.drift = std::max(outcome.drift, std::hypot(m[12] - box.x, m[14] - box.z));
    }
    TolvaxDestroy(world);
    return outcome;
}

}

int main(int argc, char** argv)
{
    const float gap = std::max(Argument(argc, argv, "--gap", 0.5f), 0.0f);
    const int steps = std::max(int(Argument(argc, argv, "--steps", 90.0f)), 1);
    const float friction = std::max(Argument(argc, argv, "--friction", 0.0f), 0.0f);
    const float elasticity = Argument(argc, argv, "--elasticity", 0.01f);
    const int onlyModel = int(Argument(argc, argv, "--model", -1.0f));
    const int onlyDevice = int(Argument(argc, argv, "--device", -1.0f));
    const bool continuous = Argument(argc, argv, "--continuous", 0.0f) != 0.0f;

    TolvaxWorld* probe = TolvaxCreate();
    const int devices = TolvaxEnumrateDevices(probe);
    TolvaxDestroy(probe);

    std::printf("gap %.2f m, friction %.2f, elasticity %.2f, %d steps%s\n", gap, friction, elasticity, steps,
                continuous ? ", continuous collision" : "");
    std::printf("device  model  lower layer m/s  upper layer m/s  largest drift m\n");
    // Models 1, 5 and 13 give 8, 16 and 32 passes a sub-step; 0 is the exact solver.
    const std::vector<int> models = onlyModel >= 0 ? std::vector<int>{onlyModel} : std::vector<int>{1, 5, 13, 0};
    for (int model : models)
        for (int device = 0; device < devices; device++)
        {
            if (onlyDevice >= 0 && device != onlyDevice)
                continue;
            const Outcome outcome = Drop(device, model, friction, elasticity, gap, steps, continuous);
            std::printf("%-6s  %5d  %15.4f  %15.4f  %15.4f\n", device ? "simd" : "x87", model, outcome.fastest[0], outcome.fastest[1],
                        outcome.drift);
        }
    return 0;
}
