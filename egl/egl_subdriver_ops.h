/*
 * The window-system sub-driver interface as EGL drives it: mapping and
 * unmapping the sub-driver of a display (the block itself:
 * include/egl_subdriver.h), EGL's default for every slot, the image
 * attribute conversions, the timestamp wait and the two blob-cache hooks of
 * the global-state start-up and teardown.
 *
 * What a display's block holds:
 * - before its first initialisation: nothing (all zero);
 * - once eglSubDriverMap succeeded: the sub-driver's slots, EGL's defaults in
 *   every slot the sub-driver left null, the library handle in `library`;
 * - after a failed mapping or eglSubDriverUnmap: EGL's defaults in every
 *   slot and no library, so no slot ever points into an unmapped library.
 *
 * Locks: none of its own. eglSubDriverMap and eglSubDriverUnmap run with the
 * display's mutex held (or, for the release of all objects, with no other
 * thread in EGL).
 */
#ifndef ORVANE_EGL_SUBDRIVER_OPS_H
#define ORVANE_EGL_SUBDRIVER_OPS_H

#include <atomic>

#include "egl_common.h"
#include "egl_image_record.h"
#include "egl_subdriver.h"
#include "egl_surface_descriptor.h"

/* The directory the sub-driver's library name is taken in, the name used
 * when EGL_SUBDRIVER is not set, and the room of the whole path with its
 * terminator. */
#define EGLI_SUBDRIVER_PREFIX "/vendor/lib/"
#define EGLI_SUBDRIVER_DEFAULT_NAME "egl/eglsubAndroid.so"
#define EGLI_SUBDRIVER_PATH_ROOM 80

extern "C" {

/* Maps the display's sub-driver and fills every slot it left null with
 * EGL's default; 1, or 0 (logged "Unable to load [path]"). */
int eglSubDriverMap(EGLDisplayRecord *display);
/* Maps the library at path and runs its entry point on the display's block;
 * 1 or 0 (the block then holds EGL's defaults and no library). */
int OpenSubDriver(EGLDisplayRecord *display, const char *path);
/* Unmaps the display's sub-driver library; 1 when one was mapped and is
 * unmapped now (the block then holds EGL's defaults), else 0. */
int eglSubDriverUnmap(EGLDisplayRecord *display);
/* Puts EGL's default into every slot of the block that is null (every slot
 * when `all`). */
void egliSubDriverInstallDefaults(EGLSubDriverBlock *block, bool all);
/* A slot of the block by its word number (5 to 61), untyped; null for
 * another word. */
EGLiAnyFn egliGetSubDriverSlot(const EGLSubDriverBlock *block, int word);
/* EGL's default of the slot at a word number (5 to 61); null for another
 * word. */
EGLiAnyFn egliGetSubDriverDefault(int word);

/* The error to record for a failed slot: the block's error word, or
 * EGL_BAD_ALLOC when it says EGL_SUCCESS or 0. The word is shared by every
 * thread of the display, so another thread's slot may have reset it since:
 * a failure is never recorded as a success. */
EGLint egliSubDriverFailure(const EGLSubDriverBlock *block);

/* Copies a sub-driver's image attributes into a descriptor; nothing when
 * either is null. */
void eglImageAttributesToDesc(const EGLSubDriverImageAttributes *attributes, EGLSurfaceDescriptor *descriptor);
/* Gives an image its YUV format code and three plane descriptors; 1, or 0
 * when a plane descriptor could not be allocated (those allocated stay
 * attached and are freed with the image). */
int eglSetYUVAttributes(EGLImageRecord *image, const EGLSubDriverImageAttributes *attributes);
/* The image format code of a YUV format index, 0 for none (index 0, or
 * above 9). */
EGLint egliYUVFormatCode(EGLint yuv_format_index);

/* Waits for a GPU timestamp on the device of the calling thread's bound API;
 * 1 once it retired, 0 otherwise. */
ORVANE_EXPORT int eglSubDriverWait(uint32_t timestamp);
/* Hands the global state's blob lock to the blob cache; 1, or 0 without a
 * global state. Called by the start-up. */
int eglSubDriverCacheInit(void);
/* Releases the shared blob-cache table when this process holds it; 1.
 * Called by the teardown. */
int eglSubDriverCacheDeinit(void);

/* ---- the blob cache's side (egl_blob.cpp) ---- */
/* EGL's defaults of slots 52 and 53 (EGL_ANDROID_blob_cache functions). */
void defaultSetBlob(const void *key, EGLsizeiANDROID key_size, const void *value, EGLsizeiANDROID value_size);
EGLsizeiANDROID defaultGetBlob(const void *key, EGLsizeiANDROID key_size, void *value, EGLsizeiANDROID value_size);
/* Detaches this process from the shared table it attached (g_cached_object_table)
 * and forgets it; the last process to detach saves and frees the table. */
void cacheobj_release_table(void *table);

} // extern "C"

/* One pair of defaultFuncs: a slot's word number and EGL's default for it.
 * The table has one pair per slot, in no particular order, and ends with a
 * pair whose function is null. */
struct EGLiSubDriverDefault {
    int word;
    EGLiAnyFn function;
};
EGLI_HIDDEN extern const EGLiSubDriverDefault defaultFuncs[EGL_SUBDRIVER_SLOT_COUNT + 1];

/* A slot of a block, or EGL's default for it while the block has none: the
 * block of a display that was never initialised is empty, and calls that
 * take any display (or the calling thread's active display) may meet it. */
template <typename Fn> Fn egliSlotOrDefault(Fn slot, int word) {
    return slot ? slot : reinterpret_cast<Fn>(egliGetSubDriverDefault(word));
}
/* The word number of each slot, from the slot list: EGLI_SLOT_WORD_<name>. */
enum : int {
#define EGLI_SLOT_WORD_ENUM(word, name, result, params) EGLI_SLOT_WORD_##name = (word),
    EGL_SUBDRIVER_SLOT_LIST(EGLI_SLOT_WORD_ENUM)
#undef EGLI_SLOT_WORD_ENUM
};
/* egliSlotOrDefault of the slot `name` of a block. */
#define EGLI_SLOT_OR_DEFAULT(block, name) egliSlotOrDefault((block)->name, EGLI_SLOT_WORD_##name)

/* The blob cache's lock: the global state's blob lock, handed over at
 * start-up. */
EGLI_HIDDEN extern std::atomic<EGLMutexRef *> g_thread_mutex;
/* The shared table this process has attached, null while none. */
EGLI_HIDDEN extern std::atomic<void *> g_cached_object_table;

#endif
