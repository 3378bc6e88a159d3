#pragma once

#include "core/ktMatrix.h"

struct ktContactPoint;

/// Most points of either polygon the clipper takes; callers trim their cuts to this.
inline constexpr int kClipPolygonCapacity = 16;
/// Most contacts one clipped polygon is reduced to.
inline constexpr int kMaxContactPolygon = 8;

/// Clips the subject polygon against the convex clipper (wound counter-clockwise about the
/// contact normal) and writes the result, reduced to at most min(capacity, 8) points, as contacts
/// placed by the matrix with the rotated normal, the penetration and the id. A polygon of fewer
/// than 3 points goes through ktClipSmallPolygon. Returns the number of contacts written.
int ktClipContactPolygons(const ktMatrix& inMatrix, const ktVector& inNormal, int inId, float inPenetration, int inClipperCount,
                          const ktVector* inClipper, int inSubjectCount, const ktVector* inSubject, ktContactPoint* outPoints,
                          int inCapacity);
/// The same contract for a subject of one or two points.
int ktClipSmallPolygon(const ktMatrix& inMatrix, const ktVector& inNormal, int inId, float inPenetration, int inClipperCount,
                       const ktVector* inClipper, int inSubjectCount, const ktVector* inSubject, ktContactPoint* outPoints,
                       int inCapacity);
/// Drops points closer than 0.001 to their predecessor, then the end point of the shortest edge
/// until at most min(inRequested, 8) remain (none for a request below 1). Returns the new count.
int ktReduceContactPolygon(ktVector* ioPoints, int inCount, int inRequested);
/// The contact positions of two edges (second edge, first edge; two points each): the two ends of
/// their overlap along the second edge when they are parallel (none when disjoint), else the
/// midpoint of their closest points. Returns 0, 1 or 2.
int ktContactsFromEdges(const ktVector* inSecondEdge, const ktVector* inFirstEdge, ktVector* outPositions);
/// Writes one contact record: position placed by the matrix, the matrix rotation of the normal.
void ktWriteContact(ktContactPoint& outPoint, const ktMatrix& inMatrix, const ktVector& inPosition, const ktVector& inNormal,
                    float inPenetration, int inId);
