/*
 * Gives a host flat functions to create, build, walk, process and destroy meshes, each a thin
 * layer over ktMesh that converts handles, strides and number types. A mesh comes from a creation
 * call, is filled between TolvaxMeshBeginFace and TolvaxMeshEndFace or from indexed lists, and is
 * released with TolvaxMeshDestroy. Vertex, point, edge and face handles are all ktEdge pointers
 * without a kind check, so the caller must keep them apart. Index streams by material are read
 * through a separate handle opened with TolvaxMeshBeginHandle and closed with TolvaxMeshEndHandle.
 * Conversions pass null through, so most calls need a real mesh.
 */
#include "tolvax.h"

#include "api/ktHandles.h"

// ---- creation ----

TOLVAX_API TolvaxMesh* TolvaxMeshCreate(const TolvaxWorld* world)
{
    (void)world;   // a mesh keeps an allocator of its own, so it is free of the world's lifetime
    // The mesh belongs to the host from here on, and TolvaxMeshDestroy is what deletes it.
    return ToHandle(ktMesh::CreateDetached());
}

TOLVAX_API TolvaxMesh* TolvaxMeshCreateFromMesh(const TolvaxMesh* mesh)
{
    // The source is dereferenced to be copied, so it must not be null.
    return ToHandle(ktMesh::CreateDetached(*ToMesh(mesh)));
}

TOLVAX_API void TolvaxMeshDestroy(const TolvaxMesh* mesh)
{
    // Deleting null does nothing in C++, so a null mesh is accepted. Element handles and array
    // pointers taken from the mesh are dead after this.
    delete ToMesh(mesh);
}

// ---- building ----

TOLVAX_API void TolvaxMeshBeginFace(const TolvaxMesh* mesh)
{
    // Opens the building sequence: faces are added between this call and TolvaxMeshEndFace.
    ToMesh(mesh)->BeginFace();
}

TOLVAX_API void TolvaxMeshAddFace(const TolvaxMesh* mesh, int vertexCount, const float* vertex, int strideInBytes, int materialIndex)
{
    ToMesh(mesh)->AddFace(vertexCount, vertex, strideInBytes, materialIndex);
}

TOLVAX_API void TolvaxMeshEndFace(const TolvaxMesh* mesh)
{
    // The weld tolerance is a constant of the engine that the host cannot choose. Closing can
    // merge vertices, so counts and array pointers should be taken after this call.
    ToMesh(mesh)->EndFace(ktMesh::kInterfaceWeldTolerance);
}

TOLVAX_API void TolvaxMeshBuildFromVertexListIndexList(const TolvaxMesh* mesh, int faceCount, const int* faceIndexCount,
                                                      const int* faceMaterialIndex, const float* vertex, int vertexStrideInBytes,
                                                      const int* vertexIndex, const float* normal, int normalStrideInBytes,
                                                      const int* normalIndex, const float* uv0, int uv0StrideInBytes,
                                                      const int* uv0Index, const float* uv1, int uv1StrideInBytes, const int* uv1Index)
{
    // The host's streams carry no lengths: every index a face uses is trusted to lie inside them.
    const ktMeshIndexedStream positions = {vertex, vertexStrideInBytes, vertexIndex, -1};
    // Each stream has its own stride and index list, so two face corners can share a position and
    // still differ in normal or uv.
    const ktMeshIndexedStream normals = {normal, normalStrideInBytes, normalIndex, -1};
    const ktMeshIndexedStream firstUv = {uv0, uv0StrideInBytes, uv0Index, -1};
    const ktMeshIndexedStream secondUv = {uv1, uv1StrideInBytes, uv1Index, -1};
    ToMesh(mesh)->BuildFromVertexListIndexList(faceCount, faceIndexCount, faceMaterialIndex, positions, normals, firstUv, secondUv);
}

TOLVAX_API void TolvaxMeshFixTJoints(const TolvaxMesh* mesh)
{
    ToMesh(mesh)->FixTJoints();
}

TOLVAX_API int TolvaxMeshIsOpenMesh(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->IsOpenMesh() ? 1 : 0;
}

// ---- arrays and streams ----

TOLVAX_API int TolvaxMeshGetVertexCount(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetVertexCount();
}

TOLVAX_API int TolvaxMeshGetVertexStrideInByte(const TolvaxMesh* mesh)
{
    (void)mesh;
    // The stride is in bytes while the array is handed out as doubles, so a host that steps in
    // doubles must divide by sizeof(double). If the record were 32 bytes, the step would be 4
    // doubles, not the 3 of a bare position.
    return int(sizeof(ktMeshVertex));
}

TOLVAX_API double* TolvaxMeshGetVertexArray(const TolvaxMesh* mesh)
{
    ktMeshVertex* vertices = ToMesh(mesh)->GetVertices();
    // This points into the mesh's own records, so what the host writes here changes the mesh.
    return vertices ? &vertices->mX : nullptr;
}

TOLVAX_API int TolvaxMeshGetPointCount(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetPointCount();
}

TOLVAX_API int TolvaxMeshGetPointStrideInByte(const TolvaxMesh* mesh)
{
    (void)mesh;
    // This one stride serves the point, normal and uv arrays, as they are all fields of the same
    // point record.
    return int(sizeof(ktMeshPoint));
}

TOLVAX_API double* TolvaxMeshGetPointArray(const TolvaxMesh* mesh)
{
    ktMeshPoint* points = ToMesh(mesh)->GetPoints();
    return points ? &points->mX : nullptr;
}

TOLVAX_API double* TolvaxMeshGetNormalArray(const TolvaxMesh* mesh)
{
    ktMeshPoint* points = ToMesh(mesh)->GetPoints();
    // Starts at the normal inside the first point record. The null test is needed because a
    // field's address taken from a null record would not reliably come out as null, and the host
    // could not tell that the mesh has no points.
    return points ? &points->mNormalX : nullptr;
}

TOLVAX_API double* TolvaxMeshGetUV0Array(const TolvaxMesh* mesh)
{
    ktMeshPoint* points = ToMesh(mesh)->GetPoints();
    return points ? &points->mU0 : nullptr;
}

TOLVAX_API double* TolvaxMeshGetUV1Array(const TolvaxMesh* mesh)
{
    ktMeshPoint* points = ToMesh(mesh)->GetPoints();
    return points ? &points->mU1 : nullptr;
}

TOLVAX_API void TolvaxMeshGetVertexStreams(const TolvaxMesh* mesh, int vertexStrideInByte, float* vertex, int normalStrideInByte,
                                          float* normal, int uvStrideInByte0, float* uv0, int uvStrideInByte1, float* uv1)
{
    // Writes single precision into buffers the host owns, unlike the array getters above, which
    // expose the mesh's own doubles.
    ToMesh(mesh)->GetVertexStreams(vertexStrideInByte, vertex, normalStrideInByte, normal, uvStrideInByte0, uv0, uvStrideInByte1, uv1);
}

// ---- material handles ----

TOLVAX_API void* TolvaxMeshBeginHandle(const TolvaxMesh* mesh)
{
    // Must be paired with TolvaxMeshEndHandle on the same mesh. The material functions in between
    // work from the handle alone, which is why they ignore their mesh argument.
    return ToMesh(mesh)->BeginHandle();
}

TOLVAX_API void TolvaxMeshEndHandle(const TolvaxMesh* mesh, void* handle)
{
    ToMesh(mesh)->EndHandle(ToMaterialHandle(handle));
}

TOLVAX_API int TolvaxMeshFirstMaterial(const TolvaxMesh* mesh, void* handle)
{
    (void)mesh;
    return ktMesh::GetFirstMaterial(ToMaterialHandle(handle));
}

TOLVAX_API int TolvaxMeshNextMaterial(const TolvaxMesh* mesh, void* handle, int materialId)
{
    (void)mesh;
    // Here materialId is the value the previous step of the walk returned. It is not the material
    // stored on the faces: TolvaxMeshMaterialGetMaterial makes that translation.
    return ktMesh::GetNextMaterial(ToMaterialHandle(handle), materialId);
}

TOLVAX_API int TolvaxMeshMaterialGetMaterial(const TolvaxMesh* mesh, void* handle, int materialId)
{
    (void)mesh;
    return ktMesh::GetMaterialId(ToMaterialHandle(handle), materialId);
}

TOLVAX_API int TolvaxMeshMaterialGetIndexCount(const TolvaxMesh* mesh, void* handle, int materialId)
{
    (void)mesh;
    return ktMesh::GetMaterialIndexCount(ToMaterialHandle(handle), materialId);
}

TOLVAX_API int TolvaxMeshMaterialGetIndexStream(const TolvaxMesh* mesh, void* handle, int materialId, int* index)
{
    (void)mesh;
    // The host supplies the buffer, so ask TolvaxMeshMaterialGetIndexCount for the same handle and
    // materialId first and size index from it.
    return ktMesh::GetMaterialIndexStream(ToMaterialHandle(handle), materialId, index);
}

TOLVAX_API int TolvaxMeshMaterialGetIndexStreamShort(const TolvaxMesh* mesh, void* handle, int materialId, unsigned short* index)
{
    (void)mesh;
    // A 16-bit index reaches 65535 at most, so a mesh with more than 65536 points needs the int
    // version.
    return ktMesh::GetMaterialIndexStreamShort(ToMaterialHandle(handle), materialId, index);
}

// ---- segments and layers ----

TOLVAX_API TolvaxMesh* TolvaxMeshCreateFirstSingleSegment(const TolvaxMesh* mesh)
{
    // Starts the pass that TolvaxMeshCreateNextSingleSegment carries on. As its progress is kept
    // in the source mesh, two passes over one mesh cannot be interleaved.
    return ToHandle(ToMesh(mesh)->CreateFirstSegment());
}

TOLVAX_API TolvaxMesh* TolvaxMeshCreateNextSingleSegment(const TolvaxMesh* mesh, const TolvaxMesh* segment)
{
    (void)segment;   // the pass lives in the mesh's marks
    return ToHandle(ToMesh(mesh)->CreateNextSegment());
}

TOLVAX_API TolvaxMesh* TolvaxMeshCreateFirstLayer(const TolvaxMesh* mesh)
{
    return ToHandle(ToMesh(mesh)->CreateFirstLayer());
}

TOLVAX_API TolvaxMesh* TolvaxMeshCreateNextLayer(const TolvaxMesh* mesh, const TolvaxMesh* layer)
{
    // Here the previous layer itself marks the position, unlike the segment pass, so it must still
    // be alive when the next one is asked for. Destroy it only afterwards. A null layer ends the
    // walk.
    return layer ? ToHandle(ToMesh(mesh)->CreateNextLayer(*ToMesh(layer))) : nullptr;
}

// ---- walking ----

TOLVAX_API int TolvaxMeshGetTotalFaceCount(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetTotalFaceCount();
}

TOLVAX_API int TolvaxMeshGetTotalIndexCount(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetTotalIndexCount();
}

TOLVAX_API void TolvaxMeshGetFaces(const TolvaxMesh* mesh, int* faceIndexCount, int* faceMaterial, void** faceIndices)
{
    // The slots behind faceIndices receive edge pointers, which the host sees as opaque handles.
    // TolvaxMeshGetTotalFaceCount and TolvaxMeshGetTotalIndexCount give the sizes to allocate for
    // the per-face and per-corner arrays.
    ToMesh(mesh)->GetFaces(faceIndexCount, faceMaterial, reinterpret_cast<ktEdge**>(faceIndices));
}

TOLVAX_API void* TolvaxMeshGetFirstVertex(const TolvaxMesh* mesh)
{
    // Walks leave visit marks in the mesh, so a const mesh handle does not mean read-only, and one
    // mesh must not be walked from two threads at once.
    return ToMesh(mesh)->GetFirstVertex();
}

TOLVAX_API void* TolvaxMeshGetNextVertex(const TolvaxMesh* mesh, const void* vertex)
{
    return ToMesh(mesh)->GetNextVertex(ToEdge(vertex));
}

TOLVAX_API int TolvaxMeshGetVertexIndex(const TolvaxMesh* mesh, const void* vertex)
{
    (void)mesh;
    return ktMesh::GetVertexIndex(ToEdge(vertex));
}

TOLVAX_API int TolvaxMeshGetVertexIndexFromPoint(const TolvaxMesh* mesh, const void* point)
{
    (void)mesh;
    // A point handle is an edge just as a vertex handle is, so the same lookup maps a point to the
    // vertex it lies on.
    return ktMesh::GetVertexIndex(ToEdge(point));
}

TOLVAX_API void* TolvaxMeshGetFirstPoint(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetFirstPoint();
}

TOLVAX_API void* TolvaxMeshGetNextPoint(const TolvaxMesh* mesh, const void* point)
{
    return ToMesh(mesh)->GetNextPoint(ToEdge(point));
}

TOLVAX_API int TolvaxMeshGetPointIndex(const TolvaxMesh* mesh, const void* point)
{
    (void)mesh;
    return ktMesh::GetPointIndex(ToEdge(point));
}

TOLVAX_API void* TolvaxMeshGetFirstEdge(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetFirstEdge();
}

TOLVAX_API void* TolvaxMeshGetNextEdge(const TolvaxMesh* mesh, const void* edge)
{
    return ToMesh(mesh)->GetNextEdge(ToEdge(edge));
}

TOLVAX_API void TolvaxMeshGetEdgeIndices(const TolvaxMesh* mesh, const void* edge, int* v0, int* v1)
{
    (void)mesh;
    ktMesh::GetEdgeIndices(ToEdge(edge), v0, v1);
}

TOLVAX_API void* TolvaxMeshGetFirstFace(const TolvaxMesh* mesh)
{
    return ToMesh(mesh)->GetFirstFace();
}

TOLVAX_API void* TolvaxMeshGetNextFace(const TolvaxMesh* mesh, const void* face)
{
    return ToMesh(mesh)->GetNextFace(ToEdge(face));
}

TOLVAX_API int TolvaxMeshIsFaceOpen(const TolvaxMesh* mesh, const void* face)
{
    (void)mesh;
    return ktMesh::IsFaceOpen(ToEdge(face)) ? 1 : 0;
}

TOLVAX_API int TolvaxMeshGetFaceIndexCount(const TolvaxMesh* mesh, const void* face)
{
    (void)mesh;
    return ktMesh::GetFaceIndexCount(ToEdge(face));
}

TOLVAX_API int TolvaxMeshGetFaceMaterial(const TolvaxMesh* mesh, const void* face)
{
    return ToMesh(mesh)->GetFaceMaterial(ToEdge(face));
}

TOLVAX_API void TolvaxMeshSetFaceMaterial(const TolvaxMesh* mesh, const void* face, int material)
{
    ToMesh(mesh)->SetFaceMaterial(ToEdge(face), material);
}

TOLVAX_API void TolvaxMeshGetFaceIndices(const TolvaxMesh* mesh, const void* face, int* indices)
{
    (void)mesh;
    // One entry is written per corner, so indices needs as many ints as
    // TolvaxMeshGetFaceIndexCount returns for this face.
    ktMesh::GetFaceIndices(ToEdge(face), indices);
}

TOLVAX_API void TolvaxMeshGetFacePointIndices(const TolvaxMesh* mesh, const void* face, int* indices)
{
    (void)mesh;
    // These index the point array, which holds normals and uvs, while TolvaxMeshGetFaceIndices
    // gives indices into the vertex array. The two are not interchangeable.
    ktMesh::GetFacePointIndices(ToEdge(face), indices);
}

TOLVAX_API void TolvaxMeshCalculateFaceNormal(const TolvaxMesh* mesh, const void* face, double* normal)
{
    const ktVector4d n = ToMesh(mesh)->CalculateFaceNormal(ToEdge(face));
    // Only x, y and z are copied out, so normal needs room for three doubles.
    normal[0] = n.x;
    normal[1] = n.y;
    normal[2] = n.z;
}

// ---- files ----

TOLVAX_API TolvaxMesh* TolvaxMeshLoadOFF(const TolvaxWorld* world, const char* fileName)
{
    (void)world;   // a mesh keeps an allocator of its own
    // A null from the loader stays null through ToHandle, so the host must test the result.
    return ToHandle(ktMesh::LoadOFF(fileName));
}

TOLVAX_API int TolvaxMeshSaveOFF(const TolvaxMesh* mesh, const char* fileName)
{
    return ToMesh(mesh)->SaveOFF(fileName) ? 1 : 0;
}

// ---- processing ----

TOLVAX_API void TolvaxMeshTriangulate(const TolvaxMesh* mesh)
{
    ToMesh(mesh)->Triangulate();
}

TOLVAX_API void TolvaxMeshPolygonize(const TolvaxMesh* mesh)
{
    ToMesh(mesh)->Polygonize();
}

TOLVAX_API void TolvaxMesApplyTransform(const TolvaxMesh* mesh, const float* matrix)
{
    // The matrix is corrected in a local object, so the host's own array is left as it was passed.
    ktMatrix m(matrix);
    m.ForceAffine();   // hosts may pass anything in the last column
    ToMesh(mesh)->ApplyTransform(m);
}

TOLVAX_API void TolvaxMeshCalculateOOBB(const TolvaxMesh* mesh, float* matrix, float* x, float* y, float* z)
{
    ktMatrix box;
    ktVector extents;
    // The box is computed into engine types first and then copied into the host's floats. The
    // three extents are written without a test, so x, y and z must all be real addresses.
    ToMesh(mesh)->CalculateOOBB(box, extents);
    box.Copy(matrix);
    *x = extents.x;
    *y = extents.y;
    *z = extents.z;
}

TOLVAX_API void TolvaxMeshCalculateVertexNormals(const TolvaxMesh* mesh, float angleInRadians)
{
    ToMesh(mesh)->CalculateVertexNormals(double(angleInRadians));
}

TOLVAX_API void TolvaxMeshApplySphericalMapping(const TolvaxMesh* mesh, int material)
{
    ToMesh(mesh)->ApplySphericalMapping(material);
}

TOLVAX_API void TolvaxMeshApplyBoxMapping(const TolvaxMesh* mesh, int materialX, int materialY, int materialZ)
{
    ToMesh(mesh)->ApplyBoxMapping(materialX, materialY, materialZ);
}

TOLVAX_API void TolvaxMeshApplyCylindricalMapping(const TolvaxMesh* mesh, int sideMaterial, int capMaterial)
{
    ToMesh(mesh)->ApplyCylindricalMapping(sideMaterial, capMaterial);
}

TOLVAX_API void TolvaxRemoveUnusedVertices(const TolvaxMesh* mesh, int* vertexMap)
{
    ToMesh(mesh)->RemoveUnusedVertices(vertexMap);
}

TOLVAX_API TolvaxMesh* TolvaxMeshApproximateConvexDecomposition(const TolvaxMesh* mesh, float maxConcavity, float backFaceDistanceFactor,
                                                              int maxCount, int maxVertexPerHull, TolvaxReportProgress reportProgress)
{
    return ToHandle(ToMesh(mesh)->ApproximateConvexDecomposition(maxConcavity, backFaceDistanceFactor, maxCount, maxVertexPerHull,
                                                                 reportProgress));
}

// ---- booleans ----

TOLVAX_API TolvaxMesh* TolvaxMeshIntersection(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix)
{
    // Intersection takes the matrix before the clipper, the reverse of Union and Clip. The clipper
    // is dereferenced, so it may not be null.
    return ToHandle(ToMesh(mesh)->Intersection(ktMatrix(clipperMatrix), *ToMesh(clipper)));
}

TOLVAX_API TolvaxMesh* TolvaxMeshUnion(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix)
{
    return ToHandle(ToMesh(mesh)->Union(*ToMesh(clipper), ktMatrix(clipperMatrix)));
}

TOLVAX_API TolvaxMesh* TolvaxMeshDifference(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix)
{
    return TolvaxMeshUnion(mesh, clipper, clipperMatrix);
}

TOLVAX_API void TolvaxMeshClip(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix, TolvaxMesh** topMesh,
                               TolvaxMesh** bottomMesh)
{
    // Clip writes into these locals, so it gets real addresses even when the host passes null for
    // an output. They start as null, so a side that Clip leaves unwritten reaches the host as
    // null.
    ktMesh* top = nullptr;
    ktMesh* bottom = nullptr;
    if (topMesh)
        *topMesh = nullptr;
    if (bottomMesh)
        *bottomMesh = nullptr;
    ToMesh(mesh)->Clip(*ToMesh(clipper), ktMatrix(clipperMatrix), &top, &bottom);
    if (topMesh)
        *topMesh = ToHandle(top);
    if (bottomMesh)
        *bottomMesh = ToHandle(bottom);
}

TOLVAX_API TolvaxMesh* TolvaxMeshSimplify(const TolvaxMesh* mesh, int maxVertexCount, const void* reserved)
{
    return ToHandle(ToMesh(mesh)->Simplify(maxVertexCount, reserved));
}

// ---- point clouds ----

TOLVAX_API TolvaxMesh* TolvaxMeshCreateConvexHull(const TolvaxWorld* world, int pointCount, const float* vertexCloud, int strideInBytes,
                                                 float tolerance)
{
    (void)world;   // a mesh keeps an allocator of its own
    // Rounds the stride down to whole floats so that each step lands on a float boundary: 14
    // becomes 12, while 11 becomes 8 and is turned down below.
    const int stride = strideInBytes / 4 * 4;
    // A point needs three floats, hence the minimum of 12 bytes, which also turns down zero and
    // negative strides. Bad input goes on as an empty cloud, so CreateConvexHull decides what the
    // host gets back.
    if (!vertexCloud || pointCount <= 0 || stride < 12)
        return ToHandle(ktMesh::CreateConvexHull(nullptr, 0, 32, double(tolerance)));
    // The hull builder reads doubles, so the host's floats are widened into a temporary array. The
    // count is known to be positive here, so the cast to size_t keeps its value.
    ktVector4d* points = static_cast<ktVector4d*>(ktGlobalAllocate(size_t(pointCount) * sizeof(ktVector4d)));
    if (!points)
        return nullptr;
    for (int i = 0; i < pointCount; i++)
    {
        // The step is in bytes, hence the char pointer: with a stride of 16, point 3 starts 48
        // bytes in. Multiplying as size_t avoids int overflow in large clouds, since 100 million
        // points of 32 bytes already pass the int limit of 2147483647.
        const float* p = reinterpret_cast<const float*>(reinterpret_cast<const char*>(vertexCloud) + size_t(i) * size_t(stride));
        points[i] = ktVector4d(p[0], p[1], p[2], 0.0);
    }
    ktMesh* mesh = ktMesh::CreateConvexHull(&points[0].x, pointCount, int(sizeof(ktVector4d)), double(tolerance));
    // The temporary array is released as soon as the hull exists, so the returned mesh must not
    // refer to it.
    ktGlobalDeallocate(points);
    return ToHandle(mesh);
}

TOLVAX_API TolvaxMesh* TolvaxMeshCreateDelaunayTetrahedralization(const TolvaxWorld* world, int pointCount, const float* vertexCloud,
                                                                 int strideInBytes, int materialID, const float* textureMatrix)
{
    (void)world;
    (void)pointCount;
    (void)vertexCloud;
    (void)strideInBytes;
    (void)materialID;
    (void)textureMatrix;
    return nullptr;
}

TOLVAX_API TolvaxMesh* TolvaxMeshCreateVoronoiConvexDecomposition(const TolvaxWorld* world, int pointCount, const float* vertexCloud,
                                                                 int strideInBytes, int materialID, const float* textureMatrix,
                                                                 float boundOffset)
{
    (void)world;   // a mesh keeps an allocator of its own
    // A null texture matrix is allowed and means identity; otherwise the host's floats are read
    // into an engine matrix.
    const ktMatrix matrix = textureMatrix ? ktMatrix(textureMatrix) : ktIdentityMatrix();
    return ToHandle(ktMesh::CreateVoronoiConvexDecomposition(pointCount, vertexCloud, strideInBytes, materialID, matrix,
                                                             double(boundOffset)));
}

// ---- meshes from shapes ----

TOLVAX_API TolvaxMesh* TolvaxMeshCreateFromCollision(const TolvaxCollision* collision)
{
    // A null shape gives a null mesh, and the test must come first because the instance is
    // dereferenced for the call.
    return collision ? ToHandle(ktMesh::CreateFromCollision(*ToInstance(collision))) : nullptr;
}

TOLVAX_API void TolvaxMeshGetIndirectVertexStreams(const TolvaxMesh* mesh, int vertexStrideInByte, float* vertex, int* vertexIndices,
                                                  int* vertexCount, int normalStrideInByte, float* normal, int* normalIndices,
                                                  int* normalCount, int uvStrideInByte0, float* uv0, int* uvIndices0, int* uvCount0,
                                                  int uvStrideInByte1, float* uv1, int* uvIndices1, int* uvCount1)
{
    // Indexed streams are not offered: nothing is written.
    (void)mesh, (void)vertexStrideInByte, (void)vertex, (void)vertexIndices, (void)vertexCount, (void)normalStrideInByte;
    (void)normal, (void)normalIndices, (void)normalCount, (void)uvStrideInByte0, (void)uv0, (void)uvIndices0, (void)uvCount0;
    (void)uvStrideInByte1, (void)uv1, (void)uvIndices1, (void)uvCount1;
}
