// Lookups by handle, on the library's own objects: eglMapSurface and
// eglMapContext among N live objects of a display, and eglMapDisplay among
// N displays. A lookup finds its record through the index beside the list,
// so its cost should not grow with N.
#include <benchmark/benchmark.h>

#include <new>
#include <vector>

#include "egl_context.h"
#include "egl_display.h"
#include "egl_surface.h"

namespace {

// Gives one record a lock of its own, with its reference count set up before the mutex. The map
// calls hand a record back with this lock to be released, so each surface and context added below
// needs one.
EGLMutexRef *newLock() {
    auto *ref = new (os_calloc(1, sizeof(EGLMutexRef))) EGLMutexRef();
    eglInitRefCount(&ref->ref);
    (void)egliInitMutex(ref);
    return ref;
}

// A display with its list locks, and no sub-driver: enough for lookups.
EGLDisplayRecord *listDisplay(EGLGlobalState *state, uintptr_t native) {
    EGLDisplay dpy = eglCreateDisplay(reinterpret_cast<EGLNativeDisplayType>(native), state);
    // The handle is resolved to its record at once; null here means the display could not be
    // found, and both callers then skip their run.
    EGLDisplayRecord *display = eglMapDisplay(dpy, state);
    if (display)
        (void)eglInitializeDisplay(display);
    return display;
}

void BM_MapSurface(benchmark::State &bench) {
    EGLGlobalState *state = egliGetState();
    EGLDisplayRecord *display = listDisplay(state, static_cast<uintptr_t>(bench.range(0)));
    if (!display) {
        bench.SkipWithError("no display");
        return;
    }
    const uint32_t count = static_cast<uint32_t>(bench.range(0));
    // The list lock is taken once around the whole fill, so adding the surfaces stays outside the
    // timed loop and under a single hold.
    egliGetMutex(display->surface_list_lock);
    for (uint32_t i = 0; i < count; ++i) {
        auto *surface = new (os_calloc(1, sizeof(EGLSurfaceRecord))) EGLSurfaceRecord();
        eglInitRefCount(&surface->ref);
        surface->lock = newLock();
        eglDisplayAddSurface(display, surface);
    }
    egliReleaseMutex(display->surface_list_lock);
    uint32_t next = 1;
    for (auto _ : bench) {
        EGLSurfaceRecord *found = eglMapSurface(display, reinterpret_cast<EGLSurface>(uintptr_t{next}));
        benchmark::DoNotOptimize(found);
        // A found surface comes back with its lock for the caller to release. Without this the
        // lock would still be held when the handle comes round again; the release is part of the
        // measured time.
        if (found)
            (void)eglReleaseMutexRef(found->lock);
        // Handles cycle from 1 to count and skip 0, which is EGL_NO_SURFACE: with 16 surfaces, 15
        // gives 16 and 16 gives 1.
        next = next % count + 1;
    }
}
BENCHMARK(BM_MapSurface)->Arg(16)->Arg(1024)->Arg(65536);

void BM_MapContext(benchmark::State &bench) {
    EGLGlobalState *state = egliGetState();
    // The extra 1 keeps the native values (17, 1025, 65537) apart from those of the surface
    // benchmark (16, 1024, 65536).
    EGLDisplayRecord *display = listDisplay(state, static_cast<uintptr_t>(bench.range(0)) + 1);
    if (!display) {
        bench.SkipWithError("no display");
        return;
    }
    const uint32_t count = static_cast<uint32_t>(bench.range(0));
    egliGetMutex(display->context_list_lock);
    for (uint32_t i = 0; i < count; ++i) {
        auto *context = new (os_calloc(1, sizeof(EGLContextRecord))) EGLContextRecord();
        eglInitRefCount(&context->ref);
        context->lock = newLock();
        eglDisplayAddContext(display, context);
    }
    egliReleaseMutex(display->context_list_lock);
    uint32_t next = 1;
    for (auto _ : bench) {
        EGLContextRecord *found = eglMapContext(display, reinterpret_cast<EGLContext>(uintptr_t{next}));
        benchmark::DoNotOptimize(found);
        if (found)
            (void)eglReleaseMutexRef(found->lock);
        next = next % count + 1;
    }
}
BENCHMARK(BM_MapContext)->Arg(16)->Arg(1024)->Arg(65536);

void BM_MapDisplay(benchmark::State &bench) {
    EGLGlobalState *state = egliGetState();
    const uintptr_t count = static_cast<uintptr_t>(bench.range(0));
    // Starts well above the native values of the other two benchmarks, whose largest is 65537.
    const uintptr_t base = 1000000;
    for (uintptr_t i = 0; i < count; ++i)
        (void)eglCreateDisplay(reinterpret_cast<EGLNativeDisplayType>(base + i), state);
    uintptr_t next = 0;
    for (auto _ : bench) {
        // The handle is computed as the native value plus one: for 16 displays the loop asks for
        // 1000001 to 1000016. Unlike the surface and context loops, it has no lock to release.
        EGLDisplayRecord *found = eglMapDisplay(reinterpret_cast<EGLDisplay>(base + next + 1), state);
        benchmark::DoNotOptimize(found);
        next = (next + 1) % count;
    }
}
BENCHMARK(BM_MapDisplay)->Arg(16)->Arg(1024)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
