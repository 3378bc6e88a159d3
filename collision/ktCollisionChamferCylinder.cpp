/*
 * Models a wheel as a core circle of radius r in the y-z plane pushed out by H, half the
 * thickness. SupportVertex and CoreSupportVertex choose the same core point for a direction, and
 * the rim's plane cut and ray cast are built on that support. Flat faces are handled separately,
 * since a whole disc supports there instead of one point. The constructor samples the rim into a
 * polyhedron for the base class, which also cuts planes lying along the faces. Directions must be
 * unit length, because H scales them directly.
 */
#include "collision/ktCollisionChamferCylinder.h"

#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktConvexContacts.h"
#include "collision/ktConvexRayCast.h"
#include "collision/ktRoundPrimitive.h"
#include "collision/ktStreamReader.h"

#include <cmath>

using namespace ktRoundPrimitive;

namespace
{
/// Five rings of eight points from the -H face over the rim to the +H face.
void ChamferFaces(int32_t* outIndices, int* outFaceSizes, int& outFaceCount)
{
    // Four bands of eight quads and two octagons fill 4 * 32 + 16 = 144 indices, which must equal
    // kEdgeCount. The (i + 7) % 8 steps back one point without going negative: j = 0, i = 0 gives
    // 0, 7, 15, 8.
    int at = 0;
    outFaceCount = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 8; i++)
        {
            const int32_t quad[4] = {8 * j + i, 8 * j + (i + 7) % 8, 8 * j + 8 + (i + 7) % 8, 8 * j + 8 + i};
            for (int32_t index : quad)
                outIndices[at++] = index;
            outFaceSizes[outFaceCount++] = 4;
        }
    for (int i = 0; i < 8; i++)
        outIndices[at++] = i;
    outFaceSizes[outFaceCount++] = 8;
    // Runs backwards, 39 down to 32, so that this face crosses each edge opposite to the band
    // beside it, as the first octagon does at the other end. Neighbouring faces must disagree on
    // direction for the half-edges to pair up.
    for (int i = 0; i < 8; i++)
        outIndices[at++] = 39 - i;
    outFaceSizes[outFaceCount++] = 8;
}

ktPrimitiveEdgeTable gChamferEdges(ktCollisionChamferCylinder::kEdgeCount, ChamferFaces);

/// Rings of points (x, rho sin(k a), rho cos(k a)) made by turning (0, rho) k times by a.
void LayOutRing(float inX, float inRho, int inCount, float inStepCos, float inStepSin, ktVector* outPoints)
{
    float y = 0.0f, z = inRho;
    for (int k = 0; k < inCount; k++)
    {
        outPoints[k] = ktVector(inX, y, z, 1.0f);
        // Kept in a temporary because the next line still needs the old y. With rho = 1 and a step
        // of 45 degrees the points go (0, 1), (0.707, 0.707), (1, 0) in y and z.
        const float turnedY = y * inStepCos + z * inStepSin;
        z = z * inStepCos - y * inStepSin;
        y = turnedY;
    }
}

struct ktChamferProfile
{
    double mHalfHeight;
    double mRadius;
};

// The rim by its angle u from the -H face: no infinite slope at the faces' edges.
void ChamferProfile(const void* inContext, double inU, double& outX, double& outRadius, double& outSlope)
{
    const auto& p = *static_cast<const ktChamferProfile*>(inContext);
    outX = -p.mHalfHeight * std::cos(inU);
    outRadius = p.mRadius + p.mHalfHeight * std::sin(inU);
    // This is dx/du, the factor that turns an integral over x into one over the angle. It is 0 at
    // both faces and H at the widest point, u = pi/2.
    outSlope = p.mHalfHeight * std::sin(inU);
}
}

ktCollisionChamferCylinder::ktCollisionChamferCylinder(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight)
    : ktCollisionConvex(inAllocator, inSignature, kTypeChamferCylinder), mHalfHeight(ClampSize(inHeight) * 0.5f),
      mRadius(ClampSize(inRadius))
{
    mKindMask |= kKindChamferCylinder;
    float angle = 0.0f;
    // Sine and cosine of 45 degrees are the same number, so one constant serves as both for eight
    // points a ring.
    const float step = 0.70710677f;
    for (int j = 0; j < 5; j++)
    {
        // The angle goes from 0 to about pi in quarter-pi steps. For r = 1 and H = 0.25 the rings
        // lie at x = -0.25, -0.177, 0, 0.177, 0.25 with radii 1, 1.177, 1.25, 1.177, 1.
        LayOutRing(-mHalfHeight * std::cos(angle), mRadius + mHalfHeight * std::sin(angle), 8, step, step, &mChamferVertices[8 * j]);
        angle += 0.7853975f;
    }
    FinishSharedPolyhedron(mChamferVertices, kVertexCount, gChamferEdges.Get(), kEdgeCount);
}

ktCollisionChamferCylinder::~ktCollisionChamferCylinder()
{
    ForgetSharedPolyhedron();
}

void ktCollisionChamferCylinder::MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords])
{
    RadiusHeightRecord(kTypeChamferCylinder, inRadius, inHeight, outWords);
}

uint32_t ktCollisionChamferCylinder::MakeSignature(float inRadius, float inHeight)
{
    return SignatureOf<ktCollisionChamferCylinder>(inRadius, inHeight);
}

int ktCollisionChamferCylinder::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    return CopySignatureRecord<ktCollisionChamferCylinder>(outWords, inCapacity, mRadius, 2.0f * mHalfHeight);
}

ktCollision* ktCollisionChamferCylinder::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader,
                                                        const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    if (!ReadRecord(ioReader, inBlock, kTypeChamferCylinder, kKindMask, 2, sizes))
        return nullptr;
    return BuildFromRecord<ktCollisionChamferCylinder>(inAllocator, inBlock, sizes[0], sizes[1]);
}

ktVector ktCollisionChamferCylinder::SupportVertex(const ktVector& inDirection) const
{
    // Every direction off the axis, however slightly, supports on the circle toward it: a fixed
    // rim point would be short of the farthest point by up to r times the radial part.
    const float rho2 = inDirection.y * inDirection.y + inDirection.z * inDirection.z;
    // Below a radial part of 1e-6 the division by its length would be meaningless, so a fixed rim
    // point of the face is used. CoreSupportVertex has the same threshold; change both together,
    // or the two will stop differing by exactly H along the direction.
    if (!(rho2 > 1.0e-12f))
        return ktVector(inDirection.x >= 0.0f ? mHalfHeight : -mHalfHeight, 0.0f, mRadius, 0.0f);
    const float k = mRadius / std::sqrt(rho2);
    // Core point plus H times the direction. With r = 1, H = 0.25 and direction (0.6, 0.8, 0), k
    // is 1.25 and the result is (0.15, 1.2, 0).
    return ktVector(mHalfHeight * inDirection.x, (k + mHalfHeight) * inDirection.y, (k + mHalfHeight) * inDirection.z, 0.0f);
}

ktVector ktCollisionChamferCylinder::CoreSupportVertex(const ktVector& inDirection) const
{
    const float rho2 = inDirection.y * inDirection.y + inDirection.z * inDirection.z;
    if (!(rho2 > 1.0e-12f))
        return ktVector(0.0f, 0.0f, mRadius, 0.0f);
    const float k = mRadius / std::sqrt(rho2);
    return ktVector(0.0f, k * inDirection.y, k * inDirection.z, 0.0f);
}

ktVector ktCollisionChamferCylinder::SupportPointNear(const ktVector& inPoint, const ktVector& inDirection) const
{
    ktVector s = inPoint + inDirection * mHalfHeight;
    s.w = 0.0f;
    return s;
}

int ktCollisionChamferCylinder::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    // Within about 2.6 degrees of the axis the plane can meet a whole face, so one point would not
    // describe the contact. IntersectPlaneSimd uses the same limit so that both take the same
    // branch.
    if (std::fabs(inNormal.x) >= 0.999f)
        return ktCollisionConvex::IntersectPlane(inNormal, inPoint, outPoints);
    return RimPoint(inNormal, outPoints);
}

int ktCollisionChamferCylinder::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    if (std::fabs(inNormal.x) >= 0.999f)
        return ktCollisionConvex::IntersectPlaneSimd(inNormal, inPoint, outPoints);
    return RimPoint(inNormal, outPoints);
}

int ktCollisionChamferCylinder::RimPoint(const ktVector& inNormal, ktVector* outPoints) const
{
    ktVector down = inNormal * -1.0f;
    down.w = inNormal.w;
    outPoints[0] = SupportVertex(down);
    return 1;
}

float ktCollisionChamferCylinder::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    if (IsZeroLengthSegment(inP0, inP1))
        return kRayMiss;
    const float h = mHalfHeight, r = mRadius;
    const ktVector run = inP1 - inP0;
    for (const float side : {1.0f, -1.0f})
    {
        const float face = side * h;
        // Strictly outside the face plane at the start and strictly inside at the end, so run.x is
        // not zero and t lies between 0 and 1. With H = 0.25, x going from 1.25 to -0.75 gives t =
        // 0.5.
        if (side * inP0.x > h && side * inP1.x < h)
        {
            const float t = (face - inP0.x) / run.x;
            const float y = inP0.y + run.y * t, z = inP0.z + run.z * t;
            // A crossing outside radius r misses the flat disc but can still meet the rim, so it
            // falls through to the cast below.
            if (y * y + z * z < r * r)
            {
                outHit.mNormal = ktVector(side, 0.0f, 0.0f, 0.0f);
                return t;
            }
        }
    }
    // The rim: the support-driven cast on the exact surface. (Two spheres about the core points
    // nearest the outer cylinder's crossings would stand in for the torus only roughly: they
    // enter late and miss grazing segments.)
    return ktConvexRayCast::RayCast(*this, inP0, inP1, outHit);
}

int ktCollisionChamferCylinder::ContactsFromClosestPoints(const ktVector& inPointA, const ktVector& inPointB, const ktVector& inNormal,
                                                          ktContactPairDescriptor* ioPair) const
{
    const float h = mHalfHeight, r = mRadius;
    const float rhoB2 = inPointB.y * inPointB.y + inPointB.z * inPointB.z;
    ktVector middle = (inPointA + inPointB) * 0.5f;
    middle.w = inPointA.w;
    const float penetration = FastPathPenetration(inPointA, inPointB, inNormal);
    // B is over the flat disc. Once it has passed a face plane, the face's axis, pointing inward
    // from the side B is on, replaces inNormal, and the contacts are spread over the plane.
    if (r * r > rhoB2)
    {
        if (!(std::fabs(inPointB.x) < h))
            return 0;
        const ktVector axis(inPointB.x >= 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f, 0.0f);
        return ktConvexContacts::ContactsOnPlane(*ioPair, axis, middle, penetration);
    }
    // Over the rim: B, the other shape's point, must lie within H of the core circle. (A lies on
    // this surface, at H from the circle up to rounding, and cannot decide.)
    const float k = r / std::sqrt(rhoB2);
    const float dy = inPointB.y - k * inPointB.y, dz = inPointB.z - k * inPointB.z;
    if (!(inPointB.x * inPointB.x + dy * dy + dz * dz < h * h) || ioPair->mCapacity < 1)
        return 0;
    ktContactPoint& point = ioPair->mPoints[0];
    point.mPosition = middle;
    point.mNormal = inNormal;
    point.mPenetration = penetration;
    return 1;
}

void ktCollisionChamferCylinder::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    // Thirteen rings make twelve bands, so both the rim's half turn and the full circle advance 15
    // degrees at a time. The callback runs 12 * 24 times for quads and twice for the faces.
    constexpr int kRings = 13, kPoints = 24;
    if (!inCallback)
        return;
    const float step = 0.2617991765340169f;
    const float stepCos = std::cos(step), stepSin = std::sin(step);
    ktVector local[kRings * kPoints];
    float angle = 0.0f;
    for (int i = 0; i < kRings; i++)
    {
        LayOutRing(-mHalfHeight * std::cos(angle), mRadius + mHalfHeight * std::sin(angle), kPoints, stepCos, stepSin, &local[i * kPoints]);
        angle += 0.2617992f;
    }
    float placed[kRings * kPoints][3];
    inMatrix.TransformPoints(&placed[0][0], 3 * int(sizeof(float)), &local[0].x, int(sizeof(ktVector)), kRings * kPoints);
    // Adding kPoints before the remainder lets the loops ask for k - 1 at k = 0 and get point 23.
    auto corner = [&](int ring, int k) { return placed[ring * kPoints + (k + kPoints) % kPoints]; };
    for (int i = 0; i + 1 < kRings; i++)
        for (int k = 0; k < kPoints; k++)
        {
            const float* corners[4] = {corner(i, k), corner(i, k - 1), corner(i + 1, k - 1), corner(i + 1, k)};
            float quad[12];
            for (int c = 0; c < 4; c++)
                for (int e = 0; e < 3; e++)
                    quad[3 * c + e] = corners[c][e];
            inCallback(inUserData, 4, quad, 0);
        }
    float face[3 * kPoints];
    for (int k = 0; k < kPoints; k++)
        for (int e = 0; e < 3; e++)
            face[3 * k + e] = corner(0, k)[e];
    inCallback(inUserData, kPoints, face, 0);
    for (int k = 0; k < kPoints; k++)
        for (int e = 0; e < 3; e++)
            face[3 * k + e] = corner(kRings - 1, kPoints - 1 - k)[e];
    inCallback(inUserData, kPoints, face, 0);
}

void ktCollisionChamferCylinder::UpdateMassProperties()
{
    const ktChamferProfile profile{mHalfHeight, mRadius};
    // One piece is enough, as the profile is smooth over the whole half turn from face to face.
    const ProfilePiece pieces[1] = {ChamferProfile};
    const double begin[1] = {0.0}, end[1] = {3.14159265358979323846};
    double centreX, axial, cross;
    const double volume = IntegrateRevolvedSolid(1, pieces, begin, end, &profile, centreX, axial, cross);
    // Symmetric about its centre: centre of mass and products are 0.
    mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, float(volume));
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    mInertia = ktVector(float(axial), float(cross), float(cross), 0.0f);
}

void ktCollisionChamferCylinder::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    // The full thickness is written, since the constructor halves what it is given; writing H
    // would halve the shape on every round trip.
    WriteRecord(*this, inWrite, inUserData, mRadius, 2.0f * mHalfHeight, 0.0f);
}

void ktCollisionChamferCylinder::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius;
    outInfo.mParameters.mFloats[1] = 2.0f * mHalfHeight;
}
