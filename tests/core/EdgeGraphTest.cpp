/*
 * Checks half-edge graph edits on small meshes whose results can be worked out by hand. Faces go
 * in through Graph::Add, then EndFace closes the open borders with boundary half-edges.
 * IsConsistent comes after that step, because it demands a twin and loop links on every half-edge.
 * Most tests make a few edits and compare loops, face ids or user data with known values, and
 * refused edits are checked for leaving the graph as it was. The random test at the end has no
 * expected mesh and leans on IsConsistent after each step.
 */
#include "EdgeGraphChecks.h"
#include "core/ktEdgeGraph.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

TEST(EdgeGraph, TriangleGetsFaceLoopAndReverseBoundary)
{
    Graph graph;
    const uint64_t userData[3] = {10, 11, 12};
    ktEdge* first = graph.Add({0, 1, 2}, userData);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mOrigin, 0);
    EXPECT_EQ(first->GetEnd(), 1);
    EXPECT_EQ(first->mUserData, 10u);
    // Twins across an open border do not exist until EndFace, so code that follows mTwin has to
    // wait for it.
    EXPECT_EQ(first->mTwin, nullptr);
    graph.EndFace();

    // Three half-edges of the face plus three boundary half-edges facing them.
    EXPECT_EQ(graph.GetEdgeCount(), 6);
    EXPECT_TRUE(IsConsistent(graph));
    EXPECT_EQ(LoopOrigins(first), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(first->mFaceId, 1);
    ktEdge* boundary = first->mTwin;
    EXPECT_EQ(boundary->mFaceId, -1);
    // Boundary loops run against the face: the twin of 0-1 is 1-0, then come 0-2 and 2-1, so the
    // origins read 1, 0, 2.
    EXPECT_EQ(LoopOrigins(boundary), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(graph.GetFaceCount(), 1);
}

TEST(EdgeGraph, SecondTriangleSharesTwinsAndOneBoundaryLoop)
{
    Graph graph;
    ktEdge* first = graph.Add({0, 1, 2});
    ASSERT_NE(graph.Add({0, 2, 3}), nullptr);
    graph.EndFace();

    // Five edges, 0-1, 1-2, 2-0, 2-3 and 3-0, with two half-edges each.
    EXPECT_EQ(graph.GetEdgeCount(), 10);
    EXPECT_TRUE(IsConsistent(graph));
    // The first triangle holds 2-0 and the second 0-2, so the shared edge pairs up without a
    // boundary half-edge.
    ktEdge* shared = graph.FindEdge(2, 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->mFaceId, first->mFaceId);
    EXPECT_EQ(shared->mTwin, graph.FindEdge(0, 2));
    EXPECT_EQ(shared->mTwin->mFaceId, 2);
    EXPECT_EQ(BoundaryLoopCount(graph), 1);
    // The border goes 1-0, 0-3, 3-2, 2-1, which reads 0, 3, 2, 1 from its smallest vertex.
    EXPECT_EQ(CanonicalLoop(first->mTwin), (std::vector<int>{0, 3, 2, 1}));
}

TEST(EdgeGraph, RefusedFacesChangeNothing)
{
    Graph graph;
    ASSERT_NE(graph.Add({0, 1, 2}), nullptr);
    // One corner over the limit. The vertices start at 10 and are all different, so length is the
    // one thing wrong with this face.
    std::vector<int32_t> tooLong(ktEdgeGraph::kMaxFaceCorners + 1);
    for (size_t i = 0; i < tooLong.size(); i++)
        tooLong[i] = int32_t(i + 10);
    // In order: a repeated neighbour, a vertex visited twice, a face already present, too few
    // corners, a vertex visited twice among new vertices, the half-edge 1-2 already held by the
    // first triangle, and too many corners.
    const std::vector<std::vector<int32_t>> refused = {{0, 0, 1}, {0, 1, 0, 2}, {0, 1, 2}, {5, 6}, {7, 8, 9, 8}, {1, 2, 4}, tooLong};
    for (const auto& face : refused)
    {
        EXPECT_EQ(graph.AddFace(int(face.size()), face.data()), nullptr) << "face of " << face.size() << " corners";
        // Three is the first triangle alone, since EndFace has not run. A refused face must
        // neither leave some of its half-edges behind nor use up a face id.
        EXPECT_EQ(graph.GetEdgeCount(), 3);
        EXPECT_EQ(graph.GetFaceIdCounter(), 1);
    }
    // Dropping one corner gives exactly kMaxFaceCorners, which is still accepted.
    std::vector<int32_t> longest(tooLong.begin(), tooLong.end() - 1);
    EXPECT_NE(graph.AddFace(int(longest.size()), longest.data()), nullptr);
}

TEST(EdgeGraph, FlipTurnsTheDiagonalAndKeepsFaceIds)
{
    Graph graph;
    // Each value belongs to the corner at the same index, so vertex 3 carries 113 and vertex 2
    // carries 102.
    const uint64_t first[3] = {100, 101, 102}, second[3] = {110, 111, 113};
    ktEdge* a = graph.Add({0, 1, 2}, first);
    ktEdge* b = graph.Add({1, 0, 3}, second);
    graph.EndFace();
    const int faceA = a->mFaceId, faceB = b->mFaceId;

    // 0-1 lies in the first face, opposite vertex 2, and its twin lies in the second, opposite
    // vertex 3. The flip joins those two opposite vertices.
    ktEdge* diagonal = graph.FindEdge(0, 1);
    ASSERT_TRUE(graph.FlipEdge(diagonal));
    EXPECT_TRUE(IsConsistent(graph));
    EXPECT_EQ(graph.FindEdge(0, 1), nullptr);
    // The same object is re-keyed from 0-1 to 3-2, so a pointer held across a flip stays usable
    // but names another edge.
    EXPECT_EQ(diagonal->mOrigin, 3);
    EXPECT_EQ(diagonal->GetEnd(), 2);
    EXPECT_EQ(diagonal->mFaceId, faceA);
    EXPECT_EQ(CanonicalLoop(diagonal), (std::vector<int>{0, 3, 2}));   // the triangle (3, 2, 0)
    EXPECT_EQ(diagonal->mUserData, 113u);                              // corner 3's point
    ktEdge* other = graph.FindEdge(2, 3);
    EXPECT_EQ(other->mFaceId, faceB);
    EXPECT_EQ(CanonicalLoop(other), (std::vector<int>{1, 2, 3}));      // the triangle (2, 3, 1)
    // Vertex 2 had 102 in the first face, so user data follows the vertex a half-edge now leaves,
    // even into the other face.
    EXPECT_EQ(other->mUserData, 102u);
    EXPECT_EQ(graph.GetFaceCount(), 2);
}

TEST(EdgeGraph, FlipNextToQuadIsRefused)
{
    Graph graph;
    graph.Add({0, 1, 2});
    graph.Add({1, 0, 3, 4});
    graph.EndFace();
    // A flip needs a triangle on both sides. Here the twin lies in a quad, which has two corners
    // off the edge instead of one.
    EXPECT_FALSE(graph.FlipEdge(graph.FindEdge(0, 1)));
    EXPECT_NE(graph.FindEdge(0, 1), nullptr);
    EXPECT_TRUE(IsConsistent(graph));
}

TEST(EdgeGraph, RemoveFace)
{
    Graph lone;
    ktEdge* face = lone.Add({0, 1, 2});
    lone.EndFace();
    lone.RemoveFace(face);
    // With no face left on either side of its edges, the boundary half-edges go too.
    EXPECT_EQ(lone.GetEdgeCount(), 0);

    // A closed tetrahedron keeps a hole of boundary half-edges.
    Graph tetra;
    // The windings are chosen so that each shared edge runs both ways, for example 0-1 here and
    // 1-0 in the next face.
    tetra.Add({0, 1, 2});
    tetra.Add({0, 3, 1});
    tetra.Add({1, 3, 2});
    ktEdge* last = tetra.Add({0, 2, 3});
    tetra.EndFace();
    EXPECT_EQ(BoundaryLoopCount(tetra), 0);
    tetra.RemoveFace(last);
    // Six edges still have two half-edges each. Those of the removed face stay as boundary,
    // because the neighbouring faces need them as twins.
    EXPECT_EQ(tetra.GetEdgeCount(), 12);
    EXPECT_TRUE(IsConsistent(tetra));
    EXPECT_EQ(BoundaryLoopCount(tetra), 1);
    EXPECT_EQ(tetra.GetFaceCount(), 3);
}

TEST(EdgeGraph, CopyKeepsFaceIdsAndUserData)
{
    Graph graph;
    BuildGrid(graph, 3);
    // A different value for each face half-edge shows up any mix-up between corners in the copy.
    uint64_t next = 1000;
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        if (edge->mFaceId > 0)
            edge->mUserData = next++;
    // Removing a face leaves a gap in the ids, so a copy that renumbered its faces would fail
    // below.
    graph.RemoveFace(graph.FindEdge(0, 1));

    ktEdgeGraph copy(graph);
    EXPECT_TRUE(IsConsistent(copy));
    EXPECT_EQ(copy.GetEdgeCount(), graph.GetEdgeCount());
    EXPECT_EQ(copy.GetFaceIdCounter(), graph.GetFaceIdCounter());
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        ktEdge* copied = copy.FindEdge(edge->mOrigin, edge->GetEnd());
        ASSERT_NE(copied, nullptr);
        // Ids and user data are compared for faces only; a boundary half-edge just has to remain
        // boundary.
        if (edge->mFaceId >= 0)
        {
            EXPECT_EQ(copied->mFaceId, edge->mFaceId);
            EXPECT_EQ(copied->mUserData, edge->mUserData);
        }
        else
            EXPECT_LT(copied->mFaceId, 0);
    }
    // Unlike the Graph fixture, whose destructor empties it, a plain ktEdgeGraph is emptied by
    // hand here.
    copy.RemoveAllEdges();
}

TEST(EdgeGraph, CollapseMiddleOfStripKeepsOtherFaces)
{
    // A strip of six triangles over vertices 0..3 (bottom) and 4..7 (top).
    Graph graph;
    for (int i = 0; i < 3; i++)
    {
        graph.Add({i, i + 1, i + 5});
        graph.Add({i, i + 5, i + 4});
    }
    graph.EndFace();
    std::set<int> before;
    for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        if (edge->mFaceId > 0)
            before.insert(edge->mFaceId);

    // The diagonal of the middle square: vertex 1 merges into 6.
    ktEdge* edge = graph.FindEdge(1, 6);
    ASSERT_NE(edge, nullptr);
    // Both ids are read before the collapse, which takes these two faces away.
    const int gone1 = edge->mFaceId, gone2 = edge->mTwin->mFaceId;
    // Vertices 1 and 6 both lie on the border, so the merge leaves the outer squares touching at
    // vertex 6 alone, and the collapse is still accepted.
    ktEdge* kept = graph.CollapseEdge(edge);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->mOrigin, 6);
    EXPECT_TRUE(IsConsistent(graph));
    EXPECT_EQ(graph.FindEdge(1, 6), nullptr);
    // Testing origins is enough: IsConsistent has shown that every end is the origin of a twin.
    for (ktEdge* e = graph.GetFirstEdge(); e; e = ktEdgeGraph::GetNextEdge(e))
        EXPECT_NE(e->mOrigin, 1);
    std::set<int> after;
    for (ktEdge* e = graph.GetFirstEdge(); e; e = ktEdgeGraph::GetNextEdge(e))
        if (e->mFaceId > 0)
            after.insert(e->mFaceId);
    before.erase(gone1);
    before.erase(gone2);
    // Six faces become four. Equal sets mean that no other face was lost, renumbered or added.
    EXPECT_EQ(after, before);
}

TEST(EdgeGraph, CollapseRefusedWhenLinkTestFails)
{
    // A closed bipyramid: 2 and 3 are the apexes beside 0-1, and 4 is joined to both ends as
    // well, so merging 0 into 1 would give two edges 1-4.
    Graph graph;
    for (auto face : {std::vector<int32_t>{0, 1, 2}, {1, 0, 3}, {0, 2, 4}, {0, 4, 3}, {1, 3, 4}, {1, 4, 2}})
        graph.AddFace(3, face.data());
    graph.EndFace();
    // The mesh has no border, so the refusal below cannot come from a boundary edge.
    EXPECT_EQ(BoundaryLoopCount(graph), 0);
    ASSERT_TRUE(IsConsistent(graph));
    const int count = graph.GetEdgeCount();
    // Vertices 0 and 1 share the neighbours 2, 3 and 4, but only 2 and 3 are corners of the faces
    // beside 0-1.
    EXPECT_EQ(graph.CollapseEdge(graph.FindEdge(0, 1)), nullptr);
    EXPECT_EQ(graph.GetEdgeCount(), count);
    EXPECT_TRUE(IsConsistent(graph));
}

TEST(EdgeGraph, SplitFaceAndInsertVertex)
{
    Graph graph;
    ktEdge* quad = graph.Add({0, 1, 2, 3});
    graph.EndFace();
    ktEdge* a = graph.FindEdge(0, 1);
    ktEdge* b = graph.FindEdge(2, 3);
    // The new half-edge runs from the origin of b to the origin of a, 2 to 0, and closes the loop
    // that holds a.
    ktEdge* diagonal = graph.SplitFace(a, b);
    ASSERT_NE(diagonal, nullptr);
    EXPECT_EQ(diagonal->mOrigin, 2);
    EXPECT_EQ(diagonal->GetEnd(), 0);
    EXPECT_EQ(CanonicalLoop(diagonal), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(CanonicalLoop(diagonal->mTwin), (std::vector<int>{0, 2, 3}));
    // The two half-edges now lie in different loops, so there is no common face left to split.
    EXPECT_EQ(graph.SplitFace(a, b), nullptr);
    EXPECT_EQ(graph.GetFaceCount(), 2);
    EXPECT_TRUE(IsConsistent(graph));
    (void)quad;

    ktEdge* half = graph.InsertVertexOnEdge(7, graph.FindEdge(1, 2));
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->mOrigin, 1);
    EXPECT_EQ(half->GetEnd(), 7);
    // 1-2 has become 1-7 and 7-2, which turns the triangle into a four-cornered face.
    EXPECT_EQ(CanonicalLoop(half), (std::vector<int>{0, 1, 7, 2}));
    EXPECT_TRUE(IsConsistent(graph));
    // This would need a half-edge 7-1, which already exists as the twin of 1-7.
    EXPECT_EQ(graph.InsertVertexOnEdge(7, graph.FindEdge(0, 1)), nullptr);
}

TEST(EdgeGraph, ReKeyingOntoAHeldKeyIsRefused)
{
    Graph graph;
    graph.Add({0, 1, 2});
    graph.Add({0, 2, 3});
    graph.EndFace();
    ktEdge* edge = graph.FindEdge(0, 1);
    // 0-2 belongs to the second triangle, and a key can name one half-edge only.
    EXPECT_FALSE(graph.MoveEdge(edge, 0, 2));
    EXPECT_FALSE(graph.MoveEdge(edge, 4, 4));
    EXPECT_EQ(graph.FindEdge(0, 1), edge);
    EXPECT_FALSE(graph.SetVertexRingOrigin(graph.FindEdge(1, 2), 3));   // 3 -> 2 exists
    EXPECT_TRUE(IsConsistent(graph));
    // A refused rename must leave the whole ring alone, not just the half-edge that clashed.
    EXPECT_EQ(graph.FindEdge(1, 2)->mOrigin, 1);

    EXPECT_EQ(graph.InsertHalfEdge(0, 1), nullptr);
    EXPECT_EQ(graph.InsertHalfEdge(5, 5), nullptr);
    // A loose half-edge has no loop, so it is removed again before the next IsConsistent.
    ktEdge* loose = graph.InsertHalfEdge(5, 6);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->mFaceId, -1);
    EXPECT_EQ(loose->mNext, nullptr);
    graph.RemoveEdge(loose);
    EXPECT_EQ(graph.FindEdge(5, 6), nullptr);

    // Vertex 9 is unused, so both edges at vertex 1 move with their twins: 1-2 becomes 9-2 and 0-1
    // becomes 0-9.
    ASSERT_TRUE(graph.SetVertexRingOrigin(graph.FindEdge(1, 2), 9));
    EXPECT_TRUE(IsConsistent(graph));
    EXPECT_EQ(graph.FindEdge(1, 2), nullptr);
    EXPECT_NE(graph.FindEdge(9, 2), nullptr);
    EXPECT_NE(graph.FindEdge(0, 9), nullptr);
}

TEST(EdgeGraph, SegmentsAreConnectedPieces)
{
    Graph graph;
    graph.Add({0, 1, 2});
    graph.Add({0, 2, 3});
    graph.Add({10, 11, 12});
    graph.EndFace();
    graph.BeginSegmentPass();
    std::vector<int> faceCounts;
    for (;;)
    {
        ktEdgeGraph piece(graph.GetAllocator());
        if (!graph.ExtractNextSegment(piece))
            break;
        EXPECT_TRUE(IsConsistent(piece));
        faceCounts.push_back(piece.GetFaceCount());
        piece.RemoveAllEdges();
    }
    // The two triangles joined along 0-2 form one piece and the separate one another. The order of
    // the pieces is checked as well.
    EXPECT_EQ(faceCounts, (std::vector<int>{2, 1}));
}

TEST(EdgeGraph, FaceNormalAndDegenerateFaces)
{
    Graph graph;
    std::vector<double> positions;
    BuildGrid(graph, 2, &positions);
    // The stride is in bytes, three doubles per vertex. The face is (0, 1, 4), with corners (0,0),
    // (1,0) and (1,1).
    const ktVector4d normal = graph.CalculateFaceNormal(graph.FindEdge(0, 1), positions.data(), 24);
    EXPECT_DOUBLE_EQ(normal.z, 1.0);    // twice the area of a half unit square
    EXPECT_DOUBLE_EQ(normal.x, 0.0);

    // Vertex 4 moved onto the segment 0-1 flattens the triangle (0, 1, 4) and only that one.
    positions[3 * 4 + 0] = 0.5;
    positions[3 * 4 + 1] = 0.0;
    const int faces = graph.GetFaceCount();
    graph.RemoveDegenerateFaces(positions.data(), 24, 1e-7);
    EXPECT_EQ(graph.GetFaceCount(), faces - 1);
    // 0-1 is on the border and had this one face, so the edge goes with it.
    EXPECT_EQ(graph.FindEdge(0, 1), nullptr);
    EXPECT_TRUE(IsConsistent(graph));
}

TEST(EdgeGraph, RandomEditsKeepEveryRule)
{
    // The fixed seed makes a failing round and step repeatable.
    std::mt19937 random(12345);
    int done[7] = {};
    for (int round = 0; round < 20; round++)
    {
        Graph graph;
        BuildGrid(graph, 6);
        // The grid uses vertices 0 to 48, so numbers from 1000 up are always new.
        int32_t nextVertex = 1000;
        for (int step = 0; step < 120 && graph.GetEdgeCount(); step++)
        {
            // Collected afresh at each step, since the previous edit may have removed half-edges.
            std::vector<ktEdge*> edges;
            for (ktEdge* edge = graph.GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
                edges.push_back(edge);
            ktEdge* edge = edges[random() % edges.size()];
            const int32_t faceIds = graph.GetFaceIdCounter();
            const int operation = int(random() % 7);
            bool changed = false;
            switch (operation)
            {
            case 0: changed = graph.FlipEdge(edge); break;
            case 1: changed = graph.CollapseEdge(edge) != nullptr; break;
            case 2: changed = graph.InsertVertexOnEdge(nextVertex++, edge) != nullptr; break;
            case 3:
                // Only one pick in three removes its face, so the mesh lasts long enough for the
                // other edits.
                changed = edge->mFaceId > 0 && random() % 3 == 0;
                if (changed)
                    graph.RemoveFace(edge);
                break;
            case 4: changed = graph.SetVertexRingOrigin(edge, nextVertex++); break;
            // In a triangle the half-edge two steps on is the previous one, so there is nothing to
            // cut. Longer faces come from the vertices inserted by operation 2.
            case 5: changed = ktEdgeGraph::GetLoopCount(edge) > 3 && graph.SplitFace(edge, edge->mNext->mNext); break;
            // The reversed key is always held by the twin, so this move must be refused each time.
            case 6: EXPECT_FALSE(graph.MoveEdge(edge, edge->mTwin->mOrigin, edge->mOrigin)); break;
            }
            done[operation] += changed;
            ASSERT_TRUE(IsConsistent(graph)) << "round " << round << " step " << step << " operation " << operation;
            // None of these edits may advance the counter, not even SplitFace, which adds a face.
            ASSERT_EQ(graph.GetFaceIdCounter(), faceIds);
        }
        // Copies and connected pieces of the edited graph keep every face.
        ktEdgeGraph copy(graph);
        EXPECT_TRUE(IsConsistent(copy));
        EXPECT_EQ(copy.GetFaceCount(), graph.GetFaceCount());
        int pieceFaces = 0;
        graph.BeginSegmentPass();
        for (ktEdgeGraph piece(graph.GetAllocator()); graph.ExtractNextSegment(piece); piece.RemoveAllEdges())
        {
            EXPECT_TRUE(IsConsistent(piece));
            pieceFaces += piece.GetFaceCount();
        }
        // Equal totals mean that no face is dropped by the pass or handed out twice.
        EXPECT_EQ(pieceFaces, graph.GetFaceCount());
        copy.RemoveAllEdges();
    }
    // Guards against a run that passes because edits were nearly always refused. Operation 6 is
    // left out, as it never counts as a change.
    for (int operation = 0; operation < 6; operation++)
        EXPECT_GT(done[operation], 10) << "operation " << operation << " hardly ever ran";
}
