/*
 * Polygons enter through AddFaces, which appends transformed vertices, drops unusable faces and
 * stores the rest as convex index lists. Stored indices refer to the current vertex array, so a
 * weld has to remap the faces in the same step. If asked, EndBuild first rebuilds the soup in
 * merged form: it sorts a copy by attribute, splits large groups in space, merges each part in a
 * builder of its own and feeds the result back through AddFaces. Packing and the face normals come
 * last, so the normal arrays belong to a soup only once EndBuild has run.
 */
#include "core/ktFaceSoupBuilder.h"

#include "core/ktMatrix.h"
#include "core/ktVertexWeld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kAlignment = 32;
constexpr int kStride = int(sizeof(ktVector4d));
// Vertices closer than 1e-3 are one corner; triangles with |cross|^2 below 1e-8 are slivers.
constexpr double kCoincident2 = 1e-6;
constexpr double kTinyCross2 = 1e-8;
// Cosine of the turn between two edges. Above 0.9999, a turn of less than about 0.8 degrees, a
// corner counts as lying on a straight line.
constexpr double kStraightTurn = 0.9999;
constexpr double kConvexTurn = 1e-5;
constexpr double kTinyDirection2 = 1e-10;
constexpr double kInsertWeld = 1e-6;
constexpr double kPackWeld = 1e-4;
constexpr double kNormalWeld = 1e-4;

ktVector4d UnitEdge(const ktVector4d& from, const ktVector4d& to)
{
    // The constant under the root keeps two equal points from dividing by zero: they give the zero
    // vector. Other edges come out slightly short of one, about 0.99995 for an edge of length
    // 0.001.
    const ktVector4d d = to - from;
    return d * (1.0 / std::sqrt(d.LengthSquared() + kTinyDirection2));
}

void EraseAt(int32_t* indices, int& count, int position)
{
    for (int i = position; i + 1 < count; i++)
        indices[i] = indices[i + 1];
    count--;
}

template <class T>
bool CopyArray(ktArray<T>& destination, const ktArray<T>& source, int count)
{
    count = count < source.GetCapacity() ? count : source.GetCapacity();
    if (count <= 0 || !source.GetData())
        return true;
    // Reserve takes the highest index to be written, not a number of elements: 10 elements need
    // Reserve(9). The other ktArray reservations of this builder follow the same convention.
    if (!destination.Reserve(count - 1))
        return false;
    std::memcpy(static_cast<void*>(destination.GetData()), static_cast<const void*>(source.GetData()), size_t(count) * sizeof(T));
    return true;
}

/// Walks the loop removing every corner the test picks, until a full turn removes none or two
/// corners are left; after a removal the walk stays at the corner that moved into the place, or
/// steps back to the predecessor whose outgoing edge changed.
template <class Test>
int RemoveCorners(int32_t* indices, int count, bool stepBack, Test remove)
{
    // unchanged counts the corners kept in a row. A removal sets it back to 0 because the corners
    // beside the gap now have different edges: a loop of 5 that loses one corner ends only after 4
    // keeps in succession.
    for (int i = 0, unchanged = 0; count > 2 && unchanged < count;)
    {
        if (remove(indices[(i + count - 1) % count], indices[i], indices[(i + 1) % count]))
        {
            EraseAt(indices, count, i);
            // count is already the reduced one here. Removing corner 0 of 5 steps back to index 3,
            // the new last corner. Without stepping back, removing the last corner wraps to 0
            // instead of leaving i past the end.
            i = stepBack ? (i + count - 1) % count : (i < count ? i : 0);
            unchanged = 0;
        }
        else
        {
            i = (i + 1) % count;
            unchanged++;
        }
    }
    return count;
}
}

ktFaceSoupBuilder::ktFaceSoupBuilder(ktMemoryAllocator* allocator)
    : mAllocator(allocator), mFaceSizes(allocator, kGrowth, kAlignment), mIndices(allocator, kGrowth, kAlignment),
      mFaceNormalIndices(allocator, kGrowth, kAlignment), mVertices(allocator, kGrowth, kAlignment), mNormals(allocator, kGrowth, kAlignment),
      mRepeatGraph(allocator), mPartitionGraph(allocator), mLeftoverGraph(allocator)
{
}

ktFaceSoupBuilder::ktFaceSoupBuilder(const ktFaceSoupBuilder& other) : ktFaceSoupBuilder(other.mAllocator)
{
    mBudget = other.mBudget;
    mFaceCount = other.mFaceCount;
    mIndexCount = other.mIndexCount;
    mVertexCount = other.mVertexCount;
    mNormalCount = other.mNormalCount;
    // The chain stops at the first array that cannot be copied, and the new builder then becomes
    // an empty soup. Counts larger than the arrays behind them would send readers past the end.
    const bool copied = CopyArray(mFaceSizes, other.mFaceSizes, mFaceCount) && CopyArray(mIndices, other.mIndices, mIndexCount) &&
                        CopyArray(mFaceNormalIndices, other.mFaceNormalIndices, other.mFaceNormalIndices.GetData() ? mFaceCount : 0) &&
                        CopyArray(mVertices, other.mVertices, mVertexCount) && CopyArray(mNormals, other.mNormals, mNormalCount);
    if (!copied)
        Reset();
}

void ktFaceSoupBuilder::Reset()
{
    mBudget = kWeldBudget;
    mFaceCount = 0;
    mIndexCount = 0;
    mVertexCount = 0;
    mNormalCount = 0;
}

void ktFaceSoupBuilder::BeginBuild()
{
    Reset();
}

bool ktFaceSoupBuilder::IsDegenerateTriangle(const int32_t* vertexIndices) const
{
    const ktVector4d& v0 = Vertex(vertexIndices[0]);
    const ktVector4d& v1 = Vertex(vertexIndices[1]);
    const ktVector4d& v2 = Vertex(vertexIndices[2]);
    if ((v0 - v2).LengthSquared() < kCoincident2 || (v1 - v0).LengthSquared() < kCoincident2 || (v2 - v1).LengthSquared() < kCoincident2)
        return true;
    // The length of the cross product is twice the area. Legs of 0.005 and 0.01 at a right angle
    // give 5e-5, squared 2.5e-9, so that triangle goes although each of its edges passes the test
    // above.
    return (v2 - v0).Cross(v1 - v0).LengthSquared() < kTinyCross2;
}

ktVector4d ktFaceSoupBuilder::FanNormal(int count, const int32_t* vertexIndices) const
{
    // The sum is returned unnormalised: its length is twice the polygon's area, 2 for a unit
    // square. Fan triangles that wind the other way near a reflex corner subtract, so a concave
    // outline still gets the right direction.
    ktVector4d normal(0.0, 0.0, 0.0, 0.0);
    const ktVector4d& v0 = Vertex(vertexIndices[0]);
    for (int j = 2; j < count; j++)
        normal += (Vertex(vertexIndices[j - 1]) - v0).Cross(Vertex(vertexIndices[j]) - v0);
    return normal;
}

bool ktFaceSoupBuilder::AppendFace(int count, const int32_t* vertexIndices, int32_t attribute)
{
    if (!mIndices.Reserve(mIndexCount + count) || !mFaceSizes.Reserve(mFaceCount))
        return false;
    int32_t* out = mIndices.GetData() + mIndexCount;
    for (int i = 0; i < count; i++)
        out[i] = vertexIndices[i];
    // The attribute closes the entry: corners 7, 8, 9 with attribute 5 are stored as 7 8 9 5 with
    // size 4, and the next face starts right behind it.
    out[count] = attribute;
    mFaceSizes.GetData()[mFaceCount] = count + 1;
    mFaceCount++;
    mIndexCount += count + 1;
    return true;
}

void ktFaceSoupBuilder::AddFaces(const float* vertices, int vertexCount, int strideInBytes, int faceCount, const int32_t* faceVertexCounts,
                                 const int32_t* indices, const int32_t* attributes, const ktMatrix& matrix)
{
    if (!vertices || vertexCount <= 0 || strideInBytes < int(3 * sizeof(float)) || vertexCount > INT32_MAX - mVertexCount)
        return;
    if (!mVertices.Reserve(mVertexCount + vertexCount - 1))
        return;
    ktVector4d* stored = mVertices.GetData() + mVertexCount;
    matrix.TransformPointsToDouble(&stored[0].x, kStride, vertices, strideInBytes, vertexCount);
    for (int i = 0; i < vertexCount; i++)
        stored[i].w = 0.0;
    const int base = mVertexCount;
    mVertexCount += vertexCount;

    const int32_t* faceIndices = indices;
    for (int f = 0; f < faceCount && faceVertexCounts && indices; f++)
    {
        const int count = faceVertexCounts[f];
        // Without a usable count the start of the following faces cannot be found, so a negative
        // one ends the loop. For the same reason the cursor moves on before the other tests: a
        // dropped face must not shift those after it.
        if (count < 0)
            break;
        const int32_t* given = faceIndices;
        faceIndices += count;
        if (count < 3 || count > kMaxFaceVertices)
            continue;
        mFaceIndices.Clear();
        bool inside = true;
        for (int i = 0; i < count && inside; i++)
        {
            inside = given[i] >= 0 && given[i] < vertexCount;
            inside = inside && mFaceIndices.Push(base + given[i]);
        }
        if (!inside)
            continue;
        const int32_t attribute = attributes ? attributes[f] : 0;
        if (count == 3)
        {
            if (!IsDegenerateTriangle(mFaceIndices.GetData()))
                AppendFace(3, mFaceIndices.GetData(), attribute);
            continue;
        }
        const int pieces = SplitConvex(count, mFaceIndices.GetData());
        const int32_t* piece = mPieceIndices.GetData();
        for (int p = 0; p < pieces; p++)
        {
            AppendFace(mPieceSizes[p], piece, attribute);
            piece += mPieceSizes[p];
        }
    }

    // The weld waits until the call's faces are stored. It renumbers the vertices and rewrites
    // only the indices already in mIndices, so indices still held here with the old base would
    // point at the wrong vertices.
    mBudget -= vertexCount;
    if (mBudget <= 0)
        WeldVertices(kInsertWeld);
}

void ktFaceSoupBuilder::WeldVertices(double tolerance)
{
    // The budget restarts even if the weld below gives up, so a shortage of memory does not
    // trigger a new attempt on each following call.
    mBudget = kWeldBudget;
    if (mVertexCount == 0)
        return;
    ktScratchArray<int> map;
    if (!map.Reserve(mVertexCount))
        return;
    const int unique = ktWeldVertices(&mVertices.GetData()[0].x, kStride, 3, mVertexCount, map.GetData(), tolerance);
    if (unique <= 0)
        return;
    int32_t* face = mIndices.GetData();
    for (int f = 0; f < mFaceCount; f++)
    {
        const int size = mFaceSizes.GetData()[f];
        // The loop stops one short of the size to spare the attribute, which is not a vertex
        // index. Corners that fall together leave repeated indices in a face; CleanFace deals with
        // those when the soup is packed.
        for (int i = 0; i + 1 < size; i++)
            face[i] = map[face[i]];
        face += size;
    }
    mVertexCount = unique;
}

int ktFaceSoupBuilder::RemoveRepeatsAndCoincident(int count, int32_t* ioIndices)
{
    mRepeatGraph.RemoveAllEdges();
    const bool entered = mRepeatGraph.AddFaceRemovingRepeats(count, ioIndices) != nullptr;
    mRepeatGraph.RemoveAllEdges();
    if (!entered)
        return 0;
    return RemoveCorners(ioIndices, count, false, [&](int32_t before, int32_t corner, int32_t) {
        return (Vertex(corner) - Vertex(before)).LengthSquared() < kCoincident2;
    });
}

int ktFaceSoupBuilder::SplitConvex(int count, int32_t* vertexIndices)
{
    mPieceIndices.Clear();
    mPieceSizes.Clear();
    count = RemoveRepeatsAndCoincident(count, vertexIndices);
    // Corners on a straight side go before convexity is judged, since their turn is close to 0 and
    // would fail that test. In (0,0) (1,0) (2,0) (2,2) (0,2) the corner (1,0) has a dot product of
    // 1 and is removed; the right angles give 0 and stay.
    count = RemoveCorners(vertexIndices, count, false, [&](int32_t before, int32_t corner, int32_t after) {
        return UnitEdge(Vertex(before), Vertex(corner)).Dot(UnitEdge(Vertex(corner), Vertex(after))) > kStraightTurn;
    });
    if (count < 3)
        return 0;
    ktVector4d normal = FanNormal(count, vertexIndices);
    // A sum this short belongs to a polygon with next to no area, or to one whose halves cancel,
    // such as a figure eight. It offers no direction to judge convexity by, so the test has to
    // come before Normalize.
    if (normal.LengthSquared() < kTinyCross2)
        return 0;
    normal = normal.Normalize();

    bool convex = true;
    for (int i = 0; i < count && convex; i++)
    {
        const ktVector4d& before = Vertex(vertexIndices[(i + count - 1) % count]);
        const ktVector4d& corner = Vertex(vertexIndices[i]);
        const ktVector4d& after = Vertex(vertexIndices[(i + 1) % count]);
        // The triple product is the sine of the turn about the normal. A square gives 1 at each
        // corner and stays whole; an L shape has one corner at -1, which sends it to the
        // partition.
        convex = normal.Dot(UnitEdge(before, corner).Cross(UnitEdge(corner, after))) >= kConvexTurn;
    }
    if (convex)
    {
        for (int i = 0; i < count; i++)
            mPieceIndices.Push(vertexIndices[i]);
        mPieceSizes.Push(count);
        return mPieceSizes.GetCount();
    }

    // The partition works on the polygon's own corners, numbered from 0: its work arrays follow
    // the largest vertex index, which in a long build would be the whole soup.
    mLocalVertices.Clear();
    mLocalIndices.Clear();
    for (int i = 0; i < count; i++)
    {
        if (!mLocalVertices.Push(Vertex(vertexIndices[i])) || !mLocalIndices.Push(i))
            return 0;
    }
    mPartitionGraph.RemoveAllEdges();
    mLeftoverGraph.RemoveAllEdges();
    if (!mPartitionGraph.AddFace(count, mLocalIndices.GetData()))
        return 0;
    mPartitionGraph.EndFace();
    mPartitionGraph.MergeIntoConvexFaces(&mLocalVertices.GetData()[0].x, kStride, &mLeftoverGraph);
    // What the partition could not cut is kept as it is rather than lost from the surface.
    auto writePiece = [&](int corners, const int32_t* loop) {
        for (int i = 0; i < corners; i++)
            mPieceIndices.Push(vertexIndices[loop[i]]);
        mPieceSizes.Push(corners);
    };
    mPartitionGraph.ForEachFaceLoop(mLoopCorners, writePiece);
    mLeftoverGraph.ForEachFaceLoop(mLoopCorners, writePiece);
    mPartitionGraph.RemoveAllEdges();
    mLeftoverGraph.RemoveAllEdges();
    return mPieceSizes.GetCount();
}

int ktFaceSoupBuilder::CleanFace(int count, int32_t* ioIndices)
{
    if (count == 3)
        return IsDegenerateTriangle(ioIndices) ? 0 : 3;
    count = RemoveRepeatsAndCoincident(count, ioIndices);
    if (count < 3)
        return 0;
    const ktVector4d fan = FanNormal(count, ioIndices);
    // The 1e-20 lets a polygon without area through with a zero normal instead of a division by
    // zero. The turn test below then reads 0 at each corner, which is under kConvexTurn, so
    // corners go until two are left and the face is dropped.
    const ktVector4d normal = fan * (1.0 / std::sqrt(fan.LengthSquared() + 1e-20));

    // After a removal the walk steps back to the predecessor, whose outgoing edge changed; a full
    // turn without removal ends it, as a restart from the first corner would.
    count = RemoveCorners(ioIndices, count, true, [&](int32_t before, int32_t corner, int32_t after) {
        const ktVector4d d1 = UnitEdge(Vertex(before), Vertex(corner));
        const ktVector4d d2 = UnitEdge(Vertex(corner), Vertex(after));
        // Reflex corners are removed along with straight ones, so what is left of a dented outline
        // is convex. The normal stays that of the loop before any removal.
        return d1.Dot(d2) > kStraightTurn || normal.Dot(d1.Cross(d2)) < kConvexTurn;
    });
    if (count < 3)
        return 0;

    // The corner whose edges are closest to perpendicular becomes the second vertex.
    double best = 2.0;
    int chosen = 1;
    for (int k = 1; k <= count; k++)
    {
        // The walk visits 1, 2, up to count - 1 and then 0. As a later corner must be strictly
        // better to win, a rectangle keeps corner 1 as its second vertex and is not rotated.
        const int i = k % count;
        const ktVector4d& before = Vertex(ioIndices[(i + count - 1) % count]);
        const ktVector4d& corner = Vertex(ioIndices[i]);
        const ktVector4d& after = Vertex(ioIndices[(i + 1) % count]);
        const double measure = std::fabs(UnitEdge(before, corner).Dot(UnitEdge(corner, after)));
        if (measure < best)
        {
            best = measure;
            chosen = i;
        }
    }
    // The rotation brings the predecessor of the chosen corner to the front and keeps the winding.
    // With 5 corners and chosen 3 it starts at index 2; with chosen 0 it starts at index 4.
    std::rotate(ioIndices, ioIndices + (chosen + count - 1) % count, ioIndices + count);
    return count;
}

void ktFaceSoupBuilder::PackFaces()
{
    if (mFaceCount == 0)
        return;
    WeldVertices(kPackWeld);
    int32_t* indices = mIndices.GetData();
    int read = 0;
    int write = 0;
    int kept = 0;
    // Faces are compacted in place. A cleaned face is no longer than before, so write stays at or
    // behind read and overwrites only entries already copied out; the attribute is fetched first
    // for that reason.
    for (int f = 0; f < mFaceCount; f++)
    {
        const int size = mFaceSizes.GetData()[f];
        const int32_t attribute = indices[read + size - 1];
        mFaceIndices.Clear();
        for (int i = 0; i + 1 < size; i++)
            mFaceIndices.Push(indices[read + i]);
        read += size;
        const int count = mFaceIndices.GetCount() == size - 1 ? CleanFace(size - 1, mFaceIndices.GetData()) : 0;
        if (count == 0)
            continue;
        for (int i = 0; i < count; i++)
            indices[write + i] = mFaceIndices[i];
        indices[write + count] = attribute;
        write += count + 1;
        mFaceSizes.GetData()[kept++] = count + 1;
    }
    mFaceCount = kept;
    mIndexCount = write;
}

void ktFaceSoupBuilder::AddFaceFrom(const ktFaceSoupBuilder& source, int count, const int32_t* vertexIndices, int32_t attribute)
{
    // Past the corner limit a convex face is cut into fans from its first corner, each convex.
    if (count > kMaxFaceVertices)
    {
        // Neighbouring chunks share a corner so that no triangle between them is lost. With a
        // limit of 6, a face of 10 corners becomes 0,1..5 and 0,5..9. Each chunk is within the
        // limit, so the recursion goes one level deep.
        for (int start = 1; start + 1 < count; start += kMaxFaceVertices - 2)
        {
            const int end = std::min(count, start + kMaxFaceVertices - 1);
            int32_t chunk[kMaxFaceVertices];
            chunk[0] = vertexIndices[0];
            for (int i = start; i < end; i++)
                chunk[i - start + 1] = vertexIndices[i];
            AddFaceFrom(source, end - start + 1, chunk, attribute);
        }
        return;
    }
    mFloatVertices.Clear();
    mSequence.Clear();
    for (int i = 0; i < count; i++)
    {
        if (!mFloatVertices.Push(source.Vertex(vertexIndices[i]).ToFloat()) || !mSequence.Push(i))
            return;
    }
    // The face brings its own copies of its corners, numbered from 0 by mSequence. Neighbours
    // added this way share no vertices until a later weld joins them.
    AddFaces(&mFloatVertices.GetData()[0].x, count, int(sizeof(ktVector)), 1, &count, mSequence.GetData(), &attribute, ktIdentityMatrix());
}

void ktFaceSoupBuilder::EndBuild(bool optimize)
{
    if (optimize && mFaceCount > 0)
    {
        ktFaceSoupBuilder source(*this);
        ktScratchArray<FaceRef> faces;
        // Reset comes only after this reservation has succeeded, so without memory for the list
        // the soup keeps its faces and is merely not optimised.
        if (faces.Reserve(source.mFaceCount))
        {
            int start = 0;
            for (int f = 0; f < source.mFaceCount; f++)
            {
                const int size = source.mFaceSizes.GetData()[f];
                faces.Push(FaceRef{source.mIndices.GetData()[start + size - 1], f, start, size - 1});
                start += size;
            }
            // Attributes in ascending order, each group's faces in their order of insertion.
            std::sort(faces.GetData(), faces.GetData() + faces.GetCount(), [](const FaceRef& a, const FaceRef& b) {
                // std::sort may reorder equal elements; comparing the insertion order as well
                // leaves no two faces equal and makes the result repeatable.
                return a.mAttribute != b.mAttribute ? a.mAttribute < b.mAttribute : a.mOrder < b.mOrder;
            });
            Reset();
            for (int first = 0; first < faces.GetCount();)
            {
                int last = first + 1;
                while (last < faces.GetCount() && faces[last].mAttribute == faces[first].mAttribute)
                    last++;
                OptimizeGroup(faces.GetData() + first, last - first, source);
                first = last;
            }
        }
    }
    PackFaces();

    mNormalCount = 0;
    if (mFaceCount == 0 || !mNormals.Reserve(mFaceCount - 1) || !mFaceNormalIndices.Reserve(mFaceCount - 1))
        return;
    const int32_t* face = mIndices.GetData();
    for (int f = 0; f < mFaceCount; f++)
    {
        const int size = mFaceSizes.GetData()[f];
        mNormals.GetData()[f] = FanNormal(size - 1, face).Normalize();
        face += size;
    }
    ktScratchArray<int> map;
    const int unique = map.Reserve(mFaceCount) ? ktWeldVertices(&mNormals.GetData()[0].x, kStride, 3, mFaceCount, map.GetData(), kNormalWeld) : 0;
    // Coplanar faces share one normal after the weld. If it fails, mNormals still holds one entry
    // per face in face order, so f itself is the right index.
    for (int f = 0; f < mFaceCount; f++)
        mFaceNormalIndices.GetData()[f] = unique > 0 ? map[f] : f;
    mNormalCount = unique > 0 ? unique : mFaceCount;
}

void ktFaceSoupBuilder::OptimizeGroup(FaceRef* faces, int count, const ktFaceSoupBuilder& source)
{
    struct Range
    {
        int mStart;
        int mCount;
    };
    ktScratchArray<Range> ranges;
    ranges.Push(Range{0, count});
    ktScratchArray<ktVector4d> centres;
    while (!ranges.IsEmpty())
    {
        const Range range = ranges.Pop();
        FaceRef* part = faces + range.mStart;
        if (range.mCount <= kMaxPartFaces)
        {
            ProcessPart(part, range.mCount, source);
            continue;
        }
        centres.Clear();
        ktVector4d sum(0.0, 0.0, 0.0, 0.0);
        ktVector4d sum2(0.0, 0.0, 0.0, 0.0);
        for (int f = 0; f < range.mCount; f++)
        {
            const int32_t* corners = source.mIndices.GetData() + part[f].mStart;
            ktVector4d low = source.Vertex(corners[0]);
            ktVector4d high = low;
            for (int i = 1; i < part[f].mCount; i++)
            {
                const ktVector4d& v = source.Vertex(corners[i]);
                for (int axis = 0; axis < 3; axis++)
                {
                    low[axis] = std::fmin(low[axis], v[axis]);
                    high[axis] = std::fmax(high[axis], v[axis]);
                }
            }
            const ktVector4d centre = (low + high) * 0.5;
            centres.Push(centre);
            sum += centre;
            sum2 += centre.MultiplyComponents(centre);
        }
        int axis = 0;
        double spread = -1.0;
        for (int a = 0; a < 3; a++)
        {
            // This is the variance times the square of the count, enough to compare axes without
            // dividing. Centres at 0, 2 and 4 give 3 * 20 - 6 * 6 = 24.
            const double value = double(range.mCount) * sum2[a] - sum[a] * sum[a];
            if (value > spread)
            {
                spread = value;
                axis = a;
            }
        }
        const double split = sum[axis] / double(range.mCount);
        // One corner past the split is enough, so faces that straddle it go to the back and the
        // front holds only faces lying wholly on the low side.
        auto beyond = [&](const FaceRef& face) {
            const int32_t* corners = source.mIndices.GetData() + face.mStart;
            for (int i = 0; i < face.mCount; i++)
            {
                if (source.Vertex(corners[i])[axis] > split)
                    return true;
            }
            return false;
        };
        int front = 0;
        for (int back = range.mCount - 1; front <= back;)
        {
            if (beyond(part[front]))
                std::swap(part[front], part[back--]);
            else
                front++;
        }
        // A split that leaves one side empty would come back unchanged for ever: halve it instead.
        if (front == 0 || front == range.mCount)
            front = range.mCount / 2;
        // Both parts hold at least one face and are smaller than the range, so the loop ends. The
        // parts do not overlap, and reordering one leaves the other intact.
        ranges.Push(Range{range.mStart, front});
        ranges.Push(Range{range.mStart + front, range.mCount - front});
    }
}

void ktFaceSoupBuilder::ProcessPart(const FaceRef* faces, int count, const ktFaceSoupBuilder& source)
{
    ktFaceSoupBuilder part(mAllocator);
    for (int f = 0; f < count; f++)
        part.AddFaceFrom(source, faces[f].mCount, source.mIndices.GetData() + faces[f].mStart, faces[f].mAttribute);
    part.MergeCoplanarFaces();
    const int32_t* face = part.mIndices.GetData();
    for (int f = 0; f < part.mFaceCount; f++)
    {
        const int size = part.mFaceSizes.GetData()[f];
        AddFaceFrom(part, size - 1, face, face[size - 1]);
        face += size;
    }
}

void ktFaceSoupBuilder::MergeCoplanarFaces()
{
    // The weld inside PackFaces has to come first: faces were added with separate copies of their
    // corners, and the edge graph can join neighbours only where they name the same vertices.
    PackFaces();
    if (mFaceCount == 0)
        return;
    const ktFaceSoupBuilder source(*this);
    Reset();
    // The first face's attribute is given to all merged faces, so the builder must hold faces of a
    // single attribute, as the groups made by EndBuild do.
    const int32_t attribute = source.mIndices.GetData()[source.mFaceSizes.GetData()[0] - 1];

    ktEdgeGraph merge(mAllocator);
    ktEdgeGraph leftover(mAllocator);
    ktScratchArray<int32_t> setAside;
    const int32_t* face = source.mIndices.GetData();
    for (int f = 0; f < source.mFaceCount; f++)
    {
        const int size = source.mFaceSizes.GetData()[f];
        if (!merge.AddFace(size - 1, face))
        {
            setAside.Push(int32_t(face - source.mIndices.GetData()));
            // A face the graph refuses is noted as a pair, its start in the index array and its
            // corner count, and is added back unmerged at the end.
            setAside.Push(size - 1);
        }
        face += size;
    }
    merge.EndFace();
    merge.MergeIntoConvexFaces(&source.mVertices.GetData()[0].x, kStride, &leftover);

    ktScratchArray<int32_t> corners;
    auto readd = [&](int cornerCount, const int32_t* loop) { AddFaceFrom(source, cornerCount, loop, attribute); };
    merge.ForEachFaceLoop(corners, readd);
    leftover.ForEachFaceLoop(corners, readd);
    for (int i = 0; i + 1 < setAside.GetCount(); i += 2)
        AddFaceFrom(source, setAside[i + 1], source.mIndices.GetData() + setAside[i], attribute);
    PackFaces();
}
