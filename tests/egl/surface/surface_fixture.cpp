/*
 * Implements the shared surface fixture and a recorder that listens in on a client-API table. The
 * recorder copies the real table, replaces eight slots with hooks and puts its copy into the
 * global state; the hooks find it through g_recorder, note their arguments and forward the call.
 * The fixture initialises a display, looks up the internal records and remembers the windows and
 * contexts it makes so that TearDown can free them. A test calls bind before leave, because leave
 * works from the thread's current objects and drops the references that bind took.
 */
#include "surface_fixture.h"

#include <new>

#include "egl_swap.h"
#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglsurftest {

// Packs the three indices into the one-based config number: colour 1, depth/stencil 2 and
// multisample 1 give 16 + 4 + 2 + 1 = 23. The depth/stencil index must stay in 0 to 3, or it would
// run into the next colour.
EGLConfig configOf(int color, int depth_stencil, int multisample) {
    return reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(multisample * 16 + color * 4 + depth_stencil + 1));
}

EGLint configIdOf(EGLConfig config) { return static_cast<EGLint>(reinterpret_cast<uintptr_t>(config)); }

size_t eglLines(int level, const char *function, const char *text) {
    return egltest::eglLogCount(level, function, text);
}

// ---- the recording table ----------------------------------------------------------------------

namespace {

// Table functions carry no user pointer, so the hooks reach their recorder through this global.
// That is why two recorders cannot be active together.
RecordingTable *g_recorder = nullptr;

// Forwards first, because the result is part of the record. The descriptors are therefore copied
// as they stand after the real call.
EGLint recordSetBuffers(void *gl_context, const EGLSurfaceDescriptor *draw, const EGLSurfaceDescriptor *read,
                        EGLint rotated_preserve) {
    EGLint result = g_recorder->real->oglSetBuffers(gl_context, draw, read, rotated_preserve);
    g_recorder->set_buffers.push_back({gl_context, *draw, *read, rotated_preserve, result});
    return result;
}

void recordWindowHint(void *gl_context, void *client_surface, EGLint hint, EGLint width, EGLint height,
                      EGLint rotated_preserve) {
    g_recorder->window_hints.push_back({client_surface, hint, width, height, rotated_preserve});
    g_recorder->real->oglSetWindowHint(gl_context, client_surface, hint, width, height, rotated_preserve);
}

// Records the pair before forwarding, while the client surface still exists; afterwards the stored
// pointer serves for comparison and must not be dereferenced.
void recordDestroyClientSurface(void *gl_context, void *client_surface) {
    g_recorder->destroyed_client_surfaces.push_back({gl_context, client_surface});
    g_recorder->real->oglDestroyClientSurface(gl_context, client_surface);
}

void *recordLockSurface(void *gl_context, void *client_surface, EGLint usage) {
    g_recorder->locked.push_back(client_surface);
    return g_recorder->real->oglLockSurface(gl_context, client_surface, usage);
}

void recordUnlockSurface(void *gl_context, void *client_surface) {
    g_recorder->unlocked.push_back(client_surface);
    g_recorder->real->oglUnlockSurface(gl_context, client_surface);
}

void recordReleaseSurfaceTexture(void *gl_context, uint32_t texture, EGLint level) {
    g_recorder->released_textures.push_back(texture);
    g_recorder->real->oglReleaseSurfaceTexture(gl_context, texture, level);
}

void recordGetActiveBuffer(void *gl_context, EGLint *index) {
    g_recorder->active_buffer_calls++;
    g_recorder->real->oglGetActiveBuffer(gl_context, index);
}

void recordSetActiveBufferAddress(void *gl_context, uint32_t gpu_address_low, void *host_address, uint32_t size) {
    g_recorder->active_addresses.push_back(gpu_address_low);
    g_recorder->real->oglSetActiveBufferAddress(gl_context, gpu_address_low, host_address, size);
}

// Picks the global slot that holds the table of a client version. Versions other than 1 and 3
// share the ES2 slot.
OGLClientAPIFunctions **tableField(EGLint client_version) {
    switch (client_version) {
    case 1:
        return &g_state.es1_table;
    case 3:
        return &g_state.es3_table;
    default:
        return &g_state.es2_table;
    }
}

} // namespace

RecordingTable::RecordingTable(EGLint client_version) {
    EXPECT_EQ(g_recorder, nullptr);
    // Fetching before the slot is touched makes sure there is a real table to copy and to put back
    // later.
    real = egliFetchVersionTable(&g_state, client_version);
    if (!real) {
        ADD_FAILURE() << "no table of version " << client_version;
        // Returning here leaves slot_ null, which tells the destructor that there is no table to
        // restore.
        return;
    }
    // Copying the whole table first lets the slots that are not hooked below go straight to the
    // real functions.
    table = *real;
    table.oglSetBuffers = recordSetBuffers;
    table.oglSetWindowHint = recordWindowHint;
    table.oglDestroyClientSurface = recordDestroyClientSurface;
    table.oglLockSurface = recordLockSurface;
    table.oglUnlockSurface = recordUnlockSurface;
    table.oglReleaseSurfaceTexture = recordReleaseSurfaceTexture;
    table.oglGetActiveBuffer = recordGetActiveBuffer;
    table.oglSetActiveBufferAddress = recordSetActiveBufferAddress;
    // Set before the table is published, since a hook dereferences g_recorder as soon as it is
    // called. The release store then makes the filled table visible to a thread that loads the
    // pointer with acquire order.
    g_recorder = this;
    slot_ = tableField(client_version);
    __atomic_store_n(slot_, &table, __ATOMIC_RELEASE);
}

RecordingTable::~RecordingTable() {
    // The slot points into this object, so the real table must be back before the object dies. It
    // also goes back before g_recorder is cleared, so that calls made through the slot afterwards
    // no longer enter a hook.
    if (slot_)
        __atomic_store_n(slot_, const_cast<OGLClientAPIFunctions *>(real), __ATOMIC_RELEASE);
    g_recorder = nullptr;
}

// ---- the fixture ------------------------------------------------------------------------------

void SurfaceTest::SetUp() {
    beforeInitialize();
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << egltest::logDump();
    state_ = &g_state;
    display_ = eglMapDisplay(dpy_, state_);
    ASSERT_NE(display_, nullptr);
    thread_ = eglGetCurrentThreadState();
    ASSERT_NE(thread_, nullptr);
}

void SurfaceTest::TearDown() {
    // A test may end in manual GPU mode with work still pending, so this comes before any step
    // below that might wait for the GPU.
    vrltest_gpu_set_manual(0);
    if (thread_) {
        // A test that ends while bound is unbound here, so the references from bind are dropped
        // before the display is terminated. The pointers are cleared afterwards even if leave
        // stopped early on a failed assertion.
        if (thread_->current_context && thread_->draw_surface)
            leave();
        thread_->current_context = nullptr;
        thread_->draw_surface = nullptr;
        thread_->read_surface = nullptr;
    }
    if (dpy_ != EGL_NO_DISPLAY)
        eglTerminate(dpy_);
    // context() allocated these records by hand, so they are taken apart by hand: the GL context
    // first, then the lock, and last the record that points to both.
    for (EGLContextRecord *context : contexts_) {
        eglDestroyClientApiContext(context, state_, 0);
        eglFreeMutex(context->lock);
        os_free(context);
    }
    for (ANativeWindow *w : windows_)
        stubwin_destroy(w);
}

// The lookup returns with the surface's lock held and referenced, and both are given up at once.
// The pointer is thus valid just as long as the surface itself lives; an unknown handle gives
// null.
EGLSurfaceRecord *SurfaceTest::record(EGLSurface surface, EGLDisplayRecord *on) {
    EGLSurfaceRecord *found = eglMapSurface(on ? on : display_, surface);
    if (found)
        (void)eglReleaseMutexRef(found->lock);
    return found;
}

ANativeWindow *SurfaceTest::window(int width, int height, int format, int buffers) {
    ANativeWindow *w = stubwin_create(width, height, format, buffers);
    EXPECT_NE(w, nullptr);
    if (w)
        windows_.push_back(w);
    return w;
}

EGLSurface SurfaceTest::pbuffer(EGLConfig config, EGLint width, EGLint height) {
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy_, config, attributes);
    EXPECT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError() << egltest::logDump();
    return surface;
}

EGLSurface SurfaceTest::windowSurface(EGLConfig config, ANativeWindow *native, const EGLint *attributes) {
    EGLSurface surface = eglCreateWindowSurface(dpy_, config, native, attributes);
    EXPECT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError() << egltest::logDump();
    return surface;
}

EGLDisplayRecord *SurfaceTest::secondDisplay() {
    EGLDisplay second = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(1));
    EXPECT_TRUE(eglInitialize(second, nullptr, nullptr));
    return eglMapDisplay(second, state_);
}

EGLContextRecord *SurfaceTest::context(EGLint client_version, EGLDisplayRecord *on) {
    // The memory comes from os_calloc with the object constructed in place, which pairs with the
    // os_free in TearDown.
    auto *record = new (os_calloc(1, sizeof(EGLContextRecord))) EGLContextRecord();
    eglInitRefCount(&record->ref);
    record->display = on ? on : display_;
    record->lock = new (os_calloc(1, sizeof(EGLMutexRef))) EGLMutexRef();
    eglInitRefCount(&record->lock->ref);
    EXPECT_TRUE(egliInitMutex(record->lock));
    void *gl = eglCreateClientApiContext(nullptr, EGL_OPENGL_ES_API, state_, client_version, record->display,
                                         egliGetContextKernelContextId(record), OGL_BACKEND_ARG_BASE, 0);
    EXPECT_NE(gl, nullptr) << egltest::logDump();
    eglAttachClientApiContext(record, gl, EGL_OPENGL_ES_API, client_version);
    contexts_.push_back(record);
    return record;
}

// Makes the context current in GL, hands it the surfaces, and then updates the records and the
// thread state. A failed assertion returns from this method alone, so the calling test carries on.
void SurfaceTest::bind(EGLContextRecord *context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read) {
    OGLClientAPIFunctions *table = eglGetoglFunctions(state_, context);
    ASSERT_NE(table, nullptr);
    void *gl = egliGetContextGLContext(context);
    table->oglSetContext(gl);
    ASSERT_EQ(eglGLUpdateSurfaces(gl, draw, read, thread_, table), 1) << egltest::logDump();
    // When draw and read are the same surface the loop visits it twice and takes two references.
    // leave releases draw and read separately, which balances them.
    for (EGLSurfaceRecord *surface : {draw, read}) {
        surface->bound_context = context;
        surface->last_context = context;
        eglAddRef(&surface->ref);
        surface->current_thread = egliGetCurrentThreadID();
    }
    table->oglMakeCurrent(gl, draw->client_surface);
    thread_->current_context = context;
    thread_->draw_surface = draw;
    thread_->read_surface = read;
    thread_->active_display = draw->display;
}

void SurfaceTest::leave() {
    EGLContextRecord *context = thread_->current_context;
    EGLSurfaceRecord *draw = thread_->draw_surface;
    EGLSurfaceRecord *read = thread_->read_surface;
    ASSERT_TRUE(context && draw && read);
    OGLClientAPIFunctions *table = eglGetoglFunctions(state_, context);
    void *gl = egliGetContextGLContext(context);
    table->oglFlush(gl);
    // The node goes into the draw surface's list, which owns it from then on. It stays readable
    // below, where its context and timestamp are recorded for the read surface too.
    auto *node = static_cast<EGLTimestampNode *>(os_calloc(1, sizeof(EGLTimestampNode)));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(table->oglGenerateFrameCompleteInterrupt(gl, &node->context_id, &node->timestamp), 0);
    draw->frame_timestamps = eglTimestampListAdd(draw->frame_timestamps, node);
    draw->timestamps_pending = 1;
    if (read != draw) {
        ASSERT_EQ(egliRecordSurfaceUse(read, node->context_id, node->timestamp), 1);
    }
    draw->current_thread = EGLThreadID{};
    read->current_thread = EGLThreadID{};
    table->oglSetContext(nullptr);

    EGLDisplayRecord *display = draw->display;
    // Locks are taken in the order context list, surface list, surface, and the two list locks are
    // released in reverse.
    egliGetMutex(egliGetDisplayContextListLock(display));
    egliGetMutex(egliGetDisplaySurfaceListLock(display));
    // The lock pointers are saved because the records may be dying once their references are
    // dropped. A shared surface leaves read_lock null, so its lock is not taken or released twice.
    EGLMutexRef *draw_lock = draw->lock;
    EGLMutexRef *read_lock = read != draw ? read->lock : nullptr;
    for (EGLMutexRef *lock : {draw_lock, read_lock}) {
        if (lock) {
            egliGetMutex(lock);
            // This extra reference keeps the lock object alive until it is released below, even if
            // the surface gives up its own.
            eglAddRef(&lock->ref);
        }
    }
    EGLSurfaceRecord *dying_draw = egliReleaseSurfaceRef(draw);
    EGLSurfaceRecord *dying_read = egliReleaseSurfaceRef(read);
    if (read_lock)
        (void)eglReleaseMutexRef(read_lock);
    (void)eglReleaseMutexRef(draw_lock);
    egliReleaseMutex(egliGetDisplaySurfaceListLock(display));
    egliReleaseMutex(egliGetDisplayContextListLock(display));
    // The thread lets go of its pointers before the frees are finished, so it never names a freed
    // surface.
    thread_->current_context = nullptr;
    thread_->draw_surface = nullptr;
    thread_->read_surface = nullptr;
    egliFinishSurfaceFree(dying_draw, state_);
    egliFinishSurfaceFree(dying_read, state_);
}

void SurfaceTest::clear(float red, float green, float blue, float alpha) {
    using ClearColorFn = void (*)(float, float, float, float);
    using ClearFn = void (*)(uint32_t);
    // The functions come by name from the ES2 library that the EGL state loaded, so they act on
    // the context bind made current there.
    auto clear_color = reinterpret_cast<ClearColorFn>(os_lib_getaddr(state_->es2_library, "glClearColor"));
    auto clear_buffers = reinterpret_cast<ClearFn>(os_lib_getaddr(state_->es2_library, "glClear"));
    ASSERT_TRUE(clear_color && clear_buffers);
    clear_color(red, green, blue, alpha);
    clear_buffers(0x4000); // GL_COLOR_BUFFER_BIT
}

} // namespace eglsurftest
