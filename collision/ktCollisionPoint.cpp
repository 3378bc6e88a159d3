/*
 * Builds the sphere base with a constant signature and radius 0.25.
 */
#include "collision/ktCollisionPoint.h"

ktCollisionPoint::ktCollisionPoint(ktMemoryAllocator* inAllocator) : ktCollisionSphere(inAllocator, kPointShapeSignature, kRadius) {}
