/*
 * Forwards the host's world calls to ktApiWorld: its life and stepping, threads and timing,
 * callbacks, settings, islands, bodies and serialization. Nearly every function resolves the
 * handle with ToWorld and makes one engine call, so all state lives in the world and none here. A
 * const handle does not promise an unchanged world, since ToWorld yields a mutable pointer. World
 * handles are used without a null test, and most values go on unchecked.
 */
#include "tolvax.h"

#include "api/ktHandles.h"

// ---- creation, update, destruction -------------------------------------------------------------

TOLVAX_API TolvaxWorld* TolvaxCreate(void)
{
    return ToHandle(ktApiWorld::Create());
}

TOLVAX_API void TolvaxDestroy(const TolvaxWorld* world)
{
    // The handle is dead after this call, so no other function here may be given it again.
    ktApiWorld::Destroy(ToWorld(world));
}

TOLVAX_API void TolvaxUpdate(const TolvaxWorld* world, float timestep)
{
    ToWorld(world)->UpdateFrame(timestep);
}

TOLVAX_API void TolvaxUpdateAsync(const TolvaxWorld* world, float timestep)
{
    // The step may still be running when this returns. Call TolvaxWaitForUpdateToFinish before
    // using anything the step changes.
    ToWorld(world)->UpdateFrameAsync(timestep);
}

TOLVAX_API void TolvaxWaitForUpdateToFinish(const TolvaxWorld* world)
{
    ToWorld(world)->WaitForUpdateToFinish();
}

TOLVAX_API void TolvaxSetMinimumFrameRate(const TolvaxWorld* world, float frameRate)
{
    ToWorld(world)->SetMinimumFrameRate(frameRate);
}

TOLVAX_API void TolvaxDestroyAllBodies(const TolvaxWorld* world)
{
    ToWorld(world)->DestroyAllBodies();
}

TOLVAX_API void TolvaxDestroyJoint(const TolvaxWorld* world, const TolvaxJoint* joint)
{
    // The engine may put the removal off instead of doing it at once. The host should treat the
    // joint handle as gone either way.
    ToWorld(world)->DestroyJointOrDefer(ToJoint(joint));
}

TOLVAX_API void TolvaxInvalidateCache(const TolvaxWorld* world)
{
    ToWorld(world)->InvalidateCache();
}

TOLVAX_API void TolvaxWorldSetDestructorCallback(const TolvaxWorld* world, TolvaxWorldDestructorCallback callback)
{
    // A host that wants to keep an earlier callback must fetch it with the getter first and call
    // it from its own, since the getter hands back just one.
    ToWorld(world)->SetDestructorCallback(callback);
}

TOLVAX_API TolvaxWorldDestructorCallback TolvaxWorldGetDestructorCallback(const TolvaxWorld* world)
{
    return ToWorld(world)->GetDestructorCallback();
}

// ---- threads, jobs and clock -------------------------------------------------------------------

TOLVAX_API void TolvaxSetThreadsCount(const TolvaxWorld* world, int threads)
{
    // The count goes on as given, with no range check here. TolvaxGetThreadsCount tells what the
    // world actually uses, and TolvaxGetMaxThreadsCount gives the limit.
    ToWorld(world)->SetThreadsCount(threads);
}

TOLVAX_API int TolvaxGetThreadsCount(const TolvaxWorld* world)
{
    return ToWorld(world)->GetThreadsCount();
}

TOLVAX_API int TolvaxGetMaxThreadsCount(const TolvaxWorld* world)
{
    return ToWorld(world)->GetMaxThreadsCount();
}

TOLVAX_API void TolvaxDispachThreadJob(const TolvaxWorld* world, TolvaxWorkerThreadJobCallback job, void* userData)
{
    // The data pointer is passed on as it is, so what it points to must outlive the job. A local
    // of the calling function is fine only if TolvaxSyncThreadJobs is called before that function
    // returns.
    ToWorld(world)->DispatchThreadJob(job, userData);
}

TOLVAX_API void TolvaxSyncThreadJobs(const TolvaxWorld* world)
{
    ToWorld(world)->SyncThreadJobs();
}

TOLVAX_API unsigned TolvaxReadThreadPerformanceTicks(const TolvaxWorld* world, int threadIndex)
{
    // Selected by thread, whereas TolvaxReadPerformanceTicks is selected by phase of the step.
    return ToWorld(world)->ReadThreadPerformanceTicks(threadIndex);
}

TOLVAX_API unsigned TolvaxReadPerformanceTicks(const TolvaxWorld* world, int performanceEntry)
{
    // PhaseTicks in bench/BenchHost.h shows entries in use: 0 for the whole step, 1 and 7 added
    // together for collision, 4 for islands, 5 for dynamics and 6 for the solver.
    return ToWorld(world)->ReadPerformanceTicks(performanceEntry);
}

TOLVAX_API void TolvaxSetPerformanceClock(const TolvaxWorld* world, TolvaxGetTicksCountCallback callback)
{
    // The host's clock decides what a tick is worth. With TenthsOfMicroseconds from the benchmarks
    // a tick is 100 ns, so a reading of 20000 is 2 ms.
    ToWorld(world)->SetPerformanceClock(callback);
}

TOLVAX_API void TolvaxWorldCriticalSectionLock(const TolvaxWorld* world, int threadIndex)
{
    // Locking names the calling thread, unlocking does not. Each lock needs its unlock on every
    // path out of the host's code, early returns included.
    ToWorld(world)->CriticalSectionLock(threadIndex);
}

TOLVAX_API void TolvaxWorldCriticalSectionUnlock(const TolvaxWorld* world)
{
    ToWorld(world)->CriticalSectionUnlock();
}

// ---- host data and listeners -------------------------------------------------------------------

TOLVAX_API void TolvaxWorldSetUserData(const TolvaxWorld* world, void* userData)
{
    // A bare pointer for the host's own use; this layer neither reads nor frees what it points to.
    ToWorld(world)->SetUserData(userData);
}

TOLVAX_API void* TolvaxWorldGetUserData(const TolvaxWorld* world)
{
    return ToWorld(world)->GetUserData();
}

TOLVAX_API void TolvaxWorldSetPreUpdateListenerCallback(const TolvaxWorld* world, TolvaxWorldUpdateListenerCallback listener, void* listenerUserData)
{
    // The listener and its data are set together, but the getter returns the function alone. A
    // host that wants to restore a listener later must remember the data itself.
    ToWorld(world)->SetPreUpdateListener(listener, listenerUserData);
}

TOLVAX_API void TolvaxWorldSetPostUpdateListenerCallback(const TolvaxWorld* world, TolvaxWorldUpdateListenerCallback listener, void* listenerUserData)
{
    ToWorld(world)->SetPostUpdateListener(listener, listenerUserData);
}

TOLVAX_API TolvaxWorldUpdateListenerCallback TolvaxWorldGetPreUpdateListenerCallback(const TolvaxWorld* world)
{
    return ToWorld(world)->GetPreUpdateListener();
}

TOLVAX_API TolvaxWorldUpdateListenerCallback TolvaxWorldGetPostUpdateListenerCallback(const TolvaxWorld* world)
{
    return ToWorld(world)->GetPostUpdateListener();
}

// ---- settings ----------------------------------------------------------------------------------

TOLVAX_API int TolvaxEnumrateDevices(const TolvaxWorld* world)
{
    return ToWorld(world)->EnumerateDevices();
}

TOLVAX_API int TolvaxGetCurrentDevice(const TolvaxWorld* world)
{
    return ToWorld(world)->GetCurrentDevice();
}

TOLVAX_API void TolvaxSetCurrentDevice(const TolvaxWorld* world, int deviceIndex)
{
    ToWorld(world)->SetCurrentDevice(deviceIndex);
}

TOLVAX_API void TolvaxGetDeviceString(const TolvaxWorld* world, int deviceIndex, char* vendorString, int maxSize)
{
    // The size of the host's buffer travels with it, so maxSize must not exceed what vendorString
    // can hold.
    ToWorld(world)->GetDeviceString(deviceIndex, vendorString, maxSize);
}

TOLVAX_API void TolvaxSelectBroadphaseAlgorithm(const TolvaxWorld* world, int algorithmType)
{
    // The algorithm, solver and friction choices are plain integers handed on unchecked. Of the
    // three, only the algorithm can be read back through this group of calls.
    ToWorld(world)->SelectBroadphaseAlgorithm(algorithmType);
}

TOLVAX_API int TolvaxGetBroadphaseAlgorithm(const TolvaxWorld* world)
{
    return ToWorld(world)->GetBroadphaseAlgorithm();
}

TOLVAX_API void TolvaxSetSolverModel(const TolvaxWorld* world, int model)
{
    ToWorld(world)->SetSolverModel(model);
}

TOLVAX_API void TolvaxSetFrictionModel(const TolvaxWorld* world, int model)
{
    ToWorld(world)->SetFrictionModel(model);
}

TOLVAX_API void TolvaxSetMultiThreadSolverOnSingleIsland(const TolvaxWorld* world, int mode)
{
    // The mode is passed through as it is, not reduced to 0 or 1 as TolvaxUserJointSetSolver does
    // with its solver.
    ToWorld(world)->SetMultiThreadSolverOnSingleIsland(mode);
}

TOLVAX_API int TolvaxGetMultiThreadSolverOnSingleIsland(const TolvaxWorld* world)
{
    return ToWorld(world)->GetMultiThreadSolverOnSingleIsland();
}

TOLVAX_API void TolvaxSetIslandUpdateEvent(const TolvaxWorld* world, TolvaxIslandUpdate islandUpdate)
{
    ToWorld(world)->SetIslandUpdateEvent(islandUpdate);
}

TOLVAX_API void TolvaxSetDestroyBodyByExeciveForce(const TolvaxWorld* world, TolvaxDestroyBodyByExeciveForceCallback callback)
{
    ToWorld(world)->SetDestroyBodyByExcessiveForce(callback);
}

TOLVAX_API void TolvaxSetBodyLeaveWorldEvent(const TolvaxWorld* world, TolvaxBodyLeaveWorld callback)
{
    ToWorld(world)->SetBodyLeaveWorldEvent(callback);
}

// ---- islands -----------------------------------------------------------------------------------

TOLVAX_API TolvaxBody* TolvaxIslandGetBody(const void* island, int bodyIndex)
{
    // An island arrives as an untyped pointer, so the compiler accepts any address here. Pass only
    // a pointer that the engine handed out as an island.
    return ToHandle(ToIsland(island)->GetBody(bodyIndex));
}

TOLVAX_API void TolvaxIslandGetBodyAABB(const void* island, int bodyIndex, float* p0, float* p1)
{
    // When the engine has no body for the index, p0 and p1 are left untouched and nothing is
    // reported. A caller that is unsure of the index should fill them beforehand.
    if (const ktBody* body = ToIsland(island)->GetBody(bodyIndex))
    {
        body->GetBoxMin().Store3(p0);
        body->GetBoxMax().Store3(p1);
    }
}

// ---- bodies and constraints --------------------------------------------------------------------

TOLVAX_API TolvaxBody* TolvaxWorldGetFirstBody(const TolvaxWorld* world)
{
    return ToHandle(ToWorld(world)->GetFirstBody());
}

TOLVAX_API TolvaxBody* TolvaxWorldGetNextBody(const TolvaxWorld* world, const TolvaxBody* curBody)
{
    // The walk goes on from curBody, so a loop that destroys bodies must fetch the next one before
    // it destroys the current one.
    return ToHandle(ToWorld(world)->GetNextBody(ToBody(curBody)));
}

TOLVAX_API int TolvaxWorldGetBodyCount(const TolvaxWorld* world)
{
    return ToWorld(world)->GetBodyCount();
}

TOLVAX_API void TolvaxSerializeBodyArray(const TolvaxWorld* world, const TolvaxBody* const* bodies, int count,
                                         TolvaxOnBodySerialization bodyCallback, TolvaxSerializeCallback serializeFunction,
                                         void* serializeHandle)
{
    // A handle is the body's address, so the array reads as the engine's own.
    static_assert(sizeof(const TolvaxBody*) == sizeof(const ktBody*));
    // The cast reinterprets the array in place, with no handle converted one by one. It holds only
    // while ToBody leaves the address unchanged; should a handle ever become an index or a
    // wrapper, the array would have to be converted first.
    ToWorld(world)->SerializeBodyArray(reinterpret_cast<const ktBody* const*>(bodies), count, bodyCallback, serializeFunction,
                                       serializeHandle);
}

TOLVAX_API int TolvaxDeserializeBodyArray(const TolvaxWorld* world, TolvaxOnBodyDeserialization bodyCallback,
                                          TolvaxDeserializeCallback deserializeFunction, void* serializeHandle)
{
    // The serializeHandle is opaque here and goes on unchanged, as it does when saving. The host's
    // read callback has to consume data in the order its write callback produced it.
    return ToWorld(world)->DeserializeBodyArray(bodyCallback, deserializeFunction, serializeHandle);
}

TOLVAX_API int TolvaxSerializeToFile(const TolvaxWorld* world, const char* fileName)
{
    return ToWorld(world)->SerializeToFile(fileName) ? 1 : 0;
}

TOLVAX_API int TolvaxWorldGetConstraintCount(const TolvaxWorld* world)
{
    return ToWorld(world)->GetConstraintCount();
}

TOLVAX_API void TolvaxWorldForEachBodyInAABBDo(const TolvaxWorld* world, const float* p0, const float* p1,
                                               TolvaxBodyIterator callback, void* userData)
{
    // The scope must be a named variable: a nameless temporary would end at its own semicolon,
    // before the search starts. As written it lasts through the whole walk, the host's callbacks
    // included.
    const ktWorldQueryScope scope(*ToWorld(world));
    ToWorld(world)->GetBroadphase().ForEachBodyInAABBDo(ktVector(p0), ktVector(p1), callback, userData);
}
