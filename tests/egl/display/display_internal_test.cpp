// The internal operations of displays and object handles, on the library's
// own objects: the display list and its index, the surface and context
// lists, the lookups and the dimension table.
#include <gtest/gtest.h>

#include "egl_display.h"
#include "platform/vrl_test.h"

namespace {

TEST(DisplayList, CreateFindsTheRecordAgainAndMapSetsTheActiveDisplay) {
    EGLGlobalState *state = egliGetState();
    ASSERT_NE(state, nullptr);
    EGLDisplay dpy = eglCreateDisplay(nullptr, state);
    ASSERT_EQ(dpy, reinterpret_cast<EGLDisplay>(1));
    EGLDisplayRecord *record = eglMapDisplay(dpy, state);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(eglGetActiveDisplay(), record);
}

} // namespace
