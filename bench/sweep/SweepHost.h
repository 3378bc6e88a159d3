#pragma once

#include "tolvax.h"

#include <cstdlib>
#include <cstring>

// What the sweep programs' hosts share.
namespace sweep
{
/// The weight under the gravity the body's user data points at: the callbacks run on the world's
/// own threads, and runs of different gravities step at once.
inline void ApplyGravity(const TolvaxBody* body, float, int)
{
    float mass, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    const float gravity = *static_cast<const float*>(TolvaxBodyGetUserData(body));
    const float weight[3] = {0.0f, -gravity * mass, 0.0f};
    TolvaxBodySetForce(body, weight);
}

/// The static floor of the sweeps: a 100 m square slab 2 m thick whose top face is y = 0.
inline void AddFloor(TolvaxWorld* world)
{
    TolvaxCollision* slab = TolvaxCreateBox(world, 100.0f, 2.0f, 100.0f, 0, nullptr);
    const float floor[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.0f, -1.0f, 0.0f, 1};
    TolvaxCreateBody(world, slab, floor);
    TolvaxDestroyCollision(slab);
}

/// A 2 m cube of 1 kg placed unturned at the position, kept awake and weighed under the gravity
/// it points at, in continuous collision mode when asked.
inline const TolvaxBody* AddCube(TolvaxWorld* world, const TolvaxCollision* cube, float x, float y, float z, bool continuous,
                                 float* gravity)
{
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    const TolvaxBody* body = TolvaxCreateBody(world, cube, matrix);
    TolvaxBodySetMassProperties(body, 1.0f, cube);
    TolvaxBodySetAutoSleep(body, 0);
    TolvaxBodySetContinuousCollisionMode(body, continuous ? 1 : 0);
    TolvaxBodySetUserData(body, gravity);
    TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    return body;
}

/// The value after the option's name on the command line, or otherwise when it is not there.
inline float Argument(int argc, char** argv, const char* name, float otherwise)
{
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0)
            return float(std::atof(argv[i + 1]));
    return otherwise;
}
}
