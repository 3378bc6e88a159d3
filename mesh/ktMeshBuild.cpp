/*
 * Builds a mesh in one of two ways. The first collects loose triangles between BeginFace and
 * EndFace: corner i is vertex i and also point i until EndFace welds the two arrays separately and
 * links the triangles through the resulting maps. The second takes index lists, where the indices
 * alone decide which faces share a vertex and only the points are welded. In both, a face the edge
 * graph refuses is tried again over copied vertices while its points stay shared. Calls that add
 * to the soup do nothing unless BeginFace has opened it.
 */
#include "mesh/ktMesh.h"

#include "core/ktScratchArray.h"
#include "core/ktVertexWeld.h"
#include "mesh/ktMeshScratch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// AddPolygon drops a soup triangle whose |(b - a) x (c - a)|^2 is below 2^-96.
constexpr double kSoupDegenerate = 1.2621774483536189e-29;
// EndFace drops a welded triangle whose |(b - a) x (c - a)| is at most this fraction of the mesh
// size squared: about a hundred times the noise of 48-bit coordinates, so only faces that the
// welding made collinear go, while millimetre faces of a metre-sized mesh stay.
constexpr double kWeldedDegenerate = 1e-12;

// The stride counts bytes, not floats. Both factors are widened before multiplying, since index
// 100,000,000 at 32 bytes per record is already past the range of int. Index and stride must not
// be negative.
const float* RecordAt(const float* data, int strideInBytes, int index)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(data) + size_t(index) * size_t(strideInBytes));
}
}

// Returns how many records remain, with ioMap leading from each input record to its survivor. Zero
// means the weld gave nothing, and callers empty the mesh on it.
int ktMesh::WeldRecords(double* records, int strideInBytes, int components, int count, int* ioMap, double tolerance)
{
    const int unique = ktWeldVertices(records, strideInBytes, components, count, ioMap, tolerance);
    // Above kWeldSplitCount records a second weld runs over the survivors of the first, which lie
    // at the front of the array. If it cannot run, the first result still stands with its own map.
    if (count <= kWeldSplitCount || unique == 0 || unique == count)
        return unique;
    ktMeshScratch<int> second;
    if (!second.SetCount(unique))
        return unique;
    const int merged = ktWeldVertices(records, strideInBytes, components, unique, second.GetData(), tolerance);
    if (merged == 0)
        return unique;
    // Chains the two maps: if record 20 went to survivor 7 and the second weld sent 7 to 3, record
    // 20 now maps to 3.
    for (int i = 0; i < count; i++)
        ioMap[i] = second[ioMap[i]];
    return merged;
}

// ---- the soup ----

void ktMesh::BeginFace()
{
    RemoveAllEdges();
    mVertexCount = 0;
    mPointCount = 0;
    mSoupOpen = true;
}

// Adds one vertex and one point together, so that both arrays keep the same count and the same
// numbering. The given material replaces the one in the point.
void ktMesh::AddCorner(const ktMeshPoint& point, int material)
{
    if (!mSoupOpen)
        return;
    const int vertex = AddVertex({point.mX, point.mY, point.mZ, point.mW});
    if (vertex < 0)
        return;
    // The position is read back from the stored vertex, so vertex and point agree exactly even
    // where storing changed the value.
    ktMeshPoint corner = point;
    corner.mX = mVertices[vertex].mX;
    corner.mY = mVertices[vertex].mY;
    corner.mZ = mVertices[vertex].mZ;
    corner.mW = mVertices[vertex].mW;
    corner.mMaterial = double(material);
    // Without its point the vertex is taken back, otherwise every later corner would have
    // different numbers in the two arrays.
    if (AddPoint(corner) < 0)
        mVertexCount--;
}

// Adds a polygon as separate triangles, three new corners each, or leaves the soup as it was when
// a corner cannot be stored. Each record must hold a whole ktMeshPoint, at any stride.
void ktMesh::AddPolygon(int count, const double* points, int strideInBytes, int material)
{
    if (!mSoupOpen || count < 3 || count > kMaxFaceCorners || !points)
        return;
    ktMeshScratch<ktMeshPoint> corners(count);
    for (int i = 0; i < count; i++)
    {
        ktMeshPoint corner;
        std::memcpy(&corner, reinterpret_cast<const char*>(points) + size_t(i) * size_t(strideInBytes), sizeof(corner));
        if (!corners.Push(corner))
            return;
    }
    const int vertexCount = mVertexCount;

    if (count == 3)
    {
        for (int i = 0; i < 3; i++)
            AddCorner(corners[i], material);
        // A triangle with fewer than three stored corners would shift the grouping by threes that
        // EndFace relies on.
        if (mVertexCount != vertexCount + 3)
        {
            mVertexCount = mPointCount = vertexCount;
            return;
        }
        const ktVector4d a = Position(vertexCount), b = Position(vertexCount + 1), c = Position(vertexCount + 2);
        // The compared value is a squared length: legs of 1e-8 at a right angle give 1e-32 and are
        // dropped, legs of 1e-7 give 1e-28 and stay.
        if ((b - a).Cross(c - a).LengthSquared() < kSoupDegenerate)
            mVertexCount = mPointCount = vertexCount;
        return;
    }

    // The polygon is cut over its own corner numbers; each triangle starts at its first half-edge
    // in key order. A part the triangulation cannot cut is lost.
    ktScratchArray<int32_t> loop;
    for (int i = 0; i < count; i++)
        loop.Push(i);
    // A temporary graph whose vertex numbers are positions in corners, so the triangles it yields
    // index that array directly and this mesh's own edges are untouched.
    ktEdgeGraph cut(GetAllocator());
    cut.AddFace(count, loop.GetData());
    cut.EndFace();
    cut.Triangulate(&corners[0].mX, int(sizeof(ktMeshPoint)), nullptr);
    int triangleCount = 0;
    // The loop array is no longer needed as input here and serves as the buffer for each triangle.
    cut.ForEachFaceLoop(loop, [&](int, const int32_t* triangle) {
        for (int k = 0; k < 3; k++)
            AddCorner(corners[triangle[k]], material);
        triangleCount++;
    });
    // Five corners cut into three triangles must have added nine corners. Any other count means
    // one failed, and the whole polygon is withdrawn.
    if (mVertexCount != vertexCount + 3 * triangleCount)
        mVertexCount = mPointCount = vertexCount;
}

// Reads eleven floats per record: position with layer, normal and two texture coordinate pairs.
// The twelfth component, the material, is filled in by AddCorner.
void ktMesh::AddFace(int count, const float* records, int strideInBytes, int material)
{
    if (!mSoupOpen || count < 3 || count > kMaxFaceCorners || !records)
        return;
    ktMeshScratch<ktMeshPoint> points(count);
    for (int i = 0; i < count; i++)
    {
        const float* record = RecordAt(records, strideInBytes, i);
        ktMeshPoint point = {};
        double* out = &point.mX;
        for (int k = 0; k < 11; k++)
            out[k] = double(record[k]);
        if (!points.Push(point))
            return;
    }
    AddPolygon(count, &points[0].mX, int(sizeof(ktMeshPoint)), material);
}

// Adds the faces of another mesh through AddPolygon, so its limits on corner count apply. The
// other mesh is not const because its half-edges are marked during the walk.
void ktMesh::AddMesh(ktMesh& other)
{
    const int64_t mark = other.NewMark();
    ktMeshScratch<ktMeshPoint> corners(64);
    for (ktEdge* edge = other.ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        // The mark lets a face be taken at its first half-edge and skipped at the others;
        // half-edges without a positive face number bound no face to copy.
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        corners.Clear();
        const ktEdge* corner = edge;
        bool complete = true;
        do
        {
            const ktMeshPoint* point = other.PointOf(corner);
            complete = point && corners.Push(*point);
            corner = corner->mNext;
        } while (complete && corner != edge);
        // One material serves the whole face, taken from its first corner. Rounding down keeps
        // negative values consistent: -0.5 becomes -1, not 0.
        if (complete)
            AddPolygon(corners.GetCount(), &corners[0].mX, int(sizeof(ktMeshPoint)), int(std::floor(corners[0].mMaterial)));
    }
}

// The longest side of the bounding box, or zero without vertices. The layer component is left out,
// so layers do not enlarge the mesh.
double ktMesh::GetSize() const
{
    if (mVertexCount == 0)
        return 0.0;
    ktVector4d low = Position(0), high = low;
    for (int i = 1; i < mVertexCount; i++)
    {
        const ktVector4d p = Position(i);
        low = ktVector4d(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z), 0.0);
        high = ktVector4d(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z), 0.0);
    }
    return std::max({high.x - low.x, high.y - low.y, high.z - low.z});
}

double ktMesh::LayerSpread(double tolerance) const
{
    // The weld's tolerance is its own times the smallest side of the box of what it welds, which
    // the largest side of the soup bounds.
    const double side = std::max(GetSize(), 0.001);
    // The negated test also sends a reach that is not a number to the plain factor of 1.
    const double reach = std::fabs(tolerance) * side + 1e-12;
    // Layers are whole numbers: below a quarter the weld cannot join two of them.
    if (!(reach >= 0.25))
        return 1.0;
    double spread = 1.0;
    // With tolerance 0.001 and size 500 the reach is just over 0.5, so the factor goes 1, 2, 4 and
    // stops above four times the reach. The upper bound ends the loop for an infinite reach.
    while (spread <= 4.0 * reach && spread < 0x1p60)
        spread *= 2.0;
    return spread;
}

// Welds the soup and links its triangles. It closes the soup first, so a second call does nothing,
// and on failure of a map or a weld it leaves no vertices or points.
void ktMesh::EndFace(double tolerance)
{
    if (!mSoupOpen)
        return;
    mSoupOpen = false;
    RemoveAllEdges();
    // Only whole triangles present in both arrays count: ten corners are cut to nine.
    const int corners = std::min(mVertexCount, mPointCount) / 3 * 3;
    ktMeshScratch<int> vertexMap, pointMap;
    if (corners == 0 || !vertexMap.SetCount(corners) || !pointMap.SetCount(corners))
    {
        mVertexCount = mPointCount = 0;
        return;
    }
    // Four components for vertices keep layers apart; points compare every attribute. The weld's
    // tolerance grows with the soup's size and applies to the layer as well, so on a large soup
    // the layers are spread by a power of two beyond its reach while the weld runs.
    const double layerSpread = LayerSpread(tolerance);
    if (layerSpread > 1.0)
        for (int i = 0; i < corners; i++)
            mVertices[i].mW *= layerSpread;
    mVertexCount = WeldRecords(&mVertices[0].mX, int(sizeof(ktMeshVertex)), 4, corners, vertexMap.GetData(), tolerance);
    // Only the survivors need scaling back, and dividing by the same power of two brings the layer
    // back without rounding.
    if (layerSpread > 1.0)
        for (int i = 0; i < mVertexCount; i++)
            mVertices[i].mW /= layerSpread;
    mPointCount = WeldRecords(&mPoints[0].mX, int(sizeof(ktMeshPoint)), 12, corners, pointMap.GetData(), tolerance);
    if (!mVertexCount || !mPointCount)
    {
        mVertexCount = mPointCount = 0;
        return;
    }

    const double size = GetSize();
    const double degenerate = kWeldedDegenerate * size * size;
    for (int k = 0; k < corners; k += 3)
    {
        int32_t vertices[3] = {vertexMap[k], vertexMap[k + 1], vertexMap[k + 2]};
        const uint64_t points[3] = {uint64_t(pointMap[k]), uint64_t(pointMap[k + 1]), uint64_t(pointMap[k + 2])};
        const ktVector4d a = Position(vertices[0]), b = Position(vertices[1]), c = Position(vertices[2]);
        // Both sides are squared to avoid a root. The test includes equality, so a triangle with
        // two corners welded into one vertex, whose cross product is zero, never reaches the
        // graph, even when the mesh size is zero.
        if ((b - a).Cross(c - a).LengthSquared() <= degenerate * degenerate)
            continue;
        if (ktEdgeGraph::AddFace(3, vertices, points))
            continue;
        // An edge already used in the same direction: the face goes on over copies of its vertices.
        for (int32_t& vertex : vertices)
        {
            // Taken by value, so the record does not refer into the array it is being appended to.
            const ktMeshVertex copy = mVertices[vertex];
            vertex = AppendVertexRecord(copy);
        }
        if (vertices[0] >= 0 && vertices[1] >= 0 && vertices[2] >= 0)
            ktEdgeGraph::AddFace(3, vertices, points);
    }
    ktEdgeGraph::EndFace();
    FixTJoints();
}

// ---- building from index lists ----

void ktMesh::BuildFromVertexListIndexList(int faceCount, const int* faceIndexCounts, const int* faceMaterials,
                                          const ktMeshIndexedStream& positions, const ktMeshIndexedStream& normals,
                                          const ktMeshIndexedStream& uv0, const ktMeshIndexedStream& uv1)
{
    RemoveAllEdges();
    mVertexCount = mPointCount = 0;
    mSoupOpen = false;
    if (faceCount <= 0 || !faceIndexCounts || !positions.mData || !positions.mIndices || positions.mStrideInBytes < 0)
        return;

    // Faces that no layer could ever take are dropped up front, so every pass adds at least
    // its first face and the passes end.
    const ktMeshIndexedStream* attributes[3] = {&normals, &uv0, &uv1};
    ktMeshScratch<int> faceStart(1024), pending(1024);
    int corner = 0;
    int largest = -1;
    for (int face = 0; face < faceCount; face++)
    {
        const int count = faceIndexCounts[face];
        // Without a usable count the start of every later face is unknown, so reading stops here
        // and the faces already accepted are kept.
        if (count < 0 || count > INT_MAX - corner)
            break;
        bool valid = count >= 3 && count <= kMaxFaceCorners;
        int32_t sorted[kMaxFaceCorners];
        for (int i = 0; i < count && valid; i++)
        {
            const int index = positions.mIndices[corner + i];
            // A negative mCount means the stream's length is not given, and only negative indices
            // are refused.
            valid = index >= 0 && (positions.mCount < 0 || index < positions.mCount);
            for (const ktMeshIndexedStream* stream : attributes)
            {
                if (valid && stream->mData && stream->mIndices && stream->mStrideInBytes >= 0)
                {
                    const int attribute = stream->mIndices[corner + i];
                    valid = attribute >= 0 && (stream->mCount < 0 || attribute < stream->mCount);
                }
            }
            sorted[i] = index;
        }
        if (valid)
        {
            // Sorting brings repeats together: corners 4, 7, 4 become 4, 4, 7 and the face is
            // dropped. It also puts the largest index last, which sets how many positions are
            // copied.
            std::sort(sorted, sorted + count);
            valid = std::adjacent_find(sorted, sorted + count) == sorted + count;
        }
        if (valid)
        {
            largest = std::max(largest, sorted[count - 1]);
            if (!faceStart.Push(corner) || !pending.Push(face))
                break;
        }
        // Dropped faces still take up their indices in the lists, so the start moves on for them
        // too.
        corner += count;
    }
    const int n = largest + 1;

    int layer = 0;
    for (int i = 0; i < n; i++)
    {
        const float* record = RecordAt(positions.mData, positions.mStrideInBytes, i);
        if (double(record[3]) > layer)
            layer++;
        // Positions are added in list order up to the largest index in use, without welding, so a
        // list index is also the vertex number on the first pass.
        if (AddVertex({record[0], record[1], record[2], record[3]}) < 0)
            return;
    }

    // Makes one point per corner of the accepted faces, in face order. Attributes whose stream is
    // absent stay zero.
    ktMeshScratch<int> cornerPoints(1024);
    for (int p = 0; p < pending.GetCount(); p++)
    {
        const int face = pending[p];
        const int start = faceStart[p];
        for (int i = 0; i < faceIndexCounts[face]; i++)
        {
            const ktMeshVertex& vertex = mVertices[positions.mIndices[start + i]];
            ktMeshPoint point = {vertex.mX, vertex.mY, vertex.mZ, vertex.mW, 0, 0, 0, 0, 0, 0, 0, 0};
            double* attribute[3] = {&point.mNormalX, &point.mU0, &point.mU1};
            const int width[3] = {3, 2, 2};
            for (int a = 0; a < 3; a++)
            {
                const ktMeshIndexedStream& stream = *attributes[a];
                if (!stream.mData || !stream.mIndices || stream.mStrideInBytes < 0)
                    continue;
                const float* record = RecordAt(stream.mData, stream.mStrideInBytes, stream.mIndices[start + i]);
                for (int k = 0; k < width[a]; k++)
                    attribute[a][k] = double(record[k]);
            }
            point.mMaterial = faceMaterials ? double(faceMaterials[face]) : 0.0;
            if (AddPoint(point) < 0 || !cornerPoints.Push(mPointCount - 1))
                return;
        }
    }
    ktMeshScratch<int> pointMap;
    if (!pointMap.SetCount(mPointCount))
        return;
    mPointCount = WeldRecords(&mPoints[0].mX, int(sizeof(ktMeshPoint)), 12, mPointCount, pointMap.GetData(), 0.0);
    if (!mPointCount)
    {
        mVertexCount = 0;
        return;
    }
    // Turns each corner's own point number into that of the point it was welded to.
    for (int i = 0; i < cornerPoints.GetCount(); i++)
        cornerPoints[i] = pointMap[cornerPoints[i]];

    // Faces refused for an edge already used in the same direction go to a copy of the positions.
    ktMeshScratch<int> firstCorner(1024);
    // These starts count accepted corners only, while faceStart counts all of them. For faces of
    // 3, 2 and 4 corners the second is dropped, giving faceStart 0 and 5 but firstCorner 0 and 3.
    for (int p = 0, c = 0; p < pending.GetCount(); c += faceIndexCounts[pending[p]], p++)
        firstCorner.Push(c);
    ktMeshScratch<int> waiting(1024), refused(1024);
    for (int p = 0; p < pending.GetCount(); p++)
        waiting.Push(p);
    int offset = 0;
    while (waiting.GetCount())
    {
        refused.Clear();
        for (int w = 0; w < waiting.GetCount(); w++)
        {
            const int p = waiting[w];
            const int count = faceIndexCounts[pending[p]];
            int32_t indices[kMaxFaceCorners];
            uint64_t points[kMaxFaceCorners];
            for (int i = 0; i < count; i++)
            {
                // Each pass works on its own block of n vertices: with n = 8, list index 3 is
                // vertex 3 on the first pass and 11 on the second.
                indices[i] = positions.mIndices[faceStart[p] + i] + offset;
                points[i] = uint64_t(cornerPoints[firstCorner[p] + i]);
            }
            if (!ktEdgeGraph::AddFace(count, indices, points))
                refused.Push(p);
        }
        // Nothing added on a fresh layer means nothing ever will be.
        if (refused.GetCount() == waiting.GetCount() || offset > INT_MAX - 2 * n)
            break;
        if (refused.GetCount() == 0)
            break;
        offset += n;
        layer++;
        // The full set of positions is copied even for one refused face, because the fixed offset
        // only holds if every index has its copy. The copies carry the new layer number instead of
        // the one in the record.
        for (int i = 0; i < n; i++)
        {
            const float* record = RecordAt(positions.mData, positions.mStrideInBytes, i);
            if (AddVertex({record[0], record[1], record[2], double(layer)}) < 0)
                break;
        }
        // An incomplete block would leave indices without a vertex, so the faces still waiting are
        // given up and those already linked remain.
        if (mVertexCount != offset + n)
            break;
        waiting.Clear();
        for (int r = 0; r < refused.GetCount(); r++)
            waiting.Push(refused[r]);
    }
    ktEdgeGraph::EndFace();
    PackArrays();
}
