#pragma once

#include "collision/ktCollisionStaticMesh.h"
#include "core/ktArray.h"

#include <cstdint>

class ktStreamReader;

/// The host's per-cell ray callback: (body, the body's collision, hit parameter, cell x, cell z,
/// normal in global space, cell attribute, user data); its result is not used.
using ktHeightFieldRayCallback = float (*)(const ktBody* body, const ktCollisionInstance* collision, float t, int cellX, int cellZ,
                                           const float* normal, int attribute, void* userData);

/// A static terrain: a grid of elevation samples in the shape's x-z plane, every cell cut into two
/// triangles along one diagonal for the whole field, with a signed attribute byte per cell. Ray
/// casts walk the cells under the ray; face queries generate the triangles under the query box
/// into the world's per-thread point scratch.
class ktCollisionHeightField : public ktCollisionMesh
{
public:
    static constexpr uint32_t kKindMask = kKindMesh | kKindHeightField;
    /// Samples a field may hold: 4096 x 4096. A larger grid (and any grid a stream claims beyond
    /// it) is refused rather than allocated.
    static constexpr int64_t kMaxSamples = int64_t(1) << 24;
    /// Cells one face query generates: two 9-word triangles a cell must fit the query's record
    /// store. A larger box is cut to its first rows (and columns) of cells.
    static constexpr int kMaxQueryCells = 910;

    /// True for a grid of at least 2 x 2 samples and at most kMaxSamples, with a finite positive
    /// scale whose inverse and whose span over the grid are finite.
    static bool IsValidGrid(int inWidth, int inHeight, float inScale);
    /// True for a grid of at least 2 x 2 samples and at most kMaxSamples, a finite positive scale
    /// whose inverse is finite, and finite elevations (attributes may be null: all 0).
    static bool IsValidInput(int inWidth, int inHeight, const float* inElevations, float inScale);
    /// The field over copies of both maps; call IsValidInput first. Incomplete when out of memory.
    ktCollisionHeightField(ktMemoryAllocator* inAllocator, int inWidth, int inHeight, int inDiagonalMode, const float* inElevations,
                           const int8_t* inAttributes, float inScale);
    /// Builds a field from the rest of its stream record; null when the record is refused. The
    /// stored box is not trusted: the field recomputes it from the elevations.
    static ktCollision* ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);

    void SetUserRayCastCallback(ktHeightFieldRayCallback inCallback) { mUserRayCallback = inCallback; }
    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }

    /// The query box snapped outward to whole cells (clipped to the field), with y from the lowest
    /// to the highest sample under it (1e10 and -1e10 when there is none).
    void GetElevationRange(const ktVector& inMin, const ktVector& inMax, ktVector& outMin, ktVector& outMax) const;

    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                      void* inUserData) const override;
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    /// Type 12, then from byte 72: width, height, diagonal mode, horizontal scale, vertical scale
    /// (1); from byte 96 the addresses of the elevations and of the attributes.
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    /// Reports nothing: the field has no vertex array to hand out.
    int GetVertexListIndexListInAABB(const ktVector& inMin, const ktVector& inMax, ktMeshTriangleList& ioList) const override;
    void CollectCollidingFaces(ktPolygonQuery& ioQuery) const override;
    void CollectCollidingFacesSimd(ktPolygonQuery& ioQuery) const override { CollectCollidingFaces(ioQuery); }

private:
    /// Samples and cells of a query box: samples x0..x1 by z0..z1, the cells between them.
    struct CellRange
    {
        int mX0, mX1, mZ0, mZ1;
        bool IsEmpty() const { return mX1 <= mX0 || mZ1 <= mZ0; }
    };

    /// The samples under the box snapped to whole cells (0.001 of margin), clipped to the field.
    CellRange SnapRange(const ktVector& inMin, const ktVector& inMax) const;
    ktVector Sample(int inX, int inZ) const
    {
        return ktVector(float(inX) * mScale, mElevations.GetData()[inZ * mWidth + inX], float(inZ) * mScale, 0.0f);
    }
    int8_t Attribute(int inX, int inZ) const { return mAttributes.GetData()[inZ * mWidth + inX]; }
    /// Lowest and highest sample of the range.
    void ElevationRange(const CellRange& inRange, float& outLow, float& outHigh) const;
    /// The cell's first hit of the segment (the ray-cast triangles), or kRayMiss; outNormal unit.
    float HitCell(const ktRaySegment& inRay, int inX, int inZ, ktVector& outNormal) const;
    /// Box, inverse scale and elevation extremes from the maps.
    void FinishMaps();

    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mDiagonalMode = 0;
    float mScale = 1.0f;
    float mInverseScale = 1.0f;
    float mLowest = 1.0e10f;
    float mHighest = -1.0e10f;
    ktVector mMin{};
    ktVector mMax{};
    ktArray<float> mElevations;
    ktArray<int8_t> mAttributes;
    ktHeightFieldRayCallback mUserRayCallback = nullptr;
};
