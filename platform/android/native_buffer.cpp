// Native buffers: the format table, the memory layouts of the formats,
// memfd-backed buffers with reference counts, their CPU mappings, and the
// test factory.
#include "android_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/android/android_test.h"
#include "platform/android/native_buffer.h"

namespace anwi {

// Makes window buffers backed by shared memory and hands out their public records. bufferMake
// checks the request, has computeLayout work out stride, planes and size, creates a memfd to hold
// them and enters the buffer in the registry with one reference. The exported reference calls turn
// a public record back into a Buffer through bufferAcquire, which holds a reference for the scope
// and refuses a record the registry does not know. bufferLock and bufferUnlock share one counted
// mapping per buffer, and destroyBuffer runs when the last reference goes.
struct Buffer : Object {
    ANativeWindowBuffer record{};
    anw_buffer_handle handle{};
    std::mutex mapMutex; // guards the CPU mapping
    // Null exactly while lockCount is 0: the first lock sets it and the last unlock clears it.
    void *map = nullptr;
    int lockCount = 0;
};

namespace {

constexpr uint32_t kPage = 4096;
// With offsets below 1 GiB and sizes capped at 2 GiB by computeLayout, offset plus size stays
// under 3 GiB and fits 32 bits.
constexpr uint32_t kMaxFdOffset = 1u << 30;

// One row per format: bytes per pixel of plane 0, planes, YUV layout, sRGB,
// window format.
const anw_format_info kFormats[] = {
    {ANW_FORMAT_RGBA_8888, 4, 1, 0, 0, 1},
    {ANW_FORMAT_RGBX_8888, 4, 1, 0, 0, 1},
    {ANW_FORMAT_RGB_888, 3, 1, 0, 0, 1},
    {ANW_FORMAT_RGB_565, 2, 1, 0, 0, 1},
    {ANW_FORMAT_SRGB_A_8888, 4, 1, 0, 1, 1},
    {ANW_FORMAT_SRGB_X_8888, 4, 1, 0, 1, 1},
    {ANW_FORMAT_YUYV, 2, 1, 1, 0, 0},
    {ANW_FORMAT_UYVY, 2, 1, 2, 0, 0},
    {ANW_FORMAT_NV12, 1, 2, 3, 0, 0},
    {ANW_FORMAT_NV12_ALIGNED, 1, 2, 4, 0, 0},
    {ANW_FORMAT_I420, 1, 3, 5, 0, 0},
    {ANW_FORMAT_NV21, 1, 2, 6, 0, 0},
    {ANW_FORMAT_YVYU, 2, 1, 7, 0, 0},
    {ANW_FORMAT_VYUY, 2, 1, 8, 0, 0},
    {ANW_FORMAT_YV12, 1, 3, 9, 0, 0},
};

// In pixels, not bytes: the pitch is the aligned width times the bytes per pixel. A change reaches
// later layouts only; existing buffers keep the stride they were made with.
std::atomic<int> g_strideAlignment{32};

// Guards g_refFault, because faultTake and faultArm do no locking themselves.
std::mutex g_refFaultMutex;
Fault g_refFault; // anw_buffer_inc_ref

const anw_format_info *findFormat(int32_t format) {
    for (const anw_format_info &row : kFormats)
        if (row.format == format)
            return &row;
    return nullptr;
}

// Divides instead of masking, so the alignment need not be a power of two, but it must not be 0.
// alignUp(100, 32) is 131 / 32 * 32 = 128.
uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Half a dimension, rounded up, so a chroma plane of an odd size keeps its
// last sample.
uint64_t half(uint64_t value) { return (value + 1) / 2; }

struct Layout {
    int32_t stride; // pixels
    uint32_t size;
    uint32_t planeCount;
    anw_buffer_plane planes[3];
};

// The memory layout of a buffer. YUV layouts follow the same rules as the
// driver's own images in those layouts: rows counted to a multiple of 32,
// planes at 4 KiB boundaries (8 KiB for the aligned NV12 layout).
bool computeLayout(const anw_format_info &info, int width, int height, Layout *out) {
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    const uint64_t bpp = static_cast<uint64_t>(info.bytes_per_pixel);
    // Read once, so that all planes of one layout use the same alignment even if
    // setStrideAlignment runs meanwhile.
    const uint64_t align = static_cast<uint64_t>(g_strideAlignment.load(std::memory_order_relaxed));
    *out = Layout{};
    uint64_t size = 0;
    if (info.yuv_layout == 0) {
        // Only the width is padded here, not the rows. RGBA_8888 at 100x100 with alignment 32 has
        // stride 128 and pitch 512; its 51200 bytes round up to 53248.
        const uint64_t stride = alignUp(w, align);
        const uint64_t pitch = stride * bpp;
        out->stride = static_cast<int32_t>(stride);
        out->planeCount = 1;
        out->planes[0] = {0, static_cast<uint32_t>(pitch)};
        size = alignUp(pitch * h, kPage);
    } else {
        const uint64_t rows = alignUp(h, 32);
        const uint64_t stride = info.yuv_layout == 4 ? alignUp(w, 128) : alignUp(w, align);
        const uint64_t pitch0 = stride * bpp;
        // The YUV rows of the table have 1 or 2 bytes per pixel, so bpp * 1024 is at most 2048 and
        // the 4 KiB page decides.
        const uint64_t base = alignUp(rows * pitch0, bpp * 1024 > kPage ? bpp * 1024 : kPage);
        out->stride = static_cast<int32_t>(stride);
        out->planes[0] = {0, static_cast<uint32_t>(pitch0)};
        switch (info.yuv_layout) {
        case 1:
        case 2:
        case 7:
        case 8:
            out->planeCount = 1;
            size = base;
            break;
        case 3:
        case 6: {
            // The width is halved, aligned and then doubled, since each chroma row holds two
            // interleaved components. At 100x100 with alignment 32 the luma plane takes 128 * 128
            // = 16384 bytes, so chroma starts there; its 64 rows of 128 bytes bring the size to
            // 24576.
            const uint64_t pitch1 = alignUp(half(w), 32) * 2;
            const uint64_t y = alignUp(base, kPage);
            size = alignUp(alignUp(half(h), 32) * pitch1 + y, kPage);
            out->planeCount = 2;
            out->planes[1] = {static_cast<uint32_t>(y), static_cast<uint32_t>(pitch1)};
            break;
        }
        case 4: {
            // Equal to pitch0, since both round the width to 128 at one byte per pixel.
            // g_strideAlignment plays no part in this layout.
            const uint64_t pitch1 = alignUp(w, 128);
            const uint64_t y = alignUp(rows * pitch1, 8192);
            size = alignUp(alignUp(half(h), 32) * pitch1 + y, 8192);
            out->planeCount = 2;
            out->planes[1] = {static_cast<uint32_t>(y), static_cast<uint32_t>(pitch1)};
            break;
        }
        case 5:
        case 9: {
            // Both layouts get the same offsets, in memory order; only the format tells which
            // chroma component comes first. At 100x100 with alignment 32 the planes start at 0,
            // 16384 and 20480, and the size is 24576.
            const uint64_t pitch1 = alignUp(half(w), 32);
            const uint64_t y = alignUp(base, kPage);
            const uint64_t chroma = alignUp(half(h), 32) * pitch1;
            const uint64_t u = alignUp(chroma + y, kPage);
            size = alignUp(chroma + u, kPage);
            out->planeCount = 3;
            out->planes[1] = {static_cast<uint32_t>(y), static_cast<uint32_t>(pitch1)};
            out->planes[2] = {static_cast<uint32_t>(u), static_cast<uint32_t>(pitch1)};
            break;
        }
        default:
            return false;
        }
    }
    // The sums are made in 64 bits, so a size too large is seen here before the narrowing below.
    // Exactly 2 GiB still passes.
    if (size == 0 || size > (1u << 31))
        return false;
    out->size = static_cast<uint32_t>(size);
    return true;
}

// Called by registryRelease after the entry has left the registry, so no other thread can acquire
// the buffer and mapMutex is not needed. A mapping still locked at that point is unmapped here.
void destroyBuffer(Object *object) {
    Buffer *buffer = static_cast<Buffer *>(object);
    if (buffer->map)
        munmap(buffer->map, buffer->handle.size);
    if (buffer->handle.fd >= 0)
        close(buffer->handle.fd);
    delete buffer;
}

} // namespace

// The new buffer carries one reference, which belongs to the caller. On failure the result is null
// and nothing allocated on the way is kept.
Buffer *bufferMake(int width, int height, int format, uint32_t usage, uint32_t fdOffset, int *error) {
    const anw_format_info *info = findFormat(format);
    // The offset must be a page multiple because bufferLock later passes it to mmap.
    if (!info || width <= 0 || height <= 0 || width > STUBWIN_MAX_DIMENSION ||
        height > STUBWIN_MAX_DIMENSION || fdOffset % kPage != 0 || fdOffset >= kMaxFdOffset) {
        *error = -EINVAL;
        return nullptr;
    }
    if (allocatorFault(STUBGRALLOC_OP_ALLOC, error))
        return nullptr;
    Layout layout;
    if (!computeLayout(*info, width, height, &layout)) {
        *error = -EINVAL;
        return nullptr;
    }
    const int fd = memfd_create("orvane-native-buffer", MFD_CLOEXEC);
    if (fd < 0) {
        *error = -ENOMEM;
        return nullptr;
    }
    // A new memfd is empty, and touching a mapping past the end of its file raises SIGBUS, so the
    // file must cover the offset and the whole layout. The added bytes read as zero.
    if (ftruncate(fd, static_cast<off_t>(fdOffset) + layout.size) != 0) {
        close(fd);
        *error = -ENOMEM;
        return nullptr;
    }
    Buffer *buffer = new (std::nothrow) Buffer;
    if (!buffer) {
        close(fd);
        *error = -ENOMEM;
        return nullptr;
    }
    // From here on destroyBuffer closes the fd; the failure exits above have to close it
    // themselves.
    buffer->handle.fd = fd;
    buffer->handle.offset = fdOffset;
    buffer->handle.size = layout.size;
    buffer->handle.plane_count = layout.planeCount;
    memcpy(buffer->handle.planes, layout.planes, sizeof(layout.planes));
    ANativeWindowBuffer &r = buffer->record;
    r.magic = ANW_BUFFER_MAGIC;
    r.version = sizeof(ANativeWindowBuffer);
    r.width = width;
    r.height = height;
    r.stride = layout.stride;
    r.format = format;
    r.usage = usage;
    // The record points into its own Buffer, so a Buffer must stay at the address where it was
    // allocated.
    r.handle = &buffer->handle;
    buffer->pub = &buffer->record;
    buffer->kind = Kind::Buffer;
    buffer->destroy = destroyBuffer;
    // Comes last: registryAdd uses pub and kind, and other threads can find the buffer as soon as
    // it is entered.
    registryAdd(buffer);
    return buffer;
}

ANativeWindowBuffer *bufferPublic(Buffer *buffer) { return &buffer->record; }
Object *bufferObject(Buffer *buffer) { return buffer; }

// The registry compares the address without reading through it, so the magic is read only once a
// reference is held. If the magic is wrong, the result is null but `ref` keeps its reference until
// the caller's scope ends.
Buffer *bufferAcquire(const ANativeWindowBuffer *record, Ref &ref) {
    Object *object = registryAcquire(record, Kind::Buffer);
    if (!object)
        return nullptr;
    ref.reset(object);
    Buffer *buffer = static_cast<Buffer *>(object);
    return buffer->record.magic == ANW_BUFFER_MAGIC ? buffer : nullptr;
}

// Nested locks share one mapping and get the same address; two locks need two unlocks. The count
// goes up only once a mapping exists, so a failed mmap needs no unlock.
int bufferLock(Buffer *buffer, void **vaddr) {
    std::lock_guard<std::mutex> lock(buffer->mapMutex);
    if (!buffer->map) {
        void *map = mmap(nullptr, buffer->handle.size, PROT_READ | PROT_WRITE, MAP_SHARED,
                         buffer->handle.fd, static_cast<off_t>(buffer->handle.offset));
        if (map == MAP_FAILED)
            return -ENOMEM;
        buffer->map = map;
    }
    buffer->lockCount++;
    *vaddr = buffer->map;
    return 0;
}

int bufferUnlock(Buffer *buffer) {
    std::lock_guard<std::mutex> lock(buffer->mapMutex);
    if (buffer->lockCount == 0)
        return -EINVAL;
    if (--buffer->lockCount == 0) {
        // The address given out by bufferLock is invalid from here; a later lock may map the
        // buffer elsewhere.
        munmap(buffer->map, buffer->handle.size);
        buffer->map = nullptr;
    }
    return 0;
}

// Repeats the stride rule of computeLayout, so the two must change together. At width 130 and
// alignment 32, NV12_ALIGNED gives 256 and other formats give 160.
int bufferStride(int width, int format, int *stride) {
    const anw_format_info *info = findFormat(format);
    if (!info || width <= 0 || width > STUBWIN_MAX_DIMENSION)
        return -EINVAL;
    const uint64_t w = static_cast<uint64_t>(width);
    *stride = static_cast<int>(info->yuv_layout == 4
                                   ? alignUp(w, 128)
                                   : alignUp(w, static_cast<uint64_t>(g_strideAlignment.load())));
    return 0;
}

int strideAlignment() { return g_strideAlignment.load(); }
void setStrideAlignment(int pixels) { g_strideAlignment.store(pixels); }

} // namespace anwi

using namespace anwi;

extern "C" ORVANE_EXPORT int anw_format_describe(int32_t format, anw_format_info *out) {
    if (!out)
        return -EINVAL;
    const anw_format_info *info = findFormat(format);
    if (!info) {
        *out = anw_format_info{};
        return -EINVAL;
    }
    *out = *info;
    return 0;
}

extern "C" ORVANE_EXPORT int anw_buffer_is_valid(const ANativeWindowBuffer *buffer) {
    Ref ref;
    return bufferAcquire(buffer, ref) ? 1 : 0;
}

extern "C" ORVANE_EXPORT int anw_buffer_inc_ref(ANativeWindowBuffer *buffer) {
    Ref ref;
    Buffer *b = bufferAcquire(buffer, ref);
    if (!b)
        return -EINVAL;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(g_refFaultMutex);
        if (faultTake(g_refFault, &error))
            return error;
    }
    // Adds the reference the caller keeps. The one in `ref` holds the buffer alive until then and
    // goes at return, so the count rises by one; an injected fault returns before this and leaves
    // it unchanged.
    registryRetain(b);
    return 0;
}

extern "C" ORVANE_EXPORT int anw_buffer_dec_ref(ANativeWindowBuffer *buffer) {
    Ref ref;
    Buffer *b = bufferAcquire(buffer, ref);
    if (!b)
        return -EINVAL;
    // The caller's reference; the scope's own goes when `ref` does, and
    // whichever is last frees the buffer.
    registryRelease(b);
    return 0;
}

extern "C" ORVANE_EXPORT ANativeWindowBuffer *stubbuf_create_at(int width, int height, int format,
                                                                uint32_t usage, uint32_t fd_offset) {
    int error = 0;
    // The error code stops here: a caller sees only null, whatever the cause.
    Buffer *buffer = bufferMake(width, height, format, usage, fd_offset, &error);
    return buffer ? &buffer->record : nullptr;
}

extern "C" ORVANE_EXPORT ANativeWindowBuffer *stubbuf_create(int width, int height, int format,
                                                             uint32_t usage) {
    return stubbuf_create_at(width, height, format, usage, 0);
}

extern "C" ORVANE_EXPORT int stubbuf_ref_count(const ANativeWindowBuffer *buffer) {
    return registryRefs(buffer, Kind::Buffer);
}

extern "C" ORVANE_EXPORT int stubbuf_live_count(void) { return registryCount(Kind::Buffer); }

extern "C" ORVANE_EXPORT int stubbuf_fail_inc_ref(int count, int error) {
    std::lock_guard<std::mutex> lock(g_refFaultMutex);
    return faultArm(g_refFault, count, error);
}
