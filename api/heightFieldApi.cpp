/*
 * Builds height-field collision shapes for the host and attaches ray-cast callbacks to them.
 * Creation validates first, then allocates from the world's shape cache; the setter works on the
 * child shape behind a handle.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "collision/ktCollisionHeightField.h"
#include "collision/ktShapeCache.h"

TOLVAX_API TolvaxCollision* TolvaxCreateHeightFieldCollision(const TolvaxWorld* world, int width, int height, int diagonalMode,
                                                             const float* elevations, const signed char* attributes,
                                                             float horizontalScale, int shapeID)
{
    // Runs before the world is touched, so refused input allocates nothing and the host gets null.
    if (!ktCollisionHeightField::IsValidInput(width, height, elevations, horizontalScale))
        return nullptr;
    ktShapeCache* cache = ToWorld(world);
    ktMemoryAllocator* allocator = cache->GetShapeAllocator();
    return ToHandle(cache->AdoptUncachedShape(
        new (allocator) ktCollisionHeightField(allocator, width, height, diagonalMode, elevations,
                                               reinterpret_cast<const int8_t*>(attributes), horizontalScale),
        shapeID));
}

TOLVAX_API void TolvaxHeightFieldSetUserRayCastCallback(const TolvaxCollision* heightField, TolvaxHeightFieldRayCastCallback rayHitCallback)
{
    ktCollision* shape = ToInstance(heightField)->GetChild();
    // The kind test must come first, because static_cast checks nothing; a null child or another
    // kind is left unchanged.
    if (shape && shape->HasKind(kKindHeightField))
        static_cast<ktCollisionHeightField*>(shape)->SetUserRayCastCallback(reinterpret_cast<ktHeightFieldRayCallback>(rayHitCallback));
}
