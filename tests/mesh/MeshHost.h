#pragma once

#include "mesh/ktMesh.h"
#include "tests/support/HostHandles.h"

#include "tolvax.h"

#include <gtest/gtest.h>

#include <vector>

/// One soup corner: x, y, z, w, normal, uv0, uv1.
struct Corner
{
    float mValues[11];
};

inline Corner At(float x, float y, float z, float u = 0.0f, float v = 0.0f, float w = 0.0f)
{
    return {{x, y, z, w, 0.0f, 0.0f, 1.0f, u, v, 0.0f, 0.0f}};
}

/// The cube's corners and its six quads, wound outward, as index lists.
inline const float kCubePositions[8][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0},
                                            {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}};
inline const int kCubeFaces[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
inline const int kCubeCounts[6] = {4, 4, 4, 4, 4, 4};

inline void BuildCube(TolvaxMesh* mesh, const int* materials)
{
    TolvaxMeshBuildFromVertexListIndexList(mesh, 6, kCubeCounts, materials, &kCubePositions[0][0], 16, kCubeFaces,
                                           nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
}

/// The mesh behind a handle, for checks the interface cannot make.
inline ktMesh& Engine(TolvaxMesh* mesh)
{
    return *reinterpret_cast<ktMesh*>(mesh);
}

/// A mesh from index lists of 4-float positions, with a material per face when given.
inline void BuildFromLists(TolvaxMesh* mesh, const std::vector<float>& positions, const std::vector<int>& counts,
                           const std::vector<int>& indices, const int* materials = nullptr)
{
    TolvaxMeshBuildFromVertexListIndexList(mesh, int(counts.size()), counts.data(), materials, positions.data(), 16,
                                           indices.data(), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
}

/// Every corner of every face names a vertex and a point that exist, twins pair up, and every
/// loop closes with one face id.
inline ::testing::AssertionResult CornersAreInRange(ktMesh& mesh)
{
    int count = 0;
    for (ktEdge* edge = mesh.ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        count++;
        if (edge->mOrigin < 0 || edge->mOrigin >= mesh.GetVertexCount())
            return ::testing::AssertionFailure() << "vertex " << edge->mOrigin << " of " << mesh.GetVertexCount();
        if (edge->mFaceId > 0 && (ktMesh::GetPointIndex(edge) >= mesh.GetPointCount()))
            return ::testing::AssertionFailure() << "point " << ktMesh::GetPointIndex(edge) << " of " << mesh.GetPointCount();
        if (!edge->mTwin || edge->mTwin->mTwin != edge || edge->mTwin->mOrigin != edge->GetEnd() || edge->mTwin->GetEnd() != edge->mOrigin)
            return ::testing::AssertionFailure() << "twins broken at " << edge->mOrigin << "-" << edge->GetEnd();
        if (!edge->mNext || edge->mNext->mPrev != edge || edge->mNext->mOrigin != edge->GetEnd())
            return ::testing::AssertionFailure() << "loop links broken at " << edge->mOrigin << "-" << edge->GetEnd();
        if ((edge->mNext->mFaceId > 0) != (edge->mFaceId > 0) || (edge->mFaceId > 0 && edge->mNext->mFaceId != edge->mFaceId))
            return ::testing::AssertionFailure() << "one loop carries two face ids";
    }
    if (count != mesh.GetEdgeCount())
        return ::testing::AssertionFailure() << "count";
    return ::testing::AssertionSuccess();
}
