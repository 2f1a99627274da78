/*
 * Client-API libraries and the client-API table: the mapping of the OpenGL
 * ES and OpenCL libraries, their OGLClientAPIFunctions tables (the table and
 * its slots: ogl_client_api.h), and the wrappers that create, destroy,
 * attach and find client-API contexts.
 *
 * Lifetime: a library is mapped the first time a table of its client
 * version is fetched and never unmapped. A table is kept only when all of
 * its 40 slots are set; once stored in the global state it never changes
 * and is never freed while the process lives (a teardown forgets it without
 * freeing it, and the next start-up fetches a new one), so the lookups read
 * the tables without a lock. A failed fetch leaves the table missing and
 * nothing allocated; the next request tries again.
 *
 * Locks: a fetch holds the display-list lock (and, for the moment it stores
 * a table or a library handle, the global initialisation mutex), so two
 * threads never fetch one table at once. The libraries' table getters run
 * under the display-list lock: they must not call EGL.
 */
#ifndef ORVANE_EGL_CLIENTAPI_H
#define ORVANE_EGL_CLIENTAPI_H

#include "egl_common.h"
#include "ogl_client_api.h"

/* Client-API codes of the loader. */
#define EGLI_CLIENT_API_ES1 0
#define EGLI_CLIENT_API_VG 1
#define EGLI_CLIENT_API_ES2 2
#define EGLI_CLIENT_API_ES3 3
#define EGLI_CLIENT_API_CL 4

/* The GPU model number from which OpenGL ES 3 contexts are allowed. */
#define EGLI_ES3_MIN_GPU_MODEL 300u

/* Whether the state's GPU model allows OpenGL ES 3. The model is compared
 * signed, as the configs compare it, so a model that gives no config OpenGL
 * ES 3 allows no OpenGL ES 3 context or table either. No state: no. */
bool egliGpuModelAllowsEs3(const EGLGlobalState *state);

extern "C" {

/* ---- exported internals (no caller inside the library) ---- */
/* Fetches the OpenVG, ES 1.x, ES 2 and ES 3 tables, in that order, each
 * only while it is missing. */
ORVANE_EXPORT void eglInitClientAPIs(EGLGlobalState *state);
/* 1. */
ORVANE_EXPORT int eglIsSupportedClientApi(void);
/* oglFlush (eglFinishClientApi: oglFinish) of the thread's current ES
 * context when surface is the thread's current draw surface; 1. */
ORVANE_EXPORT int eglFlushClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state);
ORVANE_EXPORT int eglFinishClientApi(EGLSurfaceRecord *surface, EGLThreadState *thread, EGLGlobalState *state);

/* ---- callbacks 6 and 7 of EGLClientCallbacks ---- */
/* The ogl TLS key of the global state; -1 without global state. */
int eglGetOGLtls(void);
/* Does nothing. */
void egliClaimFreeBuffer(void);

/* ---- the loader ---- */
/* Maps the library of an api code and returns its table getter (null when
 * the library or the getter is missing); the handle is kept in the global
 * state. The OpenCL code maps its library and returns null; OpenVG and any
 * other code is refused ("Error: Invalid client API."). */
OGLGetClientAPIFunctionsFn *egliLoadLibrary(EGLint api, EGLGlobalState *state);
/* Looks clGetSyncObjFromCLEventVRNX up in the OpenCL library and stores
 * its address, or null, in *word; 1 when found. A null library holds
 * nothing: no lookup is made (a lookup in a null handle would search every
 * library of the process). */
int egliLoadOCLFunctions(void *library, void **word);
/* Loads the table of one api code unless it is loaded; codes above 4 are
 * ignored. */
void eglFetchClientAPIFunctions(EGLGlobalState *state, EGLint api);
/* Tries the OpenVG table when it is missing; it always stays missing. */
void eglInitOVGFunctions(EGLGlobalState *state);

/* ---- the table lookups (no lock, no loading) ---- */
/* The table of client version 1 or 2, or 3 when the GPU model number is
 * 300 or more; another version logs "Invalid client version" and gives
 * null. Null without global state. */
OGLClientAPIFunctions *eglGetoglFunctionsByVersion(EGLint client_version);
/* The same, and also "Invalid client version" when that table is missing. */
OGLClientAPIFunctions *eglGetoglFunctionsByPtr(EGLint client_version);
/* The table of the context's client version, from state; null arguments
 * give null. */
OGLClientAPIFunctions *eglGetoglFunctions(EGLGlobalState *state, const EGLContextRecord *context);
/* The table of a client version as the lookups choose it, fetched first
 * when it is missing; null for a version without a table on this GPU and
 * when the table cannot be had. Logs nothing of its own. */
OGLClientAPIFunctions *egliFetchVersionTable(EGLGlobalState *state, EGLint client_version);
/* The OpenCL sync export (clGetSyncObjFromCLEventVRNX) once its table is
 * loaded, else null. */
void *egliGetOCLSyncExport(EGLGlobalState *state);

/* ---- validity ---- */
/* 1 for EGL_OPENGL_ES_API only. */
int eglIsValidAPI(EGLenum api);
/* 1 for EGL_OPENVG_API with version 1 or 2, and for EGL_OPENGL_ES_API with
 * version 1 or 2, or 3 when the GPU model number is 300 or more. */
int eglIsValidClientVersion(EGLenum api, EGLint client_version);

/* ---- client-API contexts ---- */
/* A new GL context for display through the table of client_version
 * (fetched on first use), sharing the objects of share's GL context (share
 * may be null); oglCreateContext writes the kernel context id to
 * *kernel_context_id. Null on any failure, and for every api but
 * EGL_OPENGL_ES_API. Records no EGL error: the caller does. */
void *eglCreateClientApiContext(EGLContextRecord *share, EGLenum api, EGLGlobalState *state,
                                EGLint client_version, EGLDisplayRecord *display, uint32_t *kernel_context_id,
                                uint32_t backend_arg, uint32_t reset_flags);
/* Destroys the record's GL context (oglDestroyContext with flag) when it
 * has one and its table is loaded. The record is left as it is. */
void eglDestroyClientApiContext(EGLContextRecord *context, EGLGlobalState *state, EGLint flag);
/* Stores the client version and the client-API context in the record's GL
 * field (EGL_OPENGL_ES_API) or OpenVG field (EGL_OPENVG_API), both cleared
 * first. */
void eglAttachClientApiContext(EGLContextRecord *context, void *client_api_context, EGLenum api,
                               EGLint client_version);
/* The calling thread's current context of api while it holds a client-API
 * context of that api, else null. */
EGLContextRecord *eglGetCurrentClientApiContext(EGLenum api);
/* The thread's current context while it holds a GL context, else null. */
EGLContextRecord *egliCurrentESContext(const EGLThreadState *thread);
/* 1 when some thread's current OpenVG surface is a pbuffer made from the
 * client buffer (no OpenVG surface is ever current: 0). */
int eglIsVGImageInUse(EGLClientBuffer buffer);

} // extern "C"

#endif
