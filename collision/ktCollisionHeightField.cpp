#include "collision/ktCollisionHeightField.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktNarrowPhaseServices.h"
#include "collision/ktPolygonQuery.h"
#include "collision/ktStreamReader.h"
#include "core/ktIntersections.h"
#include "core/ktScratchBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/// Boxes are widened by this before they are snapped to cells, so a box that ends on a cell
/// border still takes the cell beyond it.
constexpr float kSnapMargin = 0.001f;
/// A far vertex this far below a neighbour's plane makes the shared edge a convex fold.
constexpr float kFoldTolerance = 0.001f;
constexpr float kFar = 1.0e10f;
constexpr int kRecordWords = 9;
constexpr int kCellWords = 2 * kRecordWords;
static_assert(ktCollisionHeightField::kMaxQueryCells * kCellWords <= ktPolygonQuery::kMaxFaceRecordWords &&
                  2 * ktCollisionHeightField::kMaxQueryCells <= ktPolygonQuery::kMaxFaces,
              "a clipped query must fit the query's stores");

// Corners of a cell: 0 = sample (x, z), 1 = (x + 1, z), 2 = (x, z + 1), 3 = (x + 1, z + 1). Every
// triangle below winds so that its normal points up (+y) on a flat field.
constexpr int kCornerX[4] = {0, 1, 0, 1};
constexpr int kCornerZ[4] = {0, 0, 1, 1};
// [diagonal mode != 0][triangle][vertex]. The three uses take their triangles in different
// orders; each keeps to its own so hosts see the same first triangle they always have.
constexpr int kRayTriangles[2][2][3] = {{{1, 2, 3}, {1, 0, 2}}, {{0, 2, 3}, {0, 3, 1}}};
constexpr int kFaceTriangles[2][2][3] = {{{0, 2, 1}, {1, 2, 3}}, {{0, 3, 1}, {3, 0, 2}}};
constexpr int kWalkTriangles[2][2][3] = {{{0, 2, 1}, {1, 2, 3}}, {{0, 2, 3}, {0, 3, 1}}};

/// Where the face-collection triangles keep an edge of their cell: which triangle (0 = A,
/// 1 = B) and which of its edges (edge j runs from vertex j to vertex j + 1).
struct EdgeSlot
{
    int mTriangle;
    int mEdge;
};
struct CellEdges
{
    EdgeSlot mLeft, mRight, mBottom, mTop, mDiagonalA, mDiagonalB;
};
constexpr CellEdges kCellEdges[2] = {
    {{0, 0}, {1, 2}, {0, 2}, {1, 1}, {0, 1}, {1, 0}},
    {{1, 1}, {0, 1}, {0, 2}, {1, 2}, {0, 0}, {1, 0}},
};

/// The cell index of a coordinate (in cells) plus inOffset, clamped to 0 .. last; the
/// coordinate must be finite.
int ClampedIndex(float inValue, int inLast, float inOffset = 0.0f)
{
    return int(std::clamp(std::floor(inValue) + inOffset, 0.0f, float(inLast)));
}

/// The edge slot's record, in the cell whose records start at inCell.
int32_t* SlotRecord(int32_t* inCell, const EdgeSlot& inSlot)
{
    return inCell + inSlot.mTriangle * kRecordWords;
}

/// Marks the edge shared by two generated triangles as a fold when the far vertex of the second
/// lies below the first's plane: each then names the other's normal for that edge.
void MarkFold(const ktVector* inPoints, int32_t* ioFirst, const EdgeSlot& inFirst, int32_t* ioSecond, const EdgeSlot& inSecond)
{
    int32_t* first = SlotRecord(ioFirst, inFirst);
    int32_t* second = SlotRecord(ioSecond, inSecond);
    const ktVector& normal = inPoints[first[4]];
    const ktVector& far = inPoints[second[(inSecond.mEdge + 2) % 3]];
    if (normal.Dot(far - inPoints[first[0]]) < -kFoldTolerance)
    {
        first[5 + inFirst.mEdge] = second[4];
        second[5 + inSecond.mEdge] = first[4];
    }
}
}

bool ktCollisionHeightField::IsValidGrid(int inWidth, int inHeight, float inScale)
{
    return inWidth >= 2 && inHeight >= 2 && int64_t(inWidth) * int64_t(inHeight) <= kMaxSamples && inScale > 0.0f &&
           std::isfinite(1.0f / inScale) && std::isfinite(float(std::max(inWidth, inHeight)) * inScale);
}

bool ktCollisionHeightField::IsValidInput(int inWidth, int inHeight, const float* inElevations, float inScale)
{
    if (!IsValidGrid(inWidth, inHeight, inScale) || !inElevations)
        return false;
    const int64_t count = int64_t(inWidth) * inHeight;
    for (int64_t i = 0; i < count; i++)
        if (!std::isfinite(inElevations[i]))
            return false;
    return true;
}

ktCollisionHeightField::ktCollisionHeightField(ktMemoryAllocator* inAllocator, int inWidth, int inHeight, int inDiagonalMode,
                                               const float* inElevations, const int8_t* inAttributes, float inScale)
    : ktCollisionMesh(inAllocator, kTypeHeightField), mWidth(inWidth), mHeight(inHeight), mDiagonalMode(inDiagonalMode),
      mScale(inScale), mElevations(inAllocator), mAttributes(inAllocator)
{
    mKindMask = kKindMask;
    const int count = inWidth * inHeight;
    if (!mElevations.Resize(count) || !mAttributes.Resize(count))
    {
        mComplete = false;
        return;
    }
    std::memcpy(mElevations.GetData(), inElevations, size_t(count) * sizeof(float));
    if (inAttributes)
        std::memcpy(mAttributes.GetData(), inAttributes, size_t(count));
    else
        std::memset(mAttributes.GetData(), 0, size_t(count));
    FinishMaps();
}

void ktCollisionHeightField::FinishMaps()
{
    mInverseScale = 1.0f / mScale;
    const float* elevations = mElevations.GetData();
    for (int i = 0; i < mWidth * mHeight; i++)
    {
        mLowest = std::min(mLowest, elevations[i]);
        mHighest = std::max(mHighest, elevations[i]);
    }
    mMin = ktVector(0.0f, mLowest, 0.0f, 0.0f);
    mMax = ktVector(float(mWidth - 1) * mScale, mHighest, float(mHeight - 1) * mScale, 0.0f);
    SetBoundingBox(mMin, mMax);
}

ktCollision* ktCollisionHeightField::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader,
                                                    const ktCollisionRootBlock& inBlock)
{
    if (inBlock.mTypeId != kTypeHeightField || inBlock.mKindMask != kKindMask || inBlock.mSignature != 0)
        return nullptr;
    const int32_t width = ioReader.ReadValue<int32_t>();
    const int32_t height = ioReader.ReadValue<int32_t>();
    const int32_t diagonalMode = ioReader.ReadValue<int32_t>();
    const float scale = ioReader.ReadValue<float>();
    float storedBox[8];
    ioReader.Read(storedBox, int(sizeof(storedBox)));
    // The sizes are checked before anything is allocated for them, the elevations once read.
    if (!IsValidGrid(width, height, scale))
        return nullptr;
    const int count = width * height;
    ktScratchBuffer<float, 64> elevations(count);
    ktScratchBuffer<int8_t, 256> attributes((count + 4) & ~3);
    if (!elevations.Get() || !attributes.Get())
        return nullptr;
    ioReader.Read(elevations.Get(), count * int(sizeof(float)));
    ioReader.Read(attributes.Get(), (count + 4) & ~3);
    if (!IsValidInput(width, height, elevations.Get(), scale))
        return nullptr;
    ktCollisionHeightField* field =
        new (inAllocator) ktCollisionHeightField(inAllocator, width, height, diagonalMode, elevations.Get(), attributes.Get(), scale);
    if (field && !field->IsComplete())
    {
        field->Release();
        return nullptr;
    }
    return field;
}

void ktCollisionHeightField::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    SerializeRootBlock(inWrite, inUserData);
    inWrite(inUserData, &mWidth, 4);
    inWrite(inUserData, &mHeight, 4);
    inWrite(inUserData, &mDiagonalMode, 4);
    inWrite(inUserData, &mScale, 4);
    inWrite(inUserData, &mMin, 16);
    inWrite(inUserData, &mMax, 16);
    const int count = mWidth * mHeight;
    inWrite(inUserData, mElevations.GetData(), count * int(sizeof(float)));
    inWrite(inUserData, mAttributes.GetData(), count);
    // The attributes are padded to whole words, with at least one filler byte.
    const uint8_t filler[4] = {};
    inWrite(inUserData, filler, ((count + 4) & ~3) - count);
}

void ktCollisionHeightField::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mInts[0] = mWidth;
    outInfo.mParameters.mInts[1] = mHeight;
    outInfo.mParameters.mInts[2] = mDiagonalMode;
    outInfo.mParameters.mFloats[3] = mScale;
    outInfo.mParameters.mFloats[4] = 1.0f;
    outInfo.mParameters.mPointers[3] = mElevations.GetData();
    outInfo.mParameters.mPointers[4] = mAttributes.GetData();
}

int ktCollisionHeightField::GetVertexListIndexListInAABB(const ktVector&, const ktVector&, ktMeshTriangleList& ioList) const
{
    ioList.mTriangleCount = 0;
    ioList.mVertices = nullptr;
    ioList.mVertexCount = 0;
    ioList.mVertexStride = 0;
    return 0;
}

ktCollisionHeightField::CellRange ktCollisionHeightField::SnapRange(const ktVector& inMin, const ktVector& inMax) const
{
    if (!ktIsFiniteXyz(inMin) || !ktIsFiniteXyz(inMax))
        return CellRange{0, 0, 0, 0};
    // The upper sample index is taken as an integer: (xh + 1) x scale x inverse scale could
    // round below xh + 1 and drop the last column.
    return CellRange{ClampedIndex((inMin.x - kSnapMargin) * mInverseScale, mWidth - 1),
                     ClampedIndex((inMax.x + kSnapMargin) * mInverseScale, mWidth - 1, 1.0f),
                     ClampedIndex((inMin.z - kSnapMargin) * mInverseScale, mHeight - 1),
                     ClampedIndex((inMax.z + kSnapMargin) * mInverseScale, mHeight - 1, 1.0f)};
}

void ktCollisionHeightField::ElevationRange(const CellRange& inRange, float& outLow, float& outHigh) const
{
    outLow = kFar;
    outHigh = -kFar;
    for (int z = inRange.mZ0; z <= inRange.mZ1; z++)
        for (int x = inRange.mX0; x <= inRange.mX1; x++)
        {
            const float y = mElevations.GetData()[z * mWidth + x];
            outLow = std::min(outLow, y);
            outHigh = std::max(outHigh, y);
        }
}

void ktCollisionHeightField::GetElevationRange(const ktVector& inMin, const ktVector& inMax, ktVector& outMin, ktVector& outMax) const
{
    const CellRange range = SnapRange(inMin, inMax);
    float low = kFar, high = -kFar;
    if (!range.IsEmpty())
        ElevationRange(range, low, high);
    outMin = ktVector(float(range.mX0) * mScale, low, float(range.mZ0) * mScale, 0.0f);
    outMax = ktVector(float(range.mX1) * mScale, high, float(range.mZ1) * mScale, 0.0f);
}

float ktCollisionHeightField::HitCell(const ktRaySegment& inRay, int inX, int inZ, ktVector& outNormal) const
{
    static constexpr int kIndices[3] = {0, 1, 2};
    for (const int* triangle : kRayTriangles[mDiagonalMode != 0])
    {
        float vertices[9];
        ktVector v[3];
        for (int i = 0; i < 3; i++)
        {
            v[i] = Sample(inX + kCornerX[triangle[i]], inZ + kCornerZ[triangle[i]]);
            v[i].Store3(&vertices[3 * i]);
        }
        // Unit length, so the polygon test's tolerances mean the same on a fine grid as on a coarse one.
        const ktVector normal = (v[1] - v[0]).Cross(v[2] - v[0]).Normalize();
        const float t = inRay.HitPolygon(normal, vertices, 12, kIndices, 3);
        if (t < 1.0f)
        {
            outNormal = ktVector(normal.x, normal.y, normal.z, 0.0f);
            return t;
        }
    }
    return kRayMiss;
}

float ktCollisionHeightField::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                      void* inUserData) const
{
    if (!ktIsFiniteXyz(inP0) || !ktIsFiniteXyz(inP1))
        return kRayMiss;
    const CellRange range = SnapRange(ktVector(std::min(inP0.x, inP1.x), 0.0f, std::min(inP0.z, inP1.z), 0.0f),
                                      ktVector(std::max(inP0.x, inP1.x), 0.0f, std::max(inP0.z, inP1.z), 0.0f));
    if (range.IsEmpty())
        return kRayMiss;
    ktVector q0(inP0.x, inP0.y, inP0.z, 0.0f), q1(inP1.x, inP1.y, inP1.z, 0.0f);
    if (!ktClipSegmentToBox(q0, q1, ktVector(float(range.mX0) * mScale, -kFar, float(range.mZ0) * mScale, 0.0f),
                            ktVector(float(range.mX1) * mScale, kFar, float(range.mZ1) * mScale, 0.0f)))
        return kRayMiss;

    // The start cell is clamped into the grid: a ray entering through the +x or +z side starts on
    // the far border, which floors to the row of samples past the last cell.
    int col = ClampedIndex(q0.x * mInverseScale, mWidth - 2);
    int row = ClampedIndex(q0.z * mInverseScale, mHeight - 2);
    struct Axis
    {
        int mStep = 0;
        float mDelta = 0.0f;
        float mNext = kFar;
    };
    // Crossing parameters are measured along the clipped segment.
    auto makeAxis = [this](float inFrom, float inTo, int inCell) {
        Axis axis;
        const float d = inTo - inFrom;
        if (d > 0.0f)
            axis = Axis{1, mScale / d, (float(inCell + 1) * mScale - inFrom) / d};
        else if (d < 0.0f)
            axis = Axis{-1, mScale / -d, (float(inCell) * mScale - inFrom) / d};
        return axis;
    };
    Axis x = makeAxis(q0.x, q1.x, col), z = makeAxis(q0.z, q1.z, row);

    const ktRaySegment ray(inP0, inP1);
    // Each pass enters a new cell, so the walk ends within the grid's cells along both axes.
    for (int steps = 0; steps <= mWidth + mHeight; steps++)
    {
        if (col < 0 || col >= mWidth - 1 || row < 0 || row >= mHeight - 1)
            return kRayMiss;
        ktVector normal;
        const float t = HitCell(ray, col, row, normal);
        if (t < 1.0f)
        {
            const int32_t attribute = Attribute(col, row);
            outHit.mNormal = normal;
            outHit.mId[0] = attribute;
            outHit.mId[1] = attribute < 0 ? -1 : 0;
            if (mUserRayCallback)
            {
                const ktCollisionInstance* bodyCollision = inBody ? ktGetBodyCollision(inBody) : nullptr;
                const ktVector turned = bodyCollision ? bodyCollision->GetGlobalMatrix().RotateVector(normal) : normal;
                const float global[4] = {turned.x, turned.y, turned.z, 0.0f};
                mUserRayCallback(inBody, bodyCollision, t, col, row, global, attribute, inUserData);
            }
            return t;
        }
        // Ties step along z, as the cells on both sides share the corner.
        float entry;
        if (x.mNext < z.mNext)
        {
            col += x.mStep;
            entry = x.mNext;
            x.mNext += x.mDelta;
        }
        else
        {
            row += z.mStep;
            entry = z.mNext;
            z.mNext += z.mDelta;
        }
        if (!(entry <= 1.0f))
            return kRayMiss;
    }
    return kRayMiss;
}

float ktCollisionHeightField::RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                          void* inUserData) const
{
    // One walk and one polygon test for both devices, so hosts see the same hits on either.
    return RayCast(inP0, inP1, outHit, inBody, inUserData);
}

void ktCollisionHeightField::CollectCollidingFaces(ktPolygonQuery& ioQuery) const
{
    ioQuery.mMeshShape = this;
    ioQuery.mFaceCount = 0;
    ioQuery.mFaceRecordWordCount = 0;
    ioQuery.mFaceSizes = ioQuery.mFaceSizeStorage;
    ioQuery.mFaceRecords = ioQuery.mFaceRecordStorage;
    ioQuery.mVertexStride = 16;
    // A swept query takes the cells under the box at both ends of the sweep and between.
    ktVector boxMin = ioQuery.mBoxMin, boxMax = ioQuery.mBoxMax;
    if (ioQuery.mContinuous)
    {
        boxMin = boxMin.Min(ioQuery.mBoxMin + ioQuery.mSweep);
        boxMax = boxMax.Max(ioQuery.mBoxMax + ioQuery.mSweep);
    }
    CellRange range = SnapRange(boxMin, boxMax);
    if (range.IsEmpty() || !ioQuery.mServices)
        return;
    // A box over more cells than the query holds keeps its first rows of cells, row by row as
    // the cells are generated, and stops where the next row would not fit.
    int columns = range.mX1 - range.mX0;
    int rows = range.mZ1 - range.mZ0;
    columns = std::min(columns, kMaxQueryCells);
    rows = std::min(rows, kMaxQueryCells / columns);
    range.mX1 = range.mX0 + columns;
    range.mZ1 = range.mZ0 + rows;

    float low, high;
    ElevationRange(range, low, high);
    if (high < boxMin.y - kSnapMargin || low > boxMax.y + kSnapMargin)
        return;

    const int pointCount = (rows + 1) * (columns + 1);
    const int cellCount = rows * columns;
    ktVector* points = ioQuery.mServices->GetThreadPoints(ioQuery.mThreadIndex, pointCount + 2 * cellCount);
    if (!points)
        return;
    for (int z = range.mZ0, i = 0; z <= range.mZ1; z++)
        for (int x = range.mX0; x <= range.mX1; x++)
            points[i++] = Sample(x, z);

    const int diagonal = mDiagonalMode != 0;
    const int32_t faceSize = int32_t(2.0f * mScale);
    int32_t* records = ioQuery.mFaceRecordStorage;
    for (int z = 0; z < rows; z++)
        for (int x = 0; x < columns; x++)
        {
            const int cell = z * columns + x;
            const int32_t attribute = Attribute(range.mX0 + x, range.mZ0 + z);
            for (int t = 0; t < 2; t++)
            {
                int32_t* record = &records[cell * kCellWords + t * kRecordWords];
                const int* corners = kFaceTriangles[diagonal][t];
                for (int i = 0; i < 3; i++)
                    record[i] = (z + kCornerZ[corners[i]]) * (columns + 1) + x + kCornerX[corners[i]];
                const int32_t normalIndex = pointCount + 2 * cell + t;
                const ktVector& v0 = points[record[0]];
                const ktVector n = (points[record[1]] - v0).Cross(points[record[2]] - v0).Normalize();
                points[normalIndex] = ktVector(n.x, n.y, n.z, 0.0f);
                record[3] = attribute;
                record[4] = normalIndex;
                record[5] = record[6] = record[7] = normalIndex;
                record[8] = faceSize;
            }
        }

    // Each shared edge is tested once, with the plane of the triangle in the lower cell.
    const CellEdges& edges = kCellEdges[diagonal];
    for (int z = 0; z < rows; z++)
        for (int x = 0; x < columns; x++)
        {
            int32_t* cell = &records[(z * columns + x) * kCellWords];
            MarkFold(points, cell, edges.mDiagonalA, cell, edges.mDiagonalB);
            if (x + 1 < columns)
                MarkFold(points, cell, edges.mRight, cell + kCellWords, edges.mLeft);
            if (z + 1 < rows)
                MarkFold(points, cell, edges.mTop, cell + columns * kCellWords, edges.mBottom);
        }

    const ktCollision* convex = ioQuery.mConvexInstance->GetChild();
    const ktVector* motion = ioQuery.mContinuous ? &ioQuery.mLocalSweep : nullptr;
    const float* vertices = &points[0].x;
    const ktMeshDebugCallback debug = GetDebugCallback();
    int kept = 0;
    for (int face = 0; face < 2 * cellCount; face++)
    {
        const int32_t* record = &records[face * kRecordWords];
        if (!convex->OverlapsPolygon(vertices, 16, record, 3, ioQuery.mRelativeMatrix, motion))
            continue;
        if (debug)
        {
            float placed[9];
            const ktMatrix& global = ioQuery.mMeshInstance->GetGlobalMatrix();
            for (int i = 0; i < 3; i++)
            {
                const ktVector& p = points[record[i]];
                global.TransformVector(ktVector(p.x, p.y, p.z, 1.0f)).Store3(&placed[3 * i]);
            }
            debug(ioQuery.mOtherBody, ioQuery.mBody, record[3], 3, placed, 12);
        }
        // Accepted records move to the front; a record never moves past one still to be read.
        if (kept != face)
            std::memmove(&records[kept * kRecordWords], record, kRecordWords * sizeof(int32_t));
        ioQuery.mFaceSizeStorage[kept++] = 3;
    }
    ioQuery.mFaceCount = kept;
    ioQuery.mFaceRecordWordCount = kept * kRecordWords;
    ioQuery.mVertices = vertices;
}

void ktCollisionHeightField::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    const int diagonal = mDiagonalMode != 0;
    for (int z = 0; z < mHeight - 1; z++)
        for (int x = 0; x < mWidth - 1; x++)
            for (const int* triangle : kWalkTriangles[diagonal])
            {
                float placed[9];
                for (int i = 0; i < 3; i++)
                {
                    ktVector p = Sample(x + kCornerX[triangle[i]], z + kCornerZ[triangle[i]]);
                    p.w = 1.0f;
                    inMatrix.TransformVector(p).Store3(&placed[3 * i]);
                }
                inCallback(inUserData, 3, placed, Attribute(x, z));
            }
}
