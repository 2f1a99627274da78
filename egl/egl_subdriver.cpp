// The window-system sub-driver interface as EGL drives it.
//
// Divisions: EGL's defaults of the 57 slots and their table; mapping and
// unmapping a display's sub-driver; the image attribute conversions; the
// timestamp wait; the blob-cache hooks.
//
// A sub-driver library is named by EGL_SUBDRIVER relative to
// "/vendor/lib/" (default "egl/eglsubAndroid.so"). The name comes from the
// environment of any process that maps EGL, so it is read with
// secure_getenv and must stay inside that directory: a name with a ".."
// component, an absolute name, or one too long for the path buffer is
// refused rather than mapped (a cut name could name another library).
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "egl_display.h"
#include "egl_image_life.h"
#include "egl_subdriver_ops.h"

namespace {

// ---- EGL's defaults ------------------------------------------------------------------
//
// A default that fails leaves the EGL error its callers report in the error
// word: they record the word after a failed slot, and without it they would
// report a stale value or EGL_SUCCESS.

void failWith(EGLSubDriverBlock *block, EGLint error) {
    // A null block only loses the error word; the default that called this still reports its
    // failure through its own result.
    if (block)
        eglSubDriverSetError(block, error);
}

// Succeeds without looking at the display or touching the block, so a display with no sub-driver
// of its own can still be initialised; the log line needs the argument bit of the debug mask.
int defaultInitialize(EGLSubDriverBlock *, EGLNativeDisplayType, EGLint, EGLint) {
    if (g_alogDebugMask & EGLI_DEBUG_ARGS)
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, "defaultInitialize", "Initialize default SubDriver");
    return 1;
}

// Accepts the config as it is: the descriptor is neither read nor changed.
int defaultFixupConfig(EGLSubDriverBlock *, EGLint, EGLConfigDescriptor *) { return 1; }

// Without a sub-driver no native window can be drawn to. The out pointer is cleared before the
// failure is recorded, so a caller that looks at it after a 0 result finds null and not a stale
// surface.
int defaultCreateWindowSurface(EGLSubDriverBlock *block, const EGLConfigDescriptor *, EGLNativeWindowType,
                               const EGLint *, void **out_surface) {
    if (out_surface)
        *out_surface = nullptr;
    failWith(block, EGL_BAD_NATIVE_WINDOW);
    return 0;
}

int defaultCreatePixmapSurface(EGLSubDriverBlock *block, const EGLConfigDescriptor *, EGLNativePixmapType,
                               const EGLint *, void **out_surface) {
    if (out_surface)
        *out_surface = nullptr;
    failWith(block, EGL_BAD_NATIVE_PIXMAP);
    return 0;
}

// Succeeds on whatever pointer it gets, since the creating defaults hand out only null and there
// is nothing to release.
int defaultDestroySurface(EGLSubDriverBlock *, void *) { return 1; }

// Unlike the surface defaults this one succeeds while handing back null: a sub-driver without
// context data of its own is a normal case. The result tells success here, not the pointer.
int defaultCreateContext(EGLSubDriverBlock *, const EGLConfigDescriptor *, void *, const EGLint *, void **out_context) {
    if (out_context)
        *out_context = nullptr;
    return 1;
}

int defaultDestroyContext(EGLSubDriverBlock *, void *) { return 1; }

int defaultMakeCurrent(EGLSubDriverBlock *, void *, void *, void *) { return 1; }

void defaultMakeUncurrent(EGLSubDriverBlock *, void *, void *, void *) {}

// Reports success without calling the wait function or touching the timestamp node, so nothing is
// waited for or queued on this path.
int defaultSwapBuffers(EGLSubDriverBlock *, void *, EGLint, EGLSubDriverWaitFunc, void *, EGLTimestampNode *) {
    return 1;
}

int defaultCopyBuffers(EGLSubDriverBlock *block, void *, EGLNativePixmapType) {
    failWith(block, EGL_BAD_NATIVE_PIXMAP);
    return 0;
}

// The 0 here and in the two defaults below comes without an error word; a caller that turns it
// into an EGL error has to choose the code itself.
int defaultValidSurface(EGLSubDriverBlock *, void *) { return 0; }

int defaultValidNativeWindow(EGLSubDriverBlock *, EGLNativeWindowType) { return 0; }

int defaultMatchNativePixmap(EGLSubDriverBlock *, EGLNativePixmapType) { return 0; }

int defaultSubDriverSlot19(EGLSubDriverBlock *) { return 0; }

int defaultSubDriverSlot20(EGLSubDriverBlock *) { return 1; }

int defaultGetSurfaceAttributes(EGLSubDriverBlock *, void *, EGLSubDriverSurfaceAttributes *out) {
    // All six words, the buffer age too: callers hand the record on as it is.
    if (out)
        *out = EGLSubDriverSurfaceAttributes{};
    return 1;
}

int defaultSubDriverSlot22(EGLSubDriverBlock *, EGLint *out_a, EGLint *out_b) {
    if (out_a)
        *out_a = 0;
    if (out_b)
        *out_b = 0;
    return 1;
}

// Shared by the defaults of GetColorBuffers and SubDriverSlot44. Each out pointer is optional and
// tested on its own.
void clearColorBufferOuts(void **out_host, uint64_t *out_gpu, uint32_t *out_size) {
    if (out_host)
        *out_host = nullptr;
    if (out_gpu)
        *out_gpu = 0;
    if (out_size)
        *out_size = 0;
}

// A result of 1 does not promise a buffer: host pointer, GPU address and size all come back as
// zero, and a caller has to test them before use.
int defaultGetColorBuffers(EGLSubDriverBlock *, void *, EGLint, void **out_host, uint64_t *out_gpu,
                           uint32_t *out_size) {
    clearColorBufferOuts(out_host, out_gpu, out_size);
    return 1;
}

int defaultPrepareColorBuffers(EGLSubDriverBlock *, void *) { return 1; }

int defaultPixmapConfigMatch(EGLSubDriverBlock *, const EGLConfigDescriptor *, EGLNativePixmapType) { return 0; }

// The four offsets are not written although the result is 1, so they keep whatever the caller put
// there before the call.
int defaultGetPixelOffsets(EGLSubDriverBlock *, void *, EGLint *, EGLint *, EGLint *, EGLint *) { return 1; }

int defaultGetResolveFlag(EGLSubDriverBlock *, void *) { return 0; }

int defaultSubDriverSlot28(EGLSubDriverBlock *) { return 1; }

int defaultCreateImage(EGLSubDriverBlock *block, void *, EGLenum, EGLClientBuffer, const EGLint *, void **out_image) {
    if (out_image)
        *out_image = nullptr;
    failWith(block, EGL_BAD_PARAMETER);
    return 0;
}

// Returns 0 with the attribute record untouched and no error word set; nothing in the record may
// be used after it.
int defaultGetImageAttributes(EGLSubDriverBlock *, void *, EGLSubDriverImageAttributes *) { return 0; }

int defaultBindTextureExternal(EGLSubDriverBlock *, void *) { return 1; }

int defaultDestroyImage(EGLSubDriverBlock *, void *) { return 1; }

int defaultValidImageTarget(EGLSubDriverBlock *, EGLenum) { return 0; }

int defaultSubDriverSlot34(EGLSubDriverBlock *) { return 1; }

int defaultTerminateDisplay(EGLSubDriverBlock *) { return 1; }

int defaultSetSwapInterval(EGLSubDriverBlock *, void *, EGLint) { return 0; }

int defaultQueryImage(EGLSubDriverBlock *, void *, EGLint, EGLint *out_value) {
    if (out_value)
        *out_value = 0;
    return 0;
}

int defaultLockImage(EGLSubDriverBlock *, void *) { return 1; }

int defaultUnlockImage(EGLSubDriverBlock *, void *) { return 1; }

int defaultUnlockImageOnTimestamp(EGLSubDriverBlock *, void *, uint32_t, uint32_t) { return 1; }

int defaultCopyPbufferToPixmap(EGLSubDriverBlock *block, void *, EGLint, EGLint, EGLint, EGLNativePixmapType) {
    failWith(block, EGL_BAD_NATIVE_PIXMAP);
    return 0;
}

// Appends nothing and hands the room back unchanged, so the extension string ends after EGL's own
// names, where the earlier print has already terminated it.
int defaultGetExtensionString(EGLSubDriverBlock *, char *, EGLint room) { return room; }

int defaultGetNumColorBuffers(EGLSubDriverBlock *, void *) { return 2; }

int defaultSubDriverSlot44(EGLSubDriverBlock *, void *, EGLint, void **out_host, uint64_t *out_gpu,
                           uint32_t *out_size) {
    clearColorBufferOuts(out_host, out_gpu, out_size);
    return 1;
}

// Goes through the block's own slot 44 and not straight to the default above, so a sub-driver that
// supplies slot 44 but not this slot still has its buffer returned here. The result of slot 44 is
// dropped; with a null block the buffer outputs stay as they were and only the fence is set.
int defaultSyncBackBuffer(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, void **out_host,
                          uint64_t *out_gpu, uint32_t *out_size, int *out_fence_fd) {
    if (block && block->SubDriverSlot44)
        (void)block->SubDriverSlot44(block, surface, buffer_index, out_host, out_gpu, out_size);
    // No buffer comes with a fence here.
    if (out_fence_fd)
        *out_fence_fd = -1;
    return 1;
}

EGLClientBuffer defaultGetRenderBufferANDROID(EGLSubDriverBlock *, void *) { return nullptr; }

int defaultSetSwapRectangle(EGLSubDriverBlock *block, void *, EGLint, EGLint, EGLint, EGLint, EGLint) {
    failWith(block, EGL_BAD_MATCH);
    return 0;
}

int defaultConfigWindowMatch(EGLSubDriverBlock *, const EGLConfigDescriptor *, EGLNativeWindowType) { return 0; }

int defaultSurfaceAttrib(EGLSubDriverBlock *, void *, EGLint, EGLint) { return 1; }

int defaultCacheInvalidate(EGLSubDriverBlock *, void *) { return 1; }

int defaultCacheInvalidateImage(EGLSubDriverBlock *, void *) { return 1; }

int defaultGetDisplayMetrics(EGLSubDriverBlock *, void *, EGLint *, EGLint *) { return 0; }

// The hint is cleared whenever there is room for it, but the swapped flag only when a surface is
// given too; with a null surface the flag keeps the caller's value.
int defaultGetTransformHint(EGLSubDriverBlock *, void *surface, EGLint *out_hint, EGLint *out_swapped) {
    if (out_hint)
        *out_hint = 0;
    if (surface && out_swapped)
        *out_swapped = 0;
    return 1;
}

int defaultGetPrevTransformHint(EGLSubDriverBlock *, void *, EGLint *out_hint) {
    if (out_hint)
        *out_hint = 0;
    return 1;
}

int defaultGetRotatedPreserve(EGLSubDriverBlock *, void *, EGLint *out_flag, EGLint) {
    if (out_flag)
        *out_flag = 0;
    return 1;
}

int defaultCacheFlush(EGLSubDriverBlock *, void *) { return 1; }

int defaultCacheFlushImage(EGLSubDriverBlock *, void *) { return 1; }

// Fails with -1, where the other failing defaults return 0 or null, so a caller must not test this
// slot's result for zero. The three EGLint outputs are left unwritten.
int defaultCreateSync(EGLSubDriverBlock *block, EGLenum, const EGLint *, EGLint *, EGLint *, EGLint *) {
    failWith(block, EGL_BAD_ATTRIBUTE);
    return -1;
}

int defaultSubDriverSlot61(EGLSubDriverBlock *) { return 0; }

// The word number of each slot, by name.
enum SlotWord : int {
// Each entry of the slot list becomes a constant such as kWordInitialize holding its word number.
// The table below, setSlot and egliGetSubDriverSlot thus take their numbers from the same list and
// cannot drift apart.
#define EGLI_SLOT_WORD(word, name, result, params) kWord##name = (word),
    EGL_SUBDRIVER_SLOT_LIST(EGLI_SLOT_WORD)
#undef EGLI_SLOT_WORD
};

} // namespace

// One pair per slot; the static_cast makes the compiler check that the
// default has exactly the slot's type.
#define EGLI_DEFAULT(name, function)                                                                                   \
    { kWord##name, reinterpret_cast<EGLiAnyFn>(static_cast<EGLSubDriverFn_##name>(function)) }

// The extra element is the terminator: the loops over this table stop at the first null function,
// so no row before it may hold null. Rows are found by their word, so their order does not matter.
// A slot without a row would still compile, the array being padded with zeros, but would get no
// default.
const EGLiSubDriverDefault defaultFuncs[EGL_SUBDRIVER_SLOT_COUNT + 1] = {
    EGLI_DEFAULT(Initialize, defaultInitialize),
    EGLI_DEFAULT(FixupConfig, defaultFixupConfig),
    EGLI_DEFAULT(CreateWindowSurface, defaultCreateWindowSurface),
    EGLI_DEFAULT(CreatePixmapSurface, defaultCreatePixmapSurface),
    EGLI_DEFAULT(DestroySurface, defaultDestroySurface),
    EGLI_DEFAULT(CreateContext, defaultCreateContext),
    EGLI_DEFAULT(DestroyContext, defaultDestroyContext),
    EGLI_DEFAULT(MakeCurrent, defaultMakeCurrent),
    EGLI_DEFAULT(MakeUncurrent, defaultMakeUncurrent),
    EGLI_DEFAULT(SwapBuffers, defaultSwapBuffers),
    EGLI_DEFAULT(CopyBuffers, defaultCopyBuffers),
    EGLI_DEFAULT(ValidSurface, defaultValidSurface),
    EGLI_DEFAULT(ValidNativeWindow, defaultValidNativeWindow),
    EGLI_DEFAULT(MatchNativePixmap, defaultMatchNativePixmap),
    EGLI_DEFAULT(SubDriverSlot19, defaultSubDriverSlot19),
    EGLI_DEFAULT(SubDriverSlot20, defaultSubDriverSlot20),
    EGLI_DEFAULT(GetSurfaceAttributes, defaultGetSurfaceAttributes),
    EGLI_DEFAULT(SubDriverSlot22, defaultSubDriverSlot22),
    EGLI_DEFAULT(GetColorBuffers, defaultGetColorBuffers),
    EGLI_DEFAULT(PrepareColorBuffers, defaultPrepareColorBuffers),
    EGLI_DEFAULT(PixmapConfigMatch, defaultPixmapConfigMatch),
    EGLI_DEFAULT(GetPixelOffsets, defaultGetPixelOffsets),
    EGLI_DEFAULT(GetResolveFlag, defaultGetResolveFlag),
    EGLI_DEFAULT(SubDriverSlot28, defaultSubDriverSlot28),
    EGLI_DEFAULT(CreateImage, defaultCreateImage),
    EGLI_DEFAULT(GetImageAttributes, defaultGetImageAttributes),
    EGLI_DEFAULT(BindTextureExternal, defaultBindTextureExternal),
    EGLI_DEFAULT(DestroyImage, defaultDestroyImage),
    EGLI_DEFAULT(ValidImageTarget, defaultValidImageTarget),
    EGLI_DEFAULT(SubDriverSlot34, defaultSubDriverSlot34),
    EGLI_DEFAULT(TerminateDisplay, defaultTerminateDisplay),
    EGLI_DEFAULT(SetSwapInterval, defaultSetSwapInterval),
    EGLI_DEFAULT(QueryImage, defaultQueryImage),
    EGLI_DEFAULT(LockImage, defaultLockImage),
    EGLI_DEFAULT(UnlockImage, defaultUnlockImage),
    EGLI_DEFAULT(UnlockImageOnTimestamp, defaultUnlockImageOnTimestamp),
    EGLI_DEFAULT(CopyPbufferToPixmap, defaultCopyPbufferToPixmap),
    EGLI_DEFAULT(GetExtensionString, defaultGetExtensionString),
    EGLI_DEFAULT(GetNumColorBuffers, defaultGetNumColorBuffers),
    EGLI_DEFAULT(SubDriverSlot44, defaultSubDriverSlot44),
    EGLI_DEFAULT(SyncBackBuffer, defaultSyncBackBuffer),
    EGLI_DEFAULT(GetRenderBufferANDROID, defaultGetRenderBufferANDROID),
    EGLI_DEFAULT(SetSwapRectangle, defaultSetSwapRectangle),
    EGLI_DEFAULT(ConfigWindowMatch, defaultConfigWindowMatch),
    EGLI_DEFAULT(SurfaceAttrib, defaultSurfaceAttrib),
    EGLI_DEFAULT(CacheInvalidate, defaultCacheInvalidate),
    EGLI_DEFAULT(CacheInvalidateImage, defaultCacheInvalidateImage),
    EGLI_DEFAULT(SetBlob, defaultSetBlob),
    EGLI_DEFAULT(GetBlob, defaultGetBlob),
    EGLI_DEFAULT(GetDisplayMetrics, defaultGetDisplayMetrics),
    EGLI_DEFAULT(GetTransformHint, defaultGetTransformHint),
    EGLI_DEFAULT(GetPrevTransformHint, defaultGetPrevTransformHint),
    EGLI_DEFAULT(GetRotatedPreserve, defaultGetRotatedPreserve),
    EGLI_DEFAULT(CacheFlush, defaultCacheFlush),
    EGLI_DEFAULT(CacheFlushImage, defaultCacheFlushImage),
    EGLI_DEFAULT(CreateSync, defaultCreateSync),
    EGLI_DEFAULT(SubDriverSlot61, defaultSubDriverSlot61),
    {0, nullptr},
};

#undef EGLI_DEFAULT

namespace {

// ---- mapping --------------------------------------------------------------------------

// Sub-driver debugging: EGL_SUBDRIVER_DEBUG set to anything, and bit 0x4 of
// the debug mask; asked at each message.
bool subDriverDebug() { return (g_alogDebugMask & EGLI_DEBUG_ARGS) && secure_getenv("EGL_SUBDRIVER_DEBUG"); }

// A library name that stays inside the sub-driver directory: relative, and
// no component is "..".
bool nameStaysInDirectory(const char *name) {
    if (name[0] == '/')
        return false;
    // Checks one component per turn. "egl/../x.so" gives "egl" (length 3, passes) and then ".."
    // (length 2, refused). A name such as "a..b.so" passes, because only a whole component of
    // exactly two dots counts.
    for (const char *p = name; *p;) {
        const char *end = strchr(p, '/');
        size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!end)
            break;
        // Continues behind the slash. A doubled slash yields a component of length 0, which
        // passes, and a trailing slash leaves p on the terminator, which ends the loop.
        p = end + 1;
    }
    return true;
}

// Stores one default in the slot with this word number. With all set it replaces whatever is
// there; otherwise it fills the slot only when it is null. The cast restores the type that
// EGLI_DEFAULT checked before erasing it, so the later call goes through the function's true type.
void setSlot(EGLSubDriverBlock *block, int word, EGLiAnyFn function, bool all) {
    switch (word) {
#define EGLI_SET_SLOT(w, name, result, params)                                                                         \
    case w:                                                                                                            \
        if (all || !block->name)                                                                                       \
            block->name = reinterpret_cast<EGLSubDriverFn_##name>(function);                                           \
        break;
        // Expands to one case per slot. Two slots given the same word number would be duplicate
        // case labels and stop the build.
        EGL_SUBDRIVER_SLOT_LIST(EGLI_SET_SLOT)
#undef EGLI_SET_SLOT
    default:
        // A word that names no slot is ignored.
        break;
    }
}

} // namespace

extern "C" {

// Has two uses: after a successful load, with all false, it fills the gaps the sub-driver left;
// after a failure or an unmap, with all true, it replaces every listed slot. Either way each slot
// with a row in defaultFuncs is callable afterwards. The other fields of the block, such as
// version and library, are not touched.
void egliSubDriverInstallDefaults(EGLSubDriverBlock *block, bool all) {
    if (!block)
        return;
    for (const EGLiSubDriverDefault *pair = defaultFuncs; pair->function; ++pair)
        setSlot(block, pair->word, pair->function, all);
}

// Turns the block's error word into an error that can be reported after a slot has failed.
// EGL_BAD_MATCH comes back as it is, while EGL_SUCCESS or 0, left by a sub-driver that failed
// without saying why, becomes EGL_BAD_ALLOC, so a failure is not reported as success.
EGLint egliSubDriverFailure(const EGLSubDriverBlock *block) {
    const EGLint error = eglSubDriverGetError(block);
    return error == EGL_SUCCESS || error == 0 ? EGL_BAD_ALLOC : error;
}

// Looks in the constant table, not in a block, so the answer is the same whatever sub-driver is
// mapped. Word 0 cannot match the terminator, since the loop ends before comparing it.
EGLiAnyFn egliGetSubDriverDefault(int word) {
    for (const EGLiSubDriverDefault *entry = defaultFuncs; entry->function; ++entry)
        if (entry->word == word)
            return entry->function;
    return nullptr;
}

// Reads what the block holds now, which may be the sub-driver's function, a default, or null
// before the defaults are installed. The block must not be null: it is read without a test.
EGLiAnyFn egliGetSubDriverSlot(const EGLSubDriverBlock *block, int word) {
    switch (word) {
#define EGLI_GET_SLOT(w, name, result, params)                                                                         \
    case w:                                                                                                            \
        return reinterpret_cast<EGLiAnyFn>(block->name);
        EGL_SUBDRIVER_SLOT_LIST(EGLI_GET_SLOT)
#undef EGLI_GET_SLOT
    default:
        return nullptr;
    }
}

// Chooses the library path, has OpenSubDriver load it and completes the slots. A result of 0 with
// a valid display still leaves the listed slots filled with defaults, so a caller may go on
// without a sub-driver.
int eglSubDriverMap(EGLDisplayRecord *display) {
    if (!display)
        return 0;
    char path[EGLI_SUBDRIVER_PATH_ROOM];
    os_strlcpy(path, EGLI_SUBDRIVER_PREFIX, sizeof path);
    // Read as the loader always has; its value names no directory.
    (void)secure_getenv("EGL_SUBDRIVER_DIR");
    // secure_getenv gives null in a process running with raised privileges, such as a set-user-ID
    // program, which then takes the default name like a process that did not set the variable.
    const char *name = secure_getenv("EGL_SUBDRIVER");
    bool refused = false;
    if (name) {
        refused = !nameStaysInDirectory(name);
        // The result is the length the whole path would need, so a value equal to the size already
        // means a cut: the last byte is kept for the terminator. The name is appended even when it
        // was refused above, so that the error message below can show it.
        if (os_strlcat(path, name, sizeof path) >= sizeof path)
            refused = true;
    } else {
        os_strlcat(path, EGLI_SUBDRIVER_DEFAULT_NAME, sizeof path);
    }
    // The order of the test matters: a refused name stops here and never reaches the library
    // loader.
    if (refused || !OpenSubDriver(display, path)) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, "eglSubDriverMap", "Unable to load [%s]", path);
        // Whatever the block held, it now points into no library.
        egliSubDriverInstallDefaults(&display->block, true);
        return 0;
    }
    // OpenSubDriver zeroed the block before the entry point ran, so a null slot means the
    // sub-driver did not supply it. Passing true here would throw away the functions it did
    // supply.
    egliSubDriverInstallDefaults(&display->block, false);
    return 1;
}

// Maps the library, prepares the block and lets the library's entry point fill the slots. When the
// state, an argument or the mapping is missing, it returns before touching the block; after a
// later failure it leaves the defaults there. On success the unfilled slots are still null, and
// eglSubDriverMap completes them.
int OpenSubDriver(EGLDisplayRecord *display, const char *path) {
    EGLGlobalState *state = egliGetState();
    if (!state || !display || !path)
        return 0;
    void *library = os_lib_map(path);
    if (!library) {
        if (subDriverDebug()) {
            // The loader may have no message to give, and a null pointer must not reach the %s.
            const char *text = os_lib_error();
            os_alog(3, EGLI_LOG_TAG, 0, __LINE__, "OpenSubDriver", "%s", text ? text : "");
        }
        return 0;
    }
    auto entry = reinterpret_cast<EGLSubDriverMainFunc>(os_lib_getaddr(library, EGL_SUBDRIVER_ENTRY_NAME));
    EGLSubDriverBlock *block = &display->block;
    // Clears the library handle along with the slots, so an earlier sub-driver has to be unmapped
    // with eglSubDriverUnmap before this point; its handle would be lost here.
    memset(block, 0, sizeof *block);
    // Version and GPU model must be in place before the entry point runs, because the block is the
    // only thing it is given. They stay set when the load fails, too.
    block->version = EGL_SUBDRIVER_VERSION_MAGIC;
    block->gpu_model = state->gpu_model.load(std::memory_order_relaxed);
    if (!entry) {
        if (subDriverDebug())
            os_alog(3, EGLI_LOG_TAG, 0, __LINE__, "OpenSubDriver", "Unable to find eglSubDriverMain in [%s]", path);
    } else if (entry(block)) {
        // The handle is recorded only once the entry point has accepted. eglSubDriverUnmap takes a
        // non-null handle as the sign that there is a library to release, so the failure path
        // below, which unmaps it directly, must not leave one behind.
        block->library = library;
        if (subDriverDebug())
            os_alog(3, EGLI_LOG_TAG, 0, __LINE__, "OpenSubDriver", "Successfully loaded [%s]", path);
        return 1;
    }
    // Both failures meet here: a library without the entry point and one whose entry point
    // returned 0.
    if (subDriverDebug())
        os_alog(3, EGLI_LOG_TAG, 0, __LINE__, "OpenSubDriver", "[%s] eglSubDriverMain failed", path);
    (void)os_lib_unmap(library);
    // The entry point may have stored slots before it refused: none of them
    // may stay behind the unmapped library.
    egliSubDriverInstallDefaults(block, true);
    return 0;
}

// Releases the library and puts the display back to defaults. Returns 0 when nothing is mapped, so
// a second call does no harm.
int eglSubDriverUnmap(EGLDisplayRecord *display) {
    if (!display || !display->block.library)
        return 0;
    // When unmapping fails, the handle and the slots stay as they are and still match each other.
    // When it succeeds, the slots point at unmapped code until the defaults are installed below,
    // so no other thread may call through this block meanwhile.
    if (os_lib_unmap(display->block.library) != 0)
        return 0;
    display->block.library = nullptr;
    // The slots pointed into the library; the display is no longer ready,
    // so a later initialisation maps a sub-driver again.
    egliSubDriverInstallDefaults(&display->block, true);
    display->subdriver_ready = 0;
    return 1;
}

// ---- image attributes ------------------------------------------------------------------

void eglImageAttributesToDesc(const EGLSubDriverImageAttributes *attributes, EGLSurfaceDescriptor *descriptor) {
    // With either argument null nothing is copied, and the caller is not told, as there is no
    // result.
    if (!attributes || !descriptor)
        return;
    descriptor->width = attributes->width;
    descriptor->height = attributes->height;
    descriptor->yuv_format_index = attributes->yuv_format_index;
    descriptor->resolve_flag = attributes->resolve_flag;
    descriptor->red_size = attributes->red_size;
    descriptor->green_size = attributes->green_size;
    descriptor->blue_size = attributes->blue_size;
    descriptor->alpha_size = attributes->alpha_size;
    descriptor->red_offset = attributes->red_offset;
    descriptor->green_offset = attributes->green_offset;
    descriptor->blue_offset = attributes->blue_offset;
    descriptor->alpha_offset = attributes->alpha_offset;
    descriptor->stride = attributes->stride;
    descriptor->extra_attribute = attributes->extra_attribute;
    descriptor->color_space = attributes->color_space;
    descriptor->plane_count = attributes->plane_count;
    // The pitches of all three planes are copied, whatever plane_count says.
    for (int i = 0; i < 3; ++i)
        descriptor->plane_pitch[i] = attributes->plane_pitch[i];
    // Image creation points colour buffer 0 at the image's memory descriptor.
    vrl_memdesc_t *memory = descriptor->color_buffer[0];
    assert(memory && "an image descriptor has its memory descriptor");
    // The assertion disappears when NDEBUG is defined, so this test is what keeps a release build
    // from writing through null. The addresses go into the memory descriptor itself, so everything
    // that points at it sees them; its other fields are left alone.
    if (memory) {
        memory->hostptr = attributes->host_address;
        memory->gpuaddr = attributes->gpu_address;
    }
}

// Maps a layout index to its format code. Index 1 gives 0x3124 and index 9 gives 0x31C7; indexes
// 3, 4 and 5 give 0x3127, 0x3128 and 0x3126. Anything outside 1 to 9 gives 0, which
// eglSetYUVAttributes takes as "keep the code the image has".
EGLint egliYUVFormatCode(EGLint yuv_format_index) {
    // Indexes 1 to 9; note that 3, 4 and 5 are not in the codes' order.
    static const EGLint kCodes[] = {0x3124, 0x3125, 0x3127, 0x3128, 0x3126, 0x31C2, 0x31C5, 0x31C6, 0x31C7};
    // Ties the table's length to the range test below: a code added without widening that test
    // stops the build.
    static_assert(sizeof(kCodes) / sizeof(kCodes[0]) == 9, "nine YUV layouts");
    if (yuv_format_index < 1 || yuv_format_index > 9)
        return 0;
    return kCodes[yuv_format_index - 1];
}

// Gives a YUV image its format code, its three plane descriptors and its external-texture hook. It
// expects an image whose planes are not set yet, since the loop overwrites the plane pointers
// without releasing what they held.
int eglSetYUVAttributes(EGLImageRecord *image, const EGLSubDriverImageAttributes *attributes) {
    if (!image || !attributes)
        return 0;
    EGLint index = attributes->yuv_format_index;
    // Index 0 marks an image that is not YUV: it succeeds with no planes allocated and the hook
    // unchanged.
    if (index == 0)
        return 1;
    // A larger index keeps the format code and still gets its planes.
    if (EGLint code = egliYUVFormatCode(index))
        image->format_code = code;
    bool complete = true;
    // The reference makes the assignment land in the image itself. Each descriptor starts zeroed,
    // and only its two addresses are filled in below.
    for (vrl_memdesc_t *&plane : image->plane) {
        plane = static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t)));
        // Once false, this stays false, yet the loop runs on, so every plane pointer is either a
        // new descriptor or null and none keeps an old value.
        complete = complete && plane;
    }
    // Must come before the address loop, which uses all three planes untested. Descriptors that
    // were obtained stay in image->plane; they are not freed here.
    if (!complete)
        return 0;
    image->native_format_qualifier = attributes->native_format_qualifier;
    for (int i = 0; i < 3; ++i) {
        image->plane[i]->hostptr = attributes->plane_host_address[i];
        image->plane[i]->gpuaddr = attributes->plane_gpu_address[i];
    }
    // Set last, so the image has the hook only when all its planes are complete.
    image->bind_texture_external = egliBindTextureExternal;
    return 1;
}

// ---- the timestamp wait ------------------------------------------------------------------

ORVANE_EXPORT int eglSubDriverWait(uint32_t timestamp) {
    // A thread that has no record has no state: nothing is made for it.
    if (!eglGetStateIfInitialized())
        return 0;
    EGLThreadRecord *record = eglSeekCurrentThread();
    if (!record)
        return 0;
    EGLGlobalState *state = record->state.owner;
    if (!state)
        return 0;
    // The timestamp is waited for on the device of the API this thread has bound: OpenGL ES on
    // device1, OpenVG on device2. With any other binding there is no device to ask and the result
    // is 0.
    vrl_device_t *device = nullptr;
    switch (record->state.bound_api) {
    case EGL_OPENGL_ES_API:
        device = state->device1;
        break;
    case EGL_OPENVG_API:
        device = state->device2;
        break;
    default:
        return 0;
    }
    if (!device)
        return 0;
    // The kernel-interface call reports success as 0 and this function as 1, hence the inversion.
    // A caller cannot tell a failed wait from a missing thread record or device, as all give 0.
    return vrl_command_waittimestamp(device, 0, timestamp, VRL_TIMEOUT_NONE) == 0 ? 1 : 0;
}

// ---- the blob-cache hooks ------------------------------------------------------------------

int eglSubDriverCacheInit(void) {
    // Taking the state through egliGetState, and not through eglGetStateIfInitialized as the wait
    // above does, creates the list locks if need be, so the blob lock exists when it is read
    // below.
    EGLGlobalState *state = egliGetState();
    if (!state)
        return 0;
    // Copies the pointer only, so the cache and the state share one lock. The acquire load pairs
    // with the lock's publication, and the release store passes that on: a thread that loads
    // g_thread_mutex with acquire sees a fully built lock.
    g_thread_mutex.store(state->blob_lock.load(std::memory_order_acquire), std::memory_order_release);
    return 1;
}

int eglSubDriverCacheDeinit(void) {
    // A cache that was never filled has no table and nothing to release; the result is 1 in both
    // cases.
    if (void *table = g_cached_object_table.load(std::memory_order_acquire))
        cacheobj_release_table(table);
    return 1;
}

} // extern "C"
