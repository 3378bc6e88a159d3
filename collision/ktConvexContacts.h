#pragma once

#include "core/ktVector.h"

class ktContactPairDescriptor;

/// The contact entry of a convex pair, run for the second instance's shape: shapes that are apart
/// get points from the shape's own fast path or, within the surface thickness, from a plane cut
/// at the midpoint of their closest points; overlapping shapes go to the ktMinkowskiSolver.
class ktConvexContacts
{
public:
    /// Writes at most the descriptor's capacity of world-space points and returns their count.
    static int CalculateContacts(ktContactPairDescriptor& ioPair);
    /// Cuts both shapes with the plane through inPoint (second shape's unscaled space) with the
    /// contact normal inNormal (first toward second) and clips the cuts: at most min(capacity, 8)
    /// points with the normal and penetration, left in the second shape's unscaled space.
    static int ContactsOnPlane(ktContactPairDescriptor& ioPair, const ktVector& inNormal, const ktVector& inPoint, float inPenetration);
    /// Moves inCount points from the second shape's unscaled space into world space; the normal of
    /// the first is carried over and given to all.
    static void MoveToWorld(const ktContactPairDescriptor& inPair, int inCount);
};
