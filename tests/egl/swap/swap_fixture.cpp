/*
 * Puts recording wrappers between EGL and the two things a swap calls, the GL library's function
 * table and the sub-driver's block, and builds a test fixture on top of them. Each wrapper notes
 * its arguments in the shared Spy under its mutex, then returns a scripted result if the test set
 * one, or forwards to the real function saved beforehand. SpyScope installs and removes the
 * wrappers. SwapTest holds a scope from the end of SetUp to the end of TearDown and adds helpers
 * for windows, contexts, frames and reading pixels back.
 */
#include "swap_fixture.h"

#include <unistd.h>

#include "egl_test_log.h"
#include "platform/vrl_test.h"

namespace eglswaptest {

// Copies the list into plain values, in list order, so a test can still compare them after the
// nodes themselves have been freed. A null head gives an empty vector.
std::vector<Node> nodesOf(const EGLTimestampNode *head) {
    std::vector<Node> nodes;
    for (const EGLTimestampNode *n = head; n; n = n->next)
        nodes.emplace_back(n->context_id, n->timestamp);
    return nodes;
}

namespace {

// The wrappers are plain function pointers with no argument for test state, so they reach it
// through these globals. That allows one SpyScope at a time; a null g_spy means none is installed.
Spy *g_spy = nullptr;
EGLSubDriverBlock *g_block = nullptr;
const OGLClientAPIFunctions *g_real_table = nullptr;
// A copy by value, taken before the live block is patched. The wrappers forward through it; going
// through the live block would make them call themselves.
EGLSubDriverBlock g_real_block{};

using Guard = std::lock_guard<std::mutex>;

// ---- the GL library ----

EGLint spySwapBuffer(void *gl_context, uint32_t flags, EGLint *next_index, EGLint *previous_hint) {
    {
        // The guard's scope ends before the call is forwarded. The mutex is not recursive, so a
        // real function that reached another wrapper while it was held would deadlock, and one
        // that waits for another thread could block that thread's wrappers.
        Guard guard(g_spy->mutex);
        g_spy->swap_flags.push_back(flags);
        // Lets a test plant a sub-driver error in the middle of a swap, whether the swap itself is
        // then scripted or real. The GL call carries no block, hence g_block.
        if (g_spy->error_word_at_swap)
            eglSubDriverSetError(g_block, *g_spy->error_word_at_swap);
        // Tests whether a result was set, not its value, so a scripted 0 is returned too. The
        // output arguments are then left untouched.
        if (g_spy->swap_result)
            return *g_spy->swap_result;
    }
    return g_real_table->oglSwapBuffer(gl_context, flags, next_index, previous_hint);
}

EGLint spyFrameInterrupt(void *gl_context, uint32_t *context_id, uint32_t *timestamp) {
    {
        Guard guard(g_spy->mutex);
        g_spy->frame_interrupts++;
        if (g_spy->interrupt_result)
            return *g_spy->interrupt_result;
    }
    return g_real_table->oglGenerateFrameCompleteInterrupt(gl_context, context_id, timestamp);
}

void spySetPreserveSwaps(void *gl_context, EGLint preserve) {
    {
        Guard guard(g_spy->mutex);
        g_spy->preserve_flags.push_back(preserve);
    }
    g_real_table->oglSetPreserveSwaps(gl_context, preserve);
}

void spySetWindowHint(void *gl_context, void *client_surface, EGLint hint, EGLint width, EGLint height,
                      EGLint rotated_preserve) {
    {
        Guard guard(g_spy->mutex);
        g_spy->window_hints.push_back({client_surface, hint, width, height, rotated_preserve});
    }
    g_real_table->oglSetWindowHint(gl_context, client_surface, hint, width, height, rotated_preserve);
}

EGLint spySetDamageRegion(void *gl_context, void *client_surface, const EGLint *rectangles, EGLint count) {
    {
        Guard guard(g_spy->mutex);
        std::vector<EGLint> copy;
        // Four integers a rectangle: a count of 2 copies 8. With a null pointer or a count of 0 or
        // less the copy stays empty, while the count is still recorded as it was passed.
        if (rectangles && count > 0)
            copy.assign(rectangles, rectangles + 4 * count);
        g_spy->damage.push_back({client_surface, copy, count});
        if (g_spy->damage_result)
            return *g_spy->damage_result;
    }
    return g_real_table->oglSetDamageRegion(gl_context, client_surface, rectangles, count);
}

void spyFinish() {
    {
        Guard guard(g_spy->mutex);
        g_spy->finishes++;
    }
    g_real_table->oglFinish();
}

// ---- the sub-driver ----

int spySwapBuffers(EGLSubDriverBlock *block, void *surface, EGLint index, EGLSubDriverWaitFunc wait, void *wait_state,
                   EGLTimestampNode *list) {
    // The nodes are copied here, while the list still belongs to the caller. The list pointer kept
    // beside them is good for comparing only, since the call may have freed what it points to.
    Spy::SubSwap record{surface, index, wait, wait_state, list, nodesOf(list), 0};
    std::optional<int> scripted;
    EGLint scripted_error = EGL_SUCCESS;
    {
        // Only the script is read under this lock. The swap is recorded under a second one after
        // the call, because its result is part of the record; swaps therefore lists calls in the
        // order they finished.
        Guard guard(g_spy->mutex);
        scripted = g_spy->subdriver_swap_result;
        scripted_error = g_spy->scripted_error;
    }
    if (scripted) {
        // Queues nothing; the list it was given is its own to free.
        eglTimestampListFree(list);
        // A scripted result other than 0 counts as success and clears the error; 0 sets the
        // scripted error, so the caller finds a matching pair of result and error word.
        eglSubDriverSetError(block, *scripted ? EGL_SUCCESS : scripted_error);
        record.result = *scripted;
    } else {
        // The list is the sub-driver's from here on: read before it is
        // handed on.
        record.result = g_real_block.SwapBuffers(block, surface, index, wait, wait_state, list);
    }
    Guard guard(g_spy->mutex);
    g_spy->swaps.push_back(record);
    return record.result;
}

int spySetSwapInterval(EGLSubDriverBlock *block, void *surface, EGLint interval) {
    {
        Guard guard(g_spy->mutex);
        g_spy->intervals.push_back(interval);
        if (g_spy->interval_result)
            return *g_spy->interval_result;
    }
    return g_real_block.SetSwapInterval(block, surface, interval);
}

int spySetSwapRectangle(EGLSubDriverBlock *block, void *surface, EGLint left, EGLint top, EGLint width,
                        EGLint height, EGLint one) {
    {
        Guard guard(g_spy->mutex);
        g_spy->rectangles.push_back({left, top, width, height, one});
        if (g_spy->rectangle_result) {
            eglSubDriverSetError(block, *g_spy->rectangle_result ? EGL_SUCCESS : g_spy->scripted_error);
            return *g_spy->rectangle_result;
        }
    }
    return g_real_block.SetSwapRectangle(block, surface, left, top, width, height, one);
}

int spySurfaceAttrib(EGLSubDriverBlock *block, void *surface, EGLint attribute, EGLint value) {
    {
        Guard guard(g_spy->mutex);
        g_spy->surface_attribs.emplace_back(attribute, value);
        if (g_spy->surface_attrib_result) {
            eglSubDriverSetError(block, *g_spy->surface_attrib_result ? EGL_SUCCESS : g_spy->scripted_error);
            return *g_spy->surface_attrib_result;
        }
    }
    return g_real_block.SurfaceAttrib(block, surface, attribute, value);
}

int spyGetTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint, EGLint *out_swapped) {
    {
        Guard guard(g_spy->mutex);
        if (g_spy->hint) {
            *out_hint = *g_spy->hint;
            // The swapped flag follows from the scripted hint: 4 and 7 set it, other values clear
            // it. Callers may pass null when they do not want it.
            if (out_swapped)
                *out_swapped = *g_spy->hint == 4 || *g_spy->hint == 7;
            return 1;
        }
    }
    return g_real_block.GetTransformHint(block, surface, out_hint, out_swapped);
}

int spyGetPrevTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint) {
    {
        Guard guard(g_spy->mutex);
        if (g_spy->previous_hint) {
            *out_hint = *g_spy->previous_hint;
            return 1;
        }
    }
    return g_real_block.GetPrevTransformHint(block, surface, out_hint);
}

int spyGetRotatedPreserve(EGLSubDriverBlock *block, void *surface, EGLint *out_flag, EGLint clear) {
    {
        Guard guard(g_spy->mutex);
        // A scripted flag ignores the clear argument, so it is reported again on each call until
        // the test changes it.
        if (g_spy->rotated) {
            *out_flag = *g_spy->rotated;
            return 1;
        }
    }
    return g_real_block.GetRotatedPreserve(block, surface, out_flag, clear);
}

int spyMatchNativePixmap(EGLSubDriverBlock *block, EGLNativePixmapType pixmap) {
    {
        Guard guard(g_spy->mutex);
        if (g_spy->match_pixmap)
            return *g_spy->match_pixmap;
    }
    return g_real_block.MatchNativePixmap(block, pixmap);
}

int spyPixmapConfigMatch(EGLSubDriverBlock *block, const EGLConfigDescriptor *config, EGLNativePixmapType pixmap) {
    {
        Guard guard(g_spy->mutex);
        if (g_spy->pixmap_config_match)
            return *g_spy->pixmap_config_match;
    }
    return g_real_block.PixmapConfigMatch(block, config, pixmap);
}

// Shared by both copy wrappers, whose records differ in the leading flag. It returns -1 when
// nothing is scripted, which tells them to forward, so a scripted result has to be 0 or more to
// take effect.
int scriptedCopy(EGLSubDriverBlock *block, const Spy::Copy &copy) {
    Guard guard(g_spy->mutex);
    g_spy->copies.push_back(copy);
    if (!g_spy->copy_result)
        return -1;
    eglSubDriverSetError(block, *g_spy->copy_result ? EGL_SUCCESS : g_spy->scripted_error);
    return *g_spy->copy_result;
}

int spyCopyBuffers(EGLSubDriverBlock *block, void *surface, EGLNativePixmapType pixmap) {
    const int r = scriptedCopy(block, {false, surface, 0, 0, 0, pixmap});
    return r >= 0 ? r : g_real_block.CopyBuffers(block, surface, pixmap);
}

int spyCopyPbufferToPixmap(EGLSubDriverBlock *block, void *buffer, EGLint width, EGLint height, EGLint stride,
                           EGLNativePixmapType pixmap) {
    const int r = scriptedCopy(block, {true, buffer, width, height, stride, pixmap});
    return r >= 0 ? r : g_real_block.CopyPbufferToPixmap(block, buffer, width, height, stride, pixmap);
}

// A reference to the slot itself, so that the constructor and destructor can swap the pointer in
// it atomically.
OGLClientAPIFunctions *&es2Table() { return g_state.es2_table; }

} // namespace

// Patches a private copy of the ES 2 table and points the global slot at it, but patches the
// sub-driver block in place, because callers pass that very block. The scope must outlive GL calls
// made through its table.
SpyScope::SpyScope(Spy *spy, EGLDisplayRecord *display) : display_(display) {
    EXPECT_EQ(g_spy, nullptr);
    // Fetched before anything is replaced. On failure g_spy stays null, and the destructor takes
    // that as nothing to undo.
    g_real_table = egliFetchVersionTable(&g_state, 2);
    if (!g_real_table) {
        ADD_FAILURE() << "no ES 2 table";
        return;
    }
    g_spy = spy;
    table_ = *g_real_table;
    table_.oglSwapBuffer = spySwapBuffer;
    table_.oglGenerateFrameCompleteInterrupt = spyFrameInterrupt;
    table_.oglSetPreserveSwaps = spySetPreserveSwaps;
    table_.oglSetWindowHint = spySetWindowHint;
    table_.oglSetDamageRegion = spySetDamageRegion;
    table_.oglFinish = spyFinish;
    // The release store comes after the entries are filled in, so a thread that loads the pointer
    // with acquire sees the finished table.
    __atomic_store_n(&es2Table(), &table_, __ATOMIC_RELEASE);

    g_real_block = display->block;
    EGLSubDriverBlock *block = &display->block;
    g_block = block;
    block->SwapBuffers = spySwapBuffers;
    block->SetSwapInterval = spySetSwapInterval;
    block->SetSwapRectangle = spySetSwapRectangle;
    block->SurfaceAttrib = spySurfaceAttrib;
    block->GetTransformHint = spyGetTransformHint;
    block->GetPrevTransformHint = spyGetPrevTransformHint;
    block->GetRotatedPreserve = spyGetRotatedPreserve;
    block->MatchNativePixmap = spyMatchNativePixmap;
    block->PixmapConfigMatch = spyPixmapConfigMatch;
    block->CopyBuffers = spyCopyBuffers;
    block->CopyPbufferToPixmap = spyCopyPbufferToPixmap;
}

SpyScope::~SpyScope() {
    // Null when the constructor gave up early: neither the table nor the block was changed then.
    if (!g_spy)
        return;
    __atomic_store_n(&es2Table(), const_cast<OGLClientAPIFunctions *>(g_real_table), __ATOMIC_RELEASE);
    EGLSubDriverBlock *block = &display_->block;
    // Only the replaced entries are put back. Copying the whole saved block over the live one
    // would also undo changes made to its other fields since the scope began.
    block->SwapBuffers = g_real_block.SwapBuffers;
    block->SetSwapInterval = g_real_block.SetSwapInterval;
    block->SetSwapRectangle = g_real_block.SetSwapRectangle;
    block->SurfaceAttrib = g_real_block.SurfaceAttrib;
    block->GetTransformHint = g_real_block.GetTransformHint;
    block->GetPrevTransformHint = g_real_block.GetPrevTransformHint;
    block->GetRotatedPreserve = g_real_block.GetRotatedPreserve;
    block->MatchNativePixmap = g_real_block.MatchNativePixmap;
    block->PixmapConfigMatch = g_real_block.PixmapConfigMatch;
    block->CopyBuffers = g_real_block.CopyBuffers;
    block->CopyPbufferToPixmap = g_real_block.CopyPbufferToPixmap;
    g_spy = nullptr;
}

// ---- the fixture ------------------------------------------------------------------------------

void SwapTest::SetUp() {
    SurfaceTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it is checked here before
    // display_ is used.
    if (HasFatalFailure())
        return;
    scope_.emplace(&spy_, display_);
}

void SwapTest::TearDown() {
    // Manual mode ends first: oglFinish below waits for queued GPU work, which nobody would step
    // any more.
    vrltest_gpu_set_manual(0);
    // The current context's work runs before its surfaces go.
    if (thread_ && thread_->current_context) {
        if (OGLClientAPIFunctions *table = eglGetoglFunctions(state_, thread_->current_context))
            table->oglFinish();
    }
    // Frames still queued go back to their windows before the surfaces go.
    for (auto &entry : natives_) {
        stubwin_frame f{};
        while (stubwin_acquire(entry.second, 0, &f) == 0) {
            if (f.fence_fd >= 0)
                close(f.fence_fd);
            stubwin_release(entry.second, f.buffer, -1);
        }
    }
    SurfaceTest::TearDown();
    // Removed last, so sub-driver calls made by the base teardown still go through the wrappers
    // and spy_.
    scope_.reset();
}

EGLSurface SwapTest::makeWindow(int width, int height, int buffers, const EGLint *attributes) {
    ANativeWindow *w = window(width, height, ANW_FORMAT_RGBA_8888, buffers);
    EGLSurface s = windowSurface(configOf(kRGBA8888), w, attributes);
    // Remembered so that native() can find the window and TearDown can drain its queue.
    natives_.emplace_back(s, w);
    return s;
}

ANativeWindow *SwapTest::native(EGLSurface surface) {
    for (auto &entry : natives_)
        if (entry.first == surface)
            return entry.second;
    return nullptr;
}

EGLContextRecord *SwapTest::makeContext() {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext handle = eglCreateContext(dpy_, configOf(kRGBA8888), EGL_NO_CONTEXT, attributes);
    EXPECT_NE(handle, EGL_NO_CONTEXT) << egltest::logDump();
    EGLContextRecord *c = eglMapContext(display_, handle);
    // Mapping leaves a reference on the record's lock, which is given back at once. The test gets
    // a bare pointer, usable only while the context exists.
    if (c)
        (void)eglReleaseMutexRef(c->lock);
    return c;
}

EGLContextRecord *SwapTest::makeCurrent(EGLSurface surface) {
    EGLContextRecord *c = makeContext();
    EGLSurfaceRecord *r = record(surface);
    EXPECT_NE(r, nullptr);
    if (c && r)
        bindWithSubDriver(c, r);
    return c;
}

// Pbuffers and pixmaps skip the sub-driver step and are bound on the EGL side alone.
void SwapTest::bindWithSubDriver(EGLContextRecord *context, EGLSurfaceRecord *surface) {
    bind(context, surface, surface);
    // As make-current does: the sub-driver's updater keeps the window's
    // buffers mapped while the surface is current.
    if (surface->kind == EGLI_SURFACE_KIND_WINDOW) {
        EGLSubDriverBlock *block = &surface->display->block;
        EXPECT_EQ(block->MakeCurrent(block, surface->subdriver_surface, surface->subdriver_surface,
                                     context->subdriver_context),
                  1);
    }
}

// Draws to whatever is current, so the surface has to be bound first, as makeCurrent does.
EGLBoolean SwapTest::frame(EGLSurface surface, float red, float green, float blue) {
    clear(red, green, blue, 1);
    return eglSwapBuffers(dpy_, surface);
}

// A timeout fails the test without stopping it, and the frame is returned regardless. The caller
// owns the frame's fence descriptor and has to give the buffer back.
stubwin_frame SwapTest::acquire(ANativeWindow *window, int timeout_ms) {
    stubwin_frame f{};
    EXPECT_EQ(stubwin_acquire(window, timeout_ms, &f), 0) << "no frame reached the consumer";
    return f;
}

// Reads the buffer's memory through its descriptor, starting at the handle's offset. Opaque red is
// stored as bytes FF 00 00 FF and reads as 0xFF0000FF on a little-endian machine. The GPU must
// have finished the frame, or older contents are read.
uint32_t SwapTest::firstPixel(const ANativeWindowBuffer *buffer) {
    uint32_t pixel = 0;
    EXPECT_EQ(pread(buffer->handle->fd, &pixel, sizeof(pixel), buffer->handle->offset),
              static_cast<ssize_t>(sizeof(pixel)));
    return pixel;
}

} // namespace eglswaptest
