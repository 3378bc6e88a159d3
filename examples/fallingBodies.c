/* A small host of the engine: a stack of boxes dropped on a floor. It prints the boxes' heights
 * every half second of simulated time, then whether they have gone to sleep. */
#include "tolvax.h"

#include <stdio.h>

#define BOX_COUNT 3

static const float kGravity = -9.8f;
static const float kStep = 1.0f / 60.0f;

static void ApplyGravity(const TolvaxBody* body, float timestep, int threadIndex)
{
    float mass, ixx, iyy, izz;
    float force[3];
    (void)timestep;
    (void)threadIndex;
    TolvaxBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    force[0] = 0.0f;
    force[1] = kGravity * mass;
    force[2] = 0.0f;
    TolvaxBodySetForce(body, force);
}

static const TolvaxBody* AddBox(const TolvaxWorld* world, const TolvaxCollision* shape, float x, float y, float z)
{
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    matrix[12] = x;
    matrix[13] = y;
    matrix[14] = z;
    return TolvaxCreateBody(world, shape, matrix);
}

static float Height(const TolvaxBody* body)
{
    float matrix[16];
    TolvaxBodyGetMatrix(body, matrix);
    return matrix[13];
}

int main(void)
{
    TolvaxWorld* world;
    TolvaxCollision* floorShape;
    TolvaxCollision* boxShape;
    const TolvaxBody* boxes[BOX_COUNT];
    int i, step;

    printf("Tolvax version %d, %d-byte reals\n", TolvaxWorldGetVersion(), TolvaxWorldFloatSize());
    world = TolvaxCreate();
    if (!world)
    {
        printf("no world: out of memory or threads\n");
        return 1;
    }
    TolvaxSetThreadsCount(world, 4);

    /* A static floor whose top face is at y = 0, and unit boxes stacked above it with gaps. */
    floorShape = TolvaxCreateBox(world, 20.0f, 1.0f, 20.0f, 0, NULL);
    boxShape = TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, NULL);
    AddBox(world, floorShape, 0.0f, -0.5f, 0.0f);
    for (i = 0; i < BOX_COUNT; i++)
    {
        boxes[i] = AddBox(world, boxShape, 0.0f, 1.0f + 1.25f * (float)i, 0.0f);
        TolvaxBodySetMassProperties(boxes[i], 1.0f, boxShape);
        TolvaxBodySetForceAndTorqueCallback(boxes[i], ApplyGravity);
    }
    /* Bodies keep copies of their shapes, so the host's handles can go at once. */
    TolvaxDestroyCollision(floorShape);
    TolvaxDestroyCollision(boxShape);

    printf("time   heights of the boxes' centres\n");
    for (step = 0; step <= 360; step++)
    {
        if (step % 30 == 0)
        {
            printf("%4.1f s", (float)step * kStep);
            for (i = 0; i < BOX_COUNT; i++)
                printf("  %7.3f", Height(boxes[i]));
            printf("\n");
        }
        TolvaxUpdate(world, kStep);
    }
    /* Resting boxes sit a little into what carries them: contacts keep a skin of 1/128 m, and a
     * stack's solver corrects only overlaps deeper than 1 cm more, so a box that lands hard (the
     * top one falls a metre onto a box still landing) settles up to about 1.8 cm low, and stays. */
    for (i = 0; i < BOX_COUNT; i++)
        printf("box %d (body %d) %s, %.1f mm into what carries it\n", i, TolvaxBodyGetID(boxes[i]),
               TolvaxBodyGetSleepState(boxes[i]) ? "sleeps" : "is awake",
               1000.0f * ((i > 0 ? Height(boxes[i - 1]) + 0.5f : 0.0f) - (Height(boxes[i]) - 0.5f)));
    printf("%d bodies, %d contacts and joints; memory in use: %d bytes\n", TolvaxWorldGetBodyCount(world),
           TolvaxWorldGetConstraintCount(world), TolvaxGetMemoryUsed());

    TolvaxDestroy(world);
    printf("memory in use after the world is destroyed: %d bytes\n", TolvaxGetMemoryUsed());
    return TolvaxGetMemoryUsed() == 0 ? 0 : 1;
}
