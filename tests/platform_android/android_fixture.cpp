/*
 * Set-up opens library, device and context in that order before switching the GPU to manual mode,
 * and teardown goes back in reverse, so the context is destroyed while its device is open.
 */
#include "platform_android/android_fixture.h"

#include "platform/vrl_test.h"

namespace anwtest {

const anw_gralloc_module *gralloc() {
    const anw_hw_module *module = nullptr;
    EXPECT_EQ(hw_get_module(ANW_GRALLOC_MODULE_ID, &module), 0);
    return anw_gralloc_from_module(module);
}

void ManualGpuTest::SetUp() {
    ASSERT_EQ(vrl_library_open(0), 0);
    device = vrl_device_open(1, 0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(vrl_context_create(device, 0, &ctx), 0);
    vrltest_gpu_set_manual(1);
}

void ManualGpuTest::TearDown() {
    vrltest_gpu_set_manual(0);
    // TearDown also runs after a failed assertion in SetUp, when device may still be null.
    if (device) {
        vrl_context_destroy(device, ctx);
        vrl_device_close(device);
    }
    vrl_library_close();
}

int ManualGpuTest::pendingFence() {
    vrl_job_t job{};
    uint32_t ts = 0;
    EXPECT_EQ(vrl_command_issue(device, ctx, &job, &ts), 0);
    int fd = -1;
    EXPECT_EQ(vrl_device_3d_add_fence_event(device, ctx, ts, &fd), 0);
    return fd;
}

} // namespace anwtest
