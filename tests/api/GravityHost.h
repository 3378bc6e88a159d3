#pragma once

#include "tolvax.h"

// The force callback most host tests give their bodies: their weight under g = 10 m/s^2.
namespace gravity_host
{
inline constexpr float kStep = 1.0f / 60.0f;
inline constexpr float kGravity = 10.0f;

inline void ApplyGravity(const TolvaxBody* body, float, int)
{
    float mass, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    const float weight[3] = {0.0f, -kGravity * mass, 0.0f};
    TolvaxBodySetForce(body, weight);
}
}
