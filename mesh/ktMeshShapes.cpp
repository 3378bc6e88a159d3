/*
 * Converts between meshes and collision shapes in both directions. A mesh becomes one convex hull,
 * a compound with a hull for each segment that yields one, or a face tree, and the shape cache
 * supplies the instance in each case. The other way, an instance's polygons are gathered through a
 * callback into one collector, welded into an indexed list and built into a new mesh. Long face
 * loops are split into fan pieces where the receiver limits the corners of a face.
 */
#include "mesh/ktMesh.h"

#include "collision/ktCollisionCompound.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktCollisionTree.h"
#include "collision/ktShapeCache.h"
#include "core/ktScratchBuffer.h"

#include <algorithm>

ktCollisionInstance* ktMesh::CreateConvexHullCollision(ktShapeCache& ioCache, double tolerance, int32_t shapeId,
                                                       const ktMatrix& offset)
{
    int count = 0;
    for (const ktEdge* vertex = GetFirstVertex(); vertex; vertex = GetNextVertex(vertex))
        count++;
    // Fewer than four points span no volume, so the caller gets null and must be ready for it, as
    // CreateCompoundCollision is.
    if (count < 4)
        return nullptr;
    ktVector4d low, high;
    CalculateAABB(low, high);
    // The hull is built about the box centre, so its coordinates stay small, and the instance
    // carries the centre back.
    const float cx = float(0.5 * (low.x + high.x)), cy = float(0.5 * (low.y + high.y)), cz = float(0.5 * (low.z + high.z));
    ktScratchBuffer<float, 4 * 64> points(4 * count);
    if (!points.Get())
        return nullptr;
    float* out = points.Get();
    for (const ktEdge* vertex = GetFirstVertex(); vertex; vertex = GetNextVertex(vertex), out += 4)
    {
        const ktVector4d p = Position(vertex->mOrigin);
        out[0] = float(p.x) - cx;
        out[1] = float(p.y) - cy;
        out[2] = float(p.z) - cz;
        out[3] = float(p.w);
    }
    ktMatrix matrix = offset;
    // Every vertex is shifted by minus the centre, so the centre is carried through the offset's
    // axes and added to its position. With x running from 2 to 4, cx is 3, the hull spans -1 to 1,
    // and an identity offset puts the instance at x = 3.
    const ktVector posit = offset.mFront * cx + offset.mUp * cy + offset.mRight * cz + offset.mPosit;
    matrix.mPosit = ktVector(posit.x, posit.y, posit.z, 1.0f);
    return ioCache.CreateConvexHull(count, points.Get(), 16, float(tolerance), shapeId, matrix);
}

ktCollisionInstance* ktMesh::CreateCompoundCollision(ktShapeCache& ioCache, int32_t compoundId, int32_t pieceId)
{
    constexpr double kPieceTolerance = 0.01;
    ktMemoryAllocator* allocator = ioCache.GetShapeAllocator();
    ktCollisionCompound* compound = new (allocator) ktCollisionCompound(allocator, ioCache.GetNarrowPhaseServices());
    ktCollisionInstance* instance = ioCache.AdoptUncachedShape(compound, compoundId);
    if (!instance)
        return nullptr;
    for (ktMesh* piece = CreateFirstSegment(); piece; piece = CreateNextSegment())
    {
        ktCollisionInstance* hull = piece->CreateConvexHullCollision(ioCache, kPieceTolerance, pieceId, ktIdentityMatrix());
        // The hull was made from a scratch copy of the piece's points, so the piece, which this
        // loop owns, can go before the result is looked at.
        delete piece;
        // A piece that yields no hull, one with three vertices for example, is left out, so the
        // compound may have fewer children than the mesh has segments, or none.
        if (!hull)
            continue;
        compound->AddSubCollision(*hull);
        hull->Release();
    }
    compound->EndAddRemove();
    return instance;
}

namespace
{
// CreateFromCollision's crease: 45 degrees in single precision, so every box corner keeps one
// normal per face while curved shapes come out smooth.
constexpr double kCollisionCreaseAngle = 0.785398006439209;

/// Feeds the loop of vertex indices to the tree as float corners (x, y, z, 0), as fan pieces when
/// it is above the add-face limit.
void AddTreeLoop(ktCollisionTree& ioTree, int count, const int32_t* loop, const ktMeshVertex* vertices, int32_t attribute,
                 ktScratchArray<float>& ioCorners)
{
    const auto push = [&](int32_t index) {
        const ktMeshVertex& v = vertices[index];
        return ioCorners.Push(float(v.mX)) && ioCorners.Push(float(v.mY)) && ioCorners.Push(float(v.mZ)) && ioCorners.Push(0.0f);
    };
    // A piece is corner 0 followed by corners first to last, hence last - first + 2 corners: first
    // = 1 and last = 4 send five. Each piece starts from the same corner 0, which makes them parts
    // of one fan.
    ktEdgeGraph::ForEachFanPiece(count, ktCollisionTree::kMaxAddFaceVertices, [&](int first, int last) {
        ioCorners.Clear();
        bool complete = push(loop[0]);
        for (int i = first; i <= last && complete; i++)
            complete = push(loop[i]);
        if (complete)
            ioTree.AddFace(last - first + 2, ioCorners.GetData(), 16, attribute);
        return true;
    });
}
}

ktCollisionInstance* ktMesh::CreateTreeCollision(ktShapeCache& ioCache, int32_t shapeId)
{
    ktMemoryAllocator* allocator = ioCache.GetShapeAllocator();
    ktCollisionTree* tree = new (allocator) ktCollisionTree(allocator);
    if (!tree)
        return nullptr;
    tree->BeginBuild();
    ktScratchArray<int32_t> loop, cut;
    ktScratchArray<float> corners;
    const int64_t mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        // The walk meets a face once for each of its half-edges; the mark lets just the first of
        // them handle it. Half-edges whose face id is zero or negative give the tree nothing.
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        const int32_t attribute = GetFaceMaterial(edge);
        loop.Clear();
        const ktEdge* corner = edge;
        bool complete = true;
        do
        {
            complete = complete && loop.Push(corner->mOrigin);
            corner = corner->mNext;
        } while (corner != edge);
        if (!complete)
            continue;
        const int count = loop.GetCount();
        if (count <= ktCollisionTree::kMaxAddFaceVertices)
        {
            AddTreeLoop(*tree, count, loop.GetData(), mVertices, attribute, corners);
            continue;
        }
        // A face the tree cannot take whole may be concave, so it is cut into triangles over the
        // mesh's positions rather than fanned; only what the cut leaves is fanned.
        ktEdgeGraph triangles(GetAllocator());
        ktEdgeGraph leftover(GetAllocator());
        // The graph takes the mesh's own vertex indices, so its triangles can be looked up in
        // mVertices without a map. If it refuses the loop, the face goes in as fan pieces instead.
        if (!triangles.AddFace(count, loop.GetData()))
        {
            AddTreeLoop(*tree, count, loop.GetData(), mVertices, attribute, corners);
            continue;
        }
        triangles.EndFace();
        triangles.Triangulate(&mVertices[0].mX, int(sizeof(ktMeshVertex)), &leftover);
        leftover.EndFace();
        for (ktEdgeGraph* part : {&triangles, &leftover})
            part->ForEachFaceLoop(cut, [&](int n, const int32_t* indices) { AddTreeLoop(*tree, n, indices, mVertices, attribute, corners); });
    }
    tree->EndBuild(false);
    return ioCache.AdoptUncachedShape(tree, shapeId);
}

void ktMeshCollectPolygon(void* collector, int count, const float* corners, int faceId)
{
    (void)faceId;
    auto& into = *static_cast<ktMeshPolygonCollector*>(collector);
    if (count < 3 || !corners || into.mFailed)
        return;
    const auto push = [&](int i) { return into.mCorners.Push({corners[3 * i], corners[3 * i + 1], corners[3 * i + 2], into.mTag}); };
    into.mFailed = !ktEdgeGraph::ForEachFanPiece(count, ktEdgeGraph::kMaxFaceCorners, [&](int first, int last) {
        // The count goes in ahead of its corners, so a push that fails half way leaves the two
        // lists out of step. CreateFromCollision therefore throws everything away when mFailed is
        // set.
        bool complete = into.mCounts.Push(last - first + 2) && push(0);
        for (int i = first; i <= last && complete; i++)
            complete = push(i);
        return complete;
    });
}

ktMesh* ktMesh::CreateFromCollision(const ktCollisionInstance& instance)
{
    ktMesh* mesh = CreateDetached();
    if (!mesh)
        return nullptr;
    ktMeshPolygonCollector collector;
    const ktCollision* shape = instance.GetChild();
    if (shape && shape->HasKind(kKindCompound))
    {
        // The children walk under the placement the instance's own walk would hand them, its
        // scale included, so a scaled compound gives the mesh its walk describes.
        ktMatrix placement = instance.GetLocalMatrix();
        placement.mFront = placement.mFront * instance.GetScale().x;
        placement.mUp = placement.mUp * instance.GetScale().y;
        placement.mRight = placement.mRight * instance.GetScale().z;
        const auto* compound = static_cast<const ktCollisionCompound*>(shape);
        for (const ktCollisionCompound::MapNode* node = compound->GetFirstNode(); node; node = ktCollisionCompound::GetNextNode(node))
        {
            ktCollisionCompound::GetCollisionFromNode(node)->ForEachPolygonDo(placement, ktMeshCollectPolygon, &collector);
            // The tag ends up in w of each corner, 0 for the first child and 1 for the second, so
            // corners at the same place in two touching children still differ in the weld below.
            collector.mTag += 1.0;
        }
    }
    else if (shape)
    {
        instance.ForEachPolygonDo(ktIdentityMatrix(), ktMeshCollectPolygon, &collector);
    }
    const int cornerCount = collector.mCorners.GetCount();
    ktScratchArray<int> map;
    ktScratchArray<float> positions;
    if (collector.mFailed || !map.Reserve(cornerCount))
    {
        delete mesh;
        return nullptr;
    }
    // Exact welding on all four components joins the corners of one child only.
    const int unique = cornerCount ? WeldRecords(&collector.mCorners[0].mX, int(sizeof(ktMeshVertex)), 4, cornerCount, map.GetData(), 0.0) : 0;
    // No records from a non-empty list means the weld failed. An empty shape also has none, but
    // goes on with no faces to build.
    if ((cornerCount && !unique) || !positions.Reserve(4 * unique))
    {
        delete mesh;
        return nullptr;
    }
    // The weld leaves the distinct records at the front of mCorners, and map names the record of
    // each original corner. Two triangles that share an edge have six corners, which become four
    // records and six map entries.
    for (int i = 0; i < unique; i++)
    {
        const ktMeshVertex& v = collector.mCorners[i];
        for (const double value : {v.mX, v.mY, v.mZ, v.mW})
            positions.Push(float(value));
    }
    const ktMeshIndexedStream stream = {positions.GetData(), 16, map.GetData(), unique};
    const ktMeshIndexedStream none;
    mesh->BuildFromVertexListIndexList(collector.mCounts.GetCount(), collector.mCounts.GetData(), nullptr, stream, none, none, none);
    // The normals come after this step because they are worked out from the faces as it leaves
    // them.
    mesh->FixTJoints();
    mesh->CalculateVertexNormals(kCollisionCreaseAngle);
    return mesh;
}
