// The example client: the road an application takes through the Orvane EGL
// library, on this host's stand-in for an Android window.
//
//   orvane_example [--frames N] [--size WIDTHxHEIGHT] [--output FILE]
//
// 1. Opens the default display and prints what it offers: vendor, version,
//    client APIs, extensions and its configs.
// 2. Makes a native window, a window surface on it and an OpenGL ES 2
//    context, and makes them current.
// 3. Draws each frame with the CPU through EGL_KHR_lock_surface: the surface
//    is locked, a moving test pattern is written into its pixels, and the
//    surface is unlocked and swapped to the window.
// 4. A consumer thread plays the display: it takes every frame the window
//    receives, waits for the frame's fence and gives the buffer back. The
//    last frame it received is written to a PNG file.
// 5. Prints the buffer age, the swap time and the fence wait of each frame,
//    then a summary.
//
// Any EGL call that fails ends the program with exit status 1, naming the
// call and its error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "pattern.h"
#include "png_file.h"
// The stand-in window and its consumer side, and the wait on a native
// fence: on a device these are the compositor's.
#include "platform/android/android_test.h"
#include "platform/android/sync.h"

namespace {

// ---- reporting ----------------------------------------------------------------------------------

const char *errorName(EGLint error) {
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown error";
    }
}

// Reports the EGL call that failed, with the thread's EGL error; returns
// false so that callers can write `return failed("eglFoo");`.
bool failed(const char *call) {
    const EGLint error = eglGetError();
    fprintf(stderr, "orvane_example: %s failed: %s (0x%04X)\n", call, errorName(error), static_cast<unsigned>(error));
    return false;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---- options ------------------------------------------------------------------------------------

struct Options {
    int frames = 30;
    int width = 320;
    int height = 240;
    std::string output = "orvane_example.png";
};

bool parseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--frames" && value) {
            options->frames = atoi(value);
            ++i;
        } else if (arg == "--size" && value) {
            if (sscanf(value, "%dx%d", &options->width, &options->height) != 2)
                options->width = 0;
            ++i;
        } else if (arg == "--output" && value) {
            options->output = value;
            ++i;
        } else {
            return false;
        }
    }
    return options->frames >= 1 && options->frames <= 100000 && options->width >= 1 && options->width <= 4096 &&
           options->height >= 1 && options->height <= 4096;
}

// ---- what the display offers --------------------------------------------------------------------

void printWrapped(const char *label, const char *text) {
    printf("%-12s", label);
    int column = 12;
    std::string word;
    for (const char *p = text;; ++p) {
        if (*p && *p != ' ') {
            word += *p;
            continue;
        }
        if (!word.empty()) {
            if (column + 1 + static_cast<int>(word.size()) > 100) {
                printf("\n%-12s", "");
                column = 12;
            }
            printf(" %s", word.c_str());
            column += 1 + static_cast<int>(word.size());
            word.clear();
        }
        if (!*p)
            break;
    }
    printf("\n");
}

bool printDisplay(EGLDisplay dpy) {
    const EGLint names[] = {EGL_VENDOR, EGL_VERSION, EGL_CLIENT_APIS, EGL_EXTENSIONS};
    const char *labels[] = {"vendor", "version", "client APIs", "extensions"};
    for (int i = 0; i < 4; ++i) {
        const char *text = eglQueryString(dpy, names[i]);
        if (!text)
            return failed("eglQueryString");
        printWrapped(labels[i], text);
    }
    return true;
}

bool printConfigs(EGLDisplay dpy) {
    EGLint count = 0;
    if (!eglGetConfigs(dpy, nullptr, 0, &count))
        return failed("eglGetConfigs");
    std::vector<EGLConfig> configs(count);
    if (!eglGetConfigs(dpy, configs.data(), count, &count))
        return failed("eglGetConfigs");

    printf("\n%d configs (surfaces: W window, P pbuffer, X pixmap, L lockable):\n", count);
    printf("  id  R G B A  depth stencil  samples  surfaces  APIs         visual  caveat\n");
    for (EGLConfig config : configs) {
        enum { kId, kRed, kGreen, kBlue, kAlpha, kDepth, kStencil, kSamples, kSurface, kApis, kVisual, kCaveat };
        const EGLint attributes[] = {EGL_CONFIG_ID,    EGL_RED_SIZE,        EGL_GREEN_SIZE,  EGL_BLUE_SIZE,
                                     EGL_ALPHA_SIZE,   EGL_DEPTH_SIZE,      EGL_STENCIL_SIZE, EGL_SAMPLES,
                                     EGL_SURFACE_TYPE, EGL_RENDERABLE_TYPE, EGL_NATIVE_VISUAL_ID,
                                     EGL_CONFIG_CAVEAT};
        EGLint v[12];
        for (int i = 0; i < 12; ++i) {
            if (!eglGetConfigAttrib(dpy, config, attributes[i], &v[i]))
                return failed("eglGetConfigAttrib");
        }
        const EGLint surface = v[kSurface], apis = v[kApis];
        const std::string surfaces = std::string(surface & EGL_WINDOW_BIT ? "W" : "-") +
                                     (surface & EGL_PBUFFER_BIT ? "P" : "-") + (surface & EGL_PIXMAP_BIT ? "X" : "-") +
                                     (surface & EGL_LOCK_SURFACE_BIT_KHR ? "L" : "-");
        const std::string api_names = std::string(apis & EGL_OPENGL_ES_BIT ? "ES1 " : "") +
                                      (apis & EGL_OPENGL_ES2_BIT ? "ES2 " : "") +
                                      (apis & EGL_OPENGL_ES3_BIT_KHR ? "ES3" : "");
        const char *caveat = v[kCaveat] == EGL_NONE                 ? "-"
                             : v[kCaveat] == EGL_SLOW_CONFIG        ? "slow"
                             : v[kCaveat] == EGL_NON_CONFORMANT_CONFIG ? "non-conformant"
                                                                       : "?";
        printf("  %2d  %d %d %d %d  %5d %7d  %7d  %-8s  %-11s  %6d  %s\n", v[kId], v[kRed], v[kGreen], v[kBlue],
               v[kAlpha], v[kDepth], v[kStencil], v[kSamples], surfaces.c_str(), api_names.c_str(), v[kVisual],
               caveat);
    }
    return true;
}

// ---- the consumer: the display side of the window ------------------------------------------------

struct Consumer {
    ANativeWindow *window = nullptr;
    int frames = 0;
    std::vector<double> fence_wait_ms; // one per frame received
    std::vector<uint8_t> last_frame;   // RGBA rows of the last frame received
    int width = 0, height = 0;
    std::string error;                 // why it stopped early, if it did
};

// Copies a received RGBA_8888 buffer (red in the first byte, as PNG wants
// it) out of the buffer's shared memory.
bool copyFrame(const ANativeWindowBuffer *buffer, Consumer *consumer) {
    const anw_buffer_handle *handle = buffer->handle;
    void *memory = mmap(nullptr, handle->size, PROT_READ, MAP_SHARED, handle->fd, handle->offset);
    if (memory == MAP_FAILED)
        return false;
    consumer->width = buffer->width;
    consumer->height = buffer->height;
    const size_t row_bytes = static_cast<size_t>(buffer->width) * 4;
    consumer->last_frame.resize(row_bytes * buffer->height);
    for (int y = 0; y < buffer->height; ++y)
        memcpy(&consumer->last_frame[y * row_bytes], static_cast<uint8_t *>(memory) + y * handle->planes[0].pitch,
               row_bytes);
    munmap(memory, handle->size);
    return true;
}

void consume(Consumer *consumer) {
    for (int i = 0; i < consumer->frames; ++i) {
        stubwin_frame frame;
        if (stubwin_acquire(consumer->window, 10000, &frame) != 0) {
            consumer->error = "no frame " + std::to_string(i) + " came";
            return;
        }
        // The GPU may still be working on the frame: its fence says when
        // the buffer may be read.
        const auto start = std::chrono::steady_clock::now();
        const int waited = sync_wait(frame.fence_fd, 10000);
        consumer->fence_wait_ms.push_back(millisecondsSince(start));
        if (frame.fence_fd >= 0)
            close(frame.fence_fd);
        if (waited != 0)
            consumer->error = "the fence of frame " + std::to_string(i) + " did not signal";
        else if (i == consumer->frames - 1 && !copyFrame(frame.buffer, consumer))
            consumer->error = "the last frame could not be read";
        stubwin_release(consumer->window, frame.buffer, -1);
        if (!consumer->error.empty())
            return;
    }
}

// ---- drawing a frame with the CPU ----------------------------------------------------------------

struct LockSurface {
    PFNEGLLOCKSURFACEKHRPROC lock;
    PFNEGLUNLOCKSURFACEKHRPROC unlock;
    PFNEGLQUERYSURFACE64KHRPROC query;
};

bool findLockSurface(LockSurface *functions) {
    functions->lock = reinterpret_cast<PFNEGLLOCKSURFACEKHRPROC>(eglGetProcAddress("eglLockSurfaceKHR"));
    functions->unlock = reinterpret_cast<PFNEGLUNLOCKSURFACEKHRPROC>(eglGetProcAddress("eglUnlockSurfaceKHR"));
    functions->query = reinterpret_cast<PFNEGLQUERYSURFACE64KHRPROC>(eglGetProcAddress("eglQuerySurface64KHR"));
    if (!functions->lock || !functions->unlock || !functions->query)
        return failed("eglGetProcAddress");
    return true;
}

// Locks the surface, writes frame `frame` of the pattern where the lock
// says the pixels are, in the pixel layout it reports, and unlocks it.
bool drawFrame(EGLDisplay dpy, EGLSurface surface, const LockSurface &f, int frame, int width, int height) {
    // The old pixels are not needed: every pixel is written.
    const EGLint attributes[] = {EGL_MAP_PRESERVE_PIXELS_KHR, EGL_FALSE, EGL_LOCK_USAGE_HINT_KHR,
                                 EGL_WRITE_SURFACE_BIT_KHR, EGL_NONE};
    if (!f.lock(dpy, surface, attributes))
        return failed("eglLockSurfaceKHR");
    // The pointer is 64 bits wide on this host: eglQuerySurface64KHR holds it.
    EGLAttribKHR pointer, pitch, size, red, green, blue, alpha;
    if (!f.query(dpy, surface, EGL_BITMAP_POINTER_KHR, &pointer) ||
        !f.query(dpy, surface, EGL_BITMAP_PITCH_KHR, &pitch) ||
        !f.query(dpy, surface, EGL_BITMAP_PIXEL_SIZE_KHR, &size) ||
        !f.query(dpy, surface, EGL_BITMAP_PIXEL_RED_OFFSET_KHR, &red) ||
        !f.query(dpy, surface, EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR, &green) ||
        !f.query(dpy, surface, EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR, &blue) ||
        !f.query(dpy, surface, EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR, &alpha))
        return failed("eglQuerySurface64KHR");
    if (size != 32) {
        fprintf(stderr, "orvane_example: %d-bit pixels; the example writes 32-bit ones\n", static_cast<int>(size));
        return false;
    }
    auto *pixels = reinterpret_cast<uint8_t *>(pointer);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(pixels + y * pitch);
        for (int x = 0; x < width; ++x) {
            const PatternPixel p = patternPixel(x, y, frame, width, height);
            row[x] = static_cast<uint32_t>(p.red) << red | static_cast<uint32_t>(p.green) << green |
                     static_cast<uint32_t>(p.blue) << blue | static_cast<uint32_t>(p.alpha) << alpha;
        }
    }
    if (!f.unlock(dpy, surface))
        return failed("eglUnlockSurfaceKHR");
    return true;
}

// ---- the frames ---------------------------------------------------------------------------------

struct FrameStats {
    EGLint buffer_age;
    double swap_ms;
};

// One frame: GL clears it (the window's buffer for the frame is dequeued
// when GL first renders into it), then the CPU draws over it. A surface
// that is current to a thread cannot be locked, so the thread lets it go
// for the lock and makes it current again to swap.
bool renderFrame(EGLDisplay dpy, EGLSurface surface, EGLContext context, const LockSurface &f, int frame,
                 int width, int height, FrameStats *stats) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!eglQuerySurface(dpy, surface, EGL_BUFFER_AGE_EXT, &stats->buffer_age))
        return failed("eglQuerySurface(EGL_BUFFER_AGE_EXT)");
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
        return failed("eglMakeCurrent (release)");
    if (!drawFrame(dpy, surface, f, frame, width, height))
        return false;
    if (!eglMakeCurrent(dpy, surface, surface, context))
        return failed("eglMakeCurrent");
    const auto start = std::chrono::steady_clock::now();
    if (!eglSwapBuffers(dpy, surface))
        return failed("eglSwapBuffers");
    stats->swap_ms = millisecondsSince(start);
    return true;
}

// A config that draws OpenGL ES 2 into lockable windows, with 8-bit red,
// green, blue and alpha, and its native visual (the window's pixel format).
bool chooseConfig(EGLDisplay dpy, EGLConfig *config, EGLint *config_id, EGLint *visual) {
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_LOCK_SURFACE_BIT_KHR,
                             EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                             EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLint found = 0;
    if (!eglChooseConfig(dpy, wanted, config, 1, &found))
        return failed("eglChooseConfig");
    if (found == 0) {
        fprintf(stderr, "orvane_example: no config draws ES 2 into lockable RGBA 8888 windows\n");
        return false;
    }
    if (!eglGetConfigAttrib(dpy, *config, EGL_CONFIG_ID, config_id) ||
        !eglGetConfigAttrib(dpy, *config, EGL_NATIVE_VISUAL_ID, visual))
        return failed("eglGetConfigAttrib");
    return true;
}

// What the frames are drawn with.
struct Scene {
    ANativeWindow *window = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

// A window of three buffers, a window surface on it and an ES 2 context,
// made current.
bool createScene(EGLDisplay dpy, EGLConfig config, EGLint visual, const Options &options, Scene *scene) {
    scene->window = stubwin_create(options.width, options.height, visual, 3);
    if (!scene->window) {
        fprintf(stderr, "orvane_example: no %dx%d window of format %d\n", options.width, options.height, visual);
        return false;
    }
    // Should the consumer stop, a frame waits at most 10 s for a buffer.
    stubwin_set_dequeue_timeout(scene->window, 10000);
    scene->surface = eglCreateWindowSurface(dpy, config, scene->window, nullptr);
    if (scene->surface == EGL_NO_SURFACE)
        return failed("eglCreateWindowSurface");
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    scene->context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
    if (scene->context == EGL_NO_CONTEXT)
        return failed("eglCreateContext");
    if (!eglMakeCurrent(dpy, scene->surface, scene->surface, scene->context))
        return failed("eglMakeCurrent");
    return true;
}

// Undoes what createScene made. The window's consumer goes last: a consumer
// thread still waiting for frames that will not come wakes up and ends.
bool destroyScene(EGLDisplay dpy, Scene *scene) {
    bool ok = true;
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
        ok = failed("eglMakeCurrent (release)");
    if (scene->context != EGL_NO_CONTEXT && !eglDestroyContext(dpy, scene->context))
        ok = failed("eglDestroyContext");
    if (scene->surface != EGL_NO_SURFACE && !eglDestroySurface(dpy, scene->surface))
        ok = failed("eglDestroySurface");
    if (scene->window)
        stubwin_destroy(scene->window);
    return ok;
}

void printReport(const std::vector<FrameStats> &stats, const Consumer &consumer, double total_ms) {
    const int frames = static_cast<int>(stats.size());
    double swap_total = 0, wait_total = 0;
    printf("\n  frame  buffer age  swap (ms)  fence wait (ms)\n");
    for (int frame = 0; frame < frames; ++frame) {
        printf("  %5d  %10d  %9.3f  %15.3f\n", frame, stats[frame].buffer_age, stats[frame].swap_ms,
               consumer.fence_wait_ms[frame]);
        swap_total += stats[frame].swap_ms;
        wait_total += consumer.fence_wait_ms[frame];
    }
    printf("\n%d frames in %.1f ms (%.0f frames a second); on average a swap took %.3f ms and a fence wait "
           "%.3f ms\n",
           frames, total_ms, frames * 1000.0 / total_ms, swap_total / frames, wait_total / frames);
}

// Everything between eglInitialize and eglTerminate.
bool run(EGLDisplay dpy, const Options &options) {
    if (!printDisplay(dpy) || !printConfigs(dpy))
        return false;
    EGLConfig config = nullptr;
    EGLint config_id = 0, visual = 0;
    LockSurface lock_surface;
    if (!chooseConfig(dpy, &config, &config_id, &visual) || !findLockSurface(&lock_surface))
        return false;

    Scene scene;
    bool ok = createScene(dpy, config, visual, options, &scene);
    Consumer consumer;
    consumer.window = scene.window;
    consumer.frames = options.frames;
    std::thread consumer_thread;
    std::vector<FrameStats> stats(options.frames);
    double total_ms = 0;
    if (ok) {
        printf("\nconfig %d, window %dx%d of format %d, %d frames\n", config_id, options.width, options.height,
               visual, options.frames);
        consumer_thread = std::thread(consume, &consumer);
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < options.frames && ok; ++frame)
            ok = renderFrame(dpy, scene.surface, scene.context, lock_surface, frame, options.width,
                             options.height, &stats[frame]);
        // Once the last frame is swapped, the consumer receives it.
        if (ok)
            consumer_thread.join();
        total_ms = millisecondsSince(start);
    }
    ok = destroyScene(dpy, &scene) && ok;
    if (consumer_thread.joinable())
        consumer_thread.join();
    if (!ok)
        return false;
    if (!consumer.error.empty()) {
        fprintf(stderr, "orvane_example: the consumer stopped: %s\n", consumer.error.c_str());
        return false;
    }
    printReport(stats, consumer, total_ms);
    if (!writePng(options.output.c_str(), consumer.width, consumer.height, consumer.last_frame.data())) {
        fprintf(stderr, "orvane_example: could not write %s\n", options.output.c_str());
        return false;
    }
    printf("the last frame the window received (frame %d) is in %s\n", options.frames - 1, options.output.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        fprintf(stderr, "usage: orvane_example [--frames N] [--size WIDTHxHEIGHT] [--output FILE]\n"
                        "  defaults: 30 frames, 320x240, orvane_example.png\n");
        return 2;
    }
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
        failed(dpy == EGL_NO_DISPLAY ? "eglGetDisplay" : "eglInitialize");
        return 1;
    }
    printf("EGL %d.%d on the default display\n", major, minor);
    bool ok = run(dpy, options);
    if (!eglTerminate(dpy) && ok)
        ok = failed("eglTerminate");
    if (!eglReleaseThread() && ok)
        ok = failed("eglReleaseThread");
    return ok ? 0 : 1;
}
