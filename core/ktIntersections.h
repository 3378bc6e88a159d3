#pragma once

#include "core/ktRaySegment.h"
#include "core/ktVector.h"

/// Clips the segment p0-p1 to the box in place, axis by axis. False when it lies outside the box;
/// a segment lying in the plane of a box face counts as outside.
bool ktClipSegmentToBox(ktVector& p0, ktVector& p1, const ktVector& boxMin, const ktVector& boxMax);

/// The closest points of segments p0-p1 and q0-q1 (w of p0 and of q0 kept). Nearly parallel
/// segments, and segments of zero length, give the pair for the start of the first segment or
/// its nearest point to a degenerate second one.
void ktSegmentClosestPoints(const ktVector& p0, const ktVector& p1, const ktVector& q0, const ktVector& q1,
                            ktVector& outOnFirst, ktVector& outOnSecond);

/// The point of triangle v0 v1 v2 (wound counter-clockwise about normal) closest to point, for a
/// point near the triangle's plane: an edge point, a corner, or the projection on the plane.
ktVector ktClosestPointOnTriangle(const ktVector& point, const ktVector& v0, const ktVector& v1, const ktVector& v2,
                                  const ktVector& normal);

/// Parameter of the segment's first crossing of the sphere surface (the exit crossing when p0 is
/// inside), or kRayMiss. A zero-length segment crosses nothing.
float ktSegmentSphereHit(const ktVector& p0, const ktVector& p1, const ktVector& centre, float radius);
