/*
 * Builds small convex polyhedra for tests from vertex and face lists. The constructor turns the
 * faces into half edges, pairs each with its twin in the neighbouring face and then lets the
 * convex base finish the shape. The helper functions only prepare such lists for a box, an
 * octahedron and an ellipsoid. Every list must describe a closed surface with all faces wound the
 * same way, or the pairing fails.
 */
#pragma once

#include "collision/ktCollisionConvex.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

/// A convex shape built from a face list (each face counter-clockwise seen from outside), so
/// tests can run the convex base's own algorithms on any polyhedron.
class TestPolyhedron : public ktCollisionConvex
{
public:
    TestPolyhedron(ktMemoryAllocator* allocator, const std::vector<ktVector>& vertices, const std::vector<std::vector<int>>& faces)
        : ktCollisionConvex(allocator, 0, kTypeConvexHull)
    {
        int edgeCount = 0;
        for (const std::vector<int>& face : faces)
            edgeCount += int(face.size());
        mVertices = static_cast<ktVector*>(ktObjectAllocate(vertices.size() * sizeof(ktVector), allocator));
        mEdges = static_cast<ktConvexHalfEdge*>(ktObjectAllocate(size_t(edgeCount) * sizeof(ktConvexHalfEdge), allocator));
        for (size_t i = 0; i < vertices.size(); i++)
            mVertices[i] = ktVector(vertices[i].x, vertices[i].y, vertices[i].z, 1.0f);
        // Finds a half edge by its start and end vertex. In a closed, evenly wound surface each
        // directed pair occurs once.
        std::map<std::pair<int, int>, ktConvexHalfEdge*> byEnds;
        int next = 0;
        for (const std::vector<int>& face : faces)
        {
            const int first = next, n = int(face.size());
            for (int i = 0; i < n; i++)
            {
                ktConvexHalfEdge& edge = mEdges[first + i];
                edge.mVertex = face[i];
                edge.mNext = &mEdges[first + (i + 1) % n];
                // Adding n - 1 instead of subtracting 1 keeps the index from going negative: for i
                // = 0 and n = 4 it gives 3.
                edge.mPrev = &mEdges[first + (i + n - 1) % n];
                byEnds[{face[i], face[(i + 1) % n]}] = &edge;
            }
            next += n;
        }
        // Runs after all faces are entered, since a neighbour may come later in the list. The twin
        // runs the opposite way; if it is missing, at() throws.
        for (auto& [ends, edge] : byEnds)
            edge->mTwin = byEnds.at({ends.second, ends.first});
        // Both counts are stored in 16 bits, so neither vertices nor half edges may exceed 65535.
        mVertexCount = uint16_t(vertices.size());
        mEdgeCount = uint16_t(edgeCount);
        // Comes last, when the vertices, links and counts it may read are all in place.
        mComplete = FinishPrimitive();
    }

    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void Serialize(ktStreamWrite, void*) const override {}
    // Every test polyhedron has signature 0, so the signature cannot tell two of them apart.
    uint32_t ComputeSignature() const override { return 0; }
};

/// The box [-hx, hx] x [-hy, hy] x [-hz, hz] as a general polyhedron.
inline TestPolyhedron* MakeBoxPolyhedron(ktMemoryAllocator* allocator, float hx, float hy, float hz, ktVector offset = ktVector(0, 0, 0, 0))
{
    std::vector<ktVector> v;
    // The bits of i choose the side on x, y and z: corner 5 (binary 101) is at +hx, -hy, +hz. The
    // faces below rely on this numbering.
    for (int i = 0; i < 8; i++)
        v.push_back(ktVector((i & 1 ? hx : -hx) + offset.x, (i & 2 ? hy : -hy) + offset.y, (i & 4 ? hz : -hz) + offset.z, 1.0f));
    const std::vector<std::vector<int>> faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return new (allocator) TestPolyhedron(allocator, v, faces);
}

/// The octahedron with vertices at +-1 on each axis.
inline TestPolyhedron* MakeOctahedron(ktMemoryAllocator* allocator)
{
    const std::vector<ktVector> v = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    const std::vector<std::vector<int>> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                                 {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    return new (allocator) TestPolyhedron(allocator, v, faces);
}

/// A latitude-longitude ellipsoid with semi-axes (a, b, c): rings x segments vertices plus two poles.
inline TestPolyhedron* MakeEllipsoid(ktMemoryAllocator* allocator, int rings, int segments, float a, float b, float c)
{
    std::vector<ktVector> v;
    v.push_back(ktVector(0, 0, c, 1));
    for (int r = 1; r <= rings; r++)
    {
        // Dividing by rings + 1 keeps the rings off the poles: three rings lie at 45, 90 and 135
        // degrees.
        const double theta = M_PI * r / (rings + 1);
        for (int s = 0; s < segments; s++)
        {
            const double phi = 2.0 * M_PI * s / segments;
            v.push_back(ktVector(float(a * std::sin(theta) * std::cos(phi)), float(b * std::sin(theta) * std::sin(phi)),
                                 float(c * std::cos(theta)), 1));
        }
    }
    v.push_back(ktVector(0, 0, -c, 1));
    const int south = int(v.size()) - 1;
    // Index 0 is the north pole, so rings start at 1. The modulo closes a ring: with 8 segments,
    // at(2, 8) is at(2, 0), which is 9.
    auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    std::vector<std::vector<int>> faces;
    for (int s = 0; s < segments; s++)
        faces.push_back({0, at(1, s), at(1, s + 1)});
    for (int r = 1; r < rings; r++)
        for (int s = 0; s < segments; s++)
        {
            // Each quad between two rings becomes two triangles that share the diagonal from at(r,
            // s) to at(r + 1, s + 1).
            faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    for (int s = 0; s < segments; s++)
        faces.push_back({south, at(rings, s + 1), at(rings, s)});
    return new (allocator) TestPolyhedron(allocator, v, faces);
}
