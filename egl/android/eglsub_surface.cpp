// Window surfaces of the Android sub-driver: the "ANS" record on a native
// window, its creation and destruction, what EGL asks about it (attributes,
// pixel offsets, transform hints, the rotated-preserve flag), the swap
// interval, make-current and CPU-cache maintenance of its current buffer.
//
// A surface record lives in the registry from creation to DestroySurface;
// each slot call holds a reference on it, so the record (with its updater
// thread and its window reference) is torn down when DestroySurface has
// removed it and the last call using it has returned. Its fields are
// guarded by its lock.
#include <atomic>

#include "eglsub_internal.h"
#include "platform/android/ion.h"
#include "platform/android/stereo.h"

namespace ans {

namespace {

// Whether stereo rendering is on, asked of the stereo library once, when
// the process makes its first window surface.
pthread_once_t g_stereo_once = PTHREAD_ONCE_INIT;
// Written only inside the pthread_once call, which every CreateWindowSurface passes before it
// reads the flag. That call gives the ordering, so relaxed loads and stores are enough.
std::atomic<bool> g_stereo_on{false};

void probeStereo() {
    void *library = os_lib_map(ANW_STEREO_LIBRARY_PATH);
    if (!library)
        return; // no stereo library: no stereo
    auto is_enabled = reinterpret_cast<anw_s3d_is_enabled_fn>(os_lib_getaddr(library, ANW_STEREO_IS_ENABLED_NAME));
    // The answer is kept as a plain flag because is_enabled points into the library and can't be
    // called once it is unmapped below. A library without the symbol leaves stereo off.
    g_stereo_on.store(is_enabled && is_enabled() != 0, std::memory_order_relaxed);
    os_lib_unmap(library);
}

// A null list, or one without the attribute, gives linear; if the attribute is repeated, the last
// value wins. The walk goes in key/value pairs, so EGL_NONE must stand where a key is expected.
EGLint colorspaceOf(const EGLint *attrib_list) {
    EGLint colorspace = EGL_GL_COLORSPACE_LINEAR;
    for (const EGLint *a = attrib_list; a && a[0] != EGL_NONE; a += 2)
        if (a[0] == EGL_GL_COLORSPACE)
            colorspace = a[1];
    return colorspace;
}

// Bits per pixel of a window format, 0 for a format windows do not use.
int bitsPerPixel(int format) {
    // This is storage size, not colour depth: the X formats count their unused byte and give 32,
    // although ConfigWindowMatch pairs them with configs whose buffer size is 24.
    switch (format) {
    case ANW_FORMAT_RGBA_8888:
    case ANW_FORMAT_RGBX_8888:
    case ANW_FORMAT_SRGB_A_8888:
    case ANW_FORMAT_SRGB_X_8888:
        return 32;
    case ANW_FORMAT_RGB_888:
        return 24;
    case ANW_FORMAT_RGB_565:
        return 16;
    default:
        return 0;
    }
}

// Runs when the last reference has gone, so nobody else can hold the record and its fields are
// read without the lock. The buffer goes back first, while the window and the updater it needs are
// still there; the record's memory goes last.
void freeSurface(ans_surface *s) {
    if (s->current >= 0) {
        // A buffer dequeued for a frame that was never swapped goes back
        // unqueued; the window takes its fence.
        anw_cancel_buffer(s->window, s->current_buffer, s->current_fence);
        updater_drop_use(s->updater, s->current);
    }
    updater_destroy(s->updater);
    anw_window_dec_ref(s->window);
    pthread_mutex_destroy(&s->lock);
    os_free(s);
}

const char *kTrue = "TRUE";

} // namespace

// The registry stores the address of `object` while EGL holds the address of the record, so
// `object` must stay the first member of ans_surface for the lookup and this cast to work. An
// image's handle is refused by its kind.
ans_surface *ans_surface_acquire(const void *handle) {
    return reinterpret_cast<ans_surface *>(ans_registry_acquire(handle, ANS_KIND_SURFACE));
}

// Null is accepted, so callers may release the result of a failed acquire. After this call the
// caller must not touch the record, since it may just have been freed.
void ans_surface_release(ans_surface *s) {
    if (s && ans_registry_release(&s->object))
        freeSurface(s);
}

// If the window can't tell its limits, the interval passes through unchanged. With limits 0 and 1,
// an interval of 5 becomes 1 and -1 becomes 0.
int ans_surface_clamp_interval(ans_surface *s, int interval) {
    int min = 0, max = 0;
    if (anw_query(s->window, ANW_QUERY_MIN_SWAP_INTERVAL, &min) != 0 ||
        anw_query(s->window, ANW_QUERY_MAX_SWAP_INTERVAL, &max) != 0)
        return interval;
    return interval < min ? min : interval > max ? max : interval;
}

namespace {

// The interval asked for, unless the debug property replaces it: a number
// other than -1 does, except for the system user.
long debugInterval(long interval) {
    // -1 is also the fallback, so an unset property, an unreadable one and a literal -1 all mean
    // "no replacement". The login is looked up only when a replacement is present.
    const long property = ans_property_number("debug.egl.swapinterval", -1);
    return property != -1 && !ans_login_is_system() ? property : interval;
}

int clampLong(ans_surface *s, long value) {
    // The value is bounded before it is narrowed, because a long may not fit an int: 5000000000
    // becomes 0x7fffffff and -7 becomes -1. The window's own limits are applied after that.
    const int bounded = value < -1 ? -1 : value > 0x7fffffff ? 0x7fffffff : static_cast<int>(value);
    return ans_surface_clamp_interval(s, bounded);
}

} // namespace

// Passing -1 as the interval makes -1 come back when nothing replaces it, and then the stored
// interval is left alone. No lock is taken here, so the caller must hold the surface's lock.
void ans_surface_debug_swap_interval(ans_surface *s) {
    const long property = debugInterval(-1);
    if (property != -1)
        s->swap_interval = clampLong(s, property);
}

// The record is built privately, with `error` carrying the first failure through the steps to one
// common undo path. It becomes visible to other calls only when it is registered at the end.
int CreateWindowSurface(EGLSubDriverBlock *block, const EGLConfigDescriptor *config, EGLNativeWindowType window,
                        const EGLint *attrib_list, void **out_surface) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    if (out_surface)
        *out_surface = nullptr;
    pthread_once(&g_stereo_once, probeStereo);
    if (!config || !out_surface) {
        eglSubDriverSetError(block, EGL_BAD_PARAMETER);
        return 0;
    }

    // Zero-filling matters: cacheOp takes a null current_buffer to mean that no frame is in
    // progress, and the previous hint, buffer age and rotated-preserve flag start at 0.
    auto *s = static_cast<ans_surface *>(os_calloc(1, sizeof(ans_surface)));
    if (!s || pthread_mutex_init(&s->lock, nullptr) != 0) {
        os_free(s);
        ANS_LOG(2, "CreateWindowSurface", "Failed to allocate native window surface.");
        eglSubDriverSetError(block, EGL_BAD_ALLOC);
        return 0;
    }
    auto *win = static_cast<ANativeWindow *>(window);
    EGLint error = EGL_SUCCESS;
    int format = 0;
    bool format_switched = false;
    const anw_hw_module *module = nullptr;
    // The record's own window reference, held until freeSurface or the undo path drops it. Failing
    // here must not drop a reference that was never taken, so this exit undoes only the mutex and
    // the memory.
    if (anw_window_inc_ref(win) != 0) {
        pthread_mutex_destroy(&s->lock);
        os_free(s);
        eglSubDriverSetError(block, EGL_BAD_NATIVE_WINDOW);
        return 0;
    }
    s->object.magic = ANS_SURFACE_MAGIC;
    s->object.kind = ANS_KIND_SURFACE;
    s->config = *config;
    s->window = win;
    s->colorspace = colorspaceOf(attrib_list);
    // These can't be left at the zero from os_calloc: 0 is a valid slot for `current`, which
    // freeSurface tests with >= 0, and a valid descriptor for the fence.
    s->swap_interval = -1;
    s->swap_interval_applied = -1;
    s->current = -1;
    s->current_fence = -1;

    // From here each step that can fail runs only while `error` is still EGL_SUCCESS, so a later
    // step can't overwrite the first cause.
    if (anw_query(win, ANW_QUERY_FORMAT, &format) != 0) {
        ANS_LOG(2, "CreateWindowSurface", "Could not get native window format.");
        error = EGL_BAD_MATCH;
    } else if (s->colorspace == EGL_GL_COLORSPACE_SRGB && format != ANW_FORMAT_SRGB_A_8888 &&
               format != ANW_FORMAT_SRGB_X_8888) {
        error = EGL_BAD_MATCH;
    }
    // Without alpha in the config the fourth byte of each pixel carries nothing, so the window is
    // moved to 3-byte pixels. If the window refuses, creation simply goes on with RGBX_8888.
    // GetResolveFlag later reports 1 for a window in the packed format.
    if (error == EGL_SUCCESS && ans_change_pixel_format() && format == ANW_FORMAT_RGBX_8888 &&
        config->words[EGL_CFG_ALPHA_SIZE] == 0 && anw_set_buffers_format(win, ANW_FORMAT_RGB_888) == 0) {
        ANS_LOG(4, "CreateWindowSurface", "Change Android native window buffers format from RGBX_8888 to RGB_888");
        format = ANW_FORMAT_RGB_888;
        format_switched = true;
    }
    // Stored after the switch, so that GetSurfaceAttributes reports 24 bits per pixel for a
    // switched window and not 32.
    s->format = format;
    if (error == EGL_SUCCESS && !(s->updater = updater_create())) {
        ANS_LOG(2, "CreateWindowSurface", "No updater state.");
        error = EGL_BAD_ALLOC;
    }
    if (error == EGL_SUCCESS &&
        (hw_get_module(ANW_GRALLOC_MODULE_ID, &module) != 0 || !(s->gralloc = anw_gralloc_from_module(module)))) {
        ANS_LOG(2, "CreateWindowSurface", "hw_get_module failed");
        error = EGL_BAD_ALLOC;
    }
    if (error == EGL_SUCCESS &&
        (anw_query(win, ANW_QUERY_WIDTH, &s->width) != 0 || anw_query(win, ANW_QUERY_HEIGHT, &s->height) != 0))
        error = EGL_BAD_MATCH;
    // The format is put back while the window reference is still held, so a failed creation leaves
    // the window with the format it came with.
    if (error != EGL_SUCCESS) {
        if (format_switched)
            anw_set_buffers_format(win, ANW_FORMAT_RGBX_8888);
        updater_destroy(s->updater);
        anw_window_dec_ref(win);
        pthread_mutex_destroy(&s->lock);
        os_free(s);
        eglSubDriverSetError(block, error);
        return 0;
    }
    // A missing hint is no reason to fail; 0 stands for no rotation.
    if (anw_query(win, ANW_QUERY_TRANSFORM_HINT, &s->transform_hint) != 0)
        s->transform_hint = 0;
    updater_set_geometry(s->updater, s->width, s->height, s->format);
    // Set only after the last step that can fail, because the undo path doesn't reset the stereo
    // mode.
    if (g_stereo_on.load(std::memory_order_relaxed))
        anw_set_stereo_mode(win, ANW_STEREO_MODE_ON);

    // Registration gives the record its first reference, the one DestroySurface takes away.
    // Everything above could write the fields without the lock because no lookup could find the
    // record yet.
    ans_registry_add(&s->object);
    *out_surface = s;
    return 1;
}

// With no other call in progress the count goes from 1 to 2 on acquire, back to 1 on removal and
// to 0 on release, so the record is freed here. If another call still holds a reference, the count
// stops at 1 and that call frees it when it returns.
int DestroySurface(EGLSubDriverBlock *block, void *surface) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        eglSubDriverSetError(block, EGL_BAD_SURFACE);
        return 0;
    }
    // Of two destructions at once only one removes the record.
    const bool removed = ans_registry_remove(&s->object);
    // Released whether or not the removal succeeded: this is the reference taken by the acquire
    // above, not the registration's.
    ans_surface_release(s);
    if (!removed) {
        eglSubDriverSetError(block, EGL_BAD_SURFACE);
        return 0;
    }
    return 1;
}

int ValidSurface(EGLSubDriverBlock *block, void *surface) {
    ans_surface *s = ans_surface_acquire(surface);
    // The magic is read while the reference is held; after the release only the pointer value is
    // used, for the log.
    const bool valid = s && s->object.magic == ANS_SURFACE_MAGIC;
    ans_surface_release(s);
    ANS_DEBUG("ValidSurface", "Surface: %p, Valid: %s", surface, valid ? kTrue : "FALSE");
    return valid ? 1 : 0;
}

// A null or unknown draw surface is not an error here: the updater step is skipped and the call
// still succeeds. The read surface and the context are only logged.
int MakeCurrent(EGLSubDriverBlock *block, void *draw, void *read, void *context) {
    ANS_DEBUG("MakeCurrent", "Enter draw: %p, read: %p, context: %p", draw, read, context);
    if (ans_surface *s = ans_surface_acquire(draw)) {
        updater_make_current(s->updater);
        ans_surface_release(s);
    }
    ANS_DEBUG("MakeCurrent", "Return %s", kTrue);
    return 1;
}

void MakeUncurrent(EGLSubDriverBlock *block, void *draw, void *read, void *context) {
    ANS_DEBUG("MakeUncurrent", "Enter draw: %p, read: %p, context: %p", draw, read, context);
    if (ans_surface *s = ans_surface_acquire(draw)) {
        updater_make_uncurrent(s->updater);
        updater_release_buffers(s->updater, 0);
        ans_surface_release(s);
    }
    ANS_DEBUG("MakeUncurrent", "Return");
}

// No surface at all counts as success and leaves `out` untouched. For a live surface with an
// unknown format the size and age are still written, but not the bit count or stride, and the
// result is 0.
int GetSurfaceAttributes(EGLSubDriverBlock *block, void *surface, EGLSubDriverSurfaceAttributes *out) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    if (!surface)
        return 1;
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        ANS_LOG(2, "GetSurfaceAttributes", "Invalid surface type");
        return 0;
    }
    int width, height, format, age, stride = 0;
    {
        // Copied in one go so that size, format and age belong to the same moment. The gralloc
        // call below runs without the lock and relies on the reference alone.
        ans_lock_guard lock(&s->lock);
        width = s->width;
        height = s->height;
        format = s->format;
        age = s->buffer_age;
    }
    // If gralloc can't tell, the width is rounded up to a multiple of 32 pixels: 1080 becomes
    // 1088.
    if (s->gralloc->get_stride(s->gralloc, width, format, &stride) != 0)
        stride = (width + 31) & ~31;
    ans_surface_release(s);
    const int bits = bitsPerPixel(format);
    if (out) {
        out->width = width;
        out->height = height;
        if (bits) {
            out->bits_per_pixel = bits;
            // Turns pixels into bytes: 1088 pixels at 32 bits give 4352, at 24 bits 3264.
            out->stride = bits * stride / 8;
        }
        out->extra = 0;
        out->buffer_age = age;
    }
    return bits ? 1 : 0;
}

int GetNumColorBuffers(EGLSubDriverBlock *block, void *surface) {
    // Nothing in the record is read, so asking the registry is enough and no reference is taken.
    return ans_registry_contains(surface, ANS_KIND_SURFACE) ? 2 : 0;
}

int GetPixelOffsets(EGLSubDriverBlock *block, void *surface, EGLint *red, EGLint *green, EGLint *blue,
                    EGLint *alpha) {
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        ANS_LOG(2, "GetPixelOffsets", "Invalid surface: %p", surface);
        return 0;
    }
    // The window is asked for its present format; the one stored at creation is not used.
    int format = 0;
    const int queried = anw_query(s->window, ANW_QUERY_FORMAT, &format);
    ans_surface_release(s);
    if (queried != 0) {
        ANS_LOG(2, "GetPixelOffsets", "Failed to get window format");
        return 0;
    }
    EGLint offsets[4];
    switch (format) {
    case ANW_FORMAT_RGBA_8888:
    case ANW_FORMAT_SRGB_A_8888:
        offsets[0] = 0, offsets[1] = 8, offsets[2] = 16, offsets[3] = 24;
        break;
    case ANW_FORMAT_RGBX_8888:
    case ANW_FORMAT_SRGB_X_8888:
    case ANW_FORMAT_RGB_888:
        // The alpha offset of 0 is only a filler, as these formats have no alpha channel.
        offsets[0] = 0, offsets[1] = 8, offsets[2] = 16, offsets[3] = 0;
        break;
    case ANW_FORMAT_RGB_565:
        // Positions count from the lowest bit: blue takes bits 0 to 4, green 5 to 10 and red 11 to
        // 15.
        offsets[0] = 11, offsets[1] = 5, offsets[2] = 0, offsets[3] = 0;
        break;
    default:
        ANS_LOG(2, "GetPixelOffsets", "Unsupported format: %d", format);
        return 0;
    }
    EGLint *outs[4] = {red, green, blue, alpha};
    for (int i = 0; i < 4; ++i)
        if (outs[i])
            *outs[i] = offsets[i];
    return 1;
}

int GetResolveFlag(EGLSubDriverBlock *block, void *surface) {
    ans_surface *s = ans_surface_acquire(surface);
    if (!s)
        return 0;
    int format = 0;
    const bool packed = anw_query(s->window, ANW_QUERY_FORMAT, &format) == 0 && format == ANW_FORMAT_RGB_888;
    ans_surface_release(s);
    return packed ? 1 : 0;
}

int SetSwapInterval(EGLSubDriverBlock *block, void *surface, EGLint interval) {
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        ANS_LOG(2, "SetSwapInterval", "interval: %d not set", interval);
        return 0;
    }
    {
        ans_lock_guard lock(&s->lock);
        // Only stored here; the window isn't told in this call. The debug property goes first and
        // the limits second, so a replacement is clamped as well: asked for 1, with the property
        // at 4 and a window maximum of 2, the surface gets 2.
        s->swap_interval = clampLong(s, debugInterval(interval));
    }
    ans_surface_release(s);
    return 1;
}

// Any attribute and value are accepted for a live surface, and nothing is stored.
int SurfaceAttrib(EGLSubDriverBlock *block, void *surface, EGLint attribute, EGLint value) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    ANS_DEBUG("SurfaceAttrib", "Enter driver: %p, surface: %p, attribute: %x, value: %x",
              static_cast<void *>(block), surface, static_cast<unsigned>(attribute), static_cast<unsigned>(value));
    if (!ans_registry_contains(surface, ANS_KIND_SURFACE)) {
        eglSubDriverSetError(block, EGL_BAD_SURFACE);
        return 0;
    }
    return 1;
}

namespace {

// One of a live surface's transform hints, read under its lock: true, or
// false with the refusal logged under `function`.
bool readHint(void *surface, int ans_surface::*field, const char *function, int *hint) {
    // On failure `hint` is not written, and both callers pass an uninitialised variable, so they
    // must test the result before using it.
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        ANS_LOG(2, function, "%s() Invalid surface type", function);
        return false;
    }
    {
        ans_lock_guard lock(&s->lock);
        *hint = s->*field;
    }
    ans_surface_release(s);
    return true;
}

} // namespace

int GetTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint, EGLint *out_swapped) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    int hint;
    if (!surface || !readHint(surface, &ans_surface::transform_hint, "GetTransformHint", &hint))
        return 0;
    // Quarter turns exchange width and height, which is what `out_swapped` reports. ROT_90 gives
    // ROT_90 and 1, ROT_180 gives ROT_180 and 0; any other hint is reported as 0 and 0.
    const bool quarter = hint == ANW_TRANSFORM_ROT_90 || hint == ANW_TRANSFORM_ROT_270;
    if (out_hint)
        *out_hint = quarter ? hint : hint == ANW_TRANSFORM_ROT_180 ? ANW_TRANSFORM_ROT_180 : 0;
    if (out_swapped)
        *out_swapped = quarter ? 1 : 0;
    return 1;
}

int GetPrevTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    int hint;
    // Unlike in GetTransformHint the output is required, being the only thing this call delivers.
    if (!surface || !out_hint || !readHint(surface, &ans_surface::prev_transform_hint, "GetPrevTransformHint", &hint))
        return 0;
    const bool kept = hint == ANW_TRANSFORM_ROT_90 || hint == ANW_TRANSFORM_ROT_270 || hint == ANW_TRANSFORM_ROT_180;
    *out_hint = kept ? hint : 0;
    return 1;
}

int GetRotatedPreserve(EGLSubDriverBlock *block, void *surface, EGLint *out_flag, EGLint clear) {
    ans_surface *s = ans_surface_acquire(surface);
    if (!s) {
        if (out_flag)
            *out_flag = 0;
        return 0;
    }
    {
        // Reading and clearing share one hold of the lock, so a flag raised by another thread in
        // between can't be wiped unseen.
        ans_lock_guard lock(&s->lock);
        if (out_flag)
            *out_flag = s->rotated_preserve;
        if (clear)
            s->rotated_preserve = 0;
    }
    ans_surface_release(s);
    return 1;
}

namespace {

// Cache maintenance of the buffer the surface renders to this frame; 1 when
// there is none (nothing to do).
int cacheOp(void *surface, int (*op)(int fd, uint64_t offset, uint64_t size)) {
    ans_surface *s = ans_surface_acquire(surface);
    if (!s)
        return 0;
    int result = 1;
    {
        // Held through the operation too, so that the current buffer can't be changed under the
        // lock while its handle is in use. The operation's 0 for success is turned into this
        // driver's 1.
        ans_lock_guard lock(&s->lock);
        if (s->current_buffer) {
            const anw_buffer_handle *h = s->current_buffer->handle;
            result = op(h->fd, h->offset, h->size) == 0 ? 1 : 0;
        }
    }
    ans_surface_release(s);
    return result;
}

} // namespace

int CacheInvalidate(EGLSubDriverBlock *block, void *surface) { return cacheOp(surface, andr_ion_cache_invalidate); }

int CacheFlush(EGLSubDriverBlock *block, void *surface) { return cacheOp(surface, andr_ion_cache_flush); }

} // namespace ans
