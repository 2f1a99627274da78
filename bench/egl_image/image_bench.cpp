// eglCreateImageKHR with eglDestroyImageKHR of a new 64 x 64 image of
// format 0x3122 against the floor it is measured by: vrl_memory_alloc_pure
// and vrl_memory_free_pure of its 16384 bytes, in the same run (goal: at
// most 2 times). Then eglMapImage of an image among 16 and among 65536
// (goal: within 1.5 times): the lookup goes through the index beside the
// list, not along it; and the GL library's eglImageAcquire with
// eglImageRelease of one image among 16 and among 65536 (goal: within 1.5
// times), which go through the same lookup.
#include <benchmark/benchmark.h>

#include <new>
#include <vector>

#include "bench_egl.h"
#include "egl_display.h"
#include "egl_image.h"
#include "egl_image_life.h"

namespace {

constexpr EGLenum kNewImage = 0x3120;
constexpr EGLint kImageFormat = 0x3121;

using benchsupport::initialisedDisplay;

void BM_AllocFreePure(benchmark::State &bench) {
    for (auto _ : bench) {
        vrl_memdesc_t memory = {};
        if (vrl_memory_alloc_pure(16384, EGLI_IMAGE_MEMORY_FLAGS, &memory) != 0) {
            bench.SkipWithError("allocation failed");
            return;
        }
        benchmark::DoNotOptimize(memory.gpuaddr);
        (void)vrl_memory_free_pure(&memory);
    }
}
BENCHMARK(BM_AllocFreePure);

void BM_CreateDestroyNewImage(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    const EGLint attributes[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, kImageFormat, 0x3122, EGL_NONE};
    for (auto _ : bench) {
        EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, kNewImage, nullptr, attributes);
        if (image == EGL_NO_IMAGE_KHR) {
            bench.SkipWithError("creation failed");
            return;
        }
        (void)eglDestroyImageKHR(dpy, image);
    }
}
BENCHMARK(BM_CreateDestroyNewImage);

// Records linked as creation links them, without memory of their own, so
// that tens of thousands fit in the process's mappings.
struct ImageSet {
    std::vector<EGLImageRecord *> records;

    explicit ImageSet(int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            EGLImageRecord *image = egliNewImageRecord();
            image->ref_count = new (os_calloc(1, sizeof(EGLRefCount))) EGLRefCount();
            eglInitRefCount(image->ref_count);
            image->lock = egliNewMutexRef();
            image->display = initialisedDisplay();
            (void)egliLinkImage(&g_state, image, false);
            records.push_back(image);
        }
    }
    ~ImageSet() {
        for (EGLImageRecord *image : records) {
            (void)eglDestroyRef(image->ref_count);
            egliGetMutex(image->lock);
            (void)egliDoDestroyEGLImage(&g_state, image);
        }
    }
};

// Arg: the number of images in the list. The images looked up are spread
// over the list, the oldest (at its tail) among them.
void BM_MapImage(benchmark::State &bench) {
    if (initialisedDisplay() == EGL_NO_DISPLAY) {
        bench.SkipWithError("no display");
        return;
    }
    ImageSet set(bench.range(0));
    const size_t n = set.records.size();
    const EGLImageKHR wanted[4] = {set.records[0]->handle, set.records[n / 3]->handle, set.records[n / 2]->handle,
                                   set.records[n - 1]->handle};
    size_t i = 0;
    for (auto _ : bench) {
        EGLImageRecord *image = eglMapImage(wanted[i++ & 3], &g_state);
        benchmark::DoNotOptimize(image);
        egliReleaseMutex(image->lock);
    }
}
BENCHMARK(BM_MapImage)->Arg(16)->Arg(65536);

// Arg: the number of images in the list. The GL library's pair of
// callbacks for one of them: eglImageAcquire, then eglImageRelease.
void BM_AcquireRelease(benchmark::State &bench) {
    if (initialisedDisplay() == EGL_NO_DISPLAY) {
        bench.SkipWithError("no display");
        return;
    }
    ImageSet set(bench.range(0));
    const size_t n = set.records.size();
    const EGLImageKHR wanted[4] = {set.records[0]->handle, set.records[n / 3]->handle, set.records[n / 2]->handle,
                                   set.records[n - 1]->handle};
    size_t i = 0;
    for (auto _ : bench) {
        const EGLImageKHR image = wanted[i++ & 3];
        benchmark::DoNotOptimize(eglImageAcquire(image));
        benchmark::DoNotOptimize(eglImageRelease(image));
    }
}
BENCHMARK(BM_AcquireRelease)->Arg(16)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
