#pragma once

#include "core/ktMatrix.h"

#include <cstdint>

class ktCollisionInstance;
class ktContactPairDescriptor;

/// Contacts of an overlapping (or nearly touching) convex pair, found on the Minkowski difference
/// of the two scaled shapes in the second instance's space: a tetrahedron descent decides overlap,
/// an expanding polytope finds the face of least penetration, and the contacts come from cutting
/// both shapes with the mid plane and clipping the two cuts. One solver lives on the stack for one
/// call and allocates nothing.
class ktMinkowskiSolver
{
public:
    /// Limits of the expanding polytope; on reaching one it answers with the best face it saw.
    static constexpr int kMaxVertices = 64;
    static constexpr int kMaxFaceSlots = 64;
    static constexpr int kMaxQueuedFaces = 232;

    explicit ktMinkowskiSolver(ktContactPairDescriptor& ioPair);
    ktMinkowskiSolver(const ktMinkowskiSolver&) = delete;
    ktMinkowskiSolver& operator=(const ktMinkowskiSolver&) = delete;

    /// Writes at most the descriptor's capacity of world-space contacts and returns their count.
    int CalculateContacts(int inId);

    /// A plane of the difference: unit normal and offset w (points x of the plane have
    /// n.x + w = 0; w > 0 is a gap, w < 0 a depth), and the sum of the two supports at a point of
    /// the plane, which places the mid plane between the shapes.
    struct Face
    {
        ktVector mNormal;
        float mOffset;
        ktVector mCompanion;
    };

private:
    /// Room for the polytope's points; once the search has ended it holds the two mid-plane cuts.
    /// It stays above kMaxVertices so the limit, not the room, ends an expansion.
    static constexpr int kVertexCapacity = 160;
    /// Room for polytope faces, live or free; a face refers to its vertices and neighbours in 16 bits.
    static constexpr int kFaceCapacity = 160;
    static_assert(kMaxVertices < kVertexCapacity && kVertexCapacity <= 65536 && kFaceCapacity <= 65536);

    enum class Result
    {
        kApart,
        kIntersecting,
    };

    /// A face leaves the heap only when popped, so a face that a new point has seen is kept as
    /// dead until then and reaches the free list at most once.
    enum class FaceState : uint8_t
    {
        kDead,
        kAlive,
        kFree,
    };

    struct PolytopeFace
    {
        ktVector mPlane;
        uint16_t mVertex[4];
        uint16_t mAdjacent[3];
        uint8_t mQueued;
        FaceState mState;
    };

    /// The second shape's support along the direction and the first shape's along its opposite,
    /// both in the second shape's scaled frame.
    void SupportPoints(const ktVector& inDirection, ktVector& outSecond, ktVector& outFirst) const;
    void SupportVertex(const ktVector& inDirection, int inSlot);
    Result BuildInitialSimplex(Face& outFace);
    Result DescendTetrahedron(Face& outFace);
    Result RobustClosestFace(Face& outFace);
    void OrientTetrahedron();
    bool TetrahedronFace(int inFace, Face& outFace) const;
    bool ExpandPolytope(Face& outFace);
    bool CalculateFacePlane(PolytopeFace& ioFace) const;
    Face FaceResult(const PolytopeFace& inFace) const;
    int ContactsFromFace(const Face& inFace, int inId, bool inSupportFeatures);
    /// The plane cut of one instance through the mid plane, or 1/256 inside its support point when
    /// that cut is empty (always with inSupportFeature), moved onto the mid plane; points in the
    /// second instance's space.
    int CutAtMidPlane(bool inFirst, const ktVector& inNormal, float inMidOffset, bool inSupportFeature, ktVector* outPoints) const;

    ktMatrix mRelative;
    ktVector mVertices[kVertexCapacity];
    ktVector mCompanions[kVertexCapacity];
    PolytopeFace mFaces[kFaceCapacity];
    int mFaceSlotsUsed = 0;
    int mVertexCount = 0;
    float mDistanceLimit;
    const ktCollisionInstance* mFirst;
    const ktCollisionInstance* mSecond;
    ktContactPairDescriptor& mPair;
    int mFreeFaces[kFaceCapacity];
    int mFreeCount = 0;
};
