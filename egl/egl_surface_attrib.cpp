// Surface attributes, queries and locking: eglSurfaceAttrib,
// eglQuerySurface, eglQuerySurface64KHR, eglLockSurfaceKHR and
// eglUnlockSurfaceKHR (EGL_KHR_lock_surface, _lock_surface2 and
// _lock_surface3).
//
// Divisions: helpers (the display, the lock attributes, the display
// metrics); the lock records; eglSurfaceAttrib; eglQuerySurface;
// eglQuerySurface64KHR; eglLockSurfaceKHR and eglUnlockSurfaceKHR; the
// freeing of a locked surface.
//
// Every entry point records EGL_SUCCESS first and at most one error after
// it; the surface comes from eglMapSurface with its own lock held, and every
// exit after the lookup lets that lock and the lookup reference go. A failed
// call leaves the surface as it was, except that a swap behaviour stored
// before its hand-over to the GL library failed stays stored.
//
// Locking. A surface is mapped in one of two ways, and the way is decided
// once, by the lock:
// - through the GL library of the context the surface was last bound to
//   (oglLockSurface: a host copy of the buffer, written back by
//   oglUnlockSurface). The lock holds a reference on that context until the
//   unlock, or until the surface is freed while locked
//   (egliDropSurfaceLock), and the unlock goes through the same context, so
//   a context freed in between (which clears every surface's bound context
//   on its display) neither loses the application's writes nor leaves the
//   GL buffer locked;
// - straight on colour buffer 0 when no GL context is bound; the unlock then
//   marks the surface written unbound, and the next hand-over to a context
//   lets the GL library take the pixels over.
// A lock never reports success without a pointer, and a window is locked
// only while it holds the buffer of its frame (the GL library has asked for
// it since the last swap).
//
// EGLAttribKHR and EGL_BITMAP_POINTER_KHR are pointer-sized:
// eglQuerySurface64KHR writes the whole value. With 32-bit pointers an
// EGLint holds every pointer, and eglQuerySurface writes it as the one word
// it is. With 64-bit pointers eglQuerySurface answers the pointer only when
// it fits a non-negative EGLint (so that either reading of the 32-bit value
// gives the same address back); any other pointer is EGL_BAD_ATTRIBUTE
// there (the application asks eglQuerySurface64KHR).
#include <mutex>
#include <new>

#include "egl_bits.h"
#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"

namespace {

// ---- helpers -----------------------------------------------------------------------------

// EGL_SURFACE_TYPE answers of eglQuerySurface, by kind.
constexpr EGLint kSurfaceTypeWindow = 0xFFFB;
constexpr EGLint kSurfaceTypePbuffer = 0xFFFA;
constexpr EGLint kSurfaceTypePixmap = 0xFFF9;

// The EGL_MATCH_FORMAT_KHR tag of the 8-bit RGBX configs.
constexpr EGLint kFormatRGBX8888 = 0x312F;

// The highest mipmap level of a pbuffer bound as a texture.
constexpr EGLint kMaxMipmapLevel = 11;

// oglLockSurface's usage: read and write (every lock keeps the pixels).
constexpr EGLint kLockUsageReadWrite = EGL_READ_SURFACE_BIT_KHR | EGL_WRITE_SURFACE_BIT_KHR;

// A surface that is locked (eglLockSurfaceKHR), returned with its own lock
// held and a lookup reference; null after recording the error under the
// entry point's name and line: EGL_BAD_SURFACE for an unknown handle,
// `unlocked_error` for a surface that is not locked (let go first).
EGLSurfaceRecord *lockedSurface(EGLDisplayRecord *display, EGLSurface handle, EGLint unlocked_error,
                                const char *function, int line) {
    EGLSurfaceRecord *surface = eglMapSurface(display, handle);
    if (!surface) {
        eglSetErrorInternal(EGL_BAD_SURFACE, 0, function, line);
        return nullptr;
    }
    if (!surface->locked) {
        (void)eglReleaseMutexRef(surface->lock);
        eglSetErrorInternal(unlocked_error, 0, function, line);
        return nullptr;
    }
    return surface;
}

// An answer of eglQuerySurface that depends on the surface's kind; `other`
// for a pbuffer made from a client buffer.
EGLint byKind(const EGLSurfaceRecord *surface, EGLint window, EGLint pbuffer, EGLint pixmap, EGLint other) {
    switch (surface->kind) {
    case EGLI_SURFACE_KIND_WINDOW:
        return window;
    case EGLI_SURFACE_KIND_PBUFFER:
        return pbuffer;
    case EGLI_SURFACE_KIND_PIXMAP:
        return pixmap;
    default:
        return other;
    }
}

EGLConfigDescriptor configOf(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    EGLConfigDescriptor config;
    egliConfigFill(surface->display, &config, surface->config_id, state);
    return config;
}

bool isLockAttribute(EGLint attribute) {
    switch (attribute) {
    case EGL_BITMAP_POINTER_KHR:
    case EGL_BITMAP_PITCH_KHR:
    case EGL_BITMAP_ORIGIN_KHR:
    case EGL_BITMAP_PIXEL_RED_OFFSET_KHR:
    case EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR:
    case EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR:
    case EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR:
    case EGL_BITMAP_PIXEL_SIZE_KHR:
        return true;
    default:
        return false;
    }
}

// A lock attribute of a locked surface, pointer-sized.
EGLAttribKHR lockAttribute(EGLSurfaceRecord *surface, EGLint attribute, EGLGlobalState *state) {
    switch (attribute) {
    case EGL_BITMAP_POINTER_KHR:
        return static_cast<EGLAttribKHR>(reinterpret_cast<intptr_t>(surface->bitmap_pointer));
    case EGL_BITMAP_PITCH_KHR:
        return surface->stride;
    case EGL_BITMAP_ORIGIN_KHR:
        return EGL_UPPER_LEFT_KHR;
    case EGL_BITMAP_PIXEL_SIZE_KHR:
        switch (configOf(surface, state).words[EGL_CFG_MATCH_FORMAT_KHR]) {
        case EGL_FORMAT_RGBA_8888_KHR:
        case kFormatRGBX8888:
            return 32;
        case EGL_FORMAT_RGB_565_KHR:
            return 16;
        default:
            return -1;
        }
    default: {
        // The channel offsets are those the GL library is given: a
        // descriptor built now, with the sub-driver's offsets for windows.
        EGLConfigDescriptor config = configOf(surface, state);
        EGLSurfaceDescriptor descriptor = {};
        eglSetSurfaceDescriptor(surface->display, &descriptor, surface, &config, state);
        switch (attribute) {
        case EGL_BITMAP_PIXEL_RED_OFFSET_KHR:
            return descriptor.red_offset;
        case EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR:
            return descriptor.green_offset;
        case EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR:
            return descriptor.blue_offset;
        default:
            return descriptor.alpha_offset;
        }
    }
    }
}

// value x EGL_DISPLAY_SCALING, or EGL_UNKNOWN when the sub-driver gave no
// positive value. The product is formed in 64 bits: a metric above 214748
// would wrap round in 32 and come back as a wrong (even negative) answer. A
// result EGLint cannot hold is unknown as well.
EGLint scaledMetric(EGLint value) {
    if (value <= 0)
        return EGL_UNKNOWN;
    const int64_t scaled = static_cast<int64_t>(value) * EGL_DISPLAY_SCALING;
    return scaled <= INT32_MAX ? static_cast<EGLint>(scaled) : EGL_UNKNOWN;
}

EGLint aspectRatio(EGLint horizontal, EGLint vertical) {
    if (horizontal <= 0 || vertical <= 0)
        return EGL_UNKNOWN;
    const int64_t ratio = static_cast<int64_t>(horizontal) * EGL_DISPLAY_SCALING / vertical;
    return ratio <= INT32_MAX ? static_cast<EGLint>(ratio) : EGL_UNKNOWN;
}

// EGL_HORIZONTAL_RESOLUTION, EGL_VERTICAL_RESOLUTION and
// EGL_PIXEL_ASPECT_RATIO. Only windows have metrics, from the sub-driver
// (whose result is not looked at: unset outputs stay 0, which is unknown).
EGLint displayMetric(EGLSurfaceRecord *surface, EGLint attribute) {
    if (surface->kind != EGLI_SURFACE_KIND_WINDOW)
        return EGL_UNKNOWN;
    EGLSubDriverBlock *block = &surface->display->block;
    EGLint horizontal = 0, vertical = 0;
    (void)block->GetDisplayMetrics(block, surface->subdriver_surface, &horizontal, &vertical);
    switch (attribute) {
    case EGL_HORIZONTAL_RESOLUTION:
        return scaledMetric(horizontal);
    case EGL_VERTICAL_RESOLUTION:
        return scaledMetric(vertical);
    default:
        return aspectRatio(horizontal, vertical);
    }
}

// EGL_WIDTH (or EGL_HEIGHT with the two exchanged): a window rotated by 90
// or 270 degrees reports its stored size the other way round.
EGLint rotatedExtent(EGLSurfaceRecord *surface, EGLint extent, EGLint other) {
    EGLSubDriverBlock *block = &surface->display->block;
    EGLint hint = 0, swapped = 0;
    if (block->GetTransformHint(block, surface->subdriver_surface, &hint, &swapped))
        return swapped ? other : extent;
    return extent;
}

// EGL_BUFFER_AGE_EXT of the calling thread's current draw surface.
EGLint bufferAge(EGLThreadState *thread, EGLSurfaceRecord *surface, EGLint *value) {
    if (thread->draw_surface != surface)
        return EGL_BAD_SURFACE;
    const bool preserved = surface->swap_behavior == EGL_BUFFER_PRESERVED;
    switch (surface->kind) {
    case EGLI_SURFACE_KIND_PBUFFER:
    case EGLI_SURFACE_KIND_PIXMAP:
        *value = preserved ? 1 : 0;
        break;
    case EGLI_SURFACE_KIND_WINDOW: {
        if (preserved) {
            *value = 1;
            break;
        }
        EGLSubDriverBlock *block = &surface->display->block;
        EGLSubDriverSurfaceAttributes attributes = {};
        *value = block->GetSurfaceAttributes(block, surface->subdriver_surface, &attributes) ? attributes.buffer_age
                                                                                            : 0;
        break;
    }
    default:
        *value = 0;
        break;
    }
    // Read by eglSetDamageRegionKHR, cleared by the next swap.
    surface->buffer_age_queried = 1;
    return EGL_SUCCESS;
}

// ---- the lock records ------------------------------------------------------------------------
//
// One record for each surface that is locked through a GL context: the
// context (with the reference the lock took on it) and the client surface
// the GL library locked. A surface locked on colour buffer 0 has none. The
// records are found by the surface record's address and are changed only
// under that surface's lock, or by the one thread that frees the surface,
// so a record found at a surface's unlock is the one its lock made. A
// surface freed while locked drops its record and the context reference
// with it (egliDropSurfaceLock). Only eglReleaseAll, which frees contexts
// and surfaces without their references, leaves records behind; such a
// record is dropped when a later surface at that address is locked, and
// the context it names is not touched.
//
// g_lock_records_mutex guards the list alone; nothing is called while it is
// held, so it may be taken under any EGL lock.

struct SurfaceLockRecord {
    SurfaceLockRecord *next;
    const EGLSurfaceRecord *surface;
    EGLContextRecord *context; /* holds one reference until the unlock */
    void *client_surface;
};

EGLiLeafMutex g_lock_records_mutex;
SurfaceLockRecord *g_lock_records = nullptr;

// Unlinks the record of a surface; null when it has none.
SurfaceLockRecord *takeLockRecord(const EGLSurfaceRecord *surface) {
    std::lock_guard<EGLiLeafMutex> guard(g_lock_records_mutex);
    SurfaceLockRecord *found = nullptr;
    for (SurfaceLockRecord **link = &g_lock_records; *link; link = &(*link)->next) {
        if ((*link)->surface == surface) {
            found = *link;
            *link = found->next;
            found->next = nullptr;
            break;
        }
    }
    return found;
}

void addLockRecord(SurfaceLockRecord *record) {
    std::lock_guard<EGLiLeafMutex> guard(g_lock_records_mutex);
    record->next = g_lock_records;
    g_lock_records = record;
}

// ---- eglSurfaceAttrib --------------------------------------------------------------------------

EGLint setSwapBehavior(EGLGlobalState *state, EGLSurfaceRecord *surface, EGLint value) {
    if (value == static_cast<EGLint>(surface->swap_behavior)) {
        // A change asked for earlier in this frame is taken back: the swap
        // has nothing to apply.
        surface->pending_swap_behavior = 0;
        return EGL_SUCCESS;
    }
    if (!(configOf(surface, state).words[EGL_CFG_SURFACE_TYPE] & EGL_SWAP_BEHAVIOR_PRESERVED_BIT))
        return EGL_BAD_MATCH;
    if (value != EGL_BUFFER_PRESERVED && value != EGL_BUFFER_DESTROYED)
        return EGL_BAD_PARAMETER;
    if (surface->back_buffer_held) {
        // This frame's window buffer is already dequeued: the swap that ends
        // the frame applies the new behaviour.
        surface->pending_swap_behavior = static_cast<EGLenum>(value);
        return EGL_SUCCESS;
    }
    surface->swap_behavior = static_cast<EGLenum>(value);
    if (!eglUpdateSurfaces(surface, eglGetCurrentThreadState()))
        return EGL_BAD_ALLOC;
    // Told while the surface lock is still held: once it is let go another
    // thread may free the surface and its sub-driver surface.
    if (surface->subdriver_surface) {
        EGLSubDriverBlock *block = &surface->display->block;
        if (!block->SurfaceAttrib(block, surface->subdriver_surface, EGL_SWAP_BEHAVIOR, value))
            return egliSubDriverFailure(block);
    }
    return EGL_SUCCESS;
}

void setMipmapLevel(EGLSurfaceRecord *surface, EGLint value) {
    if (surface->kind == EGLI_SURFACE_KIND_PBUFFER && surface->texture_format != EGL_NO_TEXTURE &&
        surface->texture_target != EGL_NO_TEXTURE)
        surface->mipmap_level = clamp32(value, 0, kMaxMipmapLevel);
}

// ---- eglQuerySurface ---------------------------------------------------------------------------

// The answer of one attribute: EGL_SUCCESS (with *value written, or left
// as it was for the pbuffer attributes of other kinds) or the error.
EGLint querySurface(EGLThreadState *thread, EGLGlobalState *state, EGLSurfaceRecord *surface, EGLint attribute,
                    EGLint *value) {
    const bool pbuffer = surface->kind == EGLI_SURFACE_KIND_PBUFFER;
    if (isLockAttribute(attribute)) {
        if (!surface->locked) {
            *value = 0;
            return EGL_BAD_SURFACE;
        }
        const EGLAttribKHR answer = lockAttribute(surface, attribute, state);
        // The other lock attributes are 32-bit values; a pointer wider than
        // an EGLint and beyond INT32_MAX only eglQuerySurface64KHR can hold.
        if (attribute == EGL_BITMAP_POINTER_KHR && sizeof(answer) > sizeof(EGLint) &&
            (answer < 0 || answer > INT32_MAX))
            return EGL_BAD_ATTRIBUTE;
        *value = static_cast<EGLint>(answer);
        return EGL_SUCCESS;
    }
    switch (attribute) {
    case EGL_CONFIG_ID:
        *value = surface->config_id;
        break;
    case EGL_SURFACE_TYPE:
        *value = byKind(surface, kSurfaceTypeWindow, kSurfaceTypePbuffer, kSurfaceTypePixmap, 0);
        break;
    case EGL_WIDTH:
        *value = rotatedExtent(surface, surface->width, surface->height);
        break;
    case EGL_HEIGHT:
        *value = rotatedExtent(surface, surface->height, surface->width);
        break;
    case EGL_LARGEST_PBUFFER:
        if (pbuffer)
            *value = static_cast<EGLint>(surface->native_handle_or_largest);
        break;
    case EGL_TEXTURE_FORMAT:
        if (pbuffer)
            *value = static_cast<EGLint>(surface->texture_format);
        break;
    case EGL_TEXTURE_TARGET:
        if (pbuffer)
            *value = surface->texture_format == EGL_NO_TEXTURE ? EGL_NO_TEXTURE : EGL_TEXTURE_2D;
        break;
    case EGL_MIPMAP_TEXTURE:
        if (pbuffer)
            *value = surface->mipmap_texture;
        break;
    case EGL_MIPMAP_LEVEL:
        if (pbuffer)
            *value = surface->mipmap_level;
        break;
    case EGL_RENDER_BUFFER:
        *value = byKind(surface, static_cast<EGLint>(surface->render_buffer), EGL_BACK_BUFFER, EGL_SINGLE_BUFFER, -1);
        break;
    case EGL_VG_ALPHA_FORMAT:
        // An OpenVG attribute needs the OpenVG client API, which is tried
        // here; no OpenVG library exists, so the table stays missing.
        eglInitOVGFunctions(state);
        if (!__atomic_load_n(&state->vg_table, __ATOMIC_ACQUIRE))
            return EGL_BAD_ALLOC;
        *value = static_cast<EGLint>(surface->alpha_format);
        break;
    case EGL_HORIZONTAL_RESOLUTION:
    case EGL_VERTICAL_RESOLUTION:
    case EGL_PIXEL_ASPECT_RATIO:
        *value = displayMetric(surface, attribute);
        break;
    case EGL_SWAP_BEHAVIOR:
        *value = static_cast<EGLint>(surface->swap_behavior);
        break;
    case EGL_MULTISAMPLE_RESOLVE:
        *value = EGL_MULTISAMPLE_RESOLVE_DEFAULT;
        break;
    case EGL_GL_COLORSPACE_KHR:
        *value = static_cast<EGLint>(surface->color_space);
        break;
    case EGL_POST_SUB_BUFFER_SUPPORTED_NV:
        *value = surface->kind == EGLI_SURFACE_KIND_WINDOW ? 1 : 0;
        break;
    case EGL_BUFFER_AGE_EXT:
        return bufferAge(thread, surface, value);
    default:
        return EGL_BAD_ATTRIBUTE;
    }
    return EGL_SUCCESS;
}

// ---- eglLockSurfaceKHR -------------------------------------------------------------------------

bool acceptUsageHint(EGLAttrib value) {
    return (static_cast<uint32_t>(value) & ~static_cast<uint32_t>(kLockUsageReadWrite)) == 0;
}

// The lock attributes are checked and not kept: every lock maps for reading
// and writing and keeps the pixels. Other names are passed over with their
// values.
const EGLiAttribRule kLockRules[] = {
    {EGL_MAP_PRESERVE_PIXELS_KHR, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 0, 1, nullptr},
    {EGL_LOCK_USAGE_HINT_KHR, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 0, 0, acceptUsageHint},
};
const EGLiAttribTable kLockTable = {kLockRules, sizeof kLockRules / sizeof kLockRules[0], EGL_SUCCESS};

// Whether the surface may be locked now, in the order the checks are made.
EGLint checkLockable(EGLSurfaceRecord *surface, const EGLint *attrib_list, EGLGlobalState *state) {
    if (surface->locked)
        return EGL_BAD_ACCESS;
    if (surface->current_thread.serial != 0)
        return EGL_BAD_ACCESS;
    if (!(configOf(surface, state).words[EGL_CFG_SURFACE_TYPE] & EGL_LOCK_SURFACE_BIT_KHR))
        return EGL_BAD_ACCESS;
    return egliParseAttribs(attrib_list, &kLockTable, nullptr).error;
}

// Maps the pixels of a lockable surface, through `context` when one is
// given (the caller holds a reference on it, which a successful lock hands
// to the surface's lock record) and on colour buffer 0 otherwise.
EGLint mapSurface(EGLSurfaceRecord *surface, EGLContextRecord *context, EGLGlobalState *state) {
    // The calling thread's current draw window gets its buffer of this
    // frame, if it has none yet.
    (void)egliSyncBackBuffer(nullptr);
    // The GPU work that last drew to the surface or read it finishes before
    // the CPU gets its pixels: a frame still rendering would otherwise land
    // over the application's writes, or be copied half done. The surface is
    // current to no thread, so no work is added meanwhile.
    if (!egliWaitSurfaceWork(surface, state))
        return EGL_BAD_ALLOC;
    void *pixels = nullptr;
    if (context) {
        // A window holds a buffer only from the GL library's first need in
        // a frame to the swap. Between frames the buffers the GL library
        // knows of are those of earlier frames, which letting the window go
        // may have unmapped: there is nothing to map.
        if (surface->kind == EGLI_SURFACE_KIND_WINDOW && !surface->back_buffer_held)
            return EGL_BAD_ALLOC;
        void *memory = os_calloc(1, sizeof(SurfaceLockRecord));
        if (!memory)
            return EGL_BAD_ALLOC;
        auto *record = new (memory) SurfaceLockRecord();
        OGLClientAPIFunctions *table = eglGetoglFunctionsByPtr(context->client_version);
        if (table)
            pixels = table->oglLockSurface(context->gl_context, surface->client_surface, kLockUsageReadWrite);
        if (!pixels) {
            os_free(record);
            return EGL_BAD_ALLOC;
        }
        // Left over by a surface at this address that eglReleaseAll freed
        // while it was locked.
        os_free(takeLockRecord(surface));
        record->surface = surface;
        record->context = context;
        record->client_surface = surface->client_surface;
        addLockRecord(record);
    } else {
        if (!eglUpdateSurfaceBuffers(surface, state))
            return EGL_BAD_ALLOC;
        // A window whose buffer was never dequeued, or a pbuffer without
        // memory, has nothing to map.
        pixels = surface->color_buffers[0].hostptr;
        if (!pixels)
            return EGL_BAD_ALLOC;
        os_free(takeLockRecord(surface));
    }
    surface->bitmap_pointer = pixels;
    surface->locked = 1;
    return EGL_SUCCESS;
}

} // namespace

extern "C" {

// ---- eglSurfaceAttrib ---------------------------------------------------------------------------

EGLBoolean koeglDrvAPI_eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                        EGLint value) {
    EGLGlobalState *state = EGLI_ENTER_STATE(nullptr);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLint error = EGL_SUCCESS;
    switch (attribute) {
    case EGL_SWAP_BEHAVIOR:
    case EGL_MIPMAP_LEVEL: {
        EGLSurfaceRecord *surface = eglMapSurface(display, surface_handle);
        if (!surface) {
            error = EGL_BAD_SURFACE;
            break;
        }
        if (attribute == EGL_SWAP_BEHAVIOR)
            error = setSwapBehavior(state, surface, value);
        else
            setMipmapLevel(surface, value);
        (void)eglReleaseMutexRef(surface->lock);
        break;
    }
    case EGL_MULTISAMPLE_RESOLVE:
        // Only the default resolve exists; the surface is not looked at.
        if (value != EGL_MULTISAMPLE_RESOLVE_DEFAULT)
            error = EGL_BAD_MATCH;
        break;
    default:
        error = EGL_BAD_ATTRIBUTE;
        break;
    }
    if (error != EGL_SUCCESS) {
        EGLI_SET_ERROR(error);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// ---- eglQuerySurface -----------------------------------------------------------------------------

EGLBoolean koeglDrvAPI_eglQuerySurface(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                       EGLint *value) {
    EGLThreadState *thread = EGLI_ENTER_THREAD(nullptr);
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    // Tested before the surface, so a null pointer is reported for any handle.
    if (!value) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    EGLSurfaceRecord *surface = eglMapSurface(display, surface_handle);
    if (!surface) {
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    const EGLint error = querySurface(thread, state, surface, attribute, value);
    (void)eglReleaseMutexRef(surface->lock);
    if (error != EGL_SUCCESS) {
        EGLI_SET_ERROR(error);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// ---- eglQuerySurface64KHR -----------------------------------------------------------------------

EGLBoolean koeglDrvAPI_eglQuerySurface64KHR(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                            EGLAttribKHR *value) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(display: %d, surface: %d, attrib: 0x%x)",
                                             static_cast<int>(egliLogHandle(dpy)),
                                             static_cast<int>(egliLogHandle(surface_handle)),
                                             static_cast<unsigned>(attribute));
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    if (!value) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_FALSE;
    }
    // Only a locked surface has lock attributes; nothing is written for one
    // that is not.
    EGLSurfaceRecord *surface = lockedSurface(display, surface_handle, EGL_BAD_SURFACE, __func__, __LINE__);
    if (!surface)
        return EGL_FALSE;
    EGLBoolean result = EGL_FALSE;
    if (isLockAttribute(attribute)) {
        *value = lockAttribute(surface, attribute, state);
        result = EGL_TRUE;
    }
    (void)eglReleaseMutexRef(surface->lock);
    if (!result)
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
    EGLI_LOG_ARGS("<result: %d>", static_cast<int>(result));
    return result;
}

// ---- eglLockSurfaceKHR and eglUnlockSurfaceKHR ---------------------------------------------------

EGLBoolean koeglDrvAPI_eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface_handle, const EGLint *attrib_list) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(display: %ld, surface: %ld, attrib_list: 0x%x)", egliLogHandle(dpy),
                                               egliLogHandle(surface_handle), egliLogWord(attrib_list));
    if (!thread)
        return EGL_FALSE;
    EGLGlobalState *state = thread->owner;
    // Before the display is looked at.
    if (surface_handle == EGL_NO_SURFACE) {
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    // The surface-list lock stays held until the bound context has a
    // reference from this lock: a context that is freed clears the bound
    // context of every surface under that lock (and under the surface's
    // own), so it cannot be freed between the read and the reference.
    EGLMutexRef *surface_list = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(surface_list);
    EGLSurfaceRecord *surface = eglMapSurface(display, surface_handle);
    if (!surface) {
        egliReleaseMutex(surface_list);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    EGLint error = checkLockable(surface, attrib_list, state);
    EGLContextRecord *context = nullptr;
    if (error == EGL_SUCCESS) {
        EGLContextRecord *bound = surface->bound_context;
        if (bound && bound->gl_context) {
            if (egliContextAddRef(bound))
                context = bound;
            else
                error = EGL_BAD_ALLOC;
        }
    }
    egliReleaseMutex(surface_list);
    if (error == EGL_SUCCESS)
        error = mapSurface(surface, context, state);
    (void)eglReleaseMutexRef(surface->lock);
    if (error != EGL_SUCCESS) {
        if (context)
            egliReleaseContextReference(context);
        EGLI_SET_ERROR(error);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean koeglDrvAPI_eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface_handle) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(display: %ld, surface: %ld)", egliLogHandle(dpy), egliLogHandle(surface_handle));
    if (!thread)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, thread->owner, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLSurfaceRecord *surface = lockedSurface(display, surface_handle, EGL_BAD_ACCESS, __func__, __LINE__);
    if (!surface)
        return EGL_FALSE;
    // The way the lock mapped the pixels, whatever is bound to the surface
    // now.
    SurfaceLockRecord *record = takeLockRecord(surface);
    if (record) {
        // The GL library writes its copy back into the surface's buffer.
        EGLContextRecord *context = record->context;
        if (OGLClientAPIFunctions *table = eglGetoglFunctionsByPtr(context->client_version))
            table->oglUnlockSurface(context->gl_context, record->client_surface);
    } else {
        // The pixels were written straight into colour buffer 0: the next
        // hand-over to a context lets the GL library take them over.
        surface->written_unbound = 1;
    }
    surface->locked = 0;
    surface->bitmap_pointer = nullptr;
    (void)eglReleaseMutexRef(surface->lock);
    if (record) {
        egliReleaseContextReference(record->context);
        os_free(record);
    }
    return EGL_TRUE;
}

// ---- the freeing of a locked surface ---------------------------------------------------------

void egliDropSurfaceLock(const EGLSurfaceRecord *surface) {
    // Nothing is written back: the client surface the GL library locked went
    // with the surface's first phase, and its host copy with it.
    SurfaceLockRecord *record = takeLockRecord(surface);
    if (!record)
        return;
    egliReleaseContextReference(record->context);
    os_free(record);
}

void egliForkResetSurfaceLocks(void) {
    g_lock_records_mutex.reinit();
    g_lock_records = nullptr;
}

} // extern "C"
