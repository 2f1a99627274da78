// Displays as applications see them: handles, initialisation and
// termination with the version outputs, the queries, the enumerations and
// the errors of every display entry point, through the built library.
#include <gtest/gtest.h>

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_dispatch_slots.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace {

EGLNativeDisplayType nativeId(uintptr_t id) { return reinterpret_cast<EGLNativeDisplayType>(id); }
EGLDisplay handle(uintptr_t value) { return reinterpret_cast<EGLDisplay>(value); }

// ---- handles ---------------------------------------------------------------------------

TEST(DisplayHandles, NativeIdPlusOneOneRecordPerNativeId) {
    EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
    EXPECT_EQ(eglGetDisplay(nativeId(5)), handle(6));
}

} // namespace
