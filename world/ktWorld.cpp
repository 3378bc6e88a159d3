#include "world/ktWorld.h"

#include "collision/ktDirectionTables.h"
#include "core/ktCpuFeatures.h"
#include "core/ktThreadBee.h"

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
    : ktMaterialTree(allocator),
      ktShapeCache(allocator),
      ktMutexThread("ktMutexThread", kUpdateThreadIndex),
      ktAsyncThread("ktAsyncThread", kTriggerThreadIndex),
      mThreadPool(allocator),
      mAllocator(allocator),
      mPerformanceClock(ZeroClock),
      mSharedData(allocator)
{
    // The pool's barriers wait through the update thread, the thread that runs the step's waves.
    mThreadPool.SetOwnerThread(static_cast<ktMutexThread*>(this));

    CreateDefaultMaterialGroup();
    FillSleepTable();
    mThreadPool.SetThreadsCount(0);
    SetPerformanceClock(nullptr);

    ktInitDirectionTables();
    // Filled in when they land, in this order: the broad phase's maintenance hook and the
    // collector reset; the point shape (a sphere of radius
    // 0.25, signature 0x12344321, whose support vertex is always the origin) and its instance;
    // the sentinel body on a null shape (signature 0x4352fe67), which takes body id 1.
    FillShapePairTable();
}

ktWorld::~ktWorld()
{
    StopThreads();

    DestroyAllBodies();
    DestroyAllMaterialGroups();
    // Filled in when they land, in this order: the point instance, the sentinel body, the grow
    // buffers' data (last buffer first).
    // The shared-data tree, the worker pool (its workers stopped and joined), the thread bases and
    // the later bases then go in reverse order of declaration.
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
    mEventCount = 0;
    mThreadPool.ClearPerformanceTicks();
    for (unsigned& ticks : mTickCounters)
        ticks = 0;

    const unsigned t0 = mPerformanceClock();
    if (mPreListener)
    {
        const unsigned t = mPerformanceClock();
        mPreListener(GetHandle(), mPreListenerUserData, timestep);
        mTickCounters[8] = mPerformanceClock() - t;
    }

    mInUpdateDepth.fetch_add(1, std::memory_order_relaxed);
    if (mSimdFlag)
    {
        // Flush-to-zero applies to this thread only; the workers keep their own mode.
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
    mInUpdateDepth.fetch_sub(1, std::memory_order_relaxed);

    if (mExcessiveForceCallback)
        for (int i = 0; i < mEventCount; i++)
            mExcessiveForceCallback(reinterpret_cast<const TolvaxBody*>(mEventBodies[i]), reinterpret_cast<const TolvaxJoint*>(mEventJoints[i]));

    if (mPostListener)
    {
        const unsigned t = mPerformanceClock();
        mPostListener(GetHandle(), mPostListenerUserData, timestep);
        mTickCounters[9] = mPerformanceClock() - t;
    }
    mTickCounters[0] = mPerformanceClock() - t0;
}

void ktWorld::CollisionPass(float)
{
    // Empty until the broad phase lands.
}

void ktWorld::DynamicsPass(float)
{
    // Empty until the islands land.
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

void ktWorld::FillShapePairTable()
{
    std::memset(mShapePairTable, 0, sizeof(mShapePairTable));
    for (int row = 1; row <= 5; row++)
        for (int column = 0; column < row; column++)
            mShapePairTable[row][column] = 1;
    for (int row = 6; row <= 8; row++)
        for (int column = 0; column <= 5; column++)
            mShapePairTable[row][column] = 1;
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

bool ktWorld::DestroyAllBodies()
{
    if (IsWorldThread())
        return false;
    WaitForUpdateToFinish();
    // Every body from the body graph's second row on, as DestroyBody does it, when bodies land;
    // the sentinel in the first row stays.
    return true;
}
