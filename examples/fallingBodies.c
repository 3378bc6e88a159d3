/* A small host of the engine. It grows into bodies falling on a floor as the engine lands;
 * for now it creates a world, steps it, and reports the memory figures along the way. */
#include "tolvax.h"

#include <stdio.h>

static int gSteps = 0;

static void CountStep(const TolvaxWorld* world, void* userData, float timestep)
{
    (void)world;
    (void)userData;
    (void)timestep;
    gSteps++;
}

int main(void)
{
    TolvaxWorld* world;
    int i;

    printf("Tolvax version %d, %d-byte reals\n", TolvaxWorldGetVersion(), TolvaxWorldFloatSize());
    printf("memory in use before any world: %d bytes\n", TolvaxGetMemoryUsed());

    world = TolvaxCreate();
    if (!world)
    {
        printf("no world: out of memory or threads\n");
        return 1;
    }
    printf("memory in use with an empty world: %d bytes\n", TolvaxGetMemoryUsed());

    TolvaxSetThreadsCount(world, 4);
    TolvaxWorldSetPostUpdateListenerCallback(world, CountStep, NULL);
    for (i = 0; i < 60; i++)
        TolvaxUpdate(world, 1.0f / 60.0f);
    /* The same steps can run beside the host: it waits only when it needs the result. */
    for (i = 0; i < 60; i++)
        TolvaxUpdateAsync(world, 1.0f / 60.0f);
    TolvaxWaitForUpdateToFinish(world);
    printf("%d steps on %d worker threads; memory in use: %d bytes\n", gSteps, TolvaxGetThreadsCount(world),
           TolvaxGetMemoryUsed());

    TolvaxDestroy(world);
    printf("memory in use after the world is destroyed: %d bytes\n", TolvaxGetMemoryUsed());
    return TolvaxGetMemoryUsed() == 0 ? 0 : 1;
}
