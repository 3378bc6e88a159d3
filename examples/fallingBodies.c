/* A small host of the engine: a stack of boxes dropped on a floor. It prints the boxes' heights
 * every half second of simulated time until they have all gone to sleep. */
#include "exampleHost.h"

#define BOX_COUNT 3

static int AllAsleep(const TolvaxBody* const* bodies, int count)
{
    int i;
    for (i = 0; i < count; i++)
        if (!TolvaxBodyGetSleepState(bodies[i]))
            return 0;
    return 1;
}

int main(void)
{
    TolvaxWorld* world;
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

    /* Unit boxes stacked above a floor whose top face is at y = 0, with gaps between them. */
    ExampleAddFloor(world);
    boxShape = TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, NULL);
    for (i = 0; i < BOX_COUNT; i++)
        boxes[i] = ExampleAddBody(world, boxShape, 1.0f, 0.0f, 1.0f + 1.25f * (float)i, 0.0f, 0.0f);
    TolvaxDestroyCollision(boxShape);

    printf("time   heights of the boxes' centres\n");
    for (step = 0; step <= 600; step++)
    {
        const int asleep = step > 0 && AllAsleep(boxes, BOX_COUNT);
        if (step % 30 == 0 || asleep)
        {
            printf("%4.2f s", (float)step * EXAMPLE_STEP);
            for (i = 0; i < BOX_COUNT; i++)
            {
                float position[3];
                ExampleGetPosition(boxes[i], position);
                printf("  %7.3f", position[1]);
            }
            printf(asleep ? "  all asleep\n" : "\n");
        }
        if (asleep)
            break;
        TolvaxUpdate(world, EXAMPLE_STEP);
    }
    /* Contacts keep a skin of 1/128 m and the solver pushes apart only deeper overlaps, so a box at
     * rest sits a few millimetres into what carries it (more when it landed hard) and stays there. */
    for (i = 0; i < BOX_COUNT; i++)
    {
        float position[3], below[3] = {0.0f, -0.5f, 0.0f};
        ExampleGetPosition(boxes[i], position);
        if (i > 0)
            ExampleGetPosition(boxes[i - 1], below);
        printf("box %d (body %d) %s, %.1f mm into what carries it\n", i, TolvaxBodyGetID(boxes[i]),
               TolvaxBodyGetSleepState(boxes[i]) ? "sleeps" : "is awake", 1000.0f * ((below[1] + 0.5f) - (position[1] - 0.5f)));
    }
    printf("%d bodies, %d contacts and joints; memory in use: %d bytes\n", TolvaxWorldGetBodyCount(world),
           TolvaxWorldGetConstraintCount(world), TolvaxGetMemoryUsed());
    if (!AllAsleep(boxes, BOX_COUNT))
    {
        printf("the stack did not come to rest\n");
        ExampleFinish(world);
        return 1;
    }
    return ExampleFinish(world);
}
