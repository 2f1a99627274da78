// Contexts on the library's own objects: what creation hands the client API
// and the sub-driver and keeps in the record, the sub-driver's refusal,
// config rules on renderable types the Android configs never have, share
// groups and their one lock record, destruction while referenced, the
// checked reference counts and context ids, the current objects and the
// waits on a thread state set as make-current leaves it, eglReleaseThread,
// eglGetContext and eglSetContext, the locking of the current objects before
// they are replaced (eglMapCtxMutex, eglMapSurfMutexs), destruction on a
// thread without a record and the fault sweep of a shared creation.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "context_test_support.h"
#include "egl_config.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "platform/vrl_test.h"

namespace eglctxtest {
namespace {

using egltest::logDump;

uintptr_t value(const void *h) { return reinterpret_cast<uintptr_t>(h); }

// Releases one reference of a context as make-current does when a binding
// ends: with the display's list locks, through a lookup. True when the
// record was freed.
bool releaseBinding(EGLDisplayRecord *display, EGLContext context) {
    EGLMutexRef *context_list = display->context_list_lock.load();
    EGLMutexRef *surface_list = display->surface_list_lock.load();
    egliGetMutex(context_list);
    egliGetMutex(surface_list);
    EGLContextRecord *found = eglMapContext(display, context);
    EXPECT_NE(found, nullptr);
    if (!found) {
        egliReleaseMutex(surface_list);
        egliReleaseMutex(context_list);
        return false;
    }
    EGLMutexRef *lock = found->lock;
    bool freed = eglContextReleaseRef(found, 1);
    (void)eglReleaseMutexRef(lock);
    egliReleaseMutex(surface_list);
    if (!freed)
        egliReleaseMutex(context_list);
    return freed;
}

// ---- what creation hands over and keeps ------------------------------------------------------

TEST_F(ContextTest, CreationHandsTheClientAPIItsFlagsAndKeepsTheAttributes) {
    loadTables();
    recordTable(g_state.es1_table);
    recordTable(g_state.es2_table);
    recordTable(g_state.es3_table);
    struct Case {
        const char *what;
        std::vector<EGLint> attributes;
        uint32_t backend_arg, reset_flags;
        EGLenum priority, strategy;
        uint32_t robust;
    };
    const EGLenum medium = EGL_CONTEXT_PRIORITY_MEDIUM_IMG, none = EGL_NO_RESET_NOTIFICATION_EXT,
                  lose = EGL_LOSE_CONTEXT_ON_RESET_EXT;
    const Case cases[] = {
        {"defaults", {}, 0x8800, 0, medium, none, 0},
        {"high",
         {EGL_CONTEXT_PRIORITY_LEVEL_IMG, EGL_CONTEXT_PRIORITY_HIGH_IMG},
         0x4800,
         0,
         EGL_CONTEXT_PRIORITY_HIGH_IMG,
         none,
         0},
        {"low",
         {EGL_CONTEXT_PRIORITY_LEVEL_IMG, EGL_CONTEXT_PRIORITY_LOW_IMG},
         0xC800,
         0,
         EGL_CONTEXT_PRIORITY_LOW_IMG,
         none,
         0},
        {"lose on reset", {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, lose}, 0x8800, 1, medium, lose, 0},
        {"robust", {EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 1}, 0x8800, 2, medium, none, 1},
        {"lose on reset, robust",
         {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, lose, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 1},
         0x8800,
         3,
         medium,
         lose,
         1},
    };
    for (EGLint version : {1, 2, 3}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "version " << version << ", " << c.what);
            const uint32_t next_id = display_->context_counter + 1;
            g_create_call = CreateCall{};
            EGLContext context = create(version, EGL_NO_CONTEXT, c.attributes);
            ASSERT_NE(context, EGL_NO_CONTEXT) << logDump();
            EGLContextRecord *r = record(context);
            ASSERT_NE(r, nullptr);
            const CreateCall &call = g_create_call;
            EXPECT_EQ(call.calls, 1);
            EXPECT_EQ(call.share_gl_context, nullptr);
            EXPECT_EQ(call.display, dpy_);
            EXPECT_EQ(call.context_id, static_cast<EGLint>(next_id));
            EXPECT_EQ(call.client_version, version);
            EXPECT_EQ(call.device, g_state.device1);
            EXPECT_EQ(call.tls_key, g_state.ogl_tls_key);
            EXPECT_EQ(call.callbacks, &g_state.callbacks);
            EXPECT_EQ(call.kernel_context_id, &r->kernel_context_id);
            EXPECT_EQ(call.backend_arg, c.backend_arg);
            EXPECT_EQ(call.reset_flags, c.reset_flags);
            // The record.
            EXPECT_EQ(value(context), next_id);
            EXPECT_EQ(r->id, next_id);
            EXPECT_EQ(r->display, display_);
            EXPECT_EQ(r->gl_context, call.result);
            EXPECT_NE(r->gl_context, nullptr);
            EXPECT_EQ(r->vg_context, nullptr);
            EXPECT_EQ(r->config_id, 1);
            EXPECT_EQ(r->client_version, version);
            EXPECT_EQ(r->priority, c.priority);
            EXPECT_EQ(r->reset_notification_strategy, c.strategy);
            EXPECT_EQ(r->robust_access, c.robust);
            EXPECT_NE(r->kernel_context_id, 0u);
            EXPECT_EQ(r->shared, 0u);
            EXPECT_EQ(r->viewport_initialised, 0u);
            EXPECT_EQ(r->current_thread.serial, 0u);
            EXPECT_EQ(r->window_bound, 0u);
            EXPECT_EQ(r->window_changed, 0u);
            EXPECT_EQ(r->subdriver_context, nullptr) << "EGL's default CreateContext writes null";
            EXPECT_EQ(r->ref.count.load(), 0);
            EXPECT_EQ(r->ref.destroy_pending.load(), 0);
            ASSERT_NE(r->lock, nullptr);
            EXPECT_EQ(r->lock->ref.count.load(), 0);
            EXPECT_TRUE(eglDestroyContext(dpy_, context));
        }
    }
}

TEST_F(ContextTest, TheSubDriverGetsTheConfigTheSharesContextAndTheList) {
    recordSubDriver(&display_->block);
    const EGLint list[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    g_subdriver.out_context = handle<void *>(0xA1);
    EGLContext first = eglCreateContext(dpy_, nullptr, EGL_NO_CONTEXT, list);
    ASSERT_NE(first, EGL_NO_CONTEXT);
    const EGLConfigDescriptor zero = {};
    EXPECT_EQ(g_subdriver.calls, 1);
    EXPECT_EQ(memcmp(&g_subdriver.config, &zero, sizeof zero), 0) << "no config: a zero descriptor";
    EXPECT_EQ(g_subdriver.share_context, nullptr);
    EXPECT_EQ(g_subdriver.attrib_list, list);
    EXPECT_EQ(record(first)->subdriver_context, handle<void *>(0xA1));

    g_subdriver.out_context = handle<void *>(0xB2);
    EGLContext second = eglCreateContext(dpy_, handle<EGLConfig>(3), first, list);
    ASSERT_NE(second, EGL_NO_CONTEXT);
    EGLConfigDescriptor expected;
    egliConfigFill(display_, &expected, 3, &g_state);
    EXPECT_EQ(memcmp(&g_subdriver.config, &expected, sizeof expected), 0);
    EXPECT_EQ(g_subdriver.share_context, handle<void *>(0xA1)) << "the share's sub-driver context";
    EXPECT_EQ(record(second)->subdriver_context, handle<void *>(0xB2));

    EXPECT_TRUE(eglDestroyContext(dpy_, second));
    EXPECT_TRUE(eglDestroyContext(dpy_, first));
    EXPECT_EQ(g_subdriver.destroyed, (std::vector<void *>{handle<void *>(0xB2), handle<void *>(0xA1)}));
}

// A sub-driver that refuses the context fails the creation: no handle, and
// nothing of what was made before the slot stays (the GL context, the lock
// record, the share's lock reference and shared flag, the id).
TEST_F(ContextTest, TheSubDriversRefusalFailsTheCreationAndLeavesNothing) {
    loadTables();
    recordSubDriver(&display_->block);
    struct Case {
        EGLint word;     // the block's error word after the failure
        EGLint recorded; // what the thread is told
        bool shared;
    };
    const Case cases[] = {
        {EGL_BAD_MATCH, EGL_BAD_MATCH, false},  {EGL_BAD_MATCH, EGL_BAD_MATCH, true},
        {EGL_BAD_CONFIG, EGL_BAD_CONFIG, true}, {EGL_SUCCESS, EGL_BAD_ALLOC, false},
        {EGL_SUCCESS, EGL_BAD_ALLOC, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << c.word << (c.shared ? ", shared" : ""));
        g_subdriver.result = 1;
        EGLContext owner = create(2);
        ASSERT_NE(owner, EGL_NO_CONTEXT);
        EGLContextRecord *owner_record = record(owner);
        const int64_t heap = vrltest_os_heap_live();
        const uint32_t counter = display_->context_counter;
        const int calls = g_subdriver.calls;

        g_subdriver.result = 0;
        g_subdriver.error = c.word;
        EXPECT_EQ(create(2, c.shared ? owner : EGL_NO_CONTEXT), EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetError(), c.recorded);
        EXPECT_EQ(g_subdriver.calls, calls + 1);
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "the GL context and the lock record are gone";
        EXPECT_EQ(contextCount(), 1);
        EXPECT_EQ(display_->context_counter, counter);
        EXPECT_EQ(owner_record->lock->ref.count.load(), 0);
        EXPECT_EQ(owner_record->shared, 0u);
        EXPECT_EQ(g_subdriver.destroy_calls, 0) << "no sub-driver context was made";

        g_subdriver.result = 1;
        EGLContext next = create(2, c.shared ? owner : EGL_NO_CONTEXT);
        EXPECT_EQ(value(next), counter + 1);
        EXPECT_TRUE(eglDestroyContext(dpy_, next));
        EXPECT_TRUE(eglDestroyContext(dpy_, owner));
        g_subdriver.destroy_calls = 0;
    }
}

// The Android configs all carry OpenGL ES 1, 2 and 3; a config that lacks
// the requested API is made by the sub-driver's config fix-up here.
EGLSubDriverFn_FixupConfig g_fixup = nullptr;
EGLint g_renderable = 0;
int fixupRenderable(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    int supported = g_fixup(block, id, descriptor);
    if (id == 2)
        descriptor->words[EGL_CFG_RENDERABLE_TYPE] = g_renderable;
    return supported;
}

TEST_F(ContextTest, AConfigWithoutTheRequestedAPIIsBadConfig) {
    g_fixup = display_->block.FixupConfig;
    display_->block.FixupConfig = fixupRenderable;
    struct Case {
        EGLint renderable, version, error;
    };
    const Case cases[] = {
        {EGL_OPENGL_ES_BIT, 1, EGL_SUCCESS},         {EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT_KHR, 1, EGL_BAD_CONFIG},
        {EGL_OPENGL_ES2_BIT, 2, EGL_SUCCESS},        {EGL_OPENGL_ES_BIT, 2, EGL_BAD_CONFIG},
        {EGL_OPENGL_ES3_BIT_KHR, 2, EGL_BAD_CONFIG}, {EGL_OPENGL_ES2_BIT, 3, EGL_SUCCESS},
        {EGL_OPENGL_ES3_BIT_KHR, 3, EGL_SUCCESS},    {EGL_OPENGL_ES_BIT, 3, EGL_BAD_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "renderable 0x" << std::hex << c.renderable << ", version " << c.version);
        g_renderable = c.renderable;
        EGLContext context = create(c.version, EGL_NO_CONTEXT, {}, handle<EGLConfig>(2));
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(context != EGL_NO_CONTEXT, c.error == EGL_SUCCESS);
        if (context != EGL_NO_CONTEXT) {
            EXPECT_TRUE(eglDestroyContext(dpy_, context));
        }
    }
    display_->block.FixupConfig = g_fixup;
}

// ---- share groups ------------------------------------------------------------------------------

TEST_F(ContextTest, AShareGroupHasOneLockRecordWhateverOrderItsMembersGo) {
    loadTables();
    recordTable(g_state.es2_table);
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
    for (const auto &order : orders) {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
        const int64_t heap = vrltest_os_heap_live();
        EGLContext a = create(2);
        EGLContext b = create(2, a);
        g_create_call = CreateCall{};
        EGLContext c = create(2, b); // through a member
        ASSERT_NE(c, EGL_NO_CONTEXT);
        EGLContextRecord *ra = record(a), *rb = record(b), *rc = record(c);
        EXPECT_EQ(g_create_call.share_gl_context, rb->gl_context);
        EXPECT_EQ(ra->lock, rb->lock);
        EXPECT_EQ(rb->lock, rc->lock);
        EXPECT_EQ(ra->lock->ref.count.load(), 2) << "one reference per further member";
        EXPECT_EQ(ra->shared, 1u);
        EXPECT_EQ(rb->shared, 1u);
        EXPECT_EQ(rc->shared, 1u);
        EGLMutexRef *lock = ra->lock;
        const EGLContext members[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(eglDestroyContext(dpy_, members[order[i]]));
            if (i < 2) {
                EXPECT_EQ(lock->ref.count.load(), 1 - i);
                EXPECT_EQ(lock->ref.destroy_pending.load(), 0);
            }
        }
        EXPECT_EQ(contextCount(), 0);
        EXPECT_EQ(vrltest_os_heap_live(), heap) << "the lock record went with the last member";
    }
}

// ---- destruction while referenced --------------------------------------------------------------

TEST_F(ContextTest, ADestroyedContextStaysUntilItsLastReferenceGoes) {
    loadTables();
    recordSubDriver(&display_->block);
    const int64_t heap = vrltest_os_heap_live();
    EGLContext context = create(2);
    EGLContextRecord *r = record(context);
    ASSERT_TRUE(egliContextAddRef(r)); // two bindings
    ASSERT_TRUE(egliContextAddRef(r));
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
    EXPECT_EQ(r->ref.destroy_pending.load(), 1);
    // Still usable by its handle.
    EGLint version = 0;
    EXPECT_TRUE(eglQueryContext(dpy_, context, EGL_CONTEXT_CLIENT_VERSION, &version));
    EXPECT_EQ(version, 2);
    EXPECT_TRUE(eglDestroyContext(dpy_, context)) << "a second destroy finds it too";
    EXPECT_EQ(contextCount(), 1);
    EXPECT_EQ(g_subdriver.destroy_calls, 0);

    EXPECT_FALSE(releaseBinding(display_, context));
    EXPECT_EQ(contextCount(), 1);
    EXPECT_TRUE(releaseBinding(display_, context));
    EXPECT_EQ(contextCount(), 0);
    EXPECT_FALSE(eglQueryContext(dpy_, context, EGL_CONTEXT_CLIENT_VERSION, &version));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
    EXPECT_EQ(vrltest_os_heap_live(), heap) << "record, GL context and lock record are freed";
}

// A release that does not end the last reference, or of a context nobody
// destroyed, frees nothing and leaves the list lock to the caller.
TEST_F(ContextTest, ReleaseRefFreesOnlyTheLastReferenceOfADestroyedContext) {
    EGLContext context = create(2);
    EGLContextRecord *r = record(context);
    ASSERT_TRUE(egliContextAddRef(r));
    EXPECT_FALSE(releaseBinding(display_, context)) << "not destroyed: it stays";
    EXPECT_EQ(r->ref.count.load(), 0);
    EXPECT_EQ(contextCount(), 1);
    EXPECT_FALSE(eglContextReleaseRef(nullptr, 1));
    EGLContextRecord unlisted{};
    eglInitRefCount(&unlisted.ref);
    EXPECT_FALSE(eglContextReleaseRef(&unlisted, 1)) << "in no display's list";
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
    EXPECT_EQ(contextCount(), 0);
}

// ---- what the surfaces keep of a freed context -------------------------------------------------

EGLSurfaceRecord *pbuffer(EGLDisplayRecord *display, EGLDisplay dpy) {
    const EGLint attributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy, handle<EGLConfig>(1), attributes);
    EXPECT_NE(surface, EGL_NO_SURFACE) << egltest::logDump();
    EGLSurfaceRecord *found = eglMapSurface(display, surface);
    if (found)
        (void)eglReleaseMutexRef(found->lock);
    return found;
}

// A freed context gives back the textures of the pbuffers bound to it and
// is forgotten where surfaces name it. A pbuffer bound as a texture of
// another context keeps that binding, so the other context can still
// release it; every surface's bound context is cleared, a last context only
// where it was the freed one.
TEST_F(ContextTest, AFreedContextIsForgottenOnlyWhereItIsNamed) {
    loadTables();
    recordTable(g_state.es2_table);
    EGLContext a = create(2), b = create(2);
    EGLContextRecord *ra = record(a), *rb = record(b);
    void *gl_a = ra->gl_context, *gl_b = rb->gl_context;
    EGLSurfaceRecord *sa = pbuffer(display_, dpy_);
    EGLSurfaceRecord *sb = pbuffer(display_, dpy_);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    sa->mipmap_level = 2;
    egliSetSurfaceTexture(sa, ra, 5);
    egliSetSurfaceTexture(sb, rb, 6);
    sa->bound_context = sa->last_context = ra;
    sb->bound_context = sb->last_context = rb;
    g_texture_calls.clear();

    ASSERT_TRUE(eglDestroyContext(dpy_, a));
    ASSERT_EQ(g_texture_calls.size(), 2u);
    EXPECT_FALSE(g_texture_calls[0].release);
    EXPECT_EQ(g_texture_calls[0].gl_context, gl_a);
    EXPECT_EQ(g_texture_calls[0].texture, 5u);
    EXPECT_TRUE(g_texture_calls[1].release);
    EXPECT_EQ(g_texture_calls[1].gl_context, gl_a);
    EXPECT_EQ(g_texture_calls[1].texture, 5u);
    EXPECT_EQ(g_texture_calls[1].level, 2);
    egliLockTextureBindings();
    EXPECT_EQ(sa->texture_context, nullptr);
    EXPECT_EQ(sa->texture_name, 0u);
    EXPECT_EQ(sb->texture_context, rb) << "another context's binding stays";
    EXPECT_EQ(sb->texture_name, 6u);
    egliUnlockTextureBindings();
    EXPECT_EQ(sa->bound_context, nullptr);
    EXPECT_EQ(sb->bound_context, nullptr);
    EXPECT_EQ(sa->last_context, nullptr);
    EXPECT_EQ(sb->last_context, rb);

    // A texture the GL library already released is not given back twice.
    g_texture_released = 1;
    g_texture_calls.clear();
    ASSERT_TRUE(eglDestroyContext(dpy_, b));
    ASSERT_EQ(g_texture_calls.size(), 1u);
    EXPECT_FALSE(g_texture_calls[0].release);
    EXPECT_EQ(g_texture_calls[0].gl_context, gl_b);
    egliLockTextureBindings();
    EXPECT_EQ(sb->texture_context, nullptr);
    egliUnlockTextureBindings();
    EXPECT_EQ(sb->last_context, nullptr);
}

// Every pbuffer of the display bound as a texture of a freed context gives
// its texture back once, however many there are; a pbuffer of another
// display bound to it loses the binding without a call, and one bound to
// another context keeps its binding. Surfaces that name no context are
// passed over, and those that do are cleared.
TEST_F(ContextTest, AFreedContextGivesBackEachOfItsTexturesOnce) {
    loadTables();
    recordTable(g_state.es2_table);
    EGLContext a = create(2), b = create(2);
    EGLContextRecord *ra = record(a), *rb = record(b);
    EGLDisplay second = eglGetDisplay(handle<EGLNativeDisplayType>(1));
    ASSERT_TRUE(eglInitialize(second, nullptr, nullptr));
    EGLSurfaceRecord *elsewhere = pbuffer(eglMapDisplay(second, &g_state), second);
    ASSERT_NE(elsewhere, nullptr);
    egliSetSurfaceTexture(elsewhere, ra, 999);
    constexpr uint32_t kBound = 37; // more than one batch of bindings
    std::vector<EGLSurfaceRecord *> bound;
    for (uint32_t i = 0; i < kBound; ++i) {
        EGLSurfaceRecord *s = pbuffer(display_, dpy_);
        ASSERT_NE(s, nullptr);
        egliSetSurfaceTexture(s, ra, 100 + i);
        bound.push_back(s);
    }
    EGLSurfaceRecord *other = pbuffer(display_, dpy_);
    EGLSurfaceRecord *unnamed = pbuffer(display_, dpy_);
    ASSERT_TRUE(other && unnamed);
    egliSetSurfaceTexture(other, rb, 7);
    other->bound_context = other->last_context = rb;
    bound[3]->last_context = ra;
    g_texture_calls.clear();

    ASSERT_TRUE(eglDestroyContext(dpy_, a));
    std::vector<uint32_t> released;
    for (const TextureCall &call : g_texture_calls)
        if (call.release)
            released.push_back(call.texture);
    std::sort(released.begin(), released.end());
    ASSERT_EQ(released.size(), kBound);
    for (uint32_t i = 0; i < kBound; ++i)
        EXPECT_EQ(released[i], 100 + i);
    egliLockTextureBindings();
    for (EGLSurfaceRecord *s : bound)
        EXPECT_EQ(s->texture_context, nullptr);
    EXPECT_EQ(elsewhere->texture_context, nullptr);
    EXPECT_EQ(other->texture_context, rb);
    EXPECT_EQ(other->texture_name, 7u);
    egliUnlockTextureBindings();
    EXPECT_EQ(bound[3]->last_context, nullptr);
    EXPECT_EQ(other->bound_context, nullptr) << "every surface's bound context is cleared";
    EXPECT_EQ(other->last_context, rb);
    EXPECT_EQ(unnamed->bound_context, nullptr);
    ASSERT_TRUE(eglDestroyContext(dpy_, b));
}

// ---- counts that must not wrap ----------------------------------------------------------------

TEST(ContextRefCounts, TheCheckedAdditionRefusesAtItsLimit) {
    struct Case {
        int16_t count, limit;
        bool added;
    };
    const Case cases[] = {
        {0, 1, true}, {1, 1, false}, {-1, 5, false}, {INT16_MAX - 1, INT16_MAX, true}, {INT16_MAX, INT16_MAX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " of " << c.limit);
        EGLRefCount ref;
        eglInitRefCount(&ref);
        ref.count.store(c.count);
        EXPECT_EQ(egliAddRefChecked(&ref, c.limit), c.added);
        EXPECT_EQ(ref.count.load(), c.added ? c.count + 1 : c.count);
    }
    EXPECT_FALSE(egliAddRefChecked(nullptr, 1));
    EXPECT_FALSE(egliContextAddRef(nullptr));
}

// 65,536 references on one context: a plain 16-bit count would be back at 0
// and the context freed under its holders. The checked count stops at its
// maximum and the context stays until every reference it took is gone.
TEST_F(ContextTest, ReferencesOnAContextStopBeforeTheCountWraps) {
    EGLContext context = create(2);
    EGLContextRecord *r = record(context);
    int taken = 0;
    for (int i = 0; i < 65536; ++i)
        taken += egliContextAddRef(r) ? 1 : 0;
    EXPECT_EQ(taken, EGLI_REFCOUNT_LIMIT);
    EXPECT_EQ(r->ref.count.load(), INT16_MAX);
    EXPECT_TRUE(eglDestroyContext(dpy_, context));
    EXPECT_EQ(contextCount(), 1);
    for (int i = 0; i < taken - 1; ++i)
        ASSERT_FALSE(eglReleaseRef(&r->ref));
    EXPECT_TRUE(releaseBinding(display_, context));
    EXPECT_EQ(contextCount(), 0);
}

// A share group's lock record counts one reference per further member and
// one per lookup in flight; members stop at half its range.
TEST_F(ContextTest, AShareGroupStopsBeforeItsLockCountWraps) {
    loadTables();
    EGLContext owner = create(2);
    EGLContextRecord *r = record(owner);
    const int64_t heap = vrltest_os_heap_live();
    // The creation's own lookup adds one: the member would be the one too many.
    r->lock->ref.count.store(EGLI_LOCK_MEMBER_LIMIT - 1);
    EXPECT_EQ(create(2, owner), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(r->lock->ref.count.load(), EGLI_LOCK_MEMBER_LIMIT - 1);
    EXPECT_EQ(r->shared, 0u);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(contextCount(), 1);

    r->lock->ref.count.store(EGLI_LOCK_MEMBER_LIMIT - 2);
    EGLContext member = create(2, owner);
    ASSERT_NE(member, EGL_NO_CONTEXT);
    EXPECT_EQ(r->lock->ref.count.load(), EGLI_LOCK_MEMBER_LIMIT - 1);
    EXPECT_TRUE(eglDestroyContext(dpy_, member));
    r->lock->ref.count.store(0);
    EXPECT_TRUE(eglDestroyContext(dpy_, owner));
}

// Context ids are never reused: once the display's counter has given out
// the last id, creation fails rather than wrap round to 0 ("no context").
TEST_F(ContextTest, ContextIdsStopBeforeTheyWrap) {
    loadTables();
    display_->context_counter = UINT32_MAX - 1;
    EGLContext last = create(2);
    ASSERT_EQ(value(last), uintptr_t{UINT32_MAX});
    EGLint version = 0;
    EXPECT_TRUE(eglQueryContext(dpy_, last, EGL_CONTEXT_CLIENT_VERSION, &version));
    const int64_t heap = vrltest_os_heap_live();
    EXPECT_EQ(create(2), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(display_->context_counter, UINT32_MAX);
    EXPECT_TRUE(eglDestroyContext(dpy_, last));
}

// The context-list lock counts the display's contexts in 16 bits: the
// context that would wrap that count is refused too.
TEST_F(ContextTest, TheListCountStopsBeforeItWraps) {
    loadTables();
    EGLMutexRef *list_lock = display_->context_list_lock.load();
    list_lock->ref.count.store(INT16_MAX);
    const int64_t heap = vrltest_os_heap_live();
    EXPECT_EQ(create(2), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(list_lock->ref.count.load(), INT16_MAX);
    list_lock->ref.count.store(INT16_MAX - 1);
    EGLContext last = create(2);
    ASSERT_NE(last, EGL_NO_CONTEXT);
    EXPECT_EQ(list_lock->ref.count.load(), INT16_MAX);
    EXPECT_TRUE(eglDestroyContext(dpy_, last));
    list_lock->ref.count.store(0);
}

// ---- the current objects, as make-current leaves them -------------------------------------------

// Sets the calling thread's current objects for the life of the scope.
struct Current {
    EGLThreadState *thread;
    explicit Current(EGLContextRecord *context, EGLSurfaceRecord *draw, EGLSurfaceRecord *read)
        : thread(eglGetCurrentThreadState()) {
        thread->current_context = context;
        thread->draw_surface = draw;
        thread->read_surface = read;
    }
    ~Current() {
        thread->current_context = nullptr;
        thread->draw_surface = nullptr;
        thread->read_surface = nullptr;
        thread->bound_api = EGL_OPENGL_ES_API;
    }
};

// A surface record that only the thread state points to.
void fakeSurface(EGLSurfaceRecord *surface, uint32_t h, EGLint kind) {
    surface->handle = h;
    surface->kind = kind;
}

TEST_F(ContextTest, CurrentContextAndSurfacesComeFromTheThreadState) {
    EGLContext context = create(2);
    EGLSurfaceRecord draw{};
    fakeSurface(&draw, 7, EGLI_SURFACE_KIND_WINDOW);
    EGLSurfaceRecord read{};
    fakeSurface(&read, 8, EGLI_SURFACE_KIND_PBUFFER);
    Current current(record(context), &draw, &read);
    EXPECT_EQ(eglGetCurrentContext(), context);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), handle<EGLSurface>(7));
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), handle<EGLSurface>(8));
    EXPECT_EQ(eglGetCurrentDisplay(), dpy_);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    current.thread->read_surface = nullptr;
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), EGL_NO_SURFACE);
    current.thread->read_surface = &read;

    // Only the bound API's context counts.
    for (EGLenum api : {static_cast<EGLenum>(EGL_NONE), static_cast<EGLenum>(EGL_OPENVG_API)}) {
        SCOPED_TRACE(api);
        current.thread->bound_api = api;
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
    }
    current.thread->bound_api = EGL_OPENGL_ES_API;

    // The surfaces and the display are answered from the display this thread
    // looked up last, which make-current leaves set to the current
    // context's: a lookup of another display changes them.
    EGLDisplay second = eglGetDisplay(handle<EGLNativeDisplayType>(1));
    ASSERT_TRUE(eglInitialize(second, nullptr, nullptr));
    EXPECT_EQ(eglGetCurrentDisplay(), second);
    EXPECT_EQ(eglGetCurrentContext(), context);
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE) << "the second display has no context 1";
    EGLContext on_second = eglCreateContext(second, handle<EGLConfig>(1), EGL_NO_CONTEXT, nullptr);
    ASSERT_EQ(on_second, context) << "the same id on the other display";
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), handle<EGLSurface>(7));
    EXPECT_TRUE(eglDestroyContext(second, on_second));
}

TEST_F(ContextTest, RenderBufferFollowsTheCurrentDrawSurface) {
    EGLContext context = create(2);
    EGLContext other = create(2);
    struct Case {
        EGLint kind;
        EGLint expected;
    };
    const Case cases[] = {
        {EGLI_SURFACE_KIND_WINDOW, EGL_BACK_BUFFER},
        {EGLI_SURFACE_KIND_PBUFFER, EGL_BACK_BUFFER},
        {EGLI_SURFACE_KIND_CLIENT_PBUFFER, EGL_BACK_BUFFER},
        {EGLI_SURFACE_KIND_PIXMAP, EGL_SINGLE_BUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        EGLSurfaceRecord draw{};
        fakeSurface(&draw, 3, c.kind);
        Current current(record(context), &draw, &draw);
        EGLint v = 0;
        ASSERT_TRUE(eglQueryContext(dpy_, context, EGL_RENDER_BUFFER, &v));
        EXPECT_EQ(v, c.expected);
        ASSERT_TRUE(eglQueryContext(dpy_, other, EGL_RENDER_BUFFER, &v));
        EXPECT_EQ(v, EGL_NONE) << "not current to this thread";
        current.thread->draw_surface = nullptr;
        ASSERT_TRUE(eglQueryContext(dpy_, context, EGL_RENDER_BUFFER, &v));
        EXPECT_EQ(v, EGL_NONE) << "current without a draw surface";
    }
}

// ---- locking the current objects before they are replaced -----------------------------------------

// What one eglMapCtxMutex or eglMapSurfMutexs call handed out.
struct Mapped {
    EGLMutexRef *lock_a = nullptr;
    EGLMutexRef *lock_b = nullptr;
    int flag_a = 0;
    int flag_b = 0;
};

Mapped mapContext(EGLContextRecord *new_context) {
    Mapped m;
    eglMapCtxMutex(new_context, &m.lock_a, &m.flag_a, &m.flag_b);
    return m;
}

Mapped mapSurfaces(EGLSurfaceRecord *a, EGLSurfaceRecord *b) {
    Mapped m;
    eglMapSurfMutexs(a, b, &m.lock_a, &m.lock_b, &m.flag_a);
    return m;
}

// Gives back what a map call took: one reference and one lock each.
void unmap(const Mapped &m) {
    (void)eglReleaseMutexRef(m.lock_b);
    (void)eglReleaseMutexRef(m.lock_a);
}

// eglMapCtxMutex locks and references the calling thread's current context
// unless the new context is that context or shares its lock record;
// eglMapSurfMutexs does the same for the current draw surface and the read
// surface unless they are one of the two surfaces given (or the read surface
// is the draw surface). The flags say that the object was destroyed and the
// current binding is its last reference.
TEST_F(ContextTest, MapCtxAndSurfMutexsTakeOnlyTheCurrentObjectsBeingReplaced) {
    EGLContext context = create(2);
    EGLContext member = create(2, context);
    EGLContext other = create(2);
    ASSERT_NE(member, EGL_NO_CONTEXT) << logDump();
    ASSERT_NE(other, EGL_NO_CONTEXT) << logDump();
    EGLSurfaceRecord *p1 = pbuffer(display_, dpy_);
    EGLSurfaceRecord *p2 = pbuffer(display_, dpy_);
    ASSERT_TRUE(p1 && p2);
    const EGLSurface h1 = handle<EGLSurface>(p1->handle);
    const EGLSurface h2 = handle<EGLSurface>(p2->handle);
    ASSERT_TRUE(eglMakeCurrent(dpy_, h1, h2, context)) << logDump();
    EGLContextRecord *r = record(context);
    EGLMutexRef *context_lock = r->lock;
    const int16_t context_refs = context_lock->ref.count.load();

    // The context: nothing is taken for the current context itself or for a
    // member of its share group.
    for (EGLContext same : {context, member}) {
        Mapped m = mapContext(record(same));
        EXPECT_EQ(m.lock_a, nullptr);
        EXPECT_EQ(m.flag_a + m.flag_b, 0);
    }
    EXPECT_EQ(context_lock->ref.count.load(), context_refs);
    for (EGLContextRecord *replacement : {record(other), static_cast<EGLContextRecord *>(nullptr)}) {
        Mapped m = mapContext(replacement);
        EXPECT_EQ(m.lock_a, context_lock);
        EXPECT_EQ(context_lock->ref.count.load(), context_refs + 1);
        EXPECT_EQ(m.flag_a + m.flag_b, 0) << "not destroyed";
        unmap(m);
        EXPECT_EQ(context_lock->ref.count.load(), context_refs);
    }

    // The surfaces: draw p1, read p2.
    struct Case {
        EGLSurfaceRecord *a, *b;
        EGLMutexRef *lock_a, *lock_b;
    };
    const Case cases[] = {
        {nullptr, nullptr, p1->lock, p2->lock}, {p1, nullptr, nullptr, p2->lock}, {nullptr, p1, nullptr, p2->lock},
        {p2, nullptr, p1->lock, nullptr},       {nullptr, p2, p1->lock, nullptr}, {p1, p2, nullptr, nullptr},
        {p2, p1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "a " << c.a << ", b " << c.b);
        const int16_t refs1 = p1->lock->ref.count.load(), refs2 = p2->lock->ref.count.load();
        Mapped m = mapSurfaces(c.a, c.b);
        EXPECT_EQ(m.lock_a, c.lock_a);
        EXPECT_EQ(m.lock_b, c.lock_b);
        EXPECT_EQ(m.flag_a, 0) << "not destroyed";
        EXPECT_EQ(p1->lock->ref.count.load(), refs1 + (c.lock_a ? 1 : 0));
        EXPECT_EQ(p2->lock->ref.count.load(), refs2 + (c.lock_b ? 1 : 0));
        unmap(m);
        EXPECT_EQ(p1->lock->ref.count.load(), refs1);
        EXPECT_EQ(p2->lock->ref.count.load(), refs2);
    }

    // Destroyed while current: the binding's references are the last ones,
    // and the flags say so.
    ASSERT_TRUE(eglDestroySurface(dpy_, h2));
    ASSERT_EQ(p2->ref.count.load(), 1);
    {
        Mapped m = mapSurfaces(p1, nullptr);
        EXPECT_EQ(m.lock_a, nullptr);
        EXPECT_EQ(m.lock_b, p2->lock);
        EXPECT_EQ(m.flag_a, 1);
        unmap(m);
    }
    // The switch frees the read surface. With draw == read only the draw
    // surface is taken.
    ASSERT_TRUE(eglMakeCurrent(dpy_, h1, h1, context)) << logDump();
    ASSERT_TRUE(eglDestroyContext(dpy_, context));
    ASSERT_TRUE(eglDestroySurface(dpy_, h1));
    ASSERT_EQ(r->ref.count.load(), 1);
    ASSERT_EQ(p1->ref.count.load(), 2) << "draw and read: two references of the binding";
    {
        Mapped m = mapContext(nullptr);
        EXPECT_EQ(m.lock_a, context_lock);
        EXPECT_EQ(m.flag_a, 1);
        EXPECT_EQ(m.flag_b, 1);
        unmap(m);
    }
    {
        EGLMutexRef *surface_lock = p1->lock;
        const int16_t refs = surface_lock->ref.count.load();
        Mapped m = mapSurfaces(nullptr, nullptr);
        EXPECT_EQ(m.lock_a, surface_lock);
        EXPECT_EQ(m.lock_b, nullptr) << "the read surface is the draw surface";
        EXPECT_EQ(m.flag_a, 1);
        EXPECT_EQ(surface_lock->ref.count.load(), refs + 1);
        unmap(m);
    }
    // With nothing current both take nothing.
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) << logDump();
    Mapped none = mapContext(nullptr);
    EXPECT_EQ(none.lock_a, nullptr);
    none = mapSurfaces(nullptr, nullptr);
    EXPECT_EQ(none.lock_a, nullptr);
    EXPECT_EQ(none.lock_b, nullptr);
    EXPECT_FALSE(eglDestroySurface(dpy_, h1)) << "freed with the release";
    EXPECT_TRUE(eglDestroyContext(dpy_, member));
    EXPECT_TRUE(eglDestroyContext(dpy_, other));
    EXPECT_EQ(contextCount(), 0);
}

// ---- the waits ------------------------------------------------------------------------------------

TEST_F(ContextTest, WaitClientFinishesTheCurrentContextThroughItsTable) {
    EGLContext context = create(2);
    recordTable(g_state.es2_table);
    EGLSurfaceRecord draw{};
    fakeSurface(&draw, 1, EGLI_SURFACE_KIND_PBUFFER);
    EGLSurfaceRecord read{};
    fakeSurface(&read, 2, EGLI_SURFACE_KIND_PBUFFER);
    struct Case {
        EGLSurfaceRecord *draw, *read;
        EGLBoolean result;
        EGLint error;
        int finishes;
    };
    const Case cases[] = {
        {&draw, &read, EGL_TRUE, EGL_SUCCESS, 1},
        {nullptr, &read, EGL_FALSE, EGL_BAD_CURRENT_SURFACE, 0},
        {&draw, nullptr, EGL_FALSE, EGL_BAD_CURRENT_SURFACE, 0},
        {nullptr, nullptr, EGL_FALSE, EGL_BAD_CURRENT_SURFACE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.draw ? "draw" : "no draw") << ", " << (c.read ? "read" : "no read"));
        Current current(record(context), c.draw, c.read);
        g_finish_calls = 0;
        EXPECT_EQ(eglWaitClient(), c.result);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(g_finish_calls, c.finishes);
        // eglWaitGL is the same wait for OpenGL ES, and reports it as it is.
        EXPECT_EQ(eglWaitGL(), c.result);
        EXPECT_EQ(eglGetError(), c.error);
        EXPECT_EQ(g_finish_calls, 2 * c.finishes);
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));
    }
}

// The current context's version may have no table (here: an ES 1 context
// while the ES 1 library was never loaded): the wait has nothing to call.
TEST_F(ContextTest, WaitClientWithoutTheVersionsTableCallsNothing) {
    ASSERT_EQ(g_state.es1_table, nullptr);
    EGLContextRecord fake{};
    fake.gl_context = handle<void *>(0x1000);
    fake.client_version = 1;
    EGLSurfaceRecord surface{};
    fakeSurface(&surface, 1, EGLI_SURFACE_KIND_PBUFFER);
    Current current(&fake, &surface, &surface);
    vrltest_log_clear();
    EXPECT_TRUE(eglWaitClient());
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_GE(egltest::eglLogCount(-1, nullptr, "Invalid client version"), 1u) << logDump();
    EXPECT_TRUE(eglWaitGL());
}

// ---- eglReleaseThread ---------------------------------------------------------------------------

TEST_F(ContextTest, ReleaseThreadResetsTheFirstThreadsRecordInPlace) {
    EGLThreadRecord *record = eglSeekCurrentThread();
    ASSERT_EQ(record, &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    eglSetErrorInternal(EGL_BAD_MATCH, 0, "test", __LINE__);
    ASSERT_EQ(record->state.active_display, display_);
    (void)eglReleaseThread();
    EXPECT_EQ(egliCountThreadRecords(&g_state), 0);
    EXPECT_EQ(g_thread.state.last_error, EGL_SUCCESS);
    EXPECT_EQ(g_thread.state.active_display, nullptr);
    EXPECT_EQ(g_thread.state.bound_api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(g_thread.state.current_context, nullptr);
    EXPECT_EQ(eglGetStateIfInitialized(), &g_state) << "a display is still initialised";
    // The thread's next call counts its record again.
    EXPECT_EQ(eglGetCurrentThread(), &g_thread);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
}

TEST_F(ContextTest, ReleaseThreadFreesAnotherThreadsRecord) {
    const int64_t heap = vrltest_os_heap_live();
    int64_t with_record = 0;
    int counted = 0;
    std::thread([&] {
        ASSERT_NE(eglGetCurrentThreadState(), nullptr);
        with_record = vrltest_os_heap_live();
        counted = egliCountThreadRecords(&g_state);
        (void)eglReleaseThread();
    }).join();
    EXPECT_EQ(with_record, heap + 1);
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
    for (EGLThreadRecord *r = g_state.thread_list; r; r = r->next)
        EXPECT_TRUE(r == &g_thread) << "only the first thread's record is left";
}

TEST_F(ContextTest, ReleaseThreadOfAThreadWithoutARecordIsBadAlloc) {
    EGLBoolean result = EGL_TRUE;
    EGLint error = EGL_SUCCESS;
    std::thread([&] {
        result = eglReleaseThread();
        error = eglGetError();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, EGL_BAD_ALLOC);
}

TEST_F(ContextTest, ReleaseThreadTearsDownOnlyWithTheLastRecordAndNoDisplay) {
    // Another thread that keeps its record keeps the state.
    std::thread([] { (void)eglGetCurrentThreadState(); }).join();
    ASSERT_TRUE(eglTerminate(dpy_));
    (void)eglReleaseThread();
    EXPECT_EQ(eglGetStateIfInitialized(), &g_state);
    EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
}

TEST_F(ContextTest, ReleaseThreadOfTheLastRecordWithNoDisplayTearsDown) {
    ASSERT_TRUE(eglTerminate(dpy_));
    EXPECT_EQ(eglGetStateIfInitialized(), &g_state);
    (void)eglReleaseThread();
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(g_state.device1, nullptr);
    EXPECT_EQ(vrltest_devices_open(), 0u);
}

// ---- a destroy on a thread that has no record ------------------------------------------------------

// A thread whose record cannot be made has no active display. The context
// is still freed through its own display, and the display's context-list
// lock is let go: another thread can use the display at once.
TEST_F(ContextTest, ADestroyOnAThreadWithoutARecordFreesAndUnlocks) {
    loadTables();
    const int64_t heap = vrltest_os_heap_live();
    EGLContext context = create(2);
    EGLBoolean destroyed = EGL_FALSE;
    EGLThreadState *thread_state = handle<EGLThreadState *>(1);
    std::thread([&] {
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 1);
        destroyed = eglDestroyContext(dpy_, context);
        thread_state = eglSeekCurrentThread() ? &eglSeekCurrentThread()->state : nullptr;
        vrltest_fail_always(VRLTEST_OP_OS_CALLOC, 0);
    }).join();
    EXPECT_EQ(thread_state, nullptr) << "the thread really had no record";
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(display_->context_list, nullptr);
    EXPECT_EQ(vrltest_os_heap_live(), heap);
    auto count = std::async(std::launch::async, [&] { return contextCount(); });
    if (count.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the context-list lock was left locked";
        fflush(nullptr);
        _exit(1);
    }
    EXPECT_EQ(count.get(), 0);
}

// ---- eglGetContext and eglSetContext --------------------------------------------------------------

TEST_F(ContextTest, GetAndSetContextByAPIIndex) {
    struct Case {
        EGLint version;
        bool index0, index2; // which index names the current context
    };
    const Case cases[] = {{1, true, false}, {2, false, true}, {3, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        EGLContextRecord fake{};
        fake.gl_context = handle<void *>(0x100);
        fake.client_version = c.version;
        Current current(&fake, nullptr, nullptr);
        EXPECT_EQ(eglGetContext(0), c.index0 ? fake.gl_context : nullptr);
        EXPECT_EQ(eglGetContext(2), c.index2 ? fake.gl_context : nullptr);
        EXPECT_EQ(eglGetContext(1), nullptr) << "no OpenVG context";
        EXPECT_EQ(eglGetContext(3), nullptr);
        eglSetContext(1, handle<void *>(0x200));
        eglSetContext(3, handle<void *>(0x200));
        EXPECT_EQ(fake.gl_context, handle<void *>(0x100));
        eglSetContext(c.index0 ? 2 : 0, handle<void *>(0x200));
        EXPECT_EQ(fake.gl_context, handle<void *>(0x100)) << "the other index does not match";
        eglSetContext(c.index0 ? 0 : 2, handle<void *>(0x200));
        EXPECT_EQ(fake.gl_context, handle<void *>(0x200));
    }
    EXPECT_EQ(eglGetContext(0), nullptr) << "nothing current";
}

// An ES 3 context counts for index 2 only on a GPU model of 300 or more.
class ContextTestModel299 : public ContextTest {
protected:
    void SetUp() override { bringUp(299); }
};

TEST_F(ContextTestModel299, AnES3ContextIsNoIndex2ContextBelowModel300) {
    EGLContextRecord fake{};
    fake.gl_context = handle<void *>(0x100);
    fake.client_version = 3;
    Current current(&fake, nullptr, nullptr);
    EXPECT_EQ(eglGetContext(2), nullptr);
    eglSetContext(2, nullptr);
    EXPECT_EQ(fake.gl_context, handle<void *>(0x100));
}

// ---- share validity ------------------------------------------------------------------------------

TEST(ContextShareValidity, TheShareMustHoldAGLContextOfTheSameVersion) {
    ASSERT_NE(egliInitState(), nullptr);
    EGLContextRecord share{};
    share.gl_context = handle<void *>(0x10);
    share.client_version = 2;
    EGLContextRecord vg{};
    vg.gl_context = share.gl_context;
    vg.client_version = 2;
    vg.vg_context = handle<void *>(0x20);
    EGLContextRecord empty{};
    empty.client_version = 2;
    const EGLContext h = handle<EGLContext>(1);
    struct Case {
        const char *what;
        EGLContext handle;
        const EGLContextRecord *record;
        EGLenum api;
        EGLint version;
        bool valid;
    };
    const Case cases[] = {
        {"no share", EGL_NO_CONTEXT, nullptr, EGL_OPENGL_ES_API, 2, true},
        {"a handle without a record", h, nullptr, EGL_OPENGL_ES_API, 2, false},
        {"the same version", h, &share, EGL_OPENGL_ES_API, 2, true},
        {"another version", h, &share, EGL_OPENGL_ES_API, 1, false},
        {"an invalid version", h, &share, EGL_OPENGL_ES_API, 4, false},
        {"with an OpenVG context", h, &vg, EGL_OPENGL_ES_API, 2, false},
        {"without a GL context", h, &empty, EGL_OPENGL_ES_API, 2, false},
        {"for OpenVG", h, &share, EGL_OPENVG_API, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eglIsShareContextValid(c.handle, c.record, c.api, c.version), c.valid);
    }
}

// ---- the fault sweep of a shared creation -----------------------------------------------------------

// Every failure point of a creation that shares another context: EGL_BAD_ALLOC,
// and the share group as it was (its lock record's count, the share's shared
// flag), no memory, no context and no id taken.
TEST_F(ContextTest, EveryFailurePointOfASharedCreationLeavesTheGroupAsItWas) {
    loadTables();
    EGLContext owner = create(3);
    ASSERT_NE(owner, EGL_NO_CONTEXT);
    EGLContextRecord *r = record(owner);
    const uint64_t ops = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                         VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) | VRLTEST_OP_BIT(VRLTEST_OP_CONTEXT_CREATE);
    egltest::SweepResult sweep = egltest::sweepFaults(ops, [&](uint32_t n) {
        SCOPED_TRACE(::testing::Message() << "failing call " << n);
        const int64_t heap = vrltest_os_heap_live();
        const uint32_t counter = display_->context_counter;
        EGLContext member = create(3, owner);
        if (member == EGL_NO_CONTEXT) {
            EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC) << logDump();
            EXPECT_EQ(vrltest_os_heap_live(), heap);
            EXPECT_EQ(r->lock->ref.count.load(), 0);
            EXPECT_EQ(r->shared, 0u);
            EXPECT_EQ(display_->context_counter, counter);
            EXPECT_EQ(display_->context_list, r);
            member = create(3, owner);
        }
        ASSERT_NE(member, EGL_NO_CONTEXT);
        EXPECT_EQ(value(member), counter + 1);
        EXPECT_EQ(r->lock->ref.count.load(), 1);
        EXPECT_TRUE(eglDestroyContext(dpy_, member));
        EXPECT_EQ(vrltest_os_heap_live(), heap);
    });
    EXPECT_FALSE(sweep.child_failed);
    EXPECT_FALSE(sweep.incomplete);
    EXPECT_GE(sweep.failure_points, 2u);
}

} // namespace
} // namespace eglctxtest
