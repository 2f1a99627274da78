/*
 * Builds and tears down the EGL state that each sync test runs on, and supplies the fences and
 * events the tests wait for. Setup leaves a context current on an 8 by 8 pbuffer, which the fence
 * and clear helpers rely on. Pending work is made by holding the GPU in manual mode, and teardown
 * undoes that. Most checks in the helpers are non-fatal, so a failure is recorded and the test
 * goes on.
 */
#include "sync_fixture.h"

#include <dirent.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "egl_test_log.h"
#include "egl_test_objects.h"
#include "platform/os.h"

namespace synctest {

namespace {

using ClearColorFn = void (*)(float, float, float, float);
using ClearFn = void (*)(uint32_t);
using FlushFn = void (*)(void);
constexpr uint32_t kColorBufferBit = 0x4000;

} // namespace

int openFds() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    // The name filter drops "." and "..". With descriptors 0, 1 and 2 open, the stream itself adds
    // a fourth entry, so count reaches 4 and 3 is returned.
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1; // the directory's own
}

TestFence::TestFence() {
    // The counter starts at 0, so the descriptor does not poll as readable until signal() writes
    // to it.
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    EXPECT_GE(fd, 0);
    signal_fd = dup(fd);
    EXPECT_GE(signal_fd, 0);
}

// Leaves fd alone: after an import its number may already be closed and reused for something else.
TestFence::~TestFence() {
    if (signal_fd >= 0)
        close(signal_fd);
}

// Both descriptors share one eventfd counter, so writing through the duplicate makes fd readable,
// and still works once fd itself is closed.
void TestFence::signal() const {
    uint64_t one = 1;
    EXPECT_EQ(write(signal_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

TestEvents::TestEvents() {
    EXPECT_EQ(vrl_library_open(0), 0);
    device_ = vrl_device_open(1, 0);
    EXPECT_NE(device_, nullptr);
    EXPECT_EQ(vrl_context_create(device_, 0, &ctx_), 0);
    void *library = os_lib_map("libOpenCL.so");
    EXPECT_NE(library, nullptr) << os_lib_error();
    create_ = reinterpret_cast<clstandin_event_create_fn *>(os_lib_getaddr(library, "clstandin_event_create"));
    release_ = reinterpret_cast<clstandin_event_release_fn *>(os_lib_getaddr(library, "clstandin_event_release"));
    EXPECT_NE(create_, nullptr);
    EXPECT_NE(release_, nullptr);
}

TestEvents::~TestEvents() {
    (void)vrl_context_destroy(device_, ctx_);
    (void)vrl_device_close(device_);
    (void)vrl_library_close();
}

clstandin_event_t TestEvents::pending() {
    vrl_job_t job{};
    uint32_t timestamp = 0;
    EXPECT_EQ(vrl_command_issue(device_, ctx_, &job, &timestamp), 0);
    // The timestamp is the one the issue call filled in for this job, which ties the event to it.
    return create_(device_, ctx_, timestamp);
}

clstandin_event_t TestEvents::complete() { return create_(device_, 0, 0xFFFFFFFFu); }

clstandin_event_t TestEvents::released() {
    clstandin_event_t event = complete();
    EXPECT_EQ(release_(event), CLSTANDIN_SUCCESS);
    return event;
}

void SyncTest::SetUp() {
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << egltest::logDump();
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint found = 0;
    ASSERT_TRUE(eglChooseConfig(dpy_, wanted, &config_, 1, &found));
    ASSERT_EQ(found, 1);
    // Both helpers use config_, so the config must be chosen first.
    context_ = makeContext(dpy_);
    surface_ = makePbuffer(dpy_);
    ASSERT_TRUE(eglMakeCurrent(dpy_, surface_, surface_, context_)) << egltest::logDump();
    ASSERT_EQ(eglGetError(), EGL_SUCCESS);
}

void SyncTest::TearDown() {
    // Manual mode may be left on by pendingFence(), so it is switched off before the displays are
    // terminated.
    vrltest_gpu_set_manual(0);
    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(dpy_);
    if (other_ != EGL_NO_DISPLAY)
        eglTerminate(other_);
    eglReleaseThread();
}

EGLContext SyncTest::makeContext(EGLDisplay dpy) { return egltest::makeEs2Context(dpy, config_); }

EGLSurface SyncTest::makePbuffer(EGLDisplay dpy) { return egltest::makePbuffer(dpy, config_, 8, 8); }

void SyncTest::bringUpSecond() {
    other_ = eglGetDisplay(handle<EGLNativeDisplayType>(1));
    ASSERT_NE(other_, EGL_NO_DISPLAY);
    ASSERT_NE(other_, dpy_);
    ASSERT_TRUE(eglInitialize(other_, nullptr, nullptr));
    other_context_ = makeContext(other_);
    other_surface_ = makePbuffer(other_);
    // Holds only while each context is the first on its display, so call this once, before making
    // others on the second display.
    ASSERT_EQ(other_context_, context_) << "the displays' first contexts have the same handle";
}

EGLSyncKHR SyncTest::fence() {
    EGLSyncKHR sync = eglCreateSyncKHR(dpy_, EGL_SYNC_FENCE_KHR, nullptr);
    EXPECT_NE(sync, EGL_NO_SYNC_KHR) << std::hex << eglGetError() << "\n" << egltest::logDump();
    return sync;
}

// Manual mode must come before the clear, or the work could retire before the test looks at the
// fence.
EGLSyncKHR SyncTest::pendingFence() {
    vrltest_gpu_set_manual(1);
    clear();
    return fence();
}

EGLint SyncTest::attrib(EGLSyncKHR sync, EGLint attribute, EGLDisplay dpy) {
    // A failed query leaves v untouched, so the caller sees -77 rather than a plausible attribute
    // value.
    EGLint v = -77;
    EXPECT_TRUE(eglGetSyncAttribKHR(dpy == EGL_NO_DISPLAY ? dpy_ : dpy, sync, attribute, &v))
        << std::hex << attribute << " " << eglGetError();
    return v;
}

namespace {

// The ES 2/3 library, mapped as EGL maps it (the same library).
void *glFunction(const char *name) {
    static void *const library = os_lib_map("/vendor/lib/egl/libGLESv2_orvane.so");
    return library ? os_lib_getaddr(library, name) : nullptr;
}

} // namespace

void SyncTest::clear() {
    // Looked up in the mapped GL library on the first call only, then reused by later tests in the
    // process.
    static const auto clear_color = reinterpret_cast<ClearColorFn>(glFunction("glClearColor"));
    static const auto clear_fn = reinterpret_cast<ClearFn>(glFunction("glClear"));
    ASSERT_NE(clear_color, nullptr);
    ASSERT_NE(clear_fn, nullptr);
    clear_color(1, 0, 0, 1);
    clear_fn(kColorBufferBit);
}

void SyncTest::flush() {
    static const auto flush_fn = reinterpret_cast<FlushFn>(glFunction("glFlush"));
    ASSERT_NE(flush_fn, nullptr);
    flush_fn();
}

} // namespace synctest
