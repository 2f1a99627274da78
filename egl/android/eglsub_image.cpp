// Images on Android native buffers (EGL_NATIVE_BUFFER_ANDROID).
//
// An image keeps a reference on its native buffer and maps the buffer's
// memory into the GPU for its whole life. The GPU samples YUV planes whose
// rows are aligned to 32 bytes, as EGL lays out YUV images of its own; a
// buffer with a plane whose pitch is not so aligned gets shadow planes in
// GPU memory with aligned rows, which BindTextureExternal fills from the
// buffer before the GL library samples the image. Every other image is
// sampled in place.
//
// Records are found through the registry, so a handle that is not a live
// image of this sub-driver is refused without being read; a destruction
// frees the record once the last call using it has returned.
#include <string.h>

#include "eglsub_internal.h"
#include "platform/android/ion.h"

namespace ans {

namespace {

// Row alignment the GPU needs of YUV planes.
constexpr uint32_t kPlaneRowAlignment = 32;
constexpr uint32_t kPlaneAlignment = 4096;
// Memory flags of image planes.
constexpr uint32_t kPlaneMemoryFlags = 0x200C1200u;

struct ans_image {
    ans_object object; // ANS_IMAGE_MAGIC
    EGLenum target;
    ANativeWindowBuffer *buffer; // one reference held
    anw_format_info info;
    vrl_memdesc_t memory; // the buffer's memory, mapped
    int shadowed;
    vrl_memdesc_t shadow; // the shadow planes, one allocation
    uint32_t shadow_offset[3];
    uint32_t shadow_pitch[3];
    pthread_mutex_t lock; // one shadow copy at a time
};

uint32_t alignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Rows of a plane: the height for plane 0, half of it (rounded up) for the
// chroma planes.
uint32_t planeRows(const ans_image *image, int plane) {
    const uint32_t height = static_cast<uint32_t>(image->buffer->height);
    return plane == 0 ? height : (height + 1) / 2;
}

bool needsShadow(const ans_image *image) {
    if (!image->info.yuv_layout)
        return false;
    const anw_buffer_handle *h = image->buffer->handle;
    for (uint32_t i = 0; i < h->plane_count && i < 3; ++i)
        if (h->planes[i].pitch % kPlaneRowAlignment)
            return true;
    return false;
}

// Lays out and allocates the shadow planes: 0, or the kernel-interface error.
int allocateShadow(ans_image *image) {
    const anw_buffer_handle *h = image->buffer->handle;
    uint32_t size = 0;
    for (uint32_t i = 0; i < h->plane_count && i < 3; ++i) {
        size = alignUp(size, kPlaneAlignment);
        image->shadow_offset[i] = size;
        image->shadow_pitch[i] = alignUp(h->planes[i].pitch, kPlaneRowAlignment);
        size += image->shadow_pitch[i] * planeRows(image, static_cast<int>(i));
    }
    return vrl_memory_alloc_pure(alignUp(size, kPlaneAlignment), kPlaneMemoryFlags, &image->shadow);
}

void freeImage(ans_image *image) {
    if (image->shadow.gpuaddr)
        vrl_memory_free_pure(&image->shadow);
    if (image->memory.gpuaddr)
        vrl_memory_unmap_fd(&image->memory);
    anw_buffer_dec_ref(image->buffer);
    pthread_mutex_destroy(&image->lock);
    os_free(image);
}

ans_image *acquireImage(const void *handle) {
    return reinterpret_cast<ans_image *>(ans_registry_acquire(handle, ANS_KIND_IMAGE));
}

void releaseImage(ans_image *image) {
    if (image && ans_registry_release(&image->object))
        freeImage(image);
}

// Channel sizes and offsets of the RGB formats: red, green, blue, alpha.
struct Channels {
    EGLint size[4];
    EGLint offset[4];
};

bool channelsOf(int format, Channels *out) {
    switch (format) {
    case ANW_FORMAT_RGBA_8888:
    case ANW_FORMAT_SRGB_A_8888:
        *out = {{8, 8, 8, 8}, {0, 8, 16, 24}};
        return true;
    case ANW_FORMAT_RGBX_8888:
    case ANW_FORMAT_SRGB_X_8888:
    case ANW_FORMAT_RGB_888:
        *out = {{8, 8, 8, 0}, {0, 8, 16, 0}};
        return true;
    case ANW_FORMAT_RGB_565:
        *out = {{5, 6, 5, 0}, {11, 5, 0, 0}};
        return true;
    default:
        return false;
    }
}

int cacheOp(void *handle, int (*op)(int fd, uint64_t offset, uint64_t size)) {
    ans_image *image = acquireImage(handle);
    if (!image)
        return 0;
    const anw_buffer_handle *h = image->buffer->handle;
    const int result = op(h->fd, h->offset, h->size) == 0 ? 1 : 0;
    releaseImage(image);
    return result;
}

} // namespace

int CreateImage(EGLSubDriverBlock *block, void *context, EGLenum target, EGLClientBuffer buffer,
                const EGLint *attrib_list, void **out_image) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    if (out_image)
        *out_image = nullptr;
    auto *native = static_cast<ANativeWindowBuffer *>(buffer);
    anw_format_info info{};
    if (target != EGL_NATIVE_BUFFER_ANDROID || !out_image || !anw_buffer_is_valid(native) ||
        anw_format_describe(native->format, &info) != 0) {
        eglSubDriverSetError(block, EGL_BAD_PARAMETER);
        return 0;
    }
    auto *image = static_cast<ans_image *>(os_calloc(1, sizeof(ans_image)));
    if (!image || pthread_mutex_init(&image->lock, nullptr) != 0) {
        os_free(image);
        eglSubDriverSetError(block, EGL_BAD_ALLOC);
        return 0;
    }
    if (anw_buffer_inc_ref(native) != 0) {
        // Released since the check above.
        pthread_mutex_destroy(&image->lock);
        os_free(image);
        eglSubDriverSetError(block, EGL_BAD_PARAMETER);
        return 0;
    }
    image->object.magic = ANS_IMAGE_MAGIC;
    image->object.kind = ANS_KIND_IMAGE;
    image->target = target;
    image->buffer = native;
    image->info = info;
    vrl_device_t *device = ans_device();
    const anw_buffer_handle *h = native->handle;
    if (!device || vrl_memory_map_fd(device, h->fd, h->offset, h->size, 0, &image->memory) != VRL_SUCCESS) {
        image->memory = vrl_memdesc_t{};
        ANS_LOG(2, "CreateImage", "Failed to map native buffer into GPU memory");
        freeImage(image);
        eglSubDriverSetError(block, EGL_BAD_ALLOC);
        return 0;
    }
    if (needsShadow(image)) {
        if (allocateShadow(image) != VRL_SUCCESS) {
            image->shadow = vrl_memdesc_t{};
            freeImage(image);
            eglSubDriverSetError(block, EGL_BAD_ALLOC);
            return 0;
        }
        image->shadowed = 1;
    }
    ans_registry_add(&image->object);
    *out_image = image;
    return 1;
}

int GetImageAttributes(EGLSubDriverBlock *block, void *handle, EGLSubDriverImageAttributes *out) {
    if (!out)
        return 0;
    *out = EGLSubDriverImageAttributes{};
    ans_image *image = acquireImage(handle);
    if (!image)
        return 0;
    if (image->target != EGL_NATIVE_BUFFER_ANDROID || !image->buffer) {
        releaseImage(image);
        return 0;
    }
    const ANativeWindowBuffer *b = image->buffer;
    const anw_buffer_handle *h = b->handle;
    out->width = b->width;
    out->height = b->height;
    out->color_space = image->info.is_srgb ? EGL_GL_COLORSPACE_SRGB_KHR : EGL_GL_COLORSPACE_LINEAR_KHR;
    out->extra_attribute = 0;
    out->native_format_qualifier = b->format;
    Channels channels;
    if (channelsOf(b->format, &channels)) {
        out->red_size = channels.size[0], out->red_offset = channels.offset[0];
        out->green_size = channels.size[1], out->green_offset = channels.offset[1];
        out->blue_size = channels.size[2], out->blue_offset = channels.offset[2];
        out->alpha_size = channels.size[3], out->alpha_offset = channels.offset[3];
        out->stride = static_cast<EGLint>(h->planes[0].pitch);
        out->host_address = image->memory.hostptr;
        out->gpu_address = image->memory.gpuaddr;
        out->plane_count = 1;
        out->plane_pitch[0] = out->stride;
        out->resolve_flag = b->format == ANW_FORMAT_RGB_888 ? 1 : 0;
    } else {
        // A YUV layout: the planes the GPU samples, the buffer's own or the
        // shadow planes.
        const vrl_memdesc_t &planes = image->shadowed ? image->shadow : image->memory;
        out->yuv_format_index = image->info.yuv_layout;
        out->plane_count = static_cast<EGLint>(h->plane_count);
        for (uint32_t i = 0; i < h->plane_count && i < 3; ++i) {
            const uint32_t offset = image->shadowed ? image->shadow_offset[i] : h->planes[i].offset;
            out->plane_host_address[i] = static_cast<char *>(planes.hostptr) + offset;
            out->plane_gpu_address[i] = planes.gpuaddr + offset;
            out->plane_pitch[i] = static_cast<EGLint>(image->shadowed ? image->shadow_pitch[i] : h->planes[i].pitch);
        }
        out->stride = out->plane_pitch[0];
        out->host_address = out->plane_host_address[0];
        out->gpu_address = out->plane_gpu_address[0];
    }
    releaseImage(image);
    return 1;
}

int BindTextureExternal(EGLSubDriverBlock *block, void *handle) {
    ans_image *image = acquireImage(handle);
    if (!image)
        return 0;
    if (image->shadowed) {
        const anw_buffer_handle *h = image->buffer->handle;
        pthread_mutex_lock(&image->lock);
        // The CPU reads what the producer wrote.
        andr_ion_cache_invalidate(h->fd, h->offset, h->size);
        for (uint32_t i = 0; i < h->plane_count && i < 3; ++i) {
            const uint32_t rows = planeRows(image, static_cast<int>(i));
            const uint32_t pitch = h->planes[i].pitch;
            if (static_cast<uint64_t>(h->planes[i].offset) + static_cast<uint64_t>(rows) * pitch > h->size)
                continue; // a plane the buffer does not hold in full
            const char *from = static_cast<const char *>(image->memory.hostptr) + h->planes[i].offset;
            char *to = static_cast<char *>(image->shadow.hostptr) + image->shadow_offset[i];
            for (uint32_t row = 0; row < rows; ++row)
                memcpy(to + row * image->shadow_pitch[i], from + row * pitch, pitch);
        }
        pthread_mutex_unlock(&image->lock);
    }
    releaseImage(image);
    return 1;
}

int DestroyImage(EGLSubDriverBlock *block, void *handle) {
    ans_image *image = acquireImage(handle);
    if (!image)
        return 0;
    const bool removed = ans_registry_remove(&image->object);
    releaseImage(image);
    return removed ? 1 : 0;
}

int CacheInvalidateImage(EGLSubDriverBlock *block, void *image) { return cacheOp(image, andr_ion_cache_invalidate); }

int CacheFlushImage(EGLSubDriverBlock *block, void *image) { return cacheOp(image, andr_ion_cache_flush); }

} // namespace ans
