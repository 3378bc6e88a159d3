/*
 * Casts rays and convex shapes through the world's broadphase for the host. Both calls hold a
 * ktWorldQueryScope while the engine works, and both pass the prefilter by cast. Ray hits reach
 * the host through its filter callback; a convex cast instead returns a count and fills the host's
 * array of records.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "world/ktBroadphase.h"

#include <cstddef>

// The info argument is an array, so the size matters as much as the offsets: a record of another
// size would shift every entry after the first.
static_assert(sizeof(TolvaxWorldConvexCastReturnInfo) == sizeof(ktConvexCastRecord) &&
                  offsetof(TolvaxWorldConvexCastReturnInfo, normal) == offsetof(ktConvexCastRecord, mNormal) &&
                  offsetof(TolvaxWorldConvexCastReturnInfo, penetration) == offsetof(ktConvexCastRecord, mPenetration) &&
                  offsetof(TolvaxWorldConvexCastReturnInfo, hitBody) == offsetof(ktConvexCastRecord, mBody),
              "the host's convex-cast record and the engine's share one layout");

namespace
{
const ktBroadphase& ToBroadphase(const TolvaxWorld* world)
{
    return ToWorld(world)->GetBroadphase();
}

// Body and collision handles are the engine objects' addresses, so the host's prefilter takes
// the engine's arguments as they are.
ktRayPrefilter ToPrefilter(TolvaxWorldRayPrefilterCallback prefilter)
{
    return reinterpret_cast<ktRayPrefilter>(prefilter);
}
}

TOLVAX_API void TolvaxWorldRayCast(const TolvaxWorld* world, const float* p0, const float* p1, TolvaxWorldRayFilterCallback filter,
                                   void* userData, TolvaxWorldRayPrefilterCallback prefilter)
{
    // Without a filter there is nowhere to report a hit, so the cast is skipped before the scope
    // is opened. The prefilter has no such test.
    if (!filter)
        return;
    ktApiWorld* engine = ToWorld(world);
    const ktWorldQueryScope scope(*engine);
    engine->GetBroadphase().RayCast(ktVector(p0), ktVector(p1), filter, ToPrefilter(prefilter), userData, engine->GetSimdFlag());
}

TOLVAX_API int TolvaxWorldConvexCast(const TolvaxWorld* world, const float* matrix, const float* target, const TolvaxCollision* shape,
                                     float* hitParam, void* userData, TolvaxWorldRayPrefilterCallback prefilter,
                                     TolvaxWorldConvexCastReturnInfo* info, int maxContactsCount, int threadIndex)
{
    ktMatrix placement(matrix);
    // The same last-column correction that PlacementMatrix makes for the pair queries.
    placement.ForceAffine();
    const ktCollisionInstance& instance = *ToInstance(shape);
    // Starts out as a miss, so hitParam gets a defined value even if the cast leaves the fraction
    // alone.
    float fraction = kRayMiss;
    // Opened before the cast and held until return, so it covers the engine's writes into info.
    const ktWorldQueryScope scope(*ToWorld(world));
    const int count = ToBroadphase(world).ConvexCast(instance, placement, ktVector(target), fraction, ToPrefilter(prefilter), userData,
                                                     reinterpret_cast<ktConvexCastRecord*>(info), maxContactsCount, threadIndex);
    // The fraction is optional; the contact count is returned either way.
    if (hitParam)
        *hitParam = fraction;
    return count;
}
