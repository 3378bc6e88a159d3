#pragma once

#include "tolvax.h"

// What the benchmarks' hosts share.

/// The force callback of the benchmarks' falling bodies: their weight under g = 10 m/s^2.
inline void ApplyGravity(const TolvaxBody* body, float, int)
{
    float mass, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    const float weight[3] = {0.0f, -10.0f * mass, 0.0f};
    TolvaxBodySetForce(body, weight);
}

/// A falling body of mass 1 (inertia from the shape) at the matrix, pulled by ApplyGravity.
inline const TolvaxBody* AddFallingBody(const TolvaxWorld* world, const TolvaxCollision* shape, const float* matrix)
{
    const TolvaxBody* body = TolvaxCreateBody(world, shape, matrix);
    TolvaxBodySetMassProperties(body, 1.0f, shape);
    TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    return body;
}
