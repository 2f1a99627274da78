// eglCreateImageKHR with eglDestroyImageKHR of a new 64 x 64 image of
// format 0x3122 against the floor it is measured by: vrl_memory_alloc_pure
// and vrl_memory_free_pure of its 16384 bytes, in the same run (goal: at
// most 2 times). Then eglMapImage of an image among 16 and among 65536
// (goal: within 1.5 times): the lookup goes through the index beside the
// list, not along it; and the GL library's eglImageAcquire with
// eglImageRelease of one image among 16 and among 65536 (goal: within 1.5
// times), which go through the same lookup.
#include <benchmark/benchmark.h>

#include <vector>

#include "egl_display.h"
#include "egl_image.h"
#include "egl_image_life.h"

namespace {

constexpr EGLenum kNewImage = 0x3120;
constexpr EGLint kImageFormat = 0x3121;

EGLDisplay initialisedDisplay() {
    static EGLDisplay dpy = [] {
        EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        return eglInitialize(d, nullptr, nullptr) ? d : EGL_NO_DISPLAY;
    }();
    return dpy;
}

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

// Arg: the number of images in the list. Records linked as creation links
// them, without memory of their own, so that tens of thousands fit in the
// process's mappings; the images looked up are spread over the list, the
// oldest (at its tail) among them. Without a display the benchmark is
// skipped and `ready` is false.
struct ImageSet {
    std::vector<EGLImageRecord *> records;
    EGLImageKHR wanted[4] = {};
    bool ready = false;

    explicit ImageSet(benchmark::State &bench) {
        if (initialisedDisplay() == EGL_NO_DISPLAY) {
            bench.SkipWithError("no display");
            return;
        }
        for (int64_t i = 0; i < bench.range(0); ++i) {
            EGLImageRecord *image = nullptr;
            if (!egliNewImageParts(&image)) {
                bench.SkipWithError("no record");
                return;
            }
            image->display = initialisedDisplay();
            (void)egliLinkImage(&g_state, image, false);
            records.push_back(image);
        }
        const size_t n = records.size();
        const size_t spread[4] = {0, n / 3, n / 2, n - 1};
        for (size_t k = 0; k < 4; ++k)
            wanted[k] = records[spread[k]]->handle;
        ready = true;
    }
    ~ImageSet() {
        for (EGLImageRecord *image : records) {
            (void)eglDestroyRef(image->ref_count);
            egliGetMutex(image->lock);
            (void)egliDoDestroyEGLImage(&g_state, image);
        }
    }
};

void BM_MapImage(benchmark::State &bench) {
    ImageSet set(bench);
    if (!set.ready)
        return;
    size_t i = 0;
    for (auto _ : bench) {
        EGLImageRecord *image = eglMapImage(set.wanted[i++ & 3], &g_state);
        benchmark::DoNotOptimize(image);
        egliReleaseMutex(image->lock);
    }
}
BENCHMARK(BM_MapImage)->Arg(16)->Arg(65536);

// The GL library's pair of callbacks for one of them: eglImageAcquire, then
// eglImageRelease.
void BM_AcquireRelease(benchmark::State &bench) {
    ImageSet set(bench);
    if (!set.ready)
        return;
    size_t i = 0;
    for (auto _ : bench) {
        const EGLImageKHR image = set.wanted[i++ & 3];
        benchmark::DoNotOptimize(eglImageAcquire(image));
        benchmark::DoNotOptimize(eglImageRelease(image));
    }
}
BENCHMARK(BM_AcquireRelease)->Arg(16)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
