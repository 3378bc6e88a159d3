#pragma once

#include "core/ktEdgeGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

// Checks and fixtures shared by the edge graph tests.

/// Checks every rule a closed graph keeps: keys match origins and ends, twins pair up, loops close
/// with one face id, and the count is the number of nodes.
inline ::testing::AssertionResult IsConsistent(ktEdgeGraph& graph)
{
    int count = 0;
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        count++;
        if (&edge->mNode->GetValue() != edge)
            return ::testing::AssertionFailure() << "node link broken";
        if (edge->GetKey() != ktEdgeGraph::MakeKey(edge->mOrigin, edge->GetEnd()))
            return ::testing::AssertionFailure() << "origin does not match key";
        if (!edge->mTwin || edge->mTwin->mTwin != edge)
            return ::testing::AssertionFailure() << "twin missing at " << edge->mOrigin << "-" << edge->GetEnd();
        if (edge->mTwin->mOrigin != edge->GetEnd() || edge->mTwin->GetEnd() != edge->mOrigin)
            return ::testing::AssertionFailure() << "twin is not the reverse of " << edge->mOrigin << "-" << edge->GetEnd();
        if (!edge->mNext || edge->mNext->mPrev != edge || !edge->mPrev || edge->mPrev->mNext != edge)
            return ::testing::AssertionFailure() << "loop links broken at " << edge->mOrigin << "-" << edge->GetEnd();
        if (edge->mNext->mOrigin != edge->GetEnd())
            return ::testing::AssertionFailure() << "next does not leave the end of " << edge->mOrigin << "-" << edge->GetEnd();
        if (edge->mNext->mFaceId != edge->mFaceId)
            return ::testing::AssertionFailure() << "one loop carries two face ids";
        if (graph.FindEdge(edge->mOrigin, edge->GetEnd()) != edge)
            return ::testing::AssertionFailure() << "lookup misses a half-edge";
    }
    if (count != graph.GetEdgeCount())
        return ::testing::AssertionFailure() << "count " << graph.GetEdgeCount() << " but " << count << " nodes";
    return ::testing::AssertionSuccess();
}

inline std::vector<int> LoopOrigins(const ktEdge* edge)
{
    std::vector<int> origins;
    const ktEdge* corner = edge;
    do
    {
        origins.push_back(corner->mOrigin);
        corner = corner->mNext;
    } while (corner != edge);
    return origins;
}

/// The loop through the half-edge written from its smallest vertex, so loops compare as lists.
inline std::vector<int> CanonicalLoop(const ktEdge* edge)
{
    std::vector<int> origins = LoopOrigins(edge);
    auto smallest = std::min_element(origins.begin(), origins.end());
    std::rotate(origins.begin(), smallest, origins.end());
    return origins;
}

inline int BoundaryLoopCount(ktEdgeGraph& graph)
{
    const int64_t mark = graph.NewMark();
    int loops = 0;
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 && edge->mMark != mark)
        {
            ktEdgeGraph::MarkLoop(edge, mark);
            loops++;
        }
    }
    return loops;
}

struct Graph : ktMemoryAllocator, ktEdgeGraph
{
    Graph() : ktEdgeGraph(static_cast<ktMemoryAllocator*>(this)) {}
    ~Graph() { RemoveAllEdges(); }
    ktEdge* Add(std::initializer_list<int32_t> corners, const uint64_t* userData = nullptr)
    {
        std::vector<int32_t> list(corners);
        return AddFace(int(list.size()), list.data(), userData);
    }
};

/// An n by n grid of squares of the given side cut into triangles, vertices (n + 1) per row, and
/// their positions.
inline void BuildGrid(Graph& graph, int n, std::vector<double>* positions = nullptr, double side = 1.0)
{
    for (int j = 0; j < n; j++)
    {
        for (int i = 0; i < n; i++)
        {
            const int32_t v = j * (n + 1) + i;
            graph.Add({v, v + 1, v + n + 2});
            graph.Add({v, v + n + 2, v + n + 1});
        }
    }
    graph.EndFace();
    if (positions)
    {
        for (int j = 0; j <= n; j++)
            for (int i = 0; i <= n; i++)
                positions->insert(positions->end(), {side * i, side * j, 0.0});
    }
}
