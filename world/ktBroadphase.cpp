#include "world/ktBroadphase.h"

#include "collision/ktCollisionInstance.h"
#include "core/ktArray.h"
#include "core/ktBoxTreeRotation.h"
#include "core/ktRaySegment.h"
#include "core/ktThreadPool.h"
#include "world/ktBody.h"
#include "collision/ktContactPairDescriptor.h"
#include "world/ktConvexPairQuery.h"
#include "core/ktWalkStack.h"
#include "world/ktWorld.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace
{
/// Union of two node boxes.
void Union(const ktBroadphaseNode& a, const ktBroadphaseNode& b, ktVector& outMin, ktVector& outMax)
{
    outMin = a.mMin.Min(b.mMin);
    outMax = a.mMax.Max(b.mMax);
}

float UnionCost(const ktBroadphaseNode& a, const ktBroadphaseNode& b)
{
    ktVector minimum, maximum;
    Union(a, b, minimum, maximum);
    return ktBroadphaseNode::Cost(minimum, maximum);
}

float UnionCostSimd(const ktBroadphaseNode& a, const ktBroadphaseNode& b)
{
    const ktVector minimum(_mm_min_ps(a.mMin.ToSimd(), b.mMin.ToSimd()));
    const ktVector maximum(_mm_max_ps(a.mMax.ToSimd(), b.mMax.ToSimd()));
    return ktBroadphaseNode::Cost(minimum, maximum);
}

/// floor(x) in four lanes with SSE2 alone; lanes of 2^23 and above are already whole numbers.
__m128 FloorSimd(__m128 x)
{
    const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    const __m128 floored = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, x), _mm_set1_ps(1.0f)));
    const __m128 small = _mm_cmplt_ps(_mm_and_ps(x, ktSimdAbsMask.Load()), _mm_set1_ps(8388608.0f));
    return ktSimdSelect(small, floored, x);
}
}

ktBroadphase::ktBroadphase(ktMemoryAllocator* allocator)
    : mInternalNodes(allocator), mAllocator(allocator), mSubtreePairs(allocator, 2048), mPassRows(allocator, 1024),
      mStaleContacts(allocator, 256),
      mNewPairs(allocator, 256), mDeferredLeaves(allocator, 1024), mImproveOrder(allocator, 1024),
      mImproveMarks(allocator, 1024), mImproveCosts(allocator, 1024), mRebuildLeaves(allocator, 1024),
      mRebuildNodes(allocator, 1024), mRebuildTasks(allocator, 1024)
{
}

ktBroadphase::~ktBroadphase()
{
    if (mRoot)
        DeleteSubtree(mRoot);
    mRoot = nullptr;
    mInternalNodes.RemoveAll();
}

void ktBroadphase::DeleteSubtree(ktBroadphaseNode* node)
{
    // A degenerate tree can be as deep as it has leaves, so the walk keeps its own stack.
    ktArray<ktBroadphaseNode*> stack(mAllocator, 64);
    int count = 0;
    stack.At(count++) = node;
    while (count > 0)
    {
        ktBroadphaseNode* top = stack.GetData()[--count];
        if (top->IsLeaf())
            top->mBody->SetLeaf(nullptr, nullptr);
        else
        {
            if (stack.Reserve(count + 1))
            {
                stack.GetData()[count++] = top->mLeft;
                stack.GetData()[count++] = top->mRight;
            }
        }
        delete top;
    }
}

void ktBroadphase::SnapBox(const ktVector& boxMin, const ktVector& boxMax, ktVector& outMin, ktVector& outMax)
{
    const float step = 1.0f / kGridScale;
    outMin = ktVector(std::floor(boxMin.x * kGridScale) * step, std::floor(boxMin.y * kGridScale) * step,
                      std::floor(boxMin.z * kGridScale) * step, 0.0f);
    outMax = ktVector(std::floor(boxMax.x * kGridScale + 1.0f) * step, std::floor(boxMax.y * kGridScale + 1.0f) * step,
                      std::floor(boxMax.z * kGridScale + 1.0f) * step, 0.0f);
}

void ktBroadphase::SnapBoxSimd(const ktVector& boxMin, const ktVector& boxMax, ktVector& outMin, ktVector& outMax)
{
    const __m128 scale = _mm_set1_ps(kGridScale), step = _mm_set1_ps(1.0f / kGridScale), mask = ktSimdXyzMask.Load();
    outMin = ktVector(_mm_and_ps(_mm_mul_ps(FloorSimd(_mm_mul_ps(boxMin.ToSimd(), scale)), step), mask));
    outMax = ktVector(_mm_and_ps(
        _mm_mul_ps(FloorSimd(_mm_add_ps(_mm_mul_ps(boxMax.ToSimd(), scale), _mm_set1_ps(1.0f))), step), mask));
}

float ktBroadphase::GetTreeCost() const
{
    float sum = 0.0f;
    for (auto* entry = mInternalNodes.GetFirst(); entry; entry = entry->GetNext())
        sum += entry->GetValue()->mCost;
    return sum;
}

void ktBroadphase::ReplaceChild(ktBroadphaseNode* node, ktBroadphaseNode* replacement)
{
    ktBoxTreeReplaceChild(node, replacement, mRoot);
}

bool ktBroadphase::AddBody(ktBody* body)
{
    ktBroadphaseNode* leaf = new (mAllocator) ktBroadphaseNode(body);
    if (!leaf)
        return false;
    ktVector minimum, maximum;
    SnapBox(body->GetBoxMin(), body->GetBoxMax(), minimum, maximum);
    leaf->SetBox(minimum, maximum);
    if (mRoot)
    {
        // The internal node the insertion needs is made first, so running out of memory leaves the tree as it was.
        ktBroadphaseNode* node = new (mAllocator) ktBroadphaseNode(nullptr);
        ktListNode<ktBroadphaseNode*>* entry = node ? mInternalNodes.Append(node) : nullptr;
        mImproveOrderValid = false;
        if (!entry)
        {
            delete node;
            delete leaf;
            return false;
        }
        node->mListEntry = entry;
        InsertLeaf(leaf, node);
    }
    else
        mRoot = leaf;
    body->SetLeaf(this, leaf);
    return true;
}

void ktBroadphase::InsertLeaf(ktBroadphaseNode* leaf, ktBroadphaseNode* parent)
{
    ktBroadphaseNode* node = mRoot;
    float cost = UnionCost(*leaf, *node);
    while (!node->IsLeaf() && !(cost > node->mCost))
    {
        ktVector minimum, maximum;
        Union(*leaf, *node, minimum, maximum);
        node->mMin = minimum;
        node->mMax = maximum;
        node->mCost = cost;
        const float costLeft = UnionCost(*leaf, *node->mLeft);
        const float costRight = UnionCost(*leaf, *node->mRight);
        if (costRight > costLeft)
        {
            node = node->mLeft;
            cost = costLeft;
        }
        else
        {
            node = node->mRight;
            cost = costRight;
        }
    }
    ReplaceChild(node, parent);
    parent->mLeft = node;
    parent->mRight = leaf;
    node->mParent = parent;
    leaf->mParent = parent;
    ktVector minimum, maximum;
    Union(*node, *leaf, minimum, maximum);
    parent->SetBox(minimum, maximum);
}

void ktBroadphase::RemoveBody(ktBody* body)
{
    ktBroadphaseNode* leaf = body->GetLeaf();
    if (!leaf)
        return;
    ktBroadphaseNode* parent = leaf->mParent;
    if (!parent)
        mRoot = nullptr;
    else
    {
        ktBroadphaseNode* sibling = parent->mLeft == leaf ? parent->mRight : parent->mLeft;
        ReplaceChild(parent, sibling);
        mInternalNodes.Remove(parent->mListEntry);
        mImproveOrderValid = false;
        delete parent;
    }
    delete leaf;
    body->SetLeaf(nullptr, nullptr);
}

void ktBroadphase::LockNode(ktBroadphaseNode* node, int threadIndex)
{
    if (mThreadPool)
        mThreadPool->SpinLock(node->mLock, threadIndex);
    else
        ktSpinLockAcquire(node->mLock);
}

namespace
{
// The boxes of a refit wave are read while other workers grow them, so every read and write of
// one there is a relaxed atomic access of each float: a plain move on this processor.
float LoadRelaxed(const float& value) { return std::atomic_ref<float>(const_cast<float&>(value)).load(std::memory_order_relaxed); }
void StoreRelaxed(float& target, float value) { std::atomic_ref<float>(target).store(value, std::memory_order_relaxed); }

void LoadBox(const ktBroadphaseNode* node, ktVector& outMin, ktVector& outMax)
{
    outMin = ktVector(LoadRelaxed(node->mMin.x), LoadRelaxed(node->mMin.y), LoadRelaxed(node->mMin.z), 0.0f);
    outMax = ktVector(LoadRelaxed(node->mMax.x), LoadRelaxed(node->mMax.y), LoadRelaxed(node->mMax.z), 0.0f);
}

void StoreBox(ktBroadphaseNode* node, const ktVector& minimum, const ktVector& maximum)
{
    StoreRelaxed(node->mMin.x, minimum.x);
    StoreRelaxed(node->mMin.y, minimum.y);
    StoreRelaxed(node->mMin.z, minimum.z);
    StoreRelaxed(node->mMax.x, maximum.x);
    StoreRelaxed(node->mMax.y, maximum.y);
    StoreRelaxed(node->mMax.z, maximum.z);
    StoreRelaxed(node->mCost, ktBroadphaseNode::Cost(minimum, maximum));
}

bool BoxContains(const ktVector& outerMin, const ktVector& outerMax, const ktVector& innerMin, const ktVector& innerMax)
{
    return outerMin.x <= innerMin.x && outerMin.y <= innerMin.y && outerMin.z <= innerMin.z && outerMax.x >= innerMax.x &&
           outerMax.y >= innerMax.y && outerMax.z >= innerMax.z;
}
}

void ktBroadphase::RefitAncestors(ktBroadphaseNode* leaf, int threadIndex)
{
    // Boxes only grow here, each under its node's lock, and whoever grows a node climbs on from
    // it: a climb may stop at the first node that already holds both its children, since
    // anything grown below since is still climbing. That test reads without the lock, so most
    // climbs end without taking one instead of every climb queueing on the root's. A component
    // read while another worker writes it is the old value or the new one, and either holds what
    // the reader needs, since boxes only grow. The boxes a wave ends with are the same in any order.
    ktVector minimum, maximum;
    SnapBox(leaf->mBody->GetBoxMin(), leaf->mBody->GetBoxMax(), minimum, maximum);
    LockNode(leaf, threadIndex);
    StoreBox(leaf, minimum, maximum);
    ktThreadPool::SpinUnlock(leaf->mLock);
    MarkBoxChanged(leaf);
    for (ktBroadphaseNode* node = leaf->mParent; node; node = node->mParent)
    {
        ktVector leftMin, leftMax, rightMin, rightMax, nodeMin, nodeMax;
        LoadBox(node->mLeft, leftMin, leftMax);
        LoadBox(node->mRight, rightMin, rightMax);
        minimum = leftMin.Min(rightMin);
        maximum = leftMax.Max(rightMax);
        LoadBox(node, nodeMin, nodeMax);
        if (BoxContains(nodeMin, nodeMax, minimum, maximum))
            break;
        LockNode(node, threadIndex);
        LoadBox(node, nodeMin, nodeMax);
        StoreBox(node, minimum.Min(nodeMin), maximum.Max(nodeMax));
        // Under the lock, so that the copy ends with the cost the node ends with.
        CopyImproveCost(node);
        ktThreadPool::SpinUnlock(node->mLock);
        MarkBoxChanged(node);
    }
}

void ktBroadphase::MarkForImprove(const ktBroadphaseNode* node)
{
    // Without a valid copy of the list every node is marked when the copy is made. An index
    // comes from the last copy, which the marks were sized for.
    if (!node || node->mImproveIndex < 0 || !mImproveOrderValid)
        return;
    std::atomic_ref<uint8_t>(mImproveMarks.GetData()[node->mImproveIndex]).store(1, std::memory_order_relaxed);
}

void ktBroadphase::MarkBoxChanged(const ktBroadphaseNode* node)
{
    MarkForImprove(node);
    if (const ktBroadphaseNode* parent = node->mParent)
    {
        MarkForImprove(parent);
        MarkForImprove(parent->mLeft == node ? parent->mRight : parent->mLeft);
    }
}

void ktBroadphase::MarkAllForImprove()
{
    if (mImproveOrderValid)
        std::fill_n(mImproveMarks.GetData(), mInternalNodes.GetCount(), uint8_t(1));
}

void ktBroadphase::CopyImproveCost(const ktBroadphaseNode* node)
{
    if (node->mImproveIndex >= 0 && mImproveOrderValid)
        std::atomic_ref<float>(mImproveCosts.GetData()[node->mImproveIndex]).store(node->mCost, std::memory_order_relaxed);
}

void ktBroadphase::CopyAllImproveCosts()
{
    if (!mImproveOrderValid)
        return;
    const int count = mInternalNodes.GetCount();
    ktBroadphaseNode* const* nodes = mImproveOrder.GetData();
    float* costs = mImproveCosts.GetData();
    for (int i = 0; i < count; i++)
        costs[i] = nodes[i]->mCost;
}

void ktBroadphase::RefitOrDefer(ktBroadphaseNode* leaf, int threadIndex)
{
    if (!mDeferRefits)
    {
        RefitAncestors(leaf, threadIndex);
        return;
    }
    // Each leaf is listed once per wave, so the list, sized for every leaf, cannot overflow.
    if (leaf->mRefitStamp.exchange(mRefitStamp, std::memory_order_relaxed) == mRefitStamp)
        return;
    const int slot = mDeferredCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < mDeferredLeaves.GetCapacity())
        mDeferredLeaves.GetData()[slot] = leaf;
}

// A leaf implies a tree: the root is not read here, since the improvement may be rotating it
// while the force wave defers its refits.
void ktBroadphase::UpdateBodyBox(ktBody* body, int threadIndex)
{
    ktBroadphaseNode* leaf = body->GetLeaf();
    if (!leaf || leaf->Contains(body->GetBoxMin(), body->GetBoxMax()))
        return;
    RefitOrDefer(leaf, threadIndex);
}

void ktBroadphase::UpdateBodyBoxSimd(ktBody* body, int threadIndex)
{
    ktBroadphaseNode* leaf = body->GetLeaf();
    if (!leaf)
        return;
    const __m128 inside = _mm_and_ps(_mm_cmple_ps(leaf->mMin.ToSimd(), body->GetBoxMin().ToSimd()),
                                     _mm_cmpge_ps(leaf->mMax.ToSimd(), body->GetBoxMax().ToSimd()));
    if ((_mm_movemask_ps(inside) & 0x7) == 0x7)
        return;
    RefitOrDefer(leaf, threadIndex);
}

void ktBroadphase::RotateNode(ktBroadphaseNode* p)
{
    RotateAndMark(p, false);
}

void ktBroadphase::RotateNodeSimd(ktBroadphaseNode* p)
{
    RotateAndMark(p, true);
}

void ktBroadphase::RotateAndMark(ktBroadphaseNode* p, bool simd)
{
    ktBroadphaseNode* q = p->mParent;
    if (!q || p->IsLeaf())
        return;
    ktBroadphaseNode* sibling = q->mLeft == p ? q->mRight : q->mLeft;
    ktBroadphaseNode* left = p->mLeft;
    ktBroadphaseNode* right = p->mRight;
    if (simd)
        ktBoxTreeRotate(p, mRoot, UnionCostSimd);
    else
        ktBoxTreeRotate(p, mRoot, UnionCost);
    if (p->mParent == q)
        return;
    // p took q's place and box, q went down with the sibling and one of p's children: every node
    // whose box, children or sibling changed is tried again.
    for (const ktBroadphaseNode* node : {p, q, sibling, left, right})
        MarkForImprove(node);
    if (const ktBroadphaseNode* above = p->mParent)
    {
        MarkForImprove(above);
        MarkForImprove(above->mLeft == p ? above->mRight : above->mLeft);
    }
    CopyImproveCost(p);
    CopyImproveCost(q);
}

// ---- top-down rebuild ---------------------------------------------------------------------------

namespace
{
/// Trees with fewer internal nodes are left to the rotations alone.
constexpr int kMinRebuildNodes = 16;
/// ImproveTree rebuilds once the tree has this many times the internal nodes of its last build...
constexpr float kRebuildGrowth = 1.25f;
/// ...or its summed cost is this many times the cost that build left.
constexpr float kRebuildCostRatio = 2.0f;
constexpr int kBinCount = 16;

/// Twice the centre of a node's box: only comparisons and ranges of it are used.
ktVector Centre2(const ktBroadphaseNode* node) { return node->mMin + node->mMax; }

/// Splits the leaves [begin, end) at a binned surface-area choice along the axis where their
/// centres spread most, reordering them so the first part comes first; returns where the second
/// part starts, always strictly inside the range.
int SplitLeaves(ktBroadphaseNode** leaves, int begin, int end, const ktVector& centreMin, const ktVector& centreMax)
{
    const ktVector extent = centreMax - centreMin;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
    // Coincident centres: any split is as good as another.
    if (!(extent[axis] > 0.0f))
        return (begin + end) / 2;
    const float scale = float(kBinCount) / extent[axis];
    auto binOf = [&](const ktBroadphaseNode* leaf) {
        const int bin = int((Centre2(leaf)[axis] - centreMin[axis]) * scale);
        return std::min(std::max(bin, 0), kBinCount - 1);
    };
    struct Bin
    {
        ktVector mMin;
        ktVector mMax;
        int mCount = 0;
    } bins[kBinCount];
    for (int i = begin; i < end; i++)
    {
        Bin& bin = bins[binOf(leaves[i])];
        bin.mMin = bin.mCount ? bin.mMin.Min(leaves[i]->mMin) : leaves[i]->mMin;
        bin.mMax = bin.mCount ? bin.mMax.Max(leaves[i]->mMax) : leaves[i]->mMax;
        bin.mCount++;
    }
    // Cost of the part on the right of each boundary, swept from the right.
    float rightCost[kBinCount] = {};
    ktVector boxMin, boxMax;
    int count = 0;
    for (int b = kBinCount - 1; b > 0; b--)
    {
        if (bins[b].mCount)
        {
            boxMin = count ? boxMin.Min(bins[b].mMin) : bins[b].mMin;
            boxMax = count ? boxMax.Max(bins[b].mMax) : bins[b].mMax;
            count += bins[b].mCount;
        }
        rightCost[b] = count ? float(count) * ktBroadphaseNode::Cost(boxMin, boxMax) : 0.0f;
    }
    int bestBoundary = 0, leftCount = 0, bestLeftCount = 0;
    float bestCost = 0.0f;
    for (int b = 1; b < kBinCount; b++)
    {
        const Bin& bin = bins[b - 1];
        if (bin.mCount)
        {
            boxMin = leftCount ? boxMin.Min(bin.mMin) : bin.mMin;
            boxMax = leftCount ? boxMax.Max(bin.mMax) : bin.mMax;
            leftCount += bin.mCount;
        }
        if (leftCount == 0 || leftCount == end - begin)
            continue;
        const float cost = float(leftCount) * ktBroadphaseNode::Cost(boxMin, boxMax) + rightCost[b];
        if (bestBoundary == 0 || cost < bestCost)
        {
            bestBoundary = b;
            bestCost = cost;
            bestLeftCount = leftCount;
        }
    }
    // The centres span the range, so the first and last bins are both occupied and a boundary exists.
    std::partition(leaves + begin, leaves + end, [&](const ktBroadphaseNode* leaf) { return binOf(leaf) < bestBoundary; });
    return begin + bestLeftCount;
}
}

void ktBroadphase::Rebuild()
{
    const int internalCount = mInternalNodes.GetCount();
    if (!mRoot || internalCount == 0)
        return;
    const int leafCount = internalCount + 1;
    if (!mRebuildLeaves.Reserve(leafCount) || !mRebuildNodes.Reserve(internalCount) || !mRebuildTasks.Reserve(leafCount))
        return;
    ktBroadphaseNode** leaves = mRebuildLeaves.GetData();
    ktBroadphaseNode** nodes = mRebuildNodes.GetData();
    ktBroadphaseBuildTask* tasks = mRebuildTasks.GetData();
    // Every leaf of a tree with internal nodes is the child of exactly one of them, so the list
    // yields all leaves without a walk.
    int leafIndex = 0, nodeIndex = 0;
    for (auto* entry = mInternalNodes.GetFirst(); entry; entry = entry->GetNext())
    {
        ktBroadphaseNode* node = entry->GetValue();
        nodes[nodeIndex++] = node;
        for (ktBroadphaseNode* child : {node->mLeft, node->mRight})
            if (child->IsLeaf())
                leaves[leafIndex++] = child;
    }
    int taskCount = 0, nextNode = 0;
    tasks[taskCount++] = {0, leafIndex, nullptr, false};
    while (taskCount > 0)
    {
        const ktBroadphaseBuildTask task = tasks[--taskCount];
        ktBroadphaseNode* subtree = leaves[task.mBegin];
        if (task.mEnd - task.mBegin > 1)
        {
            subtree = nodes[nextNode++];
            ktVector boxMin = leaves[task.mBegin]->mMin, boxMax = leaves[task.mBegin]->mMax;
            ktVector centreMin = Centre2(leaves[task.mBegin]), centreMax = centreMin;
            for (int i = task.mBegin + 1; i < task.mEnd; i++)
            {
                boxMin = boxMin.Min(leaves[i]->mMin);
                boxMax = boxMax.Max(leaves[i]->mMax);
                const ktVector centre = Centre2(leaves[i]);
                centreMin = centreMin.Min(centre);
                centreMax = centreMax.Max(centre);
            }
            subtree->SetBox(boxMin, boxMax);
            const int middle = SplitLeaves(leaves, task.mBegin, task.mEnd, centreMin, centreMax);
            tasks[taskCount++] = {middle, task.mEnd, subtree, false};
            tasks[taskCount++] = {task.mBegin, middle, subtree, true};
        }
        subtree->mParent = task.mParent;
        if (!task.mParent)
            mRoot = subtree;
        else if (task.mLeft)
            task.mParent->mLeft = subtree;
        else
            task.mParent->mRight = subtree;
    }
    mBuiltCost = GetTreeCost();
    mBuiltCount = internalCount;
    MarkAllForImprove();
    CopyAllImproveCosts();
}

bool ktBroadphase::ReserveImproveScratch()
{
    const int count = mInternalNodes.GetCount();
    return mImproveOrder.Reserve(count) && mImproveMarks.Reserve(count) && mImproveCosts.Reserve(count) &&
           mRebuildLeaves.Reserve(count + 1) && mRebuildNodes.Reserve(count) &&
           mRebuildTasks.Reserve(count + 1);
}

bool ktBroadphase::GatherImproveOrder()
{
    if (mImproveOrderValid)
        return true;
    const int count = mInternalNodes.GetCount();
    if (!mImproveOrder.Reserve(count) || !mImproveMarks.Reserve(count) || !mImproveCosts.Reserve(count))
        return false;
    int index = 0;
    for (auto* entry = mInternalNodes.GetFirst(); entry; entry = entry->GetNext())
    {
        entry->GetValue()->mImproveIndex = index;
        mImproveOrder.GetData()[index++] = entry->GetValue();
    }
    mImproveOrderValid = true;
    MarkAllForImprove();
    CopyAllImproveCosts();
    return true;
}

namespace
{
/// How far ahead the improvement's round asks for the marked nodes it will reach: the list
/// visits the tree in no spatial order, so without it every node is a wait on memory.
constexpr int kImprovePrefetch = 8;

/// The summed cost of the nodes' costs, in list order: the same sum as a walk of the list.
float SumCosts(const float* costs, int count)
{
    float sum = 0.0f;
    for (int i = 0; i < count; i++)
        sum += costs[i];
    return sum;
}
}

void ktBroadphase::ImproveTree(bool simd)
{
    // The rounds walk a copy of the internal-node list in its order; out of memory the tree
    // stays as it is for this pass.
    if (!GatherImproveOrder())
        return;
    ktBroadphaseNode* const* nodes = mImproveOrder.GetData();
    uint8_t* marks = mImproveMarks.GetData();
    const float* costs = mImproveCosts.GetData();
    const int count = mInternalNodes.GetCount();
    float previous = SumCosts(costs, count);
    // Insertion follows the order bodies come in; from a poor order no sequence of local
    // rotations reaches a good tree, so a tree grown or worn well past its last build is rebuilt.
    mBuiltCount = std::min(mBuiltCount, count);
    if (count >= kMinRebuildNodes && (float(count) > kRebuildGrowth * float(mBuiltCount) || previous > kRebuildCostRatio * mBuiltCost))
    {
        Rebuild();
        previous = SumCosts(costs, count);
    }
    // A node left unmarked declined its rotation when it was last tried and nothing it reads has
    // changed since, so it would decline again: skipping it leaves the tree a round over every
    // node would. A rotation marks the nodes it affects, later ones for this round, earlier ones
    // for the next.
    for (;;)
    {
        // Two cursors run ahead over the marked nodes: the far one fetches the node it reaches,
        // the near one, whose node has arrived by then, its parent and children. A node marked
        // behind a cursor is still tried, only without being fetched ahead.
        auto nextMarked = [marks, count](int from) {
            while (from < count && !marks[from])
                from++;
            return from;
        };
        int far = nextMarked(0);
        for (int k = 0; k < kImprovePrefetch && far < count; k++)
        {
            __builtin_prefetch(nodes[far]);
            far = nextMarked(far + 1);
        }
        int near = nextMarked(0);
        for (int k = 0; k < kImprovePrefetch / 2 && near < count; k++)
            near = nextMarked(near + 1);
        for (int i = nextMarked(0); i < count; i = nextMarked(i + 1))
        {
            if (far < count)
            {
                __builtin_prefetch(nodes[far]);
                far = nextMarked(far + 1);
            }
            if (near < count)
            {
                const ktBroadphaseNode* next = nodes[near];
                __builtin_prefetch(next->mParent);
                __builtin_prefetch(next->mLeft);
                __builtin_prefetch(next->mRight);
                near = nextMarked(near + 1);
            }
            marks[i] = 0;
            RotateAndMark(nodes[i], simd);
        }
        const float cost = SumCosts(costs, count);
        if (!(cost < kImproveRatio * previous))
            break;
        previous = cost;
    }
}

// ---- pair searches ----------------------------------------------------------------------------

namespace
{
bool BodyBoxesOverlap(const ktBody* a, const ktBody* b)
{
    return ktBroadphaseNode::BoxesOverlap(a->GetBoxMin(), a->GetBoxMax(), b->GetBoxMin(), b->GetBoxMax());
}

bool LeafOverlapsBody(const ktBroadphaseNode* node, const ktBody* body)
{
    return ktBroadphaseNode::BoxesOverlap(node->mMin, node->mMax, body->GetBoxMin(), body->GetBoxMax());
}
}

namespace
{
/// Depth-first over the subtrees whose boxes pass the test, the right child first, handing the
/// body of every leaf reached, the sentinel excepted, to visit; stops when visit answers false.
template <class NodeTest, class Visit>
void WalkBodies(const ktBroadphaseNode* root, NodeTest&& passes, Visit&& visit)
{
    if (!root)
        return;
    ktWalkStack<const ktBroadphaseNode*> stack;
    stack.Push(root);
    while (!stack.IsEmpty())
    {
        const ktBroadphaseNode* node = stack.Pop();
        if (!passes(*node))
            continue;
        if (!node->IsLeaf())
        {
            stack.Push(node->mLeft);
            stack.Push(node->mRight);
        }
        else if (!node->mBody->IsSentinel() && !visit(*node->mBody))
            return;
    }
}
}

void ktBroadphase::ForEachBodyInAABBDo(const ktVector& boxMin, const ktVector& boxMax, ktBodyQueryCallback callback,
                                       void* userData) const
{
    if (!callback)
        return;
    WalkBodies(
        mRoot, [&](const ktBroadphaseNode& node) { return ktBroadphaseNode::BoxesOverlap(node.mMin, node.mMax, boxMin, boxMax); },
        [&](const ktBody& body) {
            if (ktBroadphaseNode::BoxesOverlap(body.GetBoxMin(), body.GetBoxMax(), boxMin, boxMax))
                callback(body.GetHandle(), userData);
            return true;
        });
}

float ktBroadphase::RayCast(const ktVector& p0, const ktVector& p1, ktBodyRayFilter filter, ktRayPrefilter prefilter,
                            void* userData, bool simd) const
{
    constexpr float kMinLength2 = 1.0e-8f;
    float best = kRayMiss;
    if (!mRoot || !((p1 - p0).LengthSquared() > kMinLength2))
        return best;
    ktRaySegment segment(p0, p1);
    WalkBodies(
        mRoot,
        [&](const ktBroadphaseNode& node) {
            return simd ? segment.OverlapsBoxSimd(node.mMin, node.mMax) : segment.OverlapsBox(node.mMin, node.mMax);
        },
        [&](const ktBody& body) {
            // Fractions stay relative to the whole segment; shortening clips only the box tests.
            const float fraction = simd ? body.RayCastSimd(segment.GetP0(), segment.GetP1(), filter, prefilter, userData, best)
                                        : body.RayCast(segment.GetP0(), segment.GetP1(), filter, prefilter, userData, best);
            if (fraction < best)
            {
                best = fraction;
                segment.Shorten(std::max(best, 0.0f));
            }
            return best > 0.0f;
        });
    return best;
}

namespace
{
/// Points the continuous collide hands back for one body of a cast.
constexpr int kCastPoints = 32;

bool IsSweepShape(const ktCollisionInstance& instance)
{
    const ktCollision* shape = instance.GetChild();
    return shape && shape->HasKind(kKindConvex) && !shape->HasKind(kKindCompound) && shape->GetHullVertexCount() > 0;
}

/// Bodies a cast meets: convex ones, and compounds and scenes, whose convex children it meets.
bool IsSweptAgainst(const ktCollisionInstance& instance)
{
    const ktCollision* shape = instance.GetChild();
    return IsSweepShape(instance) || (shape && shape->HasKind(kKindCompound));
}
}

int ktBroadphase::ConvexCast(const ktCollisionInstance& instance, const ktMatrix& matrix, const ktVector& target,
                             float& outHitFraction, ktRayPrefilter prefilter, void* userData, ktConvexCastRecord* outRecords,
                             int maxRecords, int threadIndex) const
{
    outHitFraction = kRayMiss;
    if (!mRoot || threadIndex < 0 || threadIndex >= ktConvexPairQuery::kMaxThreads || !IsSweepShape(instance))
        return 0;
    // A negative maximum holds no record, like a null array: the count never drops below 0.
    maxRecords = outRecords ? std::clamp(maxRecords, 0, ktContactPairDescriptor::kMaxPoints) : 0;
    ktVector shapeMin, shapeMax;
    instance.CalculateAABB(matrix, shapeMin, shapeMax);
    const ktVector motion(target.x - matrix.mPosit.x, target.y - matrix.mPosit.y, target.z - matrix.mPosit.z, 0.0f);
    ktRaySegment segment(ktVector(0.0f, 0.0f, 0.0f, 0.0f), motion);
    float best = kRayMiss;
    int count = 0;
    // The swept box meets a node's box exactly when the motion segment meets the node's box
    // widened by the shape's box.
    WalkBodies(
        mRoot, [&](const ktBroadphaseNode& node) { return segment.OverlapsBox(node.mMin - shapeMax, node.mMax - shapeMin) != 0; },
        [&](const ktBody& body) {
            const ktCollisionInstance* other = body.GetCollision();
            if (!body.GetWorld() || !other || !IsSweptAgainst(*other) || (prefilter && !prefilter(&body, other, userData)))
                return true;
            // The cast is a continuous collide over a step of 1 with the motion as the velocity,
            // so its time of impact is the hit fraction.
            const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
            float positions[3 * kCastPoints], normals[3 * kCastPoints], penetrations[kCastPoints];
            float time = kRayMiss;
            const int found = ktConvexPairQuery::CollideContinue(*body.GetWorld(), instance, matrix, motion, zero, *other,
                                                                 body.GetMatrix(), zero, zero, 1.0f, kCastPoints, time, positions,
                                                                 normals, penetrations, threadIndex);
            if (found == 0 || !(time < best))
                return true;
            best = time;
            segment.Shorten(best);
            // Only the records of the earliest impact are kept.
            count = std::min(found, maxRecords);
            for (int i = 0; i < count; i++)
            {
                ktConvexCastRecord& record = outRecords[i];
                std::copy(positions + 3 * i, positions + 3 * i + 3, record.mPoint);
                std::copy(normals + 3 * i, normals + 3 * i + 3, record.mNormal);
                record.mPenetration = penetrations[i];
                record.mZero = 0;
                record.mBody = body.GetHandle();
            }
            return true;
        });
    outHitFraction = best;
    return count;
}

bool ktBroadphase::IsCandidatePair(const ktBody* body0, const ktBody* body1)
{
    // The boxes first: most leaf pairs fail there, and the shape test reads two more objects per body.
    if (body0 == body1 || !BodyBoxesOverlap(body0, body1))
        return false;
    if (body0->HasNullShape() || body1->HasNullShape())
        return false;
    return !(body0->HasFlags(ktBody::kSleeping) && body1->HasFlags(ktBody::kSleeping));
}

namespace
{
/// The pairs one step of a subtree pair's search goes on to, in the order the search pushes them
/// (it pops them last first); not for two leaves, which the search reports instead.
template <class Push>
void ExpandSubtreePair(const ktBroadphaseNodePair& pair, Push&& push)
{
    ktBroadphaseNode* a = pair.mA;
    ktBroadphaseNode* b = pair.mB;
    if (a == b)
    {
        push({a->mLeft, a->mLeft});
        push({a->mRight, a->mRight});
        if (a->mLeft->Overlaps(*a->mRight))
            push({a->mLeft, a->mRight});
        return;
    }
    if (a->IsLeaf())
        std::swap(a, b);
    // a is internal here; b is internal or a leaf.
    ktBroadphaseNode* aChildren[2] = {a->mLeft, a->mRight};
    if (b->IsLeaf())
    {
        for (ktBroadphaseNode* child : aChildren)
            if (child->Overlaps(*b))
                push({child, b});
        return;
    }
    ktBroadphaseNode* bChildren[2] = {b->mLeft, b->mRight};
    for (ktBroadphaseNode* childA : aChildren)
        for (ktBroadphaseNode* childB : bChildren)
            if (childA->Overlaps(*childB))
                push({childA, childB});
}

/// Pairs whose larger node costs more than this share of the root's go to the subtree pair list split.
constexpr float kRefineShare = 1.0f / 32.0f;
constexpr int kMaxRefineDepth = 12;
}

void ktBroadphase::AppendSubtreePair(const ktBroadphaseNodePair& pair, float limit, int depth)
{
    const bool leaves = pair.mA->IsLeaf() && pair.mB->IsLeaf();
    // Only an internal node's part is split further: a leaf stays whole in every entry the pair
    // goes on to, so a large one (a terrain's) says nothing of how long their searches take.
    const auto splitCost = [](const ktBroadphaseNode* node) { return node->IsLeaf() ? 0.0f : node->mCost; };
    if (leaves || depth == kMaxRefineDepth || !(std::max(splitCost(pair.mA), splitCost(pair.mB)) > limit))
    {
        if (mPublishPass)
        {
            PublishSubtreePair(pair);
            return;
        }
        // A failed growth keeps the spare slot: the search then misses pairs only when memory is gone.
        mSubtreePairs.At(mSubtreePairCount) = pair;
        if (!mSubtreePairs.HasFailed())
            mSubtreePairCount++;
        mSubtreePairTotal = mSubtreePairCount;
        return;
    }
    ExpandSubtreePair(pair, [&](const ktBroadphaseNodePair& next) { AppendSubtreePair(next, limit, depth + 1); });
}

void ktBroadphase::BuildSubtreePairs()
{
    mSubtreePairCount = 0;
    mSubtreePairTotal = 0;
    if (!mRoot)
        return;
    // The builder moves pairs to the list whenever its stack is deep, often pairs of large
    // subtrees, and one such entry could outlast the rest of the wave. A large pair goes to the
    // list as the entries its own search would go on to, in the order that search would take
    // them, so a one-thread walk from the last entry down meets every pair in the same order.
    const float limit = mRoot->mCost * kRefineShare;
    auto append = [this, limit](const ktBroadphaseNodePair& pair) { AppendSubtreePair(pair, limit, 0); };
    constexpr int kListTarget = 2048;
    ktWalkStack<ktBroadphaseNodePair> stack;
    stack.Push({mRoot, mRoot});
    while (!stack.IsEmpty() && mSubtreePairTotal < kListTarget)
    {
        while (stack.GetCount() >= 4)
            append(stack.Pop());
        const ktBroadphaseNodePair pair = stack.Pop();
        ktBroadphaseNode* a = pair.mA;
        ktBroadphaseNode* b = pair.mB;
        if (a == b)
        {
            if (a->IsLeaf())
                continue;
            stack.Push({a->mLeft, a->mLeft});
            stack.Push({a->mRight, a->mRight});
            if (a->mLeft->Overlaps(*a->mRight))
                stack.Push({a->mLeft, a->mRight});
        }
        else if (!a->IsLeaf() && !b->IsLeaf())
        {
            if (a->Overlaps(*b))
            {
                stack.Push({a->mLeft, b->mLeft});
                stack.Push({a->mLeft, b->mRight});
                stack.Push({a->mRight, b->mLeft});
                stack.Push({a->mRight, b->mRight});
            }
        }
        else if (!a->IsLeaf())
        {
            stack.Push({a->mLeft, b});
            stack.Push({a->mRight, b});
        }
        else if (!b->IsLeaf())
        {
            stack.Push({a, b->mLeft});
            stack.Push({a, b->mRight});
        }
        else
            append(pair);
    }
    // Pairs still waiting when the list reached its target go to the list as well: jobs test them.
    while (!stack.IsEmpty())
        append(stack.Pop());
}

void ktBroadphase::FindSubtreePairs(int entry, ktBroadphasePairCallback callback, void* context, int threadIndex) const
{
    if (entry < 0 || entry >= mSubtreePairCount)
        return;
    SearchSubtreePair(mSubtreePairs.GetData()[entry], callback, context, threadIndex);
}

void ktBroadphase::SearchSubtreePair(const ktBroadphaseNodePair& start, ktBroadphasePairCallback callback, void* context,
                                     int threadIndex) const
{
    ktWalkStack<ktBroadphaseNodePair> stack;
    stack.Push(start);
    while (!stack.IsEmpty())
    {
        const ktBroadphaseNodePair pair = stack.Pop();
        if (pair.mA->IsLeaf() && pair.mB->IsLeaf())
        {
            if (IsCandidatePair(pair.mA->mBody, pair.mB->mBody))
                callback(context, pair.mA->mBody, pair.mB->mBody, threadIndex);
            continue;
        }
        ExpandSubtreePair(pair, [&stack](const ktBroadphaseNodePair& next) { stack.Push(next); });
    }
}

void ktBroadphase::FindBodyPairs(ktBody* body, ktBroadphasePairCallback callback, void* context, int threadIndex) const
{
    const ktBroadphaseNode* leaf = body->GetLeaf();
    if (!leaf || body->HasNullShape())
        return;
    ktWalkStack<ktBroadphaseNode*> stack;
    for (const ktBroadphaseNode* node = leaf; node->mParent; node = node->mParent)
    {
        if (node->mParent->mLeft != node)
            continue;
        stack.Push(node->mParent->mRight);
        while (!stack.IsEmpty())
        {
            ktBroadphaseNode* top = stack.Pop();
            if (!LeafOverlapsBody(top, body))
                continue;
            if (!top->IsLeaf())
            {
                stack.Push(top->mLeft);
                stack.Push(top->mRight);
            }
            else if (IsCandidatePair(body, top->mBody))
                callback(context, body, top->mBody, threadIndex);
        }
    }
}
