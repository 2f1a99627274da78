// Images: the global image list with its index and lookup, eglCreateImageKHR
// with the rules of every target, the format table and memory layout of new
// images, and the description of a surface as an image source.
//
// Divisions: records, the list and the index; the lookup; new images (the
// format table, the descriptor, the memory); the surface as a source; the
// creation (its opening, the fill of each target, its end).
//
// What a creation leaves:
// - A failure before the record is linked (the display, the context, the
//   target, the buffer, the record's allocations, the image counter at its
//   end) leaves nothing and consumes no handle.
// - A failure once the record is linked (the fill of its target, or an
//   eglTerminate of its display meanwhile) consumes the handle; the record is
//   marked destroy pending and freed at once when nothing holds it, or at the
//   last release of a reference another library took during the fill.
//   A reference the fill took on the source context is given back.
// - A GL source whose fill succeeded on a display that was terminated
//   meanwhile keeps what a successful creation gives it (the source context
//   and its reference included) and is marked destroy pending: the GL
//   library's last release then frees its hardware image and gives the
//   context reference back. The call records EGL_NOT_INITIALIZED.
// - Every failure records its error, except a sub-driver image whose YUV
//   planes could not be described (eglSetYUVAttributes), which leaves
//   EGL_SUCCESS as the sub-driver support function's contract has it.
//
// What a creation holds (the order is at the top of egl_thread.h): the
// source context's lock from its lookup until the record is filled, so the
// GL fill runs under it; inside it the image-list lock to link the record
// (and, in the GL library's eglImageAcquire, the list lock and the new
// record's lock). The context lock is released before the creation ends:
// the reference the fill took on the context is dropped under the context's
// display's list locks, which come before context locks, and the end of a
// failed creation takes the image-list lock and the record's lock.
// No lock is held across the sub-driver's CreateImage but the context's.
#include "egl_image.h"

#include <stddef.h>

#include <new>

#include "egl_clientapi.h"
#include "egl_config.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_handle_index.h"
#include "egl_image_life.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"
#include "egl_surface_descriptor.h"
#include "ogl_client_api.h"
#include "platform/orvane_utils.h"

namespace {

// ---- records, the list and the index ------------------------------------------------------

// The record and what EGL keeps beside it.
struct ImageWrapper {
    EGLImageRecord record; // first: the GL library and the sub-driver see only this
    // The serial of the thread still creating the record, 0 once it is out
    // of construction; under the image-list lock.
    uint64_t creator;
    EGLiImageLife life;
};
static_assert(offsetof(ImageWrapper, record) == 0, "the record is the wrapper's first member");

ImageWrapper *wrapperOf(EGLImageRecord *image) { return reinterpret_cast<ImageWrapper *>(image); }
const ImageWrapper *wrapperOf(const EGLImageRecord *image) { return reinterpret_cast<const ImageWrapper *>(image); }

// The index beside g_state.image_list; under the image-list lock.
EGLiHandleIndex g_image_index;

// A handle as carried in an EGLImageKHR: 0 for a value that is no handle.
uint32_t handleOf(const void *value) {
    uintptr_t v = reinterpret_cast<uintptr_t>(value);
    return v <= UINT32_MAX ? static_cast<uint32_t>(v) : 0;
}

EGLImageKHR imageHandle(uint32_t handle) { return reinterpret_cast<EGLImageKHR>(static_cast<uintptr_t>(handle)); }

// Called with the image-list lock held.
EGLImageRecord *findLocked(EGLGlobalState *state, uint32_t handle) {
    if (!g_image_index.incomplete)
        return static_cast<EGLImageRecord *>(egliHandleIndexFind(&g_image_index, handle));
    for (EGLImageRecord *image = state->image_list; image; image = image->next)
        if (handleOf(image->handle) == handle)
            return image;
    return nullptr;
}

// Called with the record's lock held: no lookup hands it out any more. It
// has no reference count (never set up), nothing holds it after it was
// marked destroy pending, or its lock record is marked: a destruction or
// an eglTerminate's walk has set it aside and will free it.
bool isGoing(const EGLImageRecord *image) {
    if (!image->ref_count)
        return true;
    if (image->lock && image->lock->ref.destroy_pending.load(std::memory_order_acquire))
        return true;
    return image->ref_count->count.load(std::memory_order_acquire) == 0 &&
           image->ref_count->destroy_pending.load(std::memory_order_acquire) != 0;
}

// Called with the image-list lock held: whether the calling thread may see
// the record. A record under construction is its creator's alone.
bool visibleToCaller(const EGLImageRecord *image) {
    const uint64_t creator = wrapperOf(image)->creator;
    return creator == 0 || creator == egliGetCurrentThreadID().serial;
}

// ---- new images ---------------------------------------------------------------------------

constexpr EGLint kLinear = EGL_GL_COLORSPACE_LINEAR_KHR;
constexpr EGLint kSrgb = EGL_GL_COLORSPACE_SRGB_KHR;

// The format that needs 128-byte rows and a GPU model above 200.
constexpr EGLint kFormatRow128 = 0x3128;
constexpr uint32_t kMinModelRow128 = 200;

// Panel settings of the rows of RGB images.
constexpr uint32_t kPanelWord9 = 9;
constexpr uint32_t kPanelAlignedPitch = 0x100000u; // word 9: rows from compute_aligned_width_and_height
constexpr uint32_t kPanelImageAlignment = 91;

// One row of the format table: sizes and offsets in the order red, green,
// blue, alpha.
struct NewImageFormat {
    EGLint format;
    EGLint bytes_per_pixel;
    EGLint size[4];
    EGLint offset[4];
    EGLint yuv_index;
    EGLint color_space;
    EGLint resolve;
};

constexpr NewImageFormat kNewImageFormats[] = {
    {0x3122, 4, {8, 8, 8, 8}, {0, 8, 16, 24}, 0, kLinear, 0},
    {0x3123, 2, {5, 6, 5, 0}, {11, 5, 0, 0}, 0, kLinear, 0},
    {0x3124, 2, {}, {}, 1, kLinear, 0},
    {0x3125, 2, {}, {}, 2, kLinear, 0},
    {0x3126, 1, {}, {}, 5, kLinear, 0},
    {0x3127, 1, {}, {}, 3, kLinear, 0},
    {kFormatRow128, 1, {}, {}, 4, kLinear, 0},
    {0x3129, 4, {8, 8, 8, 8}, {16, 8, 0, 24}, 0, kLinear, 0},
    {0x312F, 4, {8, 8, 8, 0}, {0, 8, 16, 0}, 0, kLinear, 0},
    {0x31C0, 1, {8, 0, 0, 0}, {0, 0, 0, 0}, 0, kLinear, 0},
    {0x31C1, 2, {8, 8, 0, 0}, {0, 8, 0, 0}, 0, kLinear, 0},
    {0x31C2, 1, {}, {}, 6, kLinear, 0},
    {0x31C3, 4, {8, 8, 8, 0}, {0, 8, 16, 0}, 0, kSrgb, 0},
    {0x31C4, 4, {8, 8, 8, 8}, {0, 8, 16, 24}, 0, kSrgb, 0},
    {0x31C5, 2, {}, {}, 7, kLinear, 0},
    {0x31C6, 2, {}, {}, 8, kLinear, 0},
    {0x31C7, 1, {}, {}, 9, kLinear, 0},
    {0x31C8, 3, {8, 8, 8, 0}, {0, 8, 16, 0}, 0, kLinear, 1},
};
static_assert(sizeof(kNewImageFormats) / sizeof(kNewImageFormats[0]) == 18, "eighteen formats of new images");

const NewImageFormat *findFormat(EGLint format) {
    for (const NewImageFormat &row : kNewImageFormats)
        if (row.format == format)
            return &row;
    return nullptr;
}

// Where the planes of a new image lie in its one allocation.
struct NewImageLayout {
    EGLint plane_count;
    int64_t pitch[3];
    int64_t offset[3]; // byte offset of each plane
    int64_t total;     // bytes of the allocation
    uint32_t flags;
};

// Lays a new image out from its descriptor. All of it is computed in 64
// bits: a width or height from the application may be anything, and a
// layout below one byte or beyond 32 bits is refused (false) before
// anything is allocated, where 32-bit arithmetic would have wrapped into an
// allocation far smaller than the image.
bool layoutNewImage(const EGLSurfaceDescriptor &descriptor, NewImageLayout *out) {
    const int64_t width = descriptor.width;
    const int64_t height = descriptor.height;
    const int64_t stride = descriptor.stride;
    const int64_t rows = egliAlignUp(height, 32);
    int64_t alignment = int64_t{descriptor.bytes_per_pixel} * 1024;
    if (alignment < 4096)
        alignment = 4096;
    const int64_t base = egliAlignUp(rows * stride, alignment);
    const int64_t half_rows = egliAlignUp(height >> 1, 32);

    *out = NewImageLayout{};
    out->pitch[0] = stride;
    out->flags = EGLI_IMAGE_MEMORY_FLAGS;
    switch (descriptor.yuv_format_index) {
    case 0:
    case 1:
    case 2:
    case 7:
    case 8:
        out->plane_count = 1;
        out->total = base;
        break;
    case 3:
    case 6: {
        out->plane_count = 2;
        out->pitch[1] = egliAlignUp(width >> 1, 32) * 2;
        const int64_t y = egliAlignUp(base, 4096);
        out->offset[1] = y;
        out->total = egliAlignUp(half_rows * out->pitch[1] + y, 4096);
        break;
    }
    case 4: {
        out->plane_count = 2;
        out->pitch[1] = egliAlignUp(width, 128);
        const int64_t y = egliAlignUp(rows * out->pitch[1], 8192);
        out->offset[1] = y;
        out->total = egliAlignUp(half_rows * out->pitch[1] + y, 8192);
        out->flags = EGLI_IMAGE_MEMORY_FLAGS_ROW128;
        break;
    }
    case 5:
    case 9: {
        out->plane_count = 3;
        out->pitch[1] = out->pitch[2] = egliAlignUp(width >> 1, 32);
        const int64_t y = egliAlignUp(base, 4096);
        const int64_t chroma = half_rows * out->pitch[1];
        const int64_t u = egliAlignUp(chroma + y, 4096);
        out->offset[1] = y;
        out->offset[2] = u;
        out->total = egliAlignUp(chroma + u, 4096);
        break;
    }
    default:
        return false;
    }
    // A row or a height below 1 lays out no image, even where the product of
    // two negative values would look like a size.
    return stride >= 1 && rows >= 1 && base >= 1 && out->total >= 1 && out->total <= int64_t{UINT32_MAX};
}

vrl_memdesc_t *newDescriptor() { return static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t))); }

void freePlaneDescriptors(EGLImageRecord *image) {
    for (vrl_memdesc_t *&plane : image->plane) {
        os_free(plane);
        plane = nullptr;
    }
}

// The working descriptor into the record; for sub-driver images with the
// plane count and pitches (a new image's come from its layout).
void copyDescriptor(const EGLSurfaceDescriptor &d, EGLImageRecord *image, bool planes) {
    image->width = d.width;
    image->height = d.height;
    image->pitch = d.stride;
    image->yuv_format_index = d.yuv_format_index;
    image->resolve_flag = d.resolve_flag;
    image->red_size = d.red_size;
    image->green_size = d.green_size;
    image->blue_size = d.blue_size;
    image->alpha_size = d.alpha_size;
    image->red_offset = d.red_offset;
    image->green_offset = d.green_offset;
    image->blue_offset = d.blue_offset;
    image->alpha_offset = d.alpha_offset;
    image->color_space = d.color_space;
    image->extra_attribute = d.extra_attribute;
    if (planes) {
        image->plane_count = d.plane_count;
        for (int i = 0; i < 3; ++i)
            image->plane_pitch[i] = d.plane_pitch[i];
    }
}

} // namespace

extern "C" {

// ---- records, the list and the index ------------------------------------------------------

EGLImageRecord *egliNewImageRecord(void) {
    void *memory = os_calloc(1, sizeof(ImageWrapper));
    return memory ? &(new (memory) ImageWrapper())->record : nullptr;
}

void egliFreeImageRecord(EGLImageRecord *image) {
    if (!image)
        return;
    ImageWrapper *wrapper = wrapperOf(image);
    wrapper->~ImageWrapper();
    os_free(wrapper);
}

EGLImageKHR egliLinkImage(EGLGlobalState *state, EGLImageRecord *image, bool under_construction) {
    EGLMutexRef *list_lock = state ? state->image_list_lock.load(std::memory_order_acquire) : nullptr;
    if (!image || !list_lock)
        return EGL_NO_IMAGE_KHR;
    egliGetMutex(list_lock);
    // Handles are never reused: once the counter has given out every one,
    // the next would wrap round to 0, "no image".
    if (state->image_counter == UINT32_MAX) {
        egliReleaseMutex(list_lock);
        return EGL_NO_IMAGE_KHR;
    }
    const uint32_t handle = ++state->image_counter;
    image->handle = imageHandle(handle);
    wrapperOf(image)->creator = under_construction ? egliGetCurrentThreadID().serial : 0;
    image->prev = nullptr;
    image->next = state->image_list;
    if (image->next)
        image->next->prev = image;
    state->image_list = image;
    egliHandleIndexInsert(&g_image_index, handle, image);
    egliReleaseMutex(list_lock);
    return image->handle;
}

bool egliImageIsListed(const EGLImageRecord *image) { return wrapperOf(image)->creator == 0; }

EGLiImageLife *egliImageLife(EGLImageRecord *image) { return &wrapperOf(image)->life; }

bool egliNewImageParts(EGLImageRecord **out_image) {
    *out_image = nullptr;
    EGLImageRecord *image = egliNewImageRecord();
    EGLMutexRef *lock = image ? egliNewMutexRef() : nullptr;
    void *count = lock ? os_calloc(1, sizeof(EGLRefCount)) : nullptr;
    if (!count) {
        eglFreeMutex(lock);
        egliFreeImageRecord(image);
        return false;
    }
    image->lock = lock;
    image->ref_count = new (count) EGLRefCount();
    eglInitRefCount(image->ref_count);
    *out_image = image;
    return true;
}

void egliFreeImageParts(EGLImageRecord *image) {
    if (!image)
        return;
    if (image->ref_count) {
        image->ref_count->~EGLRefCount();
        os_free(image->ref_count);
    }
    eglFreeMutex(image->lock);
    egliFreeImageRecord(image);
}

bool egliPublishImage(EGLGlobalState *state, EGLImageRecord *image, EGLDisplayRecord *display, bool keep,
                      bool *destroy_now) {
    *destroy_now = false;
    EGLMutexRef *list_lock = state->image_list_lock.load(std::memory_order_acquire);
    egliGetMutex(list_lock);
    wrapperOf(image)->creator = 0;
    // An eglTerminate clears the flag before it walks the list; a walk that
    // came before this hold passed the record over, one after it finds it.
    if (keep && display->initialised.load(std::memory_order_acquire)) {
        egliReleaseMutex(list_lock);
        return true;
    }
    // Marked in the same hold: no lookup ever finds the record out of
    // construction and not destroy pending, and none finds it once nothing
    // holds it.
    egliGetMutex(image->lock);
    *destroy_now = eglDestroyRef(image->ref_count);
    if (!*destroy_now)
        egliReleaseMutex(image->lock);
    egliReleaseMutex(list_lock);
    return false;
}

ORVANE_EXPORT void eglAddImage(EGLGlobalState *state, EGLImageRecord *image) {
    (void)egliLinkImage(state, image, false);
}

ORVANE_EXPORT void eglRemoveImage(EGLGlobalState *state, EGLImageRecord *image) {
    EGLMutexRef *list_lock = state ? state->image_list_lock.load(std::memory_order_acquire) : nullptr;
    if (!image || !list_lock)
        return;
    egliGetMutex(list_lock);
    if (image->prev)
        image->prev->next = image->next;
    else if (state->image_list == image)
        state->image_list = image->next;
    if (image->next)
        image->next->prev = image->prev;
    egliHandleIndexRemove(&g_image_index, handleOf(image->handle), image, state->image_list == nullptr);
    egliReleaseMutex(list_lock);
}

// ---- the lookup -------------------------------------------------------------------------

ORVANE_EXPORT EGLImageRecord *eglMapImage(EGLImageKHR handle, EGLGlobalState *state) {
    const uint32_t wanted = handleOf(handle);
    EGLMutexRef *list_lock = state ? state->image_list_lock.load(std::memory_order_acquire) : nullptr;
    if (!wanted || !list_lock)
        return nullptr;
    egliGetMutex(list_lock);
    EGLImageRecord *image = findLocked(state, wanted);
    if (image && !visibleToCaller(image))
        image = nullptr;
    if (image) {
        // Taken with the list lock held: a destruction unlinks the record
        // under the list lock after letting its lock go, so the record is
        // still there while this thread waits for its lock.
        egliGetMutex(image->lock);
        if (isGoing(image)) {
            egliReleaseMutex(image->lock);
            image = nullptr;
        }
    }
    egliReleaseMutex(list_lock);
    return image;
}

ORVANE_EXPORT int eglIsValidImageTarget(EGLenum target) {
    EGLDisplayRecord *display = eglGetActiveDisplay();
    if (!display)
        return 0;
    if (egliIsGLImageTarget(target) || target == EGL_NEW_IMAGE_VRNX)
        return 1;
    EGLSubDriverBlock *block = &display->block;
    return block->ValidImageTarget(block, target) ? 1 : 0;
}

// ---- new images ---------------------------------------------------------------------------

ORVANE_EXPORT int egliFillNewImageDesc(EGLint width, EGLint height, EGLint format,
                                       EGLSurfaceDescriptor *descriptor) {
    EGLGlobalState *state = egliGetState();
    if (!state || !descriptor)
        return 0;
    *descriptor = EGLSurfaceDescriptor{};
    descriptor->yuv_format_index = 0;
    descriptor->resolve_flag = 0;
    descriptor->color_space = kLinear;
    const NewImageFormat *row = findFormat(format);
    if (!row) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, "egliFillNewImageDesc",
                "Invalid format: %d for eglCreateImageKHR, target: EGL_NEW_IMAGE_VRNX", format);
        EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
        return 0;
    }
    descriptor->width = width;
    descriptor->height = height;
    descriptor->single_buffer = 1;
    descriptor->bytes_per_pixel = row->bytes_per_pixel;
    descriptor->red_size = row->size[0];
    descriptor->green_size = row->size[1];
    descriptor->blue_size = row->size[2];
    descriptor->alpha_size = row->size[3];
    descriptor->red_offset = row->offset[0];
    descriptor->green_offset = row->offset[1];
    descriptor->blue_offset = row->offset[2];
    descriptor->alpha_offset = row->offset[3];
    descriptor->yuv_format_index = row->yuv_index;
    descriptor->color_space = row->color_space;
    descriptor->resolve_flag = row->resolve;

    int64_t stride = 0;
    if (format == kFormatRow128) {
        if (state->gpu_model.load(std::memory_order_acquire) <= kMinModelRow128) {
            EGLI_SET_ERROR(EGL_BAD_ATTRIBUTE);
            return 0;
        }
        stride = egliAlignUp(width, 128);
    } else if (row->yuv_index == 0 && (egliPanelWord(state, kPanelWord9) & kPanelAlignedPitch)) {
        int32_t aligned_width = 0;
        int32_t aligned_height = 0;
        // The aligned height is not used. A refused alignment leaves no row
        // to lay the image out with.
        if (compute_aligned_width_and_height(width, height, row->bytes_per_pixel, 0, 0,
                                             static_cast<int32_t>(egliPanelWord(state, kPanelImageAlignment)),
                                             &aligned_width, &aligned_height) != 0) {
            EGLI_SET_ERROR(EGL_BAD_ALLOC);
            return 0;
        }
        stride = int64_t{aligned_width} * row->bytes_per_pixel;
    } else {
        stride = egliAlignUp(width, 32) * row->bytes_per_pixel;
    }
    // A row beyond 32 bits is an image beyond them.
    if (stride > INT32_MAX || stride < INT32_MIN) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return 0;
    }
    descriptor->stride = static_cast<EGLint>(stride);
    return 1;
}

ORVANE_EXPORT int egliAllocDeviceMemForImage(EGLSurfaceDescriptor *descriptor, EGLImageRecord *image) {
    if (!descriptor || !image)
        return 0;
    for (EGLint &pitch : image->plane_pitch)
        pitch = 0;
    NewImageLayout layout;
    if (!layoutNewImage(*descriptor, &layout))
        return 0;
    const uint32_t total = static_cast<uint32_t>(layout.total);

    if (descriptor->yuv_format_index == 0) {
        image->plane_count = 1;
        image->plane_pitch[0] = descriptor->stride;
        image->memory = newDescriptor();
        // A descriptor whose allocation failed holds no memory; it stays
        // attached and goes with the record.
        if (!image->memory || vrl_memory_alloc_pure(total, layout.flags, image->memory) != 0)
            return 0;
        image->owns_memory = 1;
        return 1;
    }

    image->plane_count = layout.plane_count;
    for (int i = 0; i < 3; ++i)
        image->plane_pitch[i] = static_cast<EGLint>(layout.pitch[i]);
    bool complete = true;
    for (vrl_memdesc_t *&plane : image->plane) {
        plane = newDescriptor();
        complete = complete && plane;
    }
    if (!complete || vrl_memory_alloc_pure(total, layout.flags, image->plane[0]) != 0) {
        freePlaneDescriptors(image);
        return 0;
    }
    // Planes 1 and 2 lie inside plane 0's allocation: copies of its
    // descriptor, moved to their offsets. Only plane 0's memory is freed.
    const vrl_memdesc_t &whole = *image->plane[0];
    for (int i = 1; i < layout.plane_count; ++i) {
        vrl_memdesc_t &plane = *image->plane[i];
        const uint32_t offset = static_cast<uint32_t>(layout.offset[i]);
        const uint32_t end = i + 1 < layout.plane_count ? static_cast<uint32_t>(layout.offset[i + 1]) : whole.size;
        plane = whole;
        plane.hostptr = static_cast<char *>(whole.hostptr) + offset;
        plane.gpuaddr = whole.gpuaddr + offset;
        plane.size = end - offset;
    }
    image->owns_memory = 1;
    return 1;
}

// ---- the surface as a source ------------------------------------------------------------

ORVANE_EXPORT int egliFillImageDescFromSurf(EGLSurfaceRecord *surface, EGLSurfaceDescriptor *descriptor) {
    if (!surface || !descriptor)
        return 0;
    EGLConfigDescriptor config;
    egliConfigFill(surface->display, &config, surface->config_id, nullptr);
    *descriptor = EGLSurfaceDescriptor{};
    EGLSurfaceDescriptor &d = *descriptor;
    switch (config.words[EGL_CFG_GREEN_SIZE]) {
    case 4:
        d.red_offset = 12, d.green_offset = 8, d.blue_offset = 4, d.alpha_offset = 0;
        d.bytes_per_pixel = 2;
        break;
    case 5:
        d.red_offset = 11, d.green_offset = 6, d.blue_offset = 1, d.alpha_offset = 0;
        d.bytes_per_pixel = 2;
        break;
    case 6:
        d.red_offset = 11, d.green_offset = 5, d.blue_offset = 0, d.alpha_offset = 32;
        d.bytes_per_pixel = 2;
        break;
    case 8:
        d.red_offset = 0, d.green_offset = 8, d.blue_offset = 16, d.alpha_offset = 24;
        d.bytes_per_pixel = surface->bits_per_pixel >> 3;
        d.resolve_flag = d.bytes_per_pixel == 3 ? 1 : 0;
        break;
    default:
        d.bytes_per_pixel = 2;
        break;
    }
    d.red_size = config.words[EGL_CFG_RED_SIZE];
    d.green_size = config.words[EGL_CFG_GREEN_SIZE];
    d.blue_size = config.words[EGL_CFG_BLUE_SIZE];
    d.alpha_size = config.words[EGL_CFG_ALPHA_SIZE];
    d.alpha_format = EGL_VG_ALPHA_FORMAT_NONPRE;
    d.width = surface->width;
    d.height = surface->height;
    d.stride = surface->stride;
    d.color_space = static_cast<EGLint>(surface->color_space);
    d.extra_attribute = surface->extra_attribute;
    d.single_buffer = surface->single_buffer;
    // The surface's word after its extra attribute.
    d.reserved18 = surface->single_buffer;
    d.native_window = reinterpret_cast<void *>(surface->native_handle_or_largest);
    d.client_surface = surface->client_surface;
    d.second_client_surface = nullptr; // a surface has none
    d.color_buffer[0] = &surface->color_buffers[0];
    d.color_buffer[1] = &surface->color_buffers[1];
    return 1;
}

void egliForkResetImages(void) { g_image_index = EGLiHandleIndex{}; }

} // extern "C"

// ---- the creation -------------------------------------------------------------------------

namespace {

// Slots of the creation attributes in the walker's value array.
enum : uint8_t { kWidth, kHeight, kLevel, kDepthOffset, kFormat, kCreationSlots };

// Every value is taken as it is; other attributes are passed over (the
// sub-driver reads the ones it knows from the whole list).
const EGLiAttribRule kCreationRules[] = {
    {EGL_WIDTH, kWidth, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    {EGL_HEIGHT, kHeight, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    {EGL_GL_TEXTURE_LEVEL_KHR, kLevel, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
    {EGL_GL_TEXTURE_ZOFFSET_KHR, kDepthOffset, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH,
     nullptr},
    {EGL_IMAGE_FORMAT_VRNX, kFormat, EGL_BAD_ATTRIBUTE, EGLI_ATTRIB_ANY_LOW, EGLI_ATTRIB_ANY_HIGH, nullptr},
};
const EGLiAttribTable kCreationTable = {kCreationRules, sizeof(kCreationRules) / sizeof(kCreationRules[0]),
                                        EGL_SUCCESS};

// One creation: what it was asked and what it holds.
struct Creation {
    const char *function; // the entry point's, for its errors
    EGLGlobalState *state;
    EGLDisplay dpy;
    EGLDisplayRecord *display;
    EGLContextRecord *context; // mapped and locked, or null
    EGLenum target;
    EGLClientBuffer buffer;
    const EGLint *attrib_list;
    EGLint width, height, level, depth_offset, format;
    EGLImageRecord *image;
    bool context_reference; // the fill added a reference to the context
};

// Records error under the entry point's name; false, for the caller to
// return.
bool refuse(Creation &c, EGLint error, int line) {
    eglSetErrorInternal(error, 0, c.function, line);
    return false;
}

#define EGLI_REFUSE(c, error) refuse((c), (error), __LINE__)

// GL textures and renderbuffers: the GL library describes its object in the
// record and takes the image's reference for it. The image keeps one
// reference on its source context from here until it is destroyed.
bool fillFromGL(Creation &c) {
    EGLContextRecord *context = c.context;
    if (!context)
        return EGLI_REFUSE(c, EGL_BAD_PARAMETER);
    if (!egliContextAddRef(context))
        return EGLI_REFUSE(c, EGL_BAD_ALLOC);
    c.context_reference = true;
    void *gl_context = context->gl_context;
    // A GL name is 32 bits: a wider value names no object, and cut to 32
    // bits it would name another.
    const uintptr_t name = reinterpret_cast<uintptr_t>(c.buffer);
    if (!egliGetState() || !gl_context || name == 0 || name > UINT32_MAX)
        return EGLI_REFUSE(c, EGL_BAD_PARAMETER);
    const OGLClientAPIFunctions *table = eglGetoglFunctionsByVersion(context->client_version);
    if (!table)
        return EGLI_REFUSE(c, EGL_BAD_PARAMETER);
    const uint32_t object = static_cast<uint32_t>(name);
    EGLint filled = 0;
    switch (c.target) {
    case EGL_GL_TEXTURE_2D_KHR:
        filled = table->oglFill2DImageDesc ? table->oglFill2DImageDesc(gl_context, object, c.image, c.level) : 0;
        break;
    case EGL_GL_TEXTURE_3D_KHR:
        filled = table->oglFill3DImageDesc
                     ? table->oglFill3DImageDesc(gl_context, object, c.image, c.level, c.depth_offset)
                     : 0;
        break;
    case EGL_GL_RENDERBUFFER_KHR:
        filled = table->oglFillRenderBufferImageDesc
                     ? table->oglFillRenderBufferImageDesc(gl_context, object, c.image)
                     : 0;
        break;
    default: { // the six cube-map faces, +X first
        const EGLint face = static_cast<EGLint>(c.target - EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X_KHR);
        filled = table->oglFillCubeMapImageDesc
                     ? table->oglFillCubeMapImageDesc(gl_context, object, c.image, c.level, face)
                     : 0;
        break;
    }
    }
    return filled ? true : EGLI_REFUSE(c, EGL_BAD_PARAMETER);
}

// New images: memory of EGL's own, laid out by the format.
bool fillNewImage(Creation &c) {
    EGLSurfaceDescriptor descriptor;
    if (!egliFillNewImageDesc(c.width, c.height, c.format, &descriptor))
        return false; // its error stands
    if (!egliAllocDeviceMemForImage(&descriptor, c.image))
        return EGLI_REFUSE(c, EGL_BAD_ALLOC);
    c.image->format_code = c.format;
    copyDescriptor(descriptor, c.image, false);
    return true;
}

// Any other target: the window system's buffer, described by the sub-driver.
bool fillFromSubDriver(Creation &c) {
    EGLSubDriverBlock *block = &c.display->block;
    EGLImageRecord *image = c.image;
    if (!block->ValidImageTarget(block, c.target))
        return EGLI_REFUSE(c, EGL_BAD_PARAMETER);
    EGLSurfaceDescriptor descriptor = {};
    image->memory = newDescriptor();
    if (!image->memory)
        return EGLI_REFUSE(c, EGL_BAD_ALLOC);
    descriptor.color_buffer[0] = image->memory;
    image->descriptor_holders = 1;
    image->owns_memory = 0;
    if (!block->CreateImage(block, c.context ? c.context->subdriver_context : nullptr, c.target, c.buffer,
                            c.attrib_list, &image->subdriver_image))
        return EGLI_REFUSE(c, egliSubDriverFailure(block));
    EGLSubDriverImageAttributes attributes = {};
    if (!block->GetImageAttributes(block, image->subdriver_image, &attributes))
        return EGLI_REFUSE(c, EGL_BAD_PARAMETER);
    eglImageAttributesToDesc(&attributes, &descriptor);
    // A refusal here records no error: the thread's error stays EGL_SUCCESS.
    if (attributes.yuv_format_index != 0 && !eglSetYUVAttributes(image, &attributes))
        return false;
    copyDescriptor(descriptor, image, true);
    return true;
}

// The record with its lock and reference count, linked under construction.
// EGL_NO_IMAGE_KHR after recording EGL_BAD_ALLOC, with nothing kept.
EGLImageKHR makeRecord(Creation &c) {
    EGLImageRecord *image = nullptr;
    if (egliNewImageParts(&image)) {
        if (EGLImageKHR handle = egliLinkImage(c.state, image, true)) {
            c.image = image;
            return handle;
        }
        egliFreeImageParts(image);
    }
    (void)EGLI_REFUSE(c, EGL_BAD_ALLOC);
    return EGL_NO_IMAGE_KHR;
}

// The context the creation looked up, let go.
void releaseContext(Creation &c) {
    if (c.context)
        (void)eglReleaseMutexRef(c.context->lock);
}

// The end of a creation once the record is linked. The context lock goes
// first: the reference a failed GL fill took is dropped under the context's
// display's list locks, and publishing takes the image-list lock and the
// record's lock.
EGLImageKHR finishCreation(Creation &c, EGLImageKHR handle, bool filled) {
    EGLImageRecord *image = c.image;
    image->display = c.dpy;
    if (filled) {
        image->target = c.target;
        image->client_buffer = c.buffer;
        image->level = c.level;
        image->depth_offset = c.depth_offset;
        image->cache_invalidate = egliCacheInvalidateImage;
        image->cache_flush = egliCacheFlushImage;
        if (egliIsGLImageTarget(c.target))
            image->source_context = c.context;
    }
    releaseContext(c);
    // A failed fill leaves no source context in the record: destruction
    // then neither frees a GL hardware image nor touches the context.
    if (c.context_reference && !image->source_context)
        egliReleaseContextReference(c.context);

    bool destroy_now = false;
    if (egliPublishImage(c.state, image, c.display, filled, &destroy_now))
        return handle;
    if (destroy_now)
        (void)egliDoDestroyEGLImage(c.state, image);
    // A record that was filled fails only because another thread's
    // eglTerminate took the display out of use meanwhile.
    if (filled)
        (void)EGLI_REFUSE(c, EGL_NOT_INITIALIZED);
    return EGL_NO_IMAGE_KHR;
}

} // namespace

extern "C" {

EGLImageKHR koeglDrvAPI_eglCreateImageKHR(EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                                          const EGLint *attrib_list) {
    EGLThreadState *thread =
        EGLI_ENTER_THREAD("(dpy: %ld, ctx: %ld, target: %d, buffer: %p, attr_list: 0x%x)", egliLogHandle(dpy),
                          egliLogHandle(ctx), static_cast<int>(target), buffer, egliLogWord(attrib_list));
    if (!thread)
        return EGL_NO_IMAGE_KHR;
    Creation c = {};
    c.function = __func__;
    c.state = thread->owner;
    c.dpy = dpy;
    c.target = target;
    c.buffer = buffer;
    c.attrib_list = attrib_list;

    c.display = egliOpenDisplay(dpy, c.state, __func__, __LINE__);
    if (!c.display)
        return EGL_NO_IMAGE_KHR;
    // From here every failure before the record is linked lets the context go.
    auto fail = [&c](EGLint error, int line) {
        releaseContext(c);
        (void)refuse(c, error, line);
        return EGL_NO_IMAGE_KHR;
    };
    if (ctx == EGL_NO_CONTEXT) {
        if (target == EGL_NEW_IMAGE_VRNX && buffer)
            return fail(EGL_BAD_PARAMETER, __LINE__);
    } else {
        if (target == EGL_NATIVE_BUFFER_ANDROID)
            return fail(EGL_BAD_CONTEXT, __LINE__);
        c.context = eglMapContext(c.display, ctx);
        if (!c.context)
            return fail(EGL_BAD_CONTEXT, __LINE__);
        if (target == EGL_NEW_IMAGE_VRNX)
            return fail(EGL_BAD_PARAMETER, __LINE__);
    }
    // New images take no buffer and need no target check.
    if (target != EGL_NEW_IMAGE_VRNX) {
        if (!buffer)
            return fail(EGL_BAD_PARAMETER, __LINE__);
        if (!eglIsValidImageTarget(target))
            return fail(EGL_BAD_PARAMETER, __LINE__);
    }

    EGLAttrib values[kCreationSlots] = {0, 0, 0, 0, EGL_NONE};
    (void)egliParseAttribs(attrib_list, &kCreationTable, values); // refuses nothing
    c.width = static_cast<EGLint>(values[kWidth]);
    c.height = static_cast<EGLint>(values[kHeight]);
    c.level = static_cast<EGLint>(values[kLevel]);
    c.depth_offset = static_cast<EGLint>(values[kDepthOffset]);
    c.format = static_cast<EGLint>(values[kFormat]);

    const EGLImageKHR handle = makeRecord(c);
    if (!handle) {
        releaseContext(c);
        return EGL_NO_IMAGE_KHR;
    }
    bool filled;
    if (egliIsGLImageTarget(target))
        filled = fillFromGL(c);
    else if (target == EGL_NEW_IMAGE_VRNX)
        filled = fillNewImage(c);
    else
        filled = fillFromSubDriver(c);
    return finishCreation(c, handle, filled);
}

} // extern "C"
