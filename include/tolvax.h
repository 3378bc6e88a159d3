/* Tolvax: a rigid-body physics engine behind a flat C interface.
 *
 * Every function takes the object it works on first. Handles are opaque and trusted: pass live
 * handles of the right kind. Vectors are 3 floats, matrices 16 floats in rows (front, up, right,
 * position). Failures come back as results: a null handle, 0, or 1.2 for a cast that hit nothing. */
#ifndef TOLVAX_H
#define TOLVAX_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TOLVAX_BUILDING_LIBRARY)
#define TOLVAX_API __attribute__((visibility("default")))
#else
#define TOLVAX_API
#endif

/* ---- handles ---------------------------------------------------------------------------- */

typedef struct TolvaxWorld TolvaxWorld;
typedef struct TolvaxBody TolvaxBody;
typedef struct TolvaxJoint TolvaxJoint;
typedef struct TolvaxCollision TolvaxCollision;
typedef struct TolvaxMaterial TolvaxMaterial;
typedef struct TolvaxMesh TolvaxMesh;

/* ---- callbacks -------------------------------------------------------------------------- */

/* Memory hooks: the free hook always receives the size its malloc hook was asked for. */
typedef void* (*TolvaxAllocMemory)(int sizeInBytes);
typedef void (*TolvaxFreeMemory)(void* block, int sizeInBytes);

/* World callbacks. Listeners run on the world's update thread, before and after each step. */
typedef void (*TolvaxWorldDestructorCallback)(const TolvaxWorld* world);
typedef void (*TolvaxWorldUpdateListenerCallback)(const TolvaxWorld* world, void* listenerUserData, float timestep);
/* Host clock for the performance counters: any monotonic unsigned 32-bit tick count. */
typedef unsigned (*TolvaxGetTicksCountCallback)(void);
/* A host job on the world's worker pool; threadIndex is 0 to workers - 1, or 0 without workers. */
typedef void (*TolvaxWorkerThreadJobCallback)(void* userData, int threadIndex);
/* Host streams: a write sends size bytes from buffer; a read fills buffer with size bytes. A read
 * cannot report the end of data, so readers bound what they read themselves. */
typedef void (*TolvaxSerializeCallback)(void* serializeHandle, const void* buffer, int size);
typedef void (*TolvaxDeserializeCallback)(void* serializeHandle, void* buffer, int size);

/* ---- memory and version ----------------------------------------------------------------- */

/* Bytes all worlds and temporary buffers hold from the system. */
TOLVAX_API int TolvaxGetMemoryUsed(void);
/* Installs the system memory hooks for worlds created afterwards; a null argument installs both defaults. */
TOLVAX_API void TolvaxSetMemorySystem(TolvaxAllocMemory mallocFunction, TolvaxFreeMemory freeFunction);
TOLVAX_API int TolvaxWorldGetVersion(void);
TOLVAX_API int TolvaxWorldFloatSize(void);

/* ---- world: creation, update, destruction ----------------------------------------------- */

/* A new world with its own allocator and its update and trigger threads; null when out of memory. */
TOLVAX_API TolvaxWorld* TolvaxCreate(void);
/* Calls the world destructor callback, then destroys every body, joint and material of the world.
 * During an asynchronous update it first waits for that step to end. */
TOLVAX_API void TolvaxDestroy(const TolvaxWorld* world);
/* Runs one step on the world's update thread and returns when it is done. The step is clamped to
 * [0.001, 1/60] seconds; a non-finite step runs nothing. Bodies and joints whose destruction a
 * callback asked for during the step are destroyed before the call returns (joints first). */
TOLVAX_API void TolvaxUpdate(const TolvaxWorld* world, float timestep);
/* Hands one clamped step to the world's trigger thread and returns at once; the world counts as
 * updating from this call until the step has ended (see TolvaxWaitForUpdateToFinish). */
TOLVAX_API void TolvaxUpdateAsync(const TolvaxWorld* world, float timestep);
/* Returns when no step of the world is pending or running. */
TOLVAX_API void TolvaxWaitForUpdateToFinish(const TolvaxWorld* world);
/* Stores 1 / rate, rate clamped to [59.999996, 999.99994], as the world's maximum step. Nothing reads
 * it yet: the step clamp above decides alone. */
TOLVAX_API void TolvaxSetMinimumFrameRate(const TolvaxWorld* world, float frameRate);
/* Destroys every body of the world with its joints and contacts, after any running step. */
TOLVAX_API void TolvaxDestroyAllBodies(const TolvaxWorld* world);
/* Called from a callback inside a step (a listener, or any callback the step makes), TolvaxUpdate,
 * TolvaxUpdateAsync, TolvaxDestroy and TolvaxDestroyAllBodies are refused: they return without
 * effect, since each would wait for the step that is calling it. */
TOLVAX_API void TolvaxWorldSetDestructorCallback(const TolvaxWorld* world, TolvaxWorldDestructorCallback callback);
TOLVAX_API TolvaxWorldDestructorCallback TolvaxWorldGetDestructorCallback(const TolvaxWorld* world);

/* ---- world: threads, settings, listeners ------------------------------------------------ */

/* Worker threads: a count of 1 or less means none (jobs then run on the calling thread), at most 16.
 * Thread calls made while a step runs wait for it to end; from a callback inside a step,
 * TolvaxSetThreadsCount is refused, a job runs at once on the calling thread and a sync returns. */
TOLVAX_API void TolvaxSetThreadsCount(const TolvaxWorld* world, int threads);
TOLVAX_API int TolvaxGetThreadsCount(const TolvaxWorld* world);
TOLVAX_API int TolvaxGetMaxThreadsCount(const TolvaxWorld* world);
/* Queues a host job on the worker pool; it has run when TolvaxSyncThreadJobs returns, and before
 * the next step starts. */
TOLVAX_API void TolvaxDispachThreadJob(const TolvaxWorld* world, TolvaxWorkerThreadJobCallback job, void* userData);
TOLVAX_API void TolvaxSyncThreadJobs(const TolvaxWorld* world);
/* Clock ticks worker threadIndex spent on jobs in the last step; 0 for an index outside the workers. */
TOLVAX_API unsigned TolvaxReadThreadPerformanceTicks(const TolvaxWorld* world, int threadIndex);
/* Tick counters of the last step: 0 whole step, 1 collision pass without its force wave, 2 pair
 * wave, 3 contact wave, 4 island building and sorting, 5 dynamics pass, 6 island solving,
 * 7 force wave, 8 pre-listener, 9 post-listener. Any other index reads counter 9. */
TOLVAX_API unsigned TolvaxReadPerformanceTicks(const TolvaxWorld* world, int performanceEntry);
/* A null clock installs one that always answers 0. Clears the tick counters. */
TOLVAX_API void TolvaxSetPerformanceClock(const TolvaxWorld* world, TolvaxGetTicksCountCallback callback);
/* The world's critical section, for host code in callbacks that run on several threads; a real
 * lock at all times, so it also excludes the host's thread from an asynchronous step's callbacks. */
TOLVAX_API void TolvaxWorldCriticalSectionLock(const TolvaxWorld* world, int threadIndex);
TOLVAX_API void TolvaxWorldCriticalSectionUnlock(const TolvaxWorld* world);

TOLVAX_API void TolvaxWorldSetUserData(const TolvaxWorld* world, void* userData);
TOLVAX_API void* TolvaxWorldGetUserData(const TolvaxWorld* world);
TOLVAX_API void TolvaxWorldSetPreUpdateListenerCallback(const TolvaxWorld* world, TolvaxWorldUpdateListenerCallback listener, void* listenerUserData);
TOLVAX_API void TolvaxWorldSetPostUpdateListenerCallback(const TolvaxWorld* world, TolvaxWorldUpdateListenerCallback listener, void* listenerUserData);
TOLVAX_API TolvaxWorldUpdateListenerCallback TolvaxWorldGetPreUpdateListenerCallback(const TolvaxWorld* world);
TOLVAX_API TolvaxWorldUpdateListenerCallback TolvaxWorldGetPostUpdateListenerCallback(const TolvaxWorld* world);

/* Devices: 0 "x87" (scalar), 1 "simd" (offered when the processor has SSE3). Indices are clamped. */
TOLVAX_API int TolvaxEnumrateDevices(const TolvaxWorld* world);
TOLVAX_API int TolvaxGetCurrentDevice(const TolvaxWorld* world);
TOLVAX_API void TolvaxSetCurrentDevice(const TolvaxWorld* world, int deviceIndex);
/* Writes the device's name, cut to bufferSize - 1 characters and always terminated; nothing for size 0. */
TOLVAX_API void TolvaxGetDeviceString(const TolvaxWorld* world, int deviceIndex, char* vendorString, int maxSize);
/* Broad-phase algorithm 0, 1 or 2; any other value selects 0. */
TOLVAX_API void TolvaxSelectBroadphaseAlgorithm(const TolvaxWorld* world, int algorithmType);
TOLVAX_API int TolvaxGetBroadphaseAlgorithm(const TolvaxWorld* world);
/* Solver model: 0 exact, n > 0 iterative with n + 3 passes; negative values store 0. */
TOLVAX_API void TolvaxSetSolverModel(const TolvaxWorld* world, int model);
/* Stored and kept only: no friction model other than the default exists. */
TOLVAX_API void TolvaxSetFrictionModel(const TolvaxWorld* world, int model);
/* Pooling of the jointed islands into one problem for the worker threads; stored as 0 or 1. */
TOLVAX_API void TolvaxSetMultiThreadSolverOnSingleIsland(const TolvaxWorld* world, int mode);
TOLVAX_API int TolvaxGetMultiThreadSolverOnSingleIsland(const TolvaxWorld* world);

/* ---- materials and contacts ------------------------------------------------------------- */

/* ---- collision shapes ------------------------------------------------------------------- */

/* ---- utilities -------------------------------------------------------------------------- */

/* Euler angles (x, y, z) in radians of a matrix's rotation; the inverse of TolvaxSetEulerAngle
 * for y inside (-pi/2, pi/2). */
TOLVAX_API void TolvaxGetEulerAngle(const float* matrix, float* angles);
/* The rotation Rx(x) x Ry(y) x Rz(z) (x applied first) with position (0, 0, 0). */
TOLVAX_API void TolvaxSetEulerAngle(const float* angles, float* matrix);
/* The acceleration of an implicit spring-damper over one step: spring ks at position x, damper kd
 * at speed s. */
TOLVAX_API float TolvaxCalculateSpringDamperAcceleration(float timestep, float ks, float x, float kd, float s);

/* ---- bodies ----------------------------------------------------------------------------- */

/* ---- joints ----------------------------------------------------------------------------- */

/* ---- user joints ------------------------------------------------------------------------ */

/* ---- meshes ----------------------------------------------------------------------------- */

/* ---- deformable meshes ------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TOLVAX_H */
