// The profiler hook-up: the profiler library opened on the first
// initialisation of a display while "debug.egl.profiler" is on (default:
// bit 0 of panel-settings word 125), egl_jumptable_shim filled with its
// shims by name, and the library released again when the last display it
// counted is terminated. The hook-up never selects the shim table itself:
// the profiler does, through koeglToolsJumpTableSelectTarget, when a host
// joins.
//
// What a call leaves:
// - koeglToolsDriverInit with the property off: nothing, not even a log line.
// - Property on, the library already loaded: the display is counted (once)
//   and nothing else changes.
// - The library cannot be mapped, or lacks "koeglToolsInit", or the display
//   cannot be recorded: the library is not kept, nothing is counted, and
//   the next initialisation of a display tries again.
// - A load: the shims are filled, then the library is published (the
//   selector accepts the shim table from then on), then koeglToolsInit runs
//   with this display, which is counted as the first.
// - koeglToolsDriverRelease of a display the hook-up did not count (its
//   initialisation found the property off, or another termination of it
//   took its count already): nothing.
// - The release of the last counted display: the library is unpublished,
//   the driver table selected, koeglToolsRelease called with the display
//   that koeglToolsInit was given, the shim table emptied and the library
//   closed. No failure reaches eglInitialize or eglTerminate, and no EGL
//   error is recorded.
//
// The close never unmaps the profiler's code: a thread that read a shim
// from the active table before the driver table came back may still be
// inside it. The first load takes a second mapping that is never dropped,
// so a close only gives back a count; a shim that returns after the release
// finds no profiler state and writes nothing.
//
// Locks: one recursive mutex serialises the hook-up and its release.
// koeglToolsDriverInit is called with the display's mutex held and takes it
// inside; koeglToolsDriverRelease is called with no EGL lock held. Under it
// the selector takes its own mutex, and the profiler library its locks;
// nothing under it takes another EGL lock. The mutex is held inside a lock
// section (egl_thread.h); a forked child that starts afresh gets a new one,
// with no display counted and no library loaded (egl_state.h).
#include "egl_profiler.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "platform/android/properties.h"
#include "platform/panel_settings.h"

std::atomic<void *> g_koeglToolsLib{nullptr};
uint32_t g_koeglToolsRefCount = 0;

namespace {

constexpr uint32_t kPanelProfilerWord = 125;
constexpr uint32_t kPanelProfilerDefault = 0x1u; // word 125: profiling on unless the property says otherwise
constexpr size_t kTextRoom = 100;                // the property value, then the library path
const char kProperty[] = "debug.egl.profiler";
const char kLibraryDir[] = "/system/vendor/lib/egl";
const char kLibraryFile[] = "libko3dtools_orvane.so";

typedef void (*KoeglToolsEntry)(EGLDisplay dpy);

EGLiLeafMutex g_hookup_mutex;

// The displays the hook-up counted, under g_hookup_mutex: one entry per
// count, so only a display counted here gives a count back, and only once.
struct CountedDisplay {
    CountedDisplay *next;
    EGLDisplay dpy;
};
CountedDisplay *g_counted = nullptr;
// The display koeglToolsInit was given; the release hands it back.
EGLDisplay g_init_display = EGL_NO_DISPLAY;
// The mapping of the library that keeps its code in place (see above).
void *g_kept_library = nullptr;

bool isCounted(EGLDisplay dpy) {
    for (const CountedDisplay *entry = g_counted; entry; entry = entry->next) {
        if (entry->dpy == dpy)
            return true;
    }
    return false;
}

// Takes the display's entry out; false when it has none.
bool uncount(EGLDisplay dpy) {
    for (CountedDisplay **link = &g_counted; *link; link = &(*link)->next) {
        CountedDisplay *entry = *link;
        if (entry->dpy == dpy) {
            *link = entry->next;
            os_free(entry);
            return true;
        }
    }
    return false;
}

void count(CountedDisplay *entry, EGLDisplay dpy) {
    entry->dpy = dpy;
    entry->next = g_counted;
    g_counted = entry;
    ++g_koeglToolsRefCount;
}

bool debugLogging() { return (g_alogDebugMask & EGLI_DEBUG_ARGS) != 0; }

// Maps the library and fills the shim table, with its koeglToolsInit in
// *init; null when it cannot be used.
void *loadLibrary(char *path, KoeglToolsEntry *init) {
    snprintf(path, kTextRoom, "%s/%s", kLibraryDir, kLibraryFile);
    errno = 0;
    void *library = os_lib_map(path);
    if (!library) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, "koeglToolsDriverInit", "PROFILER: Unable to load koeglTools %s (%d)\n",
                path, errno);
        return nullptr;
    }
    *init = reinterpret_cast<KoeglToolsEntry>(os_lib_getaddr(library, "koeglToolsInit"));
    if (!*init) {
        (void)os_lib_unmap(library);
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, "koeglToolsDriverInit", "PROFILER: Error loading koeglTools\n");
        return nullptr;
    }
    if (!g_kept_library)
        g_kept_library = os_lib_map(path);
    // A name the library does not export leaves its slot empty.
    for (unsigned slot = 0; slot < EGL_DISPATCH_SLOT_COUNT; ++slot) {
        if (void *shim = os_lib_getaddr(library, egl_jumptable_shim_names[slot]))
            egliSetJumpTableSlot(&egl_jumptable_shim, slot, reinterpret_cast<EGLiAnyFn>(shim));
    }
    return library;
}

} // namespace

extern "C" {

void koeglToolsDriverInit(EGLDisplay dpy) {
    const uint32_t *panel = get_panel_settings();
    const bool on_by_default = panel && (panel[kPanelProfilerWord] & kPanelProfilerDefault);
    char text[kTextRoom];
    property_get(kProperty, text, on_by_default ? "1" : "0");
    if (atoi(text) == 0)
        return;
    if (debugLogging())
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, "koeglToolsDriverInit", "PROFILER: Orvane profiling enabled\n");

    std::lock_guard<EGLiLeafMutex> lock(g_hookup_mutex);
    if (isCounted(dpy))
        return;
    CountedDisplay *entry = static_cast<CountedDisplay *>(os_malloc(sizeof(CountedDisplay)));
    if (!entry)
        return;
    if (g_koeglToolsRefCount != 0) {
        count(entry, dpy);
        return;
    }
    KoeglToolsEntry init = nullptr;
    void *library = loadLibrary(text, &init);
    if (!library) {
        os_free(entry);
        return;
    }
    // Published once the shims are in place, and before the profiler may
    // ask for them (it learns EGL's selector in koeglToolsInit).
    g_koeglToolsLib.store(library, std::memory_order_release);
    init(dpy);
    g_init_display = dpy;
    count(entry, dpy);
    if (debugLogging())
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, "koeglToolsDriverInit", "PROFILER: Loading koeglTools%s\n", "");
}

void koeglToolsDriverRelease(EGLDisplay dpy) {
    std::lock_guard<EGLiLeafMutex> lock(g_hookup_mutex);
    if (!uncount(dpy))
        return;
    if (--g_koeglToolsRefCount > 0)
        return;
    void *library = g_koeglToolsLib.exchange(nullptr, std::memory_order_acq_rel);
    if (!library)
        return;
    // The selector refuses the shim table from here on; the driver table
    // becomes active, also over the trace table.
    koeglToolsJumpTableSelectTarget(EGL_JT_TARGET_DRIVER);
    if (KoeglToolsEntry release = reinterpret_cast<KoeglToolsEntry>(os_lib_getaddr(library, "koeglToolsRelease")))
        release(g_init_display);
    g_init_display = EGL_NO_DISPLAY;
    egliClearJumpTable(&egl_jumptable_shim);
    if (g_kept_library)
        (void)os_lib_unmap(library);
    else
        g_kept_library = library; // the second mapping failed: this one stays
}

// The kept mapping stays; the child's next initialisation of a display maps
// the library again.
void egliForkResetProfiler(void) {
    g_hookup_mutex.reinit();
    g_counted = nullptr;
    g_koeglToolsRefCount = 0;
    g_init_display = EGL_NO_DISPLAY;
    g_koeglToolsLib.store(nullptr, std::memory_order_release);
}

} // extern "C"
