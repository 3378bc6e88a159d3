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
    enum class Result
    {
        kApart,
        kIntersecting,
    };

    struct PolytopeFace
    {
        ktVector mPlane;
        uint16_t mVertex[4];
        uint16_t mAdjacent[3];
        uint8_t mQueued;
        uint8_t mAlive;
    };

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
    ktVector mVertices[160];
    ktVector mCompanions[160];
    PolytopeFace mFaces[160];
    int mFaceSlotsUsed = 0;
    int mVertexCount = 0;
    float mDistanceLimit;
    const ktCollisionInstance* mFirst;
    const ktCollisionInstance* mSecond;
    ktContactPairDescriptor& mPair;
    int mFreeFaces[160];
    int mFreeCount = 0;
};
