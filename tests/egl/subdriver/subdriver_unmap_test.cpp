// Unmapping a display's sub-driver when the loader refuses to unmap it: the
// display keeps the library and every slot the sub-driver filled, so none of
// them is lost while its code stays mapped, and a later unmap that succeeds
// releases it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "egl_display.h"
#include "egl_subdriver_ops.h"
#include "platform/os.h"
#include "platform/vrl_test.h"
#include "test_subdriver.h"

namespace {

TEST(SubDriverUnmap, FailedUnmapKeepsTheLibraryAndItsSlots) {
    EGLGlobalState *state = egliInitState();
    ASSERT_NE(state, nullptr);
    EGLDisplayRecord *display = eglMapDisplay(eglCreateDisplay(nullptr, state), state);
    ASSERT_NE(display, nullptr);
    setenv("EGL_SUBDRIVER", EGLTEST_PARTIAL_SUBDRIVER, 1);
    ASSERT_EQ(eglSubDriverMap(display), 1);
    unsetenv("EGL_SUBDRIVER");
    display->subdriver_ready = 1;
    EGLSubDriverBlock *block = &display->block;
    ASSERT_NE(block->library, nullptr);
    EGLSubDriverBlock mapped;
    memcpy(&mapped, block, sizeof mapped);

    vrltest_fail_nth(VRLTEST_OP_OS_LIB_UNMAP, 1);
    EXPECT_EQ(eglSubDriverUnmap(display), 0);
    EXPECT_TRUE(vrltest_fault_fired());
    EXPECT_NE(strstr(os_lib_error(), "unmapping failed"), nullptr) << os_lib_error();
    EXPECT_EQ(memcmp(&mapped, block, sizeof mapped), 0) << "the block changed";
    EXPECT_EQ(display->subdriver_ready, 1);
    // The sub-driver's own slot still runs its code.
    EXPECT_EQ(block->GetNumColorBuffers(block, nullptr), EGLTEST_PARTIAL_COLOR_BUFFERS);

    EXPECT_EQ(eglSubDriverUnmap(display), 1);
    EXPECT_EQ(block->library, nullptr);
    EXPECT_EQ(display->subdriver_ready, 0);
    EXPECT_EQ(block->GetNumColorBuffers(block, nullptr), 2); // EGL's default again
    EXPECT_EQ(vrltest_call_count(VRLTEST_OP_OS_LIB_UNMAP), 2u);
}

} // namespace
