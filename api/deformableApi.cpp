/*
 * Gives the host access to deformable meshes and the bodies made from them, including their vertex
 * data and render segments. Each call on a mesh first narrows the handle with ToDeformableMesh,
 * and segment handles are also checked for ownership by ToSegment. To draw a mesh, the host reads
 * the vertex count, fetches the streams into its own buffers, and then walks the segments from
 * first to next, taking the material, index count and index list of each.
 */
#include "tolvax.h"

#include "api/ktHandles.h"
#include "collision/ktCollisionDeformableMesh.h"
#include "world/ktDeformableBody.h"

namespace
{
/// The deformable mesh the handle holds, or null for any other shape (every export then answers 0 or null).
ktCollisionDeformableMesh* ToDeformableMesh(const TolvaxCollision* collision)
{
    // The cast follows the kind test because it is unchecked; a null handle or a rigid shape ends
    // as null.
    ktCollision* shape = collision ? ToInstance(collision)->GetChild() : nullptr;
    return shape && shape->HasKind(kKindDeformableMesh) ? static_cast<ktCollisionDeformableMesh*>(shape) : nullptr;
}

/// The mesh's own segment behind the handle: one of another mesh is refused.
const ktCollisionDeformableMesh::SegmentNode* ToSegment(const ktCollisionDeformableMesh* mesh, const void* segment)
{
    // Ownership is tested on the raw pointer before the cast, so the pointer is not treated as a
    // segment until the mesh has recognised it.
    return mesh && segment && mesh->OwnsSegment(segment) ? static_cast<const ktCollisionDeformableMesh::SegmentNode*>(segment)
                                                         : nullptr;
}
}

TOLVAX_API TolvaxCollision* TolvaxCreateDeformableMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, int shapeID)
{
    return ToHandle(ToWorld(world)->CreateDeformableMesh(ToMesh(mesh), shapeID));
}

TOLVAX_API TolvaxBody* TolvaxCreateDeformableBody(const TolvaxWorld* world, const TolvaxCollision* deformableMesh, const float* matrix)
{
    // The world receives the plain instance, so the shape's kind has to be settled here. A null
    // matrix is refused too, rather than taken as identity.
    if (!ToDeformableMesh(deformableMesh) || !matrix)
        return nullptr;
    ktMatrix pose(matrix);
    // Applied to a local copy, as for rigid bodies; the host's array is unchanged.
    pose.ForceAffine();
    return ToHandle(ToWorld(world)->CreateDeformableBody(ToInstance(deformableMesh), pose));
}

TOLVAX_API void TolvaxDeformableMeshSetSkinThickness(const TolvaxCollision* deformableMesh, float skinThickness)
{
    if (ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh))
        mesh->SetSkinThickness(skinThickness);
}

TOLVAX_API int TolvaxDeformableMeshSetPlasticity(const TolvaxCollision* deformableMesh, float plasticity)
{
    if (ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh))
        mesh->SetPlasticity(plasticity);
    // Returns 0 whether or not the value was set, so the host cannot use the result to detect a
    // wrong shape.
    return 0;
}

TOLVAX_API int TolvaxDeformableMeshSetStiffness(const TolvaxCollision* deformableMesh, float stiffness)
{
    if (ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh))
        mesh->SetStiffness(stiffness);
    return 0;
}

TOLVAX_API int TolvaxDeformableMeshGetVertexCount(const TolvaxCollision* deformableMesh)
{
    const ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh);
    // The host sizes its stream buffers from this count; for another kind of shape it is 0, and
    // TolvaxDeformableMeshGetVertexStreams then writes nothing.
    return mesh ? mesh->GetVertexCount() : 0;
}

TOLVAX_API void TolvaxDeformableMeshUpdateRenderNormals(const TolvaxCollision* deformableMesh)
{
    if (ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh))
        mesh->UpdateRenderNormals();
}

TOLVAX_API void TolvaxDeformableMeshGetVertexStreams(const TolvaxCollision* deformableMesh, int vertexStrideInBytes, float* vertex,
                                                     int normalStrideInBytes, float* normal, int uvStrideInBytes0, float* uv0,
                                                     int uvStrideInBytes1, float* uv1)
{
    // Each of the four streams has its own stride in bytes, so they can go to separate arrays or
    // be interleaved in one vertex buffer.
    if (const ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh))
        mesh->GetVertexStreams(vertexStrideInBytes, vertex, normalStrideInBytes, normal, uvStrideInBytes0, uv0, uvStrideInBytes1, uv1);
}

TOLVAX_API const void* TolvaxDeformableMeshGetFirstSegment(const TolvaxCollision* deformableMesh)
{
    const ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh);
    return mesh ? mesh->GetFirstSegment() : nullptr;
}

TOLVAX_API const void* TolvaxDeformableMeshGetNextSegment(const TolvaxCollision* deformableMesh, const void* segment)
{
    const ktCollisionDeformableMesh* mesh = ToDeformableMesh(deformableMesh);
    const ktCollisionDeformableMesh::SegmentNode* node = ToSegment(mesh, segment);
    // A node that is not null proves that the mesh is not null either, so one test covers both.
    // Null ends the host's walk.
    return node ? mesh->GetNextSegment(node) : nullptr;
}

TOLVAX_API int TolvaxDeformableMeshSegmentGetMaterialID(const TolvaxCollision* deformableMesh, const void* segment)
{
    const ktCollisionDeformableMesh::SegmentNode* node = ToSegment(ToDeformableMesh(deformableMesh), segment);
    // A refused segment answers 0, which the host cannot tell apart from a segment whose material
    // id is 0.
    return node ? ktCollisionDeformableMesh::GetSegmentMaterialID(node) : 0;
}

TOLVAX_API int TolvaxDeformableMeshSegmentGetIndexCount(const TolvaxCollision* deformableMesh, const void* segment)
{
    const ktCollisionDeformableMesh::SegmentNode* node = ToSegment(ToDeformableMesh(deformableMesh), segment);
    return node ? ktCollisionDeformableMesh::GetSegmentIndexCount(node) : 0;
}

TOLVAX_API const short* TolvaxDeformableMeshSegmentGetIndexList(const TolvaxCollision* deformableMesh, const void* segment)
{
    const ktCollisionDeformableMesh::SegmentNode* node = ToSegment(ToDeformableMesh(deformableMesh), segment);
    // The list carries no length of its own, so it must be read together with
    // TolvaxDeformableMeshSegmentGetIndexCount, which answers 0 in the cases where this returns
    // null for a refused segment.
    return node ? ktCollisionDeformableMesh::GetSegmentIndexList(node) : nullptr;
}
