#pragma once

#include "core/ktEdgeGraph.h"
#include "core/ktMatrix.h"
#include "mesh/ktMeshPrivateAllocator.h"

#include <cstdint>
#include <cstdio>

class ktCollisionInstance;
class ktShapeCache;

/// A position of the mesh (32 bytes, the interface's vertex stride); w is the layer number.
struct ktMeshVertex
{
    double mX, mY, mZ, mW;
};
static_assert(sizeof(ktMeshVertex) == 32, "the vertex stride is part of the interface");

/// The attributes of one face corner (96 bytes, the interface's point stride); the interface's
/// normal, uv0 and uv1 arrays start 32, 56 and 72 bytes into the first record.
struct ktMeshPoint
{
    double mX, mY, mZ, mW;
    double mNormalX, mNormalY, mNormalZ;
    double mU0, mV0, mU1, mV1;
    /// An integer held as a double.
    double mMaterial;
};
static_assert(sizeof(ktMeshPoint) == 96, "the point stride is part of the interface");

/// The polygons a shape's polygon walk hands to ktMeshCollectPolygon: corner counts, and corners
/// as (x, y, z, tag) so that corners of different tags never weld.
struct ktMeshPolygonCollector
{
    ktScratchArray<int> mCounts;
    ktScratchArray<ktMeshVertex> mCorners;
    double mTag = 0.0;
    bool mFailed = false;
};

/// Polygon callback over a ktMeshPolygonCollector (3 floats a corner). Polygons of fewer than 3
/// corners are left out; one above the edge graph's face limit is kept as fan pieces from its first
/// corner that the limit admits (exact for the convex polygons shapes hand out).
void ktMeshCollectPolygon(void* collector, int count, const float* corners, int faceId);

/// The triangles of a mesh grouped by material for index streams; groups are keyed by the full
/// material id in ascending order, and each group's index count is what its stream writes.
struct ktMeshMaterialHandle
{
    int mGroupCount = 0;
    int mTriangleCount = 0;
    int* mMaterials = nullptr;
    int* mIndexCounts = nullptr;
    /// Four words per triangle: the point indices of its corners, then its material.
    int* mTriangles = nullptr;
};

/// Index streams of BuildFromVertexListIndexList; a count below 0 trusts every index the faces use.
struct ktMeshIndexedStream
{
    const float* mData = nullptr;
    int mStrideInBytes = 0;
    const int* mIndices = nullptr;
    int mCount = -1;
};

/// Editable polygon mesh: an edge graph over a vertex array, whose half-edges carry the index of
/// their corner's point record in the low word of their user data.
///
/// Meshes handed to the host are made by CreateDetached and live in an allocator of their own, so
/// they may be destroyed before or after the world they were created for, and editing one while
/// that world updates asynchronously never touches the world's allocator.
class ktMesh : private ktMeshPrivateAllocator, public ktEdgeGraph
{
public:
    /// The tolerance the interface passes to EndFace: 1e-8 in single precision.
    static constexpr double kInterfaceWeldTolerance = 9.99999993922529e-9;

    explicit ktMesh(ktMemoryAllocator* allocator);
    /// A copy in the other's allocator, so it must go before the other when that one is detached.
    ktMesh(const ktMesh& other);
    /// The faces of the graph (face ids and user data kept) over the source's whole arrays, in the
    /// source's allocator.
    ktMesh(const ktEdgeGraph& graph, const ktMesh& source);
    ktMesh& operator=(const ktMesh&) = delete;
    ~ktMesh() override;

    /// An empty mesh in an allocator of its own; null when out of memory.
    static ktMesh* CreateDetached();
    /// A copy of the other mesh in an allocator of its own; null when out of memory.
    static ktMesh* CreateDetached(const ktMesh& other);
    /// The faces of the graph over the source's arrays, in an allocator of its own.
    static ktMesh* CreateDetached(const ktEdgeGraph& graph, const ktMesh& source);

    /// Cuts the mantissa to 48 bits toward minus infinity, so equal inputs give identical bits.
    static double RoundCoordinate(double value);

    // ---- building ----
    /// Counts 0 and fresh arrays of capacity 8; the graph is not touched.
    void Reset();
    /// Empties the mesh and opens a soup: the arrays keep their memory. A new mesh starts with an
    /// open soup; once EndFace has built it, the soup calls do nothing until the next BeginFace.
    void BeginFace();
    /// Appends a polygon of records of 11 floats (x, y, z, w, normal, uv0, uv1) to the soup.
    void AddFace(int count, const float* records, int strideInBytes, int material);
    /// Appends a polygon of point records (12 doubles) to the soup as triangles; a collinear
    /// triangle is dropped again. Polygons of 4 to kMaxFaceCorners corners are cut by the edge
    /// graph's triangulation over their own corners.
    void AddPolygon(int count, const double* points, int strideInBytes, int material);
    /// Appends one vertex and one point for a soup corner.
    void AddCorner(const ktMeshPoint& point, int material);
    /// Appends every face of the other mesh to the soup.
    void AddMesh(ktMesh& other);
    /// Welds the soup, connects it and repairs it. A face that meets an edge already used in the
    /// same direction is added over copies of its vertices.
    void EndFace(double tolerance = kInterfaceWeldTolerance);
    /// Removes short edges, splits self-touching borders, drops slivers and closes T-junctions.
    void FixTJoints();
    /// Rebuilds the mesh from indexed streams; faces that meet an edge already used in the same
    /// direction move to layers of duplicated vertices. Faces with a negative index, an index at
    /// or beyond a stream's known count, a repeated position, fewer than 3 or more than
    /// kMaxFaceCorners corners are dropped.
    void BuildFromVertexListIndexList(int faceCount, const int* faceIndexCounts, const int* faceMaterials,
                                      const ktMeshIndexedStream& positions, const ktMeshIndexedStream& normals,
                                      const ktMeshIndexedStream& uv0, const ktMeshIndexedStream& uv1);
    /// Appends with rounding and growth; the index, or -1 when out of memory.
    int AddVertex(const ktMeshVertex& vertex);
    int AddPoint(const ktMeshPoint& point);
    /// Shrinks both arrays to their counts.
    void PackArrays();
    /// The point blended along the half-edge toward its end at t; w = 0, h's material.
    ktMeshPoint InterpolatePoint(const ktEdge* edge, double t) const;

    // ---- arrays ----
    int GetVertexCount() const { return mVertexCount; }
    int GetPointCount() const { return mPointCount; }
    ktMeshVertex* GetVertices() const { return mVertices; }
    ktMeshPoint* GetPoints() const { return mPoints; }

    // ---- counting, iteration and access; every handle is a half-edge ----
    int GetTotalFaceCount() { return GetFaceCount(); }
    /// Sum of the corner counts of the loops with face id >= 0.
    int GetTotalIndexCount();
    /// Per loop with face id >= 0: its corner count, its material and one handle per corner.
    void GetFaces(int* outCounts, int* outMaterials, ktEdge** outCorners);
    /// The first half-edge of each vertex in key order; every vertex is met once.
    ktEdge* GetFirstVertex() const { return ktEdgeGraph::GetFirstEdge(); }
    ktEdge* GetNextVertex(const ktEdge* vertex) const;
    static int GetVertexIndex(const ktEdge* edge) { return edge->mOrigin; }
    ktEdge* GetFirstPoint() const;
    ktEdge* GetNextPoint(const ktEdge* point) const;
    static int GetPointIndex(const ktEdge* edge) { return int(uint32_t(edge->mUserData)); }
    /// One half-edge per edge, the one leaving the smaller vertex, in key order. (These hide the
    /// graph's walk over every half-edge, which is ktEdgeGraph::GetFirstEdge and GetNextEdge.)
    ktEdge* GetFirstEdge() const;
    ktEdge* GetNextEdge(const ktEdge* edge) const;
    static void GetEdgeIndices(const ktEdge* edge, int* outOrigin, int* outEnd);
    /// One half-edge per loop (open loops too) in key order; takes a fresh visit mark.
    ktEdge* GetFirstFace();
    ktEdge* GetNextFace(const ktEdge* face);
    static bool IsFaceOpen(const ktEdge* face) { return face->mFaceId <= 0; }
    static int GetFaceIndexCount(const ktEdge* face) { return GetLoopCount(face); }
    static void GetFaceIndices(const ktEdge* face, int* outIndices);
    static void GetFacePointIndices(const ktEdge* face, int* outIndices);
    int GetFaceMaterial(const ktEdge* face) const;
    /// Writes the material into the point of every corner of a face; nothing for an open loop.
    void SetFaceMaterial(const ktEdge* face, int material);
    /// The face's unit normal.
    ktVector4d CalculateFaceNormal(const ktEdge* face) const;
    bool IsOpenMesh() const;

    /// Writes every point as floats: positions (3), normals (3), uv0 (2), uv1 (2); strides are
    /// rounded down to multiples of 4 bytes, and a null destination or a negative stride is skipped.
    void GetVertexStreams(int positionStride, float* outPositions, int normalStride, float* outNormals,
                          int uv0Stride, float* outUv0, int uv1Stride, float* outUv1) const;

    /// The triangles grouped by material; null when out of memory. EndHandle frees it.
    ktMeshMaterialHandle* BeginHandle();
    void EndHandle(ktMeshMaterialHandle* handle) const;
    static int GetFirstMaterial(const ktMeshMaterialHandle* handle);
    static int GetNextMaterial(const ktMeshMaterialHandle* handle, int group);
    static int GetMaterialId(const ktMeshMaterialHandle* handle, int group);
    static int GetMaterialIndexCount(const ktMeshMaterialHandle* handle, int group);
    /// Writes the group's point indices and returns how many; 0 for a group out of range.
    static int GetMaterialIndexStream(const ktMeshMaterialHandle* handle, int group, int* outIndices);
    /// The same in 16 bits; writes nothing and returns 0 when an index would not fit.
    static int GetMaterialIndexStreamShort(const ktMeshMaterialHandle* handle, int group, uint16_t* outIndices);

    // ---- whole-mesh operations ----
    /// Cuts every face into triangles. A face the cut cannot finish keeps its uncut part as it is,
    /// so that the surface never opens.
    void Triangulate();
    /// Merges coplanar faces that share their corners' points into convex polygons, then repairs
    /// the mesh; a face that cannot be cut stays as it is.
    void Polygonize();
    /// Keeps only the vertices and points that faces use, renumbered in first-use order; the map,
    /// when given, receives the new index of every old vertex (-1 for one no face used).
    void RemoveUnusedVertices(int* outVertexMap);
    /// Moves positions by the matrix (row vectors, in double) and normals by its inverse transpose.
    void ApplyTransform(const ktMatrix& matrix);
    /// The oriented box of the vertices the graph reaches, turned so that x is its largest extent;
    /// half extents in x, y, z, their length in w.
    void CalculateOOBB(ktMatrix& outMatrix, ktVector& outHalfExtents);
    /// The box of the vertices the graph reaches; the empty mesh gives min 1e15 and max -1e15.
    void CalculateAABB(ktVector4d& outMin, ktVector4d& outMax) const;
    /// Mean of every vertex record, used by faces or not; the origin for no vertices.
    ktVector4d GetCentroid() const;
    /// Writes one point copy per face corner in key order (room for GetEdgeCount records) and points
    /// each corner at its copy; returns the number written.
    int CopyCornerPoints(ktMeshPoint* outPoints);
    /// Welds the records exactly (they are compacted in place) and makes them the point array.
    bool ReplacePoints(ktMeshPoint* points, int count);
    /// One point per vertex, its record followed by zeros; every corner points at its vertex's point.
    void MakePointsFromVertices();
    /// Spherical uv about the centroid in both uv sets.
    void ApplySphericalMapping(int material);
    /// Cylindrical uv about the x axis, with planar uv on the faces that look along x.
    void ApplyCylindricalMapping(int sideMaterial, int capMaterial);
    /// Planar uv by the dominant axis of each face's normal, scaled into the mesh's box.
    void ApplyBoxMapping(int materialX, int materialY, int materialZ);
    /// One averaged normal per fan of corners whose neighbouring faces turn by less than the angle.
    void CalculateVertexNormals(double creaseAngle);

    // ---- convex decomposition ----
    /// A new detached mesh with one layer per convex piece, at most maxCount of them, each the hull
    /// (at most maxVertices vertices) of a group of faces clustered by size, shape and concavity;
    /// inside rays reach insideDistanceFactor times the box diagonal. The mesh itself is not
    /// changed. Progress, when given, is called from 0 to 1. Null when out of memory.
    ktMesh* ApproximateConvexDecomposition(float maxConcavity, float insideDistanceFactor, int maxCount, int maxVertices,
                                           void (*progress)(float progress)) const;

    // ---- convex hulls and the Voronoi decomposition ----
    /// A detached mesh of the triangles of the convex hull of count points (four doubles each at
    /// the stride: x, y, z and w, which the vertices keep); every corner has the normal (0, 1, 0),
    /// uv 0 and material 0. Empty for fewer than four points or points without a hull; null when
    /// out of memory.
    static ktMesh* CreateConvexHull(const double* points, int count, int strideInBytes, double tolerance);
    /// Makes this mesh the triangles of the convex hull of the points, as CreateConvexHull does.
    void BuildConvexHull(const double* points, int count, int strideInBytes, double tolerance);
    /// A detached mesh of one convex cell around every distinct point (x, y, z floats at the
    /// stride, snapped down to multiples of 1/16; points with a coordinate that is not finite are
    /// left out): the hull of the circumcentres of the point's Delaunay tetrahedra, pushed out by
    /// the offset along the outer facets, each cell its own layer with normals and planar uv. Null
    /// for fewer than four distinct points or when out of memory.
    static ktMesh* CreateVoronoiConvexDecomposition(int count, const float* points, int strideInBytes, int material,
                                                    const ktMatrix& textureMatrix, double offset);
    /// Planar uv0 (uv1 zero) from each face's position projected along the axis its normal mostly
    /// follows (z first, then x, then y), transformed by the matrix; every face takes the material.
    void ApplyBoxProjection(int material, const ktMatrix& textureMatrix);

    // ---- OFF files ----
    /// A new detached mesh from an OFF file; null when the file cannot be opened or is not a
    /// complete OFF file. Every corner refers to the single point 0.
    static ktMesh* LoadOFF(const char* fileName);
    /// The same from a file open for reading, which stays open.
    static ktMesh* LoadOFF(FILE* file);
    /// Writes the positions and closed faces; false when the file cannot be written.
    bool SaveOFF(const char* fileName);

    /// The faces of the next layer not stamped with the mark, as a detached mesh; null at the end.
    ktMesh* CreateLayer(int64_t mark);
    /// The first layer: opens a pass with a fresh mark.
    ktMesh* CreateFirstLayer();
    /// The layer after the given one, which remembers the mark of its pass.
    ktMesh* CreateNextLayer(const ktMesh& previous);
    /// The first connected piece: opens a segment pass.
    ktMesh* CreateFirstSegment();
    ktMesh* CreateNextSegment();

    // ---- booleans ----
    /// Cuts a copy of this mesh and a copy of the other, placed by the matrix, along each other's
    /// surfaces and writes the two to "xxxA0.off" and "xxxB0.off" in the working directory.
    /// A working tool: the result is only those files, and the return is null.
    ktMesh* Intersection(const ktMatrix& matrix, const ktMesh& other) const;
    /// Not built: null (it also serves the difference).
    ktMesh* Union(const ktMesh&, const ktMatrix&) const { return nullptr; }
    /// Not built: both outputs null.
    void Clip(const ktMesh& clipper, const ktMatrix& matrix, ktMesh** outTop, ktMesh** outBottom) const;
    /// A detached copy of the mesh; the count is not used.
    ktMesh* Simplify(int count, const void* reserved) const;
    /// Positions of vertices and points by the matrix; point normals by its rotation rows only,
    /// not renormalised.
    void TransformForIntersection(const ktMatrix& matrix);
    /// Splits the edge at a new vertex at the position, with a point blended along each side that
    /// has a face; returns the half-edge from the old origin to the new vertex, or null when
    /// refused or out of memory.
    ktEdge* SplitEdgeAt(ktEdge* edge, const ktMeshVertex& position);

    // ---- shapes ----
    /// An instance of the convex hull of the vertices the graph reaches, built about the centre of
    /// their box and placed back by the offset matrix (flat sets are thickened as the hull shape
    /// does); null when the hull shape refuses the points.
    ktCollisionInstance* CreateConvexHullCollision(ktShapeCache& ioCache, double tolerance, int32_t shapeId,
                                                   const ktMatrix& offset);
    /// A compound of one convex hull (tolerance 0.01, shape id pieceId) per connected piece, in
    /// segment order, its edit finished; pieces without a hull are left out. Null when out of memory.
    ktCollisionInstance* CreateCompoundCollision(ktShapeCache& ioCache, int32_t compoundId, int32_t pieceId);
    /// An unoptimised tree collision of the closed faces, each face's attribute the material of
    /// its first corner. Faces above the tree's add-face limit are cut into triangles first, and
    /// whatever the cut leaves over the limit goes in as fan pieces from its first corner.
    ktCollisionInstance* CreateTreeCollision(ktShapeCache& ioCache, int32_t shapeId);
    /// The polygons of the instance as a detached mesh, welded exactly, repaired and given normals
    /// by a 45-degree crease; a compound's (or scene's) children become layers 0, 1, ... in index
    /// order. Null when out of memory.
    static ktMesh* CreateFromCollision(const ktCollisionInstance& instance);

private:
    struct DetachedTag {};
    explicit ktMesh(DetachedTag);

    /// Welds, and welds the unique records once more when the array was large enough to be split:
    /// coincident records on the two sides of a split stay apart in the first pass. Returns the
    /// unique count with the map composed, or 0 when out of memory.
    static int WeldRecords(double* records, int strideInBytes, int components, int count, int* ioMap, double tolerance);
    bool CopyArrays(const ktMesh& source, int vertexCapacity, int pointCapacity);
    void FreeArrays();
    /// Moves the array into a block of the capacity, keeping as many records as fit.
    template <class T>
    bool GrowArray(T*& ioArray, int& ioCount, int& ioCapacity, int capacity);
    bool GrowVertices(int capacity);
    bool GrowPoints(int capacity);
    int AppendVertexRecord(const ktMeshVertex& vertex);
    /// Reads a vertex position from the vertex array.
    ktVector4d Position(int32_t index) const;
    /// The largest side of the vertex array's box, the size that scales the degenerate test.
    double GetSize() const;
    /// A power of two that puts whole-number layers beyond the reach of a weld of the soup with the
    /// tolerance; 1 when the weld cannot reach from one layer to the next.
    double LayerSpread(double tolerance) const;
    bool IsCornerStraight(const ktEdge* incoming) const;
    /// True when the corner's vertex lies on the straight line from first to last, between them.
    bool IsStraight(int32_t first, int32_t corner, int32_t last) const;
    /// Makes leaving follow arriving; the two half-edges that followed each other before are
    /// paired instead. Both pairs meet at one vertex, so every loop stays closed.
    static void MakeNext(ktEdge* arriving, ktEdge* leaving);
    /// An open half-edge Z -> W that goes on straight from the open h = Q -> Z, where W -> P is
    /// open too and has a face on its other side; null when there is none.
    ktEdge* FindStraightBorderOn(const ktEdge* h, int32_t p) const;
    /// A new point for a corner split into an edge: blended along the edge, then placed exactly on
    /// the corner's vertex. Returns its index as user data.
    uint64_t NewCornerPoint(const ktEdge* along, int32_t vertex, const ktVector4d& from, const ktVector4d& to);
    void CollapseShortEdges(double shortEdge2);
    void SplitSelfTouchingBorders();
    void CloseStraightCorners();
    /// Closes the straight corner after the incoming half-edge when a rule applies, with the
    /// half-edge the sweep goes on from.
    bool CloseStraightCorner(ktEdge* incoming, ktEdge*& outResume);
    /// The straight corner after f on an open loop whose corner before P lies on the line through
    /// P and Q: cuts the loop from Q to that corner so that a face across takes the corner between.
    bool CloseStraightCornerOnLongerBorder(ktEdge* f, ktEdge*& outResume);
    /// After a collapse: the points of the face corners around the kept vertex take its position.
    void MoveCornerPointsOntoVertex(ktEdge* leaving);
    /// Puts the chain first .. last in the half-edge's place in its loop and deletes the
    /// half-edge and its twin, whose loop the chain closed.
    void ReplaceEdgeWithChain(ktEdge* replaced, ktEdge* first, ktEdge* last);
    /// The face loops (face id > 0) as corner lists, so the graph can be rebuilt from them.
    struct FaceLoops;
    /// Deletes every half-edge and adds the loops back with their face ids, then closes the graph.
    void RebuildFaces(FaceLoops& loops);
    /// Triangulates the faces, or merges them into convex faces, over a graph of corner keys and
    /// rebuilds the mesh from the result; false, with the mesh untouched, when out of memory.
    bool RecutFaces(bool mergeConvex);
    const ktMeshPoint* PointOf(const ktEdge* edge) const;
    /// The layer number a vertex carries in w, compared as an integer.
    int64_t LayerOf(int32_t vertex) const;

    int mVertexCount = 0;
    int mVertexCapacity = 0;
    int mPointCount = 0;
    int mPointCapacity = 0;
    ktMeshVertex* mVertices = nullptr;
    ktMeshPoint* mPoints = nullptr;
    /// True between BeginFace (or construction) and EndFace: the arrays hold one vertex and one
    /// point per corner, three corners per triangle.
    bool mSoupOpen = true;
    /// For a layer: the mark of the pass that made it. Kept apart from the mark counter, which
    /// every walk over the layer advances.
    int64_t mLayerMark = 0;
};
