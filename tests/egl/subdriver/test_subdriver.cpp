// The test sub-drivers (see test_subdriver.h), one source built four ways:
// EGLTEST_SUBDRIVER_KIND 1 partial, 2 empty, 3 refusing, 4 no entry point.
#include "test_subdriver.h"

#include <stdlib.h>

#include <mutex>

#include "egl_subdriver.h"
#include "orvane_export.h"

#ifndef EGLTEST_SUBDRIVER_KIND
#error "EGLTEST_SUBDRIVER_KIND names the kind of test sub-driver"
#endif

#if EGLTEST_SUBDRIVER_KIND != 4

namespace {

// Displays initialised on different threads call in at once.
std::mutex g_mutex;
// Lives in the library, so the counts add up over several mappings while it stays loaded and start
// from zero when it is loaded afresh.
EgltestSubDriverRecord g_record = {};

#if EGLTEST_SUBDRIVER_KIND == 1
// The result was fixed when the entry point ran, so changing the environment variable between
// mapping and this call has no effect.
int initialize(EGLSubDriverBlock *block, EGLNativeDisplayType display, EGLint flag_a, EGLint flag_b) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_record.initialize_calls += 1;
    g_record.initialize_display = display;
    g_record.initialize_flag_a = flag_a;
    g_record.initialize_flag_b = flag_b;
    eglSubDriverSetError(block, EGL_SUCCESS);
    return g_record.initialize_result;
}

int destroySurface(EGLSubDriverBlock *, void *surface) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_record.destroy_surface_calls += 1;
    // Kept only for comparison and never followed, so a test may pass a pointer that leads
    // nowhere.
    g_record.last_destroyed_surface = surface;
    return 1;
}

int destroyContext(EGLSubDriverBlock *, void *context) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_record.destroy_context_calls += 1;
    g_record.last_destroyed_context = context;
    return 1;
}

int terminateDisplay(EGLSubDriverBlock *) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_record.terminate_display_calls += 1;
    return 1;
}

int extensionString(EGLSubDriverBlock *block, char *position, EGLint room) {
    static const char kNames[] = EGLTEST_PARTIAL_EXTENSIONS;
    eglSubDriverSetError(block, EGL_SUCCESS);
    // The text has 17 characters and needs 18 bytes with its terminator. A room of 17 fails with
    // nothing written.
    if (room < static_cast<EGLint>(sizeof kNames)) {
        eglSubDriverSetError(block, EGL_BAD_ALLOC);
        return 0;
    }
    for (size_t i = 0; i < sizeof kNames; ++i)
        position[i] = kNames[i];
    // The terminator is not counted, because the next text appended starts on top of it: a room of
    // 476 becomes 459.
    return room - static_cast<EGLint>(sizeof kNames - 1);
}

#endif

#if EGLTEST_SUBDRIVER_KIND == 1 || EGLTEST_SUBDRIVER_KIND == 3
int numColorBuffers(EGLSubDriverBlock *, void *) { return EGLTEST_PARTIAL_COLOR_BUFFERS; }
#endif

} // namespace

extern "C" {

// Hands out the live record without the lock, so read it once the calls that fill it have
// finished.
ORVANE_EXPORT EgltestSubDriverRecord *egltest_subdriver_record(void) { return &g_record; }

ORVANE_EXPORT int eglSubDriverMain(EGLSubDriverBlock *block) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_record.entry_calls += 1;
    if (!block)
        return 0;
    // The header is copied before anything below writes to the block, so the record shows what EGL
    // prepared.
    g_record.seen_version = block->version;
    g_record.seen_library = block->library;
    g_record.seen_reserved = block->reserved;
    g_record.seen_error = eglSubDriverGetError(block);
    g_record.seen_gpu_model = block->gpu_model;
    if (block->version != EGL_SUBDRIVER_VERSION_MAGIC)
        return 0;
#if EGLTEST_SUBDRIVER_KIND == 1
    // Read at each entry, so the variable must be set before the display is mapped.
    g_record.initialize_result = getenv("EGLTEST_INITIALIZE_FAILS") ? 0 : 1;
    block->Initialize = initialize;
    block->DestroySurface = destroySurface;
    block->DestroyContext = destroyContext;
    block->TerminateDisplay = terminateDisplay;
    block->GetExtensionString = extensionString;
    block->GetNumColorBuffers = numColorBuffers;
#elif EGLTEST_SUBDRIVER_KIND == 3
    // Stored before the refusal: EGL must not keep it once the library goes.
    block->GetNumColorBuffers = numColorBuffers;
    return 0;
#endif
    // Reached by the partial and empty kinds only; the refusing kind has already returned.
    block->reserved = 0;
    eglSubDriverSetError(block, EGL_SUCCESS);
    return 1;
}

} // extern "C"

#else

// Gives the library something to export, so it loads and only the search for eglSubDriverMain
// fails.
extern "C" ORVANE_EXPORT int egltest_no_entry_point(void) { return 0; }

#endif
