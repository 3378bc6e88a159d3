#include "core/ktHullPointTree.h"

#include <cmath>
#include <utility>

namespace
{
template <int kDimension>
bool LessThan(const ktHullPoint& a, const ktHullPoint& b)
{
    for (int i = 0; i < kDimension; i++)
    {
        if (a.mPoint[i] < b.mPoint[i])
            return true;
        if (a.mPoint[i] > b.mPoint[i])
            return false;
    }
    return false;
}

template <int kDimension>
bool SameCoordinates(const ktHullPoint& a, const ktHullPoint& b)
{
    for (int i = 0; i < kDimension; i++)
        if (a.mPoint[i] != b.mPoint[i])
            return false;
    return true;
}

template <int kDimension>
double Dot(const ktVector4d& a, const ktVector4d& b)
{
    return kDimension == 4 ? a.Dot4(b) : a.Dot(b);
}
} // namespace

int ktHullDirections(ktVector4d* outDirections)
{
    const ktVector axes[6] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
    enum { kPlusX, kMinusX, kPlusY, kMinusY, kPlusZ, kMinusZ };
    // The octahedron's faces (a, b, c), one per octant in this order.
    const int faces[8][3] = {
        {kPlusZ, kPlusX, kPlusY}, {kMinusZ, kMinusY, kMinusX}, {kMinusZ, kMinusX, kPlusY}, {kPlusZ, kMinusY, kPlusX},
        {kPlusZ, kPlusY, kMinusX}, {kMinusZ, kPlusX, kMinusY}, {kMinusZ, kPlusY, kPlusX}, {kPlusZ, kMinusX, kMinusY},
    };
    for (int k = 0; k < 8; k++)
    {
        const ktVector& a = axes[faces[k][0]];
        const ktVector& b = axes[faces[k][1]];
        const ktVector& c = axes[faces[k][2]];
        const ktVector ab = (a + b).Normalize();
        const ktVector bc = (b + c).Normalize();
        const ktVector ca = (c + a).Normalize();
        const ktVector triangles[4][3] = {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}};
        for (int j = 0; j < 4; j++)
        {
            const ktVector4d p0(triangles[j][0]), p1(triangles[j][1]), p2(triangles[j][2]);
            ktVector4d normal = (p1 - p0).Cross(p2 - p0).Normalize();
            normal.w = 0.0;
            outDirections[k + 8 * j] = normal;
        }
    }
    return 32;
}

template <int kDimension>
int ktHullPointTree<kDimension>::SortAndMerge(ktHullPoint* points, int count)
{
    if (count <= 0)
        return 0;

    // Quicksort down to ranges below 10 records; the larger part waits on the stack and the
    // smaller is split first, so the stack never holds more than log2(count) ranges.
    struct Range
    {
        int mLow, mHigh;
    };
    Range stack[64];
    int depth = 0;
    stack[depth++] = {0, count - 1};
    while (depth)
    {
        Range range = stack[--depth];
        while (range.mHigh - range.mLow + 1 >= 10)
        {
            const ktHullPoint pivot = points[(range.mLow + range.mHigh) / 2];
            int i = range.mLow;
            int j = range.mHigh;
            do
            {
                while (LessThan<kDimension>(points[i], pivot))
                    i++;
                while (LessThan<kDimension>(pivot, points[j]))
                    j--;
                if (i <= j)
                    std::swap(points[i++], points[j--]);
            } while (i <= j);
            if (j - range.mLow < range.mHigh - i)
            {
                stack[depth++] = {i, range.mHigh};
                range.mHigh = j;
            }
            else
            {
                stack[depth++] = {range.mLow, j};
                range.mLow = i;
            }
        }
    }

    // The smallest record lies in the first short range, so within the first 16; moved to the
    // front it stops every insertion scan. A coordinate that is not a number orders nothing, so
    // the scan still stops at the front of the array.
    const int head = count < 16 ? count : 16;
    int smallest = 0;
    for (int i = 1; i < head; i++)
        if (LessThan<kDimension>(points[i], points[smallest]))
            smallest = i;
    std::swap(points[0], points[smallest]);
    for (int i = 1; i < count; i++)
    {
        const ktHullPoint record = points[i];
        int j = i;
        for (; j > 0 && LessThan<kDimension>(record, points[j - 1]); j--)
            points[j] = points[j - 1];
        points[j] = record;
    }

    int kept = 1;
    for (int i = 1; i < count; i++)
        if (!SameCoordinates<kDimension>(points[i], points[kept - 1]))
            points[kept++] = points[i];
    return kept;
}

template <int kDimension>
ktHullPointTree<kDimension>::~ktHullPointTree()
{
    while (mChunks)
    {
        Chunk* next = mChunks->mNext;
        ktGlobalDeallocate(mChunks);
        mChunks = next;
    }
}

template <int kDimension>
typename ktHullPointTree<kDimension>::Node* ktHullPointTree<kDimension>::NewNode(int firstChunkCapacity)
{
    if (!mChunks || mChunks->mUsed == mChunks->mCapacity)
    {
        // Uneven splits can need more nodes than the first estimate; later chunks double, and
        // no chunk is larger than kMaxChunkNodes so huge clouds never ask for one giant block.
        constexpr int kMaxChunkNodes = 1 << 18;
        int capacity = mChunks ? 2 * mChunks->mCapacity : firstChunkCapacity;
        capacity = capacity < kMaxChunkNodes ? capacity : kMaxChunkNodes;
        Chunk* chunk = static_cast<Chunk*>(ktGlobalAllocate(sizeof(Chunk) + size_t(capacity) * sizeof(Node)));
        if (!chunk)
            return nullptr;
        chunk->mNext = mChunks;
        chunk->mCapacity = capacity;
        chunk->mUsed = 0;
        mChunks = chunk;
    }
    Node* node = mChunks->Nodes() + mChunks->mUsed++;
    node->mLeft = nullptr;
    node->mRight = nullptr;
    node->mParent = nullptr;
    node->mCount = 0;
    return node;
}

template <int kDimension>
void ktHullPointTree<kDimension>::ComputeBox(Node* node, int first, int count, double* sum, double* sumSquares) const
{
    // The split's sums ride along with the box in one pass over the records, added in the
    // records' order; without a node only the sums are made.
    ktVector4d low = mPoints[first].mPoint;
    ktVector4d high = low;
    if (sum)
        for (int k = 0; k < kDimension; k++)
        {
            sum[k] = low[k];
            sumSquares[k] = low[k] * low[k];
        }
    for (int i = first + 1; i < first + count; i++)
    {
        const ktVector4d& p = mPoints[i].mPoint;
        if (node)
            for (int k = 0; k < 4; k++)
            {
                low[k] = p[k] < low[k] ? p[k] : low[k];
                high[k] = p[k] > high[k] ? p[k] : high[k];
            }
        if (sum)
            for (int k = 0; k < kDimension; k++)
            {
                sum[k] += p[k];
                sumSquares[k] += p[k] * p[k];
            }
    }
    if (!node)
        return;
    for (int k = 0; k < 3; k++)
    {
        low[k] -= kHullBoxPadding;
        high[k] += kHullBoxPadding;
    }
    node->mMin = low;
    node->mMax = high;
}

template <int kDimension>
int ktHullPointTree<kDimension>::Split(int first, int count, const double* sum, const double* sumSquares)
{
    int axis = 0;
    double widest = count * sumSquares[0] - sum[0] * sum[0];
    for (int k = 1; k < kDimension; k++)
    {
        const double spread = count * sumSquares[k] - sum[k] * sum[k];
        if (spread > widest)
        {
            widest = spread;
            axis = k;
        }
    }
    const double mean = sum[axis] / count;

    // Both scans stop where the indices cross, so equal values or a mean that rounds past all of
    // them cannot carry a scan off the range.
    int i = first;
    int j = first + count - 1;
    for (;;)
    {
        while (i <= j && mPoints[i].mPoint[axis] <= mean)
            i++;
        while (j >= i && mPoints[j].mPoint[axis] >= mean)
            j--;
        if (i >= j)
            break;
        std::swap(mPoints[i++], mPoints[j--]);
    }
    const int leftCount = i - first;
    return leftCount <= 0 || leftCount >= count - 1 ? count / 2 : leftCount;
}

template <int kDimension>
bool ktHullPointTree<kDimension>::Build(ktHullPoint* points, int count)
{
    if (count < 1 || mRoot)
        return false;
    mPoints = points;
    const int firstChunkCapacity = 2 * (count / 4 > 4 ? count / 4 : 4) + 256;

    struct Task
    {
        Node* mParent;
        int mFirst;
        int mCount;
        int mDepth;
        bool mRight;
    };
    ktScratchArray<Task> tasks;
    if (!tasks.Push({nullptr, 0, count, 0, false}))
        return false;
    int maxDepth = 0;
    while (!tasks.IsEmpty())
    {
        const Task task = tasks.Pop();
        Node* node = NewNode(firstChunkCapacity);
        if (!node)
            return false;
        node->mParent = task.mParent;
        if (!task.mParent)
            mRoot = node;
        else if (task.mRight)
            task.mParent->mRight = node;
        else
            task.mParent->mLeft = node;
        maxDepth = task.mDepth > maxDepth ? task.mDepth : maxDepth;

        double sum[4], sumSquares[4];
        const bool leaf = task.mCount <= kLeafSize;
        ComputeBox(node, task.mFirst, task.mCount, leaf ? nullptr : sum, sumSquares);
        if (leaf)
        {
            node->mCount = task.mCount;
            for (int i = 0; i < task.mCount; i++)
                node->mIndices[i] = task.mFirst + i;
            continue;
        }
        const int leftCount = Split(task.mFirst, task.mCount, sum, sumSquares);
        // The left task is popped first, so nodes are made in the order of a recursive build.
        if (!tasks.Push({node, task.mFirst + leftCount, task.mCount - leftCount, task.mDepth + 1, true})
            || !tasks.Push({node, task.mFirst, leftCount, task.mDepth + 1, false}))
            return false;
    }
    mBoxMin = mRoot->mMin;
    mBoxMax = mRoot->mMax;
    if (kDimension == 3)
        ComputeSupports();
    // A search holds at most one waiting sibling per level of the path it walks.
    return mStack.Reserve(2 * (maxDepth + 2));
}

template <int kDimension>
bool ktHullPointTree<kDimension>::Arrange(ktHullPoint* points, int count)
{
    ktHullPointTree tree;
    tree.mPoints = points;
    struct Range
    {
        int mFirst;
        int mCount;
    };
    ktScratchArray<Range> ranges;
    if (!ranges.Push({0, count}))
        return false;
    while (!ranges.IsEmpty())
    {
        const Range range = ranges.Pop();
        if (range.mCount <= kLeafSize)
            continue;
        double sum[4], sumSquares[4];
        tree.ComputeBox(nullptr, range.mFirst, range.mCount, sum, sumSquares);
        const int leftCount = tree.Split(range.mFirst, range.mCount, sum, sumSquares);
        if (!ranges.Push({range.mFirst + leftCount, range.mCount - leftCount}) || !ranges.Push({range.mFirst, leftCount}))
            return false;
    }
    return true;
}

template <int kDimension>
void ktHullPointTree<kDimension>::CutEmptyLeaf(Node* leaf)
{
    Node* parent = leaf->mParent;
    if (!parent)
        return;
    Node* sibling = parent->mLeft == leaf ? parent->mRight : parent->mLeft;
    Node* grandparent = parent->mParent;
    sibling->mParent = grandparent;
    if (!grandparent)
        mRoot = sibling;
    else if (grandparent->mLeft == parent)
        grandparent->mLeft = sibling;
    else
        grandparent->mRight = sibling;
}

template <int kDimension>
void ktHullPointTree<kDimension>::ComputeSupports()
{
    auto roundUp = [](double value) {
        const float bound = float(value);
        return double(bound) < value ? std::nextafter(bound, HUGE_VALF) : bound;
    };
    // Children are made after their parents, so walking the nodes newest first meets every
    // child before its parent. Slots s and 26 - s hold opposite directions, so a leaf needs the
    // largest and smallest values of 13 sums.
    for (Chunk* chunk = mChunks; chunk; chunk = chunk->mNext)
        for (int n = chunk->mUsed - 1; n >= 0; n--)
        {
            Node* node = chunk->Nodes() + n;
            node->mSupport[13] = 0.0f;
            if (node->mLeft)
            {
                for (int slot = 0; slot < 27; slot++)
                {
                    const float left = node->mLeft->mSupport[slot], right = node->mRight->mSupport[slot];
                    node->mSupport[slot] = left > right ? left : right;
                }
                continue;
            }
            double high[13], low[13];
            for (int k = 0; k < 13; k++)
            {
                high[k] = -HUGE_VAL;
                low[k] = HUGE_VAL;
            }
            for (int i = 0; i < node->mCount; i++)
            {
                const ktVector4d& p = mPoints[node->mIndices[i]].mPoint;
                double sums[13];
                ktHullDirectionSums(&p.x, sums);
                for (int k = 0; k < 13; k++)
                {
                    high[k] = sums[k] > high[k] ? sums[k] : high[k];
                    low[k] = sums[k] < low[k] ? sums[k] : low[k];
                }
            }
            for (int k = 0; k < 13; k++)
            {
                node->mSupport[14 + k] = roundUp(high[k]);
                node->mSupport[12 - k] = roundUp(-low[k]);
            }
        }
}

template <int kDimension>
int ktHullPointTree<kDimension>::Support(const ktVector4d& direction, double floor)
{
    if (!mRoot)
        return -1;

    // Every bound below is raised by a slack far above the rounding of the dot products over the
    // root box, so it lies above each point of its node as the leaf loop computes the product.
    double size = 0.0;
    double length = 0.0;
    double padding = 0.0;
    for (int k = 0; k < kDimension; k++)
    {
        size = std::fmax(size, std::fmax(std::fabs(mBoxMin[k]), std::fabs(mBoxMax[k])));
        length += std::fabs(direction[k]);
        if (k < 3)
            padding += std::fabs(direction[k]) * kHullBoxPadding;
    }
    const double slack = 0x1p-44 * (3.0 * size * length + padding) + DBL_MIN;

    // In 3D, |d| is split over the axis of its largest component, the diagonal of its two largest
    // and the diagonal of all three (signs from d): d = a u1 + b u2 + c u3 with a, b, c >= 0,
    // so a node's support along d is at most a h(u1) + b h(u2) + c h(u3). That is never above
    // the bound of the box corner and far closer to the points on surfaces seen obliquely.
    const bool cone = kDimension == 3 && size < 1e36;
    int slots[3] = {};
    double weights[3] = {};
    if (cone)
    {
        int order[3] = {0, 1, 2};
        for (int i = 0; i < 2; i++)
            for (int j = 2; j > i; j--)
                if (std::fabs(direction[order[j]]) > std::fabs(direction[order[j - 1]]))
                    std::swap(order[j], order[j - 1]);
        const int scale[3] = {9, 3, 1};
        int slot = 13;
        for (int i = 0; i < 3; i++)
        {
            slot += (direction[order[i]] < 0.0 ? -1 : 1) * scale[order[i]];
            slots[i] = slot;
            weights[i] = std::fabs(direction[order[i]]) - (i < 2 ? std::fabs(direction[order[i + 1]]) : 0.0);
        }
    }
    // Without the cone, the box corner's bound less the padding, which lifts every corner by the
    // same padding x (|dx| + |dy| + |dz|).
    const double lift = padding - slack;
    auto bound = [&](const Node* node) {
        if (cone)
            return weights[0] * node->mSupport[slots[0]] + weights[1] * node->mSupport[slots[1]]
                   + weights[2] * node->mSupport[slots[2]] + slack;
        ktVector4d corner;
        for (int k = 0; k < 4; k++)
            corner[k] = direction[k] > 0.0 ? node->mMax[k] : node->mMin[k];
        return Dot<kDimension>(direction, corner) - lift;
    };

    double best = floor;
    int result = -1;
    mStack.Clear();
    mStack.Push({mRoot, DBL_MAX});
    while (!mStack.IsEmpty())
    {
        const SearchEntry entry = mStack.Pop();
        if (!(entry.mBound > best))
            continue;
        Node* node = entry.mNode;
        if (node->mLeft)
        {
            // A child that cannot beat the best so far would be dropped when popped, so it is
            // not pushed; the stack was reserved in Build for the deepest path.
            const double leftBound = bound(node->mLeft);
            const double rightBound = bound(node->mRight);
            Node* first = node->mLeft;
            Node* second = node->mRight;
            double firstBound = leftBound;
            double secondBound = rightBound;
            if (leftBound > rightBound)
            {
                std::swap(first, second);
                std::swap(firstBound, secondBound);
            }
            if (firstBound > best)
                mStack.Push({first, firstBound});
            if (secondBound > best)
                mStack.Push({second, secondBound});
            continue;
        }
        for (int i = 0; i < node->mCount;)
        {
            const int index = node->mIndices[i];
            if (mPoints[index].mUsed)
            {
                node->mIndices[i] = node->mIndices[--node->mCount];
                continue;
            }
            const double value = Dot<kDimension>(direction, mPoints[index].mPoint);
            if (value > best)
            {
                best = value;
                result = index;
            }
            i++;
        }
        if (node->mCount == 0)
            CutEmptyLeaf(node);
    }
    return result;
}

template class ktHullPointTree<3>;
template class ktHullPointTree<4>;
