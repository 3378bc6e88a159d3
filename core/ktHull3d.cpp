#include "core/ktHull3d.h"

#include "core/ktPredicates.h"
#include "core/ktScratchArray.h"

#include <cfloat>
#include <cmath>

namespace
{
// Start tetrahedron thresholds, relative to the diagonal D of the cloud's own box: v1 farther than
// 1e-2 D from v0, v2 farther than about 1e-4 D from the line (measured as |cross| > 1e-4 D^2),
// and v3 off the plane by |n . (v3 - v0)| > 1e-6 D^3. The last compares against the cube because
// n is not normalised, so tiny and huge clouds pick the same tetrahedron.
constexpr double kSeparation = 1e-4;
constexpr double kFlatness = 1e-6;

// The start tetrahedron asks for at most 1 + 31 + 30 + 2 + 29 support points.
constexpr int kMaxStartSearches = 96;
// Beyond this the point tree bounds its boxes by their corners; the start then asks the tree.
constexpr double kTreeBoundLimit = 1e36;

// Clouds at least this large first drop the points that lie deep inside their hull.
constexpr int kInnerBallCount = 1024;

/// A ball deep inside the hull of the input points.
struct InnerBall
{
    double mCentre[3];
    double mRadiusSquared;
};

/// Finds a ball inside the hull P of some input points extreme along fixed directions, shrunk by
/// the rounding of P's faces and by 1e-8 of P's size. When a point of the ball is above a face of
/// the growing hull, some vertex of P is farther along the face normal by at least that margin;
/// it cannot be a hull vertex (those lie below the face), so it is unused and ranks above the
/// point. Points in the ball are never added and can be dropped up front. False when the extreme
/// points do not span a solid.
bool FindInnerBall(ktMemoryAllocator* allocator, const double* points, int stride, int count, InnerBall& ball)
{
    // Slots k and kSums + k hold the points with the largest and smallest of the sums: the 13
    // with components in {-1, 0, 1}, then those of the 24 directions like (2, 1, 0) and
    // (2, 1, 1), which round off the hull of the extreme points so its ball is larger. Any input
    // points will do as corners, so larger clouds give the second set one point in up to eight.
    constexpr int kSums = 13 + 24;
    const int step = count >> 12 < 1 ? 1 : count >> 12 > 8 ? 8 : count >> 12;
    int extreme[2 * kSums] = {};
    double value[2 * kSums];
    auto update = [&](int i, const double* sums, int first, int last) {
        for (int k = first; k < last; k++)
        {
            if (i == 0 || sums[k] > value[k])
            {
                value[k] = sums[k];
                extreme[k] = i;
            }
            if (i == 0 || sums[k] < value[kSums + k])
            {
                value[kSums + k] = sums[k];
                extreme[kSums + k] = i;
            }
        }
    };
    for (int i = 0; i < count; i++)
    {
        const double* p = points + size_t(i) * size_t(stride);
        double sums[kSums];
        ktHullDirectionSums(p, sums);
        update(i, sums, 0, 13);
        if (i % step)
            continue;
        const double x2 = 2.0 * p[0], y2 = 2.0 * p[1], z2 = 2.0 * p[2];
        const double more[24] = {x2 + p[1], x2 - p[1], x2 + p[2], x2 - p[2], y2 + p[0], y2 - p[0],
                                 y2 + p[2], y2 - p[2], z2 + p[0], z2 - p[0], z2 + p[1], z2 - p[1],
                                 x2 + sums[3], x2 + sums[1], x2 - sums[1], x2 - sums[3],
                                 y2 + p[0] + p[2], y2 + p[0] - p[2], y2 - p[0] + p[2], y2 - p[0] - p[2],
                                 z2 + sums[11], z2 + sums[5], z2 - sums[5], z2 - sums[11]};
        for (int k = 0; k < 24; k++)
            sums[13 + k] = more[k];
        update(i, sums, 13, kSums);
    }
    double corners[2 * kSums * 3];
    for (int k = 0; k < 2 * kSums; k++)
        for (int j = 0; j < 3; j++)
            corners[3 * k + j] = points[size_t(extreme[k]) * size_t(stride) + size_t(j)];
    const ktHull3d inner(allocator, corners, 3 * int(sizeof(double)), 2 * kSums, 0.0);
    if (inner.GetVertexCount() < 4 || !inner.GetFirst())
        return false;

    ktVector4d centre(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < inner.GetVertexCount(); i++)
        centre += inner.GetVertex(i);
    centre = centre.Scale(1.0 / inner.GetVertexCount());
    centre.w = 0.0;
    double radius = HUGE_VAL;
    for (const ktHull3dFaceNode* node = inner.GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& face = node->GetValue();
        const ktVector4d& v0 = inner.GetVertex(face.mIndex[0]);
        const ktVector4d e1 = inner.GetVertex(face.mIndex[1]) - v0;
        const ktVector4d e2 = inner.GetVertex(face.mIndex[2]) - v0;
        const ktVector4d toCentre = centre - v0;
        const double length = e1.Cross(e2).Length();
        if (!(length > 0.0))
            return false;
        const double distance = -e1.Cross(e2).Dot(toCentre) / length;
        const double error = 0x1p-46 * e1.Length() * e2.Length() * toCentre.Length() / length;
        // A face that gives no number (from non-finite input) leaves the cloud as it is.
        const double reach = distance - error;
        if (reach != reach)
            return false;
        radius = reach < radius ? reach : radius;
    }
    radius -= 1e-8 * inner.GetDiagonal();
    if (!(radius > 0.0))
        return false;
    for (int j = 0; j < 3; j++)
        ball.mCentre[j] = centre[j];
    ball.mRadiusSquared = radius * radius;
    return true;
}

ktVector4d UnitNormal(const ktVector4d* vertices, const ktHull3dFace& face)
{
    const ktVector4d& v0 = vertices[face.mIndex[0]];
    return (vertices[face.mIndex[1]] - v0).Cross(vertices[face.mIndex[2]] - v0).Normalize();
}

/// The conflict runs of a build's faces: for each face the points strictly above it when it was
/// made. A point above a new face on the horizon was above the visible face or the kept face
/// across that edge, so a new face only tests the runs of those two, and the farthest point of
/// its run is the farthest unused point above it, the one a search over all points would pick.
class ConflictRuns
{
    static constexpr int kLargeCloud = 1 << 20;

public:
    /// Copies the records' coordinates and used flags into a compact array of its own; the box
    /// holds every record.
    bool Start(const ktHullPoint* records, int count, const ktVector4d& boxMin, const ktVector4d& boxMax)
    {
        mBoxMin = boxMin;
        mBoxMax = boxMax;
        // Room for a few conflicts a point before the first compaction; huge clouds start
        // smaller and grow only when their live conflicts need it.
        mCapacity = 16 * (count < kLargeCloud ? count : kLargeCloud) + 64;
        if (!mPoints.Reserve(count) || !mPool.Reserve(mCapacity))
            return false;
        for (int k = 0; k < count; k++)
        {
            const ktVector4d& p = records[k].mPoint;
            mPoints[k] = {p.x, p.y, p.z, -1, records[k].mUsed};
        }
        mCount = count;
        return true;
    }

    void MarkUsed(int index) { mPoints[index].mUsed = 1; }

    /// Gives a start face the run of every unused point above it.
    bool CollectFromAll(const ktVector4d* vertices, ktHull3dFace& face)
    {
        Plane plane(vertices, face, mBoxMin, mBoxMax);
        const int first = mPool.GetCount();
        for (int index = 0; index < mCount; index++)
            if (!mPoints[index].mUsed && !plane.Test(mPool, mPoints[index], index))
                return false;
        return Finish(face, first, plane);
    }

    /// Gives a new face the run of the unused points of the two source runs above it, each
    /// tested once, in the order the sources list them. The faces are those of the list, whose
    /// runs move when the pool is compacted.
    bool Collect(const ktVector4d* vertices, ktHull3dFace& face, const ktHull3dFace& source0, const ktHull3dFace& source1,
                 ktList<ktHull3dFace>& faces)
    {
        if (!MakeRoom(source0.mConflictCount + source1.mConflictCount, faces))
            return false;
        Plane plane(vertices, face, mBoxMin, mBoxMax);
        const int first = mPool.GetCount();
        const int serial = mSerial++;
        for (const ktHull3dFace* source : {&source0, &source1})
        {
            const int end = source->mConflictFirst + source->mConflictCount;
            for (int k = source->mConflictFirst; k < end; k++)
            {
                const int index = mPool[k];
                Point& point = mPoints[index];
                if (point.mUsed || point.mTested == serial)
                    continue;
                point.mTested = serial;
                if (!plane.Test(mPool, point, index))
                    return false;
            }
        }
        return Finish(face, first, plane);
    }

    /// The first of the farthest unused points of the face's run along its unit normal, or -1.
    int Farthest(const ktHull3dFace& face, const ktVector4d& normal)
    {
        int farthest = face.mFarthest;
        if (farthest < 0 || !mPoints[farthest].mUsed)
            return farthest;
        farthest = -1;
        double distance = -DBL_MAX;
        for (int k = face.mConflictFirst; k < face.mConflictFirst + face.mConflictCount; k++)
        {
            const Point& point = mPoints[mPool[k]];
            const double value = normal.x * point.mX + normal.y * point.mY + normal.z * point.mZ;
            if (!point.mUsed && value > distance)
            {
                distance = value;
                farthest = mPool[k];
            }
        }
        return farthest;
    }

    /// A deleted face's run becomes garbage.
    void Release(const ktHull3dFace& face) { mLive -= face.mConflictCount; }

private:
    /// Room for count more entries: when the pool is full and mostly garbage, the runs of the
    /// faces left move to the front; else the pool doubles.
    bool MakeRoom(int count, ktList<ktHull3dFace>& faces)
    {
        if (mPool.GetCount() + count <= mCapacity)
            return true;
        if (mLive > mPool.GetCount() / 2 || mLive + count > mCapacity / 2)
        {
            while (mPool.GetCount() + count > mCapacity)
            {
                if (mCapacity > INT_MAX / 2)
                    return false;
                mCapacity *= 2;
            }
            return mPool.Reserve(mCapacity);
        }
        // Faces join the list in the order their runs join the pool, so the walk meets the runs
        // in pool order, and pushing them again onto the cleared pool never writes over an entry
        // not yet read. Used points stay: dropping them would cost a look at every point.
        mPool.Clear();
        for (ktHull3dFaceNode* node = faces.GetFirst(); node; node = node->GetNext())
        {
            ktHull3dFace& face = node->GetValue();
            const int first = mPool.GetCount();
            for (int k = face.mConflictFirst; k < face.mConflictFirst + face.mConflictCount; k++)
                mPool.Push(mPool[k]);
            face.mConflictFirst = first;
        }
        return true;
    }

    struct Point
    {
        double mX, mY, mZ;
        int mTested;
        int mUsed;
    };

    /// A face's side test and distance along its unit normal, and the farthest point so far.
    struct Plane
    {
        Plane(const ktVector4d* vertices, const ktHull3dFace& face, const ktVector4d& boxMin, const ktVector4d& boxMax)
            : mSide(&vertices[face.mIndex[0]].x, &vertices[face.mIndex[2]].x, &vertices[face.mIndex[1]].x, &boxMin.x,
                    &boxMax.x),
              mNormal(UnitNormal(vertices, face))
        {
        }
        /// Appends the point when it is strictly above; false when the pool cannot grow.
        bool Test(ktScratchArray<int>& pool, const Point& point, int index)
        {
            if (!(mSide.Side(&point.mX) > 0.0))
                return true;
            const double value = mNormal.x * point.mX + mNormal.y * point.mY + mNormal.z * point.mZ;
            if (value > mDistance)
            {
                mDistance = value;
                mFarthest = index;
            }
            return pool.Push(index);
        }
        ktOrientationPlane mSide;
        ktVector4d mNormal;
        double mDistance = -DBL_MAX;
        int mFarthest = -1;
    };

    bool Finish(ktHull3dFace& face, int first, const Plane& plane)
    {
        face.mConflictFirst = first;
        face.mConflictCount = mPool.GetCount() - first;
        face.mFarthest = plane.mFarthest;
        mLive += face.mConflictCount;
        return true;
    }

    ktScratchArray<Point> mPoints;
    ktScratchArray<int> mPool;
    ktVector4d mBoxMin{};
    ktVector4d mBoxMax{};
    int mCount = 0;
    int mCapacity = 0;
    int mLive = 0;
    int mSerial = 0;
};

/// Positive when p lies above the face's plane; exact in sign.
double Orientation(const ktVector4d* vertices, const ktHull3dFace& face, const ktVector4d& p)
{
    const ktVector4d& v0 = vertices[face.mIndex[0]];
    return ktRobustDeterminant3x3(&v0.x, &vertices[face.mIndex[2]].x, &vertices[face.mIndex[1]].x, &p.x);
}
} // namespace

/// The faces that may still see an outside point, linked through the faces themselves: new
/// faces go in front, the build works from the back.
struct ktHull3d::WorkList
{
    ktHull3dFaceNode* mFirst = nullptr;
    ktHull3dFaceNode* mLast = nullptr;

    void AddAtTop(ktHull3dFaceNode* node)
    {
        ktHull3dFace& face = node->GetValue();
        face.mWorkPrev = nullptr;
        face.mWorkNext = mFirst;
        face.mInWork = true;
        if (mFirst)
            mFirst->GetValue().mWorkPrev = node;
        else
            mLast = node;
        mFirst = node;
    }
    void Remove(ktHull3dFaceNode* node)
    {
        ktHull3dFace& face = node->GetValue();
        if (!face.mInWork)
            return;
        if (face.mWorkPrev)
            face.mWorkPrev->GetValue().mWorkNext = face.mWorkNext;
        else
            mFirst = face.mWorkNext;
        if (face.mWorkNext)
            face.mWorkNext->GetValue().mWorkPrev = face.mWorkPrev;
        else
            mLast = face.mWorkPrev;
        face.mWorkPrev = face.mWorkNext = nullptr;
        face.mInWork = false;
    }
};

ktHull3d::ktHull3d(ktMemoryAllocator* allocator, const double* points, int strideInBytes, int count, double tolerance,
                   int maxVertexCount)
    : ktList<ktHull3dFace>(allocator), mVertices(allocator, count > 0 ? count : 1, 32)
{
    // The build relies on 53-bit double arithmetic, which SSE2 always gives on x86-64; there is
    // no precision mode to set or restore.
    if (!points || count < 4 || strideInBytes < 24)
        return;
    ktHullPoint* records = static_cast<ktHullPoint*>(ktGlobalAllocate(size_t(count) * sizeof(ktHullPoint)));
    if (!records)
        return;
    const int distinct = PrepareVertices(records, points, strideInBytes, count);
    if (mVertexCount > 3 && !Grow(records, distinct, tolerance, maxVertexCount))
        Clear();
    ktGlobalDeallocate(records);
}

ktHull3dFaceNode* ktHull3d::NewFace(int i0, int i1, int i2)
{
    ktHull3dFace face = {};
    face.mIndex[0] = i0;
    face.mIndex[1] = i1;
    face.mIndex[2] = i2;
    return Append(face);
}

void ktHull3d::RemoveFace(ktHull3dFaceNode* face)
{
    Remove(face);
}

void ktHull3d::Clear()
{
    RemoveAll();
    mVertexCount = 0;
}

bool ktHull3d::AppendVertex(ktHullPoint& record)
{
    mVertices.At(mVertexCount) = record.mPoint;
    if (mVertices.HasFailed())
        return false;
    record.mUsed = 1;
    mVertexCount++;
    return true;
}

int ktHull3d::PrepareVertices(ktHullPoint* records, const double* points, int strideInBytes, int count)
{
    const int stride = strideInBytes / int(sizeof(double));
    InnerBall ball;
    const bool cull = count >= kInnerBallCount && FindInnerBall(ktList<ktHull3dFace>::GetAllocator(), points, stride, count, ball);
    int kept = 0;
    for (int i = 0; i < count; i++)
    {
        const double* p = points + size_t(i) * size_t(stride);
        if (cull)
        {
            const double dx = p[0] - ball.mCentre[0], dy = p[1] - ball.mCentre[1], dz = p[2] - ball.mCentre[2];
            if (dx * dx + dy * dy + dz * dz < ball.mRadiusSquared)
                continue;
        }
        records[kept++] = {ktVector4d(p, stride >= 4 ? p[3] : 0.0), i, 0};
    }
    const int distinct = ktHullPointTree3d::SortAndMerge(records, kept);
    mVertexCount = 0;
    if (distinct < 4)
        return distinct;

    // The box as a point tree's root would pad it.
    mBoxMin = records[0].mPoint;
    mBoxMax = mBoxMin;
    for (int i = 1; i < distinct; i++)
    {
        const ktVector4d& p = records[i].mPoint;
        for (int k = 0; k < 4; k++)
        {
            mBoxMin[k] = p[k] < mBoxMin[k] ? p[k] : mBoxMin[k];
            mBoxMax[k] = p[k] > mBoxMax[k] ? p[k] : mBoxMax[k];
        }
    }
    for (int k = 0; k < 3; k++)
    {
        mBoxMin[k] -= kHullBoxPadding;
        mBoxMax[k] += kHullBoxPadding;
    }
    mDiagonal = (mBoxMax - mBoxMin).Length();

    // The start tests measure the cloud itself: the boxes' absolute padding would dwarf a tiny
    // cloud and make it look flat.
    ktVector4d low = records[0].mPoint, high = low;
    for (int i = 1; i < distinct; i++)
        for (int k = 0; k < 3; k++)
        {
            // As fmin and fmax: a NaN gives way to a number, without the library call.
            const double v = records[i].mPoint[k];
            low[k] = v < low[k] || low[k] != low[k] ? v : low[k];
            high[k] = v > high[k] || high[k] != high[k] ? v : high[k];
        }
    const double size = (high - low).Length();
    const double d2 = size * size;

    ktVector4d directions[32];
    ktHullDirections(directions);
    // The start needs only a few support points, each one pass over the sorted records. A pass
    // that meets two points equally far or one that is not a number, or coordinates beyond the
    // tree's cone bounds, hands over to the point tree with the searches so far replayed: the
    // tree breaks ties in its own walk order, which depends on the used points earlier searches
    // removed. Either way the records end in the tree's order, which keeps points close in space
    // close in the array.
    bool useTree = false;
    for (int k = 0; k < 3; k++)
        useTree |= !(std::fabs(low[k]) < kTreeBoundLimit && std::fabs(high[k]) < kTreeBoundLimit);
    ktHullPointTree3d tree;
    bool treeBuilt = false;
    bool failed = false;
    // Each search so far and the number of start vertices marked used when it ran.
    ktVector4d asked[kMaxStartSearches];
    int askedUsed[kMaxStartSearches];
    int askedCount = 0;
    auto replay = [&]() {
        // The tree's leaves drop used points as searches meet them, so the searches so far run
        // again with the used points they saw. The build moves the records; the start vertices
        // are found again by their coordinates, which are distinct.
        for (int i = 0; i < distinct; i++)
            records[i].mUsed = 0;
        if (!tree.Build(records, distinct))
            return false;
        int used[4] = {-1, -1, -1, -1};
        for (int v = 0; v < mVertexCount; v++)
        {
            const ktVector4d& vertex = mVertices.GetData()[v];
            for (int i = 0; i < distinct; i++)
            {
                const ktVector4d& p = records[i].mPoint;
                if (p.x == vertex.x && p.y == vertex.y && p.z == vertex.z)
                    used[v] = i;
            }
            if (used[v] < 0)
                return false;
        }
        int marked = 0;
        for (int k = 0; k <= askedCount; k++)
        {
            const int usedThen = k < askedCount ? askedUsed[k] : mVertexCount;
            for (; marked < usedThen; marked++)
                records[used[marked]].mUsed = 1;
            if (k < askedCount)
                tree.Support(asked[k]);
        }
        return true;
    };
    auto support = [&](const ktVector4d& direction) {
        if (failed)
            return -1;
        if (!useTree)
        {
            int best = -1;
            bool tie = false;
            bool notANumber = false;
            double distance = -DBL_MAX;
            for (int i = 0; i < distinct; i++)
            {
                if (records[i].mUsed)
                    continue;
                const double value = direction.Dot(records[i].mPoint);
                if (value > distance)
                {
                    distance = value;
                    best = i;
                    tie = false;
                }
                else if (value == distance && best >= 0)
                    tie = true;
                else if (value != value)
                    notANumber = true;
            }
            if (!tie && !notANumber && askedCount < kMaxStartSearches)
            {
                asked[askedCount] = direction;
                askedUsed[askedCount++] = mVertexCount;
                return best;
            }
            useTree = true;
        }
        if (!treeBuilt)
        {
            treeBuilt = true;
            failed = !replay();
            if (failed)
                return -1;
        }
        return tree.Support(direction);
    };
    const int i0 = support(directions[0]);
    if (i0 < 0 || !AppendVertex(records[i0]))
        return distinct;
    const ktVector4d v0 = records[i0].mPoint;

    int i1 = -1;
    for (int k = 1; k < 32 && i1 < 0; k++)
    {
        const int candidate = support(directions[k]);
        if (candidate >= 0 && (records[candidate].mPoint - v0).LengthSquared() > kSeparation * d2)
            i1 = candidate;
    }
    if (i1 < 0 || !AppendVertex(records[i1]))
    {
        Clear();
        return distinct;
    }
    const ktVector4d e1 = records[i1].mPoint - v0;

    int i2 = -1;
    for (int k = 2; k < 32 && i2 < 0; k++)
    {
        const int candidate = support(directions[k]);
        if (candidate >= 0 && e1.Cross(records[candidate].mPoint - v0).Length() > kSeparation * d2)
            i2 = candidate;
    }
    if (i2 < 0 || !AppendVertex(records[i2]))
    {
        Clear();
        return distinct;
    }
    const ktVector4d normal = e1.Cross(records[i2].mPoint - v0);

    const double flat = kFlatness * d2 * size;
    auto offPlane = [&](int candidate) {
        return candidate >= 0 && std::fabs(normal.Dot(records[candidate].mPoint - v0)) > flat;
    };
    int i3 = support(normal);
    if (!offPlane(i3))
        i3 = support(-normal);
    for (int k = 3; k < 32 && !offPlane(i3); k++)
        i3 = support(directions[k]);
    if (!offPlane(i3) || !AppendVertex(records[i3]))
    {
        Clear();
        return distinct;
    }

    // v3 must lie below the face (v0, v1, v2).
    if (normal.Dot(records[i3].mPoint - v0) > 0.0)
    {
        ktVector4d* vertices = mVertices.GetData();
        const ktVector4d swap = vertices[2];
        vertices[2] = vertices[3];
        vertices[3] = swap;
    }
    if (!treeBuilt && !ktHullPointTree3d::Arrange(records, distinct))
        Clear();
    return distinct;
}

bool ktHull3d::Grow(ktHullPoint* records, int distinctCount, double tolerance, int maxVertexCount)
{
    ktHull3dFaceNode* a = NewFace(0, 1, 2);
    ktHull3dFaceNode* b = NewFace(0, 2, 3);
    ktHull3dFaceNode* c = NewFace(2, 1, 3);
    ktHull3dFaceNode* e = NewFace(1, 0, 3);
    if (!a || !b || !c || !e)
        return false;
    auto link = [](ktHull3dFaceNode* face, ktHull3dFaceNode* n0, ktHull3dFaceNode* n1, ktHull3dFaceNode* n2) {
        face->GetValue().mNeighbour[0] = n0;
        face->GetValue().mNeighbour[1] = n1;
        face->GetValue().mNeighbour[2] = n2;
    };
    link(a, e, c, b);
    link(b, a, c, e);
    link(c, a, e, b);
    link(e, a, b, c);

    ConflictRuns conflicts;
    if (!conflicts.Start(records, distinctCount, mBoxMin, mBoxMax))
        return false;
    for (ktHull3dFaceNode* face : {a, b, c, e})
        if (!conflicts.CollectFromAll(mVertices.GetData(), face->GetValue()))
            return false;

    // The list reads A, B, C, E from the front, so E is worked on first. A face with nothing
    // above it never gains a point, so it is final from the start and stays off the list.
    WorkList work;
    for (ktHull3dFaceNode* face : {e, c, b, a})
        if (face->GetValue().mFarthest >= 0)
            work.AddAtTop(face);

    // Scratch that grows with the visible region and its horizon; the slots hold, per hull
    // vertex, the new face that starts at it, so the horizon's faces link in one pass.
    ktScratchArray<ktHull3dFaceNode*> stack;
    ktScratchArray<ktHull3dFaceNode*> visible;
    ktScratchArray<ktHull3dFaceNode*> newFaces;
    ktScratchArray<ktHull3dFaceNode*> slots;
    if (!stack.Reserve(1028) || !visible.Reserve(1028) || !newFaces.Reserve(1028) || !slots.Reserve(distinctCount))
        return false;
    for (int k = 0; k < distinctCount; k++)
        slots[k] = nullptr;

    const double threshold = std::fabs(tolerance) * mDiagonal;
    long long budget = (long long)maxVertexCount - 4;
    int pointsLeft = distinctCount - 4;
    while (work.mLast && pointsLeft > 0 && budget >= 1)
    {
        ktHull3dFaceNode* f = work.mLast;
        const ktVector4d* vertices = mVertices.GetData();
        const ktHull3dFace& face = f->GetValue();
        const ktVector4d normal = UnitNormal(vertices, face);
        const double offset = -normal.Dot(vertices[face.mIndex[0]]);
        const int q = conflicts.Farthest(face, normal);
        if (q < 0 || normal.Dot(records[q].mPoint) + offset < threshold)
        {
            work.Remove(f);
            continue;
        }
        const ktVector4d p = records[q].mPoint;

        // The faces p sees form one patch around f; faces it does not see stay unmarked and
        // may be reached again from another side.
        stack.Clear();
        visible.Clear();
        if (!stack.Push(f))
            return false;
        while (!stack.IsEmpty())
        {
            ktHull3dFaceNode* node = stack.Pop();
            ktHull3dFace& candidate = node->GetValue();
            if (candidate.mMark || Orientation(vertices, candidate, p) <= 0.0)
                continue;
            candidate.mMark = 1;
            if (!visible.Push(node))
                return false;
            for (ktHull3dFaceNode* neighbour : candidate.mNeighbour)
                if (!neighbour->GetValue().mMark && !stack.Push(neighbour))
                    return false;
        }

        const int i = mVertexCount;
        if (!AppendVertex(records[q]))
            return false;
        conflicts.MarkUsed(q);
        vertices = mVertices.GetData();

        // The horizon: every edge of the patch whose other face stays gets a new face to p.
        newFaces.Clear();
        for (int v = 0; v < visible.GetCount(); v++)
        {
            ktHull3dFaceNode* visibleNode = visible[v];
            const ktHull3dFace& seen = visibleNode->GetValue();
            for (int k = 0; k < 3; k++)
            {
                ktHull3dFaceNode* outside = seen.mNeighbour[k];
                if (outside->GetValue().mMark)
                    continue;
                ktHull3dFaceNode* added = NewFace(i, seen.mIndex[k], seen.mIndex[(k + 1) % 3]);
                if (!added || !newFaces.Push(added))
                    return false;
                added->GetValue().mNeighbour[1] = outside;
                ktHull3dFace& kept = outside->GetValue();
                for (int j = 0; j < 3; j++)
                    if (kept.mIndex[j] == seen.mIndex[(k + 1) % 3] && kept.mIndex[(j + 1) % 3] == seen.mIndex[k])
                        kept.mNeighbour[j] = added;
                if (!conflicts.Collect(vertices, added->GetValue(), seen, kept, *this))
                    return false;
                if (added->GetValue().mFarthest >= 0)
                    work.AddAtTop(added);
            }
        }

        // The horizon is one closed loop, so each new face (i, a, b) meets the one starting at
        // b across (b, i). A loop that does not close would mean inconsistent side tests.
        for (int k = 0; k < newFaces.GetCount(); k++)
            slots[newFaces[k]->GetValue().mIndex[1]] = newFaces[k];
        for (int k = 0; k < newFaces.GetCount(); k++)
        {
            ktHull3dFace& added = newFaces[k]->GetValue();
            ktHull3dFaceNode* next = slots[added.mIndex[2]];
            if (!next || next->GetValue().mIndex[0] != i || next->GetValue().mIndex[1] != added.mIndex[2])
                return false;
            added.mNeighbour[2] = next;
            next->GetValue().mNeighbour[0] = newFaces[k];
        }
        for (int k = 0; k < newFaces.GetCount(); k++)
            slots[newFaces[k]->GetValue().mIndex[1]] = nullptr;

        for (int v = 0; v < visible.GetCount(); v++)
        {
            conflicts.Release(visible[v]->GetValue());
            work.Remove(visible[v]);
            RemoveFace(visible[v]);
        }
        pointsLeft--;
        budget--;
    }
    return true;
}

double ktHull3d::RayCast(const ktVector4d& p0, const ktVector4d& p1) const
{
    const ktVector4d* vertices = mVertices.GetData();
    const ktVector4d delta = p1 - p0;
    double tmin = 0.0;
    double tmax = 1.0;
    bool entered = false;
    for (const ktHull3dFaceNode* node = GetFirst(); node; node = node->GetNext())
    {
        const ktHull3dFace& face = node->GetValue();
        const ktVector4d& v0 = vertices[face.mIndex[0]];
        const ktVector4d normal = (vertices[face.mIndex[1]] - v0).Cross(vertices[face.mIndex[2]] - v0);
        const double den = normal.Dot(delta);
        const double num = -normal.Dot(p0 - v0);
        if (std::fabs(den) < 1e-12)
        {
            if (num < 0.0)
                return 1.2;
            continue;
        }
        const double s = num / den;
        if (den < 0.0)
        {
            // A segment that starts on the surface and goes in enters at 0.
            entered = entered || s >= tmin;
            tmin = s > tmin ? s : tmin;
            if (tmin > tmax)
                return 1.2;
        }
        else
        {
            tmax = s < tmax ? s : tmax;
            if (tmax < tmin)
                return 1.2;
        }
    }
    return entered ? tmin : 1.2;
}
