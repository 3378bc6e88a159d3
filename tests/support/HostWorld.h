#pragma once

#include "tests/support/HostHandles.h"
#include "tolvax.h"

#include <cmath>
#include <vector>

// What host tests do to a world of falling bodies: place them, pull them down, step, read them.
namespace host
{
inline constexpr float kStep = 1.0f / 60.0f;
inline constexpr float kGravity = 10.0f;

/// The force callback most host tests give their bodies: their weight under g = 10 m/s^2.
inline void ApplyGravity(const TolvaxBody* body, float, int)
{
    float mass, ixx, iyy, izz;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    const float weight[3] = {0.0f, -kGravity * mass, 0.0f};
    TolvaxBodySetForce(body, weight);
}

/// An unrotated placement at a position, as the matrix a host passes.
struct Placement
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Placement(float x, float y, float z)
    {
        m[12] = x;
        m[13] = y;
        m[14] = z;
    }
};

/// A static floor box of the full size (width by height by width) whose top face is y = 0.
inline const TolvaxBody* AddFloor(const TolvaxWorld* world, float width, float height)
{
    Collision slab(TolvaxCreateBox(world, width, height, width, 0, nullptr));
    return TolvaxCreateBody(world, slab, Placement(0.0f, -0.5f * height, 0.0f).m);
}

/// A body on the shape at the position, pulled down by its weight. With an inertia above 0 its
/// mass matrix is (mass, inertia, inertia, inertia), otherwise the shape's own for the mass.
inline const TolvaxBody* Drop(const TolvaxWorld* world, const TolvaxCollision* shape, float x, float y, float z,
                              float mass = 1.0f, float inertia = 0.0f)
{
    const TolvaxBody* body = TolvaxCreateBody(world, shape, Placement(x, y, z).m);
    if (!body)
        return nullptr;
    if (inertia > 0.0f)
        TolvaxBodySetMassMatrix___(body, mass, inertia, inertia, inertia);
    else
        TolvaxBodySetMassProperties(body, mass, shape);
    TolvaxBodySetForceAndTorqueCallback(body, ApplyGravity);
    return body;
}

/// Steps the world that many fixed steps.
inline void RunSteps(const TolvaxWorld* world, int steps)
{
    for (int n = 0; n < steps; n++)
        TolvaxUpdate(world, kStep);
}

/// Steps the world for the time, in fixed steps (the nearest whole number of them).
inline void RunSeconds(const TolvaxWorld* world, float seconds)
{
    RunSteps(world, int(std::lround(seconds / kStep)));
}

/// The body's position from its matrix.
inline void Position(const TolvaxBody* body, float* out)
{
    float m[16];
    TolvaxBodyGetMatrix(body, m);
    out[0] = m[12];
    out[1] = m[13];
    out[2] = m[14];
}

/// The height (y) of the body's origin.
inline float Height(const TolvaxBody* body)
{
    float m[16];
    TolvaxBodyGetMatrix(body, m);
    return m[13];
}

/// A stepped pyramid of 2 m cubes, auto-sleep off: layer i holds one cube fewer on every side every
/// second layer, is shifted by half a cube on the odd ones, and is dropped with half a metre of room
/// above the one below. The first layer spans x and z from -layers to layers. Returns the cubes,
/// layer by layer, the top one last.
inline std::vector<const TolvaxBody*> DropPyramid(const TolvaxWorld* world, int layers)
{
    Collision cube(TolvaxCreateBox(world, 2.0f, 2.0f, 2.0f, 0, nullptr));
    std::vector<const TolvaxBody*> cubes;
    const float start = -float(layers);
    for (int i = 0; i < layers; i++)
    {
        const float offset = (i % 2) ? 1.0f : 0.0f;
        for (int j = i / 2; j < layers - (i + 1) / 2; j++)
            for (int k = i / 2; k < layers - (i + 1) / 2; k++)
            {
                const TolvaxBody* body =
                    Drop(world, cube, start + 2.0f * float(j) + offset, 1.0f + 2.5f * float(i), start + 2.0f * float(k) + offset);
                TolvaxBodySetAutoSleep(body, 0);
                cubes.push_back(body);
            }
    }
    return cubes;
}
}
