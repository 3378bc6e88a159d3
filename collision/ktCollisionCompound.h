#pragma once

#include "collision/ktBoxPairTest.h"
#include "collision/ktCollision.h"
#include "core/ktWalkStack.h"
#include "core/ktSpinLock.h"
#include "core/ktTree.h"
#include "core/ktVector.h"

class ktCollisionInstance;
class ktContactPairDescriptor;
class ktNarrowPhaseServices;
class ktShapeCache;
class ktStreamReader;

/// One node of the compound's box tree: a leaf holds a child, an inner node two subtrees.
struct ktCompoundNode : public ktAllocated
{
    ktVector mMin{};
    ktVector mMax{};
    ktVector mHalfSize{};
    ktVector mCentre{};
    float mCost = 0.0f;
    int32_t mKind = kLeaf;
    ktCompoundNode* mLeft = nullptr;
    ktCompoundNode* mRight = nullptr;
    ktCompoundNode* mParent = nullptr;
    ktCollisionInstance* mInstance = nullptr;
    ktTreeKeyedNode<ktCompoundNode*, int32_t>* mMapNode = nullptr;

    static constexpr int32_t kLeaf = 0;
    static constexpr int32_t kInner = 1;

    bool IsLeaf() const { return mKind == kLeaf; }

    void SetBox(const ktVector& inMin, const ktVector& inMax)
    {
        mMin = ktVector(inMin.x, inMin.y, inMin.z, 0.0f);
        mMax = ktVector(inMax.x, inMax.y, inMax.z, 0.0f);
        mHalfSize = (mMax - mMin) * 0.5f;
        mCentre = (mMax + mMin) * 0.5f;
        mCost = BoxCost(mHalfSize);
    }

    /// One eighth of the box's surface area.
    static float BoxCost(const ktVector& inHalf) { return inHalf.z * (inHalf.x + inHalf.y) + inHalf.x * inHalf.y; }
    static float UnionCost(const ktCompoundNode& inA, const ktCompoundNode& inB)
    {
        return BoxCost((inA.mMax.Max(inB.mMax) - inA.mMin.Min(inB.mMin)) * 0.5f);
    }
    void SetUnion(const ktCompoundNode& inA, const ktCompoundNode& inB) { SetBox(inA.mMin.Min(inB.mMin), inA.mMax.Max(inB.mMax)); }
    bool Contains(const ktVector& inMin, const ktVector& inMax) const
    {
        return mMin.x <= inMin.x && mMin.y <= inMin.y && mMin.z <= inMin.z && mMax.x >= inMax.x && mMax.y >= inMax.y &&
               mMax.z >= inMax.z;
    }
    /// The leaf's box: its instance's box under its own local matrix.
    void FitInstance();
};

/// A shape made of private copies of convex instances, each placed by its own local matrix. The
/// children are the leaves of a box tree kept cheap by a surface-area cost; an ordered index map
/// gives each child a stable key and is the node handle hosts hold.
class ktCollisionCompound : public ktCollision
{
public:
    using IndexMap = ktTree<ktCompoundNode*, ktTreeKeySigned>;
    using MapNode = IndexMap::Node;

    static constexpr uint32_t kKindMask = kKindCompound;

    /// An empty compound; the services' worker pool guards its edits against running contact
    /// walks (none without services).
    ktCollisionCompound(ktMemoryAllocator* inAllocator, ktNarrowPhaseServices* inServices);
    /// A compound read from its stream record (the root block already read): its children's
    /// instance records, each read through the cache. Null for a negative child count, a child
    /// record that does not read, or a child the compound does not take; a child record without
    /// shape data is dropped.
    static ktCollision* ReadFromStream(ktShapeCache& ioCache, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock);
    /// A deep copy: every child gets a private copy of its instance under the same key, and the
    /// tree keeps the source's shape. Incomplete when memory ran out.
    ktCollisionCompound(const ktCollisionCompound& inSource);
    ~ktCollisionCompound() override;

    /// True for a shape this class holds as a child: a convex shape (a compound's interface lets
    /// nothing else in; the scene takes more).
    virtual bool AcceptsChild(const ktCollision& inShape) const;
    /// Adds a leaf holding a private copy of the instance; null, with nothing added, when the
    /// instance has no child the compound accepts or memory runs out.
    MapNode* AddSubCollision(const ktCollisionInstance& inInstance);
    /// Unlinks the leaf and drops its instance; null is ignored.
    void RemoveSubCollision(MapNode* inNode);
    /// Rebalances the tree, then sets the radii and the mass properties.
    void EndAddRemove();
    /// Sets the child's local matrix and refits the boxes above it; null is ignored.
    void SetSubCollisionMatrix(MapNode* inNode, const ktMatrix& inMatrix);

    MapNode* GetFirstNode() const { return mIndexMap.First(); }
    static MapNode* GetNextNode(const MapNode* inNode) { return inNode ? inNode->Successor() : nullptr; }
    MapNode* GetNodeByIndex(int32_t inIndex) const { return mIndexMap.Find(inIndex); }
    static int32_t GetNodeIndex(const MapNode* inNode) { return inNode ? inNode->GetKey() : -1; }
    static ktCollisionInstance* GetCollisionFromNode(const MapNode* inNode);
    int GetChildCount() const { return mIndexMap.GetCount(); }
    /// True when the node is one of this compound's map nodes.
    bool OwnsNode(const MapNode* inNode) const;

    /// Contact points of the pair's second instance (this compound, placed by its global matrix)
    /// against the first (a convex shape, a static mesh or another compound), written after the
    /// inCount points already at the pair's points; each child whose box touches the other shape's
    /// (or, for a compound, each pair of touching children) goes once through the narrow phase's
    /// child step. The points name the children's own instances. Returns the new point count.
    int CollidePair(ktContactPairDescriptor& ioPair, const ktNarrowPhaseServices& inServices, int inCount = 0) const;

    ktVector SupportVertex(const ktVector&) const override { return ktVector(0.0f, 0.0f, 0.0f, 0.0f); }
    ktVector SupportVertexSimd(const ktVector& inDirection) const override { return SupportVertex(inDirection); }
    int IntersectPlane(const ktVector&, const ktVector&, ktVector*) const override { return 0; }
    int IntersectPlaneSimd(const ktVector&, const ktVector&, ktVector*) const override { return 0; }
    void SetBoundingBox(const ktVector&, const ktVector&) override {}
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override
    {
        CalculateAABB(inMatrix, outMin, outMax);
    }
    bool OverlapsPolygon(const float*, int, const int32_t*, int, const ktMatrix&, const ktVector*) const override { return true; }
    void ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const override;
    float RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                  void* inUserData) const override;
    float RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                      void* inUserData) const override;
    /// The children's volumes with their instances' scale.
    float GetVolume() const override;
    void UpdateMassProperties() override;
    float IntegrateMassProperties(const ktMatrix& inMatrix, ktVector& outInertia, ktVector& outCrossInertia,
                                  ktVector& outCentre) const override;
    ktMatrix CalculateInertialMatrix(const ktVector& inScale, const ktMatrix& inMatrix) const override;
    float GetInnerRadius() const override { return mInnerRadius; }
    float GetOuterRadius() const override { return mOuterRadius; }
    /// Summed over the children, each with its instance's scale.
    ktVector CalculateSubmergedVolume(const ktMatrix& inMatrix, ktPlaneCallback inCallback, void* inContext) const override;
    /// The root block, the child count, then each child's instance record with its shape.
    void Serialize(ktStreamWrite inWrite, void* inUserData) const override;
    /// The child count as the first parameter word.
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return 0; }
    /// Compounds are never shared between instances: each instance copy holds its own clone.
    ktCollision* ShareOrClone() override;

protected:
    /// Reads the child count and the children into a compound just built; false when the record is refused.
    bool ReadChildren(ktShapeCache& ioCache, ktStreamReader& ioReader);
    const ktCompoundNode* GetRoot() const { return mRoot; }
    /// Hands every leaf whose box, scaled by inScale (the holding instance's), the test lets
    /// overlap the box inMin-inMax of its other frame to inVisit, depth first.
    template <class Visit>
    void ForEachTouchingLeaf(const ktBoxPairTest& inTest, const ktVector& inScale, const ktVector& inMin, const ktVector& inMax,
                             Visit&& inVisit) const
    {
        ktWalkStack<const ktCompoundNode*> stack;
        if (mRoot)
            stack.Push(mRoot);
        while (!stack.IsEmpty())
        {
            const ktCompoundNode* node = stack.Pop();
            if (!inTest.Overlaps(node->mMin.MultiplyComponents(inScale), node->mMax.MultiplyComponents(inScale), inMin, inMax))
                continue;
            if (node->IsLeaf())
                inVisit(*node);
            // A stack that cannot grow (memory exhausted) skips the subtree.
            else if (stack.Push(node->mLeft))
                stack.Push(node->mRight);
        }
    }
    /// The clone an instance copy of a compound or scene holds; null when it could not be made whole.
    template <class Shape>
    static ktCollision* CloneOf(const Shape& inSource)
    {
        Shape* clone = new (inSource.GetAllocator()) Shape(inSource);
        if (clone && !clone->IsComplete())
        {
            clone->Release();
            return nullptr;
        }
        return clone;
    }
    /// A compound or scene built empty, then filled from the stream; null when the record is refused.
    template <class Shape>
    static ktCollision* ReadShape(ktShapeCache& ioCache, ktStreamReader& ioReader, ktMemoryAllocator* inAllocator,
                                  ktNarrowPhaseServices* inServices)
    {
        Shape* shape = new (inAllocator) Shape(inAllocator, inServices);
        if (shape && !shape->ReadChildren(ioCache, ioReader))
        {
            shape->Release();
            return nullptr;
        }
        return shape;
    }
    /// Places a copy of a child for one contact stage: the child's local matrix and scale composed
    /// with the holding instance's placement and scale (exact for a uniform holder scale, and for
    /// children whose axes follow the holder's).
    static void PlaceChild(ktCollisionInstance& ioChild, const ktCollisionInstance& inHolder);
    /// Points that name a placed copy of a child name the child's own instance once the copy is gone.
    static void RenameInstance(ktContactPairDescriptor& ioPair, int inCount, const ktCollisionInstance* inCopy,
                               const ktCollisionInstance* inOwn);
    /// How far the walks widen boxes: the pair's surface thickness and, for a continuous pair, the
    /// distance the bodies may close in over the step.
    static float PairMargin(const ktContactPairDescriptor& inPair, const ktNarrowPhaseServices& inServices);
    /// The other instance's box in its own frame, widened by the pair margin so that children
    /// within it still reach the pair routines.
    static void OtherBox(const ktContactPairDescriptor& inPair, const ktNarrowPhaseServices& inServices,
                         const ktCollisionInstance& inOther, ktVector& outMin, ktVector& outMax);

private:
    float RayCastTree(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody, void* inUserData,
                      bool inSimd) const;
    /// False when memory for the new joint runs out; the tree is then unchanged.
    bool InsertLeaf(ktCompoundNode* inLeaf);
    void UnlinkLeaf(ktCompoundNode* inLeaf);
    void RotateAt(ktCompoundNode* inNode);
    int CollideCompound(ktContactPairDescriptor& ioPair, const ktNarrowPhaseServices& inServices, int inCount) const;
    void DeleteTree();
    void FreeNode(ktCompoundNode* inNode);
    ktCompoundNode* NewNode();

    ktLockWord mLock{0};
    float mInnerRadius = 0.0f;
    float mOuterRadius = 0.0f;
    ktNarrowPhaseServices* mServices;
    ktCompoundNode* mRoot = nullptr;
    IndexMap mIndexMap;
    /// Keys only grow, so a child added after a removal never takes a key still in use.
    int32_t mNextIndex = 0;
};
