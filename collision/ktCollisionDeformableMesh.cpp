/*
 * Simulates a cloud of particles that is pulled back toward its rest shape, with a box tree over
 * its triangles and vertex data for drawing. Build checks and copies the source, then makes one
 * cluster of all particles, the material segments and the tree. In a step, IntegrateParticles
 * moves the particles and MatchCluster steers them toward the rotated rest shape; RefitToParticles
 * has to follow before the tree and box agree with the new positions. Matching does nothing until
 * SetTotalMass has given the particles mass. The box is stored relative to the particle centre and
 * guarded by a lock.
 */
#include "collision/ktCollisionDeformableMesh.h"

#include "core/ktBoxTreeRotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
/// Padding every side of the shape's box carries beyond the skin.
constexpr float kBoxMargin = 0.05f;
/// Leaf boxes snap outward to this grid, so most steps leave them as they were.
constexpr float kSnapCells = 4.0f;
/// A cost sum that stops the rotation passes unless it falls below this share of the last one.
constexpr float kRotationGain = 0.9f;
/// A polar decomposition whose second singular value falls below this share of the first has no
/// second axis to turn by: the cluster keeps its last rotation.
constexpr float kRankTolerance2 = 1.0e-10f;

// Exact comparison is enough: leaf boxes are snapped to a grid and inner boxes are unions of them,
// so a box that has not moved repeats its numbers exactly.
bool SameBox(const ktDeformableTreeNode& inNode, const ktVector& inMin, const ktVector& inMax)
{
    return inNode.mMin.x == inMin.x && inNode.mMin.y == inMin.y && inNode.mMin.z == inMin.z && inNode.mMax.x == inMax.x &&
           inNode.mMax.y == inMax.y && inNode.mMax.z == inMax.z;
}

/// The union of the children's boxes; true when it differs from the node's own.
bool FitToChildren(ktDeformableTreeNode& ioNode)
{
    const ktVector low = ioNode.mLeft->mMin.Min(ioNode.mRight->mMin);
    const ktVector high = ioNode.mLeft->mMax.Max(ioNode.mRight->mMax);
    // An unchanged box keeps its cost as well, and the false result lets a refit stop climbing at
    // this node.
    if (SameBox(ioNode, low, high))
        return false;
    ioNode.SetBox(low, high);
    return true;
}

/// Unit length, or zero for a zero vector: a collapsed triangle adds nothing to its corners.
ktVector SafeNormalize(const ktVector& inV)
{
    const float length2 = inV.x * inV.x + inV.y * inV.y + inV.z * inV.z;
    // Written as a negated test so that a NaN length also yields the zero vector.
    if (!(length2 > 0.0f))
        return ktVector(0.0f, 0.0f, 0.0f, inV.w);
    const float scale = 1.0f / std::sqrt(length2);
    return ktVector(inV.x * scale, inV.y * scale, inV.z * scale, inV.w);
}

/// A sort key that orders by its first word, then its second.
struct KeyPair
{
    int32_t first;
    int32_t second;

    bool operator<(const KeyPair& inOther) const { return first != inOther.first ? first < inOther.first : second < inOther.second; }
};

ktVector Centre(const ktDeformableTreeNode& inNode)
{
    return (inNode.mMin + inNode.mMax) * 0.5f;
}
}

// ---- tree nodes ---------------------------------------------------------------------------------

float ktDeformableTreeNode::Cost(const ktVector& inMin, const ktVector& inMax)
{
    const ktVector d = inMax - inMin;
    // Half the surface area of the box. A box of 1 x 2 x 3 costs 3 * (1 + 2) + 1 * 2 = 11, half of
    // its area of 22.
    return d.z * (d.x + d.y) + d.x * d.y;
}

void ktDeformableTreeNode::SetBox(const ktVector& inMin, const ktVector& inMax)
{
    // The cost is derived from the box, so a box should change only through here; otherwise the
    // rotation passes would sum stale costs.
    mMin = ktVector(inMin.x, inMin.y, inMin.z, 0.0f);
    mMax = ktVector(inMax.x, inMax.y, inMax.z, 0.0f);
    mCost = Cost(mMin, mMax);
}

float ktDeformableTreeNode::UnionCost(const ktDeformableTreeNode& inA, const ktDeformableTreeNode& inB)
{
    return Cost(inA.mMin.Min(inB.mMin), inA.mMax.Max(inB.mMax));
}

// ---- construction -------------------------------------------------------------------------------

ktCollisionDeformableMesh::ktCollisionDeformableMesh(ktMemoryAllocator* inAllocator, const ktDeformableMeshSource& inSource)
    : ktCollisionConvex(inAllocator, 0, kTypeDeformableMesh), mParticles(inAllocator), mClusters(inAllocator, 1),
      mTriangleIndices(inAllocator), mTriangleRenderCorners(inAllocator), mTriangleNormals(inAllocator), mNodes(inAllocator), mRenderVertices(inAllocator),
      mSegments(inAllocator)
{
    mKindMask |= kKindDeformableMesh;
    // A constructor has no return value, so the outcome is kept in mComplete. After a failure the
    // tree may not exist, and the methods that read mRoot depend on it.
    mComplete = Build(inSource);
}

ktCollisionDeformableMesh::~ktCollisionDeformableMesh()
{
    // The index lists of clusters and segments are separate allocations held by raw pointer, so
    // they are released here, before the containers that hold the pointers go.
    for (int i = 0; i < mClusterCount; i++)
        ktObjectDeallocate(mClusters.GetData()[i].mIndices);
    for (SegmentNode* node = mSegments.GetFirst(); node; node = node->GetNext())
        ktObjectDeallocate(node->GetValue().mIndices);
}

bool ktCollisionDeformableMesh::Build(const ktDeformableMeshSource& inSource)
{
    const int count = inSource.mParticleCount;
    const int triangles = inSource.mTriangleCount;
    const int renderCount = inSource.mRenderVertexCount;
    // Particle and render vertex indices are narrowed to int16_t further down, which is why both
    // counts are held to kMaxIndex before anything is copied.
    if (count < 1 || count > kMaxIndex || triangles < 1 || renderCount < 0 || renderCount > kMaxIndex || !inSource.mPositions ||
        !inSource.mTriangles || (renderCount > 0 && !inSource.mRenderVertices))
        return false;
    // A single non-finite position would spread into the centre and from there into the whole
    // mesh's box.
    for (int i = 0; i < count; i++)
        if (!ktIsFiniteXyz(inSource.mPositions[i]))
            return false;
    for (int t = 0; t < triangles; t++)
    {
        // A triangle record starts with three particle indices, followed by three render vertex
        // indices; word 6, read by BuildSegments, is its material.
        const int32_t* words = inSource.mTriangles + t * ktDeformableMeshSource::kTriangleWords;
        for (int k = 0; k < 3; k++)
            if (words[k] < 0 || words[k] >= count || words[3 + k] < 0 || words[3 + k] >= renderCount)
                return false;
    }
    for (int i = 0; i < renderCount; i++)
        if (inSource.mRenderVertices[i].mParticle < 0 || inSource.mRenderVertices[i].mParticle >= count)
            return false;

    ktDeformableParticles& p = mParticles;
    if (!p.mMass.Resize(count) || !p.mInvMass.Resize(count) || !p.mPosition.Resize(count) || !p.mDisplacement.Resize(count) ||
        !p.mRestPosition.Resize(count) || !p.mVelocity.Resize(count) || !p.mCorrection.Resize(count))
        return false;
    p.mCount = count;
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    ktVector sum = zero;
    for (int i = 0; i < count; i++)
    {
        const ktVector& v = inSource.mPositions[i];
        const ktVector position(v.x, v.y, v.z, 0.0f);
        // Particles start without mass. The rest data computed below therefore stays at its
        // defaults until SetTotalMass recomputes it.
        p.mMass.GetData()[i] = 0.0f;
        p.mInvMass.GetData()[i] = 0.0f;
        p.mPosition.GetData()[i] = position;
        p.mRestPosition.GetData()[i] = position;
        p.mDisplacement.GetData()[i] = zero;
        p.mVelocity.GetData()[i] = zero;
        p.mCorrection.GetData()[i] = zero;
        sum += position;
    }
    // The plain mean of the positions. It must be set before SetBoundingBox runs, because the box
    // centre is stored relative to it.
    p.mCentre = sum * (1.0f / float(count));
    p.mCentre.w = 0.0f;

    if (!mClusters.Resize(1))
        return false;
    ktDeformableCluster& cluster = mClusters.GetData()[0];
    std::memset(static_cast<void*>(&cluster), 0, sizeof(cluster));
    cluster.mIndices = static_cast<int16_t*>(ktObjectAllocate(size_t(count) * sizeof(int16_t), mAllocator));
    if (!cluster.mIndices)
        return false;
    // Counted only once its index list exists, since the destructor releases the lists of the
    // counted clusters.
    mClusterCount = 1;
    cluster.mCount = count;
    for (int i = 0; i < count; i++)
        cluster.mIndices[i] = int16_t(i);
    UpdateClusterRestData(cluster);

    mTriangleCount = triangles;
    if (!mTriangleIndices.Resize(3 * triangles) || !mTriangleRenderCorners.Resize(3 * triangles) || !mTriangleNormals.Resize(triangles))
        return false;
    for (int t = 0; t < triangles; t++)
    {
        const int32_t* words = inSource.mTriangles + t * ktDeformableMeshSource::kTriangleWords;
        for (int k = 0; k < 3; k++)
        {
            mTriangleIndices.GetData()[3 * t + k] = int16_t(words[k]);
            mTriangleRenderCorners.GetData()[3 * t + k] = int16_t(words[3 + k]);
        }
        mTriangleNormals.GetData()[t] = zero;
    }

    mRenderVertexCount = renderCount;
    if (!mRenderVertices.Resize(renderCount))
        return false;
    for (int i = 0; i < renderCount; i++)
        mRenderVertices.GetData()[i] = inSource.mRenderVertices[i];
    // BuildTree reads the particle positions and triangle indices, so both must be filled by now.
    // The box that follows needs the root the tree build sets.
    if (!BuildSegments(inSource) || !BuildTree())
        return false;
    SetBoundingBox(mRoot->mMin, mRoot->mMax);
    return true;
}

bool ktCollisionDeformableMesh::BuildSegments(const ktDeformableMeshSource& inSource)
{
    // Triangles sorted by (material, order): each run is one segment's list, and the segments are
    // made in the order of their runs' first triangles.
    const int triangles = inSource.mTriangleCount;
    ktArray<KeyPair> order(mAllocator);
    ktArray<KeyPair> runs(mAllocator);
    if (!order.Resize(triangles) || !runs.Resize(triangles))
        return false;
    // With materials 5, 2, 5 the sorted pairs are (2, 1), (5, 0), (5, 2). The runs, as (first
    // triangle, start in the order), are (1, 0) and (0, 1); sorting those puts material 5 first
    // with triangles 0 and 2, then material 2 with triangle 1.
    for (int t = 0; t < triangles; t++)
        order.GetData()[t] = {inSource.mTriangles[t * ktDeformableMeshSource::kTriangleWords + 6], t};
    std::sort(order.GetData(), order.GetData() + triangles);
    int runCount = 0;
    for (int i = 0; i < triangles; i++)
        if (i == 0 || order.GetData()[i].first != order.GetData()[i - 1].first)
            runs.GetData()[runCount++] = {order.GetData()[i].second, i};
    std::sort(runs.GetData(), runs.GetData() + runCount);
    for (int r = 0; r < runCount; r++)
    {
        const int start = runs.GetData()[r].second;
        const int32_t material = order.GetData()[start].first;
        int end = start;
        while (end < triangles && order.GetData()[end].first == material)
            end++;
        ktDeformableSegment segment{material, 3 * (end - start), nullptr};
        segment.mIndices = static_cast<int16_t*>(ktObjectAllocate(size_t(segment.mIndexCount) * sizeof(int16_t), mAllocator));
        if (!segment.mIndices)
            return false;
        for (int i = start; i < end; i++)
        {
            const int32_t* words = inSource.mTriangles + order.GetData()[i].second * ktDeformableMeshSource::kTriangleWords;
            for (int k = 0; k < 3; k++)
                segment.mIndices[3 * (i - start) + k] = int16_t(words[3 + k]);
        }
        // Once appended, the list is released by the destructor. A segment that was not appended
        // is unknown to it, so its indices are freed on the spot.
        if (!mSegments.Append(segment))
        {
            ktObjectDeallocate(segment.mIndices);
            return false;
        }
    }
    return true;
}

// ---- the triangle tree --------------------------------------------------------------------------

void ktCollisionDeformableMesh::SnappedBox(const ktVector& inA, const ktVector& inB, const ktVector& inC, ktVector& outMin,
                                           ktVector& outMax)
{
    const ktVector low = inA.Min(inB).Min(inC);
    const ktVector high = inA.Max(inB).Max(inC);
    for (int axis = 0; axis < 3; axis++)
    {
        // With four cells per unit, a range of 0.30 to 0.60 becomes 0.25 to 0.75. A high value
        // already on the grid still moves up one cell, 0.50 to 0.75, so even a flat triangle gets
        // a box with thickness on each axis.
        outMin[axis] = std::floor(kSnapCells * low[axis]) / kSnapCells;
        outMax[axis] = std::floor(kSnapCells * high[axis] + 1.0f) / kSnapCells;
    }
    outMin.w = 0.0f;
    outMax.w = 0.0f;
}

void ktCollisionDeformableMesh::SnapLeaf(ktDeformableTreeNode& ioLeaf) const
{
    // A leaf's mTriangle is the offset of its first corner in the index array, three times the
    // triangle number, and not the number itself. Inner nodes hold -1 there.
    const int16_t* corners = mTriangleIndices.GetData() + ioLeaf.mTriangle;
    const ktVector* positions = mParticles.mPosition.GetData();
    ktVector low, high;
    SnappedBox(positions[corners[0]], positions[corners[1]], positions[corners[2]], low, high);
    ioLeaf.SetBox(low, high);
}

ktDeformableTreeNode* ktCollisionDeformableMesh::NewInnerNode()
{
    // Nodes come from the fixed pool sized in BuildTree, with no bounds check. The pool must not
    // be resized once nodes link to each other, because the links are plain pointers into it.
    ktDeformableTreeNode* node = mNodes.GetData() + mUsedNodeCount;
    *node = {mUsedNodeCount, ktVector(0.0f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, 0.0f, 0.0f, 0.0f), -1, 0.0f, nullptr, nullptr, nullptr};
    mUsedNodeCount++;
    return node;
}

bool ktCollisionDeformableMesh::BuildTree()
{
    const int triangles = mTriangleCount;
    // A binary tree over n leaves has n - 1 inner nodes. Leaves take places 0 to n - 1, so the
    // leaf of triangle t is node t, and inner nodes start at place n; the refit and the rotation
    // passes rely on this layout.
    if (!mNodes.Resize(2 * triangles - 1))
        return false;
    ktDeformableTreeNode* nodes = mNodes.GetData();
    for (int t = 0; t < triangles; t++)
    {
        nodes[t] = {t, ktVector(0.0f, 0.0f, 0.0f, 0.0f), ktVector(0.0f, 0.0f, 0.0f, 0.0f), 3 * t, 0.0f, nullptr, nullptr, nullptr};
        SnapLeaf(nodes[t]);
    }
    mUsedNodeCount = triangles;

    // Top-down over a list of the leaves, partitioned in place. The tasks run in the order a
    // recursive build would take them (node, left part, right part), so inner nodes take their
    // pool places in that order; the stack of pending right parts holds at most one per level.
    ktArray<ktDeformableTreeNode*> leaves(mAllocator);
    struct Task
    {
        int32_t mFirst;
        int32_t mCount;
        ktDeformableTreeNode* mParent;
        bool mLeftSide;
    };
    ktArray<Task> tasks(mAllocator);
    if (!leaves.Resize(triangles) || !tasks.Resize(triangles))
        return false;
    for (int t = 0; t < triangles; t++)
        leaves.GetData()[t] = nodes + t;
    int taskCount = 0;
    tasks.GetData()[taskCount++] = {0, triangles, nullptr, true};
    while (taskCount > 0)
    {
        const Task task = tasks.GetData()[--taskCount];
        ktDeformableTreeNode** part = leaves.GetData() + task.mFirst;
        const int n = task.mCount;
        ktDeformableTreeNode* node;
        if (n == 1)
        {
            // A single leaf hangs directly under its parent. For a mesh of one triangle it becomes
            // the root and there are no inner nodes.
            node = part[0];
        }
        else
        {
            node = NewInnerNode();
            // A pair is linked at once, with no further tasks. Larger parts get their children
            // later, when the tasks pushed for them run.
            if (n == 2)
            {
                node->mLeft = part[0];
                node->mRight = part[1];
                part[0]->mParent = node;
                part[1]->mParent = node;
            }
        }
        node->mParent = task.mParent;
        if (!task.mParent)
            mRoot = node;
        else if (task.mLeftSide)
            task.mParent->mLeft = node;
        else
            task.mParent->mRight = node;
        if (n <= 2)
            continue;

        int axis = 0;
        float best = -1.0f;
        float split = 0.0f;
        for (int a = 0; a < 3; a++)
        {
            float sum = 0.0f, sum2 = 0.0f;
            for (int i = 0; i < n; i++)
            {
                const float c = Centre(*part[i])[a];
                sum += c;
                sum2 += c * c;
            }
            // This is n^2 times the variance of the centres, comparable between axes because n is
            // the same for each. Centres 0, 1 and 5 give 3 * 26 - 36 = 42 and a split at their
            // mean, 2.
            const float spread = float(n) * sum2 - sum * sum;
            if (a == 0 || spread > best)
            {
                best = spread;
                axis = a;
                split = sum / float(n);
            }
        }
        // Partitions around the mean. Centres 0, 5, 1 with a split at 2 stop at i = 1 and j = 2,
        // swap to 0, 1, 5 and end with i = 2, which is the size of the left part. Centres equal to
        // the split may stay on either side.
        int i = 0, j = n - 1;
        for (;;)
        {
            while (i <= j && Centre(*part[i])[axis] <= split)
                i++;
            while (i <= j && Centre(*part[j])[axis] >= split)
                j--;
            if (i >= j)
                break;
            std::swap(part[i], part[j]);
            i++;
            j--;
        }
        // When all centres coincide, i runs to n and the right part would be empty. The clamp
        // gives both sides at least one leaf, without which the splitting would never end.
        const int left = std::clamp(i, 1, n - 1);
        // The right part goes on the stack first so that the left one is taken next, giving the
        // order described above.
        tasks.GetData()[taskCount++] = {task.mFirst + left, n - left, node, false};
        tasks.GetData()[taskCount++] = {task.mFirst, left, node, true};
    }
    // Parents take pool places before their children, so a backward sweep fits every inner node
    // after both of its children.
    for (int k = mUsedNodeCount - 1; k >= triangles; k--)
        FitToChildren(nodes[k]);
    RunRotationPasses();
    return true;
}

void ktCollisionDeformableMesh::RotateAt(ktDeformableTreeNode* inNode)
{
    // Earlier rotations in the same pass may have changed the children, so the node is fitted to
    // them before its cost is weighed. The root has no parent and is not passed to the rotation;
    // mRoot is handed over because a rotation may concern the root.
    FitToChildren(*inNode);
    if (inNode->mParent)
        ktBoxTreeRotate(inNode, mRoot, ktDeformableTreeNode::UnionCost);
}

void ktCollisionDeformableMesh::RunRotationPasses()
{
    const int inner = mUsedNodeCount - mTriangleCount;
    if (inner < 1)
        return;
    ktDeformableTreeNode* nodes = mNodes.GetData();
    // The number of passes grows with the logarithm of the inner node count: 99 inner nodes have a
    // floored log2 of 6 and get at most 13 passes.
    const int budget = 2 * int(std::floor(std::log2(double(inner)))) + 1;
    float previous = 1.0e20f;
    for (int pass = 0; pass < budget; pass++)
    {
        mRotationPasses++;
        for (int k = mTriangleCount; k < mUsedNodeCount; k++)
            RotateAt(nodes + k);
        float sum = 0.0f;
        for (int k = mTriangleCount; k < mUsedNodeCount; k++)
            sum += nodes[k].mCost;
        // With cost sums of 100, 85 and 80, the second pass goes on because 85 is below 90, and
        // the third stops because 80 is not below 76.5. The rotations of the last pass are kept.
        // The large starting value lets an ordinary first pass through.
        if (!(sum < kRotationGain * previous))
            break;
        previous = sum;
    }
}

void ktCollisionDeformableMesh::RefitTriangleTree()
{
    ktDeformableTreeNode* nodes = mNodes.GetData();
    bool innerChanged = false;
    for (int t = 0; t < mTriangleCount; t++)
    {
        ktDeformableTreeNode& leaf = nodes[t];
        const ktVector oldMin = leaf.mMin, oldMax = leaf.mMax;
        SnapLeaf(leaf);
        if (SameBox(leaf, oldMin, oldMax))
            continue;
        // Climbs only while boxes change: an ancestor whose union came out the same cannot alter
        // the boxes above it.
        for (ktDeformableTreeNode* parent = leaf.mParent; parent && FitToChildren(*parent); parent = parent->mParent)
            innerChanged = true;
    }
    // If the changes stayed within the parents' boxes, the inner costs are as before and the tree
    // is left in its present form.
    if (innerChanged)
        RunRotationPasses();
}

void ktCollisionDeformableMesh::RefitToParticles()
{
    // The tree goes first because the shape's box is taken from its root. The particle centre must
    // already be up to date, as the box is stored relative to it.
    RefitTriangleTree();
    SetBoundingBox(mRoot->mMin, mRoot->mMax);
}

// ---- box and parameters -------------------------------------------------------------------------

void ktCollisionDeformableMesh::SetBoundingBox(const ktVector& inMin, const ktVector& inMax)
{
    // The padding applies to each side: an extent from 0.25 to 0.75 with a skin of 0.1 gets a half
    // size of 0.25 + 0.15 = 0.40.
    const float pad = mSkinThickness + kBoxMargin;
    ktVector halfSize = (inMax - inMin) * 0.5f + ktVector(pad, pad, pad, 0.0f);
    ktVector centre = (inMax + inMin) * 0.5f - mParticles.mCentre;
    halfSize.w = 0.0f;
    centre.w = 0.0f;
    // Centre, half size and splats change together under the lock, so a reader on another thread
    // cannot pair a new centre with an old size. The arithmetic is done beforehand to keep the
    // lock short.
    ktSpinLockAcquire(mBoxLock);
    mBoxHalfSize = halfSize;
    mBoxCentre = centre;
    for (int axis = 0; axis < 3; axis++)
        mHalfSizeSplat[axis] = ktVector(halfSize[axis], halfSize[axis], halfSize[axis], 0.0f);
    ktSpinLockRelease(mBoxLock);
}

void ktCollisionDeformableMesh::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    ktVector offset, halfSize;
    CalculateAABBAndReadBox(inMatrix, false, outMin, outMax, offset, halfSize);
}

void ktCollisionDeformableMesh::CalculateAABBAndReadBox(const ktMatrix& inMatrix, bool, ktVector& outMin, ktVector& outMax,
                                                        ktVector& outCentre, ktVector& outHalfSize) const
{
    ktSpinLockAcquire(mBoxLock);
    outCentre = mBoxCentre;
    outHalfSize = mBoxHalfSize;
    ktSpinLockRelease(mBoxLock);
    // Only the position of the matrix is used. The particles already carry the shape's
    // orientation, so rotating the box again would count it twice. Working from the copies returns
    // a box and bounds that belong to the same moment.
    const ktVector centre = ktDirection(inMatrix.mPosit) + outCentre;
    outMin = centre - outHalfSize;
    outMax = centre + outHalfSize;
    outMin.w = 0.0f;
    outMax.w = 0.0f;
}

void ktCollisionDeformableMesh::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mInts[0] = mParticles.mCount;
    outInfo.mParameters.mInts[1] = mTriangleCount;
    outInfo.mParameters.mInts[2] = int32_t(sizeof(ktVector));
    // The two addresses follow the three counts, packed as the record's words run.
    const int16_t* indices = mTriangleIndices.GetData();
    const ktVector* rest = mParticles.mRestPosition.GetData();
    // The addresses are copied bytewise because a pointer can be wider than an integer word and
    // need not be aligned at word 3. With 8-byte pointers they fill words 3 and 4, then 5 and 6.
    // They point into the shape's own arrays and are valid only while those live.
    std::memcpy(&outInfo.mParameters.mInts[3], &indices, sizeof(indices));
    std::memcpy(&outInfo.mParameters.mInts[3 + int(sizeof(indices) / sizeof(int32_t))], &rest, sizeof(rest));
}

void ktCollisionDeformableMesh::SetSkinThickness(float inValue)
{
    // The sign is dropped and small values are raised to the minimum. The skin is part of the
    // padding, so the box is rebuilt from the root at once.
    mSkinThickness = std::max(std::fabs(inValue), kMinSkinThickness);
    SetBoundingBox(mRoot->mMin, mRoot->mMax);
}

void ktCollisionDeformableMesh::SetStiffness(float inValue)
{
    mStiffness = std::max(std::fabs(inValue), kMinStiffness);
}

void ktCollisionDeformableMesh::SetPlasticity(float inValue)
{
    mPlasticity = std::max(std::fabs(inValue), kMinPlasticity);
}

// ---- particles ----------------------------------------------------------------------------------

void ktCollisionDeformableMesh::SetTotalMass(float inMass)
{
    // Zero, negative, NaN and static masses are ignored, and the particles keep the masses they
    // had.
    if (!(inMass > 0.0f && inMass < kStaticMass))
        return;
    // The mass is shared equally: 10 over 4 particles gives 2.5 each and an inverse of 0.4. The
    // clusters' rest data depends on the masses, so it is recomputed afterwards.
    const float mass = inMass / float(mParticles.mCount);
    const float invMass = float(mParticles.mCount) / inMass;
    for (int i = 0; i < mParticles.mCount; i++)
    {
        mParticles.mMass.GetData()[i] = mass;
        mParticles.mInvMass.GetData()[i] = invMass;
    }
    for (int i = 0; i < mClusterCount; i++)
        UpdateClusterRestData(mClusters.GetData()[i]);
}

void ktCollisionDeformableMesh::UpdateClusterRestData(ktDeformableCluster& ioCluster)
{
    // Resetting the rotation discards the one found by the last match, so a change of mass
    // restarts the matching from the unrotated rest shape.
    ioCluster.mRotation = ktIdentityMatrix();
    ioCluster.mPrincipalAxes = ktIdentityMatrix();
    ioCluster.mInverseRestMoment = ktZeroMatrix();
    const float* masses = mParticles.mMass.GetData();
    const ktVector* rest = mParticles.mRestPosition.GetData();
    float total = 0.0f;
    ktVector weighted(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < ioCluster.mCount; k++)
    {
        const int i = ioCluster.mIndices[k];
        total += masses[i];
        weighted += rest[i] * masses[i];
    }
    ioCluster.mTotalMass = total;
    // Without mass there is no centre to divide out. MatchCluster tests the same total and skips
    // such a cluster, so the incomplete rest data is not used there.
    if (!(total > 0.0f))
        return;
    ioCluster.mRestCentre = ktDirection(weighted * (1.0f / total));
    ktMatrix moment = ktZeroMatrix();
    for (int k = 0; k < ioCluster.mCount; k++)
    {
        const int i = ioCluster.mIndices[k];
        const ktVector q = rest[i] - ioCluster.mRestCentre;
        // Sums m q q^T over the offsets from the rest centre, the second moment of the rest shape,
        // which is stored inverted.
        for (int r = 0; r < 3; r++)
            for (int s = 0; s < 3; s++)
                moment[r][s] += masses[i] * q[r] * q[s];
    }
    moment.mPosit.w = 1.0f;
    ioCluster.mInverseRestMoment = moment.SymmetricInverse();
}

void ktCollisionDeformableMesh::SetParticleVelocity(const ktVector& inVelocity)
{
    for (int i = 0; i < mParticles.mCount; i++)
        mParticles.mVelocity.GetData()[i] = inVelocity;
}

void ktCollisionDeformableMesh::SetMatrix(const ktMatrix& inMatrix)
{
    const ktVector target = ktDirection(inMatrix.mPosit);
    const ktVector centre = mParticles.mCentre;
    for (int i = 0; i < mParticles.mCount; i++)
    {
        ktVector& position = mParticles.mPosition.GetData()[i];
        // The rotation is applied to the current positions about the current centre, not to the
        // rest positions, so deformation is preserved and repeated calls add up their rotations.
        position = ktDirection(inMatrix.RotateVector(position - centre)) + target;
        // A placement is not motion, so no displacement is left over from it. Velocities are not
        // touched.
        mParticles.mDisplacement.GetData()[i] = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    }
    mParticles.mCentre = target;
    RefitToParticles();
}

ktVector ktCollisionDeformableMesh::IntegrateParticles(const ktVector& inAcceleration, float inTimestep)
{
    const int count = mParticles.mCount;
    ktVector* position = mParticles.mPosition.GetData();
    ktVector* displacement = mParticles.mDisplacement.GetData();
    ktVector* velocity = mParticles.mVelocity.GetData();
    ktVector* correction = mParticles.mCorrection.GetData();
    const ktVector dv = ktDirection(inAcceleration * inTimestep);
    for (int i = 0; i < count; i++)
    {
        // MatchCluster adds to the corrections, so they must start each step from zero.
        correction[i] = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        velocity[i] += dv;
        displacement[i] = ktDirection(velocity[i] * inTimestep);
        position[i] += displacement[i];
    }
    // Clusters match against the positions predicted above and only accumulate corrections. Moving
    // particles inside this loop would make the result depend on the order of clusters.
    for (int c = 0; c < mClusterCount; c++)
        MatchCluster(mClusters.GetData()[c], inTimestep);
    ktVector sum(0.0f, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < count; i++)
    {
        // The correction is a velocity, hence the timestep. Adding the shift to the displacement
        // as well keeps it equal to the particle's whole move in this step.
        const ktVector shift = ktDirection(correction[i] * inTimestep);
        displacement[i] += shift;
        position[i] += shift;
        sum += position[i];
    }
    // The mean is unweighted, which equals the centre of mass when masses are shared out equally,
    // as SetTotalMass does.
    mParticles.mCentre = ktDirection(sum * (1.0f / float(count)));
    return mParticles.mCentre;
}

void ktCollisionDeformableMesh::MatchCluster(ktDeformableCluster& ioCluster, float inTimestep)
{
    // A cluster without mass has no rest data to match (the body has not been given a mass).
    if (!(ioCluster.mTotalMass > 0.0f) || !(inTimestep > 0.0f))
        return;
    const float* masses = mParticles.mMass.GetData();
    const ktVector* rest = mParticles.mRestPosition.GetData();
    const ktVector* position = mParticles.mPosition.GetData();
    ktVector* correction = mParticles.mCorrection.GetData();

    ktVector weighted(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < ioCluster.mCount; k++)
        weighted += position[ioCluster.mIndices[k]] * masses[ioCluster.mIndices[k]];
    const ktVector c = ktDirection(weighted * (1.0f / ioCluster.mTotalMass));
    ioCluster.mCentre = c;

    // Apq[r][s] = sum of m (p - c)_r (q)_s; its rotation part U V^T comes from the eigenvectors V of
    // Apq^T Apq, u_i = Apq v_i / |Apq v_i|. The third pair is the cross product of the first two,
    // which keeps the rotation proper for flat clusters (one singular value 0) and inverted ones.
    float apq[3][3] = {};
    for (int k = 0; k < ioCluster.mCount; k++)
    {
        const int i = ioCluster.mIndices[k];
        const ktVector p = position[i] - c;
        const ktVector q = rest[i] - ioCluster.mRestCentre;
        for (int r = 0; r < 3; r++)
            for (int s = 0; s < 3; s++)
                apq[r][s] += masses[i] * p[r] * q[s];
    }
    ktMatrix square = ktZeroMatrix();
    for (int s = 0; s < 3; s++)
        for (int t = 0; t < 3; t++)
            square[s][t] = apq[0][s] * apq[0][t] + apq[1][s] * apq[1][t] + apq[2][s] * apq[2][t];
    ktVector eigenvalues;
    // After the call the rows of square are read as the eigenvectors. If they are not finite, the
    // stored axes and rotation from the previous match stay in force, and the particles are still
    // pulled toward that orientation.
    square.PrincipalAxes(eigenvalues, ioCluster.mPrincipalAxes);
    if (ktIsFiniteXyz(square.mFront) && ktIsFiniteXyz(square.mUp) && ktIsFiniteXyz(square.mRight))
    {
        square.mPosit = ktVector(0.0f, 0.0f, 0.0f, 1.0f);
        ioCluster.mPrincipalAxes = square;
        int order[3] = {0, 1, 2};
        // Largest first, so the two best determined axes are used and the weakest is the one
        // rebuilt by cross product.
        std::sort(order, order + 3, [&](int a, int b) { return eigenvalues[a] > eigenvalues[b]; });
        const ktVector v0 = ktDirection(square[order[0]]);
        const ktVector v1 = ktDirection(square[order[1]]);
        auto apply = [&](const ktVector& v) {
            return ktVector(apq[0][0] * v.x + apq[0][1] * v.y + apq[0][2] * v.z, apq[1][0] * v.x + apq[1][1] * v.y + apq[1][2] * v.z,
                            apq[2][0] * v.x + apq[2][1] * v.y + apq[2][2] * v.z, 0.0f);
        };
        const ktVector a0 = apply(v0);
        ktVector a1 = apply(v1);
        const float length0 = a0.LengthSquared();
        if (length0 > 0.0f)
        {
            const ktVector u0 = a0 * (1.0f / std::sqrt(length0));
            // In exact arithmetic the two images are already perpendicular. Removing the remainder
            // along u0 keeps rounding errors out of the rotation, which matters most when the
            // second is much the shorter.
            a1 = ktDirection(a1 - u0 * u0.Dot(a1));
            const float length1 = a1.LengthSquared();
            // Both sides are squared lengths, so a tolerance of 1e-10 means a ratio of 1e-5
            // between the lengths themselves. Particles collapsed to a line fail here and keep the
            // last rotation.
            if (length1 > kRankTolerance2 * length0)
            {
                const ktVector u1 = a1 * (1.0f / std::sqrt(length1));
                const ktVector u2 = ktDirection(u0.Cross(u1));
                const ktVector v2 = ktDirection(v0.Cross(v1));
                // Row s of the row-vector rotation maps rest axis s: the sum over i of v_i[s] u_i.
                ktMatrix rotation = ktIdentityMatrix();
                // For a quarter turn that takes rest x to y, v0 = (1, 0, 0) and u0 = (0, 1, 0), so
                // row 0 becomes (0, 1, 0): the place where the rest x axis lands.
                for (int s = 0; s < 3; s++)
                    rotation[s] = ktDirection(u0 * v0[s] + u1 * v1[s] + u2 * v2[s]);
                ioCluster.mRotation = rotation;
            }
        }
    }

    // Dividing by the timestep here cancels the multiplication in IntegrateParticles, so stiffness
    // is the share of the gap closed per step. A gap of 0.2 with stiffness 0.5 and a step of 0.01
    // gives a correction of 10 and a shift of 0.1.
    const float k = mStiffness / inTimestep;
    for (int n = 0; n < ioCluster.mCount; n++)
    {
        const int i = ioCluster.mIndices[n];
        const ktVector goal = ktDirection(ioCluster.mRotation.RotateVector(rest[i] - ioCluster.mRestCentre)) + c;
        correction[i] += ktDirection((goal - position[i]) * k);
    }
}

// ---- render data --------------------------------------------------------------------------------

void ktCollisionDeformableMesh::UpdateRenderNormals()
{
    const ktVector* position = mParticles.mPosition.GetData();
    const int16_t* corners = mTriangleIndices.GetData();
    ktVector* normals = mTriangleNormals.GetData();
    for (int t = 0; t < mTriangleCount; t++)
    {
        const ktVector& v0 = position[corners[3 * t]];
        const ktVector& v1 = position[corners[3 * t + 1]];
        const ktVector& v2 = position[corners[3 * t + 2]];
        // The corner order decides the side the normal points to. Normalizing drops the area, so
        // large and small triangles weigh the same in the vertex sums below.
        ktVector normal = (v1 - v0).Cross(v2 - v0);
        normal.w = v1.w;
        normals[t] = SafeNormalize(normal);
    }
    // Summed in place, with no scratch from the shape's allocator: the world's step takes that
    // memory without a lock.
    ktDeformableRenderVertex* vertices = mRenderVertices.GetData();
    for (int i = 0; i < mRenderVertexCount; i++)
        for (float& n : vertices[i].mNormal)
            n = 0.0f;
    // Each triangle's render corners are the entries its segment lists for it.
    const int16_t* renderCorners = mTriangleRenderCorners.GetData();
    for (int t = 0; t < mTriangleCount; t++)
        for (int k = 0; k < 3; k++)
        {
            float* sum = vertices[renderCorners[3 * t + k]].mNormal;
            sum[0] += normals[t].x;
            sum[1] += normals[t].y;
            sum[2] += normals[t].z;
        }
    for (int i = 0; i < mRenderVertexCount; i++)
    {
        float* n = vertices[i].mNormal;
        // A vertex shared by triangles facing (1, 0, 0) and (0, 1, 0) sums to (1, 1, 0) and ends
        // near (0.707, 0.707, 0). A vertex that no triangle uses, or whose normals cancel exactly,
        // is left with a zero normal.
        const ktVector normal = SafeNormalize(ktVector(n[0], n[1], n[2], 0.0f));
        n[0] = normal.x;
        n[1] = normal.y;
        n[2] = normal.z;
    }
}

void ktCollisionDeformableMesh::GetVertexStreams(int inPositionStride, float* outPositions, int inNormalStride, float* outNormals,
                                                 int inUv0Stride, float* outUv0, int inUv1Stride, float* outUv1) const
{
    const ktVector* position = mParticles.mPosition.GetData();
    const ktDeformableRenderVertex* vertices = mRenderVertices.GetData();
    auto write = [](float* out, int stride, int vertex, const float* values, int count) {
        // A null output or a negative stride skips that stream, so a caller can ask for just the
        // ones it needs.
        if (!out || stride < 0)
            return;
        // Strides are given in bytes and converted to whole floats: with a stride of 32, vertex 3
        // starts at float 24.
        float* at = out + size_t(vertex) * size_t(stride / 4);
        for (int k = 0; k < count; k++)
            at[k] = values[k];
    };
    for (int i = 0; i < mRenderVertexCount; i++)
    {
        // Positions are written relative to the particle centre but keep their current
        // orientation. The normals are those of the last UpdateRenderNormals, which has to run
        // after the particles move for them to match.
        const ktVector p = position[vertices[i].mParticle] - mParticles.mCentre;
        const float xyz[3] = {p.x, p.y, p.z};
        write(outPositions, inPositionStride, i, xyz, 3);
        write(outNormals, inNormalStride, i, vertices[i].mNormal, 3);
        write(outUv0, inUv0Stride, i, vertices[i].mUv0, 2);
        write(outUv1, inUv1Stride, i, vertices[i].mUv1, 2);
    }
}

bool ktCollisionDeformableMesh::OwnsSegment(const void* inSegment) const
{
    // The handle is the address of a list node, not of the segment inside it. It is only compared
    // and never read through, so an unknown pointer simply gives false.
    for (const SegmentNode* node = mSegments.GetFirst(); node; node = node->GetNext())
        if (node == inSegment)
            return true;
    return false;
}
