/*
 * Tests a pair's cached normal, and then mirrored versions of it, for a gap between the two shapes
 * in the second shape's unscaled space.
 */
#include "collision/ktSeparatingNormal.h"

#include "collision/ktPairSupport.h"

#include <cmath>

bool ktSeparatingNormal::FindSeparatingNormal(ktContactPairDescriptor& ioPair)
{
    if (!ioPair.mSeparatingNormal)
        return false;
    const ktPairSupport support(ioPair, false);
    ktVector normal = *ioPair.mSeparatingNormal;
    normal.w = 0.0f;
    if (!(normal.LengthSquared() > 1.0e-12f))
        return false;
    normal = normal.Normalize();
    for (int attempt = 0; attempt < kTries; attempt++)
    {
        ktVector difference, sum;
        support.Get(normal, difference, sum);
        difference.w = 0.0f;
        const float length2 = difference.LengthSquared();
        // The difference's support at the origin: the shapes touch, nothing is proven.
        if (!(length2 > 1.0e-12f))
            return false;
        const ktVector u = difference * (-1.0f / std::sqrt(length2));
        // Positive h means that even the difference's furthest point along the normal lies behind
        // the origin, so all of it does.
        const float h = u.Dot(normal);
        if (h > 0.0f)
        {
            *ioPair.mSeparatingNormal = normal;
            return true;
        }
        // With u = (0, 1, 0) and normal (0.8, -0.6, 0), h is -0.6 and the next normal is (0.8,
        // 0.6, 0).
        normal = (normal - u * (2.0f * h)).Normalize();
    }
    return false;
}
