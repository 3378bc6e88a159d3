#include "world/ktWorld.h"

#include "collision/ktCollisionPoint.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktContactPairDescriptor.h"
#include "core/ktCpuFeatures.h"
#include "core/ktThreadBee.h"
#include "core/ktTree.h"
#include "world/ktBody.h"
#include "world/ktDeformableContact.h"
#include "world/ktNarrowPhase.h"

#include <cmath>
#include <pmmintrin.h>

#include <algorithm>
#include <cstring>

namespace
{
constexpr unsigned kFlushToZero = 0x8000;

unsigned ZeroClock()
{
    return 0;
}
}

ktWorld::ktWorld(ktMemoryAllocator* allocator)
    : ktBodyGraph(allocator),
      ktMaterialTree(allocator),
      ktShapeCache(allocator),
      ktMutexThread("ktMutexThread", kUpdateThreadIndex),
      ktAsyncThread("ktAsyncThread", kTriggerThreadIndex),
      mBroadphase(allocator),
      mStepBroadphase(allocator),
      mStepBodies(allocator, 16),
      mContactCollector(allocator),
      mIslandUpdate(this, allocator),
      mContactList(allocator),
      mThreadPool(allocator),
      mAllocator(allocator),
      mPerformanceClock(ZeroClock)
{
    // The pool's barriers wait through the update thread, the thread that runs the step's waves.
    mThreadPool.SetOwnerThread(static_cast<ktMutexThread*>(this));
    mBroadphase.SetThreadPool(&mThreadPool);
    SetConstraintDestroyer(DestroyConstraintThunk, this);
    for (int i = 0; i < ktThreadPool::kMaxThreads; i++)
    {
        mThreadPoints[i].mBuffer.SetAllocator(allocator);
        mHostThreadPoints[i].mBuffer.SetAllocator(allocator);
    }

    CreateDefaultMaterialGroup();
    FillSleepTable();
    mThreadPool.SetThreadsCount(0);
    SetPerformanceClock(nullptr);

    // The convex algorithms' direction tables are collision's own: every convex shape fills them
    // once per process as it is built.
    mBroadphase.InvalidateCache();
    mContactCollector.Reset();
    CreatePointShape();
    // A world whose sentinel could not be made has no first row: the interface refuses it.
    CreateSentinelBody();
}

ktWorld::~ktWorld()
{
    StopThreads();

    DestroyAllBodies();
    DestroyAllMaterialGroups();
    if (ktBody* sentinel = GetSentinelBody())
        ktWorld::DestroyBody(sentinel);
    if (mPointInstance)
        mPointInstance->Release();
    // The members then go in reverse order of declaration (the worker pool stops and joins its
    // workers before the thread bases go), and the bases after them, the body graph last.
}

bool ktWorld::CreateSentinelBody()
{
    ktCollisionInstance* null = CreateNull();
    if (!null)
        return false;
    ktBody* sentinel = CreateBody(null, ktIdentityMatrix());
    null->Release();
    return sentinel != nullptr;
}

void ktWorld::CreatePointShape()
{
    ktCollisionPoint* point = new (mAllocator) ktCollisionPoint(mAllocator);
    if (!point)
        return;
    if (point->IsComplete())
        mPointInstance = CreateCollisionInstance(point, 0, ktIdentityMatrix());
    // The instance holds the shape; without one the shape goes and point queries report nothing.
    point->Release();
}

bool ktWorld::StartThreads()
{
    return ktMutexThread::Start() && ktAsyncThread::Start();
}

void ktWorld::StopThreads()
{
    WaitForUpdateToFinish();
    ktAsyncThread::Stop();
    ktMutexThread::Stop();
}

// ---- the step ------------------------------------------------------------------------------------

bool ktWorld::Update(float timestep)
{
    return SubmitStep(timestep, false);
}

bool ktWorld::UpdateAsync(float timestep)
{
    return SubmitStep(timestep, true);
}

bool ktWorld::SubmitStep(float timestep, bool async)
{
    if (IsWorldThread())
        return false;
    // Each request runs with the length its submitter stored: the next submitter stores its own
    // only once the earlier step has ended.
    std::lock_guard<std::mutex> lock(mSubmitMutex);
    WaitForUpdateToFinish();
    mTimestep = timestep;
    return async ? ktAsyncThread::SubmitRequest() : ktMutexThread::SubmitRequest();
}

namespace
{
/// The innermost query running on this thread, whatever its world.
thread_local ktWorldQueryScope* tInnermostQuery = nullptr;
}

ktWorldQueryScope::ktWorldQueryScope(ktWorld& world) : mWorld(world), mOuter(tInnermostQuery)
{
    tInnermostQuery = this;
}

ktWorldQueryScope::~ktWorldQueryScope()
{
    tInnermostQuery = mOuter;
    if (!IsWalking(mWorld))
        mWorld.OnQueriesEnded();
}

bool ktWorldQueryScope::IsWalking(const ktWorld& world)
{
    // Queries nest only through their callbacks, so the chain is as short as that nesting.
    for (const ktWorldQueryScope* scope = tInnermostQuery; scope; scope = scope->mOuter)
        if (&scope->mWorld == &world)
            return true;
    return false;
}

bool ktWorld::IsWorldThread() const
{
    const ktThread* current = ktThread::GetCurrent();
    if (!current)
        return false;
    if (current == static_cast<const ktMutexThread*>(this) || current == static_cast<const ktAsyncThread*>(this))
        return true;
    const ktThreadBee* worker = ktThreadBee::GetCurrent();
    return worker && worker->GetPool() == &mThreadPool;
}

void ktWorld::WaitForUpdateToFinish() const
{
    // On the world's own threads the step being waited for would be the caller's own.
    if (IsWorldThread())
        return;
    while (IsUpdating())
        ktThread::Yield();
}

void ktWorld::Run(int threadIndex)
{
    if (threadIndex == kUpdateThreadIndex)
        ktMutexThread::Run(threadIndex);
    else
        ktAsyncThread::Run(threadIndex);
}

void ktWorld::ProcessRequest(int threadIndex)
{
    if (threadIndex == kUpdateThreadIndex)
    {
        Step(mTimestep);
        for (int i = 0; i < kTickCounterCount; i++)
            mLastTickCounters[i].store(mTickCounters[i], std::memory_order_relaxed);
    }
    else
    {
        ktMutexThread::SubmitRequest();
    }
}

void ktWorld::Step(float timestep)
{
    mThreadPool.ClearPerformanceTicks();
    for (unsigned& ticks : mTickCounters)
        ticks = 0;

    const unsigned t0 = mPerformanceClock();
    if (mPreListener)
    {
        const unsigned t = mPerformanceClock();
        mPreListener(GetHandle(), mPreListenerUserData, timestep);
        mTickCounters[kTicksPreListener] = mPerformanceClock() - t;
    }

    mInUpdateDepth.fetch_add(1, std::memory_order_relaxed);
    mThreadPool.HoldAwake(true);
    if (mSimdFlag)
    {
        // Flush-to-zero is set on this thread; every job the passes queue carries it to the
        // worker that runs it, so the step computes the same bits on any worker count.
        const unsigned savedControl = _mm_getcsr();
        _mm_setcsr(savedControl | kFlushToZero);
        mSimdFlag = 0;
        CollisionPass(timestep);
        mSimdFlag = 1;
        DynamicsPass(timestep);
        _mm_setcsr(savedControl);
    }
    else
    {
        CollisionPass(timestep);
        DynamicsPass(timestep);
    }
    mThreadPool.HoldAwake(false);
    mInUpdateDepth.fetch_sub(1, std::memory_order_relaxed);

    if (mPostListener)
    {
        const unsigned t = mPerformanceClock();
        mPostListener(GetHandle(), mPostListenerUserData, timestep);
        mTickCounters[kTicksPostListener] = mPerformanceClock() - t;
    }
    mTickCounters[kTicksStep] = mPerformanceClock() - t0;
}

void ktWorld::CollisionPass(float timestep)
{
    mForceWave.fetch_add(1, std::memory_order_relaxed);
    mBroadphase.Update(*this, mContactCollector, timestep, 0);
    // Mass changes made by force callbacks move their rows only now that no worker walks them.
    ApplyPendingRowMoves();
}

void ktWorld::DynamicsPass(float timestep)
{
    mIslandUpdate.Update(*this, timestep);
    ApplyPendingRowMoves();
    AdoptStepBodies();
}

void ktWorld::AdoptStepBodies()
{
    for (int i = 0; i < mStepBodyCount; i++)
    {
        ktBody* body = mStepBodies.GetData()[i];
        mStepBroadphase.RemoveBody(body);
        // Out of memory the body stays without a leaf: it collides with nothing but is otherwise whole.
        mBroadphase.AddBody(body);
    }
    mStepBodyCount = 0;
}

// ---- settings ------------------------------------------------------------------------------------

int ktWorld::EnumerateDevices() const
{
    return ktCpuHasSse3() ? 2 : 1;
}

void ktWorld::SetCurrentDevice(int index)
{
    const int last = EnumerateDevices() - 1;
    mDeviceIndex = index < 0 ? 0 : (index > last ? last : index);
    mSimdFlag = mDeviceIndex == 1 ? 1 : 0;
}

void ktWorld::GetDeviceString(int index, char* buffer, int bufferSize) const
{
    if (!buffer || bufferSize <= 0)
        return;
    const int last = EnumerateDevices() - 1;
    const int device = index < 0 ? 0 : (index > last ? last : index);
    const char* name = device == 1 ? "simd" : "x87";
    const size_t length = std::min(std::strlen(name), size_t(bufferSize - 1));
    std::memcpy(buffer, name, length);
    buffer[length] = 0;
}

void ktWorld::FillSleepTable()
{
    static constexpr ktSleepLevel kLevels[kSleepLevelCount] = {
        {0.01f, 0.01f, 0.001f, 0.001f, 1},
        {0.015f, 0.014f, 0.0015f, 0.0015f, 8},
        {0.0225f, 0.0196f, 0.00225f, 0.00225f, 15},
        {0.03375f, 0.02744f, 0.003375f, 0.003375f, 22},
        {0.050625f, 0.038416f, 0.0050625f, 0.0050625f, 29},
        {0.0759375f, 0.0537824f, 0.00759375f, 0.00759375f, 36},
        {0.11390625f, 0.07529536f, 0.011390625f, 0.011390625f, 43},
        // The progression's next row with its force bounds raised a hundredfold: the loosest
        // level, which an island must hold for 357 steps.
        {17.0859375f, 10.541349f, 0.25f, 0.1f, 357},
    };
    for (int i = 0; i < kSleepLevelCount; i++)
        mSleepTable[i] = kLevels[i];
}

// ---- threads, jobs and clock ---------------------------------------------------------------------

bool ktWorld::SetThreadsCount(int count)
{
    if (IsWorldThread())
        return false;
    WaitForUpdateToFinish();
    mThreadPool.SetThreadsCount(count);
    mThreadPool.SetPerformanceClock(mPerformanceClock);
    return true;
}

void ktWorld::DispatchThreadJob(TolvaxWorkerThreadJobCallback job, void* userData)
{
    if (!IsWorldThread())
        WaitForUpdateToFinish();
    mThreadPool.AddJob(job, userData);
}

void ktWorld::SyncThreadJobs()
{
    if (!IsWorldThread())
        WaitForUpdateToFinish();
    mThreadPool.SyncJobs();
}

void ktWorld::SetPerformanceClock(TolvaxGetTicksCountCallback clock)
{
    mPerformanceClock = clock ? clock : ZeroClock;
    mThreadPool.SetPerformanceClock(mPerformanceClock);
    for (int i = 0; i < kTickCounterCount; i++)
    {
        mTickCounters[i] = 0;
        mLastTickCounters[i].store(0, std::memory_order_relaxed);
    }
}

unsigned ktWorld::ReadPerformanceTicks(int counter) const
{
    const unsigned index = std::min(unsigned(counter), unsigned(kTickCounterCount - 1));
    return mLastTickCounters[index].load(std::memory_order_relaxed);
}

// ---- bodies --------------------------------------------------------------------------------------

ktBody* ktWorld::CreateBody(const ktCollisionInstance* instance, const ktMatrix& matrix)
{
    return CreateBodyWith([](ktMemoryAllocator* allocator) -> ktBody* { return new (allocator) ktBody(); }, instance, matrix);
}

ktBody* ktWorld::CreateBodyWith(ktBody* (*inMake)(ktMemoryAllocator*), const ktCollisionInstance* instance, const ktMatrix& matrix)
{
    // Inside a step creation runs under the world's critical section, which contacts and the pair
    // wave also take around their allocations: the world's memory takes no lock of its own.
    const bool inStep = GetInUpdateDepth() != 0;
    if (inStep)
        CriticalSectionLock(0);
    ktBroadphase& tree = inStep ? mStepBroadphase : mBroadphase;
    ktBody* body = (!inStep || mStepBodies.Reserve(mStepBodyCount)) ? inMake(mAllocator) : nullptr;
    if (body && !InitBodyIn(body, instance, matrix, tree))
    {
        ktBody::Destroy(body, *this, tree);
        body = nullptr;
    }
    if (body && inStep)
        mStepBodies.GetData()[mStepBodyCount++] = body;
    if (inStep)
        CriticalSectionUnlock();
    return body;
}

bool ktWorld::InitBody(ktBody* body, const ktCollisionInstance* instance, const ktMatrix& matrix)
{
    return InitBodyIn(body, instance, matrix, mBroadphase);
}

bool ktWorld::InitBodyIn(ktBody* body, const ktCollisionInstance* instance, const ktMatrix& matrix, ktBroadphase& broadphase)
{
    return body->Init(this, *this, broadphase, int32_t(NextBodyId()), GetDefaultGroupID(), instance, matrix);
}

void ktWorld::DestroyBody(ktBody* body)
{
    ktBody::Destroy(body, *this, mBroadphase);
}

bool ktWorld::DestroyAllBodies()
{
    if (IsWorldThread() || ktWorldQueryScope::IsWalking(*this))
        return false;
    WaitForUpdateToFinish();
    for (ktBodyGraphRow* first = GetFirstRow(); first && first->GetNext();)
        DestroyBody(first->GetNext()->GetBody());
    return true;
}

void ktWorld::DestroyConstraint(ktConstraint* constraint)
{
    DetachConstraint(constraint);
    delete constraint;
}

void ktWorld::DestroyConstraintThunk(void* world, ktConstraint* constraint)
{
    static_cast<ktWorld*>(world)->DestroyConstraint(constraint);
}

void ktWorld::SetBodyMatrixRecursive(ktBody* body, const ktMatrix& matrix)
{
    // Inside a step the workers read the tree and the world's memory has no lock of its own.
    if (IsWorldThread())
        return;
    // A query walking the tree holds its nodes: freeing a leaf there would free one it holds.
    const bool reinsert = !ktWorldQueryScope::IsWalking(*this);
    ktMatrix pose = matrix;
    pose.ForceAffine();
    const ktMatrix delta = body->GetMatrix().Inverse() * pose;
    const ktVector zero(0.0f, 0.0f, 0.0f, 0.0f);
    // The visited set and the stack are the walk's own, so no stamp is shared with other walks,
    // and both grow with the group.
    ktTree<ktBody*, ktTreeKeyPointer> visited(mAllocator);
    ktArray<ktBody*> stack(mAllocator);
    bool found = false;
    visited.Insert(body, body, &found);
    int count = 0;
    stack.At(count++) = body;
    while (count > 0 && !stack.HasFailed())
    {
        ktBody* top = stack.At(--count);
        if (reinsert)
            mBroadphase.RemoveBody(top);
        const ktMatrix moved = top->GetMatrix() * delta;
        top->SetVelocity(zero);
        top->SetOmega(zero);
        top->SetMatrix(moved);
        if (reinsert)
            mBroadphase.AddBody(top);
        for (ktBodyGraphEdge* edge = top->GetGraphRow()->GetFirstEdge(); edge; edge = edge->GetNext())
        {
            ktBody* other = edge->GetOtherBody();
            if (edge->GetConstraint()->IsContact() || other->IsSentinel())
                continue;
            if (visited.Insert(other, other, &found) && !found)
                stack.At(count++) = other;
        }
    }
}

void ktWorld::InvalidateCache()
{
    if (IsWorldThread())
        return;
    WaitForUpdateToFinish();
    while (ktContactList::Node* node = mContactList.GetFirst())
        DestroyConstraint(node->GetValue());
    mBroadphase.InvalidateCache();
    SortRows();
}

// ---- the collision pass's host -------------------------------------------------------------------

bool ktWorld::AreGroupsCollidable(const ktBody* body0, const ktBody* body1)
{
    const ktContactMaterial* material = GetContactMaterial(body0->GetMaterialGroupID(), body1->GetMaterialGroupID());
    return material && material->IsCollidable();
}

ktConstraint* ktWorld::CreateContact(ktBody* body0, ktBody* body1)
{
    ktContactMaterial* material = GetContactMaterial(body0->GetMaterialGroupID(), body1->GetMaterialGroupID());
    if (!material)
        return nullptr;
    // The pass makes contacts on the update thread, under the pass memory lock.
    const bool deformable = body0->HasFlags(ktBody::kDeformable) || body1->HasFlags(ktBody::kDeformable);
    ktContact* contact = deformable ? new (mAllocator) ktDeformableContact(this, material) : new (mAllocator) ktContact(this, material);
    if (contact && !contact->AddToWorldList(mContactList))
    {
        delete contact;
        contact = nullptr;
    }
    return contact;
}

bool ktWorld::AcceptContact(ktConstraint* contact, int threadIndex)
{
    // The pair is looked up again rather than trusted from the contact: the host may have made
    // groups since, and a record always exists for any two ids.
    const ktContactMaterial* material =
        GetContactMaterial(contact->GetBody0()->GetMaterialGroupID(), contact->GetBody1()->GetMaterialGroupID());
    return material && material->AcceptsPair(contact->GetBody0(), contact->GetBody1(), threadIndex);
}

void ktWorld::CalculateContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
{
    ktNarrowPhase::CalculateContacts(*this, entry, timestep, threadIndex);
}

void ktWorld::ProcessNewContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
{
    ktNarrowPhase::ProcessNewContacts(entry, timestep, threadIndex);
}

void ktWorld::ProcessCachedContacts(ktCollectorEntry& entry, float timestep, int threadIndex)
{
    ktNarrowPhase::ProcessCachedContacts(entry, timestep, threadIndex);
}

ktConstraint* ktWorld::GetFirstContact()
{
    const ktContactList::Node* first = mContactList.GetFirst();
    return first ? first->GetValue() : nullptr;
}

ktConstraint* ktWorld::GetNextContact(ktConstraint* contact)
{
    const ktContact* current = ktContact::FromConstraint(contact);
    return current ? current->GetNextInList(mContactList) : nullptr;
}

// ---- the narrow phase as shapes reach it ---------------------------------------------------------

int ktWorld::AddChildContacts(ktContactPairDescriptor& ioPair, int inCount, int inCallLimit) const
{
    return ktNarrowPhase::AddChildContacts(*this, ioPair, inCount, inCallLimit);
}

bool ktWorld::AcceptChildPair(const ktContactPairDescriptor& inPair) const
{
    const ktContactMaterial* material = inPair.mContact ? inPair.mContact->GetMaterial() : nullptr;
    if (!material || !inPair.mSecondBody || !inPair.mFirstBody)
        return true;
    return material->AcceptsChildPair(inPair.mSecondBody, inPair.mFirstBody, inPair.mThreadIndex);
}

float ktWorld::GetSweepMargin(const ktContactPairDescriptor& inPair) const
{
    if (!inPair.mContinuous || !(inPair.mTime > 0.0f))
        return 0.0f;
    ktVector relative(0.0f, 0.0f, 0.0f, 0.0f);
    float turning = 0.0f;
    for (const ktBody* body : {inPair.mFirstBody, inPair.mSecondBody})
    {
        if (!body)
            continue;
        const ktVector v = body->GetVelocity();
        relative = body == inPair.mFirstBody ? relative - v : relative + v;
        // Every point of the body's shape lies within its box's reach of the body's origin.
        const ktCollisionInstance* instance = body->GetCollision();
        if (!instance || !instance->GetChild())
            continue;
        ktVector low, high;
        instance->CalculateAABB(ktIdentityMatrix(), low, high);
        const ktVector half = (high - low) * 0.5f, centre = (high + low) * 0.5f;
        const float reach = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z) +
                            std::sqrt(centre.x * centre.x + centre.y * centre.y + centre.z * centre.z);
        const ktVector w = body->GetOmega();
        turning += std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z) * reach;
    }
    const float speed = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z) + turning;
    const float margin = speed * inPair.mTime;
    return std::isfinite(margin) ? margin : 0.0f;
}

ktVector* ktWorld::GetThreadPoints(int inThreadIndex, int inCount)
{
    if (inThreadIndex < 0 || inThreadIndex >= ktThreadPool::kMaxThreads || inCount < 1)
        return nullptr;
    ktGrowBuffer& buffer = (IsWorldThread() ? mThreadPoints : mHostThreadPoints)[inThreadIndex].mBuffer;
    const size_t bytes = size_t(inCount) * sizeof(ktVector);
    if (bytes > buffer.GetCapacity())
    {
        CriticalSectionLock(inThreadIndex);
        const bool grown = buffer.Resize(bytes);
        CriticalSectionUnlock();
        if (!grown)
            return nullptr;
    }
    return buffer.As<ktVector>();
}
