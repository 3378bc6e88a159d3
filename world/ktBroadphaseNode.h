#pragma once

#include "core/ktList.h"
#include "core/ktSpinLock.h"
#include "core/ktVector.h"

#include <atomic>
#include <cstdint>

class ktBody;

/// One node of the broad-phase box tree: a leaf holds a body, an internal node two children.
class ktBroadphaseNode : public ktAllocated
{
public:
    /// A leaf for the body; the box is set by the tree.
    explicit ktBroadphaseNode(ktBody* body) : mBody(body) {}
    ~ktBroadphaseNode() = default;

    bool IsLeaf() const { return mBody != nullptr; }
    /// (max.z - min.z)(dx + dy) + dx dy: half the box surface.
    static float Cost(const ktVector& minimum, const ktVector& maximum)
    {
        const float dx = maximum.x - minimum.x;
        const float dy = maximum.y - minimum.y;
        return (maximum.z - minimum.z) * (dx + dy) + dx * dy;
    }
    void SetBox(const ktVector& minimum, const ktVector& maximum)
    {
        mMin = ktVector(minimum.x, minimum.y, minimum.z, 0.0f);
        mMax = ktVector(maximum.x, maximum.y, maximum.z, 0.0f);
        mCost = Cost(mMin, mMax);
    }
    /// Strict overlap on all three axes.
    bool Overlaps(const ktBroadphaseNode& other) const { return BoxesOverlap(mMin, mMax, other.mMin, other.mMax); }
    static bool BoxesOverlap(const ktVector& min0, const ktVector& max0, const ktVector& min1, const ktVector& max1)
    {
        return min0.x < max1.x && max0.x > min1.x && min0.y < max1.y && max0.y > min1.y && min0.z < max1.z && max0.z > min1.z;
    }
    /// Whether this box contains the other box on all three axes.
    bool Contains(const ktVector& minimum, const ktVector& maximum) const
    {
        return mMin.x <= minimum.x && mMin.y <= minimum.y && mMin.z <= minimum.z && mMax.x >= maximum.x &&
               mMax.y >= maximum.y && mMax.z >= maximum.z;
    }

    ktVector mMin{};
    ktVector mMax{};
    float mCost = 0.0f;
    /// A leaf's place in the collision pass's row list of the list stamp in mPassStamp; it fills
    /// the space before mBody.
    int32_t mPassRow = -1;
    ktBody* mBody;
    ktBroadphaseNode* mLeft = nullptr;
    ktBroadphaseNode* mRight = nullptr;
    ktBroadphaseNode* mParent = nullptr;
    /// The node's entry in the internal-node list; null for a leaf.
    ktListNode<ktBroadphaseNode*>* mListEntry = nullptr;
    /// Guards the box while the tree is refitted from several threads (ktBroadphase::RefitAncestors).
    ktLockWord mLock{0};
    uint32_t mPassStamp = 0;
    /// The wave whose deferred refits list this leaf (ktBroadphase::RefitOrDefer).
    std::atomic<uint32_t> mRefitStamp{0};
    /// An internal node's place in the improvement's copy of the internal-node list; -1 for a
    /// leaf and for a node made since that copy.
    int32_t mImproveIndex = -1;
};
