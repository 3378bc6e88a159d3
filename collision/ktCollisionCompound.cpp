/*
 * Keeps convex child instances in a binary tree of boxes and answers ray, contact, mass, buoyancy
 * and stream requests for the whole set. Ray and contact walks start at the root and drop a
 * subtree once its box misses, while sums and serialization run over the index map in key order. A
 * leaf and its map node point at each other, so an edit has to change tree and map together.
 * Adding and removing leave the radii and mass stale until EndAddRemove rebalances the tree and
 * recomputes them. Contact walks swap short-lived placed copies of the children into the pair and
 * restore it after each one.
 */
#include "collision/ktCollisionCompound.h"

#include "collision/ktBoxPairTest.h"
#include "collision/ktCollisionConvex.h"
#include "collision/ktCollisionInstance.h"
#include "collision/ktContactPairDescriptor.h"
#include "collision/ktContactPoint.h"
#include "collision/ktNarrowPhaseServices.h"
#include "collision/ktShapeCache.h"
#include "collision/ktStreamReader.h"
#include "core/ktBoxTreeRotation.h"
#include "core/ktThreadPool.h"
#include "core/ktWalkStack.h"

#include <algorithm>
#include <cmath>

// The box comes out in the compound's frame, because the instance's local matrix is applied. The
// holding instance's scale is not in it; the contact walks multiply it in. It has to run again
// whenever the local matrix changes.
void ktCompoundNode::FitInstance()
{
    ktVector boxMin, boxMax;
    mInstance->CalculateAABB(mInstance->GetLocalMatrix(), boxMin, boxMax);
    SetBox(boxMin, boxMax);
}

namespace
{
/// The slot in the parent (or the root) that points at the node.
ktCompoundNode** SlotOf(ktCompoundNode* inNode, ktCompoundNode** ioRoot)
{
    // Returning the link's address lets callers replace a node without treating the root apart.
    // The node's parent link must still be the old one when this is called.
    ktCompoundNode* parent = inNode->mParent;
    if (!parent)
        return ioRoot;
    return parent->mLeft == inNode ? &parent->mLeft : &parent->mRight;
}
}

ktCollisionCompound::ktCollisionCompound(ktMemoryAllocator* inAllocator, ktNarrowPhaseServices* inServices)
    : ktCollision(inAllocator, 0, kTypeCompound), mServices(inServices), mIndexMap(inAllocator)
{
    mKindMask = kKindMask;
}

// The lock word is not copied, so the copy starts with its own free lock. The services pointer is
// shared, and mNextIndex carries over so that keys added later do not meet the copied ones.
ktCollisionCompound::ktCollisionCompound(const ktCollisionCompound& inSource)
    : ktCollision(inSource), mInnerRadius(inSource.mInnerRadius), mOuterRadius(inSource.mOuterRadius),
      mServices(inSource.mServices), mIndexMap(inSource.mAllocator), mNextIndex(inSource.mNextIndex)
{
    mKindMask = kKindMask;
    if (!inSource.mRoot)
        return;
    // The copy keeps the source's tree shape, so its boxes and costs carry over unchanged.
    struct Copy
    {
        // One pending node: what to copy, the new parent, and the link in the new tree that has to
        // receive the copy.
        const ktCompoundNode* mSource;
        ktCompoundNode* mParent;
        ktCompoundNode** mSlot;
    };
    ktWalkStack<Copy> stack;
    stack.Push({inSource.mRoot, nullptr, &mRoot});
    while (!stack.IsEmpty())
    {
        const Copy entry = stack.Pop();
        ktCompoundNode* node = NewNode();
        if (!node)
        {
            mComplete = false;
            continue;
        }
        const ktCompoundNode& source = *entry.mSource;
        node->mMin = source.mMin;
        node->mMax = source.mMax;
        node->mHalfSize = source.mHalfSize;
        node->mCentre = source.mCentre;
        node->mCost = source.mCost;
        node->mKind = source.mKind;
        node->mParent = entry.mParent;
        *entry.mSlot = node;
        if (source.IsLeaf())
        {
            // The leaf goes in under the source's key, gaps included, so a key looked up in the
            // copy finds the matching child.
            node->mInstance = source.mInstance->GetShapeCache()->CopyCollisionInstance(*source.mInstance);
            node->mMapNode = node->mInstance ? mIndexMap.Insert(node, source.mMapNode->GetKey()) : nullptr;
            if (!node->mMapNode)
                mComplete = false;
        }
        else if (!stack.Push({source.mLeft, node, &node->mLeft}) || !stack.Push({source.mRight, node, &node->mRight}))
            mComplete = false;
    }
}

ktCollisionCompound::~ktCollisionCompound()
{
    DeleteTree();
}

ktCompoundNode* ktCollisionCompound::NewNode()
{
    return new (mAllocator) ktCompoundNode();
}

void ktCollisionCompound::FreeNode(ktCompoundNode* inNode)
{
    if (inNode->mInstance)
        inNode->mInstance->Release();
    delete inNode;
}

// Works with an explicit stack instead of recursion, so a deep, unbalanced tree does not use up
// the call stack.
void ktCollisionCompound::DeleteTree()
{
    ktWalkStack<ktCompoundNode*> stack;
    if (mRoot)
        stack.Push(mRoot);
    while (!stack.IsEmpty())
    {
        ktCompoundNode* node = stack.Pop();
        // A stack that cannot grow leaks the rest of the tree rather than touching freed nodes.
        if (!node->IsLeaf() && (!stack.Push(node->mLeft) || !stack.Push(node->mRight)))
            continue;
        // Both children are already on the stack, so nothing needs this node's links any more.
        FreeNode(node);
    }
    mRoot = nullptr;
    mIndexMap.RemoveAll();
}

ktCollision* ktCollisionCompound::ShareOrClone()
{
    return CloneOf(*this);
}

bool ktCollisionCompound::AcceptsChild(const ktCollision& inShape) const
{
    return inShape.HasKind(kKindConvex) && !inShape.HasKind(kKindCompound);
}

ktCollisionInstance* ktCollisionCompound::GetCollisionFromNode(const MapNode* inNode)
{
    return inNode ? inNode->GetValue()->mInstance : nullptr;
}

// Keys start at 0 in each compound, so an equal key proves nothing: another compound's node 3
// finds this one's own node 3, and the address comparison tells them apart. The key is read from
// the node, which must therefore still be alive.
bool ktCollisionCompound::OwnsNode(const MapNode* inNode) const
{
    return inNode && mIndexMap.Find(inNode->GetKey()) == inNode;
}

// The instance copy and the map entry are made before the leaf is linked, so a failure only has to
// undo those. The tree link comes last, when the leaf has its box, which InsertLeaf needs to
// choose a place.
ktCollisionCompound::MapNode* ktCollisionCompound::AddSubCollision(const ktCollisionInstance& inInstance)
{
    if (!inInstance.GetChild() || !AcceptsChild(*inInstance.GetChild()) || mNextIndex == INT32_MAX)
        return nullptr;
    ktCompoundNode* leaf = NewNode();
    if (!leaf)
        return nullptr;
    leaf->mInstance = inInstance.GetShapeCache()->CopyCollisionInstance(inInstance);
    bool found = false;
    // A key that is already present hands back another leaf's node, which is why found counts as a
    // failure and the pointer is cleared below instead of being removed from the map.
    leaf->mMapNode = leaf->mInstance ? mIndexMap.Insert(leaf, mNextIndex, &found) : nullptr;
    if (!leaf->mMapNode || found)
    {
        leaf->mMapNode = nullptr;
        FreeNode(leaf);
        return nullptr;
    }
    leaf->FitInstance();
    if (!InsertLeaf(leaf))
    {
        mIndexMap.Remove(leaf->mMapNode);
        leaf->mMapNode = nullptr;
        FreeNode(leaf);
        return nullptr;
    }
    // The key is used up only on success, so a refused child leaves no gap.
    mNextIndex++;
    return leaf->mMapNode;
}

// Walks down while the leaf fits the current box at no extra cost, then puts a new joint above the
// node where it stops. For example, a unit cube has half sizes 0.5 and cost 0.75; a leaf that
// stretches it to length 2 along x raises the cost to 1.25, so the walk stops there and both
// become children of the joint.
bool ktCollisionCompound::InsertLeaf(ktCompoundNode* inLeaf)
{
    if (!mRoot)
    {
        mRoot = inLeaf;
        return true;
    }
    // The joint is allocated first: boxes grown on the way down are harmless, a half-linked
    // leaf would not be.
    ktCompoundNode* inner = NewNode();
    if (!inner)
        return false;
    ktCompoundNode* node = mRoot;
    float cost = ktCompoundNode::UnionCost(*inLeaf, *node);
    while (!node->IsLeaf() && !(cost > node->mCost))
    {
        node->SetUnion(*node, *inLeaf);
        const float costLeft = ktCompoundNode::UnionCost(*inLeaf, *node->mLeft);
        const float costRight = ktCompoundNode::UnionCost(*inLeaf, *node->mRight);
        // A tie goes to the right subtree.
        if (costLeft < costRight)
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
    // The slot has to be found before node->mParent is changed below, since SlotOf follows that
    // link.
    ktCompoundNode** slot = SlotOf(node, &mRoot);
    inner->mKind = ktCompoundNode::kInner;
    inner->mParent = node->mParent;
    inner->mLeft = node;
    inner->mRight = inLeaf;
    inner->SetUnion(*node, *inLeaf);
    node->mParent = inner;
    inLeaf->mParent = inner;
    *slot = inner;
    return true;
}

// Takes the leaf and its joint out of the tree. The leaf itself is not freed and keeps a stale
// parent link, so the caller must free it.
void ktCollisionCompound::UnlinkLeaf(ktCompoundNode* inLeaf)
{
    if (inLeaf == mRoot)
    {
        mRoot = nullptr;
        return;
    }
    ktCompoundNode* parent = inLeaf->mParent;
    // A joint with one child has no purpose, so the sibling moves up into the joint's place. Boxes
    // further up are not shrunk; they still enclose what remains.
    ktCompoundNode* sibling = parent->mLeft == inLeaf ? parent->mRight : parent->mLeft;
    *SlotOf(parent, &mRoot) = sibling;
    sibling->mParent = parent->mParent;
    // An inner node holds no instance, so there is nothing to release here.
    delete parent;
}

void ktCollisionCompound::RemoveSubCollision(MapNode* inNode)
{
    if (!inNode)
        return;
    // The leaf is fetched first because the map node is not usable after its removal from the map.
    ktCompoundNode* leaf = inNode->GetValue();
    UnlinkLeaf(leaf);
    mIndexMap.Remove(inNode);
    leaf->mMapNode = nullptr;
    FreeNode(leaf);
}

void ktCollisionCompound::RotateAt(ktCompoundNode* inNode)
{
    ktCompoundNode* parent = inNode->mParent;
    ktBoxTreeRotate(inNode, mRoot, ktCompoundNode::UnionCost);
    // The rule moves boxes and costs; the walks also read the half size and centre.
    if (inNode->mParent != parent)
        inNode->SetBox(inNode->mMin, inNode->mMax);
}

// Call it after a run of adds and removes: until then the radii, inertia and centre of mass
// describe the earlier set of children.
void ktCollisionCompound::EndAddRemove()
{
    if (!mRoot)
    {
        // An emptied compound weighs nothing: its old mass must not outlive its children.
        mInnerRadius = 0.0f;
        mOuterRadius = 0.0f;
        mInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        mCrossInertia = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        mCentreOfMass = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // A single leaf has nothing to rotate and goes straight to the radii.
    if (!mRoot->IsLeaf())
    {
        // The inner nodes are listed before any rotation, since rotating changes the very links
        // this walk follows. Parents come before their children in the list.
        ktWalkStack<ktCompoundNode*> walk;
        ktWalkStack<ktCompoundNode*> inner;
        walk.Push(mRoot);
        bool complete = true;
        while (!walk.IsEmpty() && complete)
        {
            ktCompoundNode* node = walk.Pop();
            if (node->IsLeaf())
                continue;
            // If either stack cannot grow, complete turns false and the passes are skipped,
            // leaving a tree that is valid but not rebalanced.
            complete = inner.Push(node) && walk.Push(node->mRight) && walk.Push(node->mLeft);
        }
        // The limit grows with the logarithm of the child count: 4 children give log2(8) = 3 and
        // so 7 passes, and 5 children give floor(3.32) = 3 and 7 passes as well.
        const int passBudget = 2 * int(std::floor(std::log2(2.0 * double(GetChildCount())))) + 1;
        // Contact walks on workers read the boxes; hold them off while nodes move.
        ktThreadPool* pool = mServices ? &mServices->GetThreadPool() : nullptr;
        if (pool)
            pool->SpinLock(mLock, 0);
        float previous = 1.0e20f;
        for (int pass = 0; complete && pass < passBudget; pass++)
        {
            float sum = 0.0f;
            for (int i = 0; i < inner.GetCount(); i++)
                RotateAt(inner[i]);
            // The costs are summed after the whole pass, because a later rotation can change the
            // cost of a node visited earlier.
            for (int i = 0; i < inner.GetCount(); i++)
                sum += inner[i]->mCost;
            // Stops once a pass gains less than about 0.01 percent. After a sum of 100, 99.98 goes
            // on and 99.995 ends the loop. The negated test also ends it when the sum is not a
            // number.
            if (!(sum < previous * 0.9999f))
                break;
            previous = sum;
        }
        if (pool)
            ktThreadPool::SpinUnlock(mLock);
        // Climbs until a node has no parent, since SlotOf and the walks rely on mRoot being the
        // top of the tree.
        while (mRoot->mParent)
            mRoot = mRoot->mParent;
    }
    const ktVector& half = mRoot->mHalfSize;
    // Both radii come from the root box: half sizes 1, 2 and 3 give an inner radius of 1 and an
    // outer radius of about 3.74.
    mInnerRadius = std::min({half.x, half.y, half.z});
    mOuterRadius = half.Length();
    UpdateMassProperties();
}

// Radii and mass properties are not touched here, so a caller that needs them current has to run
// EndAddRemove afterwards.
void ktCollisionCompound::SetSubCollisionMatrix(MapNode* inNode, const ktMatrix& inMatrix)
{
    if (!inNode)
        return;
    ktThreadPool* pool = mServices ? &mServices->GetThreadPool() : nullptr;
    // The lock covers the matrix as well as the boxes, so that another holder of the lock does not
    // see a moved child with its old box.
    if (pool)
        pool->SpinLock(mLock, 0);
    ktCompoundNode* leaf = inNode->GetValue();
    leaf->mInstance->SetLocalMatrix(inMatrix);
    leaf->FitInstance();
    for (ktCompoundNode* node = leaf->mParent; node; node = node->mParent)
    {
        const ktVector unionMin = node->mLeft->mMin.Min(node->mRight->mMin);
        const ktVector unionMax = node->mLeft->mMax.Max(node->mRight->mMax);
        // A box that already covers both children is kept, even if it is now loose, and the boxes
        // above it cover it in turn, so the climb can end. With a box from 0 to 10 on x, children
        // spanning 2 to 5 leave it alone, while children spanning 2 to 11 reset it to 2 to 11.
        if (node->Contains(unionMin, unionMax))
            break;
        node->SetBox(unionMin, unionMax);
    }
    if (pool)
        ktThreadPool::SpinUnlock(mLock);
}

void ktCollisionCompound::CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const
{
    if (!mRoot)
    {
        outMin = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        outMax = ktVector(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // The centre needs w = 1 to be moved by the matrix's translation as a point.
    const ktVector centre = inMatrix.TransformVector(ktVector(mRoot->mCentre.x, mRoot->mCentre.y, mRoot->mCentre.z, 1.0f));
    const ktVector& h = mRoot->mHalfSize;
    ktVector extent;
    for (int i = 0; i < 3; i++)
        extent[i] = std::fabs(inMatrix[0][i]) * h.x + std::fabs(inMatrix[1][i]) * h.y + std::fabs(inMatrix[2][i]) * h.z;
    extent.w = 0.0f;
    outMin = centre - extent;
    outMax = centre + extent;
    outMin.w = mRoot->mCentre.w;
    outMax.w = mRoot->mCentre.w;
}

void ktCollisionCompound::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    for (const MapNode& node : mIndexMap)
        node.GetValue()->mInstance->ForEachPolygonDo(inMatrix, inCallback, inUserData);
}

// Finds the nearest hit among the children. outHit is written only when some child is hit;
// otherwise kRayMiss is returned and it stays as the caller left it.
float ktCollisionCompound::RayCastTree(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                       void* inUserData, bool inSimd) const
{
    float best = kRayMiss;
    if (!mRoot)
        return best;
    // This segment is for box tests only and gets shorter with each hit, so boxes beyond the best
    // hit drop out. The children are still given the full ray.
    ktRaySegment segment(inP0, inP1);
    ktWalkStack<const ktCompoundNode*> stack;
    stack.Push(mRoot);
    while (!stack.IsEmpty())
    {
        const ktCompoundNode* node = stack.Pop();
        const int overlaps = inSimd ? segment.OverlapsBoxSimd(node->mMin, node->mMax) : segment.OverlapsBox(node->mMin, node->mMax);
        if (!overlaps)
            continue;
        if (!node->IsLeaf())
        {
            // A stack that cannot grow misses the subtree, never the memory past it.
            stack.Push(node->mLeft);
            stack.Push(node->mRight);
            continue;
        }
        const ktCollisionInstance& child = *node->mInstance;
        const ktMatrix& local = child.GetLocalMatrix();
        // The child is cast in its own frame. The w values are put back afterwards because they
        // belong to the caller's ray and not to the point being transformed.
        ktVector p0 = local.UntransformVector(inP0);
        ktVector p1 = local.UntransformVector(inP1);
        p0.w = inP0.w;
        p1.w = inP1.w;
        ktRayHit hit{};
        const float t = inSimd ? child.RayCastSimd(p0, p1, hit, nullptr, inBody, inUserData)
                               : child.RayCast(p0, p1, hit, nullptr, inBody, inUserData);
        // The strict comparison keeps the first child found when two report the same distance.
        if (t < best)
        {
            best = t;
            // The normal comes back in the child's frame and is turned into the compound's, again
            // with its w kept.
            outHit.mNormal = local.RotateVector(hit.mNormal);
            outHit.mNormal.w = hit.mNormal.w;
            outHit.mId[0] = hit.mId[0];
            outHit.mId[1] = hit.mId[1];
            segment.Shorten(t);
        }
    }
    return best;
}

float ktCollisionCompound::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                   void* inUserData) const
{
    return RayCastTree(inP0, inP1, outHit, inBody, inUserData, false);
}

float ktCollisionCompound::RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                       void* inUserData) const
{
    return RayCastTree(inP0, inP1, outHit, inBody, inUserData, true);
}

// Volumes are simply added, so space shared by overlapping children counts once for each of them.
float ktCollisionCompound::GetVolume() const
{
    float volume = 0.0f;
    for (const MapNode& node : mIndexMap)
        volume += node.GetValue()->mInstance->GetVolume();
    return volume;
}

// Averages the children's inertial matrices by volume: the diagonal gives the inertia, the
// off-diagonal terms the products, and row 3 the centre. Children of volume 1 at x = 0 and volume
// 3 at x = 4 put the centre at 12 / 4 = 3.
void ktCollisionCompound::UpdateMassProperties()
{
    float totalWeight = 0.0f;
    ktVector centre(0.0f, 0.0f, 0.0f, 0.0f), inertia(0.0f, 0.0f, 0.0f, 0.0f), products(0.0f, 0.0f, 0.0f, 0.0f);
    for (const MapNode& node : mIndexMap)
    {
        const ktCollisionInstance& child = *node.GetValue()->mInstance;
        const ktMatrix m = child.CalculateInertialMatrix();
        const float weight = child.GetVolume();
        totalWeight += weight;
        centre += ktVector(m[3][0], m[3][1], m[3][2], 0.0f) * weight;
        inertia += ktVector(m[0][0], m[1][1], m[2][2], 0.0f) * weight;
        products += ktVector(m[1][2], m[0][2], m[0][1], 0.0f) * weight;
    }
    // Children without volume (or none at all) leave the compound massless, never undefined.
    const float scale = totalWeight > 0.0f ? 1.0f / totalWeight : 0.0f;
    mInertia = inertia * scale;
    mCrossInertia = products * scale;
    mCentreOfMass = centre * scale;
    // The w component carries the total volume, so it is set after the scaling, which would
    // otherwise overwrite it.
    mCentreOfMass.w = totalWeight;
    ktCollision::UpdateMassProperties();
}

float ktCollisionCompound::IntegrateMassProperties(const ktMatrix& inMatrix, ktVector& outInertia, ktVector& outCrossInertia,
                                                   ktVector& outCentre) const
{
    return ktIntegratePolygonMassProperties(*this, inMatrix, outInertia, outCrossInertia, outCentre);
}

ktMatrix ktCollisionCompound::CalculateInertialMatrix(const ktVector& inScale, const ktMatrix& inMatrix) const
{
    return ktPlacedInertialMatrix(*this, inScale, inMatrix);
}

ktVector ktCollisionCompound::CalculateSubmergedVolume(const ktMatrix& inMatrix, ktPlaneCallback inCallback, void* inContext) const
{
    float volume = 0.0f;
    ktVector moment(0.0f, 0.0f, 0.0f, 0.0f);
    for (const MapNode& node : mIndexMap)
    {
        const ktCollisionInstance& child = *node.GetValue()->mInstance;
        // The child's local matrix comes first, then the compound's placement.
        const ktMatrix childMatrix = child.GetLocalMatrix() * inMatrix;
        float matrixWords[16];
        childMatrix.Copy(matrixWords);
        float planeWords[4];
        // The callback supplies the fluid plane for each child. When it returns false, the child
        // is left out and planeWords must not be read.
        if (!inCallback(child.GetUserId(), inContext, matrixWords, planeWords))
            continue;
        const ktVector part = child.CalculateSubmergedVolume(childMatrix, ktVector(planeWords, planeWords[3]));
        volume += part.w;
        // Each part's centre is weighted by its submerged volume, so the division below gives the
        // centre of the whole submerged part.
        moment += ktVector(part.x, part.y, part.z, 0.0f) * part.w;
    }
    if (volume <= 0.0f)
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    // The small term guards the division for tiny volumes and shifts the centre by a negligible
    // amount; w below reports the volume without it.
    ktVector result = moment * (1.0f / (volume + 1.0e-6f));
    result.w = volume;
    return result;
}

void ktCollisionCompound::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    SerializeRootBlock(inWrite, inUserData);
    const int32_t count = GetChildCount();
    inWrite(inUserData, &count, 4);
    // Keys are not written here. Reading adds the children again from key 0 in this order, so keys
    // 0 and 2 come back as 0 and 1.
    for (const MapNode& node : mIndexMap)
        node.GetValue()->mInstance->Serialize(inWrite, inUserData, true);
}

void ktCollisionCompound::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    outInfo.mParameters.mInts[0] = GetChildCount();
}

ktCollision* ktCollisionCompound::ReadFromStream(ktShapeCache& ioCache, ktStreamReader& ioReader, const ktCollisionRootBlock&)
{
    return ReadShape<ktCollisionCompound>(ioCache, ioReader, ioCache.GetShapeAllocator(), ioCache.GetNarrowPhaseServices());
}

bool ktCollisionCompound::ReadChildren(ktShapeCache& ioCache, ktStreamReader& ioReader)
{
    const int32_t count = ioReader.ReadValue<int32_t>();
    if (count < 0)
        return false;
    ktStreamReader::ContainerScope scope(ioReader);
    // A host stream reads zeros past its data, and a zero record fails at its end markers, so a
    // count larger than the data stops at the first missing child.
    for (int32_t i = 0; i < count; i++)
    {
        ktCollisionInstance* child = ioCache.ReadCollisionInstance(ioReader, true);
        if (!child)
            return false;
        // Three outcomes: a child without a shape is skipped and reading goes on, a shape that is
        // not accepted refuses the whole record, and the others are added.
        const bool refused = child->GetChild() && !AcceptsChild(*child->GetChild());
        const bool added = !refused && (!child->GetChild() || AddSubCollision(*child));
        // AddSubCollision took its own copy, so the instance just read is released whether or not
        // it was added.
        child->Release();
        if (!added)
            return false;
    }
    EndAddRemove();
    return true;
}

// Changes only the copy's scale and global matrix; its local matrix stays as it was. With a holder
// scale of 3 on x, a child at x = 2 with scale 0.5 lands at x = 6 with scale 1.5 before the
// holder's global matrix is applied.
void ktCollisionCompound::PlaceChild(ktCollisionInstance& ioChild, const ktCollisionInstance& inHolder)
{
    ktMatrix local = ioChild.GetLocalMatrix();
    if (!inHolder.IsUnitScale())
    {
        const ktVector& s = inHolder.GetScale();
        const ktVector& c = ioChild.GetScale();
        local.mPosit = ktVector(local.mPosit.x * s.x, local.mPosit.y * s.y, local.mPosit.z * s.z, 1.0f);
        ioChild.SetScale(c.x * s.x, c.y * s.y, c.z * s.z);
    }
    ioChild.SetGlobalMatrix(local * inHolder.GetGlobalMatrix());
}

// Has to run while the copy still exists: the next copy may occupy the same address, and a point
// left with the old pointer would then be given to the wrong child.
void ktCollisionCompound::RenameInstance(ktContactPairDescriptor& ioPair, int inCount, const ktCollisionInstance* inCopy,
                    const ktCollisionInstance* inOwn)
{
    for (int i = 0; i < inCount; i++)
        for (const ktCollisionInstance*& named : ioPair.mPoints[i].mInstance)
            if (named == inCopy)
                named = inOwn;
}

float ktCollisionCompound::PairMargin(const ktContactPairDescriptor& inPair, const ktNarrowPhaseServices& inServices)
{
    return (inPair.mDistanceLimit > 0.0f ? inPair.mDistanceLimit : 0.0f) + inServices.GetSweepMargin(inPair);
}

void ktCollisionCompound::OtherBox(const ktContactPairDescriptor& inPair, const ktNarrowPhaseServices& inServices,
                                   const ktCollisionInstance& inOther, ktVector& outMin, ktVector& outMax)
{
    // The identity matrix keeps the box in the other instance's own frame; the box test holds the
    // matrix that relates the two frames.
    inOther.CalculateAABB(ktIdentityMatrix(), outMin, outMax);
    const float margin = PairMargin(inPair, inServices);
    const ktVector pad(margin, margin, margin, 0.0f);
    outMin = outMin - pad;
    outMax = outMax + pad;
}

int ktCollisionCompound::CollidePair(ktContactPairDescriptor& ioPair, const ktNarrowPhaseServices& inServices, int inCount) const
{
    const ktCollisionInstance* self = ioPair.mSecondInstance;
    const ktCollisionInstance* other = ioPair.mFirstInstance;
    if (!mRoot || !other->GetChild())
        return inCount;
    const ktCollision& otherShape = *other->GetChild();
    // Two compounds need both trees walked together, so this case leaves before the single-box
    // walk below.
    if (otherShape.HasKind(kKindCompound))
        return CollideCompound(ioPair, inServices, inCount);
    if (!otherShape.HasKind(kKindConvex | kKindMesh))
        return inCount;

    const ktMatrix& compoundMatrix = self->GetGlobalMatrix();
    // Takes the other instance's frame into the compound's, so node boxes can be tested without
    // moving them to global space.
    const ktBoxPairTest test(other->GetGlobalMatrix() * compoundMatrix.Inverse());
    ktVector otherMin, otherMax;
    OtherBox(ioPair, inServices, *other, otherMin, otherMax);
    int count = inCount;
    ForEachTouchingLeaf(test, self->GetScale(), otherMin, otherMax, [&](const ktCompoundNode& inLeaf) {
        // The copy lives on the stack for one leaf only. It shares the leaf's shape but can be
        // given a global placement without altering the child that the tree owns.
        ktCollisionInstance child(*inLeaf.mInstance, inLeaf.mInstance->GetChild());
        PlaceChild(child, *self);
        ioPair.mSecondInstance = &child;
        if (inServices.AcceptChildPair(ioPair))
        {
            count = inServices.AddChildContacts(ioPair, count, ktContactPairDescriptor::kMaxPoints);
            RenameInstance(ioPair, count, &child, inLeaf.mInstance);
        }
        // The pair must name the compound again before the copy goes out of scope, whether or not
        // the child pair was accepted.
        ioPair.mSecondInstance = self;
    });
    return count;
}

int ktCollisionCompound::CollideCompound(ktContactPairDescriptor& ioPair, const ktNarrowPhaseServices& inServices, int inCount) const
{
    const ktCollisionInstance* self = ioPair.mSecondInstance;
    const ktCollisionInstance* other = ioPair.mFirstInstance;
    // The cast relies on the kind check that CollidePair makes before calling here.
    const auto& otherCompound = static_cast<const ktCollisionCompound&>(*other->GetChild());
    if (!otherCompound.mRoot)
        return inCount;
    const ktMatrix& compoundMatrix = self->GetGlobalMatrix();
    const ktMatrix& otherMatrix = other->GetGlobalMatrix();
    // The other compound's node boxes live in its own frame, placed here by the relative matrix;
    // each node box is grown by the surface thickness.
    const ktBoxPairTest test(otherMatrix * compoundMatrix.Inverse());
    const float margin = PairMargin(ioPair, inServices);
    const ktVector pad(margin, margin, margin, 0.0f);
    const ktVector& selfScale = self->GetScale();
    const ktVector& otherScale = other->GetScale();
    struct NodePair
    {
        const ktCompoundNode* mSelf;
        const ktCompoundNode* mOther;
    };
    int count = inCount;
    ktWalkStack<NodePair> stack;
    stack.Push({mRoot, otherCompound.mRoot});
    while (!stack.IsEmpty())
    {
        const NodePair entry = stack.Pop();
        const ktCompoundNode& a = *entry.mSelf;
        const ktCompoundNode& b = *entry.mOther;
        // Each box is scaled in its own frame before the test. Only the other side is padded,
        // since widening one box by the full margin already covers the gap between the two.
        if (!test.Overlaps(a.mMin.MultiplyComponents(selfScale), a.mMax.MultiplyComponents(selfScale),
                           b.mMin.MultiplyComponents(otherScale) - pad, b.mMax.MultiplyComponents(otherScale) + pad))
            continue;
        if (a.IsLeaf() && b.IsLeaf())
        {
            ktCollisionInstance child(*a.mInstance, a.mInstance->GetChild());
            ktCollisionInstance otherChild(*b.mInstance, b.mInstance->GetChild());
            PlaceChild(child, *self);
            PlaceChild(otherChild, *other);
            ioPair.mSecondInstance = &child;
            ioPair.mFirstInstance = &otherChild;
            if (inServices.AcceptChildPair(ioPair))
            {
                count = inServices.AddChildContacts(ioPair, count, ktContactPairDescriptor::kMaxPoints);
                RenameInstance(ioPair, count, &child, a.mInstance);
                RenameInstance(ioPair, count, &otherChild, b.mInstance);
            }
            ioPair.mSecondInstance = self;
            ioPair.mFirstInstance = other;
        }
        else if (a.IsLeaf())
        {
            // A leaf stays in place while the other side descends, and two inner nodes split into
            // four pairs. Any two leaves are thus reached along a single path and give contacts at
            // most once.
            stack.Push({&a, b.mLeft});
            stack.Push({&a, b.mRight});
        }
        else if (b.IsLeaf())
        {
            stack.Push({a.mLeft, &b});
            stack.Push({a.mRight, &b});
        }
        else
        {
            stack.Push({a.mLeft, b.mLeft});
            stack.Push({a.mLeft, b.mRight});
            stack.Push({a.mRight, b.mLeft});
            stack.Push({a.mRight, b.mRight});
        }
    }
    return count;
}
