/*
 * Answers support, bounding box, ray, plane cut, mass and submersion queries for a closed convex
 * polyhedron held as vertices and linked half-edges. FinishPrimitive has to run after the arrays
 * are set, because it prepares the start edges, the blocked vertex copy, the box and the mass that
 * later queries read. Support queries climb from vertex to neighbour, plane cuts walk from face to
 * face, and volume queries feed face loops to an integrator. Derived shapes may override the
 * virtual queries, and the set-up goes through them, so a shape with exact formulas gets its box
 * and mass from those.
 */
#include "collision/ktCollisionConvex.h"

#include "collision/ktDirectionTables.h"
#include "core/ktScratchBuffer.h"
#include "core/ktMassIntegrator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// The support walk's ring steps before it gives up on a small shape; a large hull may take up
// to its edge count, which a strictly improving climb never exceeds.
constexpr int kSupportStepLimit = 128;
// Steps of the plane-cut trace from face to face.
constexpr int kPlaneTraceSteps = 512;
// Squared, so points closer than 0.003 count as one.
constexpr float kPlanePointMergeDistance2 = 9.0e-6f;
// Compared with a cross product, which grows with the lengths of both edges: very short edges can
// fall under it even at a real corner.
constexpr float kPlaneTurnTolerance = 1.0e-5f;
// A distance only if the plane normal has unit length.
constexpr float kPlaneSideTolerance = 1.0e-5f;

// Each factor is widened before multiplying, so the double version compares sums that carry no
// float rounding. That matters where neighbouring vertices are almost equally far along the
// direction.
template <class Real>
Real DotAs(const ktVector& a, const ktVector& b)
{
    return Real(a.x) * Real(b.x) + Real(a.y) * Real(b.y) + Real(a.z) * Real(b.z);
}

/// The hill climb over vertex rings: moves to the first strictly better neighbour, restarting the
/// ring there, until a whole ring brings nothing better. Returns a half-edge leaving the vertex reached.
template <class Real>
const ktConvexHalfEdge* ClimbToSupport(const ktVector* inVertices, const ktVector& inDirection, const ktConvexHalfEdge* inStart,
                                       int inStepLimit, bool inUseCache)
{
    // Remembers vertices already tried, one per slot, chosen by the low four bits of the index.
    // Vertices 3 and 19 share slot 3 and evict each other, which costs only a repeated dot
    // product. Skipping a remembered vertex loses nothing, since the best value only rises and a
    // vertex that failed once cannot win later.
    int32_t cache[16];
    for (int32_t& slot : cache)
        slot = -1;
    const ktConvexHalfEdge* ringStart = inStart;
    int32_t current = inStart->mVertex;
    cache[current & 15] = current;
    Real best = DotAs<Real>(inDirection, inVertices[current]);
    const ktConvexHalfEdge* edge = ringStart;
    for (int steps = 0; steps < inStepLimit; steps++)
    {
        // A half-edge stores the vertex it leaves, so the vertex it leads to is read from its
        // twin.
        const ktConvexHalfEdge* twin = edge->mTwin;
        const int32_t neighbour = twin->mVertex;
        if (!inUseCache || cache[neighbour & 15] != neighbour)
        {
            cache[neighbour & 15] = neighbour;
            const Real value = DotAs<Real>(inDirection, inVertices[neighbour]);
            if (value > best)
            {
                best = value;
                current = neighbour;
                // The twin leaves the new vertex and leads back to the old one, which is known to
                // be worse. Starting the ring there means the loop ends just as it would come to
                // test the old vertex again.
                ringStart = twin;
                edge = twin;
            }
        }
        // The twin arrives at the current vertex and its successor leaves it, which gives the next
        // spoke of the ring. After a move this yields the first spoke following the one that leads
        // back.
        edge = edge->mTwin->mNext;
        if (edge == ringStart)
            break;
    }
    return ringStart;
}

/// Visits every face loop once: inVisit (first edge, vertex count) for each. Loops longer than the
/// edge count (a broken table) are cut there.
template <class Visit>
void ForEachFace(const ktConvexHalfEdge* inEdges, int inEdgeCount, uint8_t* ioMarks, Visit&& inVisit)
{
    std::memset(ioMarks, 0, size_t(inEdgeCount));
    for (int i = 0; i < inEdgeCount; i++)
    {
        if (ioMarks[i])
            continue;
        const ktConvexHalfEdge* first = &inEdges[i];
        int count = 0;
        const ktConvexHalfEdge* edge = first;
        do
        {
            // The mark is found by pointer difference, so each half-edge reached through mNext
            // must lie in the inEdges array.
            ioMarks[edge - inEdges] = 1;
            count++;
            edge = edge->mNext;
        } while (edge != first && count < inEdgeCount);
        inVisit(first, count);
    }
}

// Zero is the signal for no usable volume, and a negative volume from an inside-out surface gives
// it too. Callers must test the result before dividing.
float SafeVolumeDivisor(float inVolume)
{
    return inVolume > 1.0e-20f ? inVolume : 0.0f;
}

/// Unit vectors u, v with (u, v, n) right-handed, for angular sorts about n.
void PlaneBasis(const ktVector& inNormal, ktVector& outU, ktVector& outV)
{
    // The seed must not be parallel to the normal, or the cross product vanishes. A unit normal
    // with x of 0.577 or more has y of at most about 0.817, so the y axis is then far enough away.
    // The second cross product needs no normalizing because both its inputs are perpendicular unit
    // vectors.
    const ktVector seed = std::fabs(inNormal.x) < 0.577f ? ktVector(1.0f, 0.0f, 0.0f, 0.0f) : ktVector(0.0f, 1.0f, 0.0f, 0.0f);
    outU = seed.Cross(inNormal).Normalize();
    outV = inNormal.Cross(outU);
}
}

ktCollisionConvex::ktCollisionConvex(ktMemoryAllocator* inAllocator, uint32_t inSignature, int32_t inTypeId)
    : ktCollision(inAllocator, inSignature, inTypeId)
{
    // The octant tables are read by FinishPrimitive and by the support queries, so they are filled
    // before any convex shape can get that far.
    ktInitDirectionTables();
    mKindMask |= kKindConvex;
}

ktCollisionConvex::~ktCollisionConvex()
{
    // Arrays still attached here are taken as owned by this shape. A shape that borrows its
    // vertices or edges must clear the pointers in its own destructor, which runs earlier.
    if (mVertices)
        ktObjectDeallocate(mVertices);
    if (mEdges)
        ktObjectDeallocate(mEdges);
    if (mSoaBlocks)
        ktObjectDeallocate(mSoaBlocks);
}

// Derives everything the queries need from the vertex and edge arrays; false means the shape is
// not usable. The order matters: the start edges come before the box, since support queries begin
// from them, and the box comes before the mass, which falls back on the box centre when there is
// no volume.
bool ktCollisionConvex::FinishPrimitive()
{
    mSoaEntryCount = 0;
    if (mVertexCount == 0 || mEdgeCount == 0 || mVertexCount > kMaxPolyhedronSize || mEdgeCount > kMaxPolyhedronSize)
        return false;

    if (mVertexCount < kSoaVertexLimit)
    {
        // Rounds up to whole groups of eight, each taking six vectors: 9 vertices become 16 lanes
        // and 12 vectors.
        const int rounded = (mVertexCount + 7) & ~7;
        const int entries = rounded * 6 / 8;
        mSoaBlocks = static_cast<ktVector*>(ktObjectAllocate(size_t(entries) * sizeof(ktVector), mAllocator));
        if (!mSoaBlocks)
            return false;
        mSoaEntryCount = uint16_t(entries);
        for (int group = 0; group < rounded / 8; group++)
        {
            // The last group's spare lanes repeat vertex 0, so a scan never picks a stale lane.
            ktVector scratch[8];
            for (int lane = 0; lane < 8; lane++)
            {
                const int index = group * 8 + lane;
                scratch[lane] = index < mVertexCount ? mVertices[index] : mVertices[0];
            }
            ktVector* blocks = &mSoaBlocks[group * 6];
            for (int axis = 0; axis < 3; axis++)
                for (int lane = 0; lane < 4; lane++)
                {
                    // Each group is laid out as x of lanes 0 to 3, x of lanes 4 to 7, then y and z
                    // likewise. SupportVertexSimd relies on this order when it reads blocks 0, 2,
                    // 4 and 1, 3, 5 together.
                    blocks[axis * 2][lane] = scratch[lane][axis];
                    blocks[axis * 2 + 1][lane] = scratch[lane + 4][axis];
                }
        }
    }

    ktScratchBuffer<uint8_t, 512> marks(mEdgeCount);
    // A single face loop is cut at the edge count, so this size holds any of them.
    ktScratchBuffer<ktVector, 128> face(mEdgeCount);
    if (!marks.Get() || !face.Get())
        return false;
    ktMassIntegrator integrator;
    ForEachFace(mEdges, mEdgeCount, marks.Get(), [&](const ktConvexHalfEdge* first, int count) {
        const ktConvexHalfEdge* edge = first;
        for (int i = 0; i < count; i++, edge = edge->mNext)
            face.Get()[i] = mVertices[edge->mVertex];
        integrator.AddVolumeFace(count, face.Get());
    });
    ktVector firstMoments, inertia, products;
    // The volume of the polyhedron itself, kept apart from the volume in mCentreOfMass, which an
    // override of UpdateMassProperties may take from an exact formula.
    mPolyhedronVolume = integrator.Evaluate(firstMoments, inertia, products);

    // Later climbs start at the extreme vertex of the nearest octant direction and so have only a
    // short way to go. These climbs begin at edge 0 with no step limit and end only when a whole
    // ring brings no gain.
    for (int octant = 0; octant < 8; octant++)
        mOctantStartEdges[octant] = ClimbToSupport<double>(mVertices, ktOctantDirections[octant], &mEdges[0], INT_MAX, false);

    ktVector minimum(0.0f, 0.0f, 0.0f, 0.0f), maximum(0.0f, 0.0f, 0.0f, 0.0f);
    for (int axis = 0; axis < 3; axis++)
    {
        ktVector direction(0.0f, 0.0f, 0.0f, 0.0f);
        direction[axis] = -1.0f;
        // The call is virtual, so a curved shape gets the box of its true surface instead of that
        // of its polyhedron. The directions are unit axes because an override may depend on unit
        // length.
        minimum[axis] = SupportVertex(direction)[axis];
        direction[axis] = 1.0f;
        maximum[axis] = SupportVertex(direction)[axis];
    }
    mBoxHalfSize = (maximum - minimum) * 0.5f;
    mBoxCentre = (maximum + minimum) * 0.5f;
    mBoxHalfSize.w = 0.0f;
    mBoxCentre.w = 0.0f;

    // The inner radius is the smallest half size and the outer one the half diagonal of the box:
    // half sizes 1, 2, 2 give 1 and 3. Both refer to the box centre, not to the origin of the
    // shape.
    mInnerRadius = std::min(mBoxHalfSize.x, std::min(mBoxHalfSize.y, mBoxHalfSize.z));
    mOuterRadius = mBoxHalfSize.Length();
    // One vector per axis with its half size in x, y and z and zero in w, ready for
    // CalculateAABBSimd to multiply with a matrix row.
    for (int axis = 0; axis < 3; axis++)
        mHalfSizeSplat[axis] = ktVector(mBoxHalfSize[axis], mBoxHalfSize[axis], mBoxHalfSize[axis], 0.0f);

    UpdateMassProperties();
    return true;
}

ktVector ktCollisionConvex::SupportVertex(const ktVector& inDirection) const
{
    if (mVertexCount == 0)
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // Only directions 0 to 3 are evaluated; each opposite is read from the sign, which relies on
    // entry k + 4 of the table being the negative of entry k. Odd steps stand for the opposites,
    // so i = 3 is direction 1 reversed and maps to octant 5.
    static const int kOctantOrder[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    float best = std::max(inDirection.Dot(ktOctantDirections[0]), -1.0e20f);
    int octant = 0;
    for (int i = 1; i < 8; i++)
    {
        const float dot = inDirection.Dot(ktOctantDirections[i >> 1]);
        const float value = (i & 1) ? -dot : dot;
        if (value > best)
        {
            best = value;
            octant = kOctantOrder[i];
        }
    }
    const int limit = std::max(kSupportStepLimit, int(mEdgeCount));
    // Climbs in double precision, while SupportVertexSimd climbs in float when it has no blocks,
    // so the two may settle on different vertices when the values nearly tie.
    return mVertices[ClimbToSupport<double>(mVertices, inDirection, mOctantStartEdges[octant], limit, true)->mVertex];
}

ktVector ktCollisionConvex::SupportVertexSimd(const ktVector& inDirection) const
{
    if (mVertexCount == 0)
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // With blocks present every vertex is scanned, eight per step and without branches, so neither
    // the edges nor the start octant are used. Indices travel as floats beside the best values, so
    // the same mask can select both.
    if (mSoaBlocks)
    {
        const __m128 dx = _mm_set1_ps(inDirection.x);
        const __m128 dy = _mm_set1_ps(inDirection.y);
        const __m128 dz = _mm_set1_ps(inDirection.z);
        const __m128 step = _mm_set1_ps(8.0f);
        __m128 best = _mm_set1_ps(-1.0e20f);
        __m128 bestIndex = _mm_setzero_ps();
        __m128 index0 = ktSimdIndex0123.Load();
        __m128 index1 = ktSimdIndex4567.Load();
        for (int entry = 0; entry < mSoaEntryCount; entry += 6)
        {
            const ktVector* blocks = &mSoaBlocks[entry];
            const __m128 dot0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(blocks[0].ToSimd(), dx), _mm_mul_ps(blocks[2].ToSimd(), dy)),
                                           _mm_mul_ps(blocks[4].ToSimd(), dz));
            const __m128 dot1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(blocks[1].ToSimd(), dx), _mm_mul_ps(blocks[3].ToSimd(), dy)),
                                           _mm_mul_ps(blocks[5].ToSimd(), dz));
            // A strict comparison keeps the earlier vertex within a lane. If nothing beats the
            // starting value, the index stays 0 and vertex 0 is returned.
            const __m128 better0 = _mm_cmpgt_ps(dot0, best);
            best = ktSimdSelect(better0, dot0, best);
            bestIndex = ktSimdSelect(better0, index0, bestIndex);
            const __m128 better1 = _mm_cmpgt_ps(dot1, best);
            best = ktSimdSelect(better1, dot1, best);
            bestIndex = ktSimdSelect(better1, index1, bestIndex);
            index0 = _mm_add_ps(index0, step);
            index1 = _mm_add_ps(index1, step);
        }
        // Spare lanes repeat vertex 0.
        const __m128 spare = _mm_cmpge_ps(bestIndex, _mm_set1_ps(float(mVertexCount)));
        // With 9 vertices, lanes 9 to 15 are copies of vertex 0. When vertex 0 is the best, such a
        // copy ties with it in another lane and can win the reduction below, so any index from the
        // vertex count upwards is set to 0 first. Without this the final lookup would read past
        // the array.
        bestIndex = _mm_andnot_ps(spare, bestIndex);
        // Lane 0 against lane 2 and lane 1 against lane 3, then the two winners; the higher lane
        // wins a tie.
        const __m128 bestHigh = _mm_movehl_ps(best, best);
        const __m128 indexHigh = _mm_movehl_ps(bestIndex, bestIndex);
        const __m128 takeHigh = _mm_cmpge_ps(bestHigh, best);
        const __m128 best2 = ktSimdSelect(takeHigh, bestHigh, best);
        const __m128 index2 = ktSimdSelect(takeHigh, indexHigh, bestIndex);
        const __m128 best3 = _mm_shuffle_ps(best2, best2, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 index3 = _mm_shuffle_ps(index2, index2, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 takeOdd = _mm_cmpge_ss(best3, best2);
        const int chosen = int(_mm_cvtss_f32(ktSimdSelect(takeOdd, index3, index2)));
        return mVertices[chosen];
    }

    int octant = 0;
    float bestValue = -1.0e30f;
    for (int i = 0; i < 4; i++)
    {
        const ktVector& lanesX = ktOctantDirectionsSoa[0];
        const ktVector& lanesY = ktOctantDirectionsSoa[1];
        const ktVector& lanesZ = ktOctantDirectionsSoa[2];
        const float dot = inDirection.x * lanesX[i] + inDirection.y * lanesY[i] + inDirection.z * lanesZ[i];
        // Takes the larger of the dot product and its negative, so four products cover eight
        // octants; the sign then decides between i and i + 4.
        const float value = dot > -dot ? dot : -dot;
        if (value > bestValue)
        {
            bestValue = value;
            octant = dot > -dot ? i : i + 4;
        }
    }
    const int limit = std::max(kSupportStepLimit, int(mEdgeCount));
    return mVertices[ClimbToSupport<float>(mVertices, inDirection, mOctantStartEdges[octant], limit, true)->mVertex];
}

void ktCollisionConvex::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    const ktVector centre = inMatrix.TransformVector(mBoxCentre);
    // Each row of the matrix is a shape axis in the outer frame, and the absolute values add up
    // the farthest reach of the box along each outer axis. Half sizes 2 and 1 turned by 45 degrees
    // reach 0.707 * 2 + 0.707 * 1 = 2.12. The result encloses the turned box, so it can be looser
    // than the shape.
    const ktVector extent = inMatrix.mFront.Abs() * mBoxHalfSize.x + inMatrix.mUp.Abs() * mBoxHalfSize.y +
                            inMatrix.mRight.Abs() * mBoxHalfSize.z;
    outMin = ktVector(centre.x - extent.x, centre.y - extent.y, centre.z - extent.z, 0.0f);
    outMax = ktVector(centre.x + extent.x, centre.y + extent.y, centre.z + extent.z, 0.0f);
}

void ktCollisionConvex::CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    const __m128 absMask = ktSimdAbsMask.Load();
    const __m128 xyzMask = ktSimdXyzMask.Load();
    const __m128 extent = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_and_ps(inMatrix.mFront.ToSimd(), absMask), mHalfSizeSplat[0].ToSimd()),
                                                _mm_mul_ps(_mm_and_ps(inMatrix.mUp.ToSimd(), absMask), mHalfSizeSplat[1].ToSimd())),
                                     _mm_mul_ps(_mm_and_ps(inMatrix.mRight.ToSimd(), absMask), mHalfSizeSplat[2].ToSimd()));
    const __m128 centre = inMatrix.TransformVectorSimd(mBoxCentre).ToSimd();
    // The mask clears w, matching the zero that CalculateAABB writes there.
    outMin = ktVector(_mm_and_ps(_mm_sub_ps(centre, extent), xyzMask));
    outMax = ktVector(_mm_and_ps(_mm_add_ps(centre, extent), xyzMask));
}

void ktCollisionConvex::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    if (mVertexCount == 0 || !inCallback)
        return;
    ktScratchBuffer<float, 3 * 128> placed(3 * mVertexCount);
    ktScratchBuffer<float, 3 * 128> face(3 * mEdgeCount);
    ktScratchBuffer<uint8_t, 512> marks(mEdgeCount);
    // Without scratch memory no polygon is reported at all. The mass integration built on this
    // method then sees an empty shape.
    if (!placed.Get() || !face.Get() || !marks.Get())
        return;
    // All vertices are placed once up front, since each of them is shared by several faces. They
    // are packed to three floats, 12 bytes apart, as the callback expects.
    inMatrix.TransformPoints(placed.Get(), 12, &mVertices[0].x, int(sizeof(ktVector)), mVertexCount);
    ForEachFace(mEdges, mEdgeCount, marks.Get(), [&](const ktConvexHalfEdge* first, int count) {
        const ktConvexHalfEdge* edge = first;
        float* out = face.Get();
        for (int i = 0; i < count; i++, edge = edge->mNext)
            std::memcpy(out + 3 * i, placed.Get() + 3 * edge->mVertex, 3 * sizeof(float));
        inCallback(inUserData, count, out, 0);
    });
}

// A polyhedral cast against the face planes; the shapes with an ideal surface answer exactly.
float ktCollisionConvex::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    if (mVertexCount == 0)
        return kRayMiss;
    ktScratchBuffer<uint8_t, 512> marks(mEdgeCount);
    if (!marks.Get())
        return kRayMiss;
    // Clips the segment against each face plane in turn and keeps the interval of t that lies
    // behind them all. For a cube of half size 1 and a segment from x = -3 to x = 1, the face at x
    // = -1 has distance 2 and rate -4, so the entry is t = 0.5.
    const ktVector direction = inP1 - inP0;
    float tMin = 0.0f, tMax = 1.0f;
    bool entered = false, missed = false;
    ktVector entryNormal(0.0f, 0.0f, 0.0f, 0.0f);
    ForEachFace(mEdges, mEdgeCount, marks.Get(), [&](const ktConvexHalfEdge* first, int count) {
        if (missed || count < 3)
            return;
        // Newell's normal is robust for any planar convex loop.
        ktVector normal(0.0f, 0.0f, 0.0f, 0.0f);
        ktVector centre(0.0f, 0.0f, 0.0f, 0.0f);
        const ktConvexHalfEdge* edge = first;
        for (int i = 0; i < count; i++, edge = edge->mNext)
        {
            const ktVector& a = mVertices[edge->mVertex];
            const ktVector& b = mVertices[edge->mNext->mVertex];
            normal += ktVector((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y), 0.0f);
            centre += a;
        }
        const float length2 = normal.LengthSquared();
        // A face with no area has no direction to clip against, so it is left out.
        if (length2 <= 1.0e-30f)
            return;
        normal = normal * (1.0f / std::sqrt(length2));
        // The plane passes through the average of the corners, which spreads out any small
        // deviation from flatness.
        const float offset = normal.Dot(centre) / float(count);
        const float distance = normal.Dot(inP0) - offset;
        const float rate = normal.Dot(direction);
        // The segment runs along the face. It either lies outside this plane for its whole length
        // and misses, or the plane does not limit it.
        if (std::fabs(rate) < 1.0e-12f)
        {
            if (distance > 0.0f)
                missed = true;
            return;
        }
        const float t = -distance / rate;
        // A negative rate means the segment moves against the outward normal and enters through
        // this plane; otherwise it leaves. The latest entry and the earliest exit bound the part
        // inside.
        if (rate < 0.0f)
        {
            if (t > tMin || !entered)
            {
                if (t > tMin)
                    tMin = t;
                entryNormal = normal;
                entered = true;
            }
        }
        else if (t < tMax)
            tMax = t;
        if (tMax < tMin)
            missed = true;
    });
    // A segment that starts inside or on the surface keeps tMin at 0 and counts as a miss. A hit
    // therefore always has the normal of the face that set tMin.
    if (missed || !entered || !(tMin > 0.0f) || tMin > tMax)
        return kRayMiss;
    outHit.mNormal = entryNormal;
    return tMin;
}

float ktCollisionConvex::RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                     void* inUserData) const
{
    // Goes through the virtual RayCast, so a shape that overrides only that one answers both calls
    // alike.
    return RayCast(inP0, inP1, outHit, inBody, inUserData);
}

// Returns the volume. The three outputs are raw integrals not yet divided by it, and outCentre
// holds first moments until the caller divides. The polygons come through the virtual
// ForEachPolygonDo, so a curved shape is integrated over the finer surface it reports there.
float ktIntegratePolygonMassProperties(const ktCollision& inShape, const ktMatrix& inMatrix, ktVector& outInertia,
                                       ktVector& outCrossInertia, ktVector& outCentre)
{
    ktMassIntegrator integrator;
    inShape.ForEachPolygonDo(
        inMatrix,
        [](void* userData, int vertexCount, const float* vertices, int) {
            // The lambda captures nothing so that it converts to a plain function pointer; the
            // integrator travels as the user data.
            static_cast<ktMassIntegrator*>(userData)->AddInertiaFace(vertexCount, vertices);
        },
        &integrator);
    return integrator.Evaluate(outCentre, outInertia, outCrossInertia);
}

void ktCollisionConvex::UpdateMassProperties()
{
    ktVector inertia, products, moments;
    const float volume = ktIntegratePolygonMassProperties(*this, ktIdentityMatrix(), inertia, products, moments);
    // The true volume divides, however small: a tiny shape keeps its true inertia and centre.
    // Only a polyhedron without volume, whose integrals carry no information, falls back.
    const float divisor = SafeVolumeDivisor(volume);
    if (divisor > 0.0f)
    {
        const float scale = 1.0f / divisor;
        mInertia = ktVector(inertia.x * scale, inertia.y * scale, inertia.z * scale, 0.0f);
        mCrossInertia = ktVector(products.x * scale, products.y * scale, products.z * scale, 0.0f);
        // The fourth component carries the volume itself, not a scaled value.
        mCentreOfMass = ktVector(moments.x * scale, moments.y * scale, moments.z * scale, volume);
    }
    else
    {
        mInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        mCentreOfMass = ktVector(mBoxCentre.x, mBoxCentre.y, mBoxCentre.z, 0.0f);
    }
    ktCollision::UpdateMassProperties();
}

float ktCollisionConvex::IntegrateMassProperties(const ktMatrix& inMatrix, ktVector& outInertia, ktVector& outCrossInertia,
                                                 ktVector& outCentre) const
{
    return ktIntegratePolygonMassProperties(*this, inMatrix, outInertia, outCrossInertia, outCentre);
}

ktMatrix ktCollisionConvex::CalculateInertialMatrix(const ktVector& inScale, const ktMatrix& inMatrix) const
{
    return ktPlacedInertialMatrix(*this, inScale, inMatrix);
}

// Returns the inertia per unit of mass about the origin of the outer frame, with the scaled and
// placed centre of mass in mPosit. An even scale reuses the stored values; an uneven one
// integrates the surface again, because stored moments about fixed axes do not simply scale once
// the axes stretch differently.
ktMatrix ktPlacedInertialMatrix(const ktCollision& inShape, const ktVector& inScale, const ktMatrix& inMatrix)
{
    const ktVector& inertia0 = inShape.GetInertia();
    const ktVector& products0 = inShape.GetCrossInertia();
    const ktVector& centre0 = inShape.GetCentreOfMass();
    float tensor[3][3];
    ktVector centre;
    if (std::fabs(inScale.x - inScale.y) < 0.00001f && std::fabs(inScale.x - inScale.z) < 0.00001f)
    {
        // Inertia per unit of mass grows with the square of length, so a scale of 2 multiplies it
        // by 4. The cross terms x, y and z belong to the yz, xz and xy entries and already have
        // the sign they take in the tensor.
        const float s2 = inScale.x * inScale.x;
        const float local[3][3] = {{inertia0.x * s2, products0.z * s2, products0.y * s2},
                                   {products0.z * s2, inertia0.y * s2, products0.x * s2},
                                   {products0.y * s2, products0.x * s2, inertia0.z * s2}};
        // Rows of the matrix are the shape axes in the parent frame: I' = R^T I R.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
            {
                float sum = 0.0f;
                for (int a = 0; a < 3; a++)
                    for (int b = 0; b < 3; b++)
                        sum += inMatrix[a][i] * local[a][b] * inMatrix[b][j];
                tensor[i][j] = sum;
            }
        centre = inMatrix.TransformVector(ktVector(centre0.x * inScale.x, centre0.y * inScale.x,
                                                   centre0.z * inScale.x, 1.0f));
        // The parallel axis term moves the tensor from the centre of mass to the outer origin, so
        // the stored inertia must be about the centre of mass. A centre at (3, 0, 0) adds nothing
        // to xx and 9 to yy and zz.
        const float cc = centre.Dot(centre);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                tensor[i][j] += i == j ? cc - centre[i] * centre[i] : -centre[i] * centre[j];
    }
    else
    {
        // Scaling the rows stretches the shape along its own axes before it is turned. The
        // integrals are then taken directly in the outer frame, so no parallel axis term follows.
        ktMatrix scaled = inMatrix;
        scaled.mFront = scaled.mFront * inScale.x;
        scaled.mUp = scaled.mUp * inScale.y;
        scaled.mRight = scaled.mRight * inScale.z;
        ktVector inertia, products, moments;
        const float volume = inShape.IntegrateMassProperties(scaled, inertia, products, moments);
        const float divisor = SafeVolumeDivisor(volume);
        const float scale = divisor > 0.0f ? 1.0f / divisor : 0.0f;
        inertia = inertia * scale;
        products = products * scale;
        centre = divisor > 0.0f ? moments * scale : inMatrix.TransformVector(centre0);
        centre.w = 1.0f;
        const float assembled[3][3] = {{inertia.x, products.z, products.y},
                                       {products.z, inertia.y, products.x},
                                       {products.y, products.x, inertia.z}};
        std::memcpy(tensor, assembled, sizeof(tensor));
    }
    ktMatrix result;
    for (int i = 0; i < 3; i++)
        result[i] = ktVector(tensor[i][0], tensor[i][1], tensor[i][2], 0.0f);
    result.mPosit = ktVector(centre.x, centre.y, centre.z, 1.0f);
    return result;
}

// Attaches arrays that belong to someone else and finishes the shape on them. The edges may be
// shared between shapes, so nothing may write to them through this pointer, and both arrays must
// outlive the shape's use of them. A null edge table or a failed set-up is recorded in mComplete.
void ktCollisionConvex::FinishSharedPolyhedron(ktVector* inVertices, int inVertexCount, ktConvexHalfEdge* inEdges, int inEdgeCount)
{
    if (!inEdges)
    {
        mComplete = false;
        return;
    }
    mVertices = inVertices;
    mEdges = inEdges;
    mVertexCount = uint16_t(inVertexCount);
    mEdgeCount = uint16_t(inEdgeCount);
    mComplete = FinishPrimitive();
}

ktVector ktCollisionConvex::SupportPointNear(const ktVector& inPoint, const ktVector&) const
{
    // The default is no adjustment: the given point is handed back.
    return inPoint;
}

int ktCollisionConvex::ContactsFromClosestPoints(const ktVector&, const ktVector&, const ktVector&, ktContactPairDescriptor*) const
{
    // The default reports no contacts.
    return 0;
}

int ktCollisionConvex::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    return IntersectPlaneWalk(inNormal, inPoint, outPoints, -1.0e-24f);
}

int ktCollisionConvex::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    return IntersectPlaneWalk(inNormal, inPoint, outPoints, -1.0e-20f);
}

int ktCollisionConvex::IntersectPlaneWalk(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints,
                                          float inDenominatorLimit) const
{
    // Finds one half-edge that crosses the plane downwards, then goes round the solid face by face
    // and collects one point per crossed edge. The points wind counter-clockwise about the normal,
    // which the clean-up relies on. Zero means no crossing, and results of one or two points are
    // possible, so callers must not assume a polygon.
    if (mVertexCount == 0 || mEdgeCount == 0)
        return 0;
    const float offset = inNormal.Dot(inPoint);
    auto distance = [&](int32_t vertex) { return inNormal.Dot(mVertices[vertex]) - offset; };

    // Walk over the vertex rings towards the plane until a half-edge crosses it from the
    // non-negative side. A vertex on the plane counts as non-negative, so a plane through the
    // start vertex still finds its polygon.
    const ktConvexHalfEdge* start = nullptr;
    {
        const ktConvexHalfEdge* ringStart = &mEdges[0];
        float current = distance(ringStart->mVertex);
        // The walk heads for the opposite side: down from a start on or above the plane, up from
        // one below it.
        const bool downhill = current >= 0.0f;
        const ktConvexHalfEdge* edge = ringStart;
        for (int steps = 0; steps < mEdgeCount && !start; steps++)
        {
            const float neighbour = distance(edge->mTwin->mVertex);
            if (downhill ? neighbour < 0.0f : neighbour >= 0.0f)
            {
                // The trace needs an edge from the non-negative to the negative side, so an upward
                // crossing is turned round by taking its twin.
                start = downhill ? edge : edge->mTwin;
                break;
            }
            if (downhill ? neighbour < current : neighbour > current)
            {
                current = neighbour;
                ringStart = edge->mTwin;
                edge = ringStart;
            }
            edge = edge->mTwin->mNext;
            if (edge == ringStart)
                break;
        }
        // Covers a walk that stopped without a crossing by testing every half-edge. If this finds
        // none either, the plane does not cut the shape.
        for (int i = 0; i < mEdgeCount && !start; i++)
            if (distance(mEdges[i].mVertex) >= 0.0f && distance(mEdges[i].mTwin->mVertex) < 0.0f)
                start = &mEdges[i];
    }
    if (!start)
        return 0;

    int count = 0;
    const ktConvexHalfEdge* edge = start;
    for (int steps = 0; steps < kPlaneTraceSteps; steps++)
    {
        if (count == kPlanePolygonCapacity)
        {
            // A full buffer is thinned to every second point, so a long outline keeps its overall
            // form and the trace can go on without writing past the end.
            for (int i = 0; i < kPlanePolygonCapacity / 2; i++)
                outPoints[i] = outPoints[2 * i];
            count = kPlanePolygonCapacity / 2;
        }
        const ktVector& a = mVertices[edge->mVertex];
        const ktVector& b = mVertices[edge->mTwin->mVertex];
        const float distanceA = distance(edge->mVertex);
        if (distanceA > 0.0f)
        {
            const ktVector run = b - a;
            const float denominator = inNormal.Dot(run);
            float t = 0.0f;
            // The edge falls from distanceA to below zero, so the denominator is negative and t
            // lies between -1 and 0. Distances 1 and -3 give 1 / -4 = -0.25, and the point is a
            // quarter of the way along. If the fall is too small to divide by, t stays 0 and the
            // start vertex is used.
            if (denominator < inDenominatorLimit)
                t = std::clamp(distanceA / denominator, -1.0f, 0.0f);
            outPoints[count++] = a - run * t;
        }
        else
            outPoints[count++] = a;
        // The face's exit edge: the first one after this edge that ends on the non-negative side.
        const ktConvexHalfEdge* exit = edge->mNext;
        int guard = 0;
        while (exit != edge && distance(exit->mTwin->mVertex) < 0.0f && guard++ < mEdgeCount)
            exit = exit->mNext;
        if (exit == edge)
            exit = edge->mPrev;
        // The exit edge climbs back to the non-negative side, so its twin crosses downwards in the
        // neighbouring face. That restores the condition each round starts from, and the trace is
        // complete when it meets the first edge again.
        edge = exit->mTwin;
        if (edge == start)
            break;
    }
    if (count < 3)
        return count;
    return CleanPlanePolygon(count, inNormal, outPoints);
}

// Merges points that nearly coincide, drops corners that do not turn, and then limits the size. It
// works on a circular linked list so that removals move no data. The points must wind
// counter-clockwise about inNormal, since with the opposite winding each corner would look reflex
// and be dropped.
int ktCollisionConvex::CleanPlanePolygon(int inCount, const ktVector& inNormal, ktVector* ioPoints)
{
    const int count = std::min(inCount, kPlanePolygonCapacity);
    if (count < 2)
        return count;
    int next[kPlanePolygonCapacity], prev[kPlanePolygonCapacity];
    for (int i = 0; i < count; i++)
    {
        next[i] = (i + 1) % count;
        prev[i] = (i + count - 1) % count;
    }
    int head = 0, alive = count;
    auto unlink = [&](int i) {
        next[prev[i]] = next[i];
        prev[next[i]] = prev[i];
        // The head must never point at a removed entry, because every pass and the final copy
        // start from it.
        if (head == i)
            head = next[i];
        alive--;
    };

    for (bool removed = true; removed && alive > 1;)
    {
        removed = false;
        int i = head;
        for (int visited = 0, total = alive; visited < total && alive > 1; visited++)
        {
            const int j = next[i];
            const ktVector gap = ioPoints[j] - ioPoints[i];
            if (gap.Dot(gap) < kPlanePointMergeDistance2)
            {
                unlink(j);
                removed = true;
                // The removed point counts as visited too, so a pass covers the number of points
                // it began with. The index i stays put, because its new neighbour may be just as
                // close.
                visited++;
            }
            else
                i = j;
        }
    }

    for (bool removed = true; removed && alive > 2;)
    {
        removed = false;
        int b = head;
        for (int visited = 0, total = alive; visited < total && alive > 2; visited++)
        {
            const int a = prev[b], c = next[b];
            // Positive at a convex corner: for (0, 0), (1, 0), (1, 1) about +z it is 1. A point in
            // the middle of a straight edge gives 0 and is dropped. Removing a corner changes the
            // turn at its neighbours, so passes repeat until nothing more goes.
            const float turn = (ioPoints[c] - ioPoints[b]).Cross(ioPoints[a] - ioPoints[b]).Dot(inNormal);
            if (turn <= kPlaneTurnTolerance)
            {
                unlink(b);
                removed = true;
            }
            b = c;
        }
    }

    // The survivors keep their order, starting from the lowest surviving index.
    ktVector kept[kPlanePolygonCapacity];
    int written = 0;
    for (int i = head, n = 0; n < alive; i = next[i], n++)
        kept[written++] = ioPoints[i];
    std::memcpy(static_cast<void*>(ioPoints), kept, sizeof(ktVector) * size_t(written));
    if (written > kMaxPlanePolygon)
        return ReducePlanePolygon(written, inNormal, ioPoints);
    return written;
}

// Drops the corners that matter least until kMaxPlanePolygon remain, keeping the order of the
// others. Each pass removes at least one point, because the smallest corner is considered before
// anything is marked, so the loop ends.
int ktCollisionConvex::ReducePlanePolygon(int inCount, const ktVector& inNormal, ktVector* ioPoints)
{
    int count = std::min(inCount, kPlanePolygonCapacity);
    while (count > kMaxPlanePolygon)
    {
        float area[kPlanePolygonCapacity];
        int order[kPlanePolygonCapacity];
        bool marked[kPlanePolygonCapacity] = {};
        for (int i = 0; i < count; i++)
        {
            const ktVector& a = ioPoints[(i + count - 1) % count];
            const ktVector& b = ioPoints[i];
            const ktVector& c = ioPoints[(i + 1) % count];
            // Twice the area of the triangle cut off by dropping corner i, for a unit normal.
            area[i] = std::fabs((b - a).Cross(c - a).Dot(inNormal));
            order[i] = i;
        }
        // The stable sort settles equal areas by index, so a regular polygon is always reduced in
        // the same way.
        std::stable_sort(order, order + count, [&](int x, int y) { return area[x] < area[y]; });
        int toRemove = count - kMaxPlanePolygon, removed = 0;
        for (int k = 0; k < count && removed < toRemove; k++)
        {
            const int i = order[k];
            // Each area was measured with both neighbours in place, so two adjacent corners may
            // not go in the same pass. This can leave a pass short of its target, and the outer
            // loop then measures again.
            if (marked[(i + count - 1) % count] || marked[(i + 1) % count])
                continue;
            marked[i] = true;
            removed++;
        }
        int written = 0;
        for (int i = 0; i < count; i++)
            if (!marked[i])
                ioPoints[written++] = ioPoints[i];
        count = written;
    }
    return count;
}

ktVector ktCollisionConvex::CalculateSubmergedVolume(const ktMatrix& inMatrix, ktPlaneCallback inCallback, void* inContext) const
{
    const ktVector none(0.0f, 0.0f, 0.0f, 0.0f);
    if (!inCallback)
        return none;
    alignas(16) float plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!inCallback(0, inContext, &inMatrix.mFront.x, plane))
        return none;
    const ktVector worldNormal(plane[0], plane[1], plane[2], 0.0f);
    // Moves the plane into shape space by projecting its normal on the shape axes and adding the
    // offset of the origin. The world plane y = 2 has w = -2; for an unturned shape at y = 5 this
    // becomes -2 + 5 = 3, which is the local plane y = -3.
    const ktVector localPlane(worldNormal.Dot(inMatrix.mFront), worldNormal.Dot(inMatrix.mUp), worldNormal.Dot(inMatrix.mRight),
                              plane[3] + worldNormal.Dot(inMatrix.mPosit));
    const ktVector below = VolumeBelowPlane(localPlane);
    const ktVector centre = inMatrix.TransformVector(ktVector(below.x, below.y, below.z, 1.0f));
    // The volume is returned as measured in shape space, so it holds for a matrix without scale.
    return ktVector(centre.x, centre.y, centre.z, below.w);
}

// Returns the centre and, in w, the volume of the part where the plane expression is negative. It
// clips each face to that side, closes the cut with a cap and integrates the resulting surface.
ktVector ktCollisionConvex::VolumeBelowPlane(const ktVector& inPlane) const
{
    const ktVector none(0.0f, 0.0f, 0.0f, 0.0f);
    if (mVertexCount == 0)
        return none;
    ktScratchBuffer<float, 256> side(mVertexCount);
    if (!side.Get())
        return none;
    int above = 0, below = 0;
    for (int i = 0; i < mVertexCount; i++)
    {
        float d = inPlane.Dot(mVertices[i]) + inPlane.w;
        if (d > kPlaneSideTolerance)
            above++;
        else if (d < -kPlaneSideTolerance)
            below++;
        else
            d = 0.0f;
        side.Get()[i] = d;
    }
    if (below == 0)
        return none;
    // The whole shape is below, so the stored values are used and no clipping is needed.
    if (above == 0)
        return ktVector(mCentreOfMass.x, mCentreOfMass.y, mCentreOfMass.z, mPolyhedronVolume);

    const float* d = side.Get();
    // Crossing points are computed from the lower vertex index, so the faces and the cap share
    // them bit for bit and the clipped surface stays closed.
    auto crossing = [&](int32_t i, int32_t j) {
        if (j < i)
            std::swap(i, j);
        // Distances -1 and 3 give t = -1 / -4 = 0.25. The callers ask only for edges with strictly
        // opposite signs, so the divisor is never zero.
        const float t = d[i] / (d[i] - d[j]);
        const ktVector p = mVertices[i] + (mVertices[j] - mVertices[i]) * t;
        return ktVector(p.x, p.y, p.z, 0.0f);
    };

    // Each edge of a face adds at most its start vertex and one crossing, hence twice the edge
    // count. The cap gets at most every vertex and one point per edge.
    ktScratchBuffer<ktVector, 128> face(mEdgeCount * 2);
    ktScratchBuffer<ktVector, 128> cap(mEdgeCount + mVertexCount);
    ktScratchBuffer<uint8_t, 512> marks(mEdgeCount);
    if (!face.Get() || !cap.Get() || !marks.Get())
        return none;
    ktMassIntegrator integrator;
    ForEachFace(mEdges, mEdgeCount, marks.Get(), [&](const ktConvexHalfEdge* first, int count) {
        int kept = 0;
        const ktConvexHalfEdge* edge = first;
        for (int i = 0; i < count; i++, edge = edge->mNext)
        {
            const int32_t a = edge->mVertex, b = edge->mTwin->mVertex;
            // Vertices on the plane are kept with the lower part. Corners at -1, 3 and 0 give the
            // first corner, the crossing on the first edge, and the third corner; no crossing is
            // added between 3 and 0, since that edge ends on the plane.
            if (d[a] <= 0.0f)
                face.Get()[kept++] = ktVector(mVertices[a].x, mVertices[a].y, mVertices[a].z, 0.0f);
            if ((d[a] < 0.0f && d[b] > 0.0f) || (d[a] > 0.0f && d[b] < 0.0f))
                face.Get()[kept++] = crossing(a, b);
        }
        // Fewer than three points means the face only touches the lower side and has no area
        // there.
        if (kept >= 3)
            integrator.AddVolumeFace(kept, face.Get());
    });

    // The cap is convex: its points sorted by angle about the normal wind it outward (along +n).
    int capCount = 0;
    for (int i = 0; i < mVertexCount; i++)
        if (d[i] == 0.0f)
            cap.Get()[capCount++] = ktVector(mVertices[i].x, mVertices[i].y, mVertices[i].z, 0.0f);
    for (int i = 0; i < mEdgeCount; i++)
    {
        const int32_t a = mEdges[i].mVertex, b = mEdges[i].mTwin->mVertex;
        // Every edge appears as two half-edges, and a < b picks one of them so that each crossing
        // enters the cap once.
        if (a < b && ((d[a] < 0.0f && d[b] > 0.0f) || (d[a] > 0.0f && d[b] < 0.0f)))
            cap.Get()[capCount++] = crossing(a, b);
    }
    if (capCount >= 3)
    {
        ktVector* points = cap.Get();
        ktVector centre(0.0f, 0.0f, 0.0f, 0.0f);
        for (int i = 0; i < capCount; i++)
            centre += points[i];
        centre = centre * (1.0f / float(capCount));
        const ktVector normal = ktVector(inPlane.x, inPlane.y, inPlane.z, 0.0f).Normalize();
        ktVector u, v;
        PlaneBasis(normal, u, v);
        for (int i = 0; i < capCount; i++)
        {
            const ktVector offset = points[i] - centre;
            // The angle is stored in the unused w while sorting and cleared before the points go
            // to the integrator.
            points[i].w = std::atan2(offset.Dot(v), offset.Dot(u));
        }
        std::sort(points, points + capCount, [](const ktVector& a, const ktVector& b) { return a.w < b.w; });
        for (int i = 0; i < capCount; i++)
            points[i].w = 0.0f;
        integrator.AddVolumeFace(capCount, points);
    }

    ktVector moments, inertia, products;
    // The moments are still multiplied by the volume here; dividing by it turns them into a
    // centre.
    const float volume = integrator.Evaluate(moments, inertia, products);
    const float scale = 1.0f / std::max(volume, 0.0001f);
    return ktVector(moments.x * scale, moments.y * scale, moments.z * scale, volume);
}
