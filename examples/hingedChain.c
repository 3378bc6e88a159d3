/* A chain of four 1 m links joined by hinges about z, its first link hinged to the world, let go
 * lying straight out along x. It swings down under gravity; the program prints the angle of the
 * top hinge and how far apart the joined link ends have drifted. */
#include "exampleHost.h"

#include <math.h>

#define LINK_COUNT 4

static const float kPivot[3] = {0.0f, 6.0f, 0.0f};

/* The link's end at side -1 (toward the world's pivot) or +1, from its front (x) axis. */
static void LinkEnd(const TolvaxBody* link, float side, float* end)
{
    float matrix[16];
    int k;
    TolvaxBodyGetMatrix(link, matrix);
    for (k = 0; k < 3; k++)
        end[k] = matrix[12 + k] + side * 0.5f * matrix[k];
}

static float Distance(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

/* The largest gap between the ends two hinges hold together, the world's pivot included. */
static float WorstGap(const TolvaxBody* const* links)
{
    float worst, previous[3], start[3];
    int i;
    LinkEnd(links[0], -1.0f, start);
    worst = Distance(start, kPivot);
    for (i = 1; i < LINK_COUNT; i++)
    {
        float gap;
        LinkEnd(links[i - 1], 1.0f, previous);
        LinkEnd(links[i], -1.0f, start);
        gap = Distance(previous, start);
        worst = gap > worst ? gap : worst;
    }
    return worst;
}

int main(void)
{
    const float pin[3] = {0.0f, 0.0f, 1.0f};
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision* linkShape;
    const TolvaxBody* links[LINK_COUNT];
    const TolvaxJoint* top = NULL;
    float worstGap = 0.0f, lowest = kPivot[1];
    int i, step;

    if (!world)
        return 1;
    linkShape = TolvaxCreateBox(world, 1.0f, 0.1f, 0.1f, 0, NULL);
    for (i = 0; i < LINK_COUNT; i++)
    {
        const float hinge[3] = {kPivot[0] + (float)i, kPivot[1], kPivot[2]};
        links[i] = ExampleAddBody(world, linkShape, 1.0f, hinge[0] + 0.5f, hinge[1], hinge[2], 0.0f);
        /* Jointed bodies do not collide with each other unless the joint's collision state is set. */
        if (i == 0)
            top = TolvaxConstraintCreateHinge(world, hinge, pin, links[i], NULL);
        else
            TolvaxConstraintCreateHinge(world, hinge, pin, links[i], links[i - 1]);
    }
    TolvaxDestroyCollision(linkShape);
    if (!top)
        return ExampleFinish(world) | 1;

    printf("time   top hinge angle (deg)   tip height (m)   worst gap at a hinge (mm)\n");
    for (step = 0; step <= 180; step++)
    {
        float tip[3];
        const float gap = WorstGap(links);
        LinkEnd(links[LINK_COUNT - 1], 1.0f, tip);
        worstGap = gap > worstGap ? gap : worstGap;
        lowest = tip[1] < lowest ? tip[1] : lowest;
        if (step % 20 == 0)
            printf("%4.2f s   %10.1f            %8.3f          %8.2f\n", (float)step * EXAMPLE_STEP,
                   TolvaxHingeGetJointAngle(top) * 180.0f / 3.14159265f, tip[1], 1000.0f * gap);
        TolvaxUpdate(world, EXAMPLE_STEP);
    }
    printf("lowest tip height %.3f m; the joints held the links within %.1f mm\n", lowest, 1000.0f * worstGap);
    /* The chain swung down (it cannot reach below the pivot by more than its length) and held together. */
    return ExampleFinish(world) | !(lowest < kPivot[1] - 2.0f && lowest > kPivot[1] - 4.1f && worstGap < 0.1f);
}
