#pragma once

#include "collision/ktCollisionConvex.h"

#include <cstdint>
#include <mutex>

class ktContactPairDescriptor;
class ktStreamReader;

/// What the shapes round about the x axis share: their class-wide half-edge tables, the
/// integration of a solid of revolution for mass, the polygon walks, plane cut, support rules,
/// contacts and stream record that several of the six classes use alike.
namespace ktRoundPrimitive
{
/// The largest table among the classes (the capsule's).
inline constexpr int kMaxTableEdges = 180;

/// One class's half-edge table: built once per process from the class's face list, numbered in
/// the edge graph's key order, and never rebuilt, since other worlds' workers may be reading it.
class ktPrimitiveEdgeTable
{
public:
    using FaceList = void (*)(int32_t* outIndices, int* outFaceSizes, int& outFaceCount);

    constexpr ktPrimitiveEdgeTable(int inEdgeCount, FaceList inFaces) : mEdgeCount(inEdgeCount), mFaces(inFaces) {}
    ktPrimitiveEdgeTable(const ktPrimitiveEdgeTable&) = delete;
    ktPrimitiveEdgeTable& operator=(const ktPrimitiveEdgeTable&) = delete;

    /// The table, or null when it could not be built (out of memory).
    ktConvexHalfEdge* Get();

private:
    void Build();

    std::once_flag mOnce;
    int mEdgeCount;
    FaceList mFaces;
    bool mValid = false;
    ktConvexHalfEdge mEdges[kMaxTableEdges] = {};
};

/// The faces of the capsules' polyhedra: eight rings of six points along x joined by quads,
/// closed by a hexagon at each end.
void CapsuleFaces(int32_t* outIndices, int* outFaceSizes, int& outFaceCount);
/// One ring of the capsules' polyhedra: six points (x, rho cos a, rho sin a), a in steps of 60 degrees.
void LayOutCapsuleRing(float inX, float inRadius, ktVector* outPoints);
/// The faces of an eight-sided frustum: eight side quads, then the ends at -H and +H.
void FrustumFaces(int32_t* outIndices, int* outFaceSizes, int& outFaceCount);
/// Its 16 vertices: eight at x = -H on inRadiusMinus, then eight at +H on inRadiusPlus.
void LayOutFrustum(float inHalfHeight, float inRadiusMinus, float inRadiusPlus, ktVector* outVertices);

/// A smooth piece of a profile of revolution: the point (x(u), rho(u)) and dx/du at parameter u.
using ProfilePiece = void (*)(const void* inContext, double inU, double& outX, double& outRadius, double& outSlope);

/// Volume and unit-volume mass data of a solid of revolution about x built from pieces over
/// [inBegin[i], inEnd[i]]; the inertia is about the shape origin. Returns the volume.
double IntegrateRevolvedSolid(int inPieceCount, const ProfilePiece* inPieces, const double* inBegin, const double* inEnd,
                              const void* inContext, double& outCentreX, double& outAxialInertia, double& outCrossInertia);

/// (y, z) of direction d scaled to unit length, or (0, 0) when d lies along the axis.
void RadialDirection(const ktVector& inDirection, float& outY, float& outZ);

/// Refuses a record field the creators could never have written.
bool IsStreamSize(float inValue);

/// Reads the class's 16-byte record after the root block; false when the record's padding or
/// sizes are not what a creator writes, or the root block is not the class's.
bool ReadRecord(ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock, int32_t inTypeId, uint32_t inKindMask,
                int inSizeCount, float outSizes[4]);

/// Writes the root block and the class's 16-byte record.
void WriteRecord(const ktCollision& inShape, ktStreamWrite inWrite, void* inUserData, float inA, float inB, float inC);

/// The 128 triangles of the octahedron split twice, corners scaled by the radius, in the
/// order the capsule forms hand over: (x, y, z) of three corners per triangle.
const ktVector* UnitSphereTriangles();
inline constexpr int kSphereTriangleCount = 128;

/// The walk of a frustum with 24-gon ends: radius inRadiusMinus at x = -H, inRadiusPlus at +H.
void ForEachFrustumPolygon(float inHalfHeight, float inRadiusMinus, float inRadiusPlus, const ktMatrix& inMatrix,
                           ktPolygonCallback inCallback, void* inUserData);

/// The plane cut of a solid of revolution: the normal is turned about x into the x-y plane, so the
/// coarse polyhedron always meets the plane at the same vertex column, and the cut is turned back.
int AxisRotatedIntersectPlane(const ktCollisionConvex& inShape, const ktVector& inNormal, const ktVector& inPoint,
                              ktVector* outPoints);
int AxisRotatedIntersectPlaneSimd(const ktCollisionConvex& inShape, const ktVector& inNormal, const ktVector& inPoint,
                                  ktVector* outPoints);

/// Contacts cut at the midpoint of the closest points; A is on this shape, B on the other.
int ContactsOnMidPlane(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal, ktContactPairDescriptor* ioPair);
/// The one contact of a spherical cap: at the midpoint m of A and B when m lies inside the sphere
/// of the radius about (inCentreX, 0, 0).
int CapContact(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal, float inCentreX, float inRadius,
               ktContactPairDescriptor* ioPair);
/// The penetration a fast path writes: the overlap along the normal less the contact skin.
float FastPathPenetration(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal);

/// Ray casts of every class start here: a segment of zero length hits nothing.
bool IsZeroLengthSegment(const ktVector& inP0, const ktVector& inP1);

/// The stream readers' last step: the shape built from the record's sizes when the root block's
/// signature is the one those sizes give; null otherwise or when it cannot be completed.
template <class Shape, class... Sizes>
ktCollision* BuildFromRecord(ktMemoryAllocator* inAllocator, const ktCollisionRootBlock& inBlock, Sizes... inSizes)
{
    const uint32_t signature = Shape::MakeSignature(inSizes...);
    if (signature != inBlock.mSignature)
        return nullptr;
    Shape* shape = new (inAllocator) Shape(inAllocator, signature, inSizes...);
    if (shape && !shape->IsComplete())
    {
        shape->Release();
        return nullptr;
    }
    return shape;
}

/// {type, Q(radius), Q(H)}: the record of the classes made from a radius and a length, sizes
/// raised to the minimum first as the shapes raise them.
void RadiusHeightRecord(int32_t inType, float inRadius, float inHeight, int32_t* outWords);
/// {type, Q(r0), Q(r1), Q(H)}.
void TwoRadiiHeightRecord(int32_t inType, float inRadius0, float inRadius1, float inHeight, int32_t* outWords);

/// The class's signature: the hash of its record of the sizes.
template <class Shape, class... Sizes>
uint32_t SignatureOf(Sizes... inSizes)
{
    int32_t words[Shape::kSignatureWords];
    Shape::MakeSignatureRecord(inSizes..., words);
    return ktCollision::HashSignatureRecord(words, int(sizeof(words)));
}

/// GetSignatureRecord of a class: its word count, the record written when it fits.
template <class Shape, class... Sizes>
int CopySignatureRecord(int32_t* outWords, int inCapacity, Sizes... inSizes)
{
    if (inCapacity >= Shape::kSignatureWords)
        Shape::MakeSignatureRecord(inSizes..., outWords);
    return Shape::kSignatureWords;
}
}
