/*
 * Build turns a finished builder soup into flat arrays: one float array with vertices, normals and
 * box corners, one index array with face records, and nodes in depth-first order with the root at
 * 0. The tree is split top down by box centres, improved by rotations, and flattened; neighbouring
 * faces then supply the edge normals. Queries share one walk that skips nodes whose box fails a
 * test, while the support search uses its own bounds to skip them. A stream carries the three
 * arrays as raw bytes, and reading checks each link before anything follows it.
 */
#include "core/ktFaceSoupTree.h"

#include "core/ktScratchBuffer.h"
#include "core/ktFaceSoupBuilder.h"
#include "core/ktMemoryAllocator.h"
#include "core/ktVertexWeld.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kEdgeQueryPadding = 0.25f;
constexpr float kConvexEdgeDistance = -0.001f;
// Compared with a squared cosine, so edges may differ in direction by about 0.4 degrees. The limit
// below is squared too and stands for a distance of 0.01.
constexpr float kCollinearDot2 = 0.99995f;
constexpr float kCollinearDistance2 = 1.0e-4f;
/// Below this squared length a sweep counts as none.
constexpr float kStaticSweep2 = 1.0e-8f;
/// Top-down splits past this depth take the median, so skewed soups cannot build a list.
constexpr int kMeanSplitDepth = 40;

/// A block of the global temporary allocator, freed with its owner.
template <class T>
class TemporaryArray
{
public:
    // At least one element is requested, so a null result means that memory ran out and not that
    // the count was 0. The elements start uninitialised and no destructors run, which limits T to
    // plain data.
    explicit TemporaryArray(size_t inCount) : mData(static_cast<T*>(ktGlobalAllocate(std::max<size_t>(inCount, 1) * sizeof(T)))) {}
    ~TemporaryArray() { ktGlobalDeallocate(mData); }
    TemporaryArray(const TemporaryArray&) = delete;
    TemporaryArray& operator=(const TemporaryArray&) = delete;
    T* Get() const { return mData; }
    T& operator[](size_t inIndex) const { return mData[inIndex]; }

private:
    T* mData;
};

/// The build's node: a float box, a face (-1 for an inner node), half its surface, two children
/// and a parent.
struct BuildNode
{
    // Leaves fill the first slots of the build array, one per face record and in the same order;
    // inner nodes follow. The index of a leaf is therefore also the index of its record.
    ktVector mMin;
    ktVector mMax;
    int32_t mFace;
    float mCost;
    int32_t mChild[2];
    int32_t mParent;
};

float BoxCost(const ktVector& inMin, const ktVector& inMax)
{
    const float dx = inMax.x - inMin.x, dy = inMax.y - inMin.y, dz = inMax.z - inMin.z;
    return dz * (dx + dy) + dx * dy;
}

float UnionCost(const BuildNode& inA, const BuildNode& inB)
{
    return BoxCost(inA.mMin.Min(inB.mMin), inA.mMax.Max(inB.mMax));
}

/// The rotations that lower the tree's total box cost: each inner node with a parent may trade
/// places with its parent, taking one of its children's place below it. Returns the new root, -1
/// when out of memory.
int32_t ImproveTree(BuildNode* ioNodes, int32_t inFaces, int32_t inNodeTotal, int32_t inRoot)
{
    const size_t inner = size_t(inNodeTotal - inFaces);
    TemporaryArray<int32_t> list{inner};
    TemporaryArray<int32_t> stack{2 * inner + 2};
    TemporaryArray<int32_t> depths{2 * inner + 2};
    if (!list.Get() || !stack.Get() || !depths.Get())
        return -1;
    // Post order (children before parents) as the reverse of a root-first walk that takes the
    // right child first; the depth in levels along the way.
    int listed = 0, top = 0, depth = 0;
    stack[size_t(top)] = inRoot;
    depths[size_t(top++)] = 1;
    while (top > 0)
    {
        top--;
        const int32_t n = stack[size_t(top)];
        const int level = depths[size_t(top)];
        depth = std::max(depth, level);
        list[size_t(listed++)] = n;
        for (int side = 0; side < 2; side++)
        {
            const int32_t child = ioNodes[size_t(n)].mChild[side];
            // Leaves are neither listed nor walked. Their boxes do not change in a rotation, so
            // leaving them out of the total does not affect any comparison.
            if (ioNodes[size_t(child)].mFace < 0)
            {
                stack[size_t(top)] = child;
                depths[size_t(top++)] = level + 1;
            }
        }
    }
    std::reverse(list.Get(), list.Get() + listed);
    auto totalCost = [&]() {
        double sum = 0.0;
        for (int i = 0; i < listed; i++)
            sum += ioNodes[size_t(list[size_t(i)])].mCost;
        return sum;
    };
    int32_t root = inRoot;
    double cost = totalCost();
    // The cap grows with the starting depth: a tree of depth 10 gets at most 22 passes. Usually
    // the loop ends sooner, at the first pass that does not lower the total.
    for (int pass = 0; pass < 2 * (depth + 1); pass++)
    {
        for (int i = 0; i < listed; i++)
        {
            const int32_t p = list[size_t(i)];
            BuildNode& pn = ioNodes[size_t(p)];
            const int32_t q = pn.mParent;
            if (q < 0)
                continue;
            BuildNode& qn = ioNodes[size_t(q)];
            const int pSide = qn.mChild[0] == p ? 0 : 1;
            const int32_t s = qn.mChild[1 - pSide];
            // If child 0 moves, q will hold that child and the sibling s, so the box around these
            // two is what the rotation would cost. cost1 is the same for child 1.
            const float cost0 = UnionCost(ioNodes[size_t(pn.mChild[0])], ioNodes[size_t(s)]);
            const float cost1 = UnionCost(ioNodes[size_t(pn.mChild[1])], ioNodes[size_t(s)]);
            // On a tie the child next to the sibling moves.
            const int nearSide = pSide == 0 ? 1 : 0;
            int side = cost0 < cost1 ? 0 : (cost1 < cost0 ? 1 : nearSide);
            const float best = side == 0 ? cost0 : cost1;
            // Equal cost is accepted, so a rotation may change the shape without a gain; the
            // strict test on the total after each pass keeps such swaps from going on. Written as
            // a negation, the test also turns down a cost that is not a number.
            if (!(best <= pn.mCost))
                continue;
            const int32_t c = pn.mChild[side];
            const int32_t grand = qn.mParent;
            // p takes q's place and box; q takes c's place under p and holds c and s.
            pn.mParent = grand;
            if (grand >= 0)
            {
                BuildNode& gn = ioNodes[size_t(grand)];
                gn.mChild[gn.mChild[0] == q ? 0 : 1] = p;
            }
            else
                root = p;
            // Below p lie the same leaves that lay below q before, so the box and cost carry over
            // unchanged and no ancestor needs an update.
            pn.mMin = qn.mMin;
            pn.mMax = qn.mMax;
            pn.mCost = qn.mCost;
            pn.mChild[side] = q;
            qn.mParent = p;
            qn.mChild[pSide] = c;
            ioNodes[size_t(c)].mParent = q;
            // Only q gets a new box, now around c and s. With p at 10, q at 30 and a union of 7, p
            // becomes 30 and q becomes 7: the total falls by 3, the old cost of p minus the new
            // one of q.
            qn.mMin = ioNodes[size_t(c)].mMin.Min(ioNodes[size_t(s)].mMin);
            qn.mMax = ioNodes[size_t(c)].mMax.Max(ioNodes[size_t(s)].mMax);
            qn.mCost = BoxCost(qn.mMin, qn.mMax);
        }
        const double next = totalCost();
        if (!(next < cost))
            break;
        cost = next;
    }
    return root;
}

/// Reads the host's bytes; what the host leaves unwritten reads as zeros.
void ReadBytes(ktStreamRead inRead, void* inUserData, void* outBuffer, size_t inSize)
{
    std::memset(outBuffer, 0, inSize);
    // Large arrays go in pieces the int byte count of the callback can carry.
    constexpr size_t kPiece = size_t(1) << 30;
    char* cursor = static_cast<char*>(outBuffer);
    while (inSize > 0)
    {
        const size_t piece = std::min(inSize, kPiece);
        inRead(inUserData, cursor, int(piece));
        cursor += piece;
        inSize -= piece;
    }
}

void WriteBytes(ktStreamWrite inWrite, void* inUserData, const void* inBuffer, size_t inSize)
{
    constexpr size_t kPiece = size_t(1) << 30;
    const char* cursor = static_cast<const char*>(inBuffer);
    // The callback takes its size as an int, which an array of more than 2 GiB would overflow. 2.5
    // GiB go out as two pieces of 1 GiB and one of half that, in order and without a gap.
    while (inSize > 0)
    {
        const size_t piece = std::min(inSize, kPiece);
        inWrite(inUserData, cursor, int(piece));
        cursor += piece;
        inSize -= piece;
    }
}

/// The signed distance from the plane of the vertex of the face farthest from it.
float FarthestDistance(const float* inVertices, const int32_t* inFace, int inCount, const ktVector& inNormal, float inOffset)
{
    // The comparison is by magnitude but the sign is kept: distances of 0.2 and -0.5 give -0.5,
    // meaning that the face reaches farthest below the plane. A face lying in the plane gives 0.
    float best = 0.0f;
    for (int i = 0; i < inCount; i++)
    {
        const float d = inNormal.Dot(ktVector(&inVertices[3 * size_t(inFace[i])], 0.0f)) - inOffset;
        if (std::fabs(d) > std::fabs(best))
            best = d;
    }
    return best;
}
}

ktFaceSoup::~ktFaceSoup()
{
    ktGlobalDeallocate(mVertices);
}

void ktFaceSoup::GetBoundingBox(ktVector& outMin, ktVector& outMax) const
{
    outMin = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    outMax = outMin;
}

ktFaceSoupTree::~ktFaceSoupTree()
{
    // Only the nodes and indices are released here. The vertices belong to the base class, whose
    // destructor runs next and frees them.
    ktGlobalDeallocate(mNodes);
    ktGlobalDeallocate(mIndices);
}

void ktFaceSoupTree::Clear()
{
    ktGlobalDeallocate(mNodes);
    ktGlobalDeallocate(mIndices);
    ktGlobalDeallocate(mVertices);
    // The pointers must be nulled, because the destructors free them again and the queries take a
    // null mNodes to mean an empty soup.
    mNodes = nullptr;
    mIndices = nullptr;
    mVertices = nullptr;
    mNodeCount = mIndexCount = mVertexCount = mDepth = 0;
    mVertexStride = 12;
}

// ---- build ---------------------------------------------------------------------------------------

void ktFaceSoupTree::Build(const ktFaceSoupBuilder& inBuilder, bool)
{
    Clear();
    const int builderFaces = inBuilder.GetFaceCount();
    if (builderFaces < 1)
        return;
    const int32_t* sizes = inBuilder.GetFaceSizes();
    const int32_t* builderIndices = inBuilder.GetIndices();
    const int32_t* builderNormals = inBuilder.GetFaceNormalIndices();

    // Pieces first: a face above the corner limit becomes a fan of convex chunks from its first
    // vertex, which keeps its outline, winding and triangle count.
    constexpr int kFanStep = kMaxFaceVertices - 2;
    int64_t faceCount = 0, indexCount = 0;
    for (int f = 0, start = 0; f < builderFaces; start += sizes[f], f++)
    {
        const int n = sizes[f] - 1;
        for (int first = 1; first + 1 < n; first += kFanStep)
        {
            // Each chunk is vertex 0 plus a run that starts at the last corner of the chunk
            // before. With a limit of 8 the step is 6, and 10 corners become 0,1..7 and 0,7,8,9: 6
            // + 2 triangles, as many as the whole face has. The loop that writes the records must
            // cut faces in just the same way.
            const int count = std::min(kFanStep, n - 1 - first) + 2;
            if (indexCount + 2 * count + 3 > kMaxRecordOffset)
                break;
            faceCount++;
            // A record holds the corners, the attribute, the index of the face normal, one normal
            // index per edge and the face size. That makes 9 words for a triangle and 11 for a
            // quad.
            indexCount += 2 * count + 3;
        }
    }
    if (faceCount < 1)
        return;
    const int vertexCount = inBuilder.GetVertexCount();
    const int normalCount = inBuilder.GetNormalCount();
    const int32_t cornerBase = vertexCount + normalCount;
    // Box corners come behind the vertices and normals. Two points per leaf and two per inner
    // node, of which there is one fewer than leaves, fit into four per face.
    const size_t pointCount = size_t(cornerBase) + 4 * size_t(faceCount);
    mVertices = static_cast<float*>(ktGlobalAllocate(3 * pointCount * sizeof(float)));
    mIndices = static_cast<int32_t*>(ktGlobalAllocate(size_t(indexCount) * sizeof(int32_t)));
    const int32_t nodeCount = int32_t(std::max<int64_t>(faceCount - 1, 1));
    mNodes = static_cast<ktSoupNode*>(ktGlobalAllocate(size_t(nodeCount) * sizeof(ktSoupNode)));
    TemporaryArray<BuildNode> build{2 * size_t(faceCount)};
    TemporaryArray<int32_t> leafWords{size_t(faceCount)};
    TemporaryArray<int32_t> order{size_t(faceCount)};
    TemporaryArray<float> centres{3 * size_t(faceCount)};
    if (!mVertices || !mIndices || !mNodes || !build.Get() || !leafWords.Get() || !order.Get() || !centres.Get())
    {
        Clear();
        return;
    }
    mVertexStride = 12;
    mIndexCount = int32_t(indexCount);
    for (int i = 0; i < vertexCount; i++)
    {
        const ktVector4d& v = inBuilder.GetVertices()[i];
        mVertices[3 * i] = float(v.x), mVertices[3 * i + 1] = float(v.y), mVertices[3 * i + 2] = float(v.z);
    }
    // A vertex that is not a finite float gives boxes with no centre to split by, and a tree the
    // stream reader would refuse; such a soup makes no tree.
    for (size_t i = 0; i < 3 * size_t(vertexCount); i++)
        if (!std::isfinite(mVertices[i]))
        {
            Clear();
            return;
        }
    for (int i = 0; i < normalCount; i++)
    {
        const ktVector4d& v = inBuilder.GetNormals()[i];
        float* out = &mVertices[3 * size_t(vertexCount + i)];
        out[0] = float(v.x), out[1] = float(v.y), out[2] = float(v.z);
    }

    // Face records and leaf boxes.
    int32_t e = 0, offset = 0;
    for (int f = 0, start = 0; f < builderFaces && e < faceCount; start += sizes[f], f++)
    {
        const int n = sizes[f] - 1;
        const int32_t attribute = builderIndices[start + n];
        for (int first = 1; first + 1 < n && e < faceCount; first += kFanStep)
        {
            const int count = std::min(kFanStep, n - 1 - first) + 2;
            int32_t* record = &mIndices[offset];
            record[0] = builderIndices[start];
            for (int i = 1; i < count; i++)
                record[i] = builderIndices[start + first + i - 1];
            record[count] = attribute;
            // Normals sit behind the vertices in the same array, so their indices are shifted by
            // the vertex count. Normal 2 of a soup with 50 vertices becomes index 52.
            record[count + 1] = builderNormals[f] + vertexCount;
            ktVector boxMin = Corner(record[0]), boxMax = boxMin;
            for (int i = 0; i < count; i++)
            {
                // The edge slots start at -1, which BuildEdgeNormals reads as not yet decided.
                record[count + 2 + i] = -1;
                boxMin = boxMin.Min(Corner(record[i]));
                boxMax = boxMax.Max(Corner(record[i]));
            }
            // The face size: the largest extent of the face along any of its unit edge directions.
            float extent = 0.0f;
            for (int j = 0; j < count; j++)
            {
                const ktVector edge = Corner(record[(j + 1) % count]) - Corner(record[j]);
                const float length = edge.Length();
                // An edge without length has no direction to measure along and would divide by
                // zero.
                if (!(length > 0.0f))
                    continue;
                const ktVector u = edge * (1.0f / length);
                float low = 1.0e30f, high = -1.0e30f;
                for (int i = 0; i < count; i++)
                {
                    const float d = u.Dot(Corner(record[i]));
                    low = std::min(low, d);
                    high = std::max(high, d);
                }
                extent = std::max(extent, high - low);
            }
            // Rounding down and adding one keeps the size at 1 or more: 0.3 gives 1, 2.7 gives 3
            // and exactly 3 gives 4. ValidateStream relies on this and refuses anything smaller.
            record[2 * count + 2] = int32_t(std::floor(extent)) + 1;

            // A face lying square to an axis has a box without thickness. The padding gives it
            // some, and the node boxes built from it inherit that.
            const ktVector pad(kFacePadding, kFacePadding, kFacePadding, 0.0f);
            BuildNode& leaf = build[size_t(e)];
            leaf.mMin = boxMin - pad;
            leaf.mMax = boxMax + pad;
            leaf.mFace = e;
            leaf.mCost = BoxCost(leaf.mMin, leaf.mMax);
            leaf.mChild[0] = leaf.mChild[1] = leaf.mParent = -1;
            leafWords[size_t(e)] = MakeLeaf(count, offset);
            float* centre = &centres[3 * size_t(e)];
            // Halved before the sum, so that a box near the float range keeps a finite centre.
            centre[0] = 0.5f * leaf.mMin.x + 0.5f * leaf.mMax.x;
            centre[1] = 0.5f * leaf.mMin.y + 0.5f * leaf.mMax.y;
            centre[2] = 0.5f * leaf.mMin.z + 0.5f * leaf.mMax.z;
            order[size_t(e)] = e;
            offset += 2 * count + 3;
            e++;
        }
    }

    float* corners = &mVertices[3 * size_t(cornerBase)];
    int32_t cornerCount = 0;
    auto addCorners = [&](const ktVector& inMin, const ktVector& inMax) {
        inMin.Store3(&corners[3 * size_t(cornerCount)]);
        inMax.Store3(&corners[3 * size_t(cornerCount + 1)]);
        cornerCount += 2;
        return cornerBase + cornerCount - 2;
    };
    const int32_t faces = int32_t(faceCount);
    for (int32_t f = 0; f < faces; f++)
        addCorners(build[size_t(f)].mMin, build[size_t(f)].mMax);

    int32_t root = 0;
    if (faces == 1)
    {
        // A single face has no inner node to build, so the root takes the face on its left and the
        // empty leaf on its right. The walks skip the latter because its vertex count is 0.
        mNodes[0] = {cornerBase, cornerBase + 1, leafWords[0], kEmptyLeaf};
        mNodeCount = 1;
    }
    else
    {
        // Top down over ranges of the face order: mean split on the axis of largest spread.
        int32_t nodeTotal = faces;
        struct Range
        {
            int32_t mStart, mCount, mNode, mDepth;
        };
        TemporaryArray<Range> ranges{size_t(faces) + 1};
        if (!ranges.Get())
        {
            Clear();
            return;
        }
        int rangeCount = 0;
        root = nodeTotal++;
        build[size_t(root)].mParent = -1;
        ranges[size_t(rangeCount++)] = {0, faces, root, 0};
        while (rangeCount > 0)
        {
            const Range range = ranges[size_t(--rangeCount)];
            BuildNode& node = build[size_t(range.mNode)];
            node.mFace = -1;
            node.mMin = build[size_t(order[size_t(range.mStart)])].mMin;
            node.mMax = build[size_t(order[size_t(range.mStart)])].mMax;
            double sum[3] = {}, sum2[3] = {};
            for (int32_t i = range.mStart; i < range.mStart + range.mCount; i++)
            {
                const BuildNode& leaf = build[size_t(order[size_t(i)])];
                node.mMin = node.mMin.Min(leaf.mMin);
                node.mMax = node.mMax.Max(leaf.mMax);
                for (int a = 0; a < 3; a++)
                {
                    const double c = centres[3 * size_t(order[size_t(i)]) + size_t(a)];
                    sum[a] += c;
                    sum2[a] += c * c;
                }
            }
            node.mCost = BoxCost(node.mMin, node.mMax);
            // Two faces need no axis or mean: each side takes one.
            int32_t leftCount = 1;
            if (range.mCount > 2)
            {
                const double n = range.mCount;
                double spread[3];
                for (int a = 0; a < 3; a++)
                    spread[a] = n * sum2[a] - sum[a] * sum[a];
                int axis = 0;
                if (spread[1] > spread[0])
                    axis = 1;
                if (spread[2] > spread[0] && spread[2] > spread[1])
                    axis = 2;
                const float mean = float(sum[axis] / n);
                auto centre = [&](int32_t i) { return centres[3 * size_t(order[size_t(i)]) + size_t(axis)]; };
                int32_t left = range.mStart, right = range.mStart + range.mCount - 1;
                // Each round passes over what is already on its side and swaps one misplaced pair.
                // The loop ends because a finite centre is either at most or at least the mean;
                // one that is not a number would stop both cursors on the same element for ever,
                // hence the check on the vertices further up.
                while (left <= right)
                {
                    while (left <= right && centre(left) <= mean)
                        left++;
                    while (left <= right && centre(right) >= mean)
                        right--;
                    if (left < right)
                        std::swap(order[size_t(left)], order[size_t(right)]);
                }
                // Neither side may be empty. If 1000 faces share one centre, left runs to the end
                // and the clamp makes it 999 and 1. Peeling off single faces like this is what the
                // depth limit below cuts short, by halving the range at the median.
                leftCount = std::clamp(left - range.mStart, 1, range.mCount - 1);
                if (range.mDepth >= kMeanSplitDepth)
                {
                    std::nth_element(order.Get() + range.mStart, order.Get() + range.mStart + range.mCount / 2,
                                     order.Get() + range.mStart + range.mCount,
                                     [&](int32_t a, int32_t b) { return centres[3 * size_t(a) + size_t(axis)] < centres[3 * size_t(b) + size_t(axis)]; });
                    leftCount = range.mCount / 2;
                }
            }
            const int32_t parts[2][2] = {{range.mStart, leftCount}, {range.mStart + leftCount, range.mCount - leftCount}};
            for (int side = 1; side >= 0; side--)
            {
                int32_t child;
                if (parts[side][1] == 1)
                    child = order[size_t(parts[side][0])];
                else
                {
                    // New inner nodes are numbered upwards from the face count. N faces need N - 1
                    // of them, so the highest index is 2N - 2 and fits the build array.
                    child = nodeTotal++;
                    ranges[size_t(rangeCount++)] = {parts[side][0], parts[side][1], child, range.mDepth + 1};
                }
                node.mChild[side] = child;
                build[size_t(child)].mParent = range.mNode;
            }
        }
        root = ImproveTree(build.Get(), faces, nodeTotal, root);
        if (root < 0)
        {
            Clear();
            return;
        }

        // Depth first, left first: indices in visiting order, then the nodes themselves.
        TemporaryArray<int32_t> index{size_t(nodeTotal)};
        TemporaryArray<int32_t> stack{size_t(nodeTotal)};
        if (!index.Get() || !stack.Get())
        {
            Clear();
            return;
        }
        int top = 0;
        int32_t next = 0;
        stack[size_t(top++)] = root;
        while (top > 0)
        {
            const int32_t n = stack[size_t(--top)];
            index[size_t(n)] = next++;
            // The right child is pushed first so that the left one is popped next and its subtree
            // is numbered without a gap. A child therefore gets a higher number than its parent,
            // which ValidateStream demands.
            for (int side = 1; side >= 0; side--)
                if (build[size_t(build[size_t(n)].mChild[side])].mFace < 0)
                    stack[size_t(top++)] = build[size_t(n)].mChild[side];
        }
        mNodeCount = next;
        for (int32_t n = faces; n < nodeTotal; n++)
        {
            const BuildNode& node = build[size_t(n)];
            if (node.mFace >= 0)
                continue;
            ktSoupNode& out = mNodes[index[size_t(n)]];
            int32_t entries[2];
            for (int side = 0; side < 2; side++)
            {
                const BuildNode& child = build[size_t(node.mChild[side])];
                entries[side] = child.mFace >= 0 ? leafWords[size_t(child.mFace)] : index[size_t(node.mChild[side])];
            }
            out = {0, 0, entries[0], entries[1]};
        }
        // Corners in node order, so the vertex array reads in the order of the tree.
        for (int32_t n = faces; n < nodeTotal; n++)
        {
            const BuildNode& node = build[size_t(n)];
            ktSoupNode& out = mNodes[index[size_t(n)]];
            // The leaf boxes already fill cornerCount points, and node k takes the pair at 2k
            // behind them. With 3 faces that count is 6, so node 1 has points 8 and 9. The count
            // is raised only after the loop, as each node's position is computed from it.
            out.mMinCorner = cornerBase + cornerCount + 2 * index[size_t(n)];
            out.mMaxCorner = out.mMinCorner + 1;
            node.mMin.Store3(&corners[3 * size_t(cornerCount + 2 * index[size_t(n)])]);
            node.mMax.Store3(&corners[3 * size_t(cornerCount + 2 * index[size_t(n)] + 1)]);
        }
        cornerCount += 2 * mNodeCount;
    }

    // The root box grows so bodies resting on its boundary faces still find them.
    float* rootMin = &mVertices[3 * size_t(mNodes[0].mMinCorner)];
    float* rootMax = &mVertices[3 * size_t(mNodes[0].mMaxCorner)];
    // The root must be widened before equal corners are joined below. Until then no other node
    // names its two points; afterwards the change could grow another box as well.
    for (int a = 0; a < 3; a++)
    {
        rootMin[a] -= kRootPadding;
        rootMax[a] += kRootPadding;
    }

    // Exact duplicates only: a weld within a tolerance could move a corner inside its faces.
    TemporaryArray<int> remap{size_t(cornerCount)};
    // Only the box corners are handed over, so vertices and normals keep their places and the
    // indices in the face records stay valid. remap counts from the first corner, hence the
    // subtraction and addition of cornerBase. If the weld fails, all corners are kept.
    int unique = remap.Get() ? ktWeldVerticesFloat(corners, 12, 12, cornerCount, remap.Get(), 0.0) : 0;
    if (unique > 0)
    {
        for (int32_t n = 0; n < mNodeCount; n++)
        {
            mNodes[n].mMinCorner = cornerBase + remap[size_t(mNodes[n].mMinCorner - cornerBase)];
            mNodes[n].mMaxCorner = cornerBase + remap[size_t(mNodes[n].mMaxCorner - cornerBase)];
        }
    }
    else
        unique = cornerCount;
    mVertexCount = cornerBase + unique;
    // The depth has to be known before the edge normals are built, since they are found with Walk,
    // whose stack is sized by it.
    mDepth = ComputeDepth();
    BuildEdgeNormals();
}

int ktFaceSoupTree::ComputeDepth() const
{
    if (!mNodes)
        return 0;
    // Node and level are stored as two entries, so the level is popped first. A node is pushed at
    // most once, which makes two entries per node enough. The root counts as level 1; 0 means no
    // tree and -1 no memory.
    TemporaryArray<int32_t> stack{2 * size_t(mNodeCount) + 2};
    if (!stack.Get())
        return -1;
    int top = 0, depth = 0;
    stack[size_t(top++)] = 0;
    stack[size_t(top++)] = 1;
    while (top > 0)
    {
        const int level = stack[size_t(--top)];
        const int32_t n = stack[size_t(--top)];
        depth = std::max(depth, level);
        for (const int32_t entry : {mNodes[n].mLeft, mNodes[n].mRight})
            if (!IsLeaf(entry))
            {
                stack[size_t(top++)] = entry;
                stack[size_t(top++)] = level + 1;
            }
    }
    return depth;
}

// ---- walks ---------------------------------------------------------------------------------------

template <class EnterNode, class OnFace>
void ktFaceSoupTree::Walk(EnterNode&& inEnter, OnFace&& inFace) const
{
    if (!mNodes)
        return;
    // A walk holds at most one pending sibling per level, plus the node it is on.
    ktScratchBuffer<int32_t, kWalkStack> storage(mDepth + 2);
    int32_t* stack = storage.Get();
    if (!stack)
        return;
    int top = 0;
    stack[top++] = 0;
    while (top > 0)
    {
        const ktSoupNode& node = mNodes[stack[--top]];
        // A node turned down here takes its whole subtree with it. Leaves have no box test of
        // their own, so the callback can also receive a face that lies outside the query but hangs
        // on a node that meets it.
        if (!inEnter(Corner(node.mMinCorner), Corner(node.mMaxCorner)))
            continue;
        for (const int32_t entry : {node.mLeft, node.mRight})
        {
            if (!IsLeaf(entry))
                continue;
            const int n = LeafVertexCount(entry);
            // The faces of a node are reported before its subtrees are entered. A false result
            // ends the whole walk, not just this branch.
            if (n > 0 && !inFace(&mIndices[LeafOffset(entry)], n))
                return;
        }
        // Left is pushed first and right is popped first, so faces do not arrive in record order.
        if (!IsLeaf(node.mLeft))
            stack[top++] = node.mLeft;
        if (!IsLeaf(node.mRight))
            stack[top++] = node.mRight;
    }
}

void ktFaceSoupTree::GetBoundingBox(ktVector& outMin, ktVector& outMax) const
{
    if (!mNodes)
    {
        ktFaceSoup::GetBoundingBox(outMin, outMax);
        return;
    }
    GetNodeBox(mNodes, outMin, outMax);
}

void ktFaceSoupTree::GetNodeBox(const ktSoupNode* inNode, ktVector& outMin, ktVector& outMax) const
{
    outMin = Corner(inNode->mMinCorner);
    outMax = Corner(inNode->mMaxCorner);
}

void ktFaceSoupTree::ForEachFaceInBox(const ktVector& inMin, const ktVector& inMax, const ktVector& inSweep,
                                      ktSoupFaceCallback inCallback, void* inContext) const
{
    auto onFace = [&](const int32_t* inFace, int inCount) {
        return inCallback(inContext, mVertices, 12, inFace, inCount) != 0;
    };
    const ktVector sweep(inSweep.x, inSweep.y, inSweep.z, 0.0f);
    if (sweep.LengthSquared() < kStaticSweep2)
    {
        Walk(
            [&](const ktVector& inNodeMin, const ktVector& inNodeMax) {
                // The comparisons are strict: boxes that merely touch do not meet.
                return inNodeMin.x < inMax.x && inMin.x < inNodeMax.x && inNodeMin.y < inMax.y && inMin.y < inNodeMax.y &&
                       inNodeMin.z < inMax.z && inMin.z < inNodeMax.z;
            },
            onFace);
        return;
    }
    // The moving box meets a node box when its origin's path crosses the node box grown by it.
    const ktRaySegment path(ktVector(0.0f, 0.0f, 0.0f, 0.0f), sweep);
    // Take x alone: a box from 1 to 2 moves by 4 towards a node from 5 to 6. The node grows to 5 -
    // 2 = 3 and 6 - 1 = 5, and the path from 0 to 4 enters it at 3, just when the front of the box
    // reaches 5.
    Walk([&](const ktVector& inNodeMin, const ktVector& inNodeMax) { return path.OverlapsBox(inNodeMin - inMax, inNodeMax - inMin) != 0; },
         onFace);
}

void ktFaceSoupTree::ForEachFaceInBoxSimd(const ktVector& inMin, const ktVector& inMax, const ktVector& inSweep,
                                          ktSoupFaceCallback inCallback, void* inContext) const
{
    ForEachFaceInBox(inMin, inMax, inSweep, inCallback, inContext);
}

void ktFaceSoupTree::ForEachFaceOnRay(const ktRaySegment& inRay, ktSoupRayCallback inCallback, void* inContext) const
{
    // The walk works on a copy so that the ray can be cut at each closer hit; boxes beyond the hit
    // then fail the test. A result of 1 or more counts as no hit, because best starts at 1, and
    // one of 0 or less ends the walk since nothing can lie nearer.
    ktRaySegment ray = inRay;
    float best = 1.0f;
    Walk([&](const ktVector& inNodeMin, const ktVector& inNodeMax) { return ray.OverlapsBox(inNodeMin, inNodeMax) != 0; },
         [&](const int32_t* inFace, int inCount) {
             const float t = inCallback(inContext, mVertices, 12, inFace, inCount);
             if (t < best)
             {
                 best = t;
                 if (!(t > 0.0f))
                     return false;
                 ray.Shorten(t);
             }
             return true;
         });
}

void ktFaceSoupTree::ForEachFaceOnRaySimd(const ktRaySegment& inRay, ktSoupRayCallback inCallback, void* inContext) const
{
    ForEachFaceOnRay(inRay, inCallback, inContext);
}

ktVector ktFaceSoupTree::SupportVertex(const ktVector& inDirection) const
{
    if (!mNodes)
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    struct Entry
    {
        int32_t mNode;
        float mBound;
    };
    ktScratchBuffer<Entry, kWalkStack> storage(mDepth + 2);
    Entry* stack = storage.Get();
    if (!stack)
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    auto bound = [&](const ktSoupNode& inNode) {
        // The box corner farthest along the direction gives an upper limit for the vertices below
        // the node. For the direction (1, -1, 0) it takes the high x and the low y.
        const ktVector low = Corner(inNode.mMinCorner), high = Corner(inNode.mMaxCorner);
        return ktVector(inDirection.x >= 0.0f ? high.x : low.x, inDirection.y >= 0.0f ? high.y : low.y,
                        inDirection.z >= 0.0f ? high.z : low.z, 0.0f)
            .Dot(inDirection);
    };
    float best = -1.0e20f;
    ktVector support(0.0f, 0.0f, 0.0f, 0.0f);
    int top = 0;
    stack[top++] = {0, 1.0e10f};
    while (top > 0)
    {
        const Entry entry = stack[--top];
        // The limit was computed when the entry was pushed, and best may have risen since, so it
        // is tested again here. The root carries a large made-up limit to get past this test.
        if (!(entry.mBound > best))
            continue;
        const ktSoupNode& node = mNodes[entry.mNode];
        Entry children[2];
        int childCount = 0;
        for (const int32_t word : {node.mLeft, node.mRight})
        {
            if (!IsLeaf(word))
            {
                children[childCount++] = {word, bound(mNodes[word])};
                continue;
            }
            const int n = LeafVertexCount(word);
            const int32_t* face = &mIndices[LeafOffset(word)];
            for (int i = 0; i < n; i++)
            {
                const ktVector v = Corner(face[i]);
                const float d = v.Dot(inDirection);
                if (d > best)
                {
                    best = d;
                    support = v;
                }
            }
        }
        // The child with the higher limit must end up on top of the stack. It is searched first,
        // raises best early, and often lets the other one be skipped.
        if (childCount == 2 && children[0].mBound > children[1].mBound)
            std::swap(children[0], children[1]);
        for (int i = 0; i < childCount; i++)
            stack[top++] = children[i];
    }
    return support;
}

// ---- edge normals --------------------------------------------------------------------------------

void ktFaceSoupTree::BuildEdgeNormals()
{
    struct Context
    {
        ktFaceSoupTree* mSoup;
        int32_t* mFace;
        int mCount;
        bool mCollinear;
    };
    // The callback is a plain function pointer, so the lambda may not capture anything; the face
    // and the state of the pass travel through the context.
    auto visit = [](void* inContext, const float* inVertices, int, const int32_t* inOther, int inOtherCount) -> int {
        const Context& context = *static_cast<const Context*>(inContext);
        int32_t* face = context.mFace;
        const int n = context.mCount;
        if (context.mCollinear && inOther == face)
            return 1;
        const ktVector normal(&inVertices[3 * size_t(face[n + 1])], 0.0f);
        const float offset = normal.Dot(ktVector(&inVertices[3 * size_t(face[0])], 0.0f));
        auto vertex = [&](int32_t i) { return ktVector(&inVertices[3 * size_t(i)], 0.0f); };
        for (int j = 0; j < n; j++)
        {
            int32_t& edgeNormal = face[n + 2 + j];
            // The second pass fills only the edges the first left open. The first has no such
            // test, so if several neighbours name the same edge, the last one visited decides.
            if (context.mCollinear && edgeNormal != -1)
                continue;
            const int32_t a = face[j], b = face[(j + 1) % n];
            for (int k = 0; k < inOtherCount; k++)
            {
                const int32_t qa = inOther[k], qb = inOther[(k + 1) % inOtherCount];
                bool shared;
                // Neighbours with the same winding run along a common edge in opposite directions:
                // a to b here is b to a there. This pass compares indices only and sees no edges
                // of unequal length.
                if (!context.mCollinear)
                    shared = qa == b && qb == a;
                else
                {
                    const ktVector reversed = vertex(a) - vertex(b);
                    const ktVector q = vertex(qb) - vertex(qa);
                    const float dot = reversed.Dot(q);
                    const float length2 = reversed.LengthSquared();
                    // Squaring both sides avoids square roots but loses the sign, so dot > 0 is
                    // tested separately. An edge without length is turned away before the
                    // divisions below.
                    if (!(dot > 0.0f) || !(dot * dot >= kCollinearDot2 * length2 * q.LengthSquared()) || !(length2 > 0.0f))
                        continue;
                    // Parameters along the reversed edge, from b (0) to a (1).
                    const float s0 = (vertex(qa) - vertex(b)).Dot(reversed) / length2;
                    const float s1 = (vertex(qb) - vertex(b)).Dot(reversed) / length2;
                    const ktVector offLine = vertex(qa) - vertex(b) - reversed * s0;
                    // The edges must overlap by more than a point. If this edge runs from 0 to 4
                    // and the other from 3 to 7, s0 is 0.75 and s1 is 1.75, and they count; from 4
                    // to 8 s0 is 1, and they do not.
                    shared = s1 > 0.0f && s0 < 1.0f && offLine.LengthSquared() < kCollinearDistance2;
                }
                if (!shared)
                    continue;
                const float d = FarthestDistance(inVertices, inOther, inOtherCount, normal, offset);
                // A neighbour that falls away behind the plane makes the edge convex, and the edge
                // takes that neighbour's normal. At a flat or hollow edge the first pass writes
                // the face's own normal, which settles it; the second leaves -1, so that another
                // face along the same line can still be tried.
                edgeNormal = d < kConvexEdgeDistance ? inOther[inOtherCount + 1] : (context.mCollinear ? -1 : face[n + 1]);
                if (edgeNormal != -1)
                    break;
            }
        }
        return 1;
    };
    // Edges matched by index come first and take precedence; edges that only overlap along a line,
    // as where one long side meets two short ones, are left to the second pass.
    for (int pass = 0; pass < 2; pass++)
    {
        Walk([](const ktVector&, const ktVector&) { return true; },
             [&](const int32_t* inFace, int inCount) {
                 int32_t* face = const_cast<int32_t*>(inFace);
                 ktVector low = Corner(face[0]), high = low;
                 for (int i = 1; i < inCount; i++)
                 {
                     low = low.Min(Corner(face[i]));
                     high = high.Max(Corner(face[i]));
                 }
                 const ktVector pad(kEdgeQueryPadding, kEdgeQueryPadding, kEdgeQueryPadding, 0.0f);
                 Context context{this, face, inCount, pass == 1};
                 ForEachFaceInBox(low - pad, high + pad, ktVector(0.0f, 0.0f, 0.0f, 0.0f), visit, &context);
                 return true;
             });
    }
    Walk([](const ktVector&, const ktVector&) { return true; },
         [&](const int32_t* inFace, int inCount) {
             int32_t* face = const_cast<int32_t*>(inFace);
             // Border edges without a neighbour end up with the face's own normal. After this no
             // slot holds -1, so each can be used as an index into the vertex array, and
             // ValidateStream accepts the record.
             for (int j = 0; j < inCount; j++)
                 if (face[inCount + 2 + j] == -1)
                     face[inCount + 2 + j] = face[inCount + 1];
             return true;
         });
}

// ---- stream --------------------------------------------------------------------------------------

void ktFaceSoupTree::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    // A soup without nodes writes zero counts, so the reader never expects arrays that are not there.
    const int32_t head[4] = {mNodes ? mVertexCount : 0, mNodes ? mIndexCount : 0, mNodeCount, mNodeCount};
    // The node count is written twice, and the reader refuses a stream in which the two differ.
    // The arrays follow in the order vertices, indices, nodes, in the byte order of the machine
    // that writes them.
    inWrite(inUserData, head, int(sizeof(head)));
    if (!mNodes)
        return;
    WriteBytes(inWrite, inUserData, mVertices, 12 * size_t(mVertexCount));
    WriteBytes(inWrite, inUserData, mIndices, 4 * size_t(mIndexCount));
    WriteBytes(inWrite, inUserData, mNodes, sizeof(ktSoupNode) * size_t(mNodeCount));
}

bool ktFaceSoupTree::Deserialize(ktStreamRead inRead, void* inUserData)
{
    Clear();
    int32_t head[4];
    ReadBytes(inRead, inUserData, head, sizeof(head));
    // Four zeros are an empty soup and count as success. A host that delivers nothing gives the
    // same result, since ReadBytes fills the buffer with zeros first.
    if (head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0)
        return true;
    // The counts are checked before they are multiplied into sizes, so a damaged header is refused
    // without an attempt to allocate for it.
    if (head[0] < 1 || head[0] > kMaxStreamCount || head[1] < 0 || head[1] > kMaxRecordOffset + 1 || head[2] < 1 ||
        head[2] > kMaxStreamCount || head[2] != head[3])
        return false;
    mVertexCount = head[0];
    mIndexCount = head[1];
    mNodeCount = head[2];
    mVertices = static_cast<float*>(ktGlobalAllocate(12 * size_t(mVertexCount)));
    mIndices = static_cast<int32_t*>(ktGlobalAllocate(4 * std::max<size_t>(size_t(mIndexCount), 1)));
    mNodes = static_cast<ktSoupNode*>(ktGlobalAllocate(sizeof(ktSoupNode) * size_t(mNodeCount)));
    if (!mVertices || !mIndices || !mNodes)
    {
        Clear();
        return false;
    }
    ReadBytes(inRead, inUserData, mVertices, 12 * size_t(mVertexCount));
    ReadBytes(inRead, inUserData, mIndices, 4 * size_t(mIndexCount));
    ReadBytes(inRead, inUserData, mNodes, sizeof(ktSoupNode) * size_t(mNodeCount));
    // The order matters: ComputeDepth follows the child links without checking them and would
    // leave the array, or run in circles, on links that had not been validated.
    if (!ValidateStream())
    {
        Clear();
        return false;
    }
    mDepth = ComputeDepth();
    if (mDepth < 1)
    {
        Clear();
        return false;
    }
    return true;
}

bool ktFaceSoupTree::ValidateStream() const
{
    for (size_t i = 0; i < 3 * size_t(mVertexCount); i++)
        if (!std::isfinite(mVertices[i]))
            return false;
    auto validVertex = [&](int32_t inIndex) { return inIndex >= 0 && inIndex < mVertexCount; };
    // Children come after their parent in the depth-first layout and are named once, so the walk
    // is a tree: it cannot loop or visit a node twice.
    TemporaryArray<uint8_t> named{size_t(mNodeCount)};
    if (!named.Get())
        return false;
    std::memset(named.Get(), 0, size_t(mNodeCount));
    for (int32_t n = 0; n < mNodeCount; n++)
    {
        const ktSoupNode& node = mNodes[n];
        if (!validVertex(node.mMinCorner) || !validVertex(node.mMaxCorner))
            return false;
        for (const int32_t entry : {node.mLeft, node.mRight})
        {
            if (!IsLeaf(entry))
            {
                // A child must have a higher number than its parent, so following links can only
                // lead forward. The mark refuses a second parent for the same node.
                if (entry <= n || entry >= mNodeCount || named[size_t(entry)])
                    return false;
                named[size_t(entry)] = 1;
                continue;
            }
            const int count = LeafVertexCount(entry);
            if (count == 0)
                continue;
            const int64_t offset = LeafOffset(entry);
            // The offset is widened to 64 bits so that the sum cannot overflow. A triangle at
            // offset 100 takes 9 words and needs an index array of at least 109.
            if (count < 3 || offset + 2 * count + 3 > mIndexCount)
                return false;
            const int32_t* face = &mIndices[offset];
            for (int i = 0; i < count; i++)
                if (!validVertex(face[i]) || !validVertex(face[count + 2 + i]))
                    return false;
            if (!validVertex(face[count + 1]) || face[2 * count + 2] < 1)
                return false;
        }
    }
    // Each node but the root must have been named by a parent. Together with the checks above,
    // this makes all nodes one tree that starts at 0.
    for (int32_t n = 1; n < mNodeCount; n++)
        if (!named[size_t(n)])
            return false;
    return true;
}
