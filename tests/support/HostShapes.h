#pragma once

#include "tests/support/HostHandles.h"
#include "tests/support/HostWorld.h"
#include "tolvax.h"

#include <cmath>
#include <vector>

// Shapes host tests build out of others: compounds of placed pieces and flat static meshes.
namespace host
{
/// A compound of the pieces, each added once (the compound keeps copies) and the edit finished;
/// null when a piece is refused.
inline TolvaxCollision* Assemble(const TolvaxWorld* world, const std::vector<const TolvaxCollision*>& pieces, int shapeID = 0)
{
    TolvaxCollision* compound = TolvaxCreateCompoundCollision(world, shapeID);
    TolvaxCompoundCollisionBeginAddRemove(compound);
    for (const TolvaxCollision* piece : pieces)
        if (!TolvaxCompoundCollisionAddSubCollision(compound, piece))
        {
            TolvaxDestroyCollision(compound);
            return nullptr;
        }
    TolvaxCompoundCollisionEndAddRemove(compound);
    return compound;
}

/// Two spheres joined by a capsule along x: the left sphere at x = -1, the right at x = +1.
struct Dumbbell
{
    Collision left, right, bar;
    Dumbbell(const TolvaxWorld* world, float leftRadius, float rightRadius)
        : left(TolvaxCreateSphere(world, leftRadius, 1, Placement(-1, 0, 0).m)),
          right(TolvaxCreateSphere(world, rightRadius, 2, Placement(1, 0, 0).m)),
          bar(TolvaxCreateCapsule(world, 0.2f, 2.0f, 3, nullptr))
    {
    }
    TolvaxCollision* Build(const TolvaxWorld* world) const { return Assemble(world, {left, right, bar}); }
};

/// A flat square of triangles at y = 0, wound to face up, for tree collisions.
inline std::vector<float> FlatTriangles(float half, int cells)
{
    std::vector<float> out;
    const float step = 2.0f * half / float(cells);
    for (int i = 0; i < cells; i++)
        for (int j = 0; j < cells; j++)
        {
            const float x0 = -half + step * float(i), z0 = -half + step * float(j), x1 = x0 + step, z1 = z0 + step;
            out.insert(out.end(), {x0, 0, z0, x0, 0, z1, x1, 0, z1});
            out.insert(out.end(), {x0, 0, z0, x1, 0, z1, x1, 0, z0});
        }
    return out;
}

/// A tree collision of the flat square, its faces of attribute 7.
inline TolvaxCollision* FlatTree(const TolvaxWorld* world, float half = 20.0f, int cells = 8)
{
    const std::vector<float> triangles = FlatTriangles(half, cells);
    TolvaxCollision* tree = TolvaxCreateTreeCollision(world, 0);
    TolvaxTreeCollisionBeginBuild(tree);
    for (size_t t = 0; t < triangles.size(); t += 9)
        TolvaxTreeCollisionAddFace(tree, 3, &triangles[t], 12, 7);
    TolvaxTreeCollisionEndBuild(tree, 0);
    return tree;
}

/// The children of a compound or scene, in index order (the scene functions are the same ones).
inline std::vector<const TolvaxCollision*> Children(const TolvaxCollision* container)
{
    std::vector<const TolvaxCollision*> out;
    for (void* node = TolvaxCompoundCollisionGetFirstNode(container); node; node = TolvaxCompoundCollisionGetNextNode(container, node))
        out.push_back(TolvaxCompoundCollisionGetCollisionFromNode(container, node));
    return out;
}

/// The nearest hit of the segment over the collisions, each cast on its own (1.2 for none), and
/// the attribute of that hit.
inline float NearestHit(const std::vector<const TolvaxCollision*>& collisions, const float* p0, const float* p1, long long* outAttribute)
{
    float best = 1.2f;
    for (const TolvaxCollision* collision : collisions)
    {
        float normal[3];
        long long attribute = -1;
        const float t = TolvaxCollisionRayCast(collision, p0, p1, normal, &attribute);
        if (t < best)
            best = t, *outAttribute = attribute;
    }
    return best;
}

/// The length of the body's velocity.
inline float Speed(const TolvaxBody* body)
{
    float v[3];
    TolvaxBodyGetVelocity(body, v);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
}
