/*
 * Counts captured log lines and gives each test a started global state, one display record and GL
 * contexts built on both. SetUp has to run before create, which reads state_ and display_. A
 * context goes from create to the test and back to destroy, which uses the same state_.
 */
#include "clientapi_test_support.h"

#include <string.h>

#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglapitest {

size_t eglLines(int level, const char *function, const char *text) {
    return egltest::eglLogCount(level, function, text);
}

size_t es2LinesStartingWith(const char *function, const char *prefix) {
    size_t found = 0;
    size_t count = vrltest_log_count();
    for (size_t i = 0; i < count; ++i) {
        vrltest_log_line line;
        if (vrltest_log_at(i, &line) == 0 && strcmp(line.tag, "Orvane-ES20") == 0 &&
            strcmp(line.function, function) == 0 && strncmp(line.text, prefix, strlen(prefix)) == 0)
            ++found;
    }
    return found;
}

void ClientApiTest::SetUp() {
    g_alogDebugMask = EGLI_DEBUG_ARGS;
    state_ = egliInitState();
    ASSERT_EQ(state_, &g_state);
    display_.reset(new EGLDisplayRecord());
    display_->handle = (decltype(display_->handle))(uintptr_t)1;
    // Cleared last, so that lines logged while the state starts do not enter a test's counts.
    vrltest_log_clear();
}

void ClientApiTest::TearDown() { g_alogDebugMask = 0; }

std::unique_ptr<TestContext> ClientApiTest::create(EGLint client_version, EGLContextRecord *share) {
    std::unique_ptr<TestContext> context(new TestContext());
    context->gl_context =
        eglCreateClientApiContext(share, EGL_OPENGL_ES_API, state_, client_version, display_.get(),
                                  egliGetContextKernelContextId(&context->record), kBackendArg, 0);
    // Attaching is skipped on failure, and the unique_ptr frees the record.
    if (!context->gl_context)
        return nullptr;
    eglAttachClientApiContext(&context->record, context->gl_context, EGL_OPENGL_ES_API, client_version);
    return context;
}

// Takes ownership: the record outlives the GL context's destruction and is freed on return. Null
// is accepted, so a failed create can be passed on.
void ClientApiTest::destroy(std::unique_ptr<TestContext> context) {
    if (context)
        eglDestroyClientApiContext(&context->record, state_, 0);
}

} // namespace eglapitest
