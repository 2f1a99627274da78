// What the client-API tests share: a started global state, a display record
// to create contexts for, and GL contexts attached to context records.
#ifndef ORVANE_TESTS_EGL_CLIENTAPI_TEST_SUPPORT_H
#define ORVANE_TESTS_EGL_CLIENTAPI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"

namespace eglapitest {

// The back-end argument EGL passes for the default priority.
constexpr uint32_t kBackendArg = OGL_BACKEND_ARG_BASE;

// Lines of the EGL tag, exactly this text, at this level (-1: any), from
// this function (null: any).
size_t eglLines(int level, const char *function, const char *text);
// Lines of the ES 2/3 library's tag whose text begins with `prefix`.
size_t es2LinesStartingWith(const char *function, const char *prefix);

// A context record with its client-API context, as eglCreateContext leaves
// it.
struct TestContext {
    EGLContextRecord record{};
    void *gl_context = nullptr;
};

// The global state started, with argument logging on; a display record
// (handle 1) that no display list holds.
class ClientApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a GL context of the version through EGL's table and attaches
    // it; null result when creation failed.
    std::unique_ptr<TestContext> create(EGLint client_version, EGLContextRecord *share = nullptr);
    void destroy(std::unique_ptr<TestContext> context);

    EGLGlobalState *state_ = nullptr;
    std::unique_ptr<EGLDisplayRecord> display_;
};

} // namespace eglapitest

#endif
