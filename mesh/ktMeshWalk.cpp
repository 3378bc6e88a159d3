/*
 * Walks the half-edges in key order and offers them as vertices, points, edges or faces, with the
 * index lists, material and normal of a face. Vertex, point and edge steps need just the previous
 * half-edge, since a test on the half-edge itself decides what to skip. Face walks stamp each loop
 * with a mark, so they write to the mesh and cannot be interleaved with one another.
 */
#include "mesh/ktMesh.h"

#include <cmath>

// ---- counting, iteration and access ----

int ktMesh::GetTotalIndexCount()
{
    const int64_t mark = NewMark();
    int count = 0;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId >= 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            count += GetLoopCount(edge);
        }
    }
    return count;
}

// Each output may be null. outCorners receives the loops one after another without separators, so
// it needs GetTotalIndexCount entries, which counts the same loops; outCounts tells where each one
// ends.
void ktMesh::GetFaces(int* outCounts, int* outMaterials, ktEdge** outCorners)
{
    const int64_t mark = NewMark();
    int face = 0;
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId < 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        const ktMeshPoint* point = PointOf(edge);
        if (outCounts)
            outCounts[face] = GetLoopCount(edge);
        if (outMaterials)
            outMaterials[face] = point ? int(std::floor(point->mMaterial)) : 0;
        face++;
        ktEdge* corner = edge;
        do
        {
            if (outCorners)
                *outCorners++ = corner;
            corner = corner->mNext;
        } while (corner != edge);
    }
}

ktEdge* ktMesh::GetNextVertex(const ktEdge* vertex) const
{
    // The half-edges leaving one vertex are neighbours in key order, so no marks are needed and a
    // vertex where two fans meet is still met once.
    ktEdge* edge = ktEdgeGraph::GetNextEdge(vertex);
    while (edge && edge->mOrigin == vertex->mOrigin)
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

// A point here is a corner of a face: each half-edge with a positive face id is one, so a vertex
// where three faces meet comes up three times.
ktEdge* ktMesh::GetFirstPoint() const
{
    ktEdge* edge = ktEdgeGraph::GetFirstEdge();
    while (edge && edge->mFaceId <= 0)
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

ktEdge* ktMesh::GetNextPoint(const ktEdge* point) const
{
    ktEdge* edge = ktEdgeGraph::GetNextEdge(point);
    while (edge && edge->mFaceId <= 0)
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

ktEdge* ktMesh::GetFirstEdge() const
{
    // Of the two halves of an edge the one leaving the smaller vertex comes first in key order.
    ktEdge* edge = ktEdgeGraph::GetFirstEdge();
    while (edge && edge->mOrigin > edge->GetEnd())
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

// Half-edge 5 to 2 is passed over and 2 to 5 returned, so the pair counts as one edge.
ktEdge* ktMesh::GetNextEdge(const ktEdge* previous) const
{
    ktEdge* edge = ktEdgeGraph::GetNextEdge(previous);
    while (edge && edge->mOrigin > edge->GetEnd())
        edge = ktEdgeGraph::GetNextEdge(edge);
    return edge;
}

void ktMesh::GetEdgeIndices(const ktEdge* edge, int* outOrigin, int* outEnd)
{
    *outOrigin = edge->mOrigin;
    *outEnd = edge->GetEnd();
}

// Draws a mark that GetNextFace reads back from the counter. Anything that draws another during
// the walk, GetFaces for example, makes faces already seen come up again. Loops with a negative
// face id are met too.
ktEdge* ktMesh::GetFirstFace()
{
    NewMark();
    ktEdge* edge = ktEdgeGraph::GetFirstEdge();
    if (edge)
        MarkLoop(edge, GetMarkCounter());
    return edge;
}

ktEdge* ktMesh::GetNextFace(const ktEdge* face)
{
    const int64_t mark = GetMarkCounter();
    ktEdge* edge = ktEdgeGraph::GetNextEdge(face);
    while (edge && edge->mMark == mark)
        edge = ktEdgeGraph::GetNextEdge(edge);
    if (edge)
        MarkLoop(edge, mark);
    return edge;
}

// outIndices needs room for as many entries as the loop has corners.
void ktMesh::GetFaceIndices(const ktEdge* face, int* outIndices)
{
    const ktEdge* corner = face;
    do
    {
        *outIndices++ = corner->mOrigin;
        corner = corner->mNext;
    } while (corner != face);
}

void ktMesh::GetFacePointIndices(const ktEdge* face, int* outIndices)
{
    const ktEdge* corner = face;
    do
    {
        *outIndices++ = GetPointIndex(corner);
        corner = corner->mNext;
    } while (corner != face);
}

int ktMesh::GetFaceMaterial(const ktEdge* face) const
{
    const ktMeshPoint* point = PointOf(face);
    return point ? int(point->mMaterial) : 0;
}

void ktMesh::SetFaceMaterial(const ktEdge* face, int material)
{
    if (face->mFaceId <= 0)
        return;
    const ktEdge* corner = face;
    do
    {
        // PointOf gives a const record, so its position in mPoints is used to write. Other corners
        // that share the record change with it.
        if (const ktMeshPoint* point = PointOf(corner))
            mPoints[point - mPoints].mMaterial = double(material);
        corner = corner->mNext;
    } while (corner != face);
}

ktVector4d ktMesh::CalculateFaceNormal(const ktEdge* face) const
{
    return ktEdgeGraph::CalculateFaceNormal(face, &mVertices[0].mX, int(sizeof(ktMeshVertex))).Normalize();
}

bool ktMesh::IsOpenMesh() const
{
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        // A negative face id marks a loop along an open border, and one such half-edge settles the
        // answer.
        if (edge->mFaceId < 0)
            return true;
    }
    return false;
}
