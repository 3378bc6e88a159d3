#include "world/ktBroadphase.h"

#include "core/ktArray.h"
#include "core/ktThreadPool.h"
#include "world/ktBody.h"
#include "world/ktBodyGraph.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktConstraint.h"
#include "world/ktContactCollector.h"
#include "world/ktWalkStack.h"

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
    : mInternalNodes(allocator), mAllocator(allocator), mSubtreePairs(allocator, 2048), mStaleContacts(allocator, 256)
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
    ktBroadphaseNode* parent = node->mParent;
    replacement->mParent = parent;
    if (!parent)
        mRoot = replacement;
    else if (parent->mLeft == node)
        parent->mLeft = replacement;
    else
        parent->mRight = replacement;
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
        delete parent;
    }
    delete leaf;
    body->SetLeaf(nullptr, nullptr);
}

void ktBroadphase::LockRefit(int threadIndex)
{
    if (mThreadPool)
        mThreadPool->SpinLock(mRefitLock, threadIndex);
    else
        ktSpinLockAcquire(mRefitLock);
}

void ktBroadphase::RefitAncestors(ktBroadphaseNode* leaf, int threadIndex)
{
    // The leaf and every ancestor change under one hold of the refit lock: two workers refitting
    // siblings would otherwise let a parent computed from one's old leaf overwrite the other's
    // update. Ancestors only grow here, so no box can shrink below a leaf written earlier.
    LockRefit(threadIndex);
    ktVector minimum, maximum;
    SnapBox(leaf->mBody->GetBoxMin(), leaf->mBody->GetBoxMax(), minimum, maximum);
    leaf->SetBox(minimum, maximum);
    for (ktBroadphaseNode* node = leaf->mParent; node; node = node->mParent)
    {
        Union(*node->mLeft, *node->mRight, minimum, maximum);
        if (node->Contains(minimum, maximum))
            break;
        node->SetBox(minimum.Min(node->mMin), maximum.Max(node->mMax));
    }
    ktThreadPool::SpinUnlock(mRefitLock);
}

void ktBroadphase::UpdateBodyBox(ktBody* body, int threadIndex)
{
    ktBroadphaseNode* leaf = body->GetLeaf();
    if (!mRoot || !leaf || leaf->Contains(body->GetBoxMin(), body->GetBoxMax()))
        return;
    RefitAncestors(leaf, threadIndex);
}

void ktBroadphase::UpdateBodyBoxSimd(ktBody* body, int threadIndex)
{
    ktBroadphaseNode* leaf = body->GetLeaf();
    if (!mRoot || !leaf)
        return;
    const __m128 inside = _mm_and_ps(_mm_cmple_ps(leaf->mMin.ToSimd(), body->GetBoxMin().ToSimd()),
                                     _mm_cmpge_ps(leaf->mMax.ToSimd(), body->GetBoxMax().ToSimd()));
    if ((_mm_movemask_ps(inside) & 0x7) == 0x7)
        return;
    RefitAncestors(leaf, threadIndex);
}

namespace
{
/// The rotation at p shared by both forms; the cost function is the only difference.
template <class CostFn>
void Rotate(ktBroadphaseNode* p, ktBroadphaseNode*& root, CostFn&& unionCost)
{
    ktBroadphaseNode* q = p->mParent;
    if (!q || p->IsLeaf())
        return;
    ktBroadphaseNode* sibling = q->mLeft == p ? q->mRight : q->mLeft;
    ktBroadphaseNode* first = q->mLeft == p ? p->mRight : p->mLeft;
    ktBroadphaseNode* second = q->mLeft == p ? p->mLeft : p->mRight;
    const float t = unionCost(*first, *sibling);
    const float u = unionCost(*second, *sibling);
    ktBroadphaseNode* paired;
    if (p->mCost >= t && u >= t)
        paired = first;
    else if (p->mCost >= u && u <= t)
        paired = second;
    else
        return;

    ktBroadphaseNode* grand = q->mParent;
    p->mParent = grand;
    if (!grand)
        root = p;
    else if (grand->mLeft == q)
        grand->mLeft = p;
    else
        grand->mRight = p;
    p->mMin = q->mMin;
    p->mMax = q->mMax;
    p->mCost = q->mCost;
    if (p->mLeft == paired)
        p->mLeft = q;
    else
        p->mRight = q;
    q->mParent = p;
    if (q->mLeft == p)
        q->mLeft = paired;
    else
        q->mRight = paired;
    paired->mParent = q;
    q->SetBox(paired->mMin.Min(sibling->mMin), paired->mMax.Max(sibling->mMax));
}
}

void ktBroadphase::RotateNode(ktBroadphaseNode* p)
{
    Rotate(p, mRoot, UnionCost);
}

void ktBroadphase::RotateNodeSimd(ktBroadphaseNode* p)
{
    Rotate(p, mRoot, UnionCostSimd);
}

void ktBroadphase::ImproveTree(bool simd)
{
    float previous = GetTreeCost();
    for (;;)
    {
        for (auto* entry = mInternalNodes.GetFirst(); entry; entry = entry->GetNext())
        {
            if (simd)
                RotateNodeSimd(entry->GetValue());
            else
                RotateNode(entry->GetValue());
        }
        const float cost = GetTreeCost();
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

void ktBroadphase::ForEachBodyInAABBDo(const ktVector& boxMin, const ktVector& boxMax, ktBodyQueryCallback callback,
                                       void* userData) const
{
    if (!mRoot || !callback)
        return;
    ktWalkStack<const ktBroadphaseNode*> stack;
    stack.Push(mRoot);
    while (!stack.IsEmpty())
    {
        const ktBroadphaseNode* node = stack.Pop();
        if (!ktBroadphaseNode::BoxesOverlap(node->mMin, node->mMax, boxMin, boxMax))
            continue;
        if (!node->IsLeaf())
        {
            stack.Push(node->mLeft);
            stack.Push(node->mRight);
        }
        else if (!node->mBody->IsSentinel() &&
                 ktBroadphaseNode::BoxesOverlap(node->mBody->GetBoxMin(), node->mBody->GetBoxMax(), boxMin, boxMax))
            callback(node->mBody->GetHandle(), userData);
    }
}

bool ktBroadphase::IsCandidatePair(const ktBody* body0, const ktBody* body1)
{
    if (body0 == body1 || body0->HasNullShape() || body1->HasNullShape())
        return false;
    if (body0->HasFlags(ktBody::kSleeping) && body1->HasFlags(ktBody::kSleeping))
        return false;
    return BodyBoxesOverlap(body0, body1);
}

void ktBroadphase::BuildSubtreePairs()
{
    mSubtreePairCount = 0;
    if (!mRoot)
        return;
    auto append = [this](const ktBroadphaseNodePair& pair) {
        // A failed growth keeps the spare slot: the search then misses pairs only when memory is gone.
        mSubtreePairs.At(mSubtreePairCount) = pair;
        if (!mSubtreePairs.HasFailed())
            mSubtreePairCount++;
    };
    constexpr int kListTarget = 2048;
    ktWalkStack<ktBroadphaseNodePair> stack;
    stack.Push({mRoot, mRoot});
    while (!stack.IsEmpty() && mSubtreePairCount < kListTarget)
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
    ktWalkStack<ktBroadphaseNodePair> stack;
    stack.Push(mSubtreePairs.GetData()[entry]);
    while (!stack.IsEmpty())
    {
        const ktBroadphaseNodePair pair = stack.Pop();
        ktBroadphaseNode* a = pair.mA;
        ktBroadphaseNode* b = pair.mB;
        if (a->IsLeaf() && b->IsLeaf())
        {
            if (IsCandidatePair(a->mBody, b->mBody))
                callback(context, a->mBody, b->mBody, threadIndex);
            continue;
        }
        if (a == b)
        {
            stack.Push({a->mLeft, a->mLeft});
            stack.Push({a->mRight, a->mRight});
            if (a->mLeft->Overlaps(*a->mRight))
                stack.Push({a->mLeft, a->mRight});
            continue;
        }
        if (a->IsLeaf())
            std::swap(a, b);
        // a is internal here; b is internal or a leaf.
        ktBroadphaseNode* aChildren[2] = {a->mLeft, a->mRight};
        if (b->IsLeaf())
        {
            for (ktBroadphaseNode* child : aChildren)
                if (child->Overlaps(*b))
                    stack.Push({child, b});
            continue;
        }
        ktBroadphaseNode* bChildren[2] = {b->mLeft, b->mRight};
        for (ktBroadphaseNode* childA : aChildren)
            for (ktBroadphaseNode* childB : bChildren)
                if (childA->Overlaps(*childB))
                    stack.Push({childA, childB});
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

// ---- the collision pass -------------------------------------------------------------------------

int ktBroadphasePass::TakeRows(ktBodyGraphRow*& cursor, ktBodyGraphRow** outRows)
{
    // Rows go out in small batches: one lock per row made the workers queue on the cursor.
    ktThreadPool& pool = mHost->GetPassThreadPool();
    pool.SpinLock(mLock, -1);
    int count = 0;
    for (; cursor && count < kRowBatch; cursor = cursor->GetNext())
        outRows[count++] = cursor;
    ktThreadPool::SpinUnlock(mLock);
    return count;
}

void ktBroadphase::Update(ktCollisionPassHost& host, ktContactCollector& collector, float timestep, int threadIndex)
{
    (void)threadIndex;
    const unsigned t0 = host.ReadPassClock();
    ImproveTree();
    collector.Reset();
    ktBroadphasePass pass;
    pass.mStamp = host.AdvancePassStamp();
    ktThreadPool& pool = host.GetPassThreadPool();
    mThreadPool = &pool;
    const int jobs = pool.GetThreadsCount();

    ktBodyGraphRow* first = host.GetPassGraph().GetFirstRow();
    pass.mTimestep = timestep;
    pass.mHost = &host;
    pass.mBroadphase = this;
    pass.mCollector = &collector;
    // The first row is always the sentinel's.
    pass.mPairCursor = first ? first->GetNext() : nullptr;
    pass.mForceCursor = pass.mPairCursor;
    pass.mAlgorithm = mAlgorithm;
    if (mAlgorithm == 0)
    {
        BuildSubtreePairs();
        pass.mSubtreePairCount.store(mSubtreePairCount, std::memory_order_relaxed);
    }

    for (ktThreadJobCallback job : {ForceJob, FindPairsJob, ContactJob})
    {
        for (int i = 0; i < jobs; i++)
            pool.AddJob(job, &pass);
        pool.SyncJobs();
    }
    RemoveStaleContacts(pass);
    host.SetPassTicks(1, host.ReadPassClock() - t0);
}

void ktBroadphase::ForceJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    const unsigned t0 = record.mHost->ReadPassClock();
    record.mBroadphase->ApplyForcesAndUpdateBoxes(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(7, record.mHost->ReadPassClock() - t0);
}

void ktBroadphase::FindPairsJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    const unsigned t0 = record.mHost->ReadPassClock();
    record.mBroadphase->FindPairs(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(2, record.mHost->ReadPassClock() - t0);
}

void ktBroadphase::ContactJob(void* pass, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    const unsigned t0 = record.mHost->ReadPassClock();
    record.mBroadphase->CalculatePairContacts(record, threadIndex);
    if (threadIndex == 0)
        record.mHost->SetPassTicks(3, record.mHost->ReadPassClock() - t0);
}

void ktBroadphase::ApplyForcesAndUpdateBoxes(ktBroadphasePass& pass, int threadIndex)
{
    ktBodyGraphRow* rows[ktBroadphasePass::kRowBatch];
    for (int count = pass.TakeRows(pass.mForceCursor, rows); count > 0; count = pass.TakeRows(pass.mForceCursor, rows))
    {
        for (int i = 0; i < count; i++)
        {
            ktBody* body = rows[i]->GetBody();
            body->ClearFlags(ktBody::kMeshContact);
            if (body->IsStatic())
            {
                // A static body is always asleep.
                body->AddFlags(ktBody::kSleeping | ktBody::kAutoSleep | ktBody::kEquilibrium);
                continue;
            }
            body->GatherExternalForces(pass.mTimestep, threadIndex);
            if (!body->IsAtRest())
            {
                body->ClearFlags(ktBody::kSleeping | ktBody::kEquilibrium);
                // The collision pass always runs the scalar forms.
                body->PlaceCollision(pass.mTimestep, threadIndex);
            }
            body->CopyReferenceForces();
        }
    }
}

void ktBroadphase::AddPairCallback(void* pass, ktBody* body0, ktBody* body1, int threadIndex)
{
    ktBroadphasePass& record = *static_cast<ktBroadphasePass*>(pass);
    record.mBroadphase->AddPair(record, body0, body1, threadIndex);
}

void ktBroadphase::FindPairs(ktBroadphasePass& pass, int threadIndex)
{
    if (pass.mAlgorithm == 0)
    {
        for (int entry = pass.mSubtreePairCount.fetch_sub(1) - 1; entry >= 0; entry = pass.mSubtreePairCount.fetch_sub(1) - 1)
            FindSubtreePairs(entry, AddPairCallback, &pass, threadIndex);
        return;
    }
    ktBodyGraphRow* rows[ktBroadphasePass::kRowBatch];
    for (int count = pass.TakeRows(pass.mPairCursor, rows); count > 0; count = pass.TakeRows(pass.mPairCursor, rows))
        for (int i = 0; i < count; i++)
            FindBodyPairs(rows[i]->GetBody(), AddPairCallback, &pass, threadIndex);
}

void ktBroadphase::AddPair(ktBroadphasePass& pass, ktBody* body0, ktBody* body1, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktBodyGraph& graph = host.GetPassGraph();
    // Edges are published fully linked, so the search may run while other workers add contacts.
    const bool body0Static = body0->IsStatic();
    ktBody* from = body0Static ? body1 : body0;
    ktBody* to = body0Static ? body0 : body1;
    ktConstraint* contact = nullptr;
    bool colliding = true;
    // Joints with collision off make the pair non-colliding. From a static body the walk stops at
    // the first contact; otherwise every constraint between the two must keep collision on.
    for (ktBodyGraphEdge* edge = graph.FindEdge(from, to); edge; edge = graph.FindNextEdge(edge, to))
    {
        ktConstraint* constraint = edge->GetConstraint();
        if (constraint->IsContact())
        {
            contact = constraint;
            if (body0Static)
                break;
        }
        if (!constraint->GetCollisionState())
            colliding = false;
    }
    if (!colliding)
        return;
    if (!contact)
    {
        if (!host.AreGroupsCollidable(body0, body1))
            return;
        mThreadPool->SpinLock(mContactLock, threadIndex);
        contact = host.CreateContact(body0, body1);
        if (contact && !graph.AttachConstraint(contact, body0, body1))
        {
            host.DestroyConstraint(contact);
            contact = nullptr;
        }
        ktThreadPool::SpinUnlock(mContactLock);
        if (!contact)
            return;
    }
    host.SetContactStamp(contact, pass.mStamp);
    // A pair skipped this step keeps its contact, but no stale points are solved for it.
    if (!pass.mCollector->Add(contact, host, threadIndex))
        contact->SetMaxRowCount(0);
}

void ktBroadphase::CalculatePairContacts(ktBroadphasePass& pass, int threadIndex)
{
    ktCollisionPassHost& host = *pass.mHost;
    ktContactCollector& collector = *pass.mCollector;
    for (int index = pass.mContactIndex.fetch_add(1); index < collector.GetCount(); index = pass.mContactIndex.fetch_add(1))
    {
        ktCollectorEntry& entry = collector.GetEntry(index);
        entry.mPoints = nullptr;
        entry.mReused = 0;
        host.CalculateContacts(entry, pass.mTimestep, threadIndex);
        if (entry.mPointCount > 0 || entry.mTriggerHit)
        {
            if (!entry.mTriggerHit)
                host.ProcessNewContacts(entry, pass.mTimestep, threadIndex);
        }
        else if (entry.mReused)
            host.ProcessCachedContacts(entry, pass.mTimestep, threadIndex);
        else
            entry.mContact->SetMaxRowCount(0);
    }
}

void ktBroadphase::RemoveStaleContacts(ktBroadphasePass& pass)
{
    ktCollisionPassHost& host = *pass.mHost;
    const uint32_t resting = ktBody::kSleeping | ktBody::kEquilibrium;
    int count = 0;
    for (ktConstraint* contact = host.GetFirstContact(); contact; contact = host.GetNextContact(contact))
    {
        if (host.GetContactStamp(contact) == pass.mStamp)
            continue;
        if ((contact->GetBody0()->GetFlags() & resting) && (contact->GetBody1()->GetFlags() & resting))
            continue;
        mStaleContacts.At(count) = contact;
        if (!mStaleContacts.HasFailed())
            count++;
    }
    for (int i = 0; i < count; i++)
        host.DestroyConstraint(mStaleContacts.GetData()[i]);
}
