#pragma once

#include "core/ktList.h"
#include "core/ktSpinLock.h"
#include "world/ktBroadphaseNode.h"

class ktBody;
class ktThreadPool;

/// The dynamic box tree of a world's bodies: one leaf per body, with boxes snapped outward to a
/// 0.25 grid so that small motions leave the tree alone, improved by local rotations before
/// every collision pass.
class ktBroadphase
{
public:
    /// Leaf boxes snap outward to multiples of 1 / kGridScale.
    static constexpr float kGridScale = 4.0f;
    /// ImproveTree repeats while a round lowers the summed cost below this fraction of the last.
    static constexpr float kImproveRatio = 0.95f;

    explicit ktBroadphase(ktMemoryAllocator* allocator);
    ktBroadphase(const ktBroadphase&) = delete;
    ktBroadphase& operator=(const ktBroadphase&) = delete;
    /// Deletes the tree; each leaf clears its body's leaf pointer.
    virtual ~ktBroadphase();

    /// Refits take the refit lock through this pool (a no-op without workers); without a pool
    /// they always take it.
    void SetThreadPool(ktThreadPool* pool) { mThreadPool = pool; }

    /// A leaf from the body's box, inserted into the tree. False when out of memory.
    bool AddBody(ktBody* body);
    void RemoveBody(ktBody* body);
    /// Refit after the body's box changed: the leaf is resnapped when the box left it, and the
    /// ancestors grow to contain it.
    void UpdateBodyBox(ktBody* body, int threadIndex);
    void UpdateBodyBoxSimd(ktBody* body, int threadIndex);
    /// Rotation rounds over the internal-node list while they lower the summed cost by 5 percent or more.
    void ImproveTree(bool simd = false);
    /// Stores 1 or 2; any other value stores 0.
    void SelectAlgorithm(int algorithm) { mAlgorithm = (algorithm == 1 || algorithm == 2) ? algorithm : 0; }
    int GetAlgorithm() const { return mAlgorithm; }
    /// The world's maintenance hook; there is nothing to maintain.
    void InvalidateCache() {}

    ktBroadphaseNode* GetRoot() const { return mRoot; }
    const ktList<ktBroadphaseNode*>& GetInternalNodes() const { return mInternalNodes; }
    /// Sum of the costs of all internal nodes.
    float GetTreeCost() const;
    ktLockWord& GetContactLock() { return mContactLock; }

    /// The snapped leaf box of a body box.
    static void SnapBox(const ktVector& boxMin, const ktVector& boxMax, ktVector& outMin, ktVector& outMax);
    static void SnapBoxSimd(const ktVector& boxMin, const ktVector& boxMax, ktVector& outMin, ktVector& outMax);

    /// One rotation at node p (the internal-node list's order drives ImproveTree).
    void RotateNode(ktBroadphaseNode* p);
    void RotateNodeSimd(ktBroadphaseNode* p);

private:
    /// Descends while the leaf lies inside, then puts parent (a fresh internal node) there with
    /// the old node on its left and the leaf on its right.
    void InsertLeaf(ktBroadphaseNode* leaf, ktBroadphaseNode* parent);
    /// Puts replacement in node's place under node's parent, or as the root.
    void ReplaceChild(ktBroadphaseNode* node, ktBroadphaseNode* replacement);
    void DeleteSubtree(ktBroadphaseNode* node);
    void RefitAncestors(ktBroadphaseNode* leaf, int threadIndex);
    void LockRefit(int threadIndex);

    ktLockWord mContactLock{0};
    ktBroadphaseNode* mRoot = nullptr;
    ktList<ktBroadphaseNode*> mInternalNodes;
    ktLockWord mRefitLock{0};
    int mAlgorithm = 0;
    ktMemoryAllocator* mAllocator;
    ktThreadPool* mThreadPool = nullptr;
};
