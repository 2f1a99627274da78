// The test sub-drivers: small window-system sub-driver libraries that EGL
// maps by EGL_SUBDRIVER from the root's "/vendor/lib/egltest/", and what
// they record for the tests that look them up by name.
//
//   partial_subdriver.so   fills the slots of EGLTEST_PARTIAL_SLOTS; the rest
//                          run EGL's defaults. Its Initialize fails while
//                          EGLTEST_INITIALIZE_FAILS is set.
//   empty_subdriver.so     accepts the block and fills no slot.
//   refusing_subdriver.so  stores a slot, then refuses the block.
//   noentry_subdriver.so   has no eglSubDriverMain.
#ifndef ORVANE_TESTS_EGL_SUBDRIVER_TEST_SUBDRIVER_H
#define ORVANE_TESTS_EGL_SUBDRIVER_TEST_SUBDRIVER_H

#include <stdint.h>

#include <EGL/egl.h>

#define EGLTEST_PARTIAL_SUBDRIVER "egltest/partial_subdriver.so"
#define EGLTEST_EMPTY_SUBDRIVER "egltest/empty_subdriver.so"
#define EGLTEST_REFUSING_SUBDRIVER "egltest/refusing_subdriver.so"
#define EGLTEST_NOENTRY_SUBDRIVER "egltest/noentry_subdriver.so"

// What GetNumColorBuffers of the partial sub-driver answers (the default: 2).
#define EGLTEST_PARTIAL_COLOR_BUFFERS 3
// What its GetExtensionString appends.
#define EGLTEST_PARTIAL_EXTENSIONS "EGL_TEST_partial "

// The slots the partial sub-driver fills (word numbers).
#define EGLTEST_PARTIAL_SLOTS                                                                                          \
    { 5, 9, 11, 35, 42, 43 }

struct EgltestSubDriverRecord {
    // The block's header as the entry point found it.
    uint32_t entry_calls;
    uint32_t seen_version;
    void *seen_library;
    uint32_t seen_reserved;
    int32_t seen_error;
    uint32_t seen_gpu_model;
    // Initialize: calls, its arguments, and the result it gives.
    uint32_t initialize_calls;
    EGLNativeDisplayType initialize_display;
    EGLint initialize_flag_a;
    EGLint initialize_flag_b;
    int initialize_result;
    // DestroySurface, DestroyContext and TerminateDisplay calls.
    uint32_t destroy_surface_calls;
    void *last_destroyed_surface;
    uint32_t destroy_context_calls;
    void *last_destroyed_context;
    uint32_t terminate_display_calls;
};

// Exported by every test sub-driver that has an entry point.
#define EGLTEST_RECORD_SYMBOL "egltest_subdriver_record"
typedef EgltestSubDriverRecord *(*EgltestRecordFn)(void);

#endif
