#pragma once

#include "core/ktAsyncThread.h"
#include "core/ktMemoryAllocator.h"
#include "core/ktMutexThread.h"
#include "core/ktThreadPool.h"
#include "tolvax.h"
#include "world/ktBodyGraph.h"
#include "world/ktBroadphase.h"
#include "world/ktCollisionPassHost.h"
#include "world/ktContact.h"
#include "world/ktContactCollector.h"
#include "world/ktGrowBuffer.h"
#include "world/ktIslandUpdate.h"
#include "world/ktMaterialTree.h"
#include "world/ktNarrowPhase.h"
#include "world/ktTickCounter.h"
#include "collision/ktNarrowPhaseServices.h"
#include "collision/ktShapeCache.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class ktBody;
class ktCollisionInstance;
class ktConstraint;
class ktMesh;
class ktWorld;

/// Host callback for an excessive-force event of a body and the joint that broke.
using ktExcessiveForceCallback = void (*)(const TolvaxBody* body, const TolvaxJoint* joint);

/// Bounds an island must stay within, as squared force, torque, velocity and angular velocity,
/// for a number of 1/60 s steps before it comes to rest.
struct ktSleepLevel
{
    float mMaxForce2;
    float mMaxTorque2;
    float mMaxVelocity2;
    float mMaxOmega2;
    int32_t mSteps;
};

/// Marks the calling thread as walking a world's box tree for a host query, from construction to
/// destruction. The walk holds nodes of the tree, so what the query's callbacks ask to destroy
/// waits for the end of the outermost query of that world on this thread (ktWorld::OnQueriesEnded).
class ktWorldQueryScope
{
public:
    explicit ktWorldQueryScope(ktWorld& world);
    ~ktWorldQueryScope();
    ktWorldQueryScope(const ktWorldQueryScope&) = delete;
    ktWorldQueryScope& operator=(const ktWorldQueryScope&) = delete;

    /// Whether a query of the world runs on the calling thread.
    static bool IsWalking(const ktWorld& world);

private:
    ktWorld& mWorld;
    ktWorldQueryScope* mOuter;
};

/// The engine world: owns the bodies, joints, contacts, materials and shared shapes of one
/// simulation, the update and trigger threads that step it and the worker pool of the step.
// The world is its own body graph, with the sentinel body in the first row, the collision
// pass's host (the pass reaches contacts, materials and the narrow phase through it) and the
// narrow phase as the shapes that hold other shapes reach it.
class ktWorld : public ktBodyGraph,
                public ktMaterialTree,
                public ktShapeCache,
                public ktMutexThread,
                public ktAsyncThread,
                public ktCollisionPassHost,
                public ktNarrowPhaseServices,
                public ktAllocated
{
public:
    static constexpr int kSleepLevelCount = 8;
    static constexpr int kShapePairTableSize = ktConvexPairTable::kSize;
    /// Thread indices of the two request threads.
    static constexpr int kUpdateThreadIndex = 0;
    static constexpr int kTriggerThreadIndex = 1;

    /// Builds the world inside its allocator, without its request threads: StartThreads follows.
    explicit ktWorld(ktMemoryAllocator* allocator);
    /// Waits for any pending step, stops both threads, then destroys everything the world owns.
    virtual ~ktWorld();
    ktWorld(const ktWorld&) = delete;
    ktWorld& operator=(const ktWorld&) = delete;

    /// Starts the update and trigger threads, which then idle until a step is asked for. Called
    /// once the most derived object is built, since the threads enter it through virtual calls.
    /// False when the system refuses a thread: such a world cannot step.
    bool StartThreads();
    bool HasThreads() const { return ktMutexThread::IsStarted() && ktAsyncThread::IsStarted(); }
    /// Waits for any pending step, then stops and joins both threads. A derived class calls it
    /// first in its destructor, for the same reason as StartThreads.
    void StopThreads();

    /// The handle hosts see; the interface world derives from this class alone, so the addresses agree.
    const TolvaxWorld* GetHandle() const { return reinterpret_cast<const TolvaxWorld*>(this); }
    ktMemoryAllocator* GetAllocator() const { return mAllocator; }

    // ---- the step ----------------------------------------------------------------------------

    /// Runs one step of the given length on the update thread and returns when it is done; a
    /// pending asynchronous step runs first with its own length. False, with nothing run, when
    /// called from one of the world's own threads.
    bool Update(float timestep);
    /// Hands one step to the trigger thread and returns once it has taken the request, after any
    /// earlier step has ended. The world counts as updating from this call until the step has
    /// ended. False, with nothing run, when called from one of the world's own threads.
    bool UpdateAsync(float timestep);
    /// True from the submission of a step until it has ended.
    // The trigger thread's count covers an asynchronous request from its submission until the
    // update thread has finished it, so there is no window in which a taken request reads idle.
    bool IsUpdating() const { return ktAsyncThread::IsProcessing() || ktMutexThread::IsProcessing(); }
    /// True on the world's update and trigger threads and on its workers: the threads that run
    /// steps and their callbacks. Calls that would wait for a step refuse there.
    bool IsWorldThread() const;
    /// Yields the processor until no step is pending or running; returns at once on the world's own threads.
    void WaitForUpdateToFinish() const;

    /// Body of both request threads: thread index 0 runs the update loop, any other the trigger loop.
    void Run(int threadIndex) override;
    /// One request: the update thread runs the step; the trigger thread hands it to the update thread.
    void ProcessRequest(int threadIndex) override;

    int GetInUpdateDepth() const { return mInUpdateDepth.load(std::memory_order_relaxed); }
    /// Counts the force waves begun. Forces that callbacks add to other bodies are kept by the wave
    /// they were added in and go into the gathers of the next wave, whatever thread ran them.
    uint32_t GetForceWave() const { return mForceWave.load(std::memory_order_relaxed); }
    float GetTimestep() const { return mTimestep; }
    /// Stamps that passes leave on what they visit instead of clearing flags: the broad phase
    /// advances its stamp by 1 per pass, the dynamics pass the island stamp by 2.
    uint32_t AdvanceBroadphaseStamp() { return ++mBroadphaseStamp; }
    uint32_t AdvanceIslandStamp() { return mIslandStamp += 2; }
    uint32_t GetBroadphaseStamp() const { return mBroadphaseStamp; }
    uint32_t GetIslandStamp() const { return mIslandStamp; }
    /// The id of a new body; the sentinel takes 1. Atomic, since bodies may be created from force
    /// callbacks on several workers at once.
    uint32_t NextBodyId() { return mBodyIdCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

    // ---- settings ----------------------------------------------------------------------------

    void SetSolverModel(int model) { mSolverModel = model > 0 ? model : 0; }
    int GetSolverModel() const { return mSolverModel; }
    /// Stored and returned only: the engine has one friction model.
    void SetFrictionModel(int model) { mFrictionModel = model; }
    int GetFrictionModel() const { return mFrictionModel; }
    void SetMultiThreadSolverOnSingleIsland(int flag) { mParallelSolve = flag ? 1 : 0; }
    int GetMultiThreadSolverOnSingleIsland() const { return mParallelSolve; }
    /// Stores 1 or 2; anything else selects 0.
    void SelectBroadphaseAlgorithm(int algorithm) { mBroadphase.SelectAlgorithm(algorithm); }
    int GetBroadphaseAlgorithm() const { return mBroadphase.GetAlgorithm(); }

    /// 2 when the processor offers the "simd" device, else 1.
    int EnumerateDevices() const;
    /// Clamps the index to the offered devices and sets the SIMD flag for device 1.
    void SetCurrentDevice(int index);
    int GetCurrentDevice() const { return mDeviceIndex; }
    bool GetSimdFlag() const { return mSimdFlag != 0; }
    /// Writes the device's name into the buffer, cut to bufferSize - 1 characters and terminated;
    /// nothing when the size is 0 or less.
    void GetDeviceString(int index, char* buffer, int bufferSize) const;

    float GetFreezeAccelerationThreshold2() const { return mFreezeAcceleration2; }
    float GetFreezeVelocityThreshold2() const { return mFreezeVelocity2; }
    const ktSleepLevel& GetSleepLevel(int row) const { return mSleepTable[row]; }
    const ktConvexPairTable& GetConvexPairTable() const { return mConvexPairTable; }
    /// Nonzero when the first instance's shape drives a convex pair (row: the second's type id).
    uint8_t GetShapePairEntry(int row, int column) const { return mConvexPairTable.GetEntry(row, column); }
    /// The one instance of the world's point shape (identity matrix), or null.
    const ktCollisionInstance* GetPointInstance() const { return mPointInstance; }

    // ---- threads, jobs and clock ---------------------------------------------------------------

    /// Replaces the worker set (1 or less: none, at most 16) after any running step; refused inside a step.
    bool SetThreadsCount(int count);
    int GetThreadsCount() const { return mThreadPool.GetThreadsCount(); }
    int GetMaxThreadsCount() const { return mThreadPool.GetMaxThreadsCount(); }
    /// A host job for the worker pool. From the host's threads it waits for any running step
    /// first; from a callback inside a step it joins the step's own queue without waiting.
    void DispatchThreadJob(TolvaxWorkerThreadJobCallback job, void* userData);
    /// The host's barrier: every dispatched job has run when it returns. Waits like DispatchThreadJob.
    void SyncThreadJobs();
    /// Ticks worker threadIndex spent in jobs; 0 outside the workers.
    unsigned ReadThreadPerformanceTicks(int threadIndex) const { return mThreadPool.ReadPerformanceTicks(threadIndex); }
    /// Hands the clock to the pool and clears all tick counters; null installs a clock answering 0.
    void SetPerformanceClock(TolvaxGetTicksCountCallback clock);
    /// The last step's counter; the host's index is taken unsigned and limited to the last counter.
    unsigned ReadPerformanceTicks(int counter) const;
    unsigned ReadClock() const { return mPerformanceClock(); }
    /// The dynamics pass writes its counters through this, the collision pass through SetPassTicks.
    void SetTickCounter(ktTickCounter counter, unsigned ticks) { mTickCounters[counter] = ticks; }
    /// The host's critical section: a real lock whether or not the world has workers.
    void CriticalSectionLock(int threadIndex) { mThreadPool.CriticalSectionLock(threadIndex); }
    void CriticalSectionUnlock() { mThreadPool.CriticalSectionUnlock(); }
    ktThreadPool& GetThreadPool() override { return mThreadPool; }

    // ---- host data and callbacks ---------------------------------------------------------------

    void SetUserData(void* userData) { mUserData = userData; }
    void* GetUserData() const { return mUserData; }
    void SetPreUpdateListener(TolvaxWorldUpdateListenerCallback listener, void* userData) { mPreListener = listener; mPreListenerUserData = userData; }
    void SetPostUpdateListener(TolvaxWorldUpdateListenerCallback listener, void* userData) { mPostListener = listener; mPostListenerUserData = userData; }
    TolvaxWorldUpdateListenerCallback GetPreUpdateListener() const { return mPreListener; }
    TolvaxWorldUpdateListenerCallback GetPostUpdateListener() const { return mPostListener; }
    /// Accepted and not kept: no operation of the engine records an excessive-force event yet,
    /// so there is nothing to call it for.
    void SetDestroyBodyByExcessiveForce(ktExcessiveForceCallback) {}
    /// Accepted and not kept: no operation of the engine lets a body leave the world.
    void SetBodyLeaveWorldEvent(TolvaxBodyLeaveWorld) {}

    /// Asked by the dynamics pass for every island it is about to solve; 0 skips the island.
    void SetIslandUpdateEvent(ktIslandUpdateEvent event) { mIslandUpdate.SetIslandUpdateEvent(event); }

    // ---- bodies and constraints ----------------------------------------------------------------

    /// A new body placed by the matrix with a copy of the instance, static until given a mass;
    /// null when out of memory. A body made while the passes run takes part from the next step.
    ktBody* CreateBody(const ktCollisionInstance* instance, const ktMatrix& matrix);
    /// The same with a ktDeformableBody, which drives the instance's deformable mesh; null as well
    /// when another body drives that mesh already.
    ktBody* CreateDeformableBody(const ktCollisionInstance* instance, const ktMatrix& matrix);
    /// An instance (identity matrix, the id as its user id) of a new deformable mesh built from the
    /// mesh, which is triangulated in place; null, with the mesh untouched, when it has more than
    /// 32767 vertices or points, and null when it has no triangle.
    ktCollisionInstance* CreateDeformableMesh(ktMesh* mesh, int32_t id);

    /// Writes the bodies as one stream: their shapes once each, in a table, then every body's
    /// record with the index of its shape and what the per-body callback writes.
    void SerializeBodyArray(const ktBody* const* bodies, int count, ktBodySerializeCallback perBody, TolvaxSerializeCallback write,
                            void* handle);
    /// Adds the bodies of a stream SerializeBodyArray wrote, handing each to the per-body callback
    /// to read the host's data. The stream is checked as it is read: the first table entry or
    /// body record that does not read back ends it, and the bodies added before it stay. Returns
    /// the number of bodies added.
    int DeserializeBodyArray(ktBodyDeserializeCallback perBody, TolvaxDeserializeCallback read, void* handle);
    /// Every body but the sentinel, in graph order, with a tag as each body's host data; false
    /// when the file cannot be opened.
    bool SerializeToFile(const char* fileName);
    /// The new body's id, flags, graph row, defaults, collision, pose and broad-phase leaf. False
    /// when one of them could not be made.
    bool InitBody(ktBody* body, const ktCollisionInstance* instance, const ktMatrix& matrix);
    /// The destructor callback, then the body with its joints, contacts and collision reference.
    virtual void DestroyBody(ktBody* body);
    /// Destroys every body but the sentinel, after any running step; refused inside a step and
    /// inside a query's callbacks.
    bool DestroyAllBodies();
    /// Called when the last query of the world on the calling thread has ended.
    virtual void OnQueriesEnded() {}
    /// Detaches the constraint from the graph and deletes it (its destructor callback runs).
    void DestroyConstraint(ktConstraint* constraint) override;
    /// Moves the body and every body joined to it (contacts excepted) rigidly to where the body's
    /// new matrix puts them, and stops them. Refused inside a step; inside a query's callbacks
    /// the leaves are refitted rather than inserted again.
    void SetBodyMatrixRecursive(ktBody* body, const ktMatrix& matrix);
    /// Destroys every contact, rebuilds the broad phase and sorts the body graph (static bodies by
    /// id, then dynamic ones), so that a replay from here repeats itself.
    void InvalidateCache();
    ktBroadphase& GetBroadphase() { return mBroadphase; }
    const ktBroadphase& GetBroadphase() const { return mBroadphase; }
    const ktIslandUpdate& GetIslandUpdate() const { return mIslandUpdate; }
    int GetContactCount() const { return mContactList.GetCount(); }

    // ---- the collision pass's host -------------------------------------------------------------

    ktBodyGraph& GetPassGraph() override { return *this; }
    ktThreadPool& GetPassThreadPool() override { return mThreadPool; }
    uint32_t AdvancePassStamp() override { return AdvanceBroadphaseStamp(); }
    unsigned ReadPassClock() override { return mPerformanceClock(); }
    void SetPassTicks(ktTickCounter counter, unsigned ticks) override { mTickCounters[counter] = ticks; }
    /// The world's critical section, which contacts also take around their point allocations.
    void LockPassMemory(int threadIndex) override { CriticalSectionLock(threadIndex); }
    void UnlockPassMemory() override { CriticalSectionUnlock(); }
    bool AreGroupsCollidable(const ktBody* body0, const ktBody* body1) override;
    ktConstraint* CreateContact(ktBody* body0, ktBody* body1) override;
    void SetContactStamp(ktConstraint* contact, uint32_t stamp) override { static_cast<ktContact*>(contact)->SetStamp(stamp); }
    uint32_t GetContactStamp(const ktConstraint* contact) const override { return static_cast<const ktContact*>(contact)->GetStamp(); }
    bool AcceptContact(ktConstraint* contact, int threadIndex) override;
    void CalculateContacts(ktCollectorEntry& entry, float timestep, int threadIndex) override;
    void ProcessNewContacts(ktCollectorEntry& entry, float timestep, int threadIndex) override;
    void ProcessCachedContacts(ktCollectorEntry& entry, float timestep, int threadIndex) override;
    ktConstraint* GetFirstContact() override;
    ktConstraint* GetNextContact(ktConstraint* contact) override;

    // ---- the narrow phase as shapes reach it ---------------------------------------------------

    ktNarrowPhaseServices* GetNarrowPhaseServices() override { return this; }
    int AddChildContacts(ktContactPairDescriptor& ioPair, int inCount, int inCallLimit) const override;
    bool AcceptChildPair(const ktContactPairDescriptor& inPair) const override;
    float GetSweepMargin(const ktContactPairDescriptor& inPair) const override;
    /// Grows a buffer under the world's critical section: contact jobs allocate from the world's
    /// memory at the same time. The world's own threads and host threads index separate sets, so
    /// a host query on slot k during a step never writes into worker k's points.
    ktVector* GetThreadPoints(int inThreadIndex, int inCount) override;

protected:
    /// One step, on the update thread only.
    void Step(float timestep);

private:
    /// Broad phase and narrow phase, with the SIMD flag clear.
    void CollisionPass(float timestep);
    /// Islands, solvers and integration, with the SIMD flag as the device sets it.
    void DynamicsPass(float timestep);
    /// Creation of a body that inMake allocates, in or out of a step.
    ktBody* CreateBodyWith(ktBody* (*inMake)(ktMemoryAllocator*), const ktCollisionInstance* instance, const ktMatrix& matrix);
    /// The body's initialisation with its leaf in the given tree.
    bool InitBodyIn(ktBody* body, const ktCollisionInstance* instance, const ktMatrix& matrix, ktBroadphase& broadphase);
    /// Moves the leaves of bodies made during the passes into the broad phase, once no worker walks it.
    void AdoptStepBodies();
    /// The static body on a null shape that stands for the world in one-body joints; body id 1.
    bool CreateSentinelBody();
    /// The instance of the world's point shape that point-distance queries use; null when it
    /// could not be made.
    void CreatePointShape();
    static void DestroyConstraintThunk(void* world, ktConstraint* constraint);
    /// Waits for any earlier step, stores the step length and hands the request on.
    bool SubmitStep(float timestep, bool async);
    void FillSleepTable();

    /// One thread's point scratch, with the granularity a first growth takes.
    struct ThreadPoints
    {
        ktGrowBuffer mBuffer{128 * sizeof(ktVector)};
    };

    ktBroadphase mBroadphase;
    // Bodies made while the passes run keep their leaves here until the passes end: the workers
    // walk and refit the broad phase without the lock their creation takes.
    ktBroadphase mStepBroadphase;
    ktArray<ktBody*> mStepBodies;
    int mStepBodyCount = 0;
    ktContactCollector mContactCollector;
    ktIslandUpdate mIslandUpdate;
    // Every live contact; contacts leave it themselves when deleted.
    ktContactList mContactList;
    ktThreadPool mThreadPool;
    uint32_t mIslandStamp = 0;
    uint32_t mBroadphaseStamp = 0;
    // Above 0 exactly while the two passes run; read by body creation from any thread.
    std::atomic<int> mInUpdateDepth{0};
    // Advanced on the stepping thread before the force wave's jobs are handed out.
    std::atomic<uint32_t> mForceWave{0};
    int mSolverModel = 1;
    int mFrictionModel = 0;
    std::atomic<uint32_t> mBodyIdCounter{0};
    int mParallelSolve = 0;
    float mFreezeAcceleration2 = 0.01f;
    float mFreezeVelocity2 = 0.001f;
    float mTimestep = 0.0f;
    ktSleepLevel mSleepTable[kSleepLevelCount];
    ktConvexPairTable mConvexPairTable;
    void* mUserData = nullptr;
    void* mPreListenerUserData = nullptr;
    void* mPostListenerUserData = nullptr;
    ktMemoryAllocator* mAllocator;
    ktCollisionInstance* mPointInstance = nullptr;
    int mSimdFlag = 0;
    int mDeviceIndex = 0;
    TolvaxWorldUpdateListenerCallback mPreListener = nullptr;
    TolvaxWorldUpdateListenerCallback mPostListener = nullptr;
    TolvaxGetTicksCountCallback mPerformanceClock;
    unsigned mTickCounters[kTickCounterCount] = {};
    // Copied by the update thread after each step and read by the host at any time.
    std::atomic<unsigned> mLastTickCounters[kTickCounterCount] = {};
    // Indexed by the thread index a contact job runs with, and a host query by its slot.
    ThreadPoints mThreadPoints[ktThreadPool::kMaxThreads];
    ThreadPoints mHostThreadPoints[ktThreadPool::kMaxThreads];

    // Keeps the step length stored by one submitter until its own request has been taken.
    std::mutex mSubmitMutex;
};
