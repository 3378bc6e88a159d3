/* What every example host needs: gravity, placing bodies, reading them back, and a clean exit. */
#ifndef TOLVAX_EXAMPLE_HOST_H
#define TOLVAX_EXAMPLE_HOST_H

#include "tolvax.h"

#include <stdio.h>

#define EXAMPLE_STEP (1.0f / 60.0f)

/* The engine has no world gravity: each movable body pulls itself down, 9.8 m/s^2 along -y. */
static inline void ExampleApplyGravity(const TolvaxBody* body, float timestep, int threadIndex)
{
    float mass, ixx, iyy, izz;
    float weight[3] = {0.0f, 0.0f, 0.0f};
    (void)timestep;
    (void)threadIndex;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    weight[1] = -9.8f * mass;
    TolvaxBodySetForce(body, weight);
}

/* A body of the shape at (x, y, z), turned by angle radians about the z axis. A positive mass
 * makes it movable and subject to gravity; 0 leaves it static. */
static inline const TolvaxBody* ExampleAddBody(const TolvaxWorld* world, const TolvaxCollision* shape, float mass, float x,
                                               float y, float z, float angle)
{
    const float angles[3] = {0.0f, 0.0f, angle};
    float matrix[16];
    const TolvaxBody* body;
    TolvaxSetEulerAngle(angles, matrix);
    matrix[12] = x;
    matrix[13] = y;
    matrix[14] = z;
    body = TolvaxCreateBody(world, shape, matrix);
    if (body && mass > 0.0f)
    {
        TolvaxBodySetMassProperties(body, mass, shape);
        TolvaxBodySetForceAndTorqueCallback(body, ExampleApplyGravity);
    }
    return body;
}

static inline void ExampleGetPosition(const TolvaxBody* body, float* position)
{
    float matrix[16];
    TolvaxBodyGetMatrix(body, matrix);
    position[0] = matrix[12];
    position[1] = matrix[13];
    position[2] = matrix[14];
}

/* A static floor of 40 m by 40 m whose top face is at y = 0. */
static inline const TolvaxBody* ExampleAddFloor(const TolvaxWorld* world)
{
    TolvaxCollision* shape = TolvaxCreateBox(world, 40.0f, 1.0f, 40.0f, 0, NULL);
    const TolvaxBody* floor = shape ? ExampleAddBody(world, shape, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f) : NULL;
    if (shape)
        TolvaxDestroyCollision(shape); /* the body keeps its own copy */
    return floor;
}

/* Destroys the world and answers the example's exit status: 0 when every byte came back. */
static inline int ExampleFinish(TolvaxWorld* world)
{
    TolvaxDestroy(world);
    if (TolvaxGetMemoryUsed() != 0)
    {
        printf("memory still in use after the world is destroyed: %d bytes\n", TolvaxGetMemoryUsed());
        return 1;
    }
    return 0;
}

#endif
