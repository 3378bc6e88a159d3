/*
 * Exposes the engine's convex pair queries, and the creation of a sphere, as flat calls on handles
 * and float arrays. Each query turns its handles into engine objects, passes its placements
 * through PlacementMatrix, runs one ktConvexPairQuery function and writes the answer into the
 * caller's arrays. Nothing is kept here between calls. What an output holds after a query with no
 * result differs from call to call, so the return value has to be read first.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "world/ktConvexPairQuery.h"

namespace
{
// Corrects a copy; the host's array stays as it was. The pointer is read without a test, so an
// optional matrix must be checked by the caller, as TolvaxCreateSphere does.
ktMatrix PlacementMatrix(const float* matrix)
{
    ktMatrix m(matrix);
    m.ForceAffine();    // hosts may pass anything in the last column
    return m;
}
}

TOLVAX_API TolvaxCollision* TolvaxCreateSphere(const TolvaxWorld* world, float radius, int shapeID, const float* offsetMatrix)
{
    // A null offset matrix means no offset: the sphere then gets the identity placement.
    return ToHandle(
        ToWorld(world)->CreateSphere(radius, shapeID, offsetMatrix ? PlacementMatrix(offsetMatrix) : ktIdentityMatrix()));
}

TOLVAX_API int TolvaxCollisionClosestPoint(const TolvaxWorld* world, const TolvaxCollision* collisionA, const float* matrixA,
                                           const TolvaxCollision* collisionB, const float* matrixB, float* contactA,
                                           float* contactB, float* normalAB, int threadIndex)
{
    ktVector a, b, normal;
    // On 0 the function leaves before the stores, so contactA, contactB and normalAB keep whatever
    // the caller had in them.
    if (!ktConvexPairQuery::ClosestPoint(*ToWorld(world), *ToInstance(collisionA), PlacementMatrix(matrixA), *ToInstance(collisionB),
                                         PlacementMatrix(matrixB), a, b, normal, threadIndex))
        return 0;
    a.Store3(contactA);
    b.Store3(contactB);
    normal.Store3(normalAB);
    return 1;
}

TOLVAX_API int TolvaxCollisionPointDistance(const TolvaxWorld* world, const float* point, const TolvaxCollision* collision,
                                            const float* matrix, float* contact, float* normal, int threadIndex)
{
    ktVector nearest, direction;
    // The point gets w = 1, so it transforms as a position and picks up translation.
    const int result = ktConvexPairQuery::PointDistance(*ToWorld(world), ktVector(point, 1.0f), *ToInstance(collision),
                                                        PlacementMatrix(matrix), nearest, direction, threadIndex);
    // The contact is written whatever the result, the normal only when the result is nonzero.
    nearest.Store3(contact);
    if (result)
        direction.Store3(normal);
    return result;
}

TOLVAX_API int TolvaxCollisionCollide(const TolvaxWorld* world, int maxSize, const TolvaxCollision* collisionA,
                                      const float* matrixA, const TolvaxCollision* collisionB, const float* matrixB,
                                      float* contacts, float* normals, float* penetration, long long* attribute,
                                      int threadIndex)
{
    // On some 64-bit platforms int64_t is long, a type distinct from long long though equally
    // wide, so the pointer below needs a cast. The assert guards the width that the cast relies
    // on.
    static_assert(sizeof(long long) == sizeof(int64_t), "attributes cross as 64-bit words");
    // The host passes maxSize ahead of the shapes, while the engine takes it after both
    // placements.
    return ktConvexPairQuery::Collide(*ToWorld(world), *ToInstance(collisionA), PlacementMatrix(matrixA), *ToInstance(collisionB),
                                      PlacementMatrix(matrixB), maxSize, contacts, normals, penetration,
                                      reinterpret_cast<int64_t*>(attribute), threadIndex);
}

// The timeOfImpact pointer is written before the query starts, so it is required even from a
// caller that only wants contacts. Unlike TolvaxCollisionCollide, this call hands back no
// attributes.
TOLVAX_API int TolvaxCollisionCollideContinue(const TolvaxWorld* world, int maxSize, float timestep, const TolvaxCollision* collisionA,
                                              const float* matrixA, const float* velocA, const float* omegaA,
                                              const TolvaxCollision* collisionB, const float* matrixB, const float* velocB,
                                              const float* omegaB, float* timeOfImpact, float* contacts, float* normals,
                                              float* penetration, int threadIndex)
{
    // The time of impact reads as the whole step unless the shapes meet within it.
    *timeOfImpact = timestep;
    return ktConvexPairQuery::CollideContinue(*ToWorld(world), *ToInstance(collisionA), PlacementMatrix(matrixA), ktVector(velocA),
                                              ktVector(omegaA), *ToInstance(collisionB), PlacementMatrix(matrixB), ktVector(velocB),
                                              ktVector(omegaB), timestep, maxSize, *timeOfImpact, contacts, normals, penetration,
                                              threadIndex);
}
