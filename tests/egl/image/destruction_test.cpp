// Image destruction on the library's own objects: eglDestroyImageKHR's
// errors and its wait for the GPU, what egliDoDestroyEGLImage frees by the
// record's flags, the acquire and release callbacks, the argument logs, and
// the description of a surface as an image source.
#include <thread>
#include <vector>

#include "egl_surface.h"
#include "egl_surface_descriptor.h"
#include "egl_test_log.h"
#include "image_fixture.h"
#include "platform/vrl_test.h"
#include "support/test_support.h"

namespace eglimgtest {
namespace {

// Checks how an image record ends, both through eglDestroyImageKHR and by calling the internal
// destroy, acquire and release functions directly. The tests look behind the handle with record(),
// which gives null once an image is unlinked, and compare the simulated platform's heap and GPU
// memory counts before and after. Addresses and descriptors needed after a destruction are saved
// first, because the record takes its own with it. The last test stands apart: it reads a
// pbuffer's description as an image source.
class Destruction : public ImageTest {};

// One image serves all the failing cases, so each failure has to leave it whole; the successful
// destroy at the end shows that it did.
TEST_F(Destruction, ErrorsOfEglDestroyImage) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    ASSERT_NE(image, EGL_NO_IMAGE_KHR);
    // Display 3 is initialised below and display 4 is not, which gives one working display that
    // does not own the image and one that is known but not ready.
    const EGLDisplay other = eglGetDisplay(handle<EGLNativeDisplayType>(3));
    const EGLDisplay never = eglGetDisplay(handle<EGLNativeDisplayType>(4));
    ASSERT_TRUE(eglInitialize(other, nullptr, nullptr));
    struct Case {
        const char *name;
        EGLDisplay dpy;
        EGLImageKHR image;
        EGLint error;
    };
    std::vector<Case> cases = {
        {"no display", handle<EGLDisplay>(99), image, EGL_BAD_DISPLAY},
        {"display not initialised", never, image, EGL_NOT_INITIALIZED},
        {"no image", dpy_, EGL_NO_IMAGE_KHR, EGL_BAD_PARAMETER},
        {"no such image", dpy_, handle<EGLImageKHR>(777), EGL_BAD_PARAMETER},
        {"another display's image", other, image, EGL_BAD_MATCH},
    };
    // The handle keeps the real image's low 32 bits and sets bit 32, so 5 would become
    // 0x100000005. A lookup that cut handles to 32 bits would find the real image and destroy it.
    // The case needs pointers wider than 32 bits.
    if (orvtest::kWidePointers)
        cases.insert(cases.begin() + 4,
                     {"beyond 32 bits", dpy_,
                      handle<EGLImageKHR>(orvtest::wideWord(0x100000000) | reinterpret_cast<uintptr_t>(image)),
                      EGL_BAD_PARAMETER});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(eglDestroyImageKHR(c.dpy, c.image));
        EXPECT_EQ(eglGetError(), c.error);
        // The record is looked up afresh after each failure. A pending mark would let a later
        // release destroy the image, and a leftover reference on the lock would mean an error path
        // returned without giving it back.
        const EGLImageRecord *r = record(image);
        ASSERT_NE(r, nullptr) << "untouched";
        EXPECT_EQ(r->ref_count->destroy_pending.load(), 0);
        EXPECT_EQ(r->lock->ref.count.load(), 0);
    }
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
}

TEST_F(Destruction, ArgumentLogs) {
    const uint32_t mask = g_alogDebugMask;
    // Adds the one bit to whatever is set already; the saved mask goes back before the checks, so
    // a failed check cannot leave the extra logging on.
    g_alogDebugMask = mask | 0x4;
    EGLImageKHR image = newImage(8, 8, 0x3122);
    const EGLint list[] = {EGL_NONE};
    // This call fails, yet its arguments are expected in the log: the line does not depend on the
    // result.
    EXPECT_EQ(eglCreateImageKHR(dpy_, handle<EGLContext>(7), EGL_GL_TEXTURE_2D_KHR, handle<EGLClientBuffer>(0x2a),
                                list),
              EGL_NO_IMAGE_KHR);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image));
    g_alogDebugMask = mask;
    char line[160];
    // The attribute list is logged as the low 32 bits of its address, so a list at 0x7f0012345678
    // shows as 0x12345678, while the buffer is printed as a full pointer.
    snprintf(line, sizeof line, "(dpy: 1, ctx: 7, target: %d, buffer: %p, attr_list: 0x%x)", EGL_GL_TEXTURE_2D_KHR,
             handle<void *>(0x2a), static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglCreateImageKHR", line), 1u) << egltest::logDump();
    snprintf(line, sizeof line, "(dpy: 1, image: %lu)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(image)));
    EXPECT_EQ(egltest::eglLogCount(5, "koeglDrvAPI_eglDestroyImageKHR", line), 1u);
}

// The memory of the image goes only once the GPU has passed its last use;
// a wait that fails is logged, and the image goes all the same.
TEST_F(Destruction, DestroyWaitsForTheImagesLastUse) {
    uint32_t ctxid = 0;
    ASSERT_EQ(vrl_context_create(g_state.device1, 0, &ctxid), 0);
    for (bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "the GPU hangs" : "the GPU retires");
        // Manual mode has to come before the command is issued; otherwise the job could retire at
        // once and the destroy would have nothing to wait for.
        vrltest_gpu_set_manual(1);
        EGLImageKHR image = newImage(8, 8, 0x3122);
        EGLImageRecord *r = record(image);
        ASSERT_NE(r, nullptr);
        // Saved now because the descriptor goes with the image, while the liveness checks need the
        // address afterwards.
        const uint64_t memory = r->memory->gpuaddr;
        uint32_t timestamp = 0;
        ASSERT_EQ(vrl_command_issue(g_state.device1, ctxid, nullptr, &timestamp), 0);
        // Puts the sync object straight into the record, so the job just issued counts as the
        // image's last use without any drawing.
        ASSERT_EQ(vrl_syncobj_create(&r->sync_object, g_state.device1, ctxid, timestamp), 0);
        vrl_syncobj_t *sync = r->sync_object;
        vrltest_log_clear();
        std::atomic<bool> done{false};
        EGLBoolean result = EGL_FALSE;
        // The destroy blocks, so it runs on its own thread while this one drives the GPU. The flag
        // is set last, after the thread's EGL state is released, and result is read only after the
        // join.
        std::thread destroyer([&] {
            result = eglDestroyImageKHR(dpy_, image);
            eglReleaseThread();
            done = true;
        });
        EXPECT_FALSE(orvtest::finishesSoon(done)) << "waits for the GPU";
        EXPECT_TRUE(vrltest_mem_is_live(memory));
        // Either branch ends the wait: a hang makes it fail, a step retires the single pending
        // job. Without one of them the join below would not return.
        if (hang)
            vrltest_gpu_inject_hang(ctxid);
        else
            vrltest_gpu_step(1);
        destroyer.join();
        EXPECT_TRUE(result);
        EXPECT_FALSE(vrltest_mem_is_live(memory));
        EXPECT_EQ(record(image), nullptr);
        char line[64];
        snprintf(line, sizeof line, "failed to wait for %p syncobj", static_cast<void *>(sync));
        // The pointer is only compared as text, as the sync object may be gone by now. The log was
        // cleared in this round, so the count is exactly one after a hang and zero otherwise.
        EXPECT_EQ(egltest::eglLogCount(2, "koeglDrvAPI_eglDestroyImageKHR", line), hang ? 1u : 0u);
        vrltest_gpu_set_manual(0);
        if (hang) {
            ASSERT_EQ(vrl_context_create(g_state.device1, 0, &ctxid), 0);
        }
    }
}

// What egliDoDestroyEGLImage frees by the record's flags: the memory EGL
// allocated (once where two descriptors describe one allocation), never the
// memory of descriptors it only holds, and every descriptor record
// whatever the flags.
TEST_F(Destruction, WhatTheFlagsFree) {
    // The descriptor record comes from os_calloc, so the heap count covers it as well as the GPU
    // memory it describes.
    auto allocation = [](uint32_t size) {
        auto *d = static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t)));
        EXPECT_EQ(vrl_memory_alloc_pure(size, 0, d), 0);
        return d;
    };
    auto empty = [] { return static_cast<vrl_memdesc_t *>(os_calloc(1, sizeof(vrl_memdesc_t))); };
    struct Case {
        const char *name;
        bool owns, holders;
        int memory;      // 0 none, 1 empty, 2 allocated
        int plane0;      // 0 none, 1 empty, 2 allocated, 3 a copy of the memory descriptor
        bool second;     // a second (empty) descriptor
        // Counts GPU allocations, not descriptors: empty descriptors add nothing here, though
        // their records must still be freed.
        uint32_t freed;  // allocations freed
    } cases[] = {
        {"owned, memory descriptor", true, false, 2, 0, false, 1},
        {"owned, planes", true, false, 0, 2, false, 1},
        {"owned, both at one address", true, false, 2, 3, false, 1},
        {"owned, both at two addresses", true, false, 2, 2, false, 2},
        {"held descriptors", false, true, 2, 0, true, 0},
        {"a failed new image's empty descriptor", false, false, 1, 0, false, 0},
        {"a failed YUV image's empty planes", false, false, 0, 1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the record and its parts exist, so an equal count at the end means that all
        // of them were freed, along with the descriptors.
        const int64_t heap = vrltest_os_heap_live();
        EGLImageRecord *image = nullptr;
        ASSERT_TRUE(egliNewImageParts(&image));
        image->display = dpy_;
        image->target = kNewImage;
        ASSERT_NE(egliLinkImage(&g_state, image, false), EGL_NO_IMAGE_KHR);
        image->owns_memory = c.owns;
        image->descriptor_holders = c.holders;
        image->memory = c.memory == 2 ? allocation(4096) : c.memory == 1 ? empty() : nullptr;
        // Copying the whole descriptor gives two records with one GPU address. Freeing the memory
        // through both would show up as a bad free, so one allocation is expected to go.
        if (c.plane0 == 3) {
            image->plane[0] = empty();
            *image->plane[0] = *image->memory;
        } else {
            image->plane[0] = c.plane0 == 2 ? allocation(8192) : c.plane0 == 1 ? empty() : nullptr;
        }
        if (c.plane0) {
            image->plane[1] = empty();
            image->plane[2] = empty();
        }
        image->second_memory = c.second ? empty() : nullptr;
        // Read after the setup, so the difference is the work of the destroy alone: with two
        // separate allocations the count must drop by 2, with held descriptors by 0.
        const uint32_t live = vrltest_mem_live_count();
        // A copy by value, because the descriptor record is freed even when the memory it
        // describes is kept.
        const vrl_memdesc_t held = c.holders ? *image->memory : vrl_memdesc_t{};
        (void)eglDestroyRef(image->ref_count);
        // The destroy is entered with the reference count already destroyed and the image's lock
        // held. It frees the record, so nothing may read image, or unlock it, afterwards.
        egliGetMutex(image->lock);
        EXPECT_EQ(egliDoDestroyEGLImage(&g_state, image), 1);
        EXPECT_EQ(vrltest_mem_live_count(), live - c.freed);
        EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "every descriptor record freed";
        if (c.holders) {
            // Held memory stays its owner's.
            vrl_memdesc_t owner = held;
            // Success shows that the allocation outlived the image, and it leaves nothing behind
            // for the next case.
            EXPECT_EQ(vrl_memory_free_pure(&owner), 0);
        }
    }
}

TEST_F(Destruction, AcquireAndRelease) {
    EGLImageKHR image = newImage(8, 8, 0x3122);
    EXPECT_EQ(eglImageAcquire(EGL_NO_IMAGE_KHR), nullptr);
    EXPECT_EQ(eglImageAcquire(handle<EGLImageKHR>(999)), nullptr);
    // Acquire hands out the record itself and adds one reference. The application's handle is not
    // counted, which is why the first acquire gives 1 and not 2.
    EGLImageRecord *r = eglImageAcquire(image);
    ASSERT_EQ(r, record(image));
    EXPECT_EQ(r->ref_count->count.load(), 1);
    EXPECT_EQ(eglImageAcquire(image), r);
    EXPECT_EQ(r->ref_count->count.load(), 2);
    // The count goes 2, 1, 0 and the record stays, since reaching 0 destroys an image only once
    // its destruction has been requested.
    EXPECT_EQ(eglImageRelease(image), 1);
    EXPECT_EQ(eglImageRelease(image), 1);
    EXPECT_EQ(r->ref_count->count.load(), 0);
    EXPECT_EQ(eglImageRelease(image), 1) << "a release without a reference";
    EXPECT_EQ(r->ref_count->count.load(), 0) << "never below 0";
    // A count at its limit takes no more: it would wrap round and free an
    // image still held.
    r->ref_count->count.store(EGLI_REFCOUNT_LIMIT);
    EXPECT_EQ(eglImageAcquire(image), nullptr);
    EXPECT_EQ(r->ref_count->count.load(), EGLI_REFCOUNT_LIMIT);
    // Back to one real holder, so the destroy that follows can only mark the image and the next
    // release finishes the job.
    r->ref_count->count.store(1);
    EXPECT_TRUE(eglDestroyImageKHR(dpy_, image)) << "held: marked";
    EXPECT_NE(record(image), nullptr);
    EXPECT_EQ(eglImageRelease(image), 1) << "the last release destroys it";
    EXPECT_EQ(record(image), nullptr);
    // Without a global state there is nothing to release in.
    int on_bare_thread = -1;
    EGLImageRecord *acquired = handle<EGLImageRecord *>(1);
    std::thread([&] {
        on_bare_thread = eglImageRelease(image);
        acquired = eglImageAcquire(image);
        eglReleaseThread();
    }).join();
    EXPECT_EQ(on_bare_thread, 1);
    EXPECT_EQ(acquired, nullptr);
}

// A surface as an image source (no caller in the system): the channel
// layout by the config's green size.
TEST_F(Destruction, SurfaceAsAnImageSource) {
    struct Case {
        uintptr_t config;
        // In the order red, green, blue, alpha. RGB565 has blue in bits 0 to 4, green in 5 to 10
        // and red in 11 to 15; its alpha offset of 32 lies outside the 16-bit pixel.
        EGLint offsets[4];
        EGLint bytes_per_pixel;
    } cases[] = {
        {1, {11, 5, 0, 32}, 2},  // RGB565: green 6
        {5, {0, 8, 16, 24}, 0},  // RGBA8888: green 8, bytes from the pbuffer's bits per pixel (0)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        const EGLint size[] = {EGL_WIDTH, 12, EGL_HEIGHT, 6, EGL_NONE};
        EGLSurface pbuffer = eglCreatePbufferSurface(dpy_, handle<EGLConfig>(c.config), size);
        ASSERT_NE(pbuffer, EGL_NO_SURFACE);
        // Mapping takes a reference on the surface's lock, which is given back below before the
        // surface is destroyed.
        EGLSurfaceRecord *surface = eglMapSurface(display_, pbuffer);
        ASSERT_NE(surface, nullptr);
        EGLSurfaceDescriptor d;
        EXPECT_EQ(egliFillImageDescFromSurf(surface, &d), 1);
        EXPECT_EQ(d.red_offset, c.offsets[0]);
        EXPECT_EQ(d.green_offset, c.offsets[1]);
        EXPECT_EQ(d.blue_offset, c.offsets[2]);
        EXPECT_EQ(d.alpha_offset, c.offsets[3]);
        EXPECT_EQ(d.bytes_per_pixel, c.bytes_per_pixel);
        EXPECT_EQ(d.width, 12);
        EXPECT_EQ(d.height, 6);
        EXPECT_EQ(d.single_buffer, 1);
        EXPECT_EQ(d.alpha_format, EGL_VG_ALPHA_FORMAT_NONPRE);
        // The description points into the surface record instead of copying the buffers, so it is
        // valid only as long as the surface is.
        EXPECT_EQ(d.color_buffer[0], &surface->color_buffers[0]);
        EXPECT_EQ(d.color_buffer[1], &surface->color_buffers[1]);
        (void)eglReleaseMutexRef(surface->lock);
        EXPECT_TRUE(eglDestroySurface(dpy_, pbuffer));
    }
    EXPECT_EQ(egliFillImageDescFromSurf(nullptr, nullptr), 0);
}

} // namespace
} // namespace eglimgtest
