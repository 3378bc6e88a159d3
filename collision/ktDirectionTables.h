#pragma once

#include "core/ktVector.h"

/// The eight diagonal directions whose farthest vertices start the convex support walk, in sign
/// order (x, y, z): (+,+,+), (-,+,+), (+,-,+), (-,-,+), (-,-,-), (+,-,-), (-,+,-), (+,+,-).
extern ktVector ktOctantDirections[8];
/// The same as six lane blocks: x, y, z of entries 0-3, then x, y, z of entries 4-7.
extern ktVector ktOctantDirectionsSoa[6];
inline constexpr int kSearchDirectionCount = 14;
/// The fourteen start directions of the convex contact search: eight diagonals, then the six axes.
extern ktVector ktSearchDirections[kSearchDirectionCount];

/// Fills the direction tables once per process; safe to call from any thread, any number of
/// times. Every convex shape calls it on construction, so worlds need not.
void ktInitDirectionTables();
