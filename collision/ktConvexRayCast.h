#pragma once

#include "collision/ktCollision.h"

class ktCollisionConvex;

/// The support-driven ray cast of any convex shape in its own space: the segment is clipped to
/// the local box enlarged by 1.1, then advanced conservatively, each step moving the point onto
/// the plane that separates it from the shape (found by a closest-point search in double),
/// until the point lies within 1e-4 of the surface.
class ktConvexRayCast
{
public:
    /// Hit fraction in [0, 1] with the unit surface normal written to outHit, or kRayMiss (the
    /// record untouched) for a miss or a segment that starts inside the shape.
    static float RayCast(const ktCollisionConvex& inShape, const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit);
};
