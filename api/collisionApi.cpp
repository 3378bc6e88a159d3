/*
 * Lets the host create, adjust and query collision shapes through C handles. A handle stands for
 * an instance, which carries the offset matrix, scale, user id and user data, around a child shape
 * that holds the geometry. Creation goes through the world in its role as shape cache, with a
 * missing offset matrix taken as identity. Queries move their input into the instance's frame, run
 * the plain or the SIMD form according to the world's setting, and move the result back where it
 * is a point or direction.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "collision/ktCollisionConvexHull.h"
#include "collision/ktShapeCache.h"

#include <cstring>

// TolvaxCollisionGetInfo copies one record over the other byte by byte, so a field added to just
// one of them has to stop the build. The offsets are compared too because equal sizes alone would
// not reveal fields that had moved.
static_assert(sizeof(TolvaxCollisionInfoRecord) == sizeof(ktCollisionInfoRecord) &&
                  offsetof(TolvaxCollisionInfoRecord, collisionType) == offsetof(ktCollisionInfoRecord, mCollisionType) &&
                  offsetof(TolvaxCollisionInfoRecord, parameters) == offsetof(ktCollisionInfoRecord, mParameters),
              "the host's info record and the engine's share one layout");

namespace
{
ktShapeCache* ToShapeCache(const TolvaxWorld* world)
{
    // The implicit conversion to the base class lets the compiler adjust the pointer if the cache
    // is not at the start of the world. Casting the handle straight to ktShapeCache would skip
    // that adjustment.
    return ToWorld(world);
}

// Host queries between steps take the SIMD forms when the world's device is "simd".
bool UseSimd(const ktCollisionInstance* instance)
{
    // The downcast is unchecked and relies on the instance's cache being part of a ktWorld, as it
    // is for shapes created through ToShapeCache. An instance that belonged to a free-standing
    // cache would break this.
    return static_cast<const ktWorld*>(instance->GetShapeCache())->GetSimdFlag();
}

ktMatrix OffsetMatrix(const float* matrix)
{
    // Null is a valid way to ask for no offset, which spares the host from building an identity
    // matrix.
    if (!matrix)
        return ktIdentityMatrix();
    ktMatrix m(matrix);
    m.ForceAffine();    // hosts may pass anything in the last column
    return m;
}
}

// ---- creation and destruction ------------------------------------------------------------------

TOLVAX_API TolvaxCollision* TolvaxCreateNull(const TolvaxWorld* world)
{
    return ToHandle(ToShapeCache(world)->CreateNull());
}

TOLVAX_API TolvaxCollision* TolvaxCreateBox(const TolvaxWorld* world, float dx, float dy, float dz, int shapeID,
                                            const float* offsetMatrix)
{
    return ToHandle(ToShapeCache(world)->CreateBox(dx, dy, dz, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateConvexHull(const TolvaxWorld* world, int count, const float* vertexCloud, int strideInBytes,
                                                   float tolerance, int shapeID, const float* offsetMatrix)
{
    // Limits the tolerance to the range 0 to 0.125: 0.05 is kept, 0.5 becomes 0.125 and -1 becomes
    // 0. A NaN fails the first comparison and also ends up as 0.
    const float clamped = tolerance > 0.0f ? (tolerance < 0.125f ? tolerance : 0.125f) : 0.0f;
    return ToHandle(
        ToShapeCache(world)->CreateConvexHull(count, vertexCloud, strideInBytes, clamped, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateConvexHullFromMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, float tolerance, int shapeID)
{
    // Without a mesh there is nothing to build from, so the host gets a null handle. The hull
    // takes an identity offset, as this call has no parameter for one.
    if (!mesh)
        return nullptr;
    return ToHandle(ToMesh(mesh)->CreateConvexHullCollision(*ToShapeCache(world), tolerance, shapeID, ktIdentityMatrix()));
}

TOLVAX_API int TolvaxConvexHullGetFaceIndices(const TolvaxCollision* convexHullCollision, int face, int* faceIndices)
{
    const ktCollision* shape = ToInstance(convexHullCollision)->GetChild();
    // The kind must be tested before the cast below, which is unchecked. For other shapes the
    // answer is 0 and faceIndices is not touched.
    if (!shape->HasKind(kKindConvexHull))
        return 0;
    return static_cast<const ktCollisionConvexHull*>(shape)->GetFaceIndices(face, faceIndices);
}

TOLVAX_API TolvaxCollision* TolvaxCollisionCreateInstance(const TolvaxCollision* collision)
{
    // The copy is made by the cache the source belongs to, so no world needs to be passed and the
    // two share the same one.
    ktCollisionInstance* source = ToInstance(collision);
    return ToHandle(source->GetShapeCache()->CopyCollisionInstance(*source));
}

TOLVAX_API void TolvaxDestroyCollision(const TolvaxCollision* collision)
{
    // Gives up the host's hold with Release instead of deleting, since others may still hold the
    // instance.
    ToInstance(collision)->Release();
}

TOLVAX_API void TolvaxCollisionSerialize(const TolvaxWorld* world, const TolvaxCollision* collision,
                                         TolvaxSerializeCallback serializeFunction, void* serializeHandle)
{
    // With no callback there is nowhere to write the data, so the call does nothing.
    if (serializeFunction)
        ToShapeCache(world)->SerializeCollision(*ToInstance(collision), serializeFunction, serializeHandle);
}

TOLVAX_API TolvaxCollision* TolvaxCreateCollisionFromSerialization(const TolvaxWorld* world,
                                                                   TolvaxDeserializeCallback deserializeFunction,
                                                                   void* serializeHandle)
{
    return ToHandle(ToShapeCache(world)->CreateCollisionFromSerialization(deserializeFunction, serializeHandle));
}

// ---- instance fields ---------------------------------------------------------------------------

TOLVAX_API int TolvaxCollisionGetType(const TolvaxCollision* collision)
{
    // The type belongs to the child shape; the instance around it merely places and labels the
    // geometry.
    return ToInstance(collision)->GetChild()->GetTypeId();
}

TOLVAX_API void TolvaxCollisionSetUserID(const TolvaxCollision* collision, int id)
{
    ToInstance(collision)->SetUserId(id);
}

TOLVAX_API int TolvaxCollisionGetUserID(const TolvaxCollision* collision)
{
    return ToInstance(collision)->GetUserId();
}

TOLVAX_API void TolvaxCollisionSetUserData(const TolvaxCollision* collision, void* userData)
{
    ToInstance(collision)->SetUserData(userData);
}

TOLVAX_API void* TolvaxCollisionGetUserData(const TolvaxCollision* collision)
{
    return ToInstance(collision)->GetUserData();
}

TOLVAX_API void TolvaxCollisionSetMatrix(const TolvaxCollision* collision, const float* matrix)
{
    ToInstance(collision)->SetLocalMatrix(ktMatrix(matrix));
}

TOLVAX_API void TolvaxCollisionGetMatrix(const TolvaxCollision* collision, float* matrix)
{
    ToInstance(collision)->GetLocalMatrix().Copy(matrix);
}

TOLVAX_API void TolvaxCollisionSetScale(const TolvaxCollision* collision, float scaleX, float scaleY, float scaleZ)
{
    ToInstance(collision)->SetScale(scaleX, scaleY, scaleZ);
}

TOLVAX_API void TolvaxCollisionGetScale(const TolvaxCollision* collision, float* scaleX, float* scaleY, float* scaleZ)
{
    const ktVector& scale = ToInstance(collision)->GetScale();
    *scaleX = scale.x;
    *scaleY = scale.y;
    *scaleZ = scale.z;
}

TOLVAX_API int TolvaxCollisionIsTriggerVolume(const TolvaxCollision* collision)
{
    return ToInstance(collision)->IsTriggerVolume() ? 1 : 0;
}

TOLVAX_API void TolvaxCollisionSetAsTriggerVolume(const TolvaxCollision* collision, int state)
{
    ToInstance(collision)->SetTriggerVolume(state != 0);
}

TOLVAX_API void TolvaxCollisionGetInfo(const TolvaxCollision* collision, TolvaxCollisionInfoRecord* info)
{
    const ktCollisionInstance* instance = ToInstance(collision);
    ktCollisionInfoRecord record;
    // Clears the record first, so parameters that the shape does not fill in reach the host as
    // zeros rather than leftover stack contents.
    std::memset(&record, 0, sizeof(record));
    // The offset and user id are properties of the instance, so they are filled in here, before
    // the child adds what it knows about its geometry.
    instance->GetLocalMatrix().Copy(record.mOffsetMatrix);
    record.mUserId = instance->GetUserId();
    instance->GetChild()->GetInfo(record);
    // A plain byte copy is enough because the static_assert above ties the two layouts together.
    std::memcpy(info, &record, sizeof(record));
}

// ---- queries -----------------------------------------------------------------------------------

TOLVAX_API void TolvaxCollisionSupportVertex(const TolvaxCollision* collision, const float* dir, float* vertex)
{
    const ktCollisionInstance* instance = ToInstance(collision);
    const ktMatrix& local = instance->GetLocalMatrix();
    // The direction is rotated into the instance's frame without translation and normalised, so
    // the host may pass any nonzero length.
    const ktVector direction = local.UnrotateVector(ktVector(dir)).Normalize();
    const ktVector support =
        UseSimd(instance) ? instance->GetSupportVertexScaledSimd(direction) : instance->GetSupportVertexScaled(direction);
    // The w of 1 makes this a point, so the offset's translation applies. With an unrotated offset
    // of (5, 0, 0), a local support point of (1, 0, 0) is returned as (6, 0, 0).
    local.TransformVector(ktVector(support.x, support.y, support.z, 1.0f)).Store3(vertex);
}

TOLVAX_API float TolvaxCollisionRayCast(const TolvaxCollision* collision, const float* p0, const float* p1, float* normal,
                                        long long* attribute)
{
    const ktCollisionInstance* instance = ToInstance(collision);
    const ktMatrix& local = instance->GetLocalMatrix();
    ktRayHit hit{};
    // Both ends go through the same transform, so the fraction along the segment stays the same
    // and t needs no conversion afterwards. For a ray from x = 0 to x = 10, a t of 0.25 means a
    // hit at x = 2.5 in the host's frame.
    const ktVector q0 = local.UntransformVector(ktVector(p0)), q1 = local.UntransformVector(ktVector(p1));
    const float t = UseSimd(instance) ? instance->RayCastSimd(q0, q1, hit, nullptr, nullptr, nullptr)
                                      : instance->RayCast(q0, q1, hit, nullptr, nullptr, nullptr);
    // Outside 0 to 1 the cast counts as a miss and both outputs keep their old contents. Either
    // pointer may be null if the host does not want that result.
    if (t >= 0.0f && t <= 1.0f)
    {
        if (attribute)
            *attribute = hit.GetAttribute();
        // A normal is a direction, so it is rotated back but not translated.
        if (normal)
            local.RotateVector(hit.mNormal).Store3(normal);
    }
    // Returned on a miss as well, so the host must check the range before using the outputs.
    return t;
}

TOLVAX_API void TolvaxCollisionCalculateAABB(const TolvaxCollision* collision, const float* matrix, float* p0, float* p1)
{
    const ktCollisionInstance* instance = ToInstance(collision);
    ktVector minimum, maximum;
    // The instance's own offset is applied first and the host's matrix after it; swapping them
    // would turn the offset the wrong way. A null matrix gives the box in the host's collision
    // frame.
    const ktMatrix placed = instance->GetLocalMatrix().Multiply(OffsetMatrix(matrix));
    if (UseSimd(instance))
        instance->CalculateAABBSimd(placed, minimum, maximum);
    else
        instance->CalculateAABB(placed, minimum, maximum);
    minimum.Store3(p0);
    maximum.Store3(p1);
}

TOLVAX_API void TolvaxCollisionForEachPolygonDo(const TolvaxCollision* collision, const float* matrix,
                                                TolvaxCollisionIterator callback, void* userData)
{
    ToInstance(collision)->ForEachPolygonDo(OffsetMatrix(matrix), callback, userData);
}

TOLVAX_API float TolvaxConvexCollisionCalculateVolume(const TolvaxCollision* collision)
{
    return ToInstance(collision)->GetVolume();
}

TOLVAX_API void TolvaxConvexCollisionCalculateInertialMatrix(const TolvaxCollision* collision, float* inertia, float* origin)
{
    const ktMatrix tensor = ToInstance(collision)->CalculateInertialMatrix();
    // Takes just the diagonal, one element from each of the first three rows, so products of
    // inertia are not reported. The fourth row holds the origin.
    inertia[0] = tensor.mFront.x;
    inertia[1] = tensor.mUp.y;
    inertia[2] = tensor.mRight.z;
    tensor.mPosit.Store3(origin);
}

TOLVAX_API int TolvaxCollisionIntersectPlane(const TolvaxCollision* collision, const float* normal, const float* point,
                                             int maxPoints, float* points)
{
    const ktCollisionInstance* instance = ToInstance(collision);
    const ktMatrix& local = instance->GetLocalMatrix();
    // The engine fills this local buffer, which has its full capacity, so a small maxPoints cannot
    // make it overrun the host's array.
    ktVector polygon[kPlanePolygonCapacity];
    const int count = instance->IntersectPlane(local.UnrotateVector(ktVector(normal)).Normalize(),
                                               local.UntransformVector(ktVector(point, 1.0f)), polygon);
    // With 6 points found, a maxPoints of 4 writes 4, a maxPoints of 8 writes 6, and a negative
    // one writes none. The array needs three floats for each point written.
    const int written = count < maxPoints ? count : (maxPoints > 0 ? maxPoints : 0);
    for (int i = 0; i < written; i++)
        local.TransformVector(polygon[i]).Store3(points + 3 * i);
    // Reports the points written, not those found, so a result equal to maxPoints may mean that
    // the polygon was cut short.
    return written;
}

TOLVAX_API float TolvaxCollisionCalculateSubmergedVolume(const TolvaxCollision* collision, const float* matrix,
                                                         const float* plane, float* centre)
{
    const ktCollisionInstance* instance = ToInstance(collision);
    // The plane is four floats, with plane[3] passed as w. The answer packs two results: the
    // centre in x, y, z and the volume in w.
    const ktVector below =
        instance->CalculateSubmergedVolume(instance->GetLocalMatrix().Multiply(OffsetMatrix(matrix)), ktVector(plane, plane[3]));
    // The centre is optional; the volume is returned either way.
    if (centre)
        below.Store3(centre);
    return below.w;
}

// ---- round primitives ----------------------------------------------------------------------------

TOLVAX_API TolvaxCollision* TolvaxCreateCapsule(const TolvaxWorld* world, float radius, float height, int shapeID,
                                                const float* offsetMatrix)
{
    return ToHandle(ToShapeCache(world)->CreateCapsule(radius, height, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateTaperedCapsule(const TolvaxWorld* world, float radius0, float radius1, float height,
                                                       int shapeID, const float* offsetMatrix)
{
    // The two radii keep the host's order, and which end each belongs to depends on it.
    return ToHandle(ToShapeCache(world)->CreateTaperedCapsule(radius0, radius1, height, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateCylinder(const TolvaxWorld* world, float radius, float height, int shapeID,
                                                 const float* offsetMatrix)
{
    return ToHandle(ToShapeCache(world)->CreateCylinder(radius, height, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateTaperedCylinder(const TolvaxWorld* world, float radius0, float radius1, float height,
                                                        int shapeID, const float* offsetMatrix)
{
    return ToHandle(ToShapeCache(world)->CreateTaperedCylinder(radius0, radius1, height, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateChamferCylinder(const TolvaxWorld* world, float radius, float height, int shapeID,
                                                        const float* offsetMatrix)
{
    return ToHandle(ToShapeCache(world)->CreateChamferCylinder(radius, height, shapeID, OffsetMatrix(offsetMatrix)));
}

TOLVAX_API TolvaxCollision* TolvaxCreateCone(const TolvaxWorld* world, float radius, float height, int shapeID,
                                             const float* offsetMatrix)
{
    return ToHandle(ToShapeCache(world)->CreateCone(radius, height, shapeID, OffsetMatrix(offsetMatrix)));
}

// Does nothing and leaves its argument unnamed because it is not read.
TOLVAX_API void TolvaxCollisionUpdate(const TolvaxWorld*) {}
