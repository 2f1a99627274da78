// eglCreateImageKHR with eglDestroyImageKHR of a new 64 x 64 image of
// format 0x3122 against the floor it is measured by: vrl_memory_alloc_pure
// and vrl_memory_free_pure of its 16384 bytes (goal: at most 2 times). Then
// eglMapImage of images among 65536 beside among 16 (goal: within 1.5
// times): the lookup goes through the index beside the list, not along it;
// and the GL library's eglImageAcquire with eglImageRelease of images among
// 65536 beside among 16 (goal: within 1.5 times), which go through the same
// lookup. Each comparison measures its two figures in turn in one run.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_egl.h"
#include "bench_ratio.h"
#include "egl_display.h"
#include "egl_image.h"
#include "egl_image_life.h"

namespace {

constexpr EGLenum kNewImage = 0x3120;
constexpr EGLint kImageFormat = 0x3121;

using benchsupport::initialisedDisplay;

constexpr int kCreations = 200;
constexpr int kLookups = 20000;

// Nanoseconds of one allocation and free of the memory of a new image.
double allocFreePure() {
    return benchsupport::perCall(kCreations, [] {
        vrl_memdesc_t memory = {};
        if (vrl_memory_alloc_pure(16384, EGLI_IMAGE_MEMORY_FLAGS, &memory) == 0)
            (void)vrl_memory_free_pure(&memory);
        benchmark::DoNotOptimize(memory.gpuaddr);
    });
}

const EGLint kNewImageAttributes[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, kImageFormat, 0x3122, EGL_NONE};

// Nanoseconds of one creation and destruction of a new image.
double createDestroyNewImage() {
    EGLDisplay dpy = initialisedDisplay();
    return benchsupport::perCall(kCreations, [dpy] {
        EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, kNewImage, nullptr, kNewImageAttributes);
        (void)eglDestroyImageKHR(dpy, image);
    });
}

void BM_CreateDestroyNewImageVsAllocFreePure(benchmark::State &bench) {
    EGLDisplay dpy = initialisedDisplay();
    EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, kNewImage, nullptr, kNewImageAttributes);
    if (image == EGL_NO_IMAGE_KHR) {
        bench.SkipWithError("creation failed");
        return;
    }
    (void)eglDestroyImageKHR(dpy, image);
    benchsupport::compare(bench, "eglCreateImageKHR_eglDestroyImageKHR", createDestroyNewImage,
                          "vrl_memory_alloc_free_pure", allocFreePure, 2.0);
}
BENCHMARK(BM_CreateDestroyNewImageVsAllocFreePure)->Iterations(50);

// Records linked as creation links them, without memory of their own, so
// that tens of thousands fit in the process's mappings; the images looked
// up are spread over the list, the oldest (at its tail) among them. `ready`
// is false when a record could not be made.
struct ImageSet {
    std::vector<EGLImageRecord *> records;
    EGLImageKHR wanted[4] = {};
    bool ready = false;

    explicit ImageSet(int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            EGLImageRecord *image = nullptr;
            if (!egliNewImageParts(&image))
                return;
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

// Nanoseconds of one `lookup` of the set's images in a list of `count`
// images, made before the timing and taken apart after it; -1 when it could
// not be made.
template <typename Lookup>
double amongImages(int64_t count, Lookup &&lookup) {
    ImageSet set(count);
    if (!set.ready)
        return -1;
    size_t i = 0;
    return benchsupport::perCall(kLookups, [&] { lookup(set.wanted[i++ & 3]); });
}

void mapImage(EGLImageKHR handle) {
    EGLImageRecord *image = eglMapImage(handle, &g_state);
    benchmark::DoNotOptimize(image);
    egliReleaseMutex(image->lock);
}

// The GL library's pair of callbacks for one image.
void acquireRelease(EGLImageKHR handle) {
    benchmark::DoNotOptimize(eglImageAcquire(handle));
    benchmark::DoNotOptimize(eglImageRelease(handle));
}

template <void (*Lookup)(EGLImageKHR)>
void compareAmongImages(benchmark::State &bench) {
    if (initialisedDisplay() == EGL_NO_DISPLAY) {
        bench.SkipWithError("no display");
        return;
    }
    benchsupport::compare(
        bench, "images_65536", [] { return amongImages(65536, Lookup); }, "images_16",
        [] { return amongImages(16, Lookup); }, 1.5);
}

void BM_MapImage65536Vs16(benchmark::State &bench) { compareAmongImages<mapImage>(bench); }
BENCHMARK(BM_MapImage65536Vs16)->Iterations(10);

void BM_AcquireRelease65536Vs16(benchmark::State &bench) { compareAmongImages<acquireRelease>(bench); }
BENCHMARK(BM_AcquireRelease65536Vs16)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
