#include "core/ktHull4d.h"

#include "core/ktExactFloat.h"
#include "core/ktMaxHeap.h"
#include "core/ktPredicates.h"

#include <algorithm>
#include <cmath>

namespace
{
// Start simplex thresholds, relative to the diagonal D of the x, y and z of the cloud itself:
// v1 farther than 1e-2 D from v0, v2 farther than 1e-3 D from v0 and off the line through them
// (the cosine of the angle at v0 below 0.9, or below 0.999 for the best of all), and v3 off their
// plane by |n . (v3 - v0)| > 1e-4 D^3 with n unnormalised. The lifted w of a Delaunay build grows
// with the square of the distance from the origin, so measuring with it would make a cloud far
// from the origin look flat; and every test compares like powers of D, so a cloud's scale does
// not change the simplex it gets.
constexpr double kSeparation = 1e-4;
constexpr double kNearby = 1e-6;
constexpr double kGoodAngle = 0.9;
constexpr double kPoorAngle = 0.999;
constexpr double kFlatness = 1e-4;

// A hyperplane normal with a squared length at most this has no direction.
constexpr double kFlatNormal = 1e-38;

// The single point search keeps its best-first heap in a fixed buffer: when it is full, the
// entries at the end of the heap array (leaves of the heap, so the order holds) are dropped.
constexpr int kSearchHeapSize = 1024;
constexpr int kSearchHeapDrop = 127;
// A face whose hyperplane the point lies this far above is taken without the exact test.
constexpr double kClearlyVisible = 1e-5;

double Dot4(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

bool IsFinite(const double* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}

/// True when the two triangles hold the same indices in reversed cyclic order.
bool IsReversed(const int* a, const int* b)
{
    for (int k = 0; k < 3; k++)
        if (a[0] == b[k] && a[1] == b[(k + 2) % 3] && a[2] == b[(k + 1) % 3])
            return true;
    return false;
}

/// Links every open facet of one face to the open facet of the other that holds its triangle reversed.
void LinkMatching(ktHull4dFaceNode* first, ktHull4dFaceNode* second)
{
    for (ktHull4dFacet& a : first->GetValue().mFacets)
    {
        if (a.mNeighbour)
            continue;
        for (ktHull4dFacet& b : second->GetValue().mFacets)
            if (!b.mNeighbour && IsReversed(a.mIndex, b.mIndex))
            {
                a.mNeighbour = second;
                b.mNeighbour = first;
                break;
            }
    }
}

/// The determinant of four rows of four exact numbers, each row (a, b, c, 1).
ktExactFloat ExactColumns(const ktExactFloat (&a)[4], const ktExactFloat (&b)[4], const ktExactFloat (&c)[4])
{
    ktExactFloat matrix[16];
    for (int row = 0; row < 4; row++)
    {
        matrix[4 * row + 0] = a[row];
        matrix[4 * row + 1] = b[row];
        matrix[4 * row + 2] = c[row];
        matrix[4 * row + 3] = ktExactOne;
    }
    return ktExactDeterminant4x4(matrix);
}
} // namespace

ktVector4d ktHull4dFace::CircumCentre(const ktHullPoint* vertices) const
{
    ktExactFloat x[4], y[4], z[4], w[4];
    for (int k = 0; k < 4; k++)
    {
        const ktVector4d& p = vertices[mFacets[0].mIndex[k]].mPoint;
        x[k] = ktExactFloat(p.x);
        y[k] = ktExactFloat(p.y);
        z[k] = ktExactFloat(p.z);
        w[k] = ktExactFloat(p.w);
    }
    const double twiceVolume = 2.0 * ExactColumns(x, y, z).ToDouble();
    return ktVector4d(ExactColumns(w, y, z).ToDouble() / twiceVolume, -ExactColumns(w, x, z).ToDouble() / twiceVolume,
                      ExactColumns(w, x, y).ToDouble() / twiceVolume, 0.0);
}

/// The faces that may still see an outside point; new faces go in front, and the build works
/// from the front. Each face knows its entry, so a face that goes leaves the list at once.
struct ktHull4d::WorkList : ktList<ktHull4dFaceNode*>
{
    WorkList() : ktList<ktHull4dFaceNode*>(ktMemoryAllocator::GetGlobal()) {}
    ~WorkList() override
    {
        for (Node* entry = GetFirst(); entry; entry = entry->GetNext())
            entry->GetValue()->GetValue().mWorkEntry = nullptr;
    }
    bool Add(ktHull4dFaceNode* face)
    {
        face->GetValue().mWorkEntry = AddAtTop(face);
        return face->GetValue().mWorkEntry != nullptr;
    }
    void Take(ktHull4dFaceNode* face)
    {
        if (Node* entry = face->GetValue().mWorkEntry)
            Remove(entry);
        face->GetValue().mWorkEntry = nullptr;
    }
    ktHull4dFaceNode* Front() const { return GetFirst() ? GetFirst()->GetValue() : nullptr; }
};

ktHull4d::ktHull4d(ktMemoryAllocator* allocator) : ktList<ktHull4dFace>(allocator), mVertices(allocator, 1024, 32) {}

void ktHull4d::Build(const double* points, int count, double tolerance)
{
    // The build relies on 53-bit double arithmetic, which SSE2 always gives on x86-64; there is
    // no precision mode to set or restore.
    Clear();
    if (!points || count < 4)
        return;
    ktHullPoint* records = static_cast<ktHullPoint*>(ktGlobalAllocate(size_t(count) * sizeof(ktHullPoint)));
    if (!records)
        return;
    {
        ktHullPointTree4d tree;
        const int distinct = PrepareVertices(records, points, count, tree);
        if (mVertexCount > 3 && !Grow(records, distinct, tree, tolerance))
            Clear();
    }
    ktGlobalDeallocate(records);
}

ktHull4dFaceNode* ktHull4d::NewFace(int i0, int i1, int i2, int i3)
{
    ktHull4dFace face = {};
    const int facets[4][4] = {{i0, i1, i2, i3}, {i3, i0, i2, i1}, {i3, i2, i1, i0}, {i3, i1, i0, i2}};
    for (int k = 0; k < 4; k++)
        for (int j = 0; j < 4; j++)
            face.mFacets[k].mIndex[j] = facets[k][j];
    return Append(face);
}

bool ktHull4d::AppendVertex(const ktHullPoint& record)
{
    mVertices.At(mVertexCount) = record;
    if (mVertices.HasFailed())
        return false;
    mVertexCount++;
    return true;
}

double ktHull4d::Orientation(const ktHull4dFace& face, const double* point) const
{
    const ktHullPoint* vertices = mVertices.GetData();
    const int* index = face.mFacets[0].mIndex;
    return ktRobustDeterminant4x4(&vertices[index[0]].mPoint.x, &vertices[index[1]].mPoint.x, &vertices[index[2]].mPoint.x,
                                  &vertices[index[3]].mPoint.x, point);
}

void ktHull4d::Plane(const ktHull4dFace& face, double* outNormal, double& outOffset) const
{
    // Component j of the normal is the orientation determinant with the unit vector j in place
    // of q - v0, so n . (q - v0) is that determinant and the signs agree.
    const ktHullPoint* vertices = mVertices.GetData();
    const int* index = face.mFacets[0].mIndex;
    const double* v0 = &vertices[index[0]].mPoint.x;
    double matrix[16];
    for (int row = 0; row < 3; row++)
        for (int k = 0; k < 4; k++)
            matrix[4 * row + k] = (&vertices[index[row + 1]].mPoint.x)[k] - v0[k];
    double lengthSquared = 0.0;
    for (int j = 0; j < 4; j++)
    {
        for (int k = 0; k < 4; k++)
            matrix[12 + k] = k == j ? 1.0 : 0.0;
        double error;
        outNormal[j] = ktDeterminant4x4(matrix, &error);
        lengthSquared += outNormal[j] * outNormal[j];
    }
    if (!(lengthSquared > kFlatNormal))
    {
        for (int j = 0; j < 4; j++)
            outNormal[j] = 0.0;
        outOffset = 0.0;
        return;
    }
    const double scale = 1.0 / std::sqrt(lengthSquared);
    for (int j = 0; j < 4; j++)
        outNormal[j] *= scale;
    outOffset = -Dot4(outNormal, v0);
}

int ktHull4d::PrepareVertices(ktHullPoint* records, const double* points, int count, ktHullPointTree4d& tree)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
    {
        const double* p = points + size_t(i) * 4;
        if (IsFinite(p))
            records[kept++] = {ktVector4d(p[0], p[1], p[2], p[3]), i, 0};
    }
    const int distinct = ktHullPointTree4d::SortAndMerge(records, kept);
    mVertexCount = 0;
    if (distinct < 4 || !tree.Build(records, distinct))
        return distinct;
    ktVector4d boxSize = tree.GetBoxMax() - tree.GetBoxMin();
    boxSize.w = tree.GetBoxMax().w - tree.GetBoxMin().w;
    mDiagonal = std::sqrt(boxSize.Dot4(boxSize));

    ktVector4d low = records[0].mPoint, high = low;
    for (int i = 1; i < distinct; i++)
        for (int k = 0; k < 3; k++)
        {
            low[k] = std::min(low[k], records[i].mPoint[k]);
            high[k] = std::max(high[k], records[i].mPoint[k]);
        }
    const double size = (high - low).Length();
    const double d2 = size * size;

    ktVector4d directions[32];
    ktHullDirections(directions);
    auto take = [&](int index) {
        records[index].mUsed = 1;
        return AppendVertex(records[index]);
    };
    auto fail = [&]() {
        mVertexCount = 0;
        return distinct;
    };
    const int i0 = tree.Support(directions[0]);
    if (i0 < 0 || !take(i0))
        return fail();
    const ktVector4d v0 = records[i0].mPoint;

    int i1 = -1;
    for (int k = 1; k < 32 && i1 < 0; k++)
    {
        const int candidate = tree.Support(directions[k]);
        if (candidate >= 0 && (records[candidate].mPoint - v0).LengthSquared() > kSeparation * d2)
            i1 = candidate;
    }
    if (i1 < 0 || !take(i1))
        return fail();
    const ktVector4d e1 = records[i1].mPoint - v0;

    int i2 = -1;
    int best = -1;
    double bestCosine = HUGE_VAL;
    for (int k = 2; k < 32 && i2 < 0; k++)
    {
        const int candidate = tree.Support(directions[k]);
        if (candidate < 0)
            continue;
        const ktVector4d e = records[candidate].mPoint - v0;
        if (!(e.LengthSquared() > kNearby * d2))
            continue;
        const double cosine = std::fabs(e.Dot(e1)) / std::sqrt(e.LengthSquared() * e1.LengthSquared());
        if (cosine < kGoodAngle)
            i2 = candidate;
        else if (cosine < bestCosine)
        {
            bestCosine = cosine;
            best = candidate;
        }
    }
    if (i2 < 0 && best >= 0 && bestCosine < kPoorAngle)
        i2 = best;
    if (i2 < 0 || !take(i2))
        return fail();
    const ktVector4d normal = e1.Cross(records[i2].mPoint - v0);

    int i3 = -1;
    for (int k = 3; k < 32 && i3 < 0; k++)
    {
        const int candidate = tree.Support(directions[k]);
        if (candidate >= 0 && std::fabs(normal.Dot(records[candidate].mPoint - v0)) > kFlatness * d2 * size)
            i3 = candidate;
    }
    if (i3 < 0 || !take(i3))
        return fail();
    return distinct;
}

bool ktHull4d::Grow(ktHullPoint* records, int distinctCount, ktHullPointTree4d& tree, double tolerance)
{
    // The start is one tetrahedron in both orientations, a flat hull that every point off its
    // hyperplane sees from one side.
    ktHull4dFaceNode* a = NewFace(0, 1, 2, 3);
    ktHull4dFaceNode* b = NewFace(0, 1, 3, 2);
    if (!a || !b)
        return false;
    LinkMatching(a, b);
    mGeneration = 1;
    WorkList work;
    if (!work.Add(b) || !work.Add(a))
        return false;

    const double threshold = std::fabs(tolerance) * mDiagonal;
    int pointsLeft = distinctCount - 4;
    while (pointsLeft > 0 && work.Front())
    {
        ktHull4dFaceNode* f = work.Front();
        double normal[4], offset;
        Plane(f->GetValue(), normal, offset);
        const ktVector4d direction(normal[0], normal[1], normal[2], normal[3]);
        const int q = tree.Support(direction);
        const double* p = q >= 0 ? &records[q].mPoint.x : nullptr;
        if (!p || !(Dot4(normal, p) + offset > threshold) || !(Orientation(f->GetValue(), p) > 0.0))
        {
            work.Take(f);
            continue;
        }
        records[q].mUsed = 1;
        const int i = mVertexCount;
        if (!AppendVertex(records[q]) || !InsertFromFace(i, f, &work))
            return false;
        pointsLeft--;
    }
    return true;
}

bool ktHull4d::InsertFromFace(int i, ktHull4dFaceNode* f, WorkList* work)
{
    const int generation = NextGeneration();
    const double* point = &mVertices.GetData()[i].mPoint.x;

    // The faces the point sees form one region around f; faces it does not see keep their mark
    // and may be reached again from another side.
    mVisible.Clear();
    mStack.Clear();
    for (ktHull4dFaceNode* node = f; node; node = mStack.IsEmpty() ? nullptr : mStack.Pop())
    {
        ktHull4dFace& face = node->GetValue();
        if (face.mMark == generation || !(Orientation(face, point) > 0.0))
            continue;
        face.mMark = generation;
        if (!mVisible.Push(node))
            return false;
        for (const ktHull4dFacet& facet : face.mFacets)
            if (facet.mNeighbour && facet.mNeighbour->GetValue().mMark != generation && !mStack.Push(facet.mNeighbour))
                return false;
    }

    // The horizon faces, each once, in the order of their addresses.
    mHorizon.Clear();
    for (int v = 0; v < mVisible.GetCount(); v++)
        for (ktHull4dFacet& facet : mVisible[v]->GetValue().mFacets)
        {
            if (facet.mNeighbour && facet.mNeighbour->GetValue().mMark != generation && !mHorizon.Push(facet.mNeighbour))
                return false;
            facet.mNeighbour = nullptr;
        }
    ktHull4dFaceNode** horizon = mHorizon.GetData();
    std::sort(horizon, horizon + mHorizon.GetCount());
    const int horizonCount = int(std::unique(horizon, horizon + mHorizon.GetCount()) - horizon);

    mNewFaces.Clear();
    for (int h = 0; h < horizonCount; h++)
        for (ktHull4dFacet& facet : horizon[h]->GetValue().mFacets)
        {
            if (!facet.mNeighbour || facet.mNeighbour->GetValue().mMark != generation)
                continue;
            ktHull4dFaceNode* added = NewFace(i, facet.mIndex[0], facet.mIndex[1], facet.mIndex[2]);
            if (!added || !mNewFaces.Push(added))
                return false;
            added->GetValue().mFacets[2].mNeighbour = horizon[h];
            facet.mNeighbour = added;
            if (work && !work->Add(added))
                return false;
        }
    for (int j = 0; j < mNewFaces.GetCount(); j++)
        for (int k = j + 1; k < mNewFaces.GetCount(); k++)
            LinkMatching(mNewFaces[j], mNewFaces[k]);
    // The cone closes when the side tests agree; an open facet would leave the hull with a hole.
    for (int j = 0; j < mNewFaces.GetCount(); j++)
        for (const ktHull4dFacet& facet : mNewFaces[j]->GetValue().mFacets)
            if (!facet.mNeighbour)
                return false;

    for (int v = 0; v < mVisible.GetCount(); v++)
    {
        if (work)
            work->Take(mVisible[v]);
        RemoveFace(mVisible[v]);
    }
    return true;
}

int ktHull4d::InsertPoint(const double* point)
{
    if (!GetFirst() || !IsFinite(point))
        return -1;

    // Best-first over the faces by the point's height above them, from the first face.
    const int generation = NextGeneration();
    ktMaxHeap<ktHull4dFaceNode*>::Entry buffer[kSearchHeapSize];
    ktMaxHeap<ktHull4dFaceNode*> heap(buffer, kSearchHeapSize);
    auto height = [&](const ktHull4dFace& face) {
        double normal[4], offset;
        Plane(face, normal, offset);
        return Dot4(normal, point) + offset;
    };
    ktHull4dFaceNode* seen = nullptr;
    GetFirst()->GetValue().mMark = generation;
    heap.Push(GetFirst(), height(GetFirst()->GetValue()));
    while (heap.GetCount() && !seen)
    {
        ktHull4dFaceNode* node = heap.GetTop().mValue;
        // The exact test guards the insertion against a height that rounding lifted.
        if (heap.GetTop().mKey > kClearlyVisible && Orientation(node->GetValue(), point) > 0.0)
        {
            seen = node;
            break;
        }
        heap.Pop();
        for (const ktHull4dFacet& facet : node->GetValue().mFacets)
        {
            ktHull4dFaceNode* neighbour = facet.mNeighbour;
            if (!neighbour || neighbour->GetValue().mMark == generation)
                continue;
            neighbour->GetValue().mMark = generation;
            if (heap.GetCount() >= kSearchHeapSize - 1)
                for (int k = 0; k < kSearchHeapDrop; k++)
                    heap.Remove(heap.GetCount() - 1);
            heap.Push(neighbour, height(neighbour->GetValue()));
        }
    }
    for (ktHull4dFaceNode* node = GetFirst(); node && !seen; node = node->GetNext())
        if (Orientation(node->GetValue(), point) > 0.0)
            seen = node;
    if (!seen)
        return -1;

    const int i = mVertexCount;
    if (!AppendVertex({ktVector4d(point[0], point[1], point[2], point[3]), i, 0}) || !InsertFromFace(i, seen, nullptr))
    {
        Clear();
        return -1;
    }
    return i;
}
