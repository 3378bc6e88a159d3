#pragma once

#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <vector>

// Static terrain made the two ways a host makes it: a tree collision of a grid of unit cells, each
// split into two triangles, and a height field over the same grid.
namespace host
{
/// The terrain's surface height at (x, z).
using Elevation = float (*)(float x, float z);

inline float Level(float, float) { return 0.0f; }

enum class MeshFloor
{
    kTree,
    kHeightField,
};

inline const char* Name(MeshFloor kind) { return kind == MeshFloor::kTree ? "tree collision" : "height field"; }

/// A tree collision of cells x cells unit squares centred on the origin, two triangles each,
/// facing up.
inline TolvaxCollision* TreeGrid(const TolvaxWorld* world, int cells, Elevation height = Level)
{
    TolvaxCollision* tree = TolvaxCreateTreeCollision(world, 0);
    TolvaxTreeCollisionBeginBuild(tree);
    const float half = 0.5f * float(cells);
    auto corner = [&](int i, int j, float* out) {
        out[0] = float(i) - half;
        out[2] = float(j) - half;
        out[1] = height(out[0], out[2]);
    };
    for (int i = 0; i < cells; i++)
        for (int j = 0; j < cells; j++)
        {
            float p[4][3];
            corner(i, j, p[0]);
            corner(i, j + 1, p[1]);
            corner(i + 1, j + 1, p[2]);
            corner(i + 1, j, p[3]);
            const float first[9] = {p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2], p[2][0], p[2][1], p[2][2]};
            const float second[9] = {p[0][0], p[0][1], p[0][2], p[2][0], p[2][1], p[2][2], p[3][0], p[3][1], p[3][2]};
            TolvaxTreeCollisionAddFace(tree, 3, first, 12, 0);
            TolvaxTreeCollisionAddFace(tree, 3, second, 12, 0);
        }
    TolvaxTreeCollisionEndBuild(tree, 0);
    return tree;
}

/// A height field of (cells + 1) x (cells + 1) samples one metre apart; placed at
/// FieldCorner(cells) it covers the same ground as TreeGrid.
inline TolvaxCollision* FieldGrid(const TolvaxWorld* world, int cells, Elevation height = Level)
{
    const int samples = cells + 1;
    const float half = 0.5f * float(cells);
    std::vector<float> elevations(size_t(samples * samples));
    std::vector<signed char> attributes(elevations.size(), 0);
    for (int z = 0; z < samples; z++)
        for (int x = 0; x < samples; x++)
            elevations[size_t(z * samples + x)] = height(float(x) - half, float(z) - half);
    return TolvaxCreateHeightFieldCollision(world, samples, samples, 0, elevations.data(), attributes.data(), 1.0f, 0);
}

inline Placement FieldCorner(int cells) { return Placement(-0.5f * float(cells), 0.0f, -0.5f * float(cells)); }

/// A static body on the terrain of the kind, centred on the origin.
inline const TolvaxBody* AddMeshFloor(const TolvaxWorld* world, MeshFloor kind, int cells, Elevation height = Level)
{
    if (kind == MeshFloor::kTree)
    {
        Collision tree(TreeGrid(world, cells, height));
        return TolvaxCreateBody(world, tree, Placement(0.0f, 0.0f, 0.0f).m);
    }
    Collision field(FieldGrid(world, cells, height));
    return TolvaxCreateBody(world, field, FieldCorner(cells).m);
}
}
