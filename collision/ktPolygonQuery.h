#pragma once

#include "core/ktMatrix.h"

#include <cstdint>

class ktBody;
class ktCollisionInstance;
class ktCollisionMesh;
class ktNarrowPhaseServices;

/// The record with which the narrow phase asks a static mesh shape for the faces near a convex:
/// the narrow phase fills the query box, sweep, bodies, instances and relative matrix, the mesh
/// writes its vertices and the faces it accepted into the record's own storage.
struct ktPolygonQuery
{
    /// The mesh stops collecting before either store fills.
    static constexpr int kMaxFaces = 2048;
    static constexpr int kMaxFaceRecordWords = 16384;

    /// The convex's box in the mesh's unscaled local space.
    ktVector mBoxMin;
    ktVector mBoxMax;
    /// The convex's motion over the step in the mesh's unscaled local space (the box's space);
    /// zero unless the continuous path is taken, when the box also has room for the convex to turn.
    ktVector mSweep;
    int32_t mThreadIndex = 0;
    /// Written by the mesh: faces collected and bytes between vertices of mVertices.
    int32_t mFaceCount = 0;
    int32_t mVertexStride = 0;
    /// The mesh instance's user data.
    void* mUserData = nullptr;
    /// The convex's body and the mesh's body.
    ktBody* mBody = nullptr;
    ktBody* mOtherBody = nullptr;
    const ktCollisionInstance* mConvexInstance = nullptr;
    const ktCollisionInstance* mMeshInstance = nullptr;
    /// Written by the mesh: its vertices, the vertex count of each collected face, and the face
    /// records (for n vertices: n vertex indices, attribute, normal index, n edge-normal indices,
    /// face size; 2n + 3 words).
    const float* mVertices = nullptr;
    const int32_t* mFaceSizes = nullptr;
    const int32_t* mFaceRecords = nullptr;
    /// The shape that filled the record.
    const ktCollisionMesh* mMeshShape = nullptr;
    int32_t mFaceRecordWordCount = 0;
    uint8_t mContinuous = 0;
    /// The mesh instance placed in the convex instance's space, rows scaled by the mesh's scale
    /// and columns by the convex's inverse scale.
    ktMatrix mRelativeMatrix;
    /// The faces' motion relative to the convex (the sweep reversed) in the convex's unscaled
    /// axes, and in w how far the convex's box must grow to hold it while it turns: what a face
    /// test against the convex's local box takes.
    ktVector mLocalSweep;
    /// The world running the query: meshes that generate their vertices take the thread's point
    /// scratch from it (the vertices must stay there until the pair's contacts are made).
    ktNarrowPhaseServices* mServices = nullptr;
    int32_t mFaceSizeStorage[kMaxFaces];
    int32_t mFaceRecordStorage[kMaxFaceRecordWords];
};
