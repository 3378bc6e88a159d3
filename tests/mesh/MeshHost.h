#pragma once

#include "mesh/ktMesh.h"
#include "tests/support/HostHandles.h"

#include "tolvax.h"

#include <gtest/gtest.h>

#include <vector>

/// The closed faces of a mesh as a host reads them: each face's corners (x, y, z, and the
/// vertex's layer in w), in face order.
inline std::vector<std::vector<ktVector4d>> ClosedFaces(TolvaxMesh* mesh)
{
    std::vector<std::vector<ktVector4d>> faces;
    const double* vertices = TolvaxMeshGetVertexArray(mesh);
    for (void* face = TolvaxMeshGetFirstFace(mesh); face; face = TolvaxMeshGetNextFace(mesh, face))
    {
        if (TolvaxMeshIsFaceOpen(mesh, face))
            continue;
        std::vector<int> indices(size_t(TolvaxMeshGetFaceIndexCount(mesh, face)));
        TolvaxMeshGetFaceIndices(mesh, face, indices.data());
        std::vector<ktVector4d>& corners = faces.emplace_back();
        for (int index : indices)
            corners.emplace_back(vertices + 4 * index, vertices[4 * index + 3]);
    }
    return faces;
}

/// The signed volume a mesh's closed faces enclose.
inline double EnclosedVolume(TolvaxMesh* mesh)
{
    double volume = 0.0;
    for (const std::vector<ktVector4d>& face : ClosedFaces(mesh))
    {
        const ktVector4d a(face[0].x, face[0].y, face[0].z, 0.0);
        for (size_t i = 1; i + 1 < face.size(); i++)
        {
            const ktVector4d b(face[i].x, face[i].y, face[i].z, 0.0), c(face[i + 1].x, face[i + 1].y, face[i + 1].z, 0.0);
            volume += a.Dot(b.Cross(c)) / 6.0;
        }
    }
    return volume;
}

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
