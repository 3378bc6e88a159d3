#pragma once

#include "core/ktExactVector.h"
#include "core/ktScratchArray.h"
#include "core/ktTree.h"
#include "mesh/ktMeshFaceTree.h"

/// A face tree over a mesh that also holds the mesh's vertices exactly and finds a face's leaf by
/// its first half-edge, so that it can cut the faces along another mesh's surface and keep the
/// tree current while faces split.
class ktMeshBoolean : public ktMeshFaceTree
{
public:
    /// Builds the tree at once.
    explicit ktMeshBoolean(ktMesh* mesh);
    ~ktMeshBoolean() override;

    /// The face tree, the exact vertices and the map from each face's first half-edge to its leaf.
    void Build() override;
    void DeleteNodes() override;

    /// Cuts every face of this mesh along the part of the other mesh's surface that crosses it;
    /// the other mesh is only read. True when a face was cut.
    bool CutBy(const ktMeshBoolean& other);

    int GetExactVertexCount() const { return mExactCount; }
    const ktExactVector& GetExactVertex(int index) const { return mExactVertices[index]; }

private:
    /// A point of a crossing curve, named by the elements of the two meshes it comes from, so that
    /// two faces meeting at an edge agree on the points they share.
    struct CurvePoint
    {
        enum Kind : int32_t
        {
            kVertex,         ///< a vertex of this mesh (a)
            kEdge,           ///< inside the edge a -> b of this mesh (a < b), on the other face
            kOtherVertex,    ///< a vertex of the other mesh (a), on the face of this mesh
            kOtherEdge,      ///< inside the edge a -> b of the other mesh (a < b), on the face of this mesh
        };
        int32_t mKind;
        int32_t mA;
        int32_t mB;
        /// The key of a face's half-edge: the other mesh's face for kEdge, this mesh's face for the
        /// other mesh's kinds, 0 for kVertex.
        uint64_t mFace;
        ktExactVector mPosition;
        /// Along the edge from a, for kEdge.
        double mT;
        /// Order along the line where the two faces' planes meet.
        ktExactFloat mOrder;
        /// The vertex of this mesh at the point, once there is one; -1 before.
        int32_t mVertex;
        /// The point of a vertex made inside a face.
        int32_t mCornerPoint;

        bool IsOnBoundary() const { return mKind == kVertex || mKind == kEdge; }
        bool SameAs(const CurvePoint& other) const
        {
            return mKind == other.mKind && mA == other.mA && mB == other.mB && mFace == other.mFace;
        }
        bool Precedes(const CurvePoint& other) const;
    };

    /// One piece of the other surface inside one face: two curve points.
    struct Segment
    {
        int32_t mFace;
        int32_t mPoints[2];
    };

    struct FacePlane;
    struct FaceCut;

    bool GrowExactVertices(int count);
    /// The face's plane through its first corner with an exact unit normal; false for a face
    /// without area.
    bool MakePlane(const ktEdge* face, FacePlane& outPlane) const;
    /// The crossings of the face's loop with the plane, in order along the line; the kinds are
    /// those of this mesh or of the other one.
    bool CollectCrossings(const ktEdge* face, const FacePlane& plane, const ktExactVector& direction, uint64_t tag,
                          bool ownFace, ktScratchArray<CurvePoint>& outCrossings) const;
    /// The pieces of the two faces' common line that both cover, as segments of face index.
    bool CollectSegments(int face, const ktEdge* ownFace, const FacePlane& plane, const ktEdge* otherFace,
                         const ktMeshBoolean& other);
    /// Gives every segment its unique points and splits this mesh's edges at the crossings on them.
    bool SplitCrossedEdges();
    /// Cuts one face along its segments; true when it was cut.
    bool CutFace(FaceCut& cut);
    /// Follows the face's unused segments from the start point to a boundary point, a point where
    /// the curve forks or ends, or back to the start; true when the curve closes.
    bool TraceCrossing(FaceCut& cut, int32_t start, int segment, ktScratchArray<int32_t>& outPoints);
    /// Joins the start and end corners of one loop of the face through the listed curve points.
    bool InsertChain(FaceCut& cut, const int32_t* points, int count);
    struct BoundaryHit;
    /// The first boundary edge of the face met straight along the direction from the curve point;
    /// false when there is none or another piece of the face's curve is met first.
    bool FindBoundaryHit(FaceCut& cut, int32_t from, const ktExactFloat* direction, BoundaryHit& outHit,
                         const int32_t* extraSegment = nullptr) const;
    /// The curve point of a boundary vertex at the hit, splitting the edge when the hit is inside it.
    int32_t MakeBoundaryPoint(FaceCut& cut, const BoundaryHit& hit);
    /// A new vertex of this mesh at the exact point inside the face, with a point blended from the
    /// face's corners; -1 when out of memory.
    int32_t AddExactVertex(FaceCut& cut, const ktExactVector& position, int32_t& outPoint);
    /// Stores the exact position of a vertex, filling any gap before it from the mesh's doubles.
    bool StoreExactVertex(int32_t vertex, const ktExactVector& position);
    /// The chains of a face: those that end inside it are joined to its boundary first.
    bool InsertOpenChain(FaceCut& cut, const int32_t* points, int count);
    bool InsertClosedChain(FaceCut& cut, const int32_t* points, int count);
    /// The loop as two chains between its points low and high: one through the boundary points
    /// joined to them, then the other half of the loop.
    bool InsertOpenedLoop(FaceCut& cut, const int32_t* points, int count, int low, int high, int32_t lowBoundary,
                          int32_t highBoundary);
    /// SplitEdgeAt with the exact position, keeping the edge map and the listed loops current.
    ktEdge* SplitEdge(ktEdge* edge, const ktExactVector& position, ktScratchArray<ktEdge*>* ioLoops);
    void MapFace(ktMeshFaceTreeNode* leaf);
    void UnmapFace(const ktEdge* face);

    ktExactVector* mExactVertices = nullptr;
    int mExactCount = 0;
    int mExactCapacity = 0;
    /// The leaf of every face by the key of the half-edge its leaf names.
    ktTree<ktMeshFaceTreeNode*, ktTreeKey64> mEdgeMap;

    // The pass of CutBy: the curve points and segments of every face.
    ktScratchArray<CurvePoint> mPoints;
    ktScratchArray<Segment> mSegments;
};
