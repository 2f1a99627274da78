/*
 * Puts recording wrappers between the EGL library and the functions it calls in the client-API
 * tables and in a display's sub-driver block, and gives the tests a fixture that makes EGL
 * objects. A Recorder publishes patched table copies when it is constructed and patches a block
 * when told to watch its display. A recording wrapper then finds the live recorder through
 * g_recorder, adds an Event to its list under its mutex and calls the saved original, unless a
 * control forces the answer. The destructor puts the saved pointers back and joins the probe
 * threads, so the probed locks must be let go by then.
 */
#include "mc_support.h"

#include <chrono>
#include <memory>

#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglmctest {

// The wrappers are plain functions with no pointer of their own to a recorder, so they reach it
// here. They use it without a null check, so it has to be set for as long as any wrapper is
// installed.
Recorder *g_recorder = nullptr;

const char *name(Ev kind) {
    switch (kind) {
    case Ev::Flush: return "oglFlush";
    case Ev::FrameInterrupt: return "oglGenerateFrameCompleteInterrupt";
    case Ev::SetContext: return "oglSetContext";
    case Ev::SetBuffers: return "oglSetBuffers";
    case Ev::GLMakeCurrent: return "oglMakeCurrent";
    case Ev::SetPreserveSwaps: return "oglSetPreserveSwaps";
    case Ev::SetBlobFunc: return "oglSetBlobFunc";
    case Ev::Viewport: return "oglViewport";
    case Ev::Scissor: return "oglScissor";
    case Ev::GLDestroyContext: return "oglDestroyContext";
    case Ev::DestroyClientSurface: return "oglDestroyClientSurface";
    case Ev::SubMakeCurrent: return "MakeCurrent";
    case Ev::SubMakeUncurrent: return "MakeUncurrent";
    case Ev::SubDestroyContext: return "DestroyContext";
    }
    return "?";
}

// Fills held[0] for the context list and held[1] for the surface list. A lock that some other
// thread has counts as held too. A free lock costs about a millisecond, a held one at least 300.
void probeLists(EGLDisplayRecord *display, bool held[2]) {
    EGLMutexRef *locks[2] = {display->context_list_lock.load(), display->surface_list_lock.load()};
    for (int i = 0; i < 2; ++i) {
        // Shared with the helper because a helper stuck on a held lock outlives this call, and
        // with it the loop's locals.
        auto acquired = std::make_shared<std::atomic<bool>>(false);
        EGLMutexRef *lock = locks[i];
        std::thread probe([lock, acquired] {
            egliGetMutex(lock);
            acquired->store(true);
            egliReleaseMutex(lock);
        });
        for (int waited = 0; waited < 300 && !acquired->load(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held[i] = !acquired->load();
        // Joining here would deadlock when the caller itself holds the lock, so the thread is
        // handed to the recorder. This takes mutex_, so a wrapper has to probe before it notes its
        // event, not while holding that mutex.
        std::lock_guard<std::mutex> guard(g_recorder->mutex_);
        g_recorder->probes_.push_back(std::move(probe));
    }
}

namespace {

// ---- the client-API tables ---------------------------------------------------------------------

OGLClientAPIFunctions g_copies[4];
// Indexed by client version, 1 to 3, like the copies. Null means that no wrapper table was
// installed for that version.
const OGLClientAPIFunctions *g_real[4];
thread_local void *t_current[4]; // the GL context each library has current on this thread

// Gives the address of the global's table pointer, so that the caller can swap the table itself.
// Every version other than 1 and 2 lands on the ES 3 field.
OGLClientAPIFunctions **tableField(int version) {
    switch (version) {
    case 1:
        return &g_state.es1_table;
    case 2:
        return &g_state.es2_table;
    default:
        return &g_state.es3_table;
    }
}

// Fields not set here keep their defaults from Event, so a wrapper fills in just what its call
// carries.
Event event(Ev kind, int version, void *gl) {
    Event e;
    e.kind = kind;
    e.version = version;
    e.gl = gl;
    return e;
}

template <int V> void wFlush(void *gl) {
    g_recorder->note(event(Ev::Flush, V, gl));
    g_real[V]->oglFlush(gl);
}

// Noted after the call because the event carries its result. The id and timestamp are read only
// for a result of 0, forced or real, and both pointers must then be valid.
template <int V> EGLint wFrameInterrupt(void *gl, uint32_t *context_id, uint32_t *timestamp) {
    const int forced = g_recorder->frame_interrupt_result.load();
    const EGLint result =
        forced >= 0 ? forced : g_real[V]->oglGenerateFrameCompleteInterrupt(gl, context_id, timestamp);
    Event e = event(Ev::FrameInterrupt, V, gl);
    e.v[0] = result;
    if (result == 0) {
        e.v[1] = static_cast<EGLint>(*context_id);
        e.v[2] = static_cast<EGLint>(*timestamp);
    }
    g_recorder->note(e);
    return result;
}

template <int V> void wSetContext(void *gl) {
    t_current[V] = gl;
    g_recorder->note(event(Ev::SetContext, V, gl));
    g_real[V]->oglSetContext(gl);
}

template <int V>
EGLint wSetBuffers(void *gl, const EGLSurfaceDescriptor *draw, const EGLSurfaceDescriptor *read, EGLint rotated) {
    const int forced = g_recorder->set_buffers_result.load();
    // Here -1 is itself an answer, so the pass-on value is -2: with -2 the library is called, with
    // -1 or above it is skipped and that number is returned.
    const EGLint result = forced >= -1 ? forced : g_real[V]->oglSetBuffers(gl, draw, read, rotated);
    Event e = event(Ev::SetBuffers, V, gl);
    // The descriptors are copied whole, so the event stays readable after the caller's own are
    // gone. Neither pointer may be null.
    e.draw = *draw;
    e.read = *read;
    e.v[0] = result;
    g_recorder->note(e);
    return result;
}

template <int V> void wMakeCurrent(void *gl, void *draw_client_surface) {
    Event e = event(Ev::GLMakeCurrent, V, gl);
    e.a = draw_client_surface;
    g_recorder->note(e);
    g_real[V]->oglMakeCurrent(gl, draw_client_surface);
}

template <int V> void wSetPreserveSwaps(void *gl, EGLint preserve) {
    Event e = event(Ev::SetPreserveSwaps, V, gl);
    e.v[0] = preserve;
    g_recorder->note(e);
    g_real[V]->oglSetPreserveSwaps(gl, preserve);
}

template <int V> void wSetBlobFunc(void *gl, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get) {
    Event e = event(Ev::SetBlobFunc, V, gl);
    e.a = reinterpret_cast<void *>(set);
    e.b = reinterpret_cast<void *>(get);
    g_recorder->note(e);
    g_real[V]->oglSetBlobFunc(gl, set, get);
}

template <int V> void wViewport(EGLint x, EGLint y, EGLint width, EGLint height) {
    Event e = event(Ev::Viewport, V, nullptr);
    e.v[0] = x, e.v[1] = y, e.v[2] = width, e.v[3] = height;
    g_recorder->note(e);
    g_real[V]->oglViewport(x, y, width, height);
}

template <int V> void wScissor(EGLint x, EGLint y, EGLint width, EGLint height) {
    Event e = event(Ev::Scissor, V, nullptr);
    e.v[0] = x, e.v[1] = y, e.v[2] = width, e.v[3] = height;
    g_recorder->note(e);
    g_real[V]->oglScissor(x, y, width, height);
}

// Fills the lock flags, so it has to run before note(), which stores a copy of the event. With
// both displays set and all four locks held, this takes at least 1.2 seconds.
void probe(Event *e) {
    if (EGLDisplayRecord *display = g_recorder->probe_display.load())
        probeLists(display, e->lists_held);
    if (EGLDisplayRecord *display = g_recorder->probe_other.load())
        probeLists(display, e->other_held);
}

template <int V> void wDestroyContext(void *gl, EGLint flag) {
    Event e = event(Ev::GLDestroyContext, V, gl);
    // Taken before the entry is cleared below, and before the library destroys the context. Only
    // the calling thread's entry is compared, so a context current on another thread gives false.
    e.was_current = t_current[V] == gl;
    probe(&e);
    g_recorder->note(e);
    if (t_current[V] == gl)
        t_current[V] = nullptr;
    g_real[V]->oglDestroyContext(gl, flag);
}

template <int V> void wDestroyClientSurface(void *gl, void *client_surface) {
    Event e = event(Ev::DestroyClientSurface, V, gl);
    e.a = client_surface;
    probe(&e);
    g_recorder->note(e);
    g_real[V]->oglDestroyClientSurface(gl, client_surface);
}

// Replaces one version's table with a copy in which the watched entries lead to the wrappers; the
// other entries still go straight to the library.
template <int V> void installTable() {
    const OGLClientAPIFunctions *real = egliFetchVersionTable(&g_state, V);
    if (!real)
        return;
    // Set before the copy is published, because a wrapper calls through g_real[V] as soon as
    // another thread can see the table.
    g_real[V] = real;
    OGLClientAPIFunctions &copy = g_copies[V];
    copy = *real;
    copy.oglFlush = wFlush<V>;
    copy.oglGenerateFrameCompleteInterrupt = wFrameInterrupt<V>;
    copy.oglSetContext = wSetContext<V>;
    copy.oglSetBuffers = wSetBuffers<V>;
    copy.oglMakeCurrent = wMakeCurrent<V>;
    copy.oglSetPreserveSwaps = wSetPreserveSwaps<V>;
    copy.oglSetBlobFunc = wSetBlobFunc<V>;
    copy.oglViewport = wViewport<V>;
    copy.oglScissor = wScissor<V>;
    copy.oglDestroyContext = wDestroyContext<V>;
    copy.oglDestroyClientSurface = wDestroyClientSurface<V>;
    // The release order makes the filled copy visible before the pointer to it, for a reader that
    // loads the pointer with acquire.
    __atomic_store_n(tableField(V), &copy, __ATOMIC_RELEASE);
}

// No thread may still be inside a table wrapper here, since the pointers it calls through are
// cleared. Versions that were never installed are skipped.
void restoreTables() {
    for (int v = 1; v <= 3; ++v) {
        if (g_real[v])
            __atomic_store_n(tableField(v), const_cast<OGLClientAPIFunctions *>(g_real[v]), __ATOMIC_RELEASE);
        g_real[v] = nullptr;
    }
}

// ---- the sub-driver slots ------------------------------------------------------------------------

struct Watched {
    EGLSubDriverBlock *block;
    EGLSubDriverFn_MakeCurrent make_current;
    EGLSubDriverFn_MakeUncurrent make_uncurrent;
    EGLSubDriverFn_DestroyContext destroy_context;
    EGLSubDriverFn_GetTransformHint get_transform_hint;
    EGLSubDriverFn_GetPrevTransformHint get_prev_transform_hint;
    EGLSubDriverFn_ValidSurface valid_surface;
};
Watched g_watched[4];
int g_watched_count = 0;

// One set of wrappers serves all watched blocks, so the block argument picks the originals. An
// unknown block fails the test and gets entry 0, so that there is still a reference to return.
const Watched &watchedOf(EGLSubDriverBlock *block) {
    for (int i = 0; i < g_watched_count; ++i)
        if (g_watched[i].block == block)
            return g_watched[i];
    ADD_FAILURE() << "a sub-driver slot of an unwatched block";
    return g_watched[0];
}

// A forced answer of 0 or more keeps the call from the sub-driver, yet the event is noted with
// that answer. Version 0 marks the event as a sub-driver call.
int wSubMakeCurrent(EGLSubDriverBlock *block, void *draw, void *read, void *context) {
    const int forced = g_recorder->sub_make_current_result.load();
    const int result = forced >= 0 ? forced : watchedOf(block).make_current(block, draw, read, context);
    Event e = event(Ev::SubMakeCurrent, 0, context);
    e.block = block;
    e.a = draw;
    e.b = read;
    e.v[0] = result;
    g_recorder->note(e);
    return result;
}

void wSubMakeUncurrent(EGLSubDriverBlock *block, void *draw, void *read, void *context) {
    Event e = event(Ev::SubMakeUncurrent, 0, context);
    e.block = block;
    e.a = draw;
    e.b = read;
    g_recorder->note(e);
    watchedOf(block).make_uncurrent(block, draw, read, context);
}

int wSubDestroyContext(EGLSubDriverBlock *block, void *context) {
    Event e = event(Ev::SubDestroyContext, 0, context);
    e.block = block;
    // Probed before the original runs, so the flags show the locks as they were when the driver
    // made the call.
    probe(&e);
    g_recorder->note(e);
    return watchedOf(block).destroy_context(block, context);
}

// Adds no event, like the two wrappers below, so these queries don't show up in kinds() or
// count(). While scripted, it answers 1 and fills only the outputs that the caller asked for.
int wGetTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint, EGLint *out_swapped) {
    if (!g_recorder->script_hints.load())
        return watchedOf(block).get_transform_hint(block, surface, out_hint, out_swapped);
    if (out_hint)
        *out_hint = g_recorder->hint.load();
    if (out_swapped)
        *out_swapped = g_recorder->swapped.load();
    return 1;
}

int wGetPrevTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint) {
    if (!g_recorder->script_hints.load())
        return watchedOf(block).get_prev_transform_hint(block, surface, out_hint);
    if (out_hint)
        *out_hint = g_recorder->prev_hint.load();
    return 1;
}

int wValidSurface(EGLSubDriverBlock *block, void *surface) {
    const int forced = g_recorder->valid_surface_result.load();
    // Both 0 and 1 can be forced; the default of -1 asks the sub-driver.
    return forced >= 0 ? forced : watchedOf(block).valid_surface(block, surface);
}

} // namespace

Binding currentBinding() {
    return Binding{eglGetCurrentContext(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ)};
}

Recorder::Recorder() {
    EXPECT_EQ(g_recorder, nullptr);
    // Set before the tables are installed, because a wrapper may be called as soon as its table is
    // published.
    g_recorder = this;
    installTable<1>();
    installTable<2>();
    installTable<3>();
}

Recorder::~Recorder() {
    restoreTables();
    for (int i = 0; i < g_watched_count; ++i) {
        Watched &w = g_watched[i];
        w.block->MakeCurrent = w.make_current;
        w.block->MakeUncurrent = w.make_uncurrent;
        w.block->DestroyContext = w.destroy_context;
        w.block->GetTransformHint = w.get_transform_hint;
        w.block->GetPrevTransformHint = w.get_prev_transform_hint;
        w.block->ValidSurface = w.valid_surface;
    }
    g_watched_count = 0;
    // Each helper ends only once it has had its lock, so this blocks while a probed lock is still
    // held. Without the join, destroying a joinable std::thread would end the program.
    joinProbes();
    g_recorder = nullptr;
}

// The display's record has to outlive the recorder, whose destructor writes to the block. Watch a
// display once only: a second entry would save the wrappers as originals, and the destructor would
// put those back last.
void Recorder::watch(EGLDisplayRecord *display) {
    ASSERT_LT(g_watched_count, 4);
    EGLSubDriverBlock *block = &display->block;
    // The originals are saved before the slots change, so watchedOf() finds the block from the
    // first wrapped call on.
    g_watched[g_watched_count++] = Watched{block,
                                           block->MakeCurrent,
                                           block->MakeUncurrent,
                                           block->DestroyContext,
                                           block->GetTransformHint,
                                           block->GetPrevTransformHint,
                                           block->ValidSurface};
    block->MakeCurrent = wSubMakeCurrent;
    block->MakeUncurrent = wSubMakeUncurrent;
    block->DestroyContext = wSubDestroyContext;
    block->GetTransformHint = wGetTransformHint;
    block->GetPrevTransformHint = wGetPrevTransformHint;
    block->ValidSurface = wValidSurface;
}

void Recorder::note(const Event &e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(e);
}

std::vector<Event> Recorder::events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

void Recorder::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
}

// Works on the copy that events() returns, so the mutex is free while filtering. Repeats stay:
// Flush, SetContext, Flush with only {Flush} gives Flush, Flush.
std::vector<Ev> Recorder::kinds(std::vector<Ev> only) {
    std::vector<Ev> out;
    for (const Event &e : events()) {
        bool wanted = only.empty();
        for (Ev k : only)
            wanted = wanted || k == e.kind;
        if (wanted)
            out.push_back(e.kind);
    }
    return out;
}

size_t Recorder::count(Ev kind) {
    size_t n = 0;
    for (const Event &e : events())
        n += e.kind == kind;
    return n;
}

void Recorder::joinProbes() {
    // The list is taken out under the mutex and joined without it, so other threads can go on
    // noting calls while this waits. A second call finds the list empty.
    std::vector<std::thread> probes;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        probes.swap(probes_);
    }
    for (std::thread &t : probes)
        t.join();
}

// ---- the fixture ------------------------------------------------------------------------------

void MakeCurrentTest::SetUp() {
    dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << egltest::logDump();
    display_ = eglMapDisplay(dpy_, &g_state);
    ASSERT_NE(display_, nullptr);
    thread_ = eglGetCurrentThreadState();
    ASSERT_NE(thread_, nullptr);
    ASSERT_NE(egliFetchVersionTable(&g_state, 2), nullptr);
}

void MakeCurrentTest::TearDown() {
    // Ends any manual GPU stepping that a test turned on before objects are released and displays
    // terminated.
    vrltest_gpu_set_manual(0);
    (void)eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (EGLDisplay d : displays_)
        (void)eglTerminate(d);
    (void)eglTerminate(dpy_);
    // Windows go last, after the displays whose surfaces were made on them have been terminated.
    for (ANativeWindow *w : windows_)
        stubwin_destroy(w);
}

EGLContext MakeCurrentTest::context(EGLint version, uintptr_t config, EGLContext share, EGLDisplay on) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
    EGLContext made =
        eglCreateContext(on != EGL_NO_DISPLAY ? on : dpy_, handle<EGLConfig>(config), share, attributes);
    // The message, and with it eglGetError(), which resets the error, is evaluated only on
    // failure. The test goes on, so the caller may receive EGL_NO_CONTEXT.
    EXPECT_NE(made, EGL_NO_CONTEXT) << std::hex << eglGetError() << egltest::logDump();
    return made;
}

EGLSurface MakeCurrentTest::pbuffer(EGLint width, EGLint height, uintptr_t config, EGLDisplay on) {
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface made = eglCreatePbufferSurface(on != EGL_NO_DISPLAY ? on : dpy_, handle<EGLConfig>(config), attributes);
    EXPECT_NE(made, EGL_NO_SURFACE) << std::hex << eglGetError() << egltest::logDump();
    return made;
}

ANativeWindow *MakeCurrentTest::window(int width, int height) {
    ANativeWindow *w = stubwin_create(width, height, ANW_FORMAT_RGBA_8888, 3);
    EXPECT_NE(w, nullptr);
    if (w)
        windows_.push_back(w);
    return w;
}

EGLSurface MakeCurrentTest::windowSurface(ANativeWindow *native, uintptr_t config, const EGLint *attributes,
                                          EGLDisplay on) {
    EGLSurface made =
        eglCreateWindowSurface(on != EGL_NO_DISPLAY ? on : dpy_, handle<EGLConfig>(config), native, attributes);
    EXPECT_NE(made, EGL_NO_SURFACE) << std::hex << eglGetError() << egltest::logDump();
    return made;
}

EGLContextRecord *MakeCurrentTest::contextRecord(EGLContext context, EGLDisplay on) {
    EGLDisplayRecord *display = on != EGL_NO_DISPLAY ? eglMapDisplay(on, &g_state) : display_;
    EGLContextRecord *found = eglMapContext(display, context);
    // The lookup returns with the record's lock taken. It is let go here so that later EGL calls
    // on the object don't block, which leaves the pointer good only while the object lives.
    if (found)
        (void)eglReleaseMutexRef(found->lock);
    return found;
}

EGLSurfaceRecord *MakeCurrentTest::surfaceRecord(EGLSurface surface, EGLDisplay on) {
    EGLDisplayRecord *display = on != EGL_NO_DISPLAY ? eglMapDisplay(on, &g_state) : display_;
    EGLSurfaceRecord *found = eglMapSurface(display, surface);
    if (found)
        (void)eglReleaseMutexRef(found->lock);
    return found;
}

EGLDisplay MakeCurrentTest::secondDisplay() {
    EGLDisplay second = eglGetDisplay(handle<EGLNativeDisplayType>(1));
    EXPECT_TRUE(eglInitialize(second, nullptr, nullptr)) << egltest::logDump();
    // Remembered so that TearDown terminates it before the default display.
    displays_.push_back(second);
    return second;
}

void MakeCurrentTest::clear() {
    using ClearColorFn = void (*)(float, float, float, float);
    using ClearFn = void (*)(uint32_t);
    // Looked up by name in the ES 2 library, so these calls bypass the recorder's tables and add
    // no events of their own. A context has to be current for them to draw.
    auto clear_color = reinterpret_cast<ClearColorFn>(os_lib_getaddr(g_state.es2_library, "glClearColor"));
    auto clear_buffers = reinterpret_cast<ClearFn>(os_lib_getaddr(g_state.es2_library, "glClear"));
    ASSERT_TRUE(clear_color && clear_buffers);
    clear_color(1, 0, 0, 1);
    clear_buffers(0x4000); // GL_COLOR_BUFFER_BIT
}

} // namespace eglmctest
