// The OpenCL stand-in, mapped by its bare name the way EGL maps it: test
// events become kernel-interface sync objects that signal with their
// timestamps.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opencl_standin.h"
#include "platform/os.h"
#include "platform/vrl.h"
#include "platform/vrl_test.h"

namespace {

// Resolves the library's three entry points by name at run time and drives them against a device
// and context opened afresh for each test. An event is made from a context and a timestamp, then
// converted into a sync object, which is a separate handle that the caller destroys, and finally
// released. Teardown turns manual GPU stepping off first, then destroys the context before closing
// the device and the library.
class OpenCl : public ::testing::Test {
protected:
    void SetUp() override {
        vrltest_reset();
        ASSERT_EQ(vrl_library_open(0), 0);
        device_ = vrl_device_open(1, 0);
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(vrl_context_create(device_, 0, &ctx_), 0);
        void *h = os_lib_map("libOpenCL.so");
        ASSERT_NE(h, nullptr) << os_lib_error();
        get_ = reinterpret_cast<clGetSyncObjFromCLEventVRNX_fn *>(os_lib_getaddr(h, CLSTANDIN_SYNC_EXPORT_NAME));
        create_ = reinterpret_cast<clstandin_event_create_fn *>(os_lib_getaddr(h, "clstandin_event_create"));
        release_ = reinterpret_cast<clstandin_event_release_fn *>(os_lib_getaddr(h, "clstandin_event_release"));
        ASSERT_NE(get_, nullptr);
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(release_, nullptr);
    }
    void TearDown() override {
        vrltest_gpu_set_manual(0);
        vrl_context_destroy(device_, ctx_);
        vrl_device_close(device_);
        vrl_library_close();
    }
    vrl_device_t *device_ = nullptr;
    uint32_t ctx_ = 0;
    clGetSyncObjFromCLEventVRNX_fn *get_ = nullptr;
    clstandin_event_create_fn *create_ = nullptr;
    clstandin_event_release_fn *release_ = nullptr;
};

TEST_F(OpenCl, EventSyncSignalsWhenItsTimestampRetires) {
    vrltest_gpu_set_manual(1);
    vrl_job_t job{};
    uint32_t ts = 0;
    ASSERT_EQ(vrl_command_issue(device_, ctx_, &job, &ts), 0);
    clstandin_event_t event = create_(device_, ctx_, ts);
    ASSERT_NE(event, nullptr);
    EXPECT_LE(reinterpret_cast<uintptr_t>(event), 0xFFFFFFFFu); // fits a 32-bit attribute list
    vrl_syncobj_t *sync = nullptr;
    ASSERT_EQ(get_(event, &sync), CLSTANDIN_SUCCESS);
    ASSERT_NE(sync, nullptr);
    // A zero timeout makes the wait a poll. In manual mode the issued job has not retired yet, so
    // this must time out; the single step below retires it and the same poll then returns 0.
    EXPECT_EQ(vrl_syncobj_wait(sync, 0), VRL_ERR_TIMEOUT);
    EXPECT_EQ(vrltest_gpu_step(1), 1u);
    EXPECT_EQ(vrl_syncobj_wait(sync, 0), 0);
    vrl_syncobj_destroy(sync);
    EXPECT_EQ(release_(event), CLSTANDIN_SUCCESS);
}

TEST_F(OpenCl, RefusesWhatItCannotConvert) {
    clstandin_event_t event = create_(device_, ctx_, 0);
    vrl_syncobj_t *sync = nullptr;
    EXPECT_EQ(get_(event, nullptr), CLSTANDIN_INVALID_VALUE);
    EXPECT_EQ(get_(nullptr, &sync), CLSTANDIN_INVALID_EVENT);
    // Neither null nor a value that create_ returned, so the handle has to be refused by its
    // value.
    EXPECT_EQ(get_(reinterpret_cast<clstandin_event_t>(0x7777), &sync), CLSTANDIN_INVALID_EVENT);
    // The event is still valid here, so the refusal can come only from the failed sync object
    // creation. The null check below shows that a failed conversion leaves no pointer behind.
    vrltest_fail_nth(VRLTEST_OP_SYNCOBJ_CREATE, 1);
    EXPECT_EQ(get_(event, &sync), CLSTANDIN_OUT_OF_RESOURCES);
    EXPECT_EQ(sync, nullptr);
    EXPECT_EQ(release_(event), CLSTANDIN_SUCCESS);
    EXPECT_EQ(release_(event), CLSTANDIN_INVALID_EVENT);
    EXPECT_EQ(get_(event, &sync), CLSTANDIN_INVALID_EVENT); // never read after release
}

TEST_F(OpenCl, EventsFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The four threads share one device and context, but each uses its own event and sync
        // object, giving 4 x 50 = 200 overlapping create, convert and release rounds.
        threads.emplace_back([this] {
            for (int i = 0; i < 50; i++) {
                clstandin_event_t e = create_(device_, ctx_, 0);
                vrl_syncobj_t *sync = nullptr;
                EXPECT_EQ(get_(e, &sync), CLSTANDIN_SUCCESS);
                vrl_syncobj_destroy(sync);
                EXPECT_EQ(release_(e), CLSTANDIN_SUCCESS);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
}

} // namespace
