/*
 * Builds a cone along the x axis from exact formulas and a coarse eight-sided pyramid. Support
 * points, mass, polygons and the ray cast work from the radius and half height, while the pyramid
 * and its half-edge table serve the generic convex code. The constructor clamps the sizes, fills
 * in the vertices and then finishes the shape, a last step that calls back into the overrides
 * here. Streams, info records and signatures carry the full height, which is halved once on
 * construction.
 */
#include "collision/ktCollisionCone.h"

#include "collision/ktConvexRayCast.h"
#include "collision/ktRoundPrimitive.h"
#include "collision/ktStreamReader.h"

#include <cmath>

using namespace ktRoundPrimitive;

namespace
{
/// Eight triangles from the base octagon to the apex, then the base.
void ConeFaces(int32_t* outIndices, int* outFaceSizes, int& outFaceCount)
{
    int at = 0;
    outFaceCount = 0;
    for (int k = 0; k < 8; k++)
    {
        outIndices[at++] = (k + 7) % 8;
        outIndices[at++] = k;
        outIndices[at++] = 8;
        outFaceSizes[outFaceCount++] = 3;
    }
    // The base runs from 7 down to 0 because the side triangles walk the rim from k - 1 to k:
    // twins must cross each rim edge in opposite directions. The corners add up to 8 * 3 + 8 = 32,
    // one half-edge each, which is kEdgeCount.
    for (int k = 0; k < 8; k++)
        outIndices[at++] = 7 - k;
    outFaceSizes[outFaceCount++] = 8;
}

ktPrimitiveEdgeTable gConeEdges(ktCollisionCone::kEdgeCount, ConeFaces);
}

ktCollisionCone::ktCollisionCone(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inRadius, float inHeight)
    : ktCollisionConvex(inAllocator, inSignature, kTypeCone), mHalfHeight(ClampSize(inHeight) * 0.5f), mRadius(ClampSize(inRadius))
{
    mKindMask |= kKindCone;
    const float h = 2.0f * mHalfHeight;
    // Radius 3 and height 4 give a slant of 5 and a limit of 0.6.
    mApexLimit = mRadius / std::sqrt(mRadius * mRadius + h * h);
    float angle = 0.0f;
    for (int k = 0; k < 8; k++)
    {
        mConeVertices[k] = ktVector(-mHalfHeight, mRadius * std::cos(angle), mRadius * std::sin(angle), 1.0f);
        angle += 0.7853975f;
    }
    mConeVertices[8] = ktVector(mHalfHeight, 0.0f, 0.0f, 1.0f);
    // Must stay last: finishing the shape calls SupportVertex and UpdateMassProperties, which read
    // the sizes and the apex limit set above.
    FinishSharedPolyhedron(mConeVertices, kVertexCount, gConeEdges.Get(), kEdgeCount);
}

ktCollisionCone::~ktCollisionCone()
{
    // The base destructor deallocates any vertex and edge pointers still set. Here they point at a
    // member array and at the table shared by all cones, so they have to be dropped before that
    // destructor runs.
    ForgetSharedPolyhedron();
}

void ktCollisionCone::MakeSignatureRecord(float inRadius, float inHeight, int32_t outWords[kSignatureWords])
{
    RadiusHeightRecord(kTypeCone, inRadius, inHeight, outWords);
}

uint32_t ktCollisionCone::MakeSignature(float inRadius, float inHeight)
{
    return SignatureOf<ktCollisionCone>(inRadius, inHeight);
}

int ktCollisionCone::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    return CopySignatureRecord<ktCollisionCone>(outWords, inCapacity, mRadius, 2.0f * mHalfHeight);
}

ktCollision* ktCollisionCone::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    if (!ReadRecord(ioReader, inBlock, kTypeCone, kKindMask, 2, sizes))
        return nullptr;
    return BuildFromRecord<ktCollisionCone>(inAllocator, inBlock, sizes[0], sizes[1]);
}

ktVector ktCollisionCone::SupportVertex(const ktVector& inDirection) const
{
    // The apex wins when H * x exceeds -H * x + R * sqrt(1 - x * x), which solves to x above the
    // limit. This holds for a unit direction only; a longer one would reach the apex too early.
    if (inDirection.x > mApexLimit)
        return ktVector(mHalfHeight, 0.0f, 0.0f, 0.0f);
    float y, z;
    RadialDirection(inDirection, y, z);
    // Straight down the axis every rim point supports equally, so one is picked; without it the
    // result would be the base centre.
    if (y == 0.0f && z == 0.0f)
        y = 1.0f;
    return ktVector(-mHalfHeight, mRadius * y, mRadius * z, 0.0f);
}

int ktCollisionCone::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    return AxisRotatedIntersectPlane(*this, inNormal, inPoint, outPoints);
}

int ktCollisionCone::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    return AxisRotatedIntersectPlaneSimd(*this, inNormal, inPoint, outPoints);
}

void ktCollisionCone::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    constexpr int kSides = 40;
    if (!inCallback)
        return;
    float local[kSides + 1][3];
    float angle = 0.0f;
    for (int k = 0; k < kSides; k++)
    {
        local[k][0] = -mHalfHeight;
        local[k][1] = mRadius * std::cos(angle);
        local[k][2] = mRadius * std::sin(angle);
        angle += 0.1570795f;
    }
    local[kSides][0] = mHalfHeight;
    local[kSides][1] = local[kSides][2] = 0.0f;
    float placed[kSides + 1][3];
    inMatrix.TransformPoints(&placed[0][0], 3 * int(sizeof(float)), &local[0][0], 3 * int(sizeof(float)), kSides + 1);
    for (int k = 0; k < kSides; k++)
    {
        const int previous = (k + kSides - 1) % kSides;
        const float triangle[9] = {placed[previous][0], placed[previous][1], placed[previous][2], placed[k][0],     placed[k][1],
                                   placed[k][2],        placed[kSides][0],   placed[kSides][1],   placed[kSides][2]};
        inCallback(inUserData, 3, triangle, 0);
    }
    float base[3 * kSides];
    // Reversed against the side triangles, so that the base faces -x and the surface stays closed
    // for the volume integrals.
    for (int k = 0; k < kSides; k++)
        for (int i = 0; i < 3; i++)
            base[3 * k + i] = placed[kSides - 1 - k][i];
    inCallback(inUserData, kSides, base, 0);
}

float ktCollisionCone::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    if (IsZeroLengthSegment(inP0, inP1))
        return kRayMiss;
    return ktConvexRayCast::RayCast(*this, inP0, inP1, outHit);
}

void ktCollisionCone::UpdateMassProperties()
{
    // The fourth component of the centre holds the volume, pi / 3 * r2 * 2H, hence the factor 2 *
    // pi / 3.
    const float h2 = mHalfHeight * mHalfHeight, r2 = mRadius * mRadius;
    // The centre of mass lies a quarter of the height above the base; the inertia is about it.
    mCentreOfMass = ktVector(-0.5f * mHalfHeight, 0.0f, 0.0f, mHalfHeight * r2 * 2.0943935f);
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // Per unit of mass. The usual 3 / 80 of the squared full height becomes 0.15 of the squared
    // half height: radius 2 and half height 1 give 1.2 about the axis and 0.75 across it.
    mInertia = ktVector(0.3f * r2, 0.15f * h2 + 0.15f * r2, 0.15f * h2 + 0.15f * r2, 0.0f);
}

void ktCollisionCone::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    WriteRecord(*this, inWrite, inUserData, mRadius, 2.0f * mHalfHeight, 0.0f);
}

void ktCollisionCone::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mFloats[0] = mRadius;
    outInfo.mParameters.mFloats[1] = 2.0f * mHalfHeight;
}
