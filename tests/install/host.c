/* A host built against an installed Tolvax: a box dropped on a floor for two seconds. Exits 0 when
 * it fell and landed and the world gave back all its memory. */
#include <tolvax.h>

#include <stdio.h>

static void Gravity(const TolvaxBody* body, float timestep, int threadIndex)
{
    float m, ixx, iyy, izz, weight[3] = {0.0f, 0.0f, 0.0f};
    (void)timestep;
    (void)threadIndex;
    TolvaxBodyGetMassMatrix(body, &m, &ixx, &iyy, &izz);
    weight[1] = -9.8f * m;
    TolvaxBodySetForce(body, weight);
}

int main(void)
{
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1};
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision* floorShape = TolvaxCreateBox(world, 10.0f, 1.0f, 10.0f, 0, NULL);
    TolvaxCollision* boxShape = TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, NULL);
    const TolvaxBody* box;
    int i, landed;
    TolvaxCreateBody(world, floorShape, matrix);
    matrix[13] = 2.0f;
    box = TolvaxCreateBody(world, boxShape, matrix);
    TolvaxBodySetMassProperties(box, 1.0f, boxShape);
    TolvaxBodySetForceAndTorqueCallback(box, Gravity);
    TolvaxDestroyCollision(floorShape);
    TolvaxDestroyCollision(boxShape);
    for (i = 0; i < 120; i++)
        TolvaxUpdate(world, 1.0f / 60.0f);
    TolvaxBodyGetMatrix(box, matrix);
    landed = matrix[13] > 0.45f && matrix[13] < 0.55f;
    printf("Tolvax %d: the box's centre is at %.3f m\n", TolvaxWorldGetVersion(), matrix[13]);
    TolvaxDestroy(world);
    return landed && TolvaxGetMemoryUsed() == 0 ? 0 : 1;
}
