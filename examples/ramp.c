/* Spheres and boxes let go on a ramp tilted by 25 degrees. The sphere rolls down, a box held by
 * the default friction (static 0.9, more than tan 25 = 0.47) stays put, and a box whose material
 * group has no friction against the ramp slides down. */
#include "exampleHost.h"

#include <math.h>

enum { SPHERE, GRIPPING_BOX, ICY_BOX, BODY_COUNT };
static const char* const kNames[BODY_COUNT] = {"sphere", "gripping box", "icy box"};

int main(void)
{
    const float tilt = 25.0f * 3.14159265f / 180.0f;
    /* Down the slope, and the ramp's surface normal. */
    const float down[2] = {-cosf(tilt), -sinf(tilt)}, normal[2] = {-sinf(tilt), cosf(tilt)};
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision *rampShape, *sphereShape, *boxShape;
    const TolvaxBody* bodies[BODY_COUNT];
    float start[BODY_COUNT][3];
    int i, step, icy, status = 0;

    if (!world)
        return 1;
    ExampleAddFloor(world);
    /* A 12 m ramp, 0.5 m thick, turned about z so that its top surface falls toward -x. */
    rampShape = TolvaxCreateBox(world, 12.0f, 0.5f, 6.0f, 0, NULL);
    ExampleAddBody(world, rampShape, 0.0f, 0.0f, 2.6f, 0.0f, tilt);
    TolvaxDestroyCollision(rampShape);

    /* Each body starts 3 m up the slope from the ramp's middle, resting just above its surface,
     * side by side across it (z). */
    sphereShape = TolvaxCreateSphere(world, 0.4f, 0, NULL);
    boxShape = TolvaxCreateBox(world, 0.8f, 0.8f, 0.8f, 0, NULL);
    for (i = 0; i < BODY_COUNT; i++)
    {
        const float above = 0.25f + 0.41f;
        const float x = -3.0f * down[0] + above * normal[0], y = 2.6f - 3.0f * down[1] + above * normal[1];
        bodies[i] = ExampleAddBody(world, i == SPHERE ? sphereShape : boxShape, 1.0f, x, y, -1.5f + 1.5f * (float)i, i == SPHERE ? 0.0f : tilt);
        ExampleGetPosition(bodies[i], start[i]);
    }
    TolvaxDestroyCollision(sphereShape);
    TolvaxDestroyCollision(boxShape);

    /* Material groups: the icy box's group meets the default group (the ramp's) without friction. */
    icy = TolvaxMaterialCreateGroupID(world);
    TolvaxMaterialSetDefaultFriction(world, TolvaxMaterialGetDefaultGroupID(world), icy, 0.0f, 0.0f);
    TolvaxBodySetMaterialGroupID(bodies[ICY_BOX], icy);

    printf("time   distance travelled down the slope (m)\n      ");
    for (i = 0; i < BODY_COUNT; i++)
        printf("  %12s", kNames[i]);
    printf("\n");
    for (step = 0; step <= 90; step++)
    {
        if (step % 15 == 0)
        {
            printf("%4.2f s", (float)step * EXAMPLE_STEP);
            for (i = 0; i < BODY_COUNT; i++)
            {
                float p[3];
                ExampleGetPosition(bodies[i], p);
                printf("  %12.3f", (p[0] - start[i][0]) * down[0] + (p[1] - start[i][1]) * down[1]);
            }
            printf("\n");
        }
        TolvaxUpdate(world, EXAMPLE_STEP);
    }

    /* After 1.5 s: the gripping box has hardly moved, the other two are well on their way. */
    {
        float travelled[BODY_COUNT];
        for (i = 0; i < BODY_COUNT; i++)
        {
            float p[3];
            ExampleGetPosition(bodies[i], p);
            travelled[i] = (p[0] - start[i][0]) * down[0] + (p[1] - start[i][1]) * down[1];
        }
        if (!(travelled[GRIPPING_BOX] < 0.05f && travelled[SPHERE] > 1.0f && travelled[ICY_BOX] > 1.0f))
        {
            printf("unexpected motion on the ramp\n");
            status = 1;
        }
    }
    return ExampleFinish(world) | status;
}
