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

/* ---- memory and version ----------------------------------------------------------------- */

/* Bytes all worlds and temporary buffers hold from the system. */
TOLVAX_API int TolvaxGetMemoryUsed(void);
/* Installs the system memory hooks for worlds created afterwards; a null argument installs both defaults. */
TOLVAX_API void TolvaxSetMemorySystem(TolvaxAllocMemory mallocFunction, TolvaxFreeMemory freeFunction);
TOLVAX_API int TolvaxWorldGetVersion(void);
TOLVAX_API int TolvaxWorldFloatSize(void);

/* ---- world: creation, update, destruction ----------------------------------------------- */

/* ---- world: threads, settings, listeners ------------------------------------------------ */

/* ---- materials and contacts ------------------------------------------------------------- */

/* ---- collision shapes ------------------------------------------------------------------- */

/* ---- utilities -------------------------------------------------------------------------- */

/* ---- bodies ----------------------------------------------------------------------------- */

/* ---- joints ----------------------------------------------------------------------------- */

/* ---- user joints ------------------------------------------------------------------------ */

/* ---- meshes ----------------------------------------------------------------------------- */

/* ---- deformable meshes ------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* TOLVAX_H */
