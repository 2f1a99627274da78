/*
 * Counts and captures the calls that the library makes through its client-API tables and
 * sub-driver block, and drives display and context setup for the tests. recordTable saves a
 * table's create and finish entries before swapping in the recorders, which call those saved
 * entries; the texture recorders and the sub-driver functions answer by themselves. What they see
 * goes into the g_ globals, which tests read back and also use to choose answers. The fixture
 * methods need bringUp to have succeeded, since they work on dpy_ and display_.
 */
#include "context_test_support.h"

#include "egl_subdriver_ops.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglctxtest {

CreateCall g_create_call;
int g_finish_calls = 0;
std::vector<TextureCall> g_texture_calls;
EGLint g_texture_released = 0;
SubDriverCreate g_subdriver;

namespace {

// One original per table: the ES 1.x library's slots are not the ES 2/3
// library's.
struct Originals {
    OGLClientAPIFunctions *table;
    OGLClientFn_oglCreateContext *create;
    OGLClientFn_oglFinish *finish;
};
Originals g_originals[3] = {};

// Looks up by table pointer, because a create call carries only a version. Versions that resolve
// to the same table share one entry; a version whose table was never recorded gives nullptr, and
// recordCreate then returns null.
Originals *originalsOf(EGLint client_version) {
    for (Originals &o : g_originals)
        if (o.table && o.table == eglGetoglFunctionsByVersion(client_version))
            return &o;
    return nullptr;
}

void *recordCreate(void *share_gl_context, EGLDisplay display, EGLint context_id, EGLint client_version,
                   vrl_device_t *device, EGLint ogl_tls_key, const EGLClientCallbacks *callbacks,
                   uint32_t *out_kernel_context_id, uint32_t backend_arg, uint32_t reset_flags) {
    // Arguments are stored before the call goes on, so they can be read even when creation fails.
    // Each call overwrites the last; only calls accumulates.
    CreateCall &c = g_create_call;
    c.calls += 1;
    c.share_gl_context = share_gl_context;
    c.display = display;
    c.context_id = context_id;
    c.client_version = client_version;
    c.device = device;
    c.tls_key = ogl_tls_key;
    c.callbacks = callbacks;
    c.kernel_context_id = out_kernel_context_id;
    c.backend_arg = backend_arg;
    c.reset_flags = reset_flags;
    Originals *o = originalsOf(client_version);
    c.result = o ? o->create(share_gl_context, display, context_id, client_version, device, ogl_tls_key, callbacks,
                             out_kernel_context_id, backend_arg, reset_flags)
                 : nullptr;
    return c.result;
}

void recordFinish() {
    g_finish_calls += 1;
    // Every table's oglFinish finishes the thread's current GL context; the
    // first recorded original stands for all.
    for (Originals &o : g_originals)
        if (o.finish) {
            o.finish();
            // Stopping here keeps one recorded finish to one real finish, however many tables are
            // recorded.
            return;
        }
}

EGLint recordIsReleased(void *gl_context, uint32_t texture) {
    g_texture_calls.push_back(TextureCall{false, gl_context, texture, 0});
    return g_texture_released;
}

void recordRelease(void *gl_context, uint32_t texture, EGLint level) {
    g_texture_calls.push_back(TextureCall{true, gl_context, texture, level});
}

int subDriverCreate(EGLSubDriverBlock *block, const EGLConfigDescriptor *config, void *share_context,
                    const EGLint *attrib_list, void **out_context) {
    SubDriverCreate &s = g_subdriver;
    s.calls += 1;
    // The descriptor is copied, but attrib_list is kept as a bare pointer and is readable only as
    // long as the caller's array lives.
    s.config = *config;
    s.share_context = share_context;
    s.attrib_list = attrib_list;
    eglSubDriverSetError(block, EGL_SUCCESS);
    *out_context = s.out_context;
    if (!s.result)
        eglSubDriverSetError(block, s.error);
    return s.result;
}

int subDriverDestroy(EGLSubDriverBlock *, void *context) {
    g_subdriver.destroy_calls += 1;
    g_subdriver.destroyed.push_back(context);
    return 1;
}

} // namespace

void recordTable(OGLClientAPIFunctions *table) {
    ASSERT_NE(table, nullptr);
    for (Originals &o : g_originals) {
        // A table recorded twice must keep its first entry: saving again would store recordCreate
        // as its own original, and it would call itself without end.
        if (o.table == table)
            return;
        if (!o.table) {
            o = Originals{table, table->oglCreateContext, table->oglFinish};
            table->oglCreateContext = recordCreate;
            table->oglFinish = recordFinish;
            table->oglIsSurfaceTextureReleased = recordIsReleased;
            table->oglReleaseSurfaceTexture = recordRelease;
            return;
        }
    }
}

void recordSubDriver(EGLSubDriverBlock *block) {
    block->CreateContext = subDriverCreate;
    block->DestroyContext = subDriverDestroy;
}

void ContextTest::bringUp(uint32_t model) {
    vrltest_set_gpu_model(model);
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << egltest::logDump();
    display_ = eglMapDisplay(dpy_, &g_state);
    ASSERT_NE(display_, nullptr);
}

// extra holds name and value pairs without a terminator: create(2, share, {A, B}) passes
// {EGL_CONTEXT_CLIENT_VERSION, 2, A, B, EGL_NONE}.
EGLContext ContextTest::create(EGLint version, EGLContext share, std::vector<EGLint> extra, EGLConfig config) {
    std::vector<EGLint> list = {EGL_CONTEXT_CLIENT_VERSION, version};
    list.insert(list.end(), extra.begin(), extra.end());
    list.push_back(EGL_NONE);
    return eglCreateContext(dpy_, config, share, list.data());
}

EGLContextRecord *ContextTest::record(EGLContext context) {
    EGLContextRecord *found = eglMapContext(display_, context);
    // A successful lookup comes back holding the record's lock. The pointer returned after this
    // release is good only until the context is destroyed.
    if (found)
        (void)eglReleaseMutexRef(found->lock);
    return found;
}

void ContextTest::loadTables() {
    for (EGLint version : {1, 2, 3}) {
        EGLContext context = create(version);
        ASSERT_NE(context, EGL_NO_CONTEXT) << egltest::logDump();
        ASSERT_TRUE(eglDestroyContext(dpy_, context));
    }
}

EGLint ContextTest::contextCount() {
    // Starting at -1 keeps a failed query that writes nothing from reading as zero contexts.
    EGLint n = -1;
    EXPECT_TRUE(eglGetContexts(dpy_, nullptr, 0, &n));
    return n;
}

} // namespace eglctxtest
