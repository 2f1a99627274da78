// Helpers that the tests of the Android platform layer share: the buffer
// allocator module, a scoped buffer reference, and the simulated GPU with
// one kernel context in manual mode.
//
// Link the target orvane_android_test_fixture and include
// "platform_android/android_fixture.h".
#ifndef ORVANE_TESTS_PLATFORM_ANDROID_ANDROID_FIXTURE_H
#define ORVANE_TESTS_PLATFORM_ANDROID_ANDROID_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/android/gralloc.h"
#include "platform/android/native_buffer.h"
#include "platform/vrl.h"

namespace anwtest {

// The buffer-allocator module, looked up (a failed lookup is a test failure).
const anw_gralloc_module *gralloc();

// Owns a buffer reference for a test.
struct BufferRef {
    ANativeWindowBuffer *buffer;
    explicit BufferRef(ANativeWindowBuffer *b) : buffer(b) {}
    ~BufferRef() {
        if (buffer)
            anw_buffer_dec_ref(buffer);
    }
    BufferRef(const BufferRef &) = delete;
    BufferRef &operator=(const BufferRef &) = delete;
};

// The simulated GPU with one kernel context, in manual mode: nothing
// retires until the test steps it.
class ManualGpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fence of a job that has not run yet: it signals at the next step.
    int pendingFence();

    vrl_device_t *device = nullptr;
    uint32_t ctx = 0;
};

} // namespace anwtest

#endif
