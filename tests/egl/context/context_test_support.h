// What the context tests on the library's own objects share: an initialised
// display with the Android sub-driver, creation through the driver function,
// the record behind a handle, and recorders that stand in a client-API table
// slot or a sub-driver slot and pass the call on.
#ifndef ORVANE_TESTS_EGL_CONTEXT_TEST_SUPPORT_H
#define ORVANE_TESTS_EGL_CONTEXT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_surface.h"
#include "ogl_client_api.h"

namespace eglctxtest {

template <typename Handle> Handle handle(uintptr_t value) { return reinterpret_cast<Handle>(value); }

// The arguments of the last oglCreateContext that went through a recorder.
struct CreateCall {
    int calls = 0;
    void *share_gl_context = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLint context_id = 0;
    EGLint client_version = 0;
    vrl_device_t *device = nullptr;
    EGLint tls_key = 0;
    const EGLClientCallbacks *callbacks = nullptr;
    uint32_t *kernel_context_id = nullptr;
    uint32_t backend_arg = 0;
    uint32_t reset_flags = 0;
    void *result = nullptr;
};
extern CreateCall g_create_call;
extern int g_finish_calls;

// oglIsSurfaceTextureReleased and oglReleaseSurfaceTexture calls, in order.
struct TextureCall {
    bool release; // oglReleaseSurfaceTexture; else oglIsSurfaceTextureReleased
    void *gl_context;
    uint32_t texture;
    EGLint level;
};
extern std::vector<TextureCall> g_texture_calls;
extern EGLint g_texture_released; // what oglIsSurfaceTextureReleased answers

// Puts the recorders into the slots oglCreateContext, oglFinish,
// oglIsSurfaceTextureReleased and oglReleaseSurfaceTexture of a loaded table
// (the originals of the first two are still called).
void recordTable(OGLClientAPIFunctions *table);

// The sub-driver's CreateContext as a test wants it: its arguments are kept
// and it answers with `result`, writing `out_context` and, on failure,
// `error` into the block's error word.
struct SubDriverCreate {
    int calls = 0;
    EGLConfigDescriptor config = {};
    void *share_context = nullptr;
    const EGLint *attrib_list = nullptr;
    int result = 1;
    void *out_context = nullptr;
    EGLint error = EGL_SUCCESS;
    int destroy_calls = 0;
    std::vector<void *> destroyed;
};
extern SubDriverCreate g_subdriver;
void recordSubDriver(EGLSubDriverBlock *block);

// The default display, initialised (the GPU model is set before the first
// eglInitialize reads it).
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { bringUp(320); }
    void bringUp(uint32_t model);

    EGLContext create(EGLint version, EGLContext share = EGL_NO_CONTEXT, std::vector<EGLint> extra = {},
                      EGLConfig config = handle<EGLConfig>(1));
    // The record of a live handle, looked up and let go again.
    EGLContextRecord *record(EGLContext context);
    // Creates and destroys a context of each version, so that the tables and
    // libraries are loaded before a test measures the heap.
    void loadTables();
    EGLint contextCount();

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLDisplayRecord *display_ = nullptr;
};

} // namespace eglctxtest

#endif
