#include "mesh/ktMesh.h"

#include "mesh/ktClusterGraph.h"

#include <algorithm>

namespace
{
constexpr float kMinConcavity = 9.999999747378752e-06f;
constexpr int kMinHullVertices = 4;
}

ktMesh* ktMesh::ApproximateConvexDecomposition(float maxConcavity, float insideDistanceFactor, int maxCount, int maxVertices,
                                               ktProgressCallback progress) const
{
    maxConcavity = std::max(maxConcavity, kMinConcavity);
    maxCount = std::max(maxCount, 1);
    maxVertices = std::max(maxVertices, kMinHullVertices);
    if (progress)
        progress(0.0f);
    // The clustering rewrites faces and face ids, so it works on a copy in an allocator of its
    // own, which also takes every temporary of the graph away at once.
    ktMesh* copy = CreateDetached(*this);
    if (!copy)
        return nullptr;
    copy->MakePointsFromVertices();
    ktMesh* result;
    {
        ktClusterGraph graph(*copy, double(insideDistanceFactor), progress);
        graph.InitialCosts(*copy);
        graph.MergeAll(*copy, double(maxConcavity), maxCount);
        result = graph.MakeOutput(*copy, maxVertices);
    }
    delete copy;
    return result;
}
