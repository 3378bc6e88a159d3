/* Tolvax: a rigid-body physics engine behind a flat C interface.
 *
 * Conventions
 * - Units: metres, kilograms, seconds, radians; forces in newtons. The engine has no preferred up
 *   direction; the examples use +y.
 * - Vectors are 3 floats. Matrices are 16 floats in rows: front (x axis), up (y axis), right
 *   (z axis), then position, so the position sits in elements 12, 13 and 14; the last column
 *   holds (0, 0, 0, 1).
 * - Sizes are full sizes: TolvaxCreateBox(world, 1, 2, 3, ...) is 1 m by 2 m by 3 m about its centre.
 * - Every function takes the object it works on first. Handles are opaque and trusted: pass live
 *   handles of the right kind. Failures come back as results: a null handle, 0, or 1.2 for a cast
 *   that hit nothing. Nothing is logged.
 *
 * Stepping
 * - TolvaxUpdate(world, dt) runs one step of dt clamped to [1/1000, 1/60] s: a longer frame is
 *   simulated as 1/60 s only. A host with longer frames calls TolvaxUpdate several times, e.g.
 *   n = ceil(frame * 60) steps of frame / n each.
 * - There is no world gravity. A body moves only under the forces its force callback sets each
 *   step; a body without one floats and falls asleep. Gravity along -y is three lines:
 *       float m, ixx, iyy, izz, weight[3] = {0.0f, 0.0f, 0.0f};
 *       TolvaxBodyGetMassMatrix(body, &m, &ixx, &iyy, &izz);
 *       weight[1] = -9.81f * m;  TolvaxBodySetForce(body, weight);
 * - A body is static until given a mass (TolvaxBodySetMassProperties or TolvaxBodySetMassMatrix___).
 *   New bodies have linear and angular damping 0.1045 (a share of the velocity taken off every
 *   step; 0 for none) and auto-sleep on: a body that comes to rest goes to sleep and is not simulated until woken.
 *
 * Threads
 * - Each world has its own update thread and up to 16 workers (TolvaxSetThreadsCount). Every
 *   callback a step makes (listeners, force, transform, material and joint callbacks, the
 *   island-update event) runs on one of these, never on the host's thread, even under TolvaxUpdate.
 *   Force, transform, contact and joint callbacks of different bodies run at the same time on
 *   different workers (threadIndex says which); guard shared host data with
 *   TolvaxWorldCriticalSectionLock. Listeners run on the update thread, one at a time.
 * - Destructor callbacks run on the thread whose call destroys the object: the host's destroy
 *   call, TolvaxDestroy, or the update that carries out a destruction deferred from a step.
 * - A destruction asked for inside a step is deferred: after TolvaxUpdate it has happened when the
 *   call returns; after TolvaxUpdateAsync it happens when the next update (of either kind) starts.
 * - Queries (ray casts, body walks, getters) run on the caller's thread between steps. A body or
 *   joint destroyed from a world query's callback (ray cast, convex cast, box query) is destroyed
 *   when that query returns; TolvaxDestroyAllBodies and TolvaxDestroy are refused there.
 *
 * Ownership
 * - Collision creators and TolvaxCollisionCreateInstance return a handle the host owns and
 *   releases with TolvaxDestroyCollision. A body keeps its own copy, so the host may release its
 *   handle as soon as the body is made.
 * - TolvaxBodyGetCollision, TolvaxMaterialGetBodyCollidingShape and every body, joint, material,
 *   contact or island getter return handles the world owns: never destroy them. A body's
 *   collision lives until the body is destroyed or given another one.
 * - Bodies and joints belong to their world: TolvaxDestroy destroys whatever is left. Meshes, and
 *   the meshes their segment and layer calls make, are the host's to destroy with TolvaxMeshDestroy;
 *   the arrays a mesh hands out are valid until it is next edited.
 *
 * Spellings kept for the binary interface
 *   TolvaxDispachThreadJob, TolvaxEnumrateDevices, TolvaxSetDestroyBodyByExeciveForce and its
 *   callback type, TolvaxSliderGetJointPosit, TolvaxSliderGetJointVeloc, the Posit and Veloc
 *   corkscrew calls, and the trailing "___" of TolvaxBodySetMassMatrix___ and
 *   TolvaxBodySetCentreOfMass___ are the exported names and stay as they are. */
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
/* Asked before each island of awake bodies is solved, with an island handle for TolvaxIslandGetBody
 * and the island's body count; 0 leaves the island's bodies untouched for this step. */
typedef int (*TolvaxIslandUpdate)(const TolvaxWorld* world, const void* islandHandle, int bodyCount);
/* One body of a body query. */
typedef void (*TolvaxBodyIterator)(const TolvaxBody* body, void* userData);
/* Events a world keeps for its host: a body destroyed by an excessive force on a joint, and a body
 * that left the world. Stored only: no engine operation raises either yet. */
typedef void (*TolvaxDestroyBodyByExeciveForceCallback)(const TolvaxBody* body, const TolvaxJoint* joint);
typedef void (*TolvaxBodyLeaveWorld)(const TolvaxBody* body);
/* World ray casts: the filter gets each hit closer than the current clip (body, world normal, the
 * hit shape's id, user data, hit fraction) and returns the new clip: the fraction keeps the
 * closest hit, 1 or more sees every hit, 0 stops. The prefilter (may be null) returns 0 to skip a
 * body's collision; the convex cast's prefilter gets the body's collision too. */
typedef float (*TolvaxWorldRayFilterCallback)(const TolvaxBody* body, const float* hitNormal, int collisionId, void* userData,
                                              float intersectParam);
typedef unsigned (*TolvaxWorldRayPrefilterCallback)(const TolvaxBody* body, const TolvaxCollision* collision, void* userData);
/* Material pair callbacks. The box-overlap callback runs when the boxes of two bodies of the pair
 * overlap (0 ignores the pair for this step); the contact callback runs after a contact's points
 * were refreshed, on the worker that made them. */
typedef int (*TolvaxMaterialBoxOverlapCallback)(const TolvaxMaterial* material, const TolvaxBody* body0, const TolvaxBody* body1,
                                                int threadIndex);
typedef void (*TolvaxMaterialContactCallback)(const TolvaxJoint* contact, float timestep, int threadIndex);
/* Host streams: a write sends size bytes from buffer; a read fills buffer with size bytes. A read
 * cannot report the end of data, so readers bound what they read themselves. */
typedef void (*TolvaxSerializeCallback)(void* serializeHandle, const void* buffer, int size);
typedef void (*TolvaxDeserializeCallback)(void* serializeHandle, void* buffer, int size);
typedef float (*TolvaxCollisionTreeRayCastCallback)(const TolvaxBody* body, const TolvaxCollision* treeCollision, float interception,
                                                    const float* normal, int faceId, void* userData);
typedef void (*TolvaxCollisionTreeDebugCallback)(const TolvaxBody* bodyWithTreeCollision, const TolvaxBody* body, int faceId,
                                                 int vertexCount, const float* faceVertex, int vertexStrideInBytes);
/* Collision queries: one surface polygon of vertexCount packed (x, y, z) triples. */
typedef void (*TolvaxCollisionIterator)(void* userData, int vertexCount, const float* faceArray, int faceId);
/* Body callbacks. The force callback runs in each step's force wave, the transform callback after
 * the body moved, the destructor callback once, before the body is destroyed. */
typedef void (*TolvaxApplyForceAndTorqueCallback)(const TolvaxBody* body, float timestep, int threadIndex);
typedef void (*TolvaxSetTransformCallback)(const TolvaxBody* body, const float* matrix, int threadIndex);
typedef void (*TolvaxBodyDestructorCallback)(const TolvaxBody* body);
/* Buoyancy: writes the fluid plane (normal x, y, z, offset) for the shape at globalMatrix; 0 for no fluid. */
typedef int (*TolvaxGetBuoyancyPlane)(int collisionId, void* context, const float* globalMatrix, float* globalPlane);
/* Joint callbacks (records in the joints section). The destructor runs once, before the joint is
 * destroyed. The ball, motor, submit and feedback callbacks run inside the step, on the thread
 * solving the joint's island. A motor callback fills its record(s): a hinge or slider callback
 * returns non-zero to add its motor row; a corkscrew or universal callback gets two records back
 * to back and returns a mask, bit 0 for the first motor row and bit 1 for the second. */
typedef struct TolvaxJointMotorDesc TolvaxJointMotorDesc;
typedef struct TolvaxJointInfoRecord TolvaxJointInfoRecord;
typedef void (*TolvaxJointDestructorCallback)(const TolvaxJoint* joint);
typedef void (*TolvaxJointFeedbackCallback)(const TolvaxJoint* joint, float timestep, int threadIndex);
typedef void (*TolvaxJointIterator)(const TolvaxJoint* joint, void* userData);
typedef void (*TolvaxBallCallback)(const TolvaxJoint* ball, float timestep);
typedef unsigned (*TolvaxHingeCallback)(const TolvaxJoint* hinge, TolvaxJointMotorDesc* desc);
typedef unsigned (*TolvaxSliderCallback)(const TolvaxJoint* slider, TolvaxJointMotorDesc* desc);
typedef unsigned (*TolvaxCorkscrewCallback)(const TolvaxJoint* corkscrew, TolvaxJointMotorDesc* descs);
typedef unsigned (*TolvaxUniversalCallback)(const TolvaxJoint* universal, TolvaxJointMotorDesc* descs);
/* A user joint's rows for this step, added with the TolvaxUserJoint row calls; its info callback
 * completes the record TolvaxJointGetInfo hands back. */
typedef void (*TolvaxUserJointSubmitCallback)(const TolvaxJoint* userJoint, float timestep, int threadIndex);
typedef void (*TolvaxUserJointInfoCallback)(const TolvaxJoint* userJoint, TolvaxJointInfoRecord* info);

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
/* Calls the world destructor callback, then destroys every body, joint and material of the world
 * and frees all the memory it allocated: collision handles the host still holds die with it.
 * During an asynchronous update it first waits for that step to end. */
TOLVAX_API void TolvaxDestroy(const TolvaxWorld* world);
/* Runs one step on the world's update thread and returns when it is done. The step is clamped to
 * [0.001, 1/60] seconds, so a longer frame simulates only 1/60 s of its time; a non-finite step
 * runs nothing. Bodies and joints whose destruction a
 * callback asked for during the step are destroyed before the call returns (joints first). */
TOLVAX_API void TolvaxUpdate(const TolvaxWorld* world, float timestep);
/* Hands one clamped step to the world's trigger thread and returns at once, after any earlier step
 * has ended; the world counts as updating from this call until its step has ended (see
 * TolvaxWaitForUpdateToFinish). Destructions deferred during the earlier step are carried out first;
 * those deferred during this step wait for the start of the next update, even once it has ended.
 * Until the step has ended, the host's threads may destroy bodies and joints (deferred as above)
 * and take the world's critical section; anything else (reading bodies, creating or changing
 * bodies, joints, shapes or materials) waits for TolvaxWaitForUpdateToFinish, as the step moves
 * the bodies and allocates from the world's memory meanwhile. */
TOLVAX_API void TolvaxUpdateAsync(const TolvaxWorld* world, float timestep);
/* Returns when no step of the world is pending or running. */
TOLVAX_API void TolvaxWaitForUpdateToFinish(const TolvaxWorld* world);
/* Stores 1 / rate, rate clamped to [59.999996, 999.99994], as the world's maximum step. Nothing reads
 * it yet: the step clamp above decides alone. */
TOLVAX_API void TolvaxSetMinimumFrameRate(const TolvaxWorld* world, float frameRate);
/* Destroys every body of the world with its joints and contacts, after any running step. */
TOLVAX_API void TolvaxDestroyAllBodies(const TolvaxWorld* world);
/* Destroys the joint at once between steps; asked for while a step is pending or running, it is
 * destroyed once, after that step (before any body destroyed there): before TolvaxUpdate returns,
 * or when the next update starts after TolvaxUpdateAsync. */
TOLVAX_API void TolvaxDestroyJoint(const TolvaxWorld* world, const TolvaxJoint* joint);
/* Destroys every contact, rebuilds the broad phase and orders the bodies static first, each group by
 * id, so that a simulation replayed from here repeats itself. Waits for a running step. */
TOLVAX_API void TolvaxInvalidateCache(const TolvaxWorld* world);
/* Refused calls: made from a callback inside a step (a listener, or any callback the step runs on
 * the update thread or a worker), TolvaxUpdate, TolvaxUpdateAsync, TolvaxDestroy and
 * TolvaxDestroyAllBodies return without effect, and TolvaxWaitForUpdateToFinish returns at once,
 * since each would wait for the step calling it. */

/* Called with the world at the start of TolvaxDestroy, while the world is still whole. */
TOLVAX_API void TolvaxWorldSetDestructorCallback(const TolvaxWorld* world, TolvaxWorldDestructorCallback callback);
TOLVAX_API TolvaxWorldDestructorCallback TolvaxWorldGetDestructorCallback(const TolvaxWorld* world);

/* ---- world: threads, settings, listeners ------------------------------------------------ */

/* Worker threads: a count of 1 or less means none (jobs then run on the calling thread), at most 16.
 * From the host's threads, thread and job calls made while a step runs wait for it to end. From a
 * callback inside a step, TolvaxSetThreadsCount is refused, and jobs and syncs do not wait: a job
 * joins the running wave (without workers it runs at once) and a sync runs what is queued. */
TOLVAX_API void TolvaxSetThreadsCount(const TolvaxWorld* world, int threads);
TOLVAX_API int TolvaxGetThreadsCount(const TolvaxWorld* world);
TOLVAX_API int TolvaxGetMaxThreadsCount(const TolvaxWorld* world);
/* Queues a host job on the worker pool; it has run when TolvaxSyncThreadJobs returns (a step's
 * barrier may run it earlier). Without workers it runs before this call returns. */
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
/* Solver model: 0 exact, n > 0 iterative with min(2 (n + 3), 64) passes per sub-step (fewer once
 * converged); negative values store 0. */
TOLVAX_API void TolvaxSetSolverModel(const TolvaxWorld* world, int model);
/* Stored and kept only: no friction model other than the default exists. */
TOLVAX_API void TolvaxSetFrictionModel(const TolvaxWorld* world, int model);
/* Parallel solving, stored as 0 or 1: when on, the islands with joints or contacts are solved
 * together as one problem on all worker threads, with min(2 (model + 3), 64) passes and no early exit.
 * Islands with world-attached joints under a non-zero solver model, continuous-collision islands
 * and islands asking for the exact solver keep their own solvers. Results do not depend on the
 * worker count. */
TOLVAX_API void TolvaxSetMultiThreadSolverOnSingleIsland(const TolvaxWorld* world, int mode);
TOLVAX_API int TolvaxGetMultiThreadSolverOnSingleIsland(const TolvaxWorld* world);
TOLVAX_API void TolvaxSetIslandUpdateEvent(const TolvaxWorld* world, TolvaxIslandUpdate islandUpdate);
/* Accepted and ignored: bodies are never destroyed by excessive force, and the world has no
 * edge for a body to leave through, so neither callback is ever called or kept. */
TOLVAX_API void TolvaxSetDestroyBodyByExeciveForce(const TolvaxWorld* world, TolvaxDestroyBodyByExeciveForceCallback callback);
TOLVAX_API void TolvaxSetBodyLeaveWorldEvent(const TolvaxWorld* world, TolvaxBodyLeaveWorld callback);
/* Inside the island-update event: the island's body at index, null outside [0, body count); its box. */
TOLVAX_API TolvaxBody* TolvaxIslandGetBody(const void* island, int bodyIndex);
TOLVAX_API void TolvaxIslandGetBodyAABB(const void* island, int bodyIndex, float* p0, float* p1);

/* Bodies in the world's order: static ones first, newest first, then movable ones in the order
 * they became movable. Setting a mass while walking moves bodies within the order. */
TOLVAX_API TolvaxBody* TolvaxWorldGetFirstBody(const TolvaxWorld* world);
TOLVAX_API TolvaxBody* TolvaxWorldGetNextBody(const TolvaxWorld* world, const TolvaxBody* curBody);
TOLVAX_API int TolvaxWorldGetBodyCount(const TolvaxWorld* world);

/* Body arrays as one stream, through the host's write and read callbacks. The bodies' shapes are
 * written once each; each body record carries the host's own data, which the per-body callback
 * writes with the write callback it is handed (and its counterpart reads back with the read
 * callback). Reading adds the stream's bodies to the world, awake and taking part at once, and
 * hands each to the per-body callback once its record and collision have been read; it returns
 * the number of bodies added, and stops at the first part of the stream that does not read back
 * (the bodies added before it stay). A deformable body's record is not read back.
 * TolvaxSerializeToFile writes every body of the world to the file, with a tag as each body's
 * host data; 0 when the file cannot be written. Outside a step. */
typedef void (*TolvaxOnBodySerialization)(const TolvaxBody* body, TolvaxSerializeCallback serializeFunction, void* serializeHandle);
typedef void (*TolvaxOnBodyDeserialization)(const TolvaxBody* body, TolvaxDeserializeCallback deserializeFunction,
                                             void* serializeHandle);
TOLVAX_API void TolvaxSerializeBodyArray(const TolvaxWorld* world, const TolvaxBody* const* bodies, int count,
                                         TolvaxOnBodySerialization bodyCallback, TolvaxSerializeCallback serializeFunction,
                                         void* serializeHandle);
TOLVAX_API int TolvaxDeserializeBodyArray(const TolvaxWorld* world, TolvaxOnBodyDeserialization bodyCallback,
                                          TolvaxDeserializeCallback deserializeFunction, void* serializeHandle);
TOLVAX_API int TolvaxSerializeToFile(const TolvaxWorld* world, const char* fileName);
/* Joints and contacts together. */
TOLVAX_API int TolvaxWorldGetConstraintCount(const TolvaxWorld* world);
/* Every body whose box overlaps the box (p0, p1), between steps. */
TOLVAX_API void TolvaxWorldForEachBodyInAABBDo(const TolvaxWorld* world, const float* p0, const float* p1,
                                               TolvaxBodyIterator callback, void* userData);
/* One contact of a convex cast: 64 bytes. Words marked unused are left as the host had them. */
typedef struct TolvaxWorldConvexCastReturnInfo
{
    float point[4];          /* x, y, z; the fourth unused */
    float normal[4];         /* from the cast shape toward the hit body; the fourth unused */
    float unused[4];
    float penetration;
    int contactId;           /* always 0 */
    const TolvaxBody* hitBody;
} TolvaxWorldConvexCastReturnInfo;
/* The segment p0-p1 through the world's bodies, on the caller's thread between steps; hits reach
 * the filter in no particular order. Nothing without a filter, or for a segment no longer than 1e-4. */
TOLVAX_API void TolvaxWorldRayCast(const TolvaxWorld* world, const float* p0, const float* p1, TolvaxWorldRayFilterCallback filter,
                                   void* userData, TolvaxWorldRayPrefilterCallback prefilter);
/* Sweeps the convex collision placed by matrix, without rotation, until its position reaches
 * target; writes the contacts at the earliest time of impact (at most maxContactsCount, all with
 * the body met first) and returns their count. hitParam receives that time in [0, 1], or 1.2 for
 * no hit. threadIndex must lie in [0, 16) and not be one a running step uses; another index, or a
 * collision that is not convex, gives 0. Bodies of static meshes are not swept against; compounds
 * and scenes are, through their convex children. */
TOLVAX_API int TolvaxWorldConvexCast(const TolvaxWorld* world, const float* matrix, const float* target, const TolvaxCollision* shape,
                                     float* hitParam, void* userData, TolvaxWorldRayPrefilterCallback prefilter,
                                     TolvaxWorldConvexCastReturnInfo* info, int maxContactsCount, int threadIndex);

/* ---- materials and contacts ------------------------------------------------------------- */

/* Material groups are small integers, 0 to count - 1; each unordered pair of groups has one
 * material record with its defaults and callbacks. A new world has the default group 0 and its
 * pair. Pair functions given a group id that does not exist do nothing (getters give 0). */
TOLVAX_API int TolvaxMaterialGetDefaultGroupID(const TolvaxWorld* world);
/* A new group id n with pairs (0, n) ... (n, n); -1 when 65536 groups exist or memory runs out. */
TOLVAX_API int TolvaxMaterialCreateGroupID(const TolvaxWorld* world);
/* Removes every pair and makes the default group again. */
TOLVAX_API void TolvaxMaterialDestroyAllGroupID(const TolvaxWorld* world);
TOLVAX_API void TolvaxMaterialSetDefaultCollidable(const TolvaxWorld* world, int id0, int id1, int state);
/* Apart shapes closer than this still make contacts; clamped to [0, 1/256]. */
TOLVAX_API void TolvaxMaterialSetSurfaceThickness(const TolvaxWorld* world, int id0, int id1, float thickness);
/* Signs are dropped. A static coefficient below 0.01 turns friction off and keeps the
 * coefficients; any other turns it on with kinetic clamped to [0.01, 2] and static to
 * max(kinetic, static) up to 2. */
TOLVAX_API void TolvaxMaterialSetDefaultFriction(const TolvaxWorld* world, int id0, int id1, float staticFriction,
                                                 float kineticFriction);
/* Clamped to [0.01, 2]. A point closing faster than 1 m/s parts at the elasticity times that speed
 * (or at its penetration recovery, when faster); slower points only stop. */
TOLVAX_API void TolvaxMaterialSetDefaultElasticity(const TolvaxWorld* world, int id0, int id1, float elasticCoef);
/* Clamped to [0.01, 1]. */
TOLVAX_API void TolvaxMaterialSetDefaultSoftness(const TolvaxWorld* world, int id0, int id1, float softnessCoef);
TOLVAX_API void TolvaxMaterialSetCollisionCallback(const TolvaxWorld* world, int id0, int id1, void* userData,
                                                   TolvaxMaterialBoxOverlapCallback aabbOverlap,
                                                   TolvaxMaterialContactCallback contactProcess);
TOLVAX_API void* TolvaxMaterialGetUserData(const TolvaxWorld* world, int id0, int id1);
/* The pair records in key order (id0 + (id1 << 16) with id0 <= id1); next gives null after the last
 * and for a record that is not a pair of the world, such as a contact's material. */
TOLVAX_API TolvaxMaterial* TolvaxWorldGetFirstMaterial(const TolvaxWorld* world);
TOLVAX_API TolvaxMaterial* TolvaxWorldGetNextMaterial(const TolvaxWorld* world, const TolvaxMaterial* material);

/* Contact points, inside a contact callback. A contact joint's points are void* handles; each
 * carries its own material, copied from the pair at every step, so an edit lasts for that step.
 * Body 0 and body 1 are the point's two bodies; values seen from body 1 are negated. */
TOLVAX_API void* TolvaxMaterialGetMaterialPairUserData(const TolvaxMaterial* material);
TOLVAX_API unsigned TolvaxMaterialGetContactFaceAttribute(const TolvaxMaterial* material);
/* normal . (v1 - v0) with each body's velocity at the point. */
TOLVAX_API float TolvaxMaterialGetContactNormalSpeed(const TolvaxMaterial* material);
/* -(tangent . (v1 - v0)): tangent 0 for index 0, tangent 1 otherwise. */
TOLVAX_API float TolvaxMaterialGetContactTangentSpeed(const TolvaxMaterial* material, int index);
TOLVAX_API void TolvaxMaterialGetContactPositionAndNormal(const TolvaxMaterial* material, const TolvaxBody* body, float* position,
                                                          float* normal);
/* After the solve: the rows' forces along the normal and both tangents. */
TOLVAX_API void TolvaxMaterialGetContactForce(const TolvaxMaterial* material, const TolvaxBody* body, float* force);
TOLVAX_API void TolvaxMaterialGetContactTangentDirections(const TolvaxMaterial* material, const TolvaxBody* body, float* dir0,
                                                          float* dir1);
TOLVAX_API TolvaxCollision* TolvaxMaterialGetBodyCollidingShape(const TolvaxMaterial* material, const TolvaxBody* body);
/* Clamped to [0.01, 0.7]. */
TOLVAX_API void TolvaxMaterialSetContactSoftness(const TolvaxMaterial* material, float softness);
/* Clamped to [0.01, 2]. */
TOLVAX_API void TolvaxMaterialSetContactElasticity(const TolvaxMaterial* material, float restitution);
TOLVAX_API void TolvaxMaterialSetContactFrictionState(const TolvaxMaterial* material, int state, int index);
/* Static max(static, kinetic) and kinetic, each clamped to [0.01, 2]. */
TOLVAX_API void TolvaxMaterialSetContactFrictionCoef(const TolvaxMaterial* material, float staticFrictionCoef,
                                                     float kineticFrictionCoef, int index);
TOLVAX_API void TolvaxMaterialSetContactNormalAcceleration(const TolvaxMaterial* material, float accel);
TOLVAX_API void TolvaxMaterialSetContactTangentAcceleration(const TolvaxMaterial* material, float accel, int index);
/* The direction (turned to the side of the current normal) becomes the normal; the tangents are
 * rebuilt with tangent 1 = normal x tangent 0. */
TOLVAX_API void TolvaxMaterialSetContactNormalDirection(const TolvaxMaterial* material, const float* directionVector);
/* Tangent 1 becomes normal x direction, tangent 0 = tangent 1 x normal; nothing for a direction
 * along the normal. */
TOLVAX_API void TolvaxMaterialContactRotateTangentDirections(const TolvaxMaterial* material, const float* directionVector);

/* A body's joints (contacts excepted) and its contacts that take part in this step. */
TOLVAX_API TolvaxJoint* TolvaxBodyGetFirstJoint(const TolvaxBody* body);
TOLVAX_API TolvaxJoint* TolvaxBodyGetNextJoint(const TolvaxBody* body, const TolvaxJoint* joint);
TOLVAX_API TolvaxJoint* TolvaxBodyGetFirstContactJoint(const TolvaxBody* body);
TOLVAX_API TolvaxJoint* TolvaxBodyGetNextContactJoint(const TolvaxBody* body, const TolvaxJoint* contactJoint);
/* 0 for a joint that is not a contact. */
TOLVAX_API int TolvaxContactJointGetContactCount(const TolvaxJoint* contactJoint);
TOLVAX_API void* TolvaxContactJointGetFirstContact(const TolvaxJoint* contactJoint);
TOLVAX_API void* TolvaxContactJointGetNextContact(const TolvaxJoint* contactJoint, void* contact);
/* Deletes one point of the contact under the world lock (so not while the caller holds
 * TolvaxWorldCriticalSectionLock); a point of another contact is left alone. */
TOLVAX_API void TolvaxContactJointRemoveContact(const TolvaxJoint* contactJoint, void* contact);
TOLVAX_API TolvaxMaterial* TolvaxContactGetMaterial(const void* contact);

/* ---- collision shapes ------------------------------------------------------------------- */

/* What TolvaxCollisionGetInfo reports: the collision's offset matrix and user id, its type id, and
 * the shape's parameters from byte 72 (a box: its three sizes as floats). */
typedef struct TolvaxCollisionInfoRecord
{
    float offsetMatrix[16];
    int collisionType;
    int userId;
    union
    {
        float floats[64];
        int ints[64];
        void* pointers[32];
    } parameters;
} TolvaxCollisionInfoRecord;

/* Shapes come from the world's shape cache: equal shapes (same type, parameters equal to 1/1024)
 * are shared. Every creator returns a new collision handle, or null when it cannot be made;
 * release each with TolvaxDestroyCollision. offsetMatrix may be null for the identity; a size
 * that is not finite, or an offset matrix that is not finite or not a rotation (orthonormal,
 * right-handed, within 1e-3) with a position, gives null. Sizes are taken as absolute values and
 * sizes below 0.01 are raised to 0.01.
 * Destroying a world frees everything it allocated, the shapes and collision handles the host
 * still holds included: such handles are dead once their world is gone and must not be used or
 * destroyed. */
TOLVAX_API TolvaxCollision* TolvaxCreateNull(const TolvaxWorld* world);
/* The box of full sizes dx, dy, dz along the offset frame's axes, centred on its origin. */
TOLVAX_API TolvaxCollision* TolvaxCreateBox(const TolvaxWorld* world, float dx, float dy, float dz, int shapeID,
                                            const float* offsetMatrix);
/* The sphere of radius |radius| about the offset frame's origin. */
TOLVAX_API TolvaxCollision* TolvaxCreateSphere(const TolvaxWorld* world, float radius, int shapeID, const float* offsetMatrix);
/* The round shapes have their axis along the offset frame's x axis, centred on its origin.
 * Capsule: the segment of length |height| swept by a sphere of |radius| (total length height +
 * 2 radius); info record from byte 72: radius, height. */
TOLVAX_API TolvaxCollision* TolvaxCreateCapsule(const TolvaxWorld* world, float radius, float height, int shapeID,
                                                const float* offsetMatrix);
/* The hull of a sphere of |radius0| at x = +height/2 and one of |radius1| at x = -height/2;
 * info record from byte 72: radius0, radius1, height. */
TOLVAX_API TolvaxCollision* TolvaxCreateTaperedCapsule(const TolvaxWorld* world, float radius0, float radius1, float height,
                                                       int shapeID, const float* offsetMatrix);
/* Info record from byte 72: radius, height. */
TOLVAX_API TolvaxCollision* TolvaxCreateCylinder(const TolvaxWorld* world, float radius, float height, int shapeID,
                                                 const float* offsetMatrix);
/* The frustum with radius0 at x = +height/2 and radius1 at x = -height/2; info record from byte
 * 72: radius0, radius1, height. */
TOLVAX_API TolvaxCollision* TolvaxCreateTaperedCylinder(const TolvaxWorld* world, float radius0, float radius1, float height,
                                                        int shapeID, const float* offsetMatrix);
/* The circle of |radius| swept by a sphere of height/2: a wheel of outer radius radius + height/2
 * and thickness height; info record from byte 72: radius, height. */
TOLVAX_API TolvaxCollision* TolvaxCreateChamferCylinder(const TolvaxWorld* world, float radius, float height, int shapeID,
                                                        const float* offsetMatrix);
/* Base of |radius| at x = -height/2, apex at x = +height/2; info record from byte 72: radius, height. */
TOLVAX_API TolvaxCollision* TolvaxCreateCone(const TolvaxWorld* world, float radius, float height, int shapeID,
                                             const float* offsetMatrix);
/* Tree collision: a static polygon mesh for static bodies. Create it empty, then BeginBuild,
 * AddFace (3 to 256 vertices, x, y, z floats strideInBytes apart, wound counter-clockwise seen
 * from the side bodies rest on) any number of times, and EndBuild; optimize merges coplanar faces
 * of one attribute. Calls without a BeginBuild are ignored. Info record from byte 72: vertex
 * count, 3 x the triangle count. Ray casts report the face attribute as the attribute. Bodies
 * slide over the edges between faces without catching: a contact at an edge leans no further
 * than the neighbouring face's normal across a convex fold, and not at all across a flat or
 * concave edge (height fields do the same). */
TOLVAX_API TolvaxCollision* TolvaxCreateTreeCollision(const TolvaxWorld* world, int shapeID);
TOLVAX_API void TolvaxTreeCollisionBeginBuild(const TolvaxCollision* treeCollision);
TOLVAX_API void TolvaxTreeCollisionAddFace(const TolvaxCollision* treeCollision, int vertexCount, const float* vertexPtr,
                                           int strideInBytes, int faceAttribute);
TOLVAX_API void TolvaxTreeCollisionEndBuild(const TolvaxCollision* treeCollision, int optimize);
/* A tree collision of the mesh's closed faces, unoptimised; each face's attribute is the material
 * of its first corner. Faces above 256 corners are cut into triangles first. */
TOLVAX_API TolvaxCollision* TolvaxCreateTreeCollisionFromMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, int shapeID);
/* Asked for every face a ray cast meets, with the body and its collision (null when the cast has
 * none), the hit parameter, the face normal in global space and the face attribute; it returns
 * the parameter the cast may still reach (0 ends it). */
TOLVAX_API void TolvaxTreeCollisionSetUserRayCastCallback(const TolvaxCollision* treeCollision,
                                                          TolvaxCollisionTreeRayCastCallback rayHitCallback);
/* Compound collision: convex collisions placed by their own offset matrices and moving as one
 * body. AddSubCollision keeps a copy of the convex collision (the host's handle stays the host's)
 * and returns its node, or null; nodes are handles into the compound, valid until removed, and
 * their indices only grow, so an index never names two children. Call EndAddRemove after a
 * series of edits: it rebalances the tree and updates the mass properties (none once empty).
 * The Remove functions remove convex children only. A body, and every copy of the collision,
 * holds a compound of its own: edit a body's through TolvaxBodyGetCollision. The instance's
 * scale stretches the children's placement too (exactly under a uniform scale). Info record
 * from byte 72: the child count. Each Scene function does what its Compound twin does. */
TOLVAX_API TolvaxCollision* TolvaxCreateCompoundCollision(const TolvaxWorld* world, int shapeID);
/* A compound of one convex hull (tolerance 0.01, shape id subShapeID) per connected piece of the
 * mesh, in the order TolvaxMeshCreateFirstSingleSegment gives them; a flat piece becomes a thin
 * plate and a piece TolvaxCreateConvexHull refuses is left out. The third argument is not read. */
TOLVAX_API TolvaxCollision* TolvaxCreateCompoundCollisionFromMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, float reserved,
                                                                  int shapeID, int subShapeID);
TOLVAX_API void TolvaxCompoundCollisionBeginAddRemove(const TolvaxCollision* compoundCollision);
TOLVAX_API void TolvaxSceneCollisionBeginAddRemove(const TolvaxCollision* sceneCollision);
TOLVAX_API void* TolvaxCompoundCollisionAddSubCollision(const TolvaxCollision* compoundCollision, const TolvaxCollision* convexCollision);
TOLVAX_API void TolvaxCompoundCollisionRemoveSubCollision(const TolvaxCollision* compoundCollision, const void* collisionNode);
TOLVAX_API void TolvaxCompoundCollisionRemoveSubCollisionByIndex(const TolvaxCollision* compoundCollision, int nodeIndex);
TOLVAX_API void TolvaxCompoundCollisionSetSubCollisionMatrix(const TolvaxCollision* compoundCollision, const void* collisionNode,
                                                             const float* matrix);
TOLVAX_API void TolvaxSceneCollisionSetSubCollisionMatrix(const TolvaxCollision* sceneCollision, const void* collisionNode,
                                                          const float* matrix);
TOLVAX_API void TolvaxCompoundCollisionEndAddRemove(const TolvaxCollision* compoundCollision);
TOLVAX_API void TolvaxSceneCollisionEndAddRemove(const TolvaxCollision* sceneCollision);
TOLVAX_API void* TolvaxCompoundCollisionGetFirstNode(const TolvaxCollision* compoundCollision);
TOLVAX_API void* TolvaxSceneCollisionGetFirstNode(const TolvaxCollision* sceneCollision);
TOLVAX_API void* TolvaxCompoundCollisionGetNextNode(const TolvaxCollision* compoundCollision, const void* collisionNode);
TOLVAX_API void* TolvaxSceneCollisionGetNextNode(const TolvaxCollision* sceneCollision, const void* collisionNode);
/* The node of an index, or null; the index of a node, or -1. */
TOLVAX_API void* TolvaxCompoundCollisionGetNodeByIndex(const TolvaxCollision* compoundCollision, int index);
TOLVAX_API int TolvaxCompoundCollisionGetNodeIndex(const TolvaxCollision* compoundCollision, const void* collisionNode);
/* The compound's own copy of the node's collision; it stays the compound's (do not destroy it). */
TOLVAX_API TolvaxCollision* TolvaxCompoundCollisionGetCollisionFromNode(const TolvaxCollision* compoundCollision,
                                                                         const void* collisionNode);
TOLVAX_API TolvaxCollision* TolvaxSceneCollisionGetCollisionFromNode(const TolvaxCollision* sceneCollision, const void* collisionNode);
/* Scene collision: static level geometry made of placed collisions of any kind but compounds and
 * scenes (convex shapes, tree collisions, height fields, user meshes). A body given a scene is
 * static; convex and compound bodies collide with every child they touch. */
TOLVAX_API TolvaxCollision* TolvaxCreateSceneCollision(const TolvaxWorld* world, int shapeID);
/* Adds a copy of the collision; null unless the first collision is a scene and the second no
 * compound or scene. */
TOLVAX_API void* TolvaxSceneCollisionAddSubCollision(const TolvaxCollision* sceneCollision, const TolvaxCollision* collision);
/* Called with every face a static mesh hands the contact search, in global space. */
TOLVAX_API void TolvaxStaticCollisionSetDebugCallback(const TolvaxCollision* staticCollision,
                                                      TolvaxCollisionTreeDebugCallback userCallback);
/* The attribute of the face whose indexCount vertex indices start at faceIndexArray, a face
 * record of the tree's own index array; 0 (and nothing written) for any other pointer. */
TOLVAX_API int TolvaxTreeCollisionGetFaceAtribute(const TolvaxCollision* treeCollision, const int* faceIndexArray, int indexCount);
TOLVAX_API void TolvaxTreeCollisionSetFaceAtribute(const TolvaxCollision* treeCollision, int* faceIndexArray, int indexCount,
                                                   int attribute);
/* For a user mesh, its facesInAABB callback's answer; for a height field, nothing (0).
 * The tree's triangles whose faces lie in the box p0-p1, fanned from each face: index triples
 * into the tree's vertex array (x, y, z floats, vertexStrideInBytes apart) and one attribute
 * each (faceAttribute may be null); stops before a face whose triangles would pass maxIndexCount
 * indices. Returns the triangle count. */
TOLVAX_API int TolvaxTreeCollisionGetVertexListIndexListInAABB(const TolvaxCollision* treeCollision, const float* p0, const float* p1,
                                                               const float** vertexArray, int* vertexCount, int* vertexStrideInBytes,
                                                               int* indexList, int maxIndexCount, int* faceAttribute);
/* Height field: a static terrain of width x height elevation samples (at least 2 x 2, at most
 * 4096 x 4096 in all), sample (x, z) at (x * horizontalScale, elevations[z * width + x],
 * z * horizontalScale) of the collision's frame. Each cell is cut into two triangles along the
 * diagonal from sample (x, z) to (x + 1, z + 1) when diagonalMode is not 0, else along the one
 * from (x + 1, z) to (x, z + 1). attributes holds one signed byte per sample slot, cell (x, z)
 * taking attributes[z * width + x] (null: all 0); ray casts report it as the attribute. Both
 * maps are copied. Null for a smaller or larger grid, a null or non-finite elevation map, or a
 * horizontal scale that is not finite and positive. The triangles face up (+y): rays from below
 * pass through. Info record from byte 72: width, height, diagonal mode, horizontal scale,
 * vertical scale (1); from byte 96 the addresses of the field's elevations and attributes. */
TOLVAX_API TolvaxCollision* TolvaxCreateHeightFieldCollision(const TolvaxWorld* world, int width, int height, int diagonalMode,
                                                             const float* elevations, const signed char* attributes,
                                                             float horizontalScale, int shapeID);
/* Called once for the cell a ray cast hits, with the body and its collision (null when the cast
 * has none), the hit parameter, the cell, the normal in global space and the cell's attribute;
 * its result is not used. */
typedef float (*TolvaxHeightFieldRayCastCallback)(const TolvaxBody* body, const TolvaxCollision* heightFieldCollision, float interception,
                                                  int cellX, int cellZ, const float* normal, int attribute, void* userData);
TOLVAX_API void TolvaxHeightFieldSetUserRayCastCallback(const TolvaxCollision* heightField, TolvaxHeightFieldRayCastCallback rayHitCallback);
/* User mesh: a static mesh whose faces and ray hits come from the host's callbacks; the engine
 * keeps only its box (minBox to maxBox, in the collision's frame) and the words below. Every
 * callback may be null: rays then miss, bodies find no faces, streams carry no host data.
 * - collide: runs on the world's workers during a step (and on the caller's thread in pair
 *   queries) with the convex's box in the mesh's frame and, for a fast body in continuous mode,
 *   its motion over the step in sweep (faces along box + t sweep, t from 0 to 1, are wanted;
 *   else sweep is 0); it sets vertex (x, y, z floats,
 *   vertexStrideInBytes apart, a multiple of 4 and at least 12), faceCount, faceIndexCount (the
 *   vertex count of each face, 3 to 28) and faceVertexIndex: per face of n vertices, n vertex
 *   indices, its attribute, the index of its normal in the vertex array, n edge-normal indices
 *   (the neighbour's normal across a convex fold, the face's own normal for a flat or concave
 *   edge: a contact at the edge leans no further) and its size (about its diameter). The arrays are the
 *   host's and must stay valid until the step's contacts are made. At most 2048 faces and 16384
 *   words are taken; faces from the first malformed one on (a size out of range or a negative
 *   index) are dropped.
 * - rayHit: given the segment in the collision's frame, returns the hit parameter and writes
 *   normalOut and attributeOut; only a parameter strictly between 0 and 1 is a hit.
 * - destroy: called once with userData when the last handle to the mesh is gone.
 * - getInfo: kept, never called.
 * - facesInAABB: answers TolvaxTreeCollisionGetVertexListIndexListInAABB on the mesh; its result,
 *   the triangle count, is limited to maxIndexCount / 3.
 * - serialize: writes the host's record through the function given. A stream holding a user mesh
 *   reads back as null: the callbacks cannot be rebuilt from it. */
typedef struct TolvaxUserMeshCollisionCollideDesc
{
    float boxP0[4];
    float boxP1[4];
    float sweep[4];
    int threadNumber;
    int faceCount;
    int vertexStrideInBytes;
    void* userData;
    const TolvaxBody* objBody;
    const TolvaxBody* polySoupBody;
    const TolvaxCollision* objCollision;
    const TolvaxCollision* polySoupCollision;
    const float* vertex;
    const int* faceIndexCount;
    const int* faceVertexIndex;
} TolvaxUserMeshCollisionCollideDesc;
typedef struct TolvaxUserMeshCollisionRayHitDesc
{
    float p0[4];
    float p1[4];
    float normalOut[4];
    int attributeOut;
    void* userData;
    void* callerUserData;
    float matrix[16];    /* the casting body's collision placement, or the identity */
} TolvaxUserMeshCollisionRayHitDesc;
typedef void (*TolvaxUserMeshCollisionCollideCallback)(TolvaxUserMeshCollisionCollideDesc* collideDesc);
typedef float (*TolvaxUserMeshCollisionRayHitCallback)(TolvaxUserMeshCollisionRayHitDesc* rayDesc);
typedef void (*TolvaxUserMeshCollisionDestroyCallback)(void* userData);
typedef void (*TolvaxUserMeshCollisionGetCollisionInfo)(void* userData, TolvaxCollisionInfoRecord* infoRecord);
typedef int (*TolvaxUserMeshCollisionGetFacesInAABB)(void* userData, const float* p0, const float* p1, const float** vertexArray,
                                                     int* vertexCount, int* vertexStrideInBytes, int* indexList, int maxIndexCount,
                                                     int* faceAttribute);
typedef void (*TolvaxUserMeshCollisionSerialize)(void* userData, TolvaxSerializeCallback serializeFunction, void* serializeHandle);
/* Null for a box that is not finite; the corners may come in any order. */
TOLVAX_API TolvaxCollision* TolvaxCreateUserMeshCollision(const TolvaxWorld* world, const float* minBox, const float* maxBox, void* userData,
                                                          TolvaxUserMeshCollisionCollideCallback collideCallback,
                                                          TolvaxUserMeshCollisionRayHitCallback rayHitCallback,
                                                          TolvaxUserMeshCollisionDestroyCallback destroyCallback,
                                                          TolvaxUserMeshCollisionGetCollisionInfo getInfoCallback,
                                                          TolvaxUserMeshCollisionGetFacesInAABB facesInAABBCallback,
                                                          TolvaxUserMeshCollisionSerialize serializeCallback, int shapeID);
/* Does nothing: shapes need no refresh between steps. */
TOLVAX_API void TolvaxCollisionUpdate(const TolvaxWorld* world);
/* The convex hull of count points (x, y, z floats, strideInBytes apart), its coplanar triangles
 * merged into polygonal faces; points within tolerance (clamped to [0, 0.125]) times the cloud's
 * size of the hull may be left out. A flat cloud, three points included, is thickened to 0.1
 * across its plane. Null for fewer than 3 points, collinear ones or a non-finite coordinate. Hulls keep at most 343 vertices. The info record holds,
 * from byte 72: vertex count, vertex stride in bytes (16), face count, the vertex array's address. */
TOLVAX_API TolvaxCollision* TolvaxCreateConvexHull(const TolvaxWorld* world, int count, const float* vertexCloud, int strideInBytes,
                                                   float tolerance, int shapeID, const float* offsetMatrix);
/* The convex hull of the vertices the mesh's faces use, as TolvaxCreateConvexHull builds it; the
 * hull is built about the centre of their box and the collision's matrix places it back where the
 * mesh was. Null for fewer than 4 vertices or vertices TolvaxCreateConvexHull refuses. */
TOLVAX_API TolvaxCollision* TolvaxCreateConvexHullFromMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, float tolerance, int shapeID);
/* Writes the vertex indices of one face of a convex hull and returns their count; 0 for a face
 * index out of range or a collision that is not a convex hull. */
TOLVAX_API int TolvaxConvexHullGetFaceIndices(const TolvaxCollision* convexHullCollision, int face, int* faceIndices);
/* A new handle copied from the collision, sharing its shape. */
TOLVAX_API TolvaxCollision* TolvaxCollisionCreateInstance(const TolvaxCollision* collision);
/* Drops one reference to the handle; the last one destroys it and releases its shape. */
TOLVAX_API void TolvaxDestroyCollision(const TolvaxCollision* collision);
/* Writes the collision with its shape; reading it back shares an equal shape the world already
 * holds. A refused or truncated stream reads back as null. */
TOLVAX_API void TolvaxCollisionSerialize(const TolvaxWorld* world, const TolvaxCollision* collision,
                                         TolvaxSerializeCallback serializeFunction, void* serializeHandle);
TOLVAX_API TolvaxCollision* TolvaxCreateCollisionFromSerialization(const TolvaxWorld* world,
                                                                   TolvaxDeserializeCallback deserializeFunction,
                                                                   void* serializeHandle);

/* Type id: 0 sphere, 1 capsule, 2 chamfer cylinder, 3 tapered capsule, 4 cylinder, 5 tapered
 * cylinder, 6 box, 7 cone, 8 convex hull, 9 null, 10 compound, 11 tree, 12 height field,
 * 13 deformable mesh, 14 user mesh, 15 scene. */
TOLVAX_API int TolvaxCollisionGetType(const TolvaxCollision* collision);
TOLVAX_API void TolvaxCollisionSetUserID(const TolvaxCollision* collision, int id);
TOLVAX_API int TolvaxCollisionGetUserID(const TolvaxCollision* collision);
TOLVAX_API void TolvaxCollisionSetUserData(const TolvaxCollision* collision, void* userData);
TOLVAX_API void* TolvaxCollisionGetUserData(const TolvaxCollision* collision);
/* The offset matrix of the collision in its owner; the last column is taken as (0, 0, 0, 1). */
TOLVAX_API void TolvaxCollisionSetMatrix(const TolvaxCollision* collision, const float* matrix);
TOLVAX_API void TolvaxCollisionGetMatrix(const TolvaxCollision* collision, float* matrix);
/* Signs are dropped, zeros raised to 1e-4; components within 1/1000 of each other read back equal. */
TOLVAX_API void TolvaxCollisionSetScale(const TolvaxCollision* collision, float scaleX, float scaleY, float scaleZ);
TOLVAX_API void TolvaxCollisionGetScale(const TolvaxCollision* collision, float* scaleX, float* scaleY, float* scaleZ);
TOLVAX_API int TolvaxCollisionIsTriggerVolume(const TolvaxCollision* collision);
TOLVAX_API void TolvaxCollisionSetAsTriggerVolume(const TolvaxCollision* collision, int state);
TOLVAX_API void TolvaxCollisionGetInfo(const TolvaxCollision* collision, TolvaxCollisionInfoRecord* info);

/* Pair queries on two convex collisions placed by offset matrix x the given matrix; threadIndex is
 * the calling host thread's slot, 0 to 15 (any other value gives 0). Normals are unit and point
 * from A toward B. ClosestPoint gives 1 with the closest points of apart shapes, 0 when they
 * overlap or either is not convex. PointDistance is ClosestPoint against the point: contact
 * receives the nearest point of the collision (the point itself when it returns 0). Collide writes
 * at most min(maxSize, 128) points: 3 floats of contacts and normals, 1 of penetration and 1
 * attribute each, and returns their count (0 for maxSize 0 or less). attribute may be null. */
TOLVAX_API int TolvaxCollisionClosestPoint(const TolvaxWorld* world, const TolvaxCollision* collisionA, const float* matrixA,
                                           const TolvaxCollision* collisionB, const float* matrixB, float* contactA,
                                           float* contactB, float* normalAB, int threadIndex);
TOLVAX_API int TolvaxCollisionPointDistance(const TolvaxWorld* world, const float* point, const TolvaxCollision* collision,
                                            const float* matrix, float* contact, float* normal, int threadIndex);
TOLVAX_API int TolvaxCollisionCollide(const TolvaxWorld* world, int maxSize, const TolvaxCollision* collisionA,
                                      const float* matrixA, const TolvaxCollision* collisionB, const float* matrixB,
                                      float* contacts, float* normals, float* penetration, long long* attribute,
                                      int threadIndex);
/* Collide for A and B moving with the velocities and omegas over timestep seconds: writes timestep
 * to timeOfImpact, then, when the shapes meet within the step, the seconds from its start to the
 * impact, and the points where they meet, moved back by B's travel until then, as Collide does
 * (without attributes): overlapping shapes give their points with a time of impact of 0, shapes
 * that stay apart none. */
TOLVAX_API int TolvaxCollisionCollideContinue(const TolvaxWorld* world, int maxSize, float timestep, const TolvaxCollision* collisionA,
                                              const float* matrixA, const float* velocA, const float* omegaA,
                                              const TolvaxCollision* collisionB, const float* matrixB, const float* velocB,
                                              const float* omegaB, float* timeOfImpact, float* contacts, float* normals,
                                              float* penetration, int threadIndex);

/* The farthest point of the collision along dir, both in the owner's frame. */
TOLVAX_API void TolvaxCollisionSupportVertex(const TolvaxCollision* collision, const float* dir, float* vertex);
/* The hit fraction of the segment p0-p1 (owner's frame), or 1.2 when nothing is hit; normal and
 * attribute (the hit shape's id) are written only on a hit. */
TOLVAX_API float TolvaxCollisionRayCast(const TolvaxCollision* collision, const float* p0, const float* p1, float* normal,
                                        long long* attribute);
/* The box of the collision placed by offset matrix x matrix, padded by 1/16. */
TOLVAX_API void TolvaxCollisionCalculateAABB(const TolvaxCollision* collision, const float* matrix, float* p0, float* p1);
TOLVAX_API void TolvaxCollisionForEachPolygonDo(const TolvaxCollision* collision, const float* matrix,
                                                TolvaxCollisionIterator callback, void* userData);
TOLVAX_API float TolvaxConvexCollisionCalculateVolume(const TolvaxCollision* collision);
/* The diagonal of the unit-mass inertia about the offset frame's origin, and the centre of mass. */
TOLVAX_API void TolvaxConvexCollisionCalculateInertialMatrix(const TolvaxCollision* collision, float* inertia, float* origin);
/* The polygon in which a plane (normal, point; owner's frame) cuts the collision: writes at most
 * maxPoints points as (x, y, z) triples and returns how many it wrote (at most 16 for convex shapes). */
TOLVAX_API int TolvaxCollisionIntersectPlane(const TolvaxCollision* collision, const float* normal, const float* point,
                                             int maxPoints, float* points);
/* Volume of the collision placed by offset matrix x matrix that lies where n.x + d <= 0 for the
 * world plane (nx, ny, nz, d); the centroid of that part goes to centre (may be null). */
TOLVAX_API float TolvaxCollisionCalculateSubmergedVolume(const TolvaxCollision* collision, const float* matrix,
                                                         const float* plane, float* centre);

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

/* A body with a copy of the collision at the matrix (last column taken as (0, 0, 0, 1)), static until
 * given a mass; null when out of memory. Ids start at 2 (the world itself is body 1). A body made
 * from a callback inside a step (force, transform, contact) takes part from the next step; such a
 * callback must not hold the world's critical section. */
TOLVAX_API TolvaxBody* TolvaxCreateBody(const TolvaxWorld* world, const TolvaxCollision* collision, const float* matrix);
/* Destroys the body with its joints and contacts at once between steps (its destructor callback
 * first); asked for while a step is pending or running, the body is simulated to the end of that
 * step and destroyed once after it: before TolvaxUpdate returns, or when the next update starts
 * after TolvaxUpdateAsync (until then the host may still destroy it itself). */
TOLVAX_API void TolvaxDestroyBody(const TolvaxWorld* world, const TolvaxBody* body);

/* Calls on a live body. Setters ignore values that are not finite, except the mass matrix and the
 * damping, which take them as they take values out of range (below). */
TOLVAX_API int TolvaxBodyGetID(const TolvaxBody* body);
TOLVAX_API TolvaxWorld* TolvaxBodyGetWorld(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetUserData(const TolvaxBody* body, void* userData);
TOLVAX_API void* TolvaxBodyGetUserData(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetTransformCallback(const TolvaxBody* body, TolvaxSetTransformCallback callback);
TOLVAX_API TolvaxSetTransformCallback TolvaxBodyGetTransformCallback(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetForceAndTorqueCallback(const TolvaxBody* body, TolvaxApplyForceAndTorqueCallback callback);
TOLVAX_API TolvaxApplyForceAndTorqueCallback TolvaxBodyGetForceAndTorqueCallback(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetDestructorCallback(const TolvaxBody* body, TolvaxBodyDestructorCallback callback);
TOLVAX_API TolvaxBodyDestructorCallback TolvaxBodyGetDestructorCallback(const TolvaxBody* body);

/* Mass below 0.001 or of 1e15 and above (NaN and infinity included), or a static mesh or scene
 * shape, makes the body static; inertias are clamped to [0.001, 100] times the mass (NaN to
 * 0.001 times). A static body reports a zero mass matrix and a zero inverse. */
TOLVAX_API void TolvaxBodySetMassMatrix___(const TolvaxBody* body, float mass, float Ixx, float Iyy, float Izz);
TOLVAX_API void TolvaxBodySetMassProperties(const TolvaxBody* body, float mass, const TolvaxCollision* collision);
TOLVAX_API void TolvaxBodyGetMassMatrix(const TolvaxBody* body, float* mass, float* Ixx, float* Iyy, float* Izz);
TOLVAX_API void TolvaxBodyGetInvMass(const TolvaxBody* body, float* invMass, float* invIxx, float* invIyy, float* invIzz);
TOLVAX_API void TolvaxBodyGetInertiaMatrix(const TolvaxBody* body, float* inertiaMatrix);
TOLVAX_API void TolvaxBodyGetInvInertiaMatrix(const TolvaxBody* body, float* invInertiaMatrix);
TOLVAX_API void TolvaxBodySetCentreOfMass___(const TolvaxBody* body, const float* com);
TOLVAX_API void TolvaxBodyGetCentreOfMass(const TolvaxBody* body, float* com);
/* The matrix's last column is taken as (0, 0, 0, 1). */
TOLVAX_API void TolvaxBodySetMatrix(const TolvaxBody* body, const float* matrix);
TOLVAX_API void TolvaxBodyGetMatrix(const TolvaxBody* body, float* matrix);
/* Moves the body and every body joined to it (contacts excepted) rigidly, keeping their relative
 * placement, and stops them all. Refused from a callback inside a step. */
TOLVAX_API void TolvaxBodySetMatrixRecursive(const TolvaxBody* body, const float* matrix);
/* The rotation quaternion, scalar first. */
TOLVAX_API void TolvaxBodyGetRotation(const TolvaxBody* body, float* rotation);
/* The body keeps a copy of the collision; later changes to the host's handle do not reach it. */
TOLVAX_API void TolvaxBodySetCollision(const TolvaxBody* body, const TolvaxCollision* collision);
/* The body's own collision: owned by the body, never passed to TolvaxDestroyCollision. */
TOLVAX_API TolvaxCollision* TolvaxBodyGetCollision(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetCollisionScale(const TolvaxBody* body, float scaleX, float scaleY, float scaleZ);
TOLVAX_API void TolvaxBodyGetAABB(const TolvaxBody* body, float* p0, float* p1);

TOLVAX_API void TolvaxBodySetVelocity(const TolvaxBody* body, const float* velocity);
TOLVAX_API void TolvaxBodyGetVelocity(const TolvaxBody* body, float* velocity);
TOLVAX_API void TolvaxBodySetOmega(const TolvaxBody* body, const float* omega);
TOLVAX_API void TolvaxBodyGetOmega(const TolvaxBody* body, float* omega);
/* Accumulators of this step's host force and torque. Inside a step, additions (and buoyancy) from
 * any callback other than the body's own force callback are kept apart and added after that
 * callback, so none is lost: those made in the pre-update listener count in the same step, those
 * made from the force wave on (another body's force callback included) in the next step, on any
 * number of workers. */
TOLVAX_API void TolvaxBodySetForce(const TolvaxBody* body, const float* force);
TOLVAX_API void TolvaxBodyAddForce(const TolvaxBody* body, const float* force);
TOLVAX_API void TolvaxBodySetTorque(const TolvaxBody* body, const float* torque);
TOLVAX_API void TolvaxBodyAddTorque(const TolvaxBody* body, const float* torque);
/* The net force and torque the solver applied in the last step. */
TOLVAX_API void TolvaxBodyGetForce(const TolvaxBody* body, float* force);
TOLVAX_API void TolvaxBodyGetTorque(const TolvaxBody* body, float* torque);
TOLVAX_API void TolvaxBodyGetForceAcc(const TolvaxBody* body, float* force);
TOLVAX_API void TolvaxBodyGetTorqueAcc(const TolvaxBody* body, float* torque);
TOLVAX_API void TolvaxBodyCalculateInverseDynamicsForce(const TolvaxBody* body, float timestep, const float* desiredVeloc,
                                                        float* forceOut);
TOLVAX_API void TolvaxBodyAddBuoyancyForce(const TolvaxBody* body, float fluidDensity, float fluidLinearViscosity,
                                           float fluidAngularViscosity, const float* gravityVector,
                                           TolvaxGetBuoyancyPlane buoyancyPlane, void* context);
/* Impulses and integration act on movable bodies only. ApplyImpulseArray trusts its count and
 * stride: both arrays must hold count elements of strideInBytes bytes, three floats used each. */
TOLVAX_API void TolvaxBodyAddImpulse(const TolvaxBody* body, const float* pointDeltaVeloc, const float* pointPosit);
TOLVAX_API void TolvaxBodyApplyImpulsePair(const TolvaxBody* body, const float* linearImpulse, const float* angularImpulse);
TOLVAX_API void TolvaxBodyApplyImpulseArray(const TolvaxBody* body, int impuleCount, int strideInBytes,
                                            const float* impulseArray, const float* pointArray);
TOLVAX_API void TolvaxBodyIntegrateVelocity(const TolvaxBody* body, float timestep);
/* Damping values are clamped to [0, 1] (NaN as 0) and act per step. */
TOLVAX_API void TolvaxBodySetLinearDamping(const TolvaxBody* body, float linearDamp);
TOLVAX_API float TolvaxBodyGetLinearDamping(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetAngularDamping(const TolvaxBody* body, const float* angularDamp);
TOLVAX_API void TolvaxBodyGetAngularDamping(const TolvaxBody* body, float* angularDamp);

TOLVAX_API void TolvaxBodySetMaterialGroupID(const TolvaxBody* body, int id);
TOLVAX_API int TolvaxBodyGetMaterialGroupID(const TolvaxBody* body);
/* A body in continuous mode is swept against the bodies its box meets at the start of the step,
 * and against the faces of static meshes along its path when it moves or turns far enough within
 * the step to pass one: its island is stepped in sub-steps that end at each time of impact, so a
 * fast body stops at a thin body or a mesh face instead of passing through. */
TOLVAX_API void TolvaxBodySetContinuousCollisionMode(const TolvaxBody* body, unsigned state);
TOLVAX_API int TolvaxBodyGetContinuousCollisionMode(const TolvaxBody* body);
TOLVAX_API void TolvaxBodySetJointRecursiveCollision(const TolvaxBody* body, unsigned state);
TOLVAX_API int TolvaxBodyGetJointRecursiveCollision(const TolvaxBody* body);
/* Freezing or unfreezing a body does the same to every body joined or touching it. */
TOLVAX_API void TolvaxBodySetFreezeState(const TolvaxBody* body, int state);
TOLVAX_API int TolvaxBodyGetFreezeState(const TolvaxBody* body);
/* Turning auto-sleep off also wakes the body. */
TOLVAX_API void TolvaxBodySetAutoSleep(const TolvaxBody* body, int state);
TOLVAX_API int TolvaxBodyGetAutoSleep(const TolvaxBody* body);
TOLVAX_API int TolvaxBodyGetSleepState(const TolvaxBody* body);

/* ---- joints ----------------------------------------------------------------------------- */

/* One free motion of a hinge, slider, corkscrew or universal joint as its callback sees it: the
 * callback writes the motor row's acceleration (taken within +-1e12, a NaN or infinity as 0) and
 * may narrow the bounds of its force (they come in at -1e15 and 1e15, which leave the row
 * unbounded); timestep is the step's length, 0 in the impulse solve of a continuous-collision
 * island. */
struct TolvaxJointMotorDesc
{
    float acceleration;
    float minFriction;
    float maxFriction;
    float timestep;
};

/* What TolvaxJointGetInfo reports, 288 bytes: both attachment matrices (identity), the bodies
 * (null for the world), a contact's point count and a name ("contact" for contacts, empty
 * otherwise). A user joint's info callback may write anything after the engine's part; hostData0
 * and hostData1 are for it alone. */
struct TolvaxJointInfoRecord
{
    float attachmentMatrix0[16];
    float attachmentMatrix1[16];
    float hostData0[12];
    const TolvaxBody* body0;
    const TolvaxBody* body1;
    float hostData1[14];
    int pointCount;
    char name[36];
};

/* Creators: the child is body 0, the parent body 1; a null parent joins the child to the world.
 * Pins need not be unit length; a pin of zero length takes the child's front axis. Null when
 * memory runs out, when child and parent are the same body, when the pivot is not finite, or when
 * called from a callback the step makes while its passes run (force, contact, joint callbacks; the
 * listeners may create joints), as the step's workers walk the bodies' joints meanwhile. The same
 * holds for user joints. */
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateBall(const TolvaxWorld* world, const float* pivotPoint, const TolvaxBody* childBody,
                                                   const TolvaxBody* parentBody);
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateHinge(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir,
                                                    const TolvaxBody* childBody, const TolvaxBody* parentBody);
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateSlider(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir,
                                                     const TolvaxBody* childBody, const TolvaxBody* parentBody);
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateCorkscrew(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir,
                                                        const TolvaxBody* childBody, const TolvaxBody* parentBody);
/* Pin 0 turns with the child, pin 1 with the parent; pin 1 is kept across pin 0 (any crossing axis
 * when the two are parallel). */
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateUniversal(const TolvaxWorld* world, const float* pivotPoint, const float* pinDir0,
                                                        const float* pinDir1, const TolvaxBody* childBody,
                                                        const TolvaxBody* parentBody);
/* Keeps the body's axis along the world pin; null for a pin of zero length. */
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateUpVector(const TolvaxWorld* world, const float* pinDir, const TolvaxBody* body);

/* Every joint. Body 1 is null for a joint to the world. Stiffness is clamped to [0, 1] (new joints
 * 0.9, up-vector joints 0.995); a contact reads 1 and ignores the setter. The collision state (0 at
 * creation) lets the two bodies collide when 1. */
TOLVAX_API void TolvaxJointSetUserData(const TolvaxJoint* joint, void* userData);
TOLVAX_API void* TolvaxJointGetUserData(const TolvaxJoint* joint);
TOLVAX_API TolvaxBody* TolvaxJointGetBody0(const TolvaxJoint* joint);
TOLVAX_API TolvaxBody* TolvaxJointGetBody1(const TolvaxJoint* joint);
/* Always writes the whole record: zeroed, then the engine's part (a user joint without info
 * callback leaves it all zero). */
TOLVAX_API void TolvaxJointGetInfo(const TolvaxJoint* joint, TolvaxJointInfoRecord* info);
TOLVAX_API void TolvaxJointSetCollisionState(const TolvaxJoint* joint, int state);
TOLVAX_API int TolvaxJointGetCollisionState(const TolvaxJoint* joint);
TOLVAX_API void TolvaxJointSetStiffness(const TolvaxJoint* joint, float stiffness);
TOLVAX_API float TolvaxJointGetStiffness(const TolvaxJoint* joint);
TOLVAX_API void TolvaxJointSetDestructor(const TolvaxJoint* joint, TolvaxJointDestructorCallback destructor);
/* Calls the callback once for every joint of the world (contacts left out), between steps. The
 * callback may destroy the joint it is given, and no other. */
TOLVAX_API void TolvaxWorldForEachJointDo(const TolvaxWorld* world, TolvaxJointIterator callback, void* userData);

/* The kind-specific calls below do nothing (getters answer 0) on a joint of another kind. Angles
 * are radians; readings of coordinates are those of the last step, speeds and forces are now
 * (forces from the last step's rows, on the child). */

/* Ball: a cone of the given half angle about the pin and a twist about it, each on when above one
 * degree; the cone is kept within 5 and 175 degrees, the twist within 5 and 90. A pin of zero
 * length acts as (1, 0, 0). The bodies' placement now is the centre of both limits. */
TOLVAX_API void TolvaxBallSetConeLimits(const TolvaxJoint* ball, const float* pin, float maxConeAngle, float maxTwistAngle);
TOLVAX_API void TolvaxBallSetUserCallback(const TolvaxJoint* ball, TolvaxBallCallback callback);
TOLVAX_API void TolvaxBallGetJointAngle(const TolvaxJoint* ball, float* angle);
TOLVAX_API void TolvaxBallGetJointOmega(const TolvaxJoint* ball, float* omega);
TOLVAX_API void TolvaxBallGetJointForce(const TolvaxJoint* ball, float* force);

/* Hinge, slider, corkscrew and universal joints. Names joined by "=" below are the same call and
 * each serves every kind it names: SetUserCallback hinge = slider, corkscrew = universal; the first
 * coordinate hinge angle = slider position = corkscrew angle = universal angle 0; the second
 * corkscrew position = universal angle 1; omega about pin 0 hinge = corkscrew = universal 0;
 * velocity along the pin slider = corkscrew. The stop calls give the acceleration (for a motor
 * row) that stops the coordinate at the value: a spring toward it plus taking out, within the
 * record's step, any speed away from it (no speed part for a zero-length step); 0 at the value. */
TOLVAX_API void TolvaxHingeSetUserCallback(const TolvaxJoint* hinge, TolvaxHingeCallback callback);
TOLVAX_API float TolvaxHingeGetJointAngle(const TolvaxJoint* hinge);
TOLVAX_API float TolvaxHingeGetJointOmega(const TolvaxJoint* hinge);
TOLVAX_API float TolvaxHingeCalculateStopAlpha(const TolvaxJoint* hinge, const TolvaxJointMotorDesc* desc, float angle);
TOLVAX_API void TolvaxHingeGetJointForce(const TolvaxJoint* hinge, float* force);

TOLVAX_API void TolvaxSliderSetUserCallback(const TolvaxJoint* slider, TolvaxSliderCallback callback);
TOLVAX_API float TolvaxSliderGetJointPosit(const TolvaxJoint* slider);
TOLVAX_API float TolvaxSliderGetJointVeloc(const TolvaxJoint* slider);
TOLVAX_API float TolvaxSliderCalculateStopAccel(const TolvaxJoint* slider, const TolvaxJointMotorDesc* desc, float position);
TOLVAX_API void TolvaxSliderGetJointForce(const TolvaxJoint* slider, float* force);

/* The corkscrew's first record drives the slide, the second the turn. */
TOLVAX_API void TolvaxCorkscrewSetUserCallback(const TolvaxJoint* corkscrew, TolvaxCorkscrewCallback callback);
TOLVAX_API float TolvaxCorkscrewGetJointPosit(const TolvaxJoint* corkscrew);
TOLVAX_API float TolvaxCorkscrewGetJointAngle(const TolvaxJoint* corkscrew);
TOLVAX_API float TolvaxCorkscrewGetJointVeloc(const TolvaxJoint* corkscrew);
TOLVAX_API float TolvaxCorkscrewGetJointOmega(const TolvaxJoint* corkscrew);
TOLVAX_API float TolvaxCorkscrewCalculateStopAlpha(const TolvaxJoint* corkscrew, const TolvaxJointMotorDesc* desc, float angle);
TOLVAX_API float TolvaxCorkscrewCalculateStopAccel(const TolvaxJoint* corkscrew, const TolvaxJointMotorDesc* desc, float position);
TOLVAX_API void TolvaxCorkscrewGetJointForce(const TolvaxJoint* corkscrew, float* force);

/* The universal joint's first record drives the turn about pin 0, the second about pin 1. */
TOLVAX_API void TolvaxUniversalSetUserCallback(const TolvaxJoint* universal, TolvaxUniversalCallback callback);
TOLVAX_API float TolvaxUniversalGetJointAngle0(const TolvaxJoint* universal);
TOLVAX_API float TolvaxUniversalGetJointAngle1(const TolvaxJoint* universal);
TOLVAX_API float TolvaxUniversalGetJointOmega0(const TolvaxJoint* universal);
TOLVAX_API float TolvaxUniversalGetJointOmega1(const TolvaxJoint* universal);
TOLVAX_API float TolvaxUniversalCalculateStopAlpha0(const TolvaxJoint* universal, const TolvaxJointMotorDesc* desc, float angle);
TOLVAX_API float TolvaxUniversalCalculateStopAlpha1(const TolvaxJoint* universal, const TolvaxJointMotorDesc* desc, float angle);
TOLVAX_API void TolvaxUniversalGetJointForce(const TolvaxJoint* universal, float* force);

/* Up-vector: the pin is normalised; a pin of zero length is refused and the old one kept. */
TOLVAX_API void TolvaxUpVectorGetPin(const TolvaxJoint* upVector, float* pin);
TOLVAX_API void TolvaxUpVectorSetPin(const TolvaxJoint* upVector, const float* pin);

/* ---- user joints ------------------------------------------------------------------------ */

/* A joint whose rows the host writes: every step the submit callback adds up to maxRows rows
 * (clamped to [0, 48]); rows beyond are ignored. The row calls work only inside this joint's
 * submit callback; the Set calls shape the last row added and do nothing before the first. A row
 * whose pivots, angle or jacobians are not finite, or so far out of range that its acceleration
 * passes 1e12, keeps its place but constrains nothing (its force reads 0). */
TOLVAX_API TolvaxJoint* TolvaxConstraintCreateUserJoint(const TolvaxWorld* world, int maxRows, TolvaxUserJointSubmitCallback submitConstraints,
                                                        TolvaxUserJointInfoCallback getInfo, const TolvaxBody* childBody,
                                                        const TolvaxBody* parentBody);
/* A row along dir (normalised) that brings pivot1 (on body 1) onto pivot0 (on body 0), both in world space. */
TOLVAX_API void TolvaxUserJointAddLinearRow(const TolvaxJoint* joint, const float* pivot0, const float* pivot1, const float* dir);
/* A row about the pin (normalised) that closes relativeAngle. */
TOLVAX_API void TolvaxUserJointAddAngularRow(const TolvaxJoint* joint, float relativeAngle, const float* pin);
/* Jacobians of six floats each (linear, then angular) for body 0 and body 1; the row's acceleration is 0 until set. */
TOLVAX_API void TolvaxUserJointAddGeneralRow(const TolvaxJoint* joint, const float* jacobian0, const float* jacobian1);
/* Accelerations given to rows, here and in the contact and motor records, are taken within +-1e12
 * (a NaN or infinity as 0). */
TOLVAX_API void TolvaxUserJointSetRowAcceleration(const TolvaxJoint* joint, float acceleration);
TOLVAX_API void TolvaxUserJointSetRowSpringDamperAcceleration(const TolvaxJoint* joint, float springK, float springD);
/* Bounds of the last row's force: the maximum is clamped to [0.001, 1e15], the minimum to [-1e15, -0.001]. */
TOLVAX_API void TolvaxUserJointSetRowMaximumFriction(const TolvaxJoint* joint, float friction);
TOLVAX_API void TolvaxUserJointSetRowMinimumFriction(const TolvaxJoint* joint, float friction);
/* 1 is fully stiff, 0 the softest; clamped to [0, 1]. */
TOLVAX_API void TolvaxUserJointSetRowStiffness(const TolvaxJoint* joint, float stiffness);
/* The row's force in the last step; 0 for a row outside [0, maxRows). */
TOLVAX_API float TolvaxUserJointGetRowForce(const TolvaxJoint* joint, int row);
/* A non-zero solver asks for the exact solver for the joint's island; the value is stored. */
TOLVAX_API void TolvaxUserJointSetSolver(const TolvaxJoint* joint, int solver, int maxContactsJoints);
/* Called after the solver found the joint's row forces, in the step; works for any joint. */
TOLVAX_API void TolvaxUserJointSetFeedbackCollectorCallback(const TolvaxJoint* joint, TolvaxJointFeedbackCallback callback);

/* ---- meshes ----------------------------------------------------------------------------- */

/* Every mesh keeps an allocator of its own: it may be destroyed before or after the world it was
 * created for, and it may be edited while that world updates asynchronously. One mesh is used by
 * one thread at a time, readers included, since walking it writes visit marks. Vertex, point,
 * edge and face handles are half-edges of the mesh, valid until it is next edited.
 * Vertices are 32-byte records (x, y, z, layer as doubles), points 96-byte records (x, y, z, w,
 * normal, uv0, uv1, material as doubles). */
TOLVAX_API TolvaxMesh* TolvaxMeshCreate(const TolvaxWorld* world);
TOLVAX_API TolvaxMesh* TolvaxMeshCreateFromMesh(const TolvaxMesh* mesh);
/* The collision's polygons as a mesh: corners welded exactly, repaired, normals by a 45-degree
 * crease (a box gives 8 vertices, 6 faces and 3 points a corner). The children of a compound or
 * scene become layers 0, 1, ... in index order. Null for a null handle or out of memory. */
TOLVAX_API TolvaxMesh* TolvaxMeshCreateFromCollision(const TolvaxCollision* collision);
/* Null is ignored. */
TOLVAX_API void TolvaxMeshDestroy(const TolvaxMesh* mesh);

/* Face by face: BeginFace empties the mesh, AddFace appends a polygon of records of 11 floats
 * (x, y, z, w, normal, uv0, uv1) at the given stride, EndFace welds, connects and repairs. */
TOLVAX_API void TolvaxMeshBeginFace(const TolvaxMesh* mesh);
TOLVAX_API void TolvaxMeshAddFace(const TolvaxMesh* mesh, int vertexCount, const float* vertex, int strideInBytes, int materialIndex);
TOLVAX_API void TolvaxMeshEndFace(const TolvaxMesh* mesh);
/* Rebuilds the mesh from indexed streams (positions 4 floats, normals 3, uv 2; null streams give
 * zeros). Every index must lie inside its stream; faces with a negative or repeated position
 * index are dropped, and faces that meet an edge already used in the same direction move to a
 * layer of duplicated vertices. */
TOLVAX_API void TolvaxMeshBuildFromVertexListIndexList(const TolvaxMesh* mesh, int faceCount, const int* faceIndexCount,
                                                      const int* faceMaterialIndex, const float* vertex, int vertexStrideInBytes,
                                                      const int* vertexIndex, const float* normal, int normalStrideInBytes,
                                                      const int* normalIndex, const float* uv0, int uv0StrideInBytes,
                                                      const int* uv0Index, const float* uv1, int uv1StrideInBytes, const int* uv1Index);
TOLVAX_API void TolvaxMeshFixTJoints(const TolvaxMesh* mesh);
TOLVAX_API int TolvaxMeshIsOpenMesh(const TolvaxMesh* mesh);

TOLVAX_API int TolvaxMeshGetVertexCount(const TolvaxMesh* mesh);
TOLVAX_API int TolvaxMeshGetVertexStrideInByte(const TolvaxMesh* mesh);
TOLVAX_API double* TolvaxMeshGetVertexArray(const TolvaxMesh* mesh);
TOLVAX_API int TolvaxMeshGetPointCount(const TolvaxMesh* mesh);
TOLVAX_API int TolvaxMeshGetPointStrideInByte(const TolvaxMesh* mesh);
TOLVAX_API double* TolvaxMeshGetPointArray(const TolvaxMesh* mesh);
TOLVAX_API double* TolvaxMeshGetNormalArray(const TolvaxMesh* mesh);
TOLVAX_API double* TolvaxMeshGetUV0Array(const TolvaxMesh* mesh);
TOLVAX_API double* TolvaxMeshGetUV1Array(const TolvaxMesh* mesh);
/* Writes every point as floats; strides are rounded down to multiples of 4; null streams and
 * negative strides are skipped. */
TOLVAX_API void TolvaxMeshGetVertexStreams(const TolvaxMesh* mesh, int vertexStrideInByte, float* vertex, int normalStrideInByte,
                                          float* normal, int uvStrideInByte0, float* uv0, int uvStrideInByte1, float* uv1);
/* Indexed streams are not offered: writes nothing. */
TOLVAX_API void TolvaxMeshGetIndirectVertexStreams(const TolvaxMesh* mesh, int vertexStrideInByte, float* vertex, int* vertexIndices,
                                                  int* vertexCount, int normalStrideInByte, float* normal, int* normalIndices,
                                                  int* normalCount, int uvStrideInByte0, float* uv0, int* uvIndices0, int* uvCount0,
                                                  int uvStrideInByte1, float* uv1, int* uvIndices1, int* uvCount1);

/* Triangles grouped by full material id in ascending order; each group's index count is exactly
 * what its stream writes. The streams return the indices written; the 16-bit stream writes
 * nothing and returns 0 when a point index does not fit. Groups run from First to -1. */
TOLVAX_API void* TolvaxMeshBeginHandle(const TolvaxMesh* mesh);
TOLVAX_API void TolvaxMeshEndHandle(const TolvaxMesh* mesh, void* handle);
TOLVAX_API int TolvaxMeshFirstMaterial(const TolvaxMesh* mesh, void* handle);
TOLVAX_API int TolvaxMeshNextMaterial(const TolvaxMesh* mesh, void* handle, int materialId);
TOLVAX_API int TolvaxMeshMaterialGetMaterial(const TolvaxMesh* mesh, void* handle, int materialId);
TOLVAX_API int TolvaxMeshMaterialGetIndexCount(const TolvaxMesh* mesh, void* handle, int materialId);
TOLVAX_API int TolvaxMeshMaterialGetIndexStream(const TolvaxMesh* mesh, void* handle, int materialId, int* index);
TOLVAX_API int TolvaxMeshMaterialGetIndexStreamShort(const TolvaxMesh* mesh, void* handle, int materialId, unsigned short* index);

/* Connected pieces and layers as new meshes (destroy each); null at the end. */
TOLVAX_API TolvaxMesh* TolvaxMeshCreateFirstSingleSegment(const TolvaxMesh* mesh);
TOLVAX_API TolvaxMesh* TolvaxMeshCreateNextSingleSegment(const TolvaxMesh* mesh, const TolvaxMesh* segment);
TOLVAX_API TolvaxMesh* TolvaxMeshCreateFirstLayer(const TolvaxMesh* mesh);
TOLVAX_API TolvaxMesh* TolvaxMeshCreateNextLayer(const TolvaxMesh* mesh, const TolvaxMesh* layer);

/* GetFaces fills, per face, its corner count, its material and one point handle per corner:
 * size the arrays with GetTotalFaceCount and GetTotalIndexCount. */
TOLVAX_API int TolvaxMeshGetTotalFaceCount(const TolvaxMesh* mesh);
TOLVAX_API int TolvaxMeshGetTotalIndexCount(const TolvaxMesh* mesh);
TOLVAX_API void TolvaxMeshGetFaces(const TolvaxMesh* mesh, int* faceIndexCount, int* faceMaterial, void** faceIndices);
TOLVAX_API void* TolvaxMeshGetFirstVertex(const TolvaxMesh* mesh);
TOLVAX_API void* TolvaxMeshGetNextVertex(const TolvaxMesh* mesh, const void* vertex);
TOLVAX_API int TolvaxMeshGetVertexIndex(const TolvaxMesh* mesh, const void* vertex);
TOLVAX_API int TolvaxMeshGetVertexIndexFromPoint(const TolvaxMesh* mesh, const void* point);
TOLVAX_API void* TolvaxMeshGetFirstPoint(const TolvaxMesh* mesh);
TOLVAX_API void* TolvaxMeshGetNextPoint(const TolvaxMesh* mesh, const void* point);
TOLVAX_API int TolvaxMeshGetPointIndex(const TolvaxMesh* mesh, const void* point);
TOLVAX_API void* TolvaxMeshGetFirstEdge(const TolvaxMesh* mesh);
TOLVAX_API void* TolvaxMeshGetNextEdge(const TolvaxMesh* mesh, const void* edge);
TOLVAX_API void TolvaxMeshGetEdgeIndices(const TolvaxMesh* mesh, const void* edge, int* v0, int* v1);
/* Faces include the open loops around holes and borders (IsFaceOpen gives 1 for them). */
TOLVAX_API void* TolvaxMeshGetFirstFace(const TolvaxMesh* mesh);
TOLVAX_API void* TolvaxMeshGetNextFace(const TolvaxMesh* mesh, const void* face);
TOLVAX_API int TolvaxMeshIsFaceOpen(const TolvaxMesh* mesh, const void* face);
TOLVAX_API int TolvaxMeshGetFaceIndexCount(const TolvaxMesh* mesh, const void* face);
TOLVAX_API int TolvaxMeshGetFaceMaterial(const TolvaxMesh* mesh, const void* face);
TOLVAX_API void TolvaxMeshSetFaceMaterial(const TolvaxMesh* mesh, const void* face, int material);
TOLVAX_API void TolvaxMeshGetFaceIndices(const TolvaxMesh* mesh, const void* face, int* indices);
TOLVAX_API void TolvaxMeshGetFacePointIndices(const TolvaxMesh* mesh, const void* face, int* indices);
/* The face's unit normal as 3 doubles. */
TOLVAX_API void TolvaxMeshCalculateFaceNormal(const TolvaxMesh* mesh, const void* face, double* normal);

/* OFF files carry positions and faces only. Load gives null when the file cannot be opened or is
 * not a complete OFF file (faces with bad corner counts or indices are left out); every corner of
 * a loaded mesh refers to the single point 0. Save returns 1 when the whole file was written;
 * numbers are written and read independently of the C locale, and read back exactly. */
TOLVAX_API TolvaxMesh* TolvaxMeshLoadOFF(const TolvaxWorld* world, const char* fileName);
TOLVAX_API int TolvaxMeshSaveOFF(const TolvaxMesh* mesh, const char* fileName);

/* Triangulate cuts every face into triangles; Polygonize merges coplanar faces whose corners
 * share their points into convex polygons and then repairs the mesh as FixTJoints does. Vertices
 * and points are kept; a face that cannot be cut stays as it was. */
TOLVAX_API void TolvaxMeshTriangulate(const TolvaxMesh* mesh);
TOLVAX_API void TolvaxMeshPolygonize(const TolvaxMesh* mesh);
/* Positions move by the matrix (16 floats, row vectors; its last column is taken as 0, 0, 0, 1),
 * normals by its inverse transpose. */
TOLVAX_API void TolvaxMesApplyTransform(const TolvaxMesh* mesh, const float* matrix);
/* The oriented box (16 floats) with x its largest half extent. */
TOLVAX_API void TolvaxMeshCalculateOOBB(const TolvaxMesh* mesh, float* matrix, float* x, float* y, float* z);
/* Corners around a vertex share an averaged normal while neighbouring faces turn by less than
 * the angle; sharper turns split them. */
TOLVAX_API void TolvaxMeshCalculateVertexNormals(const TolvaxMesh* mesh, float angleInRadians);
/* Texture mappings into both uv sets; each sets the materials it names. */
TOLVAX_API void TolvaxMeshApplySphericalMapping(const TolvaxMesh* mesh, int material);
TOLVAX_API void TolvaxMeshApplyBoxMapping(const TolvaxMesh* mesh, int materialX, int materialY, int materialZ);
TOLVAX_API void TolvaxMeshApplyCylindricalMapping(const TolvaxMesh* mesh, int sideMaterial, int capMaterial);
/* Drops vertices and points no face uses; vertexMap (null, or one int per old vertex) receives
 * each old vertex's new index, -1 for a dropped one. */
TOLVAX_API void TolvaxRemoveUnusedVertices(const TolvaxMesh* mesh, int* vertexMap);
/* Convex pieces as a new mesh, one layer per piece (walk them with CreateFirstLayer), at most
 * maxCount of them and each the hull of at most maxVertexPerHull vertices of a group of the
 * mesh's faces; backFaceDistanceFactor times the mesh's box diagonal is how far faces may lie
 * across the inside and still group. The mesh is not changed. reportProgress (or null) is called
 * with 0 first, then with growing values, and with 1 last. A flat mesh gives an empty mesh. */
typedef void (*TolvaxReportProgress)(float progressNormalized);
TOLVAX_API TolvaxMesh* TolvaxMeshApproximateConvexDecomposition(const TolvaxMesh* mesh, float maxConcavity, float backFaceDistanceFactor,
                                                              int maxCount, int maxVertexPerHull, TolvaxReportProgress reportProgress);

/* Booleans. Intersection cuts a copy of the mesh and a copy of the clipper, placed by the
 * clipper's matrix (16 floats), along each other's surfaces and writes them to "xxxA0.off" and
 * "xxxB0.off" in the current directory, overwriting them; it returns null. Union and Difference
 * return null, Clip sets both outputs to null, and Simplify returns a copy of the mesh (the count
 * and the last argument are not used). */
TOLVAX_API TolvaxMesh* TolvaxMeshIntersection(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix);
TOLVAX_API TolvaxMesh* TolvaxMeshUnion(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix);
TOLVAX_API TolvaxMesh* TolvaxMeshDifference(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix);
TOLVAX_API void TolvaxMeshClip(const TolvaxMesh* mesh, const TolvaxMesh* clipper, const float* clipperMatrix, TolvaxMesh** topMesh,
                               TolvaxMesh** bottomMesh);
TOLVAX_API TolvaxMesh* TolvaxMeshSimplify(const TolvaxMesh* mesh, int maxVertexCount, const void* reserved);

/* Meshes from point clouds (x, y, z floats at the stride, which is rounded down to a multiple
 * of 4). ConvexHull gives the triangles of the hull (points closer than tolerance times the
 * cloud's diagonal to it are left out), every corner with normal (0, 1, 0), uv 0 and material 0;
 * an empty mesh for fewer than four points or a flat cloud. VoronoiConvexDecomposition snaps the
 * points down to multiples of 1/16 and gives one convex cell around every distinct point, each
 * in its own layer (the vertices' w), cells on the outside of the cloud bounded boundOffset
 * beyond it, with vertex normals and planar uv0 transformed by the texture matrix (16 floats,
 * null for none); null for fewer than four distinct points. DelaunayTetrahedralization returns
 * null. */
TOLVAX_API TolvaxMesh* TolvaxMeshCreateConvexHull(const TolvaxWorld* world, int pointCount, const float* vertexCloud, int strideInBytes,
                                                 float tolerance);
TOLVAX_API TolvaxMesh* TolvaxMeshCreateDelaunayTetrahedralization(const TolvaxWorld* world, int pointCount, const float* vertexCloud,
                                                                 int strideInBytes, int materialID, const float* textureMatrix);
TOLVAX_API TolvaxMesh* TolvaxMeshCreateVoronoiConvexDecomposition(const TolvaxWorld* world, int pointCount, const float* vertexCloud,
                                                                 int strideInBytes, int materialID, const float* textureMatrix,
                                                                 float boundOffset);

/* ---- deformable meshes ------------------------------------------------------------------ */

/* A deformable mesh is a soft, drawable surface made from a mesh: every mesh vertex becomes a
 * particle and every face is cut into triangles (the host's mesh is triangulated in place). Its
 * body's force callback drives it: each step the particles move under the body's force and are
 * pulled toward the rest shape, placed at their centre, by the stiffness (the share of the way
 * they go in one step). The body sits at the particles' centre and never sleeps. Deformable
 * meshes make no contacts, ray casts miss them, and they are not written to streams. Null for a
 * mesh of more than 32767 vertices or points (the mesh is then left as it was) or without faces.
 * The info record holds, from byte 72: particle count, triangle count, vertex stride (16), then at
 * bytes 84 and 92 the addresses of the triangle index list (16-bit particle indices, three per
 * triangle) and of the rest positions (4 floats each). Every call below given another kind of collision does nothing and returns 0 or
 * null. */
TOLVAX_API TolvaxCollision* TolvaxCreateDeformableMesh(const TolvaxWorld* world, const TolvaxMesh* mesh, int shapeID);
/* A body driving the deformable mesh, placed by the matrix (the particles move onto it); static until
 * given a mass, which its particles share equally. Null when another body drives the mesh already. */
TOLVAX_API TolvaxBody* TolvaxCreateDeformableBody(const TolvaxWorld* world, const TolvaxCollision* deformableMesh, const float* matrix);
/* Padding of the mesh's box: |thickness|, at least 0.05. */
TOLVAX_API void TolvaxDeformableMeshSetSkinThickness(const TolvaxCollision* deformableMesh, float skinThickness);
/* Stored as |plasticity|, at least 0.3; nothing reads it yet. Returns 0. */
TOLVAX_API int TolvaxDeformableMeshSetPlasticity(const TolvaxCollision* deformableMesh, float plasticity);
/* |stiffness|, at least 0.3 (1 puts the particles on their goals every step). Returns 0. */
TOLVAX_API int TolvaxDeformableMeshSetStiffness(const TolvaxCollision* deformableMesh, float stiffness);
/* Render vertices: one per mesh point, each following its vertex's particle. */
TOLVAX_API int TolvaxDeformableMeshGetVertexCount(const TolvaxCollision* deformableMesh);
/* Each render vertex's normal becomes the normalised sum of its triangles' face normals. */
TOLVAX_API void TolvaxDeformableMeshUpdateRenderNormals(const TolvaxCollision* deformableMesh);
/* Writes every render vertex: position relative to the body's position (3 floats), normal (3), uv0
 * (2), uv1 (2), each at its own stride in bytes (rounded down to a multiple of 4); a null array is
 * skipped. */
TOLVAX_API void TolvaxDeformableMeshGetVertexStreams(const TolvaxCollision* deformableMesh, int vertexStrideInBytes, float* vertex,
                                                     int normalStrideInBytes, float* normal, int uvStrideInBytes0, float* uv0,
                                                     int uvStrideInBytes1, float* uv1);
/* Segments: one per material in the order the materials first appear, each a list of render vertex
 * indices, three per triangle. */
TOLVAX_API const void* TolvaxDeformableMeshGetFirstSegment(const TolvaxCollision* deformableMesh);
TOLVAX_API const void* TolvaxDeformableMeshGetNextSegment(const TolvaxCollision* deformableMesh, const void* segment);
TOLVAX_API int TolvaxDeformableMeshSegmentGetMaterialID(const TolvaxCollision* deformableMesh, const void* segment);
TOLVAX_API int TolvaxDeformableMeshSegmentGetIndexCount(const TolvaxCollision* deformableMesh, const void* segment);
TOLVAX_API const short* TolvaxDeformableMeshSegmentGetIndexList(const TolvaxCollision* deformableMesh, const void* segment);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAX_H */
