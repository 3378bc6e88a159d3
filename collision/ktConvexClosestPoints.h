#pragma once

#include "core/ktVector.h"

class ktCollisionConvex;
class ktContactPairDescriptor;

/// Closest points of a convex pair, searched on the Minkowski difference of the second shape's
/// core and the first shape in the second shape's unscaled space: in float for shapes of
/// comparable size, in double when one is 8 or more times the other.
class ktConvexClosestPoints
{
public:
    /// What a search reports: 1 to 3 is the size of the apart simplex.
    static constexpr int kTouching = -1;
    static constexpr int kNotConverged = 0;
    static constexpr int kEnclosed = 4;
    /// Shapes whose sizes differ by this factor take the double search.
    static constexpr float kDoubleSearchRatio = 8.0f;

    /// True when the pair's sizes call for the double search.
    static bool UsesDoubleSearch(const ktContactPairDescriptor& inPair);
    /// Runs the search of the pair's size class; a float search that does not converge is run
    /// again in double. Returns the search result (kNotConverged when neither converged).
    static int Search(ktContactPairDescriptor& ioPair, bool inDouble, ktVector& outOnSecond, ktVector& outOnFirst,
                      ktVector& outNormal);
    /// True when the shapes are apart: the point on the second shape's core and on the first
    /// shape, in the second shape's space, and the unit normal from the second toward the first,
    /// which also becomes the pair's cached separating normal. A search that has not converged
    /// is never reported as apart.
    static bool FindClosestPoints(ktContactPairDescriptor& ioPair, ktVector& outOnSecond, ktVector& outOnFirst,
                                  ktVector& outNormal);
    /// FindClosestPoints with the skin put back, written in world space to the pair's first two
    /// point records: the second shape's point with the normal (second toward first), then the
    /// first shape's point with the negated normal. False, with nothing written, when the shapes
    /// overlap (skins included) or fewer than two records fit.
    static bool CalculateClosestPoints(ktContactPairDescriptor& ioPair);
};
