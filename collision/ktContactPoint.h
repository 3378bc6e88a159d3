#pragma once

#include "core/ktVector.h"

#include <cstdint>

class ktBody;
class ktCollisionInstance;

/// One point the narrow phase produces: world position, unit normal from the first shape toward
/// the second, the bodies and instances it joins, the face attributes, a penetration that is never
/// negative and the secondary flag. A contact copies the fields up to the flag into its point's
/// material record; the closest-point query reads its second point from the next record.
struct ktContactPoint
{
    ktVector mPosition;
    ktVector mNormal;
    ktBody* mBody[2];
    const ktCollisionInstance* mInstance[2];
    int32_t mAttribute[2];
    float mPenetration;
    int32_t mSecondary;
    int32_t mSpare[4];
};
