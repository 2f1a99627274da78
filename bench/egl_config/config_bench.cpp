// eglChooseConfig and eglGetConfigAttrib through the exported entry points,
// on the default display initialised with the Android sub-driver. Every
// choice fills and tests all 48 configs (one FixupConfig call each) and
// sorts the matches.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace {

EGLDisplay initialisedDisplay(benchmark::State &state) {
    static EGLDisplay dpy = EGL_NO_DISPLAY;
    if (dpy == EGL_NO_DISPLAY) {
        EGLDisplay candidate = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (candidate != EGL_NO_DISPLAY && eglInitialize(candidate, nullptr, nullptr))
            dpy = candidate;
    }
    if (dpy == EGL_NO_DISPLAY)
        state.SkipWithError("eglInitialize failed");
    return dpy;
}

// The default request: all 48 configs match and are sorted.
void BM_ChooseConfigAll48(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay(state);
    EGLConfig configs[48];
    EGLint count = 0;
    for (auto _ : state) {
        eglChooseConfig(dpy, nullptr, configs, 48, &count);
        benchmark::DoNotOptimize(configs);
        benchmark::DoNotOptimize(count);
    }
    if (count != 48)
        state.SkipWithError("not all 48 configs were chosen");
}
BENCHMARK(BM_ChooseConfigAll48);

// A typical application request: 8-bit RGB with depth, window and ES 2.
void BM_ChooseConfigTypical(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay(state);
    const EGLint list[] = {EGL_RED_SIZE,     8, EGL_GREEN_SIZE,      8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 16,
                           EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig configs[48];
    EGLint count = 0;
    for (auto _ : state) {
        eglChooseConfig(dpy, list, configs, 48, &count);
        benchmark::DoNotOptimize(configs);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_ChooseConfigTypical);

// One attribute query: the validity fill and the fill with the state.
void BM_GetConfigAttrib(benchmark::State &state) {
    EGLDisplay dpy = initialisedDisplay(state);
    EGLint value = 0;
    for (auto _ : state) {
        eglGetConfigAttrib(dpy, reinterpret_cast<EGLConfig>(uintptr_t{7}), EGL_SURFACE_TYPE, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetConfigAttrib);

} // namespace

BENCHMARK_MAIN();
