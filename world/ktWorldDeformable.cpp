/*
 * Turns an editable mesh into a deformable collision shape and creates the bodies that use such
 * shapes. The mesh is triangulated in place, copied into flat scratch arrays of positions, render
 * vertices and triangles, and handed to the shape's constructor through a source record. Body
 * creation goes through the shared CreateBodyWith, which is given only a factory for the body
 * type.
 */
#include "world/ktWorld.h"

#include "collision/ktCollisionDeformableMesh.h"
#include "collision/ktCollisionInstance.h"
#include "core/ktScratchBuffer.h"
#include "mesh/ktMesh.h"
#include "world/ktDeformableBody.h"

// The world's side of deformable meshes: the shape is read out of an editable mesh here, where the
// mesh toolkit is in reach, and its bodies are made like rigid ones.

ktBody* ktWorld::CreateDeformableBody(const ktCollisionInstance* instance, const ktMatrix& matrix)
{
    return CreateBodyWith([](ktMemoryAllocator* allocator) -> ktBody* { return new (allocator) ktDeformableBody(); }, instance, matrix);
}

ktCollisionInstance* ktWorld::CreateDeformableMesh(ktMesh* mesh, int32_t id)
{
    // Both counts are checked before Triangulate, so a null or oversized mesh is turned down with
    // nothing changed.
    if (!mesh || mesh->GetVertexCount() > ktCollisionDeformableMesh::kMaxIndex ||
        mesh->GetPointCount() > ktCollisionDeformableMesh::kMaxIndex)
        return nullptr;
    mesh->Triangulate();

    // Sizes are read after Triangulate, since cutting faces changes the face and corner counts.
    const int vertexCount = mesh->GetVertexCount();
    const int pointCount = mesh->GetPointCount();
    const int faceCount = mesh->GetTotalFaceCount();
    const int cornerCount = mesh->GetTotalIndexCount();
    ktScratchBuffer<ktVector, 64> positions(vertexCount);
    ktScratchBuffer<ktDeformableRenderVertex, 64> renderVertices(pointCount);
    ktScratchBuffer<int, 64> counts(faceCount);
    ktScratchBuffer<int, 64> materials(faceCount);
    ktScratchBuffer<ktEdge*, 128> corners(cornerCount);
    // A face the triangulation could not cut is fanned, so it stays whole: at most corners - 2 triangles each.
    ktScratchBuffer<int32_t, 7 * 64> triangles(cornerCount * ktDeformableMeshSource::kTriangleWords);
    if (!positions.Get() || !renderVertices.Get() || !counts.Get() || !materials.Get() || !corners.Get() || !triangles.Get())
        return nullptr;

    const ktMeshVertex* vertices = mesh->GetVertices();
    for (int i = 0; i < vertexCount; i++)
        positions.Get()[i] = ktVector(float(vertices[i].mX), float(vertices[i].mY), float(vertices[i].mZ), 0.0f);
    const ktMeshPoint* points = mesh->GetPoints();
    for (int i = 0; i < pointCount; i++)
        renderVertices.Get()[i] = {0, {0.0f, 0.0f, 0.0f}, {float(points[i].mU0), float(points[i].mV0)}, {float(points[i].mU1), float(points[i].mV1)}};
    // Links each render vertex to the particle it follows. Corners sharing a point write the same
    // slot, so the last one visited stands; a point no corner reaches keeps particle 0.
    for (ktEdge* corner = mesh->GetFirstPoint(); corner; corner = mesh->GetNextPoint(corner))
    {
        const int point = ktMesh::GetPointIndex(corner);
        if (point >= 0 && point < pointCount)
            renderVertices.Get()[point].mParticle = ktMesh::GetVertexIndex(corner);
    }

    mesh->GetFaces(counts.Get(), materials.Get(), corners.Get());
    int triangleCount = 0;
    const ktEdge* const* corner = corners.Get();
    // The step moves corner past face f before f is incremented, so it uses the size of the face
    // just done. A four-corner face gives k = 1 and 2, hence triangles (0, 1, 2) and (0, 2, 3); a
    // face under three corners gives none.
    for (int f = 0; f < faceCount; corner += counts.Get()[f], f++)
        for (int k = 1; k + 1 < counts.Get()[f]; k++)
        {
            int32_t* words = triangles.Get() + triangleCount++ * ktDeformableMeshSource::kTriangleWords;
            const ktEdge* fan[3] = {corner[0], corner[k], corner[k + 1]};
            for (int c = 0; c < 3; c++)
            {
                // Words 0 to 2 hold particle indices, 3 to 5 render vertex indices and 6 the
                // face's material.
                words[c] = ktMesh::GetVertexIndex(fan[c]);
                words[3 + c] = ktMesh::GetPointIndex(fan[c]);
            }
            words[6] = materials.Get()[f];
        }

    // The source points into the scratch buffers, so it is valid only until this function returns.
    ktDeformableMeshSource source;
    source.mParticleCount = vertexCount;
    source.mPositions = positions.Get();
    source.mTriangleCount = triangleCount;
    source.mTriangles = triangles.Get();
    source.mRenderVertexCount = pointCount;
    source.mRenderVertices = renderVertices.Get();
    ktMemoryAllocator* allocator = GetShapeAllocator();
    return AdoptUncachedShape(new (allocator) ktCollisionDeformableMesh(allocator, source), id);
}
