#pragma once

#include "collision/ktCollision.h"

#include <cstdint>

class ktContactPairDescriptor;

/// One half-edge of a convex polyhedron: it leaves mVertex; its twin runs back the other way,
/// next and prev follow its face loop, counter-clockwise seen from outside.
struct ktConvexHalfEdge
{
    int32_t mVertex;
    ktConvexHalfEdge* mTwin;
    ktConvexHalfEdge* mNext;
    ktConvexHalfEdge* mPrev;
};

/// Base of every convex shape: a closed polyhedron (vertex array plus half-edges) with the
/// queries all convex classes share: support walk, world box, face walk, mass integration, plane
/// cut and submerged volume. Primitives override what their ideal shape answers exactly.
class ktCollisionConvex : public ktCollision
{
public:
    /// The face walks' working buffers bound every polyhedron to this many half-edges and vertices.
    static constexpr int kMaxPolyhedronSize = 2048;
    /// Shapes with fewer vertices keep transposed copies for the branch-free SIMD support scan.
    static constexpr int kSoaVertexLimit = 64;
    /// The plane cut returns at most this many points.
    static constexpr int kMaxPlanePolygon = 16;

    // The polyhedron arrays are owned: a shallow copy would free them twice.
    ktCollisionConvex(const ktCollisionConvex&) = delete;
    ~ktCollisionConvex() override;

    ktVector SupportVertex(const ktVector& inDirection) const override;
    ktVector SupportVertexSimd(const ktVector& inDirection) const override;
    int IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    int IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const override;
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                      void* inUserData) const override;
    /// A closest-point search between the local box and the polygon (placed by the matrix, swept
    /// by inMotion when given, the box then grown by inMotion->w); true when they may touch.
    bool OverlapsPolygon(const float* inVertices, int inStrideInBytes, const int32_t* inIndices, int inIndexCount,
                         const ktMatrix& inMatrix, const ktVector* inMotion) const override;
    float GetVolume() const override { return mCentreOfMass.w; }
    void UpdateMassProperties() override;
    float IntegrateMassProperties(const ktMatrix& inMatrix, ktVector& outInertia, ktVector& outCrossInertia,
                                  ktVector& outCentre) const override;
    ktMatrix CalculateInertialMatrix(const ktVector& inScale, const ktMatrix& inMatrix) const override;
    float GetInnerRadius() const override { return mInnerRadius; }
    float GetOuterRadius() const override { return mOuterRadius; }
    ktVector CalculateSubmergedVolume(const ktMatrix& inMatrix, ktPlaneCallback inCallback, void* inContext) const override;
    int GetHullVertexCount() const override { return mVertexCount; }

    uint32_t GetTag() const { return mTag; }
    void SetTag(uint32_t inTag) { mTag = inTag; }
    /// The support point nearest inPoint among the support set along the direction; shapes with
    /// flat support sets override it, the base returns the point unchanged.
    virtual ktVector SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const;
    /// The support of the shape without its rounded skin; the base has no skin.
    virtual ktVector CoreSupportVertex(const ktVector& inDirection) const { return SupportVertex(inDirection); }
    /// Contacts a class can build directly from two closest points; 0 leaves them to the general solver.
    virtual int ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                          ktContactPairDescriptor* ioPair) const;

    int GetVertexCount() const { return mVertexCount; }
    int GetEdgeCount() const { return mEdgeCount; }
    const ktVector* GetVertices() const { return mVertices; }
    const ktConvexHalfEdge* GetEdges() const { return mEdges; }
    const ktConvexHalfEdge* GetOctantStartEdge(int inOctant) const { return mOctantStartEdges[inOctant]; }
    float GetPolyhedronVolume() const { return mPolyhedronVolume; }

    /// Volume (w) and centroid of the part of the polyhedron where n.x + w <= 0, in shape space.
    ktVector VolumeBelowPlane(const ktVector& inPlane) const;

    /// Drops near-duplicate points and points that do not turn the polygon about the normal, then
    /// reduces it to kMaxPlanePolygon points. Returns the new count.
    static int CleanPlanePolygon(int inCount, const ktVector& inNormal, ktVector* ioPoints);
    /// Drops the points spanning the smallest triangles, never two neighbours in one pass, until
    /// at most kMaxPlanePolygon remain.
    static int ReducePlanePolygon(int inCount, const ktVector& inNormal, ktVector* ioPoints);

protected:
    ktCollisionConvex(ktMemoryAllocator* inAllocator, uint32_t inSignature, int32_t inTypeId);

    /// Run once by a concrete class after it has set the vertex and half-edge arrays and counts:
    /// SIMD blocks, polyhedron volume, octant start edges, box, radii, splats, then the virtual
    /// UpdateMassProperties. False when a working buffer cannot be allocated.
    bool FinishPrimitive();

    int IntersectPlaneWalk(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints, float inDenominatorLimit) const;

    /// For classes whose vertices live inside the object and whose half-edges are a table the
    /// class shares: sets both arrays and finishes the primitive. A null table (it could not be
    /// built) leaves the shape incomplete.
    void FinishSharedPolyhedron(ktVector* inVertices, int inVertexCount, ktConvexHalfEdge* inEdges, int inEdgeCount);
    /// Their destructors' first step: neither array is the shape's to free.
    void ForgetSharedPolyhedron()
    {
        mVertices = nullptr;
        mEdges = nullptr;
    }

    ktVector mHalfSizeSplat[3]{};
    const ktConvexHalfEdge* mOctantStartEdges[8] = {};
    uint32_t mTag = 0;
    ktVector* mVertices = nullptr;
    ktVector* mSoaBlocks = nullptr;
    ktConvexHalfEdge* mEdges = nullptr;
    float mInnerRadius = 0.0f;
    float mOuterRadius = 0.0f;
    float mPolyhedronVolume = 0.0f;
    uint16_t mEdgeCount = 0;
    uint16_t mVertexCount = 0;
    uint16_t mSoaEntryCount = 0;
};

/// Integrates the shape's surface polygons (through ForEachPolygonDo, placed by the matrix) into
/// volume, first moments, inertia diagonal and products, undivided. Shared by every shape whose
/// mass comes from its faces, compounds included.
float ktIntegratePolygonMassProperties(const ktCollision& inShape, const ktMatrix& inMatrix, ktVector& outInertia,
                                       ktVector& outCrossInertia, ktVector& outCentre);

/// Unit-mass inertia tensor (rows 0-2, about the parent origin) and centre of mass (row 3) of the
/// shape scaled and placed by the matrix: from the stored properties under a uniform scale, from
/// the surface integrals otherwise.
ktMatrix ktPlacedInertialMatrix(const ktCollision& inShape, const ktVector& inScale, const ktMatrix& inMatrix);
