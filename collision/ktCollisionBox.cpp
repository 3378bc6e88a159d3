/*
 * Implements the box shape, centred on the shape origin and fully described by its half sizes. The
 * constructor turns these into eight vertices, stored per vertex and again per axis for SIMD, and
 * points at one half-edge table that boxes share. Both plane cuts compute the vertices' signed
 * distances and pass them to CutFromDistances, which walks the half-edges. The signature
 * functions, the stream record and the info record work with full sizes, so the halves are doubled
 * on the way out.
 */
#include "collision/ktCollisionBox.h"

#include "collision/ktStreamReader.h"

#include <algorithm>
#include <cmath>

namespace
{
// {vertex, twin, next, prev} of the 24 half-edges over the vertices in octant order; every face
// loop runs counter-clockwise seen from outside.
ktConvexHalfEdge kBoxEdges[24] = {
    {1, &kBoxEdges[3], &kBoxEdges[12], &kBoxEdges[5]},  {2, &kBoxEdges[6], &kBoxEdges[3], &kBoxEdges[7]},
    {7, &kBoxEdges[12], &kBoxEdges[6], &kBoxEdges[14]},  {0, &kBoxEdges[0], &kBoxEdges[9], &kBoxEdges[1]},
    {3, &kBoxEdges[9], &kBoxEdges[15], &kBoxEdges[11]},  {6, &kBoxEdges[15], &kBoxEdges[0], &kBoxEdges[16]},
    {0, &kBoxEdges[1], &kBoxEdges[18], &kBoxEdges[2]},  {3, &kBoxEdges[10], &kBoxEdges[1], &kBoxEdges[9]},
    {5, &kBoxEdges[18], &kBoxEdges[10], &kBoxEdges[20]},  {1, &kBoxEdges[4], &kBoxEdges[7], &kBoxEdges[3]},
    {2, &kBoxEdges[7], &kBoxEdges[21], &kBoxEdges[8]},  {4, &kBoxEdges[21], &kBoxEdges[4], &kBoxEdges[22]},
    {0, &kBoxEdges[2], &kBoxEdges[16], &kBoxEdges[0]},  {6, &kBoxEdges[16], &kBoxEdges[19], &kBoxEdges[17]},
    {5, &kBoxEdges[19], &kBoxEdges[2], &kBoxEdges[18]},  {1, &kBoxEdges[5], &kBoxEdges[22], &kBoxEdges[4]},
    {7, &kBoxEdges[13], &kBoxEdges[5], &kBoxEdges[12]},  {4, &kBoxEdges[22], &kBoxEdges[13], &kBoxEdges[23]},
    {2, &kBoxEdges[8], &kBoxEdges[14], &kBoxEdges[6]},  {7, &kBoxEdges[14], &kBoxEdges[23], &kBoxEdges[13]},
    {4, &kBoxEdges[23], &kBoxEdges[8], &kBoxEdges[21]},  {3, &kBoxEdges[11], &kBoxEdges[20], &kBoxEdges[10]},
    {6, &kBoxEdges[17], &kBoxEdges[11], &kBoxEdges[15]},  {5, &kBoxEdges[20], &kBoxEdges[17], &kBoxEdges[19]},
};

// Shortest run along an axis, in shape units, that RayCast divides by; below it the segment counts
// as parallel to those faces.
constexpr float kParallelRay = 1.0e-8f;
}

ktCollisionBox::ktCollisionBox(ktMemoryAllocator* inAllocator, uint32_t inSignature, float inSizeX, float inSizeY, float inSizeZ)
    : ktCollisionConvex(inAllocator, inSignature, kTypeBox)
{
    mKindMask |= kKindBox;
    // Size 0 becomes 0.01 and a negative size its absolute value, so no half size falls below
    // 0.005.
    const float hx = ClampSize(inSizeX) * 0.5f, hy = ClampSize(inSizeY) * 0.5f, hz = ClampSize(inSizeZ) * 0.5f;
    mHalfSize = ktVector(hx, hy, hz, 0.0f);
    mNegativeHalfSize = ktVector(-hx, -hy, -hz, 0.0f);
    // kBoxEdges names vertices by this order, so the two must change together. Vertices 0-3 have
    // positive z.
    const float signs[8][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
    for (int i = 0; i < 8; i++)
        mBoxVertices[i] = ktVector(signs[i][0] * hx, signs[i][1] * hy, signs[i][2] * hz, 1.0f);
    // Blocks 0-2 hold x, y and z of vertices 0-3, blocks 3-5 those of vertices 4-7:
    // mVertexBlocks[1][2] is the y of vertex 2, -hy.
    for (int half = 0; half < 2; half++)
        for (int axis = 0; axis < 3; axis++)
            for (int lane = 0; lane < 4; lane++)
                mVertexBlocks[half * 3 + axis][lane] = mBoxVertices[half * 4 + lane][axis];
    mVertices = mBoxVertices;
    mEdges = kBoxEdges;
    mVertexCount = 8;
    mEdgeCount = 24;
    mComplete = FinishPrimitive();
}

ktCollisionBox::~ktCollisionBox()
{
    // The vertices live inside the object and the half-edge table is shared.
    mVertices = nullptr;
    // The base destructor runs after this body and so finds both pointers null.
    mEdges = nullptr;
}

// Size plays no part in the connectivity, so one table serves all boxes; a write through one box's
// mEdges would change the others.
const ktConvexHalfEdge* ktCollisionBox::GetSharedEdges()
{
    return kBoxEdges;
}

// Clamps and halves as the constructor does, so equal boxes give equal words: size 2 gives 1024,
// and 0.001 is raised to 0.01 and gives 5.
void ktCollisionBox::MakeSignatureRecord(float inSizeX, float inSizeY, float inSizeZ, int32_t outWords[kSignatureWords])
{
    outWords[0] = kTypeBox;
    outWords[1] = Quantize(ClampSize(inSizeX) * 0.5f);
    outWords[2] = Quantize(ClampSize(inSizeY) * 0.5f);
    outWords[3] = Quantize(ClampSize(inSizeZ) * 0.5f);
}

uint32_t ktCollisionBox::MakeSignature(float inSizeX, float inSizeY, float inSizeZ)
{
    int32_t words[kSignatureWords];
    MakeSignatureRecord(inSizeX, inSizeY, inSizeZ, words);
    return HashSignatureRecord(words, int(sizeof(words)));
}

// Doubling undoes the constructor's halving exactly, and a clamped size passes ClampSize
// unchanged, so the result equals the signature of the sizes first asked for.
uint32_t ktCollisionBox::ComputeSignature() const
{
    return MakeSignature(2.0f * mHalfSize.x, 2.0f * mHalfSize.y, 2.0f * mHalfSize.z);
}

int ktCollisionBox::GetSignatureRecord(int32_t* outWords, int inCapacity) const
{
    if (inCapacity >= kSignatureWords)
        MakeSignatureRecord(2.0f * mHalfSize.x, 2.0f * mHalfSize.y, 2.0f * mHalfSize.z, outWords);
    return kSignatureWords;
}

// Builds the box from its sizes alone; the root block's mass properties and bounds are ignored.
// Returns null for a rejected record or a failed allocation.
ktCollision* ktCollisionBox::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    float sizes[4];
    ioReader.Read(sizes, int(sizeof(sizes)));
    if (inBlock.mTypeId != kTypeBox || inBlock.mKindMask != kKindMask || sizes[3] != 0.0f)
        return nullptr;
    // ClampSize would make a negative size positive and the signature could still match, so the
    // sign is checked here.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(sizes[i]) || sizes[i] < 0.0f)
            return nullptr;
    const uint32_t signature = MakeSignature(sizes[0], sizes[1], sizes[2]);
    if (signature != inBlock.mSignature)
        return nullptr;
    ktCollisionBox* box = new (inAllocator) ktCollisionBox(inAllocator, signature, sizes[0], sizes[1], sizes[2]);
    if (box && !box->IsComplete())
    {
        box->Release();
        return nullptr;
    }
    return box;
}

ktVector ktCollisionBox::SupportVertex(const ktVector& inDirection) const
{
    // A zero component picks the positive side here and the negative side in the SIMD form. Both
    // corners are equally far along the direction, but the two points differ.
    return ktVector(inDirection.x >= 0.0f ? mHalfSize.x : -mHalfSize.x, inDirection.y >= 0.0f ? mHalfSize.y : -mHalfSize.y,
                    inDirection.z >= 0.0f ? mHalfSize.z : -mHalfSize.z, 0.0f);
}

ktVector ktCollisionBox::SupportVertexSimd(const ktVector& inDirection) const
{
    // Only a strictly positive component picks the positive side.
    const __m128 positive = _mm_cmpgt_ps(inDirection.ToSimd(), _mm_setzero_ps());
    const __m128 corner = ktSimdSelect(positive, mHalfSize.ToSimd(), mNegativeHalfSize.ToSimd());
    return ktVector(_mm_and_ps(corner, ktSimdXyzMask.Load()));
}

void ktCollisionBox::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    ktVector extent;
    // Each half size adds its axis's absolute share of the world axis. Half sizes (2, 1, 1) turned
    // 90 degrees about z give extents (1, 2, 1).
    for (int j = 0; j < 3; j++)
        extent[j] = mHalfSize.x * std::fabs(inMatrix.mFront[j]) + mHalfSize.y * std::fabs(inMatrix.mUp[j]) +
                    mHalfSize.z * std::fabs(inMatrix.mRight[j]);
    const ktVector& p = inMatrix.mPosit;
    outMin = ktVector(p.x - extent[0], p.y - extent[1], p.z - extent[2], 0.0f);
    outMax = ktVector(p.x + extent[0], p.y + extent[1], p.z + extent[2], 0.0f);
}

void ktCollisionBox::CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    const __m128 absMask = ktSimdAbsMask.Load();
    const __m128 extent = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(mHalfSize.x), _mm_and_ps(inMatrix.mFront.ToSimd(), absMask)),
                                                _mm_mul_ps(_mm_set1_ps(mHalfSize.y), _mm_and_ps(inMatrix.mUp.ToSimd(), absMask))),
                                     _mm_mul_ps(_mm_set1_ps(mHalfSize.z), _mm_and_ps(inMatrix.mRight.ToSimd(), absMask)));
    const __m128 xyz = ktSimdXyzMask.Load();
    const __m128 posit = inMatrix.mPosit.ToSimd();
    // The mask clears the w that the position row brings in, matching the scalar form's 0.
    outMin = ktVector(_mm_and_ps(_mm_sub_ps(posit, extent), xyz));
    outMax = ktVector(_mm_and_ps(_mm_add_ps(posit, extent), xyz));
}

float ktCollisionBox::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody*, void*) const
{
    float tMin = 0.0f, tMax = 1.0f;
    int entryAxis = -1;
    float entrySign = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        const float run = inP1[i] - inP0[i];
        const float h = mHalfSize[i];
        if (std::fabs(run) < kParallelRay)
        {
            // The bounds are strict, so a parallel segment lying in the plane of a face misses.
            if (!(-h < inP0[i] && inP0[i] < h))
                return kRayMiss;
            continue;
        }
        // From x = -3 to 1 with h = 1, run is 4, a is 0.5 and b is 1: the segment enters at 0.5
        // through the -x face, and a <= b gives the normal its -1.
        const float a = (-h - inP0[i]) / run;
        const float b = (h - inP0[i]) / run;
        const float nearT = std::min(a, b), farT = std::max(a, b);
        if (nearT > tMin)
        {
            tMin = nearT;
            entryAxis = i;
            entrySign = a <= b ? -1.0f : 1.0f;
        }
        if (farT < tMax)
            tMax = farT;
        // Equality passes, so a segment that only grazes an edge can still hit.
        if (tMax < tMin)
            return kRayMiss;
    }
    // A segment starting inside the box, or touching it only at p0, misses.
    if (!(tMin > 0.0f) || entryAxis < 0)
        return kRayMiss;
    outHit.mNormal = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    outHit.mNormal[entryAxis] = entrySign;
    return tMin;
}

// Expects a start vertex with a positive distance. Descends to a vertex that has a neighbour below
// the plane, then circles the cut face by face, writing one point per crossed edge and eight at
// most.
int ktCollisionBox::CutFromDistances(const ktVector& inNormal, const float* inDistances, int inStartVertex, ktVector* outPoints) const
{
    // Walk over the vertex rings from the start vertex to the first edge that crosses the plane.
    const ktConvexHalfEdge* edge = mOctantStartEdges[inStartVertex];
    const ktConvexHalfEdge* ringStart = edge;
    float current = inDistances[inStartVertex];
    const ktConvexHalfEdge* first = nullptr;
    for (int steps = 0; steps < 2 * mEdgeCount; steps++)
    {
        const float far = inDistances[edge->mTwin->mVertex];
        if (far < current)
        {
            if (far < 0.0f)
            {
                first = edge;
                break;
            }
            // Restarts the ring at the lower neighbour. On a convex shape a vertex with no lower
            // neighbour is the lowest, so a full ring without one means the plane cuts nothing.
            edge = edge->mTwin;
            ringStart = edge;
            current = far;
        }
        edge = edge->mTwin->mNext;
        if (edge == ringStart)
            return 0;
    }
    if (!first)
        return 0;

    int count = 0;
    edge = first;
    do
    {
        const ktVector& a = mBoxVertices[edge->mVertex];
        const ktVector& b = mBoxVertices[edge->mTwin->mVertex];
        const ktVector run = b - a;
        // Distances 1 and -3 give -4 here and lambda -0.25, so the point lies a quarter of the way
        // from a to b.
        const float denominator = inNormal.Dot(run);
        float lambda = 0.0f;
        if (denominator < -1.0e-24f)
            lambda = std::clamp(inDistances[edge->mVertex] / denominator, -1.0f, 0.0f);
        outPoints[count++] = a - run * lambda;
        // Follows the face below the plane until an edge climbs back to a distance of 0 or more;
        // that edge's twin leads down again in the neighbouring face and is the next crossing.
        const ktConvexHalfEdge* face = edge->mNext;
        while (face != edge && inDistances[face->mTwin->mVertex] < 0.0f)
            face = face->mNext;
        edge = face->mTwin;
    } while (edge != first && count <= 7);
    // Crossed edges that share a vertex lying on the plane have written the same point more than
    // once.
    if (count > 1)
        return CleanPlanePolygon(count, inNormal, outPoints);
    return count;
}

int ktCollisionBox::IntersectPlane(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    const float offset = inNormal.Dot(inPoint);
    float distances[8];
    int start = -1;
    for (int k = 0; k < 8; k++)
    {
        distances[k] = inNormal.Dot(mBoxVertices[k]) - offset;
        // Only vertices strictly above the plane qualify, so a plane holding a face with the rest
        // of the box below it gives 0 points.
        if (distances[k] > 0.0f && (start < 0 || distances[k] < distances[start]))
            start = k;
    }
    if (start < 0)
        return 0;
    return CutFromDistances(inNormal, distances, start, outPoints);
}

int ktCollisionBox::IntersectPlaneSimd(const ktVector& inNormal, const ktVector& inPoint, ktVector* outPoints) const
{
    const __m128 nx = _mm_set1_ps(inNormal.x), ny = _mm_set1_ps(inNormal.y), nz = _mm_set1_ps(inNormal.z);
    const __m128 offset = _mm_set1_ps(inNormal.Dot(inPoint));
    alignas(16) float distances[8];
    for (int half = 0; half < 2; half++)
    {
        const ktVector* blocks = &mVertexBlocks[half * 3];
        const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(blocks[0].ToSimd(), nx), _mm_mul_ps(blocks[1].ToSimd(), ny)),
                                      _mm_mul_ps(blocks[2].ToSimd(), nz));
        _mm_store_ps(&distances[half * 4], _mm_sub_ps(dot, offset));
    }
    // Non-positive distances take no part in the search for the nearest positive vertex.
    const __m128 big = _mm_set1_ps(1.0e20f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 d0 = _mm_load_ps(&distances[0]), d1 = _mm_load_ps(&distances[4]);
    const __m128 k0 = ktSimdSelect(_mm_cmpgt_ps(d0, zero), d0, big);
    const __m128 k1 = ktSimdSelect(_mm_cmpgt_ps(d1, zero), d1, big);
    __m128 smallest = _mm_min_ps(k0, k1);
    // Swapping halves, then neighbours, leaves the smallest of the eight values in lane 0.
    smallest = _mm_min_ps(smallest, _mm_shuffle_ps(smallest, smallest, _MM_SHUFFLE(1, 0, 3, 2)));
    smallest = _mm_min_ps(smallest, _mm_shuffle_ps(smallest, smallest, _MM_SHUFFLE(2, 3, 0, 1)));
    const float nearest = _mm_cvtss_f32(smallest);
    if (!(nearest < 1.0e20f))
        return 0;
    int start = 0;
    // The minimum is an unchanged copy of one distance, so exact equality finds it; ties go to the
    // lowest index, as in IntersectPlane.
    while (start < 7 && !(distances[start] > 0.0f && distances[start] == nearest))
        start++;
    return CutFromDistances(inNormal, distances, start, outPoints);
}

void ktCollisionBox::UpdateMassProperties()
{
    const float hx = mHalfSize.x, hy = mHalfSize.y, hz = mHalfSize.z;
    mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, 8.0f * hx * hy * hz);
    mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // A solid box has (b^2 + c^2) / 12 in full sizes, which is (hy^2 + hz^2) / 3 in halves. Half
    // sizes (1, 2, 3) give volume 48 and x inertia 13 / 3. Being centred, the box needs no shift
    // from the root class.
    mInertia = ktVector((hy * hy + hz * hz) / 3.0f, (hx * hx + hz * hz) / 3.0f, (hx * hx + hy * hy) / 3.0f, 0.0f);
}

void ktCollisionBox::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    SerializeRootBlock(inWrite, inUserData);
    // ReadFromStream rejects a record whose fourth float is not 0.
    const float sizes[4] = {2.0f * mHalfSize.x, 2.0f * mHalfSize.y, 2.0f * mHalfSize.z, 0.0f};
    inWrite(inUserData, sizes, int(sizeof(sizes)));
}

void ktCollisionBox::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    // Parameter words past these three keep whatever the caller had in them.
    outInfo.mParameters.mFloats[0] = 2.0f * mHalfSize.x;
    outInfo.mParameters.mFloats[1] = 2.0f * mHalfSize.y;
    outInfo.mParameters.mFloats[2] = 2.0f * mHalfSize.z;
}
