/* Ray casts against a scene: a floor, a sphere, a box and a hull made from a point cloud.
 * Vertical rays across the scene print what they hit first and the height of the hit, the way a
 * host finds the ground under a character or what a shot strikes. */
#include "exampleHost.h"

#include <math.h>

/* The closest hit so far; returning its fraction as the new clip lets only nearer hits through. */
typedef struct
{
    const TolvaxBody* body;
    float fraction;
    float normal[3];
} ClosestHit;

static float KeepClosest(const TolvaxBody* body, const float* hitNormal, int collisionId, void* userData, float intersectParam)
{
    ClosestHit* hit = (ClosestHit*)userData;
    (void)collisionId;
    if (intersectParam < hit->fraction)
    {
        hit->body = body;
        hit->fraction = intersectParam;
        hit->normal[0] = hitNormal[0];
        hit->normal[1] = hitNormal[1];
        hit->normal[2] = hitNormal[2];
    }
    return intersectParam;
}

/* The first body the segment p0-p1 meets; its hit point goes to point. */
static ClosestHit CastRay(const TolvaxWorld* world, const float* p0, const float* p1, float* point)
{
    ClosestHit hit = {NULL, 1.0f, {0.0f, 0.0f, 0.0f}};
    int k;
    TolvaxWorldRayCast(world, p0, p1, KeepClosest, &hit, NULL);
    for (k = 0; k < 3; k++)
        point[k] = p0[k] + hit.fraction * (p1[k] - p0[k]);
    return hit;
}

int main(void)
{
    /* A square pyramid 2 m high on a 2 m base, as a convex hull of its five corners. */
    const float pyramid[5][3] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {0, 2, 0}};
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision* shape;
    const TolvaxBody *floor, *sphere, *box, *hull;
    int status = 0;
    float x;

    if (!world)
        return 1;
    floor = ExampleAddFloor(world);
    shape = TolvaxCreateSphere(world, 1.0f, 0, NULL);
    sphere = ExampleAddBody(world, shape, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    TolvaxDestroyCollision(shape);
    shape = TolvaxCreateBox(world, 2.0f, 3.0f, 2.0f, 0, NULL);
    box = ExampleAddBody(world, shape, 0.0f, 4.0f, 1.5f, 0.0f, 0.0f);
    TolvaxDestroyCollision(shape);
    shape = TolvaxCreateConvexHull(world, 5, &pyramid[0][0], 3 * (int)sizeof(float), 0.0f, 0, NULL);
    hull = shape ? ExampleAddBody(world, shape, 0.0f, 8.0f, 0.0f, 0.0f, 0.0f) : NULL;
    if (shape)
        TolvaxDestroyCollision(shape);
    if (!floor || !sphere || !box || !hull)
        return ExampleFinish(world) | 1;

    printf("   x   first hit        height   normal\n");
    for (x = -1.5f; x <= 9.5f; x += 0.5f)
    {
        const float p0[3] = {x, 10.0f, 0.0f}, p1[3] = {x, -1.0f, 0.0f};
        float point[3];
        const ClosestHit hit = CastRay(world, p0, p1, point);
        const char* name = hit.body == floor ? "floor" : hit.body == sphere ? "sphere" : hit.body == box ? "box" : hit.body == hull ? "pyramid" : "nothing";
        printf("%5.1f   %-10s %10.3f   (%5.2f, %5.2f, %5.2f)\n", x, name, point[1], hit.normal[0], hit.normal[1], hit.normal[2]);
        /* Heights the scene fixes: the sphere's top, the box's top, the pyramid's flank, the floor. */
        if ((x == 0.0f && (hit.body != sphere || fabsf(point[1] - 2.0f) > 1e-3f)) ||
            (x == 4.0f && (hit.body != box || fabsf(point[1] - 3.0f) > 1e-3f)) ||
            (x == 8.5f && (hit.body != hull || fabsf(point[1] - 1.0f) > 1e-3f)) ||
            (x == 6.0f && (hit.body != floor || fabsf(point[1]) > 1e-3f)))
            status = 1;
    }

    /* A horizontal ray at the sphere's centre height, from the left: it strikes the sphere's side. */
    {
        const float p0[3] = {-6.0f, 1.0f, 0.0f}, p1[3] = {12.0f, 1.0f, 0.0f};
        float point[3];
        const ClosestHit hit = CastRay(world, p0, p1, point);
        printf("horizontal ray at y = 1 from x = -6: hits the %s at x = %.3f\n", hit.body == sphere ? "sphere" : "wrong body", point[0]);
        if (hit.body != sphere || fabsf(point[0] + 1.0f) > 1e-3f)
            status = 1;
    }
    if (status)
        printf("a ray hit the wrong body or height\n");
    return ExampleFinish(world) | status;
}
