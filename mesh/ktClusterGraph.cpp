/*
 * Groups the faces of a mesh into clusters by greedy pairwise merging, then replaces the groups by
 * convex hulls. The constructor gives faces an id, a cluster and a one-face tree item, and links
 * neighbours through shared edges and rays cast across the inside. InitialCosts prices
 * neighbouring pairs into a heap; MergeAll pops them cheapest first, reprices the survivor's pairs
 * after a merge, and has Split cut the merge tree into the pieces that MakeOutput turns into
 * hulls. The calls need that order and the same mesh, because clusters and items point at its
 * half-edges. A merge leaves outdated candidates in the heap with their clusters nulled, to be
 * skipped when popped.
 */
#include "mesh/ktClusterGraph.h"

#include "core/ktFaceSoupBuilder.h"
#include "core/ktMatrix.h"
#include "core/ktRaySegment.h"
#include "mesh/ktMesh.h"

#include <algorithm>
#include <cmath>

namespace
{
// Relative to the mesh's box diagonal: corners this close to a plane count as on it.
constexpr double kFlatTolerance = 9.999999747378752e-06;
// Depths below this count as none, so nearly convex groups merge on shape alone.
constexpr double kMinConcavity = 0.0010000000474974513;
// Applied to the pair's share of all faces: 2 faces of 100 add 0.2, as much as a concavity of
// 0.002 does.
constexpr double kFaceCountWeight = 10.000000149011612;
// 4 pi in single precision: the shape term is 1 for a disc.
constexpr double kFourPi = 12.566368103027344;
// Concavity is a length in mesh units, while the face share and the shape term do not change with
// scale, so the balance between them depends on the mesh's size.
constexpr double kConcavityWeight = 100.0;
constexpr int kHeapReserve = 2048;
// Out-of-date candidates are dropped when fewer heap slots than this are free.
constexpr int kHeapSlack = 20;
// Faces go into the inside-ray soup in fans of at most this many corners.
constexpr int kMaxSoupCorners = 64;
// A tested triangle whose doubled area squared passes this is also tested in four pieces.
constexpr double kSplitCross2 = 0.0078125;
// Room for the triangle itself and its four quarters.
constexpr int kConcavitySlots = 5;
constexpr double kFirstJoin = 10000.0;
// A merge no more concave than both of its parts (within this) folds them into one leaf.
constexpr double kCollapseMargin = 9.999999747378752e-06;
// Bytes from one point to the next, used for the mesh's vertex array and for mHullPoints alike, so
// both element types have to keep this size.
constexpr int kVertexStride = 32;
constexpr double kOutputWeldTolerance = 9.999999747378752e-06;

ktVector4d PositionOf(const ktMesh& mesh, const ktEdge* corner)
{
    const ktMeshVertex& vertex = mesh.GetVertices()[corner->mOrigin];
    return ktVector4d(vertex.mX, vertex.mY, vertex.mZ, 0.0);
}

/// Calls visit with every half-edge of the loop, starting at the given one.
template <class Visit>
void ForEachCorner(ktEdge* first, Visit visit)
{
    // An open chain ends at a null mNext, a closed loop at its start. The link is read after the
    // visit, so visit must not change it.
    ktEdge* corner = first;
    do
    {
        visit(corner);
        corner = corner->mNext;
    } while (corner && corner != first);
}

/// Calls visit with the fan triangles (first corner, i, i + 1) of a loop.
template <class Visit>
void ForEachFanTriangle(const ktMesh& mesh, ktEdge* first, Visit visit)
{
    ktVector4d triangle[3];
    triangle[0] = PositionOf(mesh, first);
    ktEdge* corner = first->mNext;
    if (!corner)
        return;
    // A loop of n corners gives n - 2 triangles: five corners give (0,1,2), (0,2,3) and (0,3,4).
    // Two corners give none.
    for (ktEdge* next = corner->mNext; next && next != first; corner = next, next = next->mNext)
    {
        triangle[1] = PositionOf(mesh, corner);
        triangle[2] = PositionOf(mesh, next);
        visit(triangle);
    }
}

/// The four triangles the edge midpoints cut a triangle into, the middle one last.
void Quarter(const ktVector4d* t, ktVector4d (&outQuarters)[4][3])
{
    const ktVector4d m01 = (t[0] + t[1]) * 0.5, m12 = (t[1] + t[2]) * 0.5, m20 = (t[2] + t[0]) * 0.5;
    // All four keep the winding of the original, so its normal holds for them too.
    const ktVector4d quarters[4][3] = {{t[0], m01, m20}, {m01, t[1], m12}, {m20, m12, t[2]}, {m01, m12, m20}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            outQuarters[i][k] = quarters[i][k];
}

// State of one inside ray: the face it starts from, which must not count as a hit, and the nearest
// hit so far. Ids start at 1, so mHitId 0 means nothing was hit.
struct InsideRay
{
    const ktRaySegment* mRay;
    int32_t mOwnId;
    int32_t mHitId;
    float mBest;
};

// Keeps the nearest hit of one ray. After its count vertex indices, a face record holds the
// cluster id given as attribute in AddInsideFaces, then the index of the normal, which lies in the
// same array of three-float entries.
float InsideRayHit(void* context, const float* vertices, int, const int32_t* face, int count)
{
    InsideRay& ray = *static_cast<InsideRay*>(context);
    if (face[count] == ray.mOwnId)
        return kRayMiss;
    const ktVector normal(&vertices[3 * size_t(face[count + 1])], 0.0f);
    const float t = ray.mRay->HitPolygon(normal, vertices, 12, face, count);
    if (t < ray.mBest)
    {
        ray.mBest = t;
        ray.mHitId = face[count];
    }
    return t;
}

ktVector ToFloat(const ktVector4d& p)
{
    return ktVector(float(p.x), float(p.y), float(p.z), 0.0f);
}
}

ktListNode<ktClusterNeighbour>* ktClusterNode::FindNeighbour(const ktClusterNode* other) const
{
    for (ktListNode<ktClusterNeighbour>* record = mNeighbours.GetFirst(); record; record = record->GetNext())
        if (record->GetValue().mCluster == other)
            return record;
    return nullptr;
}

// ---- construction ----

int ktClusterGraph::PolygonizeAndCount(ktMesh& mesh)
{
    // Called from the initializer list, so that the edge count which sizes the heap is also read
    // after polygonizing.
    mesh.Polygonize();
    return mesh.GetTotalFaceCount();
}

ktClusterGraph::ktClusterGraph(ktMesh& mesh, double insideDistanceFactor, ktProgressCallback progress, int heapCapacity)
    : mAllocator(mesh.GetAllocator()),
      mFaceCount(PolygonizeAndCount(mesh)),
      mClusters(mAllocator),
      mHeap(mAllocator, heapCapacity > 0 ? heapCapacity : mesh.GetEdgeCount() + kHeapReserve),
      mCosts(mAllocator),
      mPieces(mAllocator),
      mProgress(progress)
{
    mInvFaceCount = mFaceCount ? 1.0f / float(mFaceCount) : 0.0f;
    // Faces take slots 1 to F and merges the slots from F + 1 on. F faces allow at most F - 1
    // merges: with 4 faces there are 10 slots, faces use 1 to 4 and merges 5 to 7.
    const int slots = 2 * (mFaceCount + 1);
    if (!mVertexMarks.SetCount(mesh.GetVertexCount()) || !mItems.SetCount(slots) || !mById.SetCount(mFaceCount + 1))
        return;
    std::fill(mVertexMarks.GetData(), mVertexMarks.GetData() + mesh.GetVertexCount(), int64_t(0));
    std::fill(mItems.GetData(), mItems.GetData() + slots, nullptr);
    std::fill(mById.GetData(), mById.GetData() + mFaceCount + 1, nullptr);

    const double* vertices = &mesh.GetVertices()[0].mX;
    const int64_t mark = mesh.NewMark();
    int32_t id = 0;
    for (ktEdge* edge = mesh.ktEdgeGraph::GetFirstEdge(); edge && id < mFaceCount; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        // Half-edges without a positive face id bound no face to cluster; marked ones belong to a
        // loop that already has its cluster.
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        ktEdgeGraph::MarkLoop(edge, mark);
        ktClusterNode* cluster = new (mAllocator) ktClusterNode(mAllocator);
        ktClusterItem* item = cluster ? new (mAllocator) ktClusterItem(mAllocator) : nullptr;
        if (!item || !item->mFaces.Append(edge))
        {
            delete cluster;
            DeleteTree(item);
            return;
        }
        cluster->mId = ++id;
        // Overwrites the mesh's own face ids with 1 to F, so that a twin's mFaceId can index mById
        // directly. Merge keeps these ids up to date.
        ForEachCorner(edge, [&](ktEdge* corner) { corner->mFaceId = id; });
        const ktVector4d normal = mesh.ktEdgeGraph::CalculateFaceNormal(edge, vertices, kVertexStride);
        const double length = normal.Length();
        // The normal's length is taken as twice the face's area: a length of 6 gives an area of 3.
        // A face without area keeps its zero normal, which avoids a division by zero.
        cluster->mArea = 0.5 * length;
        const ktVector4d unit = length > 0.0 ? normal * (1.0 / length) : normal;
        cluster->mFaces.Append({edge, cluster->mArea, unit});
        // Item slot and cluster id agree only until the first merge; after that mItem moves on
        // while mId stays.
        cluster->mItem = id;
        mItems[id] = item;
        mById[id] = cluster;
        cluster->mLink = mClusters.Append(cluster);
        if (!cluster->mLink)
        {
            delete cluster;
            mById[id] = nullptr;
            return;
        }
    }
    mNextItem = mFaceCount + 1;

    // A second pass, because a neighbour can be looked up only once its cluster exists. Each
    // cluster adds just its own side here, and faces that share several edges still get one
    // record.
    for (auto* link = mClusters.GetFirst(); link; link = link->GetNext())
    {
        ktClusterNode* cluster = link->GetValue();
        ForEachCorner(cluster->mFaces.GetFirst()->GetValue().mEdge, [&](ktEdge* corner) {
            const int32_t other = corner->mTwin ? corner->mTwin->mFaceId : -1;
            ktClusterNode* neighbour = other > 0 && other <= mFaceCount ? mById[other] : nullptr;
            if (neighbour && neighbour != cluster && !cluster->FindNeighbour(neighbour))
                cluster->mNeighbours.Append({neighbour, 1.0, nullptr, 0});
        });
    }

    ktFaceSoupBuilder builder(mAllocator);
    for (auto* link = mClusters.GetFirst(); link; link = link->GetNext())
        AddInsideFaces(mesh, builder, link->GetValue());
    builder.EndBuild(false);
    Build(builder, false);

    ktVector4d low, high;
    mesh.CalculateAABB(low, high);
    mDiagonal = mClusters.GetCount() ? float((high - low).Length()) : 0.0f;
    const double reach = double(mDiagonal) * insideDistanceFactor;
    // Runs after the edge neighbours are linked, so that a pair which shares an edge keeps its
    // weight of 1.0 when a ray finds it as well.
    if (reach > 0.0 && GetNodeCount())
        for (auto* link = mClusters.GetFirst(); link; link = link->GetNext())
            FindInsideNeighbours(mesh, link->GetValue(), reach);
}

void ktClusterGraph::AddInsideFaces(ktMesh& mesh, ktFaceSoupBuilder& builder, const ktClusterNode* cluster)
{
    // Reversed, so that the soup's faces look inward and a ray cast inward from a face finds the
    // faces across the inside from their front. A face of more corners than the soup takes goes
    // in as a fan of convex pieces that share its first corner, so all of it stays visible.
    ktMeshScratch<ktVector> corners(64);
    ForEachCorner(cluster->mFaces.GetFirst()->GetValue().mEdge, [&](ktEdge* corner) { corners.Push(ToFloat(PositionOf(mesh, corner))); });
    const int count = corners.GetCount();
    if (count < 3)
        return;
    ktVector piece[kMaxSoupCorners];
    int32_t indices[kMaxSoupCorners];
    for (int i = 0; i < kMaxSoupCorners; i++)
        indices[i] = i;
    const int32_t attribute = cluster->mId;
    piece[0] = corners[count - 1];
    ktEdgeGraph::ForEachFanPiece(count, kMaxSoupCorners, [&](int first, int last) {
        // Piece slot 0 holds the last corner and the rest follow backwards: with 5 corners and a
        // piece from 1 to 4, the order is 4, 3, 2, 1, 0 and faceCount is 5.
        for (int i = first; i <= last; i++)
            piece[1 + i - first] = corners[count - 1 - i];
        const int32_t faceCount = last - first + 2;
        builder.AddFaces(&piece[0].x, faceCount, int(sizeof(ktVector)), 1, &faceCount, indices, &attribute, ktIdentityMatrix());
        return true;
    });
}

void ktClusterGraph::FindInsideNeighbours(ktMesh& mesh, ktClusterNode* cluster, double reach)
{
    const ktClusterFace& face = cluster->mFaces.GetFirst()->GetValue();
    const ktVector4d along = face.mNormal * (-2.0 * reach);
    ForEachFanTriangle(mesh, face.mEdge, [&](const ktVector4d* t) {
        ktVector4d quarters[4][3];
        Quarter(t, quarters);
        // One ray starts at the centre of each quarter, so a face of four corners, with two fan
        // triangles, casts eight.
        for (const auto& quarter : quarters)
        {
            const ktVector4d centre = (quarter[0] + quarter[1] + quarter[2]) * (1.0 / 3.0);
            const ktRaySegment ray(ToFloat(centre), ToFloat(centre + along));
            InsideRay context{&ray, cluster->mId, 0, kRayMiss};
            ForEachFaceOnRay(ray, InsideRayHit, &context);
            // Parameter 0.5 is the reach: the segment is twice as long.
            if (!(context.mBest < 0.5f) || context.mHitId <= 0 || context.mHitId > mFaceCount)
                continue;
            ktClusterNode* other = mById[context.mHitId];
            // The link is made on both sides at once, so a ray coming back from the other face
            // finds the record and adds nothing.
            if (other && other != cluster && !cluster->FindNeighbour(other))
                LinkNeighbours(cluster, other, 0.5);
        }
    });
}

// Does not look for an existing record; callers check with FindNeighbour first. Pricing multiplies
// the weights of both sides, so a link of 0.5 scales the perimeter by 0.25 and the squared shape
// term by 0.0625.
void ktClusterGraph::LinkNeighbours(ktClusterNode* a, ktClusterNode* b, double weight)
{
    a->mNeighbours.Append({b, weight, nullptr, 0});
    b->mNeighbours.Append({a, weight, nullptr, 0});
}

ktClusterGraph::~ktClusterGraph()
{
    for (auto* link = mClusters.GetFirst(); link; link = link->GetNext())
        delete link->GetValue();
    mClusters.RemoveAll();
    // Slots emptied by merges hold null, which DeleteTree accepts. The entries of mPieces point
    // into these trees and must not be deleted separately.
    for (int i = 0; i < mItems.GetCount(); i++)
        DeleteTree(mItems[i]);
}

void ktClusterGraph::DeleteTree(ktClusterItem* root)
{
    ktScratchArray<ktClusterItem*> pending;
    // The children are pushed before their parent is deleted, since the pointers to them live in
    // it.
    for (ktClusterItem* item = root; item; item = pending.IsEmpty() ? nullptr : pending.Pop())
    {
        // Out of memory, a subtree stays behind in the mesh's allocator, which goes with the mesh.
        if (item->mFirst)
            pending.Push(item->mFirst);
        if (item->mSecond)
            pending.Push(item->mSecond);
        delete item;
    }
}

// ---- candidates ----

void ktClusterGraph::InitialCosts(ktMesh& mesh)
{
    const int64_t visit = ++mVisit;
    for (auto* link = mClusters.GetFirst(); link; link = link->GetNext())
    {
        ktClusterNode* a = link->GetValue();
        for (auto* record = a->mNeighbours.GetFirst(); record; record = record->GetNext())
        {
            ktClusterNeighbour& side = record->GetValue();
            if (side.mMark == visit)
                continue;
            // Marking both sides prices the pair once: when the walk reaches b, its record of a
            // already carries this visit's number. EdgeCost raises mVisit too, which is why the
            // number is held in a local.
            side.mMark = visit;
            ktClusterNode* b = side.mCluster;
            auto* back = b->FindNeighbour(a);
            if (back)
                back->GetValue().mMark = visit;
            const double weight = side.mWeight * (back ? back->GetValue().mWeight : 1.0);
            SetCost(a, b, EdgeCost(mesh, a, b, weight));
        }
    }
}

// Both sides must name the same candidate, because Merge finds the ones to outdate through the
// neighbour records. Null means that the pair has none.
void ktClusterGraph::SetCost(ktClusterNode* a, ktClusterNode* b, ktClusterCostLink* cost)
{
    if (auto* record = a->FindNeighbour(b))
        record->GetValue().mCost = cost;
    if (auto* record = b->FindNeighbour(a))
        record->GetValue().mCost = cost;
}

bool ktClusterGraph::IsFlatPair(ktMesh& mesh, const ktClusterNode* a, const ktClusterNode* b) const
{
    const ktClusterFace& first = a->mFaces.GetFirst()->GetValue();
    const ktVector4d origin = PositionOf(mesh, first.mEdge);
    // With a diagonal of 10, corners up to about 0.0001 from the plane count as flat.
    const double tolerance = double(mDiagonal) * kFlatTolerance;
    bool flat = true;
    const auto test = [&](const ktClusterNode* cluster) {
        for (auto* face = cluster->mFaces.GetFirst(); face && flat; face = face->GetNext())
            ForEachCorner(face->GetValue().mEdge, [&](ktEdge* corner) {
                flat = flat && std::fabs(first.mNormal.Dot(PositionOf(mesh, corner) - origin)) <= tolerance;
            });
    };
    // A single face of A supplies the plane itself, so its own corners are not tested.
    if (a->mFaces.GetCount() > 1)
        test(a);
    test(b);
    return flat;
}

ktClusterCostLink* ktClusterGraph::EdgeCost(ktMesh& mesh, ktClusterNode* a, ktClusterNode* b, double weight)
{
    // A flat pair gets no candidate of its own. It is priced again when either cluster grows by
    // another merge, and may pass then.
    if (IsFlatPair(mesh, a, b))
        return nullptr;

    // A fresh number makes all earlier vertex marks out of date without clearing the array. Marks
    // start at 0 and visits at 1, so a vertex shared by several faces is pushed once per call.
    const int64_t visit = ++mVisit;
    mHullPoints.Clear();
    bool complete = true;
    const auto gather = [&](const ktClusterNode* cluster) {
        for (auto* face = cluster->mFaces.GetFirst(); face; face = face->GetNext())
            ForEachCorner(face->GetValue().mEdge, [&](ktEdge* corner) {
                int64_t& seen = mVertexMarks[corner->mOrigin];
                if (seen == visit)
                    return;
                seen = visit;
                complete = complete && mHullPoints.Push(PositionOf(mesh, corner));
            });
    };
    gather(a);
    gather(b);
    if (!complete)
        return nullptr;
    const ktClusterHull hull(mAllocator, &mHullPoints[0].x, kVertexStride, mHullPoints.GetCount());
    mHullCount++;
    if (!hull.HasFaces())
        return nullptr;

    double perimeter = 0.0;
    double concavity = 0.0;
    const auto measure = [&](const ktClusterNode* cluster) {
        for (auto* link = cluster->mFaces.GetFirst(); link; link = link->GetNext())
        {
            const ktClusterFace& face = link->GetValue();
            ForEachCorner(face.mEdge, [&](ktEdge* corner) {
                const int32_t other = corner->mTwin ? corner->mTwin->mFaceId : -1;
                // An edge counts towards the rim unless its twin lies in one of the two clusters;
                // an edge without a twin gives -1 and counts. This relies on Merge having
                // rewritten the face ids of absorbed faces.
                if (other != a->mId && other != b->mId && corner->mNext)
                    perimeter += (PositionOf(mesh, corner->mNext) - PositionOf(mesh, corner)).Length();
            });
            ForEachFanTriangle(mesh, face.mEdge, [&](const ktVector4d* triangle) {
                concavity = std::max(concavity, TriangleConcavity(triangle, face.mNormal, hull));
            });
        }
    };
    measure(a);
    measure(b);
    if (concavity < kMinConcavity)
        concavity = 0.0;

    const double area = a->mArea + b->mArea;
    const double faces = double(a->mFaces.GetCount() + b->mFaces.GetCount());
    const double rim = weight * perimeter;
    // A group without area has no shape to judge; its cost is its size and concavity alone.
    const double shape = area > 0.0 ? rim * rim / (kFourPi * area) : 0.0;
    // Two unit squares folded along a common edge, in a mesh of 100 faces, with weight 1 and no
    // concavity: 10 * 2 / 100 = 0.2, plus 6 * 6 / (4 pi * 2) = 1.43, gives about 1.63.
    const double cost = kFaceCountWeight * faces * double(mInvFaceCount) + shape + kConcavityWeight * concavity;

    if (mHeap.GetCapacity() - mHeap.GetCount() < kHeapSlack)
        DropStaleCandidates();
    // Area and concavity are stored with the candidate, so that Merge can use them without
    // building the hull again.
    ktClusterCostLink* node = mCosts.Append({a, b, a->mItem, b->mItem, area, concavity});
    if (!node)
        return nullptr;
    // The heap keeps the largest key on top, so the cheapest candidate goes in negated. It grows
    // when more candidates are alive than it holds.
    if (!mHeap.Push(node, -cost))
    {
        // Without a heap entry nothing would ever pop this candidate, so it leaves the list at
        // once.
        mCosts.Remove(node);
        return nullptr;
    }
    return node;
}

void ktClusterGraph::DropStaleCandidates()
{
    ktScratchArray<CandidateHeap::Entry> alive;
    // Reserving first means that a failure returns before anything is deleted, and that the pushes
    // below have their room.
    if (!alive.Reserve(mHeap.GetCount()))
        return;
    for (int i = 0; i < mHeap.GetCount(); i++)
    {
        const CandidateHeap::Entry& entry = mHeap.GetEntry(i);
        if (entry.mValue->GetValue().IsStale())
            mCosts.Remove(entry.mValue);
        else
            alive.Push(entry);
    }
    // The heap still holds pointers to the candidates just deleted, so it is emptied before it is
    // used again. The live ones return with their old keys.
    mHeap.Flush();
    for (int i = 0; i < alive.GetCount(); i++)
        mHeap.Push(alive[i].mValue, alive[i].mKey);
}

double ktClusterGraph::TriangleConcavity(const ktVector4d* triangle, const ktVector4d& unitNormal, const ktClusterHull& hull)
{
    // Each segment starts well outside the hull, above the centroid, and runs down to it; the
    // part of it inside the hull is the centroid's depth below the hull along the normal.
    const double reach = 4.0 * hull.GetDiagonal();
    ktVector4d queue[kConcavitySlots][3];
    queue[0][0] = triangle[0];
    queue[0][1] = triangle[1];
    queue[0][2] = triangle[2];
    int count = 1;
    double deepest = 0.0;
    for (int next = 0; next < count; next++)
    {
        const ktVector4d* t = queue[next];
        const ktVector4d centre = (t[0] + t[1] + t[2]) * (1.0 / 3.0);
        const double entry = hull.RayCast(centre + unitNormal * reach, centre);
        // With a hull diagonal of 2 the reach is 8, and an entry at 0.95 means a depth of 0.05 * 8
        // = 0.4. Values above 1 are capped, so a ray that misses the hull adds no depth.
        deepest = std::max(deepest, (1.0 - std::min(entry, 1.0)) * reach);
        // The squared cross product is four times the squared area, so triangles with an area
        // above about 0.044 in mesh units are split.
        if ((t[1] - t[0]).Cross(t[2] - t[0]).LengthSquared() <= kSplitCross2)
            continue;
        ktVector4d pieces[4][3];
        Quarter(t, pieces);
        // Splitting the first triangle fills the queue. Its quarters are tested in turn, but find
        // no slot left for pieces of their own.
        for (int i = 0; i < 4 && count < kConcavitySlots; i++, count++)
            for (int k = 0; k < 3; k++)
                queue[count][k] = pieces[i][k];
    }
    return deepest;
}

// ---- merging ----

ktClusterItem* ktClusterGraph::NewItem(ktClusterItem* first, ktClusterItem* second, double value, bool mayCollapse)
{
    ktClusterItem* item = new (mAllocator) ktClusterItem(mAllocator);
    if (!item)
        return nullptr;
    item->mValue = value;
    // The new item copies the faces of both parts, so it stays complete if they are folded away.
    // Should a copy fail, the parts are untouched and remain the caller's.
    for (const ktClusterItem* part : {first, second})
        for (auto* face = part->mFaces.GetFirst(); face; face = face->GetNext())
            if (!item->mFaces.Append(face->GetValue()))
            {
                delete item;
                return nullptr;
            }
    // Decides whether the merge is worth undoing later. At 0.05 over parts of 0.06 and 0.05 it
    // collapses; over 0.06 and 0.01 it keeps its children, being more concave than the second. A
    // part with a single face always collapses, if the caller allows it.
    const bool collapse = mayCollapse && (first->mFaces.GetCount() == 1 || second->mFaces.GetCount() == 1 ||
                                          (!(value - kCollapseMargin > first->mValue) && !(value - kCollapseMargin > second->mValue)));
    if (collapse)
    {
        // Both parts are gone after this, so the caller has to forget its pointers to them.
        DeleteTree(first);
        DeleteTree(second);
    }
    else
    {
        item->mFirst = first;
        item->mSecond = second;
    }
    return item;
}

// Folds cluster b into a, which keeps its id, and joins their tree items in the next free slot.
// Everything that can fail for the pair itself happens before any cluster is changed.
void ktClusterGraph::Merge(ktClusterCostLink* cost, ktMesh& mesh, double poppedCost)
{
    // A copy, because the loop that outdates candidates also clears the clusters in this very
    // link.
    const ktClusterCostNode node = cost->GetValue();
    if (node.IsStale())
        return;
    ktClusterNode* a = node.mA;
    ktClusterNode* b = node.mB;
    if (mProgress)
        mProgress(float(mMergeCount + 1) * mInvFaceCount);
    mMergeCount++;

    ktClusterItem* item = mNextItem < mItems.GetCount() ? NewItem(mItems[a->mItem], mItems[b->mItem], node.mConcavity, true) : nullptr;
    if (!item)
    {
        // Out of memory the pair stays apart; the popped candidate is deleted by the caller.
        SetCost(a, b, nullptr);
        return;
    }
    mItems[a->mItem] = nullptr;
    mItems[b->mItem] = nullptr;
    a->mItem = b->mItem = mNextItem;
    mItems[mNextItem++] = item;

    for (auto* face = b->mFaces.GetFirst(); face; face = face->GetNext())
    {
        // Edges between the two clusters now count as inner edges when EdgeCost measures the rim
        // of a.
        ForEachCorner(face->GetValue().mEdge, [&](ktEdge* corner) { corner->mFaceId = a->mId; });
        a->mFaces.Append(face->GetValue());
    }
    a->mArea = node.mArea;
    a->mLastCost = poppedCost;

    // Every candidate of a or b was priced for the old shapes. They stay in the heap, recognised
    // by their null clusters, and this has to happen while b's records still exist.
    for (const ktClusterNode* cluster : {a, b})
        for (auto* record = cluster->mNeighbours.GetFirst(); record; record = record->GetNext())
            if (ktClusterCostLink* stale = record->GetValue().mCost)
            {
                stale->GetValue().mA = stale->GetValue().mB = nullptr;
                record->GetValue().mCost = nullptr;
            }
    for (auto* record = b->mNeighbours.GetFirst(); record; record = record->GetNext())
    {
        ktClusterNode* other = record->GetValue().mCluster;
        if (other == a)
            continue;
        // A neighbour that a gains from b gets full weight, even if b had found it with a ray; one
        // that a already knows keeps its weight.
        if (!a->FindNeighbour(other))
            LinkNeighbours(a, other, 1.0);
        // No record may name b once it is deleted, so the others drop theirs here and a drops its
        // own below.
        other->mNeighbours.Remove(other->FindNeighbour(b));
    }
    if (auto* record = a->FindNeighbour(b))
        a->mNeighbours.Remove(record);
    mById[b->mId] = nullptr;
    mClusters.Remove(b->mLink);
    delete b;

    for (auto* record = a->mNeighbours.GetFirst(); record; record = record->GetNext())
    {
        ktClusterNode* other = record->GetValue().mCluster;
        auto* back = other->FindNeighbour(a);
        const double weight = record->GetValue().mWeight * (back ? back->GetValue().mWeight : 1.0);
        // The hull, rim and face count of a have changed, so all its pairs are priced anew. A null
        // result is stored as well, replacing the outdated pointer on both sides.
        ktClusterCostLink* fresh = EdgeCost(mesh, a, other, weight);
        record->GetValue().mCost = fresh;
        if (back)
            back->GetValue().mCost = fresh;
    }
}

void ktClusterGraph::MergeAll(ktMesh& mesh, double maxConcavity, int maxCount)
{
    // The pieces follow from the count alone; the concavity limit is not consulted.
    (void)maxConcavity;
    while (mHeap.GetCount())
    {
        ktClusterCostLink* cost = mHeap.GetTop().mValue;
        const double poppedCost = -mHeap.GetTop().mKey;
        mHeap.Pop();
        Merge(cost, mesh, poppedCost);
        // The candidate has left the heap, so its link is deleted here whether Merge joined the
        // pair, found it stale or ran out of memory.
        mCosts.Remove(cost);
    }
    Split(maxCount);
}

void ktClusterGraph::Split(int maxCount)
{
    int count = 0;
    for (int i = 0; i < mItems.GetCount(); i++)
    {
        ktClusterItem* item = mItems[i];
        // Packs the roots to the front: roots in slots 3 and 9 move to 0 and 1. Clearing before
        // storing keeps a root that is already in its place.
        mItems[i] = nullptr;
        if (item)
            mItems[count++] = item;
    }
    if (count > 1)
    {
        int kept = 0;
        double largest = 0.0;
        for (int i = 0; i < count; i++)
        {
            ktClusterItem* item = mItems[i];
            mItems[i] = nullptr;
            // Where several roots are left, a face that never merged gives no piece. A lone root
            // is kept even with one face.
            if (item->mFaces.GetCount() == 1)
            {
                DeleteTree(item);
                continue;
            }
            largest = std::max(largest, item->mValue);
            mItems[kept++] = item;
        }
        count = kept;
        // Every join must rank above every merge inside a piece, so that separate pieces come
        // apart first, whatever the mesh's scale makes of its concavities.
        double value = std::max(kFirstJoin, 2.0 * largest);
        // Joins from the back with doubling values: for three roots, the last two join at 10000
        // and the first joins them at 20000. The outermost join is thus the largest and is split
        // first.
        while (count > 1)
        {
            ktClusterItem* joined = NewItem(mItems[count - 2], mItems[count - 1], value, false);
            if (!joined)
                break;
            mItems[count - 1] = nullptr;
            mItems[count - 2] = joined;
            count--;
            value *= 2.0;
        }
    }
    if (count == 0)
        return;

    ktMaxHeap<ktClusterItem*> heap(mAllocator, std::min(maxCount, count + mFaceCount) + 2);
    heap.Push(mItems[count - 1], mItems[count - 1]->mValue);
    // A split swaps one entry for two, so the count grows by one until maxCount is reached. With a
    // maxCount of 1 the whole tree is one piece.
    while (heap.GetCount() && heap.GetCount() < maxCount)
    {
        const auto top = heap.GetTop();
        // Concavities are never negative, and a leaf goes back with -1, below everything that can
        // still be split. A negative top therefore means that only leaves are left.
        if (top.mKey < 0.0)
            break;
        ktClusterItem* item = top.mValue;
        heap.Pop();
        const bool pushed = item->IsLeaf() ? heap.Push(item, -1.0)
                                           : heap.Push(item->mFirst, item->mFirst->mValue) && heap.Push(item->mSecond, item->mSecond->mValue);
        if (!pushed)
            break;
    }
    // Pieces are listed from the largest key down, and MakeOutput numbers its layers in that
    // order. They still belong to the tree.
    for (; heap.GetCount(); heap.Pop())
        mPieces.Append(heap.GetTop().mValue);
}

// ---- output ----

ktMesh* ktClusterGraph::MakeOutput(ktMesh& mesh, int maxVertices)
{
    ktMesh* output = ktMesh::CreateDetached();
    if (!output)
        return nullptr;
    output->BeginFace();
    int ordinal = 0;
    for (auto* piece = mPieces.GetFirst(); piece; piece = piece->GetNext())
    {
        mHullPoints.Clear();
        bool complete = true;
        // Corners shared by faces are pushed repeatedly here, which does not change the hull.
        for (auto* face = piece->GetValue()->mFaces.GetFirst(); face; face = face->GetNext())
            ForEachCorner(face->GetValue(), [&](ktEdge* corner) { complete = complete && mHullPoints.Push(PositionOf(mesh, corner)); });
        if (!complete || !mHullPoints.GetCount())
            continue;
        const ktHull3d hull(mAllocator, &mHullPoints[0].x, kVertexStride, mHullPoints.GetCount(), 0.0, maxVertices);
        if (!hull.GetFirst())
            continue;
        for (auto* node = hull.GetFirst(); node; node = node->GetNext())
        {
            ktMeshPoint corners[3] = {};
            for (int k = 0; k < 3; k++)
            {
                const ktVector4d& p = hull.GetVertex(node->GetValue().mIndex[k]);
                corners[k].mX = p.x;
                corners[k].mY = p.y;
                corners[k].mZ = p.z;
                // The piece number goes into the fourth coordinate, which tells apart corners of
                // different pieces that lie at the same place.
                corners[k].mW = double(ordinal);
            }
            output->AddPolygon(3, &corners[0].mX, int(sizeof(ktMeshPoint)), 0);
        }
        // Pieces skipped above use up no number, so the layers stay consecutive: if the second of
        // three has no hull, the others become 0 and 1.
        ordinal++;
    }
    output->EndFace(kOutputWeldTolerance);
    // Called with 1 itself: F x (1 / F) need not round to 1, and has no value for F = 0.
    if (mProgress)
        mProgress(1.0f);
    return output;
}
