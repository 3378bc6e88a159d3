#pragma once

#include "core/ktVector.h"

/// Vertex sets larger than this are split before welding, which bounds each sort and its records.
inline constexpr int kWeldSplitCount = 0x40000;

/// Component-wise minimum and maximum of x, y and z over count double points (w = 0); the stride
/// is rounded down to whole doubles. Zero points give the zero box at the origin.
void ktVertexBounds(ktVector4d& outMin, ktVector4d& outMax, const double* points, int count, int strideInBytes);

/// Merges near-coincident vertices and returns how many remain; 0 when nothing was done.
/// The unique vertices are written, whole strides, to the front of the array in the order a
/// sort-and-sweep meets them; outIndexMap[i] is the new index of input vertex i. Two vertices
/// merge when each of their first comparedComponents values (x, y, z, then any attributes in the
/// stride) differ by at most tolerance x max(smallest side of the set's box, 0.001) + 1e-12. A
/// vertex takes the index of the first one within reach in sort order; chains are not followed.
/// Arrays above 262144 vertices are split by their mean on the widest axis first, and vertices on
/// different sides never merge. Needs a stride of at least 24 bytes and 3 compared components;
/// returns 0 with nothing changed otherwise, or when the temporary records cannot be allocated.
int ktWeldVertices(double* vertices, int strideInBytes, int comparedComponents, int count, int* outIndexMap, double tolerance);

/// ktWeldVertices on float vertices: each vertex (strideInBytes / 4 floats) is welded in double
/// precision on comparedBytes / 4 components and the unique ones are written back as floats.
int ktWeldVerticesFloat(float* vertices, int strideInBytes, int comparedBytes, int count, int* outIndexMap, double tolerance);
