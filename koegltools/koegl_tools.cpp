// The profiler's EGL tools instances: koeglToolsInit and koeglToolsRelease,
// the switch of EGL's dispatch table, and the test controls that play a
// host profiler.
//
// koeglToolsInit(dpy), under the critical section:
// - the indirect table cannot be had (EGL not mapped, no selector): nothing
//   else happens;
// - an instance for dpy exists, its memory cannot be had or the core state
//   cannot be started: the count it took of the indirect table is given
//   back (and the instance freed), and nothing else is left;
// - else the instance is reset, its capture and host-command state set up,
//   linked, counted and attached to the core state.
// koeglToolsRelease(dpy), under the critical section: a display without an
// instance changes nothing; else the instance is detached first (so no shim
// writes for it any more), then unlinked, freed, the core state released
// and one count of the indirect table dropped.
//
// Locks: the critical section, then the log lock (attach and detach). EGL
// calls both entry points under its hook-up mutex; neither calls back into
// EGL, and the selector is called with no lock of this library held.
#include <stdint.h>
#include <string.h>

#include <new>

#include "koegl_tools.h"
#include "platform/os.h"

std::atomic<KoeglToolsTestShimHook> g_koeglShimHook{nullptr};

namespace {

// What a host has asked of the capture: the calls that end a frame.
constexpr uint32_t kFrameOnSwap = 0x1, kFrameOnMakeCurrent = 0x2;

struct KoEGLToolsInstance {
    KoEGLToolsInstance *next; // the instance list
    EGLDisplay dpy;
    _Ko3DToolsState *core;
    Ko3DToolsClient capture; // attached to the core state
    uint32_t frame_boundaries;
};

KoEGLToolsInstance *g_instances = nullptr;
uint32_t g_instance_count = 0;

// What the test controls report.
uint32_t g_inits = 0, g_releases = 0;
EGLDisplay g_first_init = EGL_NO_DISPLAY, g_last_release = EGL_NO_DISPLAY;

struct Critical {
    Critical() { ko3dToolsEnterCritical(); }
    ~Critical() { ko3dToolsLeaveCritical(); }
    Critical(const Critical &) = delete;
    Critical &operator=(const Critical &) = delete;
};

KoEGLToolsInstance *findInstance(EGLDisplay dpy) {
    for (KoEGLToolsInstance *instance = g_instances; instance; instance = instance->next) {
        if (instance->dpy == dpy)
            return instance;
    }
    return nullptr;
}

void unlink(KoEGLToolsInstance *instance) {
    for (KoEGLToolsInstance **link = &g_instances; *link; link = &(*link)->next) {
        if (*link == instance) {
            *link = instance->next;
            return;
        }
    }
}

} // namespace

extern "C" {

ORVANE_EXPORT void koeglToolsInit(EGLDisplay dpy) {
    Critical critical;
    if (g_inits++ == 0)
        g_first_init = dpy;
    if (!koeglIndirectAcquire())
        return;
    if (findInstance(dpy)) {
        koeglIndirectRelease();
        return;
    }
    void *memory = os_calloc(1, sizeof(KoEGLToolsInstance));
    if (!memory) {
        koeglIndirectRelease();
        return;
    }
    _Ko3DToolsState *core = ko3dToolsStateAcquire();
    if (!core) {
        os_free(memory);
        koeglIndirectRelease();
        return;
    }
    KoEGLToolsInstance *instance = new (memory) KoEGLToolsInstance();
    instance->dpy = dpy;
    instance->core = core;
    instance->capture.api_class = KOSTREAM_CLASS_EGL;
    instance->capture.instance_id = ko3dToolsNewInstanceId(core);
    instance->frame_boundaries = kFrameOnSwap | kFrameOnMakeCurrent;
    instance->next = g_instances;
    g_instances = instance;
    ++g_instance_count;
    ko3dToolsAttach(core, &instance->capture);
}

ORVANE_EXPORT void koeglToolsRelease(EGLDisplay dpy) {
    Critical critical;
    ++g_releases;
    g_last_release = dpy;
    KoEGLToolsInstance *instance = findInstance(dpy);
    if (!instance)
        return;
    ko3dToolsDetach(instance->core, &instance->capture);
    instance->frame_boundaries = 0;
    unlink(instance);
    --g_instance_count;
    ko3dToolsStateRelease(instance->core);
    instance->~KoEGLToolsInstance();
    os_free(instance);
    koeglIndirectRelease();
}

ORVANE_EXPORT void koeglToolsIndirectJumpTableSelectTarget(EGLint target) {
    KoEGLAPIDrvFunctions *table = g_pKoEGLAPIDrvFunctionsInstance.load(std::memory_order_acquire);
    if (!table)
        return;
    KoeglSelectFn select = table->koeglToolsJumpTableSelectTarget.load(std::memory_order_relaxed);
    if (select)
        select(target);
}

// ---- test controls ----------------------------------------------------------------

ORVANE_EXPORT void koeglToolsTestHost(int joined) {
    if (joined) {
        ko3dToolsSetCapturing(true);
        koeglToolsIndirectJumpTableSelectTarget(1);
    } else {
        koeglToolsIndirectJumpTableSelectTarget(0);
        ko3dToolsSetCapturing(false);
    }
}

ORVANE_EXPORT size_t koeglToolsTestTakeMessages(void *out, size_t room) { return ko3dToolsTakeRecord(out, room); }

ORVANE_EXPORT void koeglToolsTestSetShimHook(KoeglToolsTestShimHook hook) {
    g_koeglShimHook.store(hook, std::memory_order_release);
}

ORVANE_EXPORT void koeglToolsTestGetStats(KoeglToolsTestStats *out) {
    if (!out)
        return;
    Critical critical;
    memset(out, 0, sizeof *out);
    out->inits = g_inits;
    out->releases = g_releases;
    out->first_init = g_first_init;
    out->last_release = g_last_release;
    out->instances = g_instance_count;
    out->indirect_count = g_koEGLAPIDrvFunctions.count;
    out->egl_mapped = g_koEGLAPIDrvFunctions.egl ? 1 : 0;
    ko3dToolsStateStats(&out->core_alive, &out->messages_dropped);
}

} // extern "C"
