// Surfaces: the surface record and the creation and destruction of window,
// pbuffer and pixmap surfaces.
//
// Divisions:
//   1. helpers: records, lock records, panel words, the sub-driver's error;
//   2. pbuffer texture bindings and the forgetting of a context;
//   3. window surfaces;
//   4. pbuffer surfaces (sizes, alignment, EGL_LARGEST_PBUFFER, memory);
//   5. pixmap surfaces and pbuffers from client buffers;
//   6. destruction, the release of bindings and the two-phase free;
//   7. the multisample take-over, the validity check, the seams.
//
// Creation holds no EGL lock while it validates, calls the sub-driver and
// allocates; it takes the display's surface-list lock only to link the new
// record. A failing creation releases everything it obtained.
#include "egl_surface.h"

#include <new>

#include "egl_bits.h"
#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_subdriver_ops.h"
#include "egl_swap.h"

namespace {

// ---- 1. helpers -------------------------------------------------------------------------------

constexpr uint32_t kPanelWord1 = 1;
// Panel-settings word 1: EGL allocates the multisample buffer of
// multisampled configs.
constexpr uint32_t kPanelEglMultisample = 0x800000u;
// Panel-settings word 1: EGL takes over the GL library's multisample buffer.
constexpr uint32_t kPanelTakeMultisample = 0x1000000u;

EGLSurfaceRecord *newRecord() {
    void *memory = os_calloc(1, sizeof(EGLSurfaceRecord));
    return memory ? new (memory) EGLSurfaceRecord() : nullptr;
}

// A config attribute as eglGetConfigAttrib reports it; 0 when it cannot.
// It is read from the display record that the creation opened, not through
// the entry point, which fails on a display that another thread's
// eglTerminate took out of use meanwhile: a valid config would then read as
// one without surface types (EGL_BAD_MATCH). The creation meets the
// terminated display when it links its record.
EGLint configAttrib(EGLDisplayRecord *display, EGLGlobalState *state, EGLConfig config, EGLint attribute) {
    const EGLint word = egliConfigGetAttributeOffset(attribute);
    EGLConfigDescriptor descriptor;
    if (word < 0 || !egliConfigGet(display, state, egliGetConfigID(config), &descriptor))
        return 0;
    return descriptor.words[word];
}

bool isPbuffer(const EGLSurfaceRecord *surface) {
    return surface->kind == EGLI_SURFACE_KIND_PBUFFER || surface->kind == EGLI_SURFACE_KIND_CLIENT_PBUFFER;
}

bool isNative(const EGLSurfaceRecord *surface) {
    return surface->kind == EGLI_SURFACE_KIND_WINDOW || surface->kind == EGLI_SURFACE_KIND_PIXMAP;
}

// Counts the record and links it into the display's list, which gives it
// its handle. Handles are never reused: a display that has given out every
// handle makes no more surfaces (the next would wrap round to 0, "no
// surface"), and the list lock counts the list's members in 16 bits, which
// must not wrap either. 0 then, with nothing linked and *error
// EGL_BAD_ALLOC; the test and the link are one step under the list lock, so
// two creations cannot both take the last handle. A display that another
// thread's eglTerminate took out of use since the creation checked it has
// had its list walked already: a record linked now would outlive that
// eglTerminate, so it is not linked either (*error EGL_NOT_INITIALIZED).
// Otherwise the handle given, read under the lock: once it is released the
// record is the display's, and an eglTerminate on another thread may free it
// before the creation returns.
uint32_t linkRecord(EGLDisplayRecord *display, EGLSurfaceRecord *surface, EGLint *error) {
    eglInitRefCount(&surface->ref);
    EGLMutexRef *list_lock = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(list_lock);
    uint32_t handle = 0;
    *error = EGL_BAD_ALLOC;
    if (!display->initialised.load(std::memory_order_acquire)) {
        *error = EGL_NOT_INITIALIZED;
    } else if (display->surface_counter != UINT32_MAX &&
               list_lock->ref.count.load(std::memory_order_acquire) < EGLI_REFCOUNT_LIMIT) {
        eglDisplayAddSurface(display, surface);
        handle = surface->handle;
        *error = EGL_SUCCESS;
    }
    egliReleaseMutex(list_lock);
    return handle;
}

// The end of a window or pixmap surface's creation, once the sub-driver
// made its surface and gave its attributes: the record takes them and its
// own lock and is linked. Without the lock, or when the display has no
// handle left, the sub-driver's surface is destroyed, the record freed and
// EGL_BAD_ALLOC recorded under the entry point's name and line (or
// EGL_NOT_INITIALIZED when an eglTerminate took the display out of use
// meanwhile); 0 then.
// Otherwise the surface's handle (the record may be gone by now).
uint32_t finishNativeSurface(EGLDisplayRecord *display, EGLSurfaceRecord *surface,
                         const EGLSubDriverSurfaceAttributes *attributes, const char *function, int line) {
    surface->width = attributes->width;
    surface->height = attributes->height;
    surface->bits_per_pixel = attributes->bits_per_pixel;
    surface->stride = attributes->stride;
    surface->extra_attribute = attributes->extra;

    surface->lock = egliNewMutexRef();
    EGLint error = EGL_BAD_ALLOC;
    const uint32_t handle = surface->lock ? linkRecord(display, surface, &error) : 0;
    if (!handle) {
        EGLSubDriverBlock *block = &display->block;
        (void)block->DestroySurface(block, surface->subdriver_surface);
        if (surface->lock)
            eglFreeMutex(surface->lock);
        os_free(surface);
        eglSetErrorInternal(error, 0, function, line);
    }
    return handle;
}

void freeMemory(vrl_memdesc_t *memory) {
    if (memory->gpuaddr)
        (void)vrl_memory_free_pure(memory);
    *memory = vrl_memdesc_t{};
}

// The attribute rules shared by the creation calls.
constexpr EGLiAttribRule colorSpaceRule(uint8_t slot) {
    return {EGL_GL_COLORSPACE_KHR, slot, EGL_BAD_ATTRIBUTE, EGL_GL_COLORSPACE_SRGB_KHR, EGL_GL_COLORSPACE_LINEAR_KHR,
            nullptr};
}
constexpr EGLiAttribRule alphaFormatRule(uint8_t slot) {
    return {EGL_VG_ALPHA_FORMAT, slot, EGL_BAD_ATTRIBUTE, EGL_VG_ALPHA_FORMAT_NONPRE, EGL_VG_ALPHA_FORMAT_PRE,
            nullptr};
}

// ---- 2. pbuffer texture bindings --------------------------------------------------------------

// The pbuffers bound as textures, on every display, and the leaf lock that
// guards them with their texture context and name.
EGLiLeafMutex g_texture_lock;
EGLSurfaceRecord *g_texture_bindings = nullptr;

// Under the texture-binding lock.
void unlinkBinding(EGLSurfaceRecord *surface) {
    if (!surface->texture_context)
        return;
    if (surface->texture_prev)
        surface->texture_prev->texture_next = surface->texture_next;
    else
        g_texture_bindings = surface->texture_next;
    if (surface->texture_next)
        surface->texture_next->texture_prev = surface->texture_prev;
    surface->texture_prev = nullptr;
    surface->texture_next = nullptr;
    surface->texture_context = nullptr;
    surface->texture_name = 0;
}

// The opening every surface creation shares: the display, in use, and the
// config's id, valid on it (EGL_BAD_CONFIG logged under the entry point).
EGLDisplayRecord *openDisplayAndConfig(EGLDisplay dpy, EGLConfig config, EGLGlobalState *state, EGLint *id,
                                       const char *function, int line) {
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, function, line);
    if (!display)
        return nullptr;
    *id = egliGetConfigID(config);
    if (!egliConfigIsValidID(display, *id)) {
        eglSetErrorInternal(EGL_BAD_CONFIG, 0, function, line);
        return nullptr;
    }
    return display;
}

} // namespace

extern "C" {

void egliLockTextureBindings(void) { g_texture_lock.lock(); }

void egliUnlockTextureBindings(void) { g_texture_lock.unlock(); }

void egliForkResetSurfaces(void) {
    g_texture_lock.reinit();
    g_texture_bindings = nullptr;
}

void egliSetSurfaceTexture(EGLSurfaceRecord *surface, EGLContextRecord *context, uint32_t texture) {
    if (!surface)
        return;
    egliLockTextureBindings();
    unlinkBinding(surface);
    if (context) {
        surface->texture_context = context;
        surface->texture_name = texture;
        surface->texture_next = g_texture_bindings;
        if (g_texture_bindings)
            g_texture_bindings->texture_prev = surface;
        g_texture_bindings = surface;
    }
    egliUnlockTextureBindings();
}

} // extern "C"

namespace {

// Pbuffers of a display bound as textures of a context that goes, taken
// off the bindings for the GL library to give their textures back.
struct TakenTexture {
    EGLSurfaceRecord *surface;
    uint32_t texture;
};
constexpr int kTakenBatch = 16;

// Under one hold of the texture-binding lock: every binding of `context`
// leaves the process-wide list, and up to kTakenBatch of `display`'s
// pbuffers are handed out with their texture names (beyond them, the
// display's stay bound for the next call); the others are another display's
// and only forgotten. Returns how many were handed out.
int takeBindings(EGLDisplayRecord *display, EGLContextRecord *context, TakenTexture *taken) {
    int count = 0;
    egliLockTextureBindings();
    for (EGLSurfaceRecord *surface = g_texture_bindings, *next = nullptr; surface; surface = next) {
        next = surface->texture_next;
        if (surface->texture_context != context)
            continue;
        if (surface->display == display) {
            if (count == kTakenBatch)
                continue;
            taken[count++] = TakenTexture{surface, surface->texture_name};
        }
        unlinkBinding(surface);
    }
    egliUnlockTextureBindings();
    return count;
}

// Whether forgetting `context` changes nothing of the surface: it names no
// bound context, and its last context is another one. Read without the
// surface's lock (make-current stores both words atomically under it); a
// make-current that binds the surface meanwhile names another context, and
// its binding stands as if it came after.
bool namesNoContext(const EGLSurfaceRecord *surface, const EGLContextRecord *context) {
    return __atomic_load_n(&surface->bound_context, __ATOMIC_RELAXED) == nullptr &&
           __atomic_load_n(&surface->last_context, __ATOMIC_RELAXED) != context;
}

} // namespace

extern "C" {

void egliSurfacesForgetContext(EGLDisplayRecord *display, EGLContextRecord *context) {
    if (!context)
        return;
    // The texture bindings first: only the pbuffers bound as textures of the
    // context are visited. Each of the display's gives its texture back
    // unless the GL library says it was released already, under the
    // surface's own lock (as the binding and its release call the GL
    // library, so that no other thread works on the same texture or changes
    // the mipmap level meanwhile) and without the texture-binding lock,
    // under which no other lock may be taken.
    EGLGlobalState *state = eglGetStateIfInitialized();
    OGLClientAPIFunctions *table = state ? eglGetoglFunctions(state, context) : nullptr;
    void *gl_context = egliGetContextGLContext(context);
    TakenTexture taken[kTakenBatch];
    for (int count = kTakenBatch; count == kTakenBatch;) {
        count = takeBindings(display, context, taken);
        for (int i = 0; i < count && table && gl_context; ++i) {
            EGLSurfaceRecord *surface = taken[i].surface;
            egliGetMutex(surface->lock);
            if (table->oglIsSurfaceTextureReleased(gl_context, taken[i].texture) == 0)
                table->oglReleaseSurfaceTexture(gl_context, taken[i].texture, surface->mipmap_level);
            egliReleaseMutex(surface->lock);
        }
    }
    if (!display)
        return;
    // Then every surface of the display under its own lock: a thread that
    // holds a surface locked (a query, an attribute change, a swap) reads
    // these fields. A surface with nothing to clear is passed over. The
    // surface-list lock held keeps every listed record and lock record
    // alive.
    for (EGLSurfaceRecord *surface = display->surface_list; surface; surface = surface->next) {
        if (namesNoContext(surface, context))
            continue;
        egliGetMutex(surface->lock);
        surface->bound_context = nullptr;
        if (surface->last_context == context)
            surface->last_context = nullptr;
        egliReleaseMutex(surface->lock);
    }
}

// ---- 3. window surfaces -----------------------------------------------------------------------

EGLSurface koeglDrvAPI_eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                              const EGLint *attrib_list) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, configID: %d, window: 0x%x, attribList: 0x%x)",
                                             (long)(uintptr_t)dpy, (int)(uintptr_t)config,
                                             (unsigned)(uintptr_t)win, (unsigned)(uintptr_t)attrib_list);
    if (!state)
        return EGL_NO_SURFACE;
    EGLint id = 0;
    EGLDisplayRecord *display = openDisplayAndConfig(dpy, config, state, &id, __func__, __LINE__);
    if (!display)
        return EGL_NO_SURFACE;
    EGLSubDriverBlock *block = &display->block;
    if (!block->ValidNativeWindow(block, win)) {
        EGLI_SET_ERROR(EGL_BAD_NATIVE_WINDOW);
        return EGL_NO_SURFACE;
    }
    if (!(configAttrib(display, state, config, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }
    const EGLint renderable = configAttrib(display, state, config, EGL_RENDERABLE_TYPE);
    EGLConfigDescriptor descriptor;
    egliConfigFill(display, &descriptor, id, state);
    if (!block->ConfigWindowMatch(block, &descriptor, win)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }

    enum : uint8_t { kRenderBuffer, kColorSpace, kAlphaFormat, kSlots };
    EGLiAttribRule rules[4] = {
        {EGL_RENDER_BUFFER, kRenderBuffer, EGL_BAD_ATTRIBUTE, EGL_BACK_BUFFER, EGL_SINGLE_BUFFER, nullptr},
        colorSpaceRule(kColorSpace),
        // Tested only: the window's sub-buffer posting needs nothing here.
        {EGL_POST_SUB_BUFFER_SUPPORTED_NV, EGLI_ATTRIB_NO_SLOT, EGL_BAD_ATTRIBUTE, 0, 1, nullptr},
    };
    size_t rule_count = 3;
    if (renderable & EGL_OPENVG_BIT)
        rules[rule_count++] = alphaFormatRule(kAlphaFormat);
    const EGLiAttribTable table = {rules, rule_count, EGL_BAD_ATTRIBUTE};
    EGLAttrib values[kSlots] = {EGL_BACK_BUFFER, EGL_GL_COLORSPACE_LINEAR_KHR, EGL_VG_ALPHA_FORMAT_NONPRE};
    const EGLiAttribResult parsed = egliParseAttribs(attrib_list, &table, values);
    if (parsed.error != EGL_SUCCESS) {
        EGLI_SET_ERROR(parsed.error);
        return EGL_NO_SURFACE;
    }

    EGLSurfaceRecord *surface = newRecord();
    if (!surface) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    surface->config_id = id;
    surface->native_window = win;
    surface->native_handle_or_largest = reinterpret_cast<uintptr_t>(win);
    surface->color_space = static_cast<EGLenum>(values[kColorSpace]);
    surface->render_buffer = static_cast<EGLenum>(values[kRenderBuffer]);
    surface->alpha_format = static_cast<EGLenum>(values[kAlphaFormat]);
    surface->kind = EGLI_SURFACE_KIND_WINDOW;
    surface->swap_behavior = EGL_BUFFER_DESTROYED;
    surface->last_swap_width = -1;
    surface->last_swap_height = -1;

    if (!block->CreateWindowSurface(block, &descriptor, win, attrib_list, &surface->subdriver_surface)) {
        os_free(surface);
        EGLI_SET_ERROR(egliSubDriverFailure(block));
        return EGL_NO_SURFACE;
    }
    EGLSubDriverSurfaceAttributes attributes = {};
    if (!block->GetSurfaceAttributes(block, surface->subdriver_surface, &attributes)) {
        (void)block->DestroySurface(block, surface->subdriver_surface);
        os_free(surface);
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    const uint32_t handle = finishNativeSurface(display, surface, &attributes, __func__, __LINE__);
    if (!handle)
        return EGL_NO_SURFACE;
    if (g_alogDebugMask & EGLI_DEBUG_ARGS)
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, __func__, "returning surface id : %d", (int)handle);
    return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(handle));
}

} // extern "C"

// ---- 4. pbuffer surfaces ------------------------------------------------------------------------

namespace {

// EGL_TEXTURE_FORMAT values by what the config binds to.
bool acceptNoTexture(EGLAttrib v) { return v == EGL_NO_TEXTURE; }
bool acceptTextureRGB(EGLAttrib v) { return v == EGL_NO_TEXTURE || v == EGL_TEXTURE_RGB; }
bool acceptTextureRGBA(EGLAttrib v) { return v == EGL_NO_TEXTURE || v == EGL_TEXTURE_RGBA; }
bool acceptTextureAny(EGLAttrib v) { return v == EGL_NO_TEXTURE || v == EGL_TEXTURE_RGB || v == EGL_TEXTURE_RGBA; }
bool acceptTextureTarget(EGLAttrib v) { return v == EGL_NO_TEXTURE || v == EGL_TEXTURE_2D; }

bool (*textureFormatCheck(bool rgb, bool rgba))(EGLAttrib) {
    if (rgb && rgba)
        return acceptTextureAny;
    if (rgb)
        return acceptTextureRGB;
    return rgba ? acceptTextureRGBA : acceptNoTexture;
}

// x rounded up to a multiple of a (a > 0), for any a: the row and height
// alignments of 3-byte pixels are no powers of two.
int64_t roundUp(int64_t x, int64_t a) { return (x + a - 1) / a * a; }

// The colour buffer (and multisample buffer) of a pbuffer: aligned sizes,
// then allocation attempts that halve the size under EGL_LARGEST_PBUFFER.
// EGL_SUCCESS with the final width, height and stride in the record, or the
// error with nothing allocated.
EGLint allocatePbuffer(EGLSurfaceRecord *surface, const EGLConfigDescriptor *config, const int32_t alignment[3],
                       bool largest, EGLGlobalState *state) {
    const int64_t b = config->words[EGL_CFG_BITS_PER_PIXEL];
    const int64_t bytes = b / 8;
    const int64_t row_align = alignment[0];
    const int64_t height_align = alignment[1];
    if (bytes <= 0 || row_align <= 0 || height_align <= 0)
        return EGL_BAD_ALLOC;
    int64_t width = surface->width;
    int64_t height = surface->height;
    int64_t aligned_width = roundUp(width * b / 8, row_align) / bytes;
    int64_t aligned_height = roundUp(height * b / 8, height_align) / bytes;
    int64_t stride = aligned_width * bytes;
    int64_t size = stride * aligned_height;
    const EGLint samples = config->words[EGL_CFG_SAMPLES];
    const bool multisample = config->words[EGL_CFG_SAMPLE_BUFFERS] != 0 && samples > 0 &&
                             (egliPanelWord(state, kPanelWord1) & kPanelEglMultisample) != 0;
    for (;;) {
        // A pbuffer asked for with no pixels has no colour buffer.
        if (size == 0)
            break;
        int ms_result = VRL_SUCCESS;
        if (multisample && !surface->multisample_buffer.gpuaddr) {
            const int64_t ms_size = size * samples;
            ms_result = ms_size <= UINT32_MAX ? vrl_memory_alloc_pure(static_cast<uint32_t>(ms_size),
                                                                      EGLI_MULTISAMPLE_MEMORY_FLAGS,
                                                                      &surface->multisample_buffer)
                                              : VRL_ERR_NOMEM;
        }
        const int color_result = size <= INT32_MAX ? vrl_memory_alloc_pure(static_cast<uint32_t>(size),
                                                                           EGLI_PBUFFER_MEMORY_FLAGS,
                                                                           &surface->color_buffers[0])
                                                   : VRL_ERR_NOMEM;
        if (ms_result == VRL_SUCCESS && color_result == VRL_SUCCESS)
            break;
        freeMemory(&surface->multisample_buffer);
        freeMemory(&surface->color_buffers[0]);
        if (!largest || aligned_width <= 1)
            return EGL_BAD_ALLOC;
        // The halved aligned values are used as they are, without aligning
        // them again.
        aligned_height >>= 1;
        height >>= 1;
        aligned_width >>= 1;
        width >>= 1;
        // Only a request with two non-zero sides gets here. A side halved
        // to 0 would be a pbuffer no context can draw to (the GL library
        // refuses a side of 0): none fits, and nothing is held now.
        if (width == 0 || height == 0)
            return EGL_BAD_ALLOC;
        stride = aligned_width * bytes;
        size = stride * aligned_height;
    }
    surface->stride = static_cast<EGLint>(stride);
    surface->width = static_cast<EGLint>(width);
    surface->height = static_cast<EGLint>(height);
    return EGL_SUCCESS;
}

} // namespace

extern "C" {

EGLSurface koeglDrvAPI_eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, configID: %ld, attribList: 0x%x)", (long)(uintptr_t)dpy,
                                             (long)(uintptr_t)config, (unsigned)(uintptr_t)attrib_list);
    if (!state)
        return EGL_NO_SURFACE;
    EGLint id = 0;
    EGLDisplayRecord *display = openDisplayAndConfig(dpy, config, state, &id, __func__, __LINE__);
    if (!display)
        return EGL_NO_SURFACE;
    EGLConfigDescriptor descriptor;
    egliConfigFill(display, &descriptor, id, state);
    const EGLint renderable = configAttrib(display, state, config, EGL_RENDERABLE_TYPE);
    const bool binds_rgb = descriptor.words[EGL_CFG_BIND_TO_TEXTURE_RGB] != 0;
    const bool binds_rgba = descriptor.words[EGL_CFG_BIND_TO_TEXTURE_RGBA] != 0;

    enum : uint8_t { kWidth, kHeight, kLargest, kTextureFormat, kTextureTarget, kMipmap, kAlphaFormat, kColorSpace,
                     kSlots };
    EGLiAttribRule rules[8] = {
        {EGL_WIDTH, kWidth, EGL_BAD_ATTRIBUTE, 0, 0x7FFFFFFF, nullptr},
        {EGL_HEIGHT, kHeight, EGL_BAD_ATTRIBUTE, 0, 0x7FFFFFFF, nullptr},
        {EGL_LARGEST_PBUFFER, kLargest, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    };
    size_t rule_count = 3;
    if (renderable & EGL_OPENGL_ES_BIT) {
        rules[rule_count++] = {EGL_TEXTURE_FORMAT, kTextureFormat, EGL_BAD_ATTRIBUTE, 0, 0,
                               textureFormatCheck(binds_rgb, binds_rgba)};
        rules[rule_count++] = {EGL_TEXTURE_TARGET, kTextureTarget, EGL_BAD_ATTRIBUTE, 0, 0, acceptTextureTarget};
        rules[rule_count++] = {EGL_MIPMAP_TEXTURE, kMipmap, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW,
                               EGLI_ATTRIB_ANY_HIGH, nullptr};
        rules[rule_count++] = colorSpaceRule(kColorSpace);
    }
    if (renderable & EGL_OPENVG_BIT)
        rules[rule_count++] = alphaFormatRule(kAlphaFormat);
    const EGLiAttribTable table = {rules, rule_count, EGL_BAD_ATTRIBUTE};
    EGLAttrib values[kSlots] = {0, 0, 0, EGL_NO_TEXTURE, EGL_NO_TEXTURE, 0, EGL_VG_ALPHA_FORMAT_NONPRE,
                                EGL_GL_COLORSPACE_LINEAR_KHR};
    const EGLiAttribResult parsed = egliParseAttribs(attrib_list, &table, values);
    if (parsed.error != EGL_SUCCESS) {
        EGLI_SET_ERROR(parsed.error);
        return EGL_NO_SURFACE;
    }
    EGLint width = static_cast<EGLint>(values[kWidth]);
    EGLint height = static_cast<EGLint>(values[kHeight]);
    const bool largest = values[kLargest] != 0;
    const EGLenum texture_format = static_cast<EGLenum>(values[kTextureFormat]);
    const EGLenum texture_target = static_cast<EGLenum>(values[kTextureTarget]);

    const EGLint maximum = eglGetMaxDisplayDimension(&descriptor);
    if (width > maximum || height > maximum) {
        if (!largest || maximum <= 0) {
            EGLI_SET_ERROR(EGL_BAD_ALLOC);
            return EGL_NO_SURFACE;
        }
        width = width > maximum ? maximum : width;
        height = height > maximum ? maximum : height;
    }
    if ((texture_format == EGL_NO_TEXTURE) != (texture_target == EGL_NO_TEXTURE)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }
    if (texture_target == EGL_TEXTURE_2D && largest) {
        if (width)
            width = static_cast<EGLint>(1u << (31 - clz32(static_cast<uint32_t>(width))));
        if (height)
            height = static_cast<EGLint>(1u << (31 - clz32(static_cast<uint32_t>(height))));
    }
    if (!(configAttrib(display, state, config, EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }

    EGLSurfaceRecord *surface = newRecord();
    if (!surface) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    surface->config_id = id;
    surface->texture_target = texture_target;
    surface->mipmap_texture = values[kMipmap] != 0 ? 1 : 0;
    surface->native_handle_or_largest = largest ? 1 : 0;
    surface->texture_format = texture_format;
    surface->color_space = static_cast<EGLenum>(values[kColorSpace]);
    surface->alpha_format = static_cast<EGLenum>(values[kAlphaFormat]);
    surface->width = width;
    surface->height = height;
    surface->kind = EGLI_SURFACE_KIND_PBUFFER;
    surface->swap_behavior = EGL_BUFFER_DESTROYED;
    surface->mipmap_level = 0;
    surface->bindable = binds_rgb || binds_rgba ? 1 : 0;

    // The row and height alignments of this surface's colour buffer.
    EGLConfigDescriptor surface_config;
    egliConfigFill(display, &surface_config, id, state);
    EGLSurfaceDescriptor surface_descriptor = {};
    eglSetSurfaceDescriptor(display, &surface_descriptor, surface, &surface_config, state);
    int32_t alignment[3] = {0, 0, 0};
    EGLint error = eglMatchCapability(alignment, &surface_descriptor)
                       ? allocatePbuffer(surface, &surface_config, alignment, largest, state)
                       : EGL_BAD_ALLOC;
    if (error != EGL_SUCCESS) {
        os_free(surface);
        EGLI_SET_ERROR(error);
        return EGL_NO_SURFACE;
    }
    surface_descriptor = EGLSurfaceDescriptor{};
    eglSetSurfaceDescriptor(display, &surface_descriptor, surface, &surface_config, state);
    surface->color_buffer_count = 1;
    surface->single_buffer = 1;

    surface->lock = egliNewMutexRef();
    EGLint link_error = EGL_BAD_ALLOC;
    const uint32_t handle = surface->lock ? linkRecord(display, surface, &link_error) : 0;
    if (!handle) {
        freeMemory(&surface->color_buffers[0]);
        freeMemory(&surface->multisample_buffer);
        if (surface->lock)
            eglFreeMutex(surface->lock);
        os_free(surface);
        EGLI_SET_ERROR(link_error);
        return EGL_NO_SURFACE;
    }
    if (g_alogDebugMask & EGLI_DEBUG_ARGS)
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, __func__, "returning surface ID = %d", (int)handle);
    return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(handle));
}

// ---- 5. pixmap surfaces and pbuffers from client buffers ----------------------------------------

EGLSurface koeglDrvAPI_eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                              const EGLint *attrib_list) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, configID: %ld, pixmap: 0x%x, attribList: 0x%x)",
                                             (long)(uintptr_t)dpy, (long)(uintptr_t)config,
                                             (unsigned)(uintptr_t)pixmap, (unsigned)(uintptr_t)attrib_list);
    if (!state)
        return EGL_NO_SURFACE;
    EGLint id = 0;
    EGLDisplayRecord *display = openDisplayAndConfig(dpy, config, state, &id, __func__, __LINE__);
    if (!display)
        return EGL_NO_SURFACE;
    EGLSubDriverBlock *block = &display->block;
    EGLConfigDescriptor descriptor;
    egliConfigFill(display, &descriptor, id, state);
    if (!(configAttrib(display, state, config, EGL_SURFACE_TYPE) & EGL_PIXMAP_BIT)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }
    if (!block->MatchNativePixmap(block, pixmap)) {
        EGLI_SET_ERROR(EGL_BAD_NATIVE_PIXMAP);
        return EGL_NO_SURFACE;
    }
    if (!block->PixmapConfigMatch(block, &descriptor, pixmap)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_NO_SURFACE;
    }
    const EGLint renderable = configAttrib(display, state, config, EGL_RENDERABLE_TYPE);
    enum : uint8_t { kColorSpace, kAlphaFormat, kSlots };
    EGLiAttribRule rules[2] = {};
    size_t rule_count = 0;
    if (renderable & EGL_OPENGL_ES_BIT)
        rules[rule_count++] = colorSpaceRule(kColorSpace);
    if (renderable & EGL_OPENVG_BIT)
        rules[rule_count++] = alphaFormatRule(kAlphaFormat);
    const EGLiAttribTable table = {rules, rule_count, EGL_BAD_ATTRIBUTE};
    EGLAttrib values[kSlots] = {EGL_GL_COLORSPACE_LINEAR_KHR, EGL_VG_ALPHA_FORMAT_NONPRE};
    const EGLiAttribResult parsed = egliParseAttribs(attrib_list, &table, values);
    if (parsed.error != EGL_SUCCESS) {
        EGLI_SET_ERROR(parsed.error);
        return EGL_NO_SURFACE;
    }

    EGLSurfaceRecord *surface = newRecord();
    if (!surface) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_NO_SURFACE;
    }
    surface->config_id = id;
    surface->native_handle_or_largest = reinterpret_cast<uintptr_t>(pixmap);
    surface->color_space = static_cast<EGLenum>(values[kColorSpace]);
    surface->alpha_format = static_cast<EGLenum>(values[kAlphaFormat]);
    surface->kind = EGLI_SURFACE_KIND_PIXMAP;
    surface->single_buffer = 1;
    if (!block->CreatePixmapSurface(block, &descriptor, pixmap, attrib_list, &surface->subdriver_surface)) {
        os_free(surface);
        EGLI_SET_ERROR(egliSubDriverFailure(block));
        return EGL_NO_SURFACE;
    }
    EGLSubDriverSurfaceAttributes attributes = {};
    if (!block->GetSurfaceAttributes(block, surface->subdriver_surface, &attributes)) {
        const EGLint error = egliSubDriverFailure(block);
        (void)block->DestroySurface(block, surface->subdriver_surface);
        os_free(surface);
        EGLI_SET_ERROR(error);
        return EGL_NO_SURFACE;
    }
    const uint32_t handle = finishNativeSurface(display, surface, &attributes, __func__, __LINE__);
    if (!handle)
        return EGL_NO_SURFACE;
    if (g_alogDebugMask & EGLI_DEBUG_ARGS)
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, __func__, "returning surface ID = %d", (int)handle);
    return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(handle));
}

EGLSurface koeglDrvAPI_eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                        EGLConfig config, const EGLint *attrib_list) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("(dpy: %ld, buftype: %d, buffer: %d, configID: %ld, attribList: 0x%x)",
                                               (long)(uintptr_t)dpy, (int)buftype, (int)(intptr_t)buffer,
                                               (long)(uintptr_t)config, (unsigned)(uintptr_t)attrib_list);
    if (!thread)
        return EGL_NO_SURFACE;
    EGLGlobalState *state = thread->owner;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_NO_SURFACE;
    if (buftype != EGL_OPENVG_IMAGE || !buffer) {
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return EGL_NO_SURFACE;
    }
    if (!egliConfigIsValidID(display, egliGetConfigID(config))) {
        EGLI_SET_ERROR(EGL_BAD_CONFIG);
        return EGL_NO_SURFACE;
    }
    if (!eglIsEmptyList(attrib_list)) {
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return EGL_NO_SURFACE;
    }
    // An OpenVG image needs the OpenVG client API, whose table is never
    // loaded (state->vg_table stays null): every call that gets this far
    // ends here, and no surface is ever made from a client buffer.
    EGLI_SET_ERROR(EGL_BAD_MATCH);
    return EGL_NO_SURFACE;
}

// ---- 6. destruction and the release of bindings -------------------------------------------------

EGLBoolean koeglDrvAPI_eglDestroySurface(EGLDisplay dpy, EGLSurface surface_handle) {
    EGLGlobalState *state =
        EGLI_ENTER_STATE("(dpy: %ld, surf: %ld)", (long)(uintptr_t)dpy, (long)(uintptr_t)surface_handle);
    if (!state)
        return EGL_FALSE;
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return EGL_FALSE;
    EGLMutexRef *list_lock = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(list_lock);
    EGLSurfaceRecord *surface = eglMapSurface(display, surface_handle);
    if (!surface) {
        egliReleaseMutex(list_lock);
        EGLI_SET_ERROR(EGL_BAD_SURFACE);
        return EGL_FALSE;
    }
    EGLMutexRef *lock = surface->lock;
    EGLSurfaceRecord *dying = nullptr;
    if (eglDestroyRef(&surface->ref)) {
        // Off the list under the locks; the GPU wait and the frees come after
        // they are released, so no other thread of the display waits on the
        // GPU behind them.
        egliUnlinkSurface(surface, state);
        dying = surface;
        (void)eglDestroyRef(&lock->ref);
    }
    (void)eglReleaseMutexRef(lock);
    egliReleaseMutex(list_lock);
    if (dying)
        egliFinishSurfaceFree(dying, state);
    return EGL_TRUE;
}

} // extern "C"

namespace {

// The end of the last binding of a destroy-pending surface: its lock record
// goes to destroy pending, and when no lookup holds it any more (nobody
// would free it later) it is freed now.
void retireLockRecord(EGLMutexRef *lock) {
    if (lock && eglDestroyRef(&lock->ref))
        eglFreeMutex(lock);
}

} // namespace

extern "C" {

void eglSurfaceReleaseRef(EGLSurfaceRecord *surface) {
    if (!surface)
        return;
    EGLMutexRef *lock = surface->lock;
    if (!eglReleaseRef(&surface->ref))
        return;
    // Without the state (which exists once anything was made current) the
    // surface stays as it is, its lock record with it.
    EGLGlobalState *state = egliGetState();
    if (!state)
        return;
    eglFreeSurface(surface, state);
    retireLockRecord(lock);
}

EGLSurfaceRecord *egliReleaseSurfaceRef(EGLSurfaceRecord *surface) {
    if (!surface)
        return nullptr;
    EGLMutexRef *lock = surface->lock;
    if (!eglReleaseRef(&surface->ref))
        return nullptr;
    EGLGlobalState *state = egliGetState();
    if (!state)
        return nullptr;
    egliUnlinkSurface(surface, state);
    retireLockRecord(lock);
    return surface;
}

// ---- the free -----------------------------------------------------------------------------------

void eglFreeSurface(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    if (!surface)
        return;
    egliUnlinkSurface(surface, state);
    egliFinishSurfaceFree(surface, state);
}

void egliUnlinkSurface(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    egliDisplayRemoveSurface(surface->display, surface);

    // The texture binding, while the context it names is known to live: a
    // context that goes first forgets it under the same lock.
    if (isPbuffer(surface)) {
        egliLockTextureBindings();
        if (EGLContextRecord *context = surface->texture_context) {
            if (OGLClientAPIFunctions *table = eglGetoglFunctions(state, context))
                table->oglReleaseSurfaceTexture(egliGetContextGLContext(context), surface->texture_name,
                                                surface->mipmap_level);
            unlinkBinding(surface);
        }
        egliUnlockTextureBindings();
    }

    // The GL library's client surface, through the context the surface was
    // last current with (the contexts of the display live while its
    // surface-list lock is held). Its multisample buffer becomes EGL's
    // first, to be freed after the GPU wait.
    eglGetMultisampleSurface(surface, state, 1);
    if (surface->client_surface && state) {
        EGLContextRecord *context = surface->bound_context ? surface->bound_context : surface->last_context;
        OGLClientAPIFunctions *table = nullptr;
        void *gl_context = nullptr;
        if (context && egliGetContextClientVersion(context) == 1)
            table = state->es1_table;
        else
            table = state->es2_table ? state->es2_table : state->es3_table;
        if (table) {
            gl_context = context ? egliGetContextGLContext(context) : nullptr;
        } else {
            table = state->es1_table;
        }
        if (table)
            table->oglDestroyClientSurface(gl_context, surface->client_surface);
        surface->client_surface = nullptr;
    }
    surface->bound_context = nullptr;
    surface->last_context = nullptr;
}

namespace {

// The wait state of a surface's timestamps: they are OpenGL ES timestamps
// whatever API the calling thread has bound.
EGLThreadState surfaceWaiter(EGLGlobalState *state) {
    EGLThreadState waiter = {};
    waiter.bound_api = EGL_OPENGL_ES_API;
    waiter.owner = state;
    return waiter;
}

} // namespace

void egliWaitSurfaceLastUse(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    EGLThreadState waiter = surfaceWaiter(state);
    EGLTimestampNode **lists[] = {&surface->frame_timestamps, &surface->inflight_timestamps,
                                  &surface->last_use_timestamps};
    for (EGLTimestampNode **list : lists) {
        if (*list)
            (void)eglTimestampListWait(&waiter, *list, 0);
        *list = nullptr;
    }
    surface->timestamps_pending = 0;
}

int egliWaitSurfaceWork(const EGLSurfaceRecord *surface, EGLGlobalState *state) {
    EGLThreadState waiter = surfaceWaiter(state);
    const EGLTimestampNode *lists[] = {surface->frame_timestamps, surface->inflight_timestamps,
                                       surface->last_use_timestamps};
    for (const EGLTimestampNode *list : lists) {
        if (!list)
            continue;
        EGLTimestampNode *copy = eglTimestampListCopy(list);
        if (!copy)
            return 0;
        (void)eglTimestampListWait(&waiter, copy, 0);
    }
    return 1;
}

void egliFinishSurfaceFree(EGLSurfaceRecord *surface, EGLGlobalState *state) {
    if (!surface)
        return;
    egliWaitSurfaceLastUse(surface, state);
    egliDropSurfaceLock(surface);
    (void)vrl_syncobj_destroy(surface->back_buffer_sync);
    surface->back_buffer_sync = nullptr;
    if (isNative(surface)) {
        EGLSubDriverBlock *block = &surface->display->block;
        (void)block->DestroySurface(block, surface->subdriver_surface);
        surface->subdriver_surface = nullptr;
    } else {
        const EGLint count = surface->color_buffer_count < 3 ? surface->color_buffer_count : 3;
        for (EGLint i = 0; i < count; ++i)
            freeMemory(&surface->color_buffers[i]);
    }
    freeMemory(&surface->multisample_buffer);
    os_free(surface);
}

int egliRecordSurfaceUse(EGLSurfaceRecord *surface, uint32_t context_id, uint32_t timestamp) {
    if (!surface)
        return 0;
    // A kernel context's timestamps retire in order: its newest one is all
    // the surface needs to wait for.
    for (EGLTimestampNode *node = surface->last_use_timestamps; node; node = node->next) {
        if (node->context_id == context_id) {
            node->timestamp = timestamp;
            return 1;
        }
    }
    auto *node = static_cast<EGLTimestampNode *>(os_calloc(1, sizeof(EGLTimestampNode)));
    if (!node) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return 0;
    }
    node->context_id = context_id;
    node->timestamp = timestamp;
    surface->last_use_timestamps = eglTimestampListAdd(surface->last_use_timestamps, node);
    return 1;
}

// ---- 7. the multisample take-over, the validity check, the seams --------------------------------

void eglGetMultisampleSurface(EGLSurfaceRecord *surface, EGLGlobalState *state, int release) {
    if (!surface || !state || !(egliPanelWord(state, kPanelWord1) & kPanelTakeMultisample))
        return;
    if (surface->multisample_buffer.gpuaddr && !release)
        return;
    if (!surface->client_surface)
        return;
    OGLClientAPIFunctions *table =
        state->es1_table ? state->es1_table : state->es2_table ? state->es2_table : state->es3_table;
    if (!table)
        return;
    vrl_memdesc_t *buffer = table->oglGetMultisampleBuffer(surface->client_surface);
    if (buffer && buffer->gpuaddr) {
        surface->multisample_buffer = *buffer;
        if (release)
            *buffer = vrl_memdesc_t{};
    }
}

int eglCheckSurface(EGLSurfaceRecord *surface) {
    if (!surface || !isNative(surface))
        return 1;
    EGLSubDriverBlock *block = &surface->display->block;
    if (block->ValidSurface(block, surface->subdriver_surface))
        return 1;
    EGLI_SET_ERROR(surface->kind == EGLI_SURFACE_KIND_WINDOW ? EGL_BAD_NATIVE_WINDOW : EGL_BAD_NATIVE_PIXMAP);
    return 0;
}

EGLMutexRef *egliGetSurfaceLock(EGLSurfaceRecord *surface) { return surface->lock; }

EGLRefCount *egliGetSurfaceRefCount(EGLSurfaceRecord *surface) { return &surface->ref; }

bool egliIsSurfaceFromClientBuffer(const EGLSurfaceRecord *surface, EGLClientBuffer buffer) {
    // Pbuffers from client buffers are never made (no OpenVG client API), so
    // no surface holds one.
    (void)surface;
    (void)buffer;
    return false;
}

} // extern "C"
