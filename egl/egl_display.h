/*
 * Displays and object handles: the display record and list, the handle
 * scheme, the lookups that turn a handle into a locked record, and the
 * per-display surface and context lists.
 *
 * Handles. Every EGL object handle is a small integer carried in its
 * pointer-typed EGL value, never a pointer, and never reused:
 *   display  native display id + 1 (EGL_DEFAULT_DISPLAY gives 1), process-wide
 *   surface  ++surface_counter of its display (first 1), per display
 *   context  ++context_counter of its display, per display
 *   image    ++image_counter of g_state under the image-list lock
 *   sync     ++sync_counter of g_state under the sync-list lock
 *   config   1 to 48
 * 0 is never given out and stands for none. A handle is compared as a whole
 * pointer-sized value: (EGLSurface)0x100000001 is not surface 1.
 *
 * Lists. The display list (g_state.display_list) is singly linked through
 * `next`; surface and context lists are doubly linked. Every list inserts at
 * its head, so walks and enumerations see the newest record first. Beside
 * each list an index finds a record by handle without walking it; the list
 * stays the order of enumeration.
 *
 * Lifetime. A display record, once created, lives for the life of the
 * process with its sub-driver and configs (eglTerminate keeps it); only
 * eglReleaseAll and eglRemoveDisplay free records. eglMapDisplay therefore
 * returns its record unlocked.
 *
 * Locks (the order is at the top of egl_thread.h): `mutex` serialises the
 * initialisation and termination of the display; the surface-list and
 * context-list locks guard their lists, indexes and counters, and their
 * reference counts are the numbers of members of their lists; the display
 * list and its index are guarded by g_state's display-list lock.
 */
#ifndef ORVANE_EGL_DISPLAY_H
#define ORVANE_EGL_DISPLAY_H

#include <stdint.h>

#include <atomic>

#include "egl_common.h"
#include "egl_config_descriptor.h"
#include "egl_handle_index.h"
#include "egl_strings.h"
#include "egl_subdriver.h"

struct EGLDisplayRecord {
    EGLDisplay handle;                            /* native display id + 1 (a 32-bit value) */
    EGLDisplayRecord *next;                       /* display list */
    EGLNativeDisplayType native_display;          /* the 32-bit id as passed to eglGetDisplay */
    EGLMutexRef *mutex;                           /* initialisation and termination */
    EGLSurfaceRecord *surface_list;               /* newest first; under surface_list_lock */
    EGLContextRecord *context_list;               /* newest first; under context_list_lock */
    uint32_t surface_counter;                     /* last surface handle given out */
    uint32_t context_counter;                     /* last context handle given out */
    std::atomic<int> initialised;                 /* 1 between eglInitialize and eglTerminate */
    int subdriver_ready;                          /* sub-driver mapped and initialised, configs built */
    std::atomic<EGLMutexRef *> surface_list_lock; /* count: surfaces in the list */
    std::atomic<EGLMutexRef *> context_list_lock; /* count: contexts in the list */
    EGLSubDriverBlock block;                      /* the window-system sub-driver's block */
    /* The application's blob-cache functions: set and cleared together, only
     * under the display's context-list and surface-list locks. */
    EGLSetBlobFuncANDROID app_blob_set;
    EGLGetBlobFuncANDROID app_blob_get;
    /* The extension string, built once at the first successful
     * initialisation (eglGetExtensionsString). */
    char extensions[EGLI_EXTENSION_BUFFER_SIZE];
    /* Indexes beside the surface and context lists, under their locks. */
    EGLiHandleIndex surface_index;
    EGLiHandleIndex context_index;
};

/* The non-standard attributes of eglQueryDisplay. */
#define EGLI_QUERY_DISPLAY_ZERO 0xFFFE        /* always 0 */
#define EGLI_QUERY_DISPLAY_INITIALISED 0xFFFF /* the display's initialised flag */

/* The version eglInitialize reports. */
#define EGLI_VERSION_MAJOR 1
#define EGLI_VERSION_MINOR 4

extern "C" {

/* ---- exported internals ---- */
/* The handle of the record for a native display, created when there is
 * none; EGL_NO_DISPLAY on failure (EGL_BAD_ALLOC recorded), when state is
 * null, or for a native value that has no handle (beyond 32 bits, or
 * 0xFFFFFFFF, whose handle would be 0). */
ORVANE_EXPORT EGLDisplay eglCreateDisplay(EGLNativeDisplayType native_display, EGLGlobalState *state);
/* The record with this handle, unlocked, or null; a found record becomes the
 * calling thread's active display. */
ORVANE_EXPORT EGLDisplayRecord *eglMapDisplay(EGLDisplay dpy, EGLGlobalState *state);
/* The calling thread's active display (the display it looked up last). */
ORVANE_EXPORT EGLDisplayRecord *eglGetActiveDisplay(void);
ORVANE_EXPORT void eglSetActiveDisplay(EGLDisplayRecord *display);
/* Makes sure the surface-list and context-list locks exist; 1 or 0 (then
 * neither lock was added). */
ORVANE_EXPORT int eglInitializeDisplay(EGLDisplayRecord *display);
/* Unlinks and frees a display record (uncalled). The caller makes sure no
 * surface or context of the display is left and no thread uses it. */
ORVANE_EXPORT void eglRemoveDisplay(EGLDisplayRecord *display, EGLGlobalState *state);
/* The surface or context with this handle in the display's list, returned
 * with its own lock held and one reference added to that lock record
 * (egliLookupLocked); release with eglReleaseMutexRef on the object's lock. */
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurface(EGLDisplayRecord *display, EGLSurface surface);
ORVANE_EXPORT EGLContextRecord *eglMapContext(EGLDisplayRecord *display, EGLContext context);
/* The surface record of a display and surface handle, with no lock held on
 * return (uncalled; a caller must know the surface stays alive). */
ORVANE_EXPORT EGLSurfaceRecord *eglMapSurfaces(EGLDisplay dpy, EGLSurface surface);
/* Called with the list lock held: set the record's display and next handle,
 * insert it at the head and count it on the list lock. */
ORVANE_EXPORT void eglDisplayAddSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface);
ORVANE_EXPORT void eglDisplayAddContext(EGLDisplayRecord *display, EGLContextRecord *context);
/* Called with the context-list lock held: unlink, drop one from the lock's
 * count; true when that count reached 0 with the lock destroy pending. */
ORVANE_EXPORT int eglDisplayRemoveContext(EGLDisplayRecord *display, EGLContextRecord *context);
/* Largest pbuffer width and height of a config (by its renderable type). */
ORVANE_EXPORT EGLint eglGetMaxDisplayDimension(const EGLConfigDescriptor *config);
/* Frees every display and thread record and tears the global state down.
 * Only for a process in which no other thread is inside EGL. */
ORVANE_EXPORT void eglReleaseAll(int keep_devices);

/* ---- for the surfaces area ---- */
/* Called with the surface-list lock held: unlinks a surface from its
 * display's list and index and drops one from the surface-list lock's
 * count (the first step of eglFreeSurface). */
void egliDisplayRemoveSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface);

/* ---- the opening of the entry points ---- */
/* The display of a handle, which must be initialised; null after recording
 * EGL_BAD_DISPLAY or EGL_NOT_INITIALIZED under the given name and line (the
 * entry point's, so that its errors are all logged under its own name). */
EGLDisplayRecord *egliOpenDisplay(EGLDisplay dpy, EGLGlobalState *state, const char *function, int line);

/* ---- what the threads and state code needs of display records ---- */
/* Whether any record of the display list is initialised; called with the
 * display-list lock held (egliDisplayinitialized). */
bool egliHasInitializedDisplay(EGLDisplayRecord *head);
EGLMutexRef *egliGetDisplaySurfaceListLock(EGLDisplayRecord *display);
EGLMutexRef *egliGetDisplayContextListLock(EGLDisplayRecord *display);

} // extern "C"

#endif
