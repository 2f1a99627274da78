// Displays and object handles on the library's own objects: the surface and
// context lists with their handles, lookups and indexes, the enumerations
// with objects, what eglTerminate does to a display's objects, the list
// locks, the dimension table, the removal of a display, the release of all
// objects, and initialisation faults.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "egl_context.h"
#include "egl_display.h"
#include "egl_image.h"
#include "egl_image_life.h"
#include "egl_subdriver_ops.h"
#include "egl_surface.h"
#include "egl_test_log.h"
#include "fault_sweep.h"
#include "ogl_client_api.h"
#include "platform/vrl_test.h"
#include "subdriver_record.h"
#include "test_subdriver.h"
#include "support/test_support.h"

namespace {

EGLDisplay handle(uintptr_t value) { return reinterpret_cast<EGLDisplay>(value); }

EGLMutexRef *newLock() {
    auto *ref = new (os_calloc(1, sizeof(EGLMutexRef))) EGLMutexRef();
    eglInitRefCount(&ref->ref);
    EXPECT_TRUE(egliInitMutex(ref));
    return ref;
}

EGLSurfaceRecord *newSurface(EGLint kind = EGLI_SURFACE_KIND_PBUFFER) {
    auto *surface = new (os_calloc(1, sizeof(EGLSurfaceRecord))) EGLSurfaceRecord();
    eglInitRefCount(&surface->ref);
    surface->kind = kind;
    surface->lock = newLock();
    return surface;
}

EGLContextRecord *newContext(EGLMutexRef *shared_lock = nullptr) {
    auto *context = new (os_calloc(1, sizeof(EGLContextRecord))) EGLContextRecord();
    eglInitRefCount(&context->ref);
    context->client_version = 2;
    context->lock = shared_lock ? shared_lock : newLock();
    if (shared_lock)
        eglAddRef(&shared_lock->ref);
    return context;
}

using egltest::LibraryRecord;

// An initialised display on the partial test sub-driver, with helpers that
// link objects into its lists as the creating areas do.
class DisplayObjects : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("EGL_SUBDRIVER", EGLTEST_PARTIAL_SUBDRIVER, 1);
        dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr)) << egltest::logDump();
        state = &g_state;
        display = eglMapDisplay(dpy, state);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override { unsetenv("EGL_SUBDRIVER"); }

    EGLSurfaceRecord *addSurface(EGLDisplayRecord *to, EGLint kind = EGLI_SURFACE_KIND_PBUFFER) {
        EGLSurfaceRecord *surface = newSurface(kind);
        egliGetMutex(to->surface_list_lock);
        eglDisplayAddSurface(to, surface);
        egliReleaseMutex(to->surface_list_lock);
        return surface;
    }
    EGLContextRecord *addContext(EGLDisplayRecord *to, EGLMutexRef *shared_lock = nullptr) {
        EGLContextRecord *context = newContext(shared_lock);
        egliGetMutex(to->context_list_lock);
        eglDisplayAddContext(to, context);
        egliReleaseMutex(to->context_list_lock);
        return context;
    }
    EGLDisplayRecord *secondDisplay() {
        EGLDisplay second = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(1));
        EXPECT_TRUE(eglInitialize(second, nullptr, nullptr));
        return eglMapDisplay(second, state);
    }

    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLGlobalState *state = nullptr;
    EGLDisplayRecord *display = nullptr;
};

EGLSurface surfaceHandle(uint32_t h) { return reinterpret_cast<EGLSurface>(uintptr_t{h}); }

// ---- lists and handles ----------------------------------------------------------------------

TEST_F(DisplayObjects, HandlesCountUpPerDisplayNewestFirst) {
    EGLSurfaceRecord *s[3] = {addSurface(display), addSurface(display), addSurface(display)};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i]->handle, i + 1);
        EXPECT_EQ(s[i]->display, display);
    }
    EXPECT_EQ(display->surface_list, s[2]);
    EXPECT_EQ(s[2]->next, s[1]);
    EXPECT_EQ(s[1]->next, s[0]);
    EXPECT_EQ(s[0]->next, nullptr);
    EXPECT_EQ(s[0]->prev, s[1]);
    EXPECT_EQ(s[2]->prev, nullptr);
    EXPECT_EQ(display->surface_list_lock.load()->ref.count.load(), 3);

    // Contexts count on their own, and so does another display.
    EGLContextRecord *c1 = addContext(display);
    EGLContextRecord *c2 = addContext(display);
    EXPECT_EQ(c1->id, 1u);
    EXPECT_EQ(c2->id, 2u);
    EXPECT_EQ(display->context_list, c2);
    EGLDisplayRecord *other = secondDisplay();
    EXPECT_EQ(addSurface(other)->handle, 1u);
    EXPECT_EQ(addContext(other)->id, 1u);
}

TEST_F(DisplayObjects, MapReturnsTheRecordLockedWithAReference) {
    addSurface(display);
    EGLSurfaceRecord *two = addSurface(display);
    EGLSurfaceRecord *found = eglMapSurface(display, surfaceHandle(2));
    ASSERT_EQ(found, two);
    EXPECT_EQ(two->lock->ref.count.load(), 1);
    EXPECT_FALSE(eglReleaseMutexRef(two->lock));
    EXPECT_EQ(two->lock->ref.count.load(), 0);

    // Not found: none, never given, the whole value, another display.
    EXPECT_EQ(eglMapSurface(display, EGL_NO_SURFACE), nullptr);
    EXPECT_EQ(eglMapSurface(display, surfaceHandle(3)), nullptr);
    if (orvtest::kWidePointers) {
        EXPECT_EQ(eglMapSurface(display, reinterpret_cast<EGLSurface>(orvtest::wideWord(0x100000002))), nullptr);
    }
    EXPECT_EQ(eglMapSurface(nullptr, surfaceHandle(2)), nullptr);
    EXPECT_EQ(eglMapSurface(secondDisplay(), surfaceHandle(2)), nullptr);

    // A destroy-pending lock is not found, and the lookup leaves no
    // reference (another holder keeps the lock record alive here).
    eglAddRef(&two->lock->ref);
    two->lock->ref.destroy_pending.store(1);
    EXPECT_EQ(eglMapSurface(display, surfaceHandle(2)), nullptr);
    EXPECT_EQ(two->lock->ref.count.load(), 1);
    two->lock->ref.destroy_pending.store(0);
    EXPECT_FALSE(eglReleaseRef(&two->lock->ref));

    EGLContextRecord *context = addContext(display);
    EXPECT_EQ(eglMapContext(display, reinterpret_cast<EGLContext>(uintptr_t{1})), context);
    EXPECT_EQ(context->lock->ref.count.load(), 1);
    EXPECT_FALSE(eglReleaseMutexRef(context->lock));
    EXPECT_EQ(eglMapContext(display, reinterpret_cast<EGLContext>(uintptr_t{2})), nullptr);
    // Unlocked lookup of the uncalled export.
    EXPECT_EQ(eglMapSurfaces(dpy, surfaceHandle(2)), two);
    EXPECT_EQ(eglMapSurfaces(dpy, surfaceHandle(9)), nullptr);
    EXPECT_EQ(two->lock->ref.count.load(), 0);
}

TEST_F(DisplayObjects, UninitialisedDisplayHasNoListsToLookIn) {
    EGLDisplayRecord *fresh = eglMapDisplay(eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(2)), state);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->surface_list_lock.load(), nullptr);
    EXPECT_EQ(eglMapSurface(fresh, surfaceHandle(1)), nullptr);
    EXPECT_EQ(eglMapContext(fresh, reinterpret_cast<EGLContext>(uintptr_t{1})), nullptr);
    EXPECT_EQ(eglMapSurfaces(fresh->handle, surfaceHandle(1)), nullptr);
}

TEST_F(DisplayObjects, RemoveContextSaysWhenTheListLockMustGo) {
    EGLContextRecord *a = addContext(display);
    EGLContextRecord *b = addContext(display);
    EGLMutexRef *list_lock = display->context_list_lock;
    egliGetMutex(list_lock);
    EXPECT_EQ(eglDisplayRemoveContext(display, b), 0);
    EXPECT_EQ(display->context_list, a);
    EXPECT_EQ(a->prev, nullptr);
    list_lock->ref.destroy_pending.store(1);
    EXPECT_EQ(eglDisplayRemoveContext(display, a), 1) << "the count reached 0 with the lock destroy pending";
    EXPECT_EQ(display->context_list, nullptr);
    list_lock->ref.destroy_pending.store(0);
    egliReleaseMutex(list_lock);
    EXPECT_EQ(eglMapContext(display, reinterpret_cast<EGLContext>(uintptr_t{1})), nullptr);
    for (EGLContextRecord *c : {a, b}) {
        eglFreeMutex(c->lock);
        os_free(c);
    }
}

TEST_F(DisplayObjects, IndexKeepsUpWithManyRecordsAndTheWalkTakesOver) {
    constexpr uint32_t kCount = 1000;
    std::vector<EGLSurfaceRecord *> surfaces;
    for (uint32_t i = 0; i < kCount; ++i)
        surfaces.push_back(addSurface(display));
    // Freed as eglDestroySurface frees them: the record, then its lock.
    auto destroy = [&](uint32_t first) {
        egliGetMutex(display->surface_list_lock);
        for (uint32_t i = first; i < kCount; i += 2) {
            EGLMutexRef *lock = surfaces[i]->lock;
            eglFreeSurface(surfaces[i], state);
            eglFreeMutex(lock);
        }
        egliReleaseMutex(display->surface_list_lock);
    };
    destroy(0);
    auto check = [&] {
        for (uint32_t h = 1; h <= kCount; ++h) {
            EGLSurfaceRecord *found = eglMapSurface(display, surfaceHandle(h));
            if (h % 2 == 1) {
                EXPECT_EQ(found, nullptr) << h;
            } else {
                ASSERT_EQ(found, surfaces[h - 1]) << h;
                (void)eglReleaseMutexRef(found->lock);
            }
        }
        EGLint n = -1;
        ASSERT_TRUE(eglGetSurfaces(dpy, nullptr, 0, &n));
        EXPECT_EQ(n, static_cast<EGLint>(kCount / 2));
    };
    check();
    // Without its index (as after a failed growth), lookups walk the list.
    free(display->surface_index.slots);
    display->surface_index = EGLiHandleIndex{};
    display->surface_index.incomplete = true;
    check();
    // An emptied list has a complete index again.
    destroy(1);
    EXPECT_FALSE(display->surface_index.incomplete);
    EXPECT_EQ(addSurface(display)->handle, kCount + 1);
    EXPECT_NE(eglMapSurface(display, surfaceHandle(kCount + 1)), nullptr);
}

// ---- enumerations with objects ------------------------------------------------------------------

TEST_F(DisplayObjects, SurfacesAndContextsNullShortAndFullArrays) {
    for (int i = 0; i < 5; ++i) {
        addSurface(display);
        addContext(display);
    }
    using Enumerate = EGLBoolean (*)(EGLDisplay, void **, EGLint, EGLint *);
    const struct {
        const char *what;
        Enumerate call;
    } kKinds[] = {
        {"surfaces", [](EGLDisplay d, void **out, EGLint max,
                        EGLint *n) { return eglGetSurfaces(d, reinterpret_cast<EGLSurface *>(out), max, n); }},
        {"contexts", [](EGLDisplay d, void **out, EGLint max,
                        EGLint *n) { return eglGetContexts(d, reinterpret_cast<EGLContext *>(out), max, n); }},
    };
    void *const kMark = reinterpret_cast<void *>(uintptr_t{0xDEAD});
    for (const auto &kind : kKinds) {
        SCOPED_TRACE(kind.what);
        EGLint n = -1;
        ASSERT_TRUE(kind.call(dpy, nullptr, 1, &n));
        EXPECT_EQ(n, 5);
        void *out[8];
        std::fill(out, out + 8, kMark);
        ASSERT_TRUE(kind.call(dpy, out, 2, &n));
        EXPECT_EQ(n, 2);
        EXPECT_EQ(out[0], reinterpret_cast<void *>(uintptr_t{5}));
        EXPECT_EQ(out[1], reinterpret_cast<void *>(uintptr_t{4}));
        EXPECT_EQ(out[2], kMark);
        ASSERT_TRUE(kind.call(dpy, out, 8, &n));
        ASSERT_EQ(n, 5);
        for (uintptr_t i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], reinterpret_cast<void *>(5 - i));
        EXPECT_EQ(out[5], kMark);
        for (EGLint capacity : {0, -3}) {
            std::fill(out, out + 8, kMark);
            ASSERT_TRUE(kind.call(dpy, out, capacity, &n));
            EXPECT_EQ(n, 0);
            EXPECT_EQ(out[0], kMark);
        }
    }
}

// An image record of the display, linked into the global list as a
// finished creation leaves it (count 0, not destroy pending).
EGLImageRecord *addImage(EGLGlobalState *state, EGLDisplay owner) {
    EGLImageRecord *image = egliNewImageRecord();
    image->ref_count = new (os_calloc(1, sizeof(EGLRefCount))) EGLRefCount();
    eglInitRefCount(image->ref_count);
    image->lock = newLock();
    image->display = owner;
    EXPECT_NE(egliLinkImage(state, image, false), EGL_NO_IMAGE_KHR);
    return image;
}

// Whether eglGetImagesKHR lists the handle.
bool listed(EGLDisplay dpy, EGLImageKHR handle) {
    EGLImageKHR out[64] = {};
    EGLint n = 0;
    EXPECT_TRUE(eglGetImagesKHR(dpy, out, 64, &n));
    return std::find(out, out + n, handle) != out + n;
}

TEST_F(DisplayObjects, ImagesOfEveryDisplayAreListed) {
    EGLDisplayRecord *other = secondDisplay();
    addImage(state, dpy);
    addImage(state, other->handle);
    addImage(state, dpy);
    EGLImageKHR out[4] = {};
    EGLint n = -1;
    ASSERT_TRUE(eglGetImagesKHR(other->handle, out, 4, &n));
    ASSERT_EQ(n, 3);
    for (uintptr_t i = 0; i < 3; ++i)
        EXPECT_EQ(out[i], reinterpret_cast<EGLImageKHR>(3 - i));
    ASSERT_TRUE(eglGetImagesKHR(dpy, nullptr, 0, &n));
    EXPECT_EQ(n, 3);
}

// ---- termination ------------------------------------------------------------------------------

TEST_F(DisplayObjects, TerminateFreesWhatNobodyHoldsAndMarksTheRest) {
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    EGLSurfaceRecord *held = addSurface(display);
    addSurface(display); // nobody holds it
    eglAddRef(&held->ref);
    EGLContextRecord *free_context = addContext(display);
    free_context->subdriver_context = reinterpret_cast<void *>(uintptr_t{0xC1});
    EGLContextRecord *held_context = addContext(display);
    eglAddRef(&held_context->ref);
    EGLDisplayRecord *other = secondDisplay();
    EGLImageRecord *my_image = addImage(state, dpy);
    EGLImageRecord *my_held_image = addImage(state, dpy);
    eglAddRef(my_held_image->ref_count);
    EGLImageRecord *their_image = addImage(state, other->handle);
    const EGLImageKHR mine = my_image->handle, my_held = my_held_image->handle, theirs = their_image->handle;
    display->app_blob_set = reinterpret_cast<EGLSetBlobFuncANDROID>(defaultSetBlob);
    display->app_blob_get = reinterpret_cast<EGLGetBlobFuncANDROID>(defaultGetBlob);

    ASSERT_TRUE(eglTerminate(dpy));
    EXPECT_EQ(display->initialised.load(), 0);
    EXPECT_EQ(display->subdriver_ready, 1) << "the sub-driver stays";
    // Surfaces: the free one is gone, the held one marked.
    EXPECT_EQ(display->surface_list, held);
    EXPECT_EQ(held->next, nullptr);
    EXPECT_EQ(held->ref.destroy_pending.load(), 1);
    EXPECT_EQ(held->lock->ref.destroy_pending.load(), 0);
    EXPECT_EQ(held->lock->ref.count.load(), 0);
    EXPECT_EQ(display->surface_list_lock.load()->ref.count.load(), 1);
    // Contexts: the sub-driver hears of the one nobody holds.
    EXPECT_EQ(lib.record->destroy_context_calls, 1u);
    EXPECT_EQ(lib.record->last_destroyed_context, reinterpret_cast<void *>(uintptr_t{0xC1}));
    // The one nobody holds is freed (its record is gone); the held one stays, marked.
    EXPECT_EQ(display->context_list, held_context);
    EXPECT_EQ(held_context->next, nullptr);
    EXPECT_EQ(held_context->ref.destroy_pending.load(), 1);
    EXPECT_EQ(held_context->lock->ref.count.load(), 0);
    // Images: the display's own that nobody holds is gone, the held one is
    // marked and still found by its handle; another display's is untouched.
    EXPECT_FALSE(listed(other->handle, mine));
    EXPECT_EQ(eglMapImage(mine, state), nullptr);
    EXPECT_TRUE(listed(other->handle, my_held));
    EXPECT_EQ(my_held_image->ref_count->destroy_pending.load(), 1);
    EXPECT_EQ(their_image->ref_count->destroy_pending.load(), 0);
    EXPECT_TRUE(listed(other->handle, theirs));
    // The held one goes with its last reference.
    EXPECT_EQ(eglImageRelease(my_held), 1);
    EXPECT_FALSE(listed(other->handle, my_held));
    EXPECT_EQ(display->app_blob_set, nullptr);
    EXPECT_EQ(display->app_blob_get, nullptr);
    // The state stays while this thread has its record.
    EXPECT_EQ(eglGetStateIfInitialized(), state);

    // Until it is initialised again the display refuses its enumerations;
    // then the survivor is there and handles go on counting.
    EGLint n = -1;
    EXPECT_FALSE(eglGetSurfaces(dpy, nullptr, 0, &n));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
    ASSERT_TRUE(eglGetSurfaces(dpy, nullptr, 0, &n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(addSurface(display)->handle, 3u);
    EXPECT_EQ(addContext(display)->id, 3u);
    EXPECT_EQ(lib.record->entry_calls, 2u) << "once per display, not again";
}

TEST_F(DisplayObjects, TerminateFinishesImagesOfGLContextsOnceTheListLockIsLetGo) {
    // Images made from a GL context: the walk unlinks them and their
    // destruction is finished after the image-list lock is let go. An image
    // another destruction set aside (its lock record marked, still listed
    // until that destruction unlinks it) is not found by lookups and is
    // left to that destruction.
    constexpr int kImages = 40;
    const EGLDisplay other = secondDisplay()->handle; // initialised throughout, for the listing
    std::vector<EGLImageKHR> handles;
    EGLContextRecord *source = addContext(display);
    for (int i = 0; i < kImages; ++i) {
        EGLImageRecord *image = addImage(state, dpy);
        image->source_context = source;
        handles.push_back(image->handle);
    }
    // One that another walk set aside already: left to that walk.
    EGLImageRecord *set_aside = addImage(state, dpy);
    set_aside->source_context = source;
    set_aside->lock->ref.destroy_pending.store(1);
    EXPECT_EQ(eglMapImage(set_aside->handle, state), nullptr) << "a set-aside image is out of reach";
    ASSERT_TRUE(eglTerminate(dpy));
    for (int i = 0; i < kImages; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(listed(other, handles[i])) << "every one destroyed";
    }
    EXPECT_TRUE(listed(other, set_aside->handle));
    EXPECT_EQ(set_aside->ref_count->destroy_pending.load(), 0) << "not marked by this walk";
    // What the walk that set it aside does.
    (void)eglDestroyRef(set_aside->ref_count);
    egliGetMutex(set_aside->lock);
    const EGLImageKHR last = set_aside->handle;
    EXPECT_EQ(egliDoDestroyEGLImage(state, set_aside), 1);
    EXPECT_FALSE(listed(other, last));
}

// ---- list locks --------------------------------------------------------------------------------

TEST(DisplayListLocks, SecondLockFailureLeavesNeither) {
    EGLGlobalState *state = egliGetState();
    ASSERT_NE(state, nullptr);
    EGLDisplayRecord *display = eglMapDisplay(eglCreateDisplay(nullptr, state), state);
    ASSERT_NE(display, nullptr);
    int64_t heap = vrltest_os_heap_live();
    // Calls 1 and 2 make the surface-list lock; 3 and 4 the context-list lock.
    for (uint32_t n : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(n);
        if (n % 2)
            vrltest_fail_nth(VRLTEST_OP_OS_CALLOC, (n + 1) / 2);
        else
            vrltest_fail_nth(VRLTEST_OP_OS_MUTEX_CREATE, n / 2);
        EXPECT_EQ(eglInitializeDisplay(display), 0);
        EXPECT_EQ(display->surface_list_lock.load(), nullptr);
        EXPECT_EQ(display->context_list_lock.load(), nullptr);
        EXPECT_EQ(vrltest_os_heap_live(), heap);
        vrltest_fail_nth_of(VRLTEST_OP_ALL, 0);
    }
    ASSERT_EQ(eglInitializeDisplay(display), 1);
    EGLMutexRef *surface_lock = display->surface_list_lock;
    surface_lock->ref.destroy_pending.store(1);
    ASSERT_EQ(eglInitializeDisplay(display), 1);
    EXPECT_EQ(display->surface_list_lock.load(), surface_lock) << "kept";
    EXPECT_EQ(surface_lock->ref.destroy_pending.load(), 0);
}

// ---- the dimension table ------------------------------------------------------------------------

TEST(DisplayDimension, ByRenderableTypeMask) {
    const struct {
        EGLint mask;
        EGLint dimension;
    } kCases[] = {{0, 0},  {1, 4096}, {4, 4096},  {5, 4096},  {7, 4096},  {8, 0},  {63, 0}, {64, 4096},
                  {65, 0}, {68, 0},   {69, 4096}, {70, 4096}, {71, 4096}, {72, 0}, {-1, 0}, {0x40000000, 0}};
    for (const auto &c : kCases) {
        EGLConfigDescriptor config = {};
        config.words[EGL_CFG_RENDERABLE_TYPE] = c.mask;
        EXPECT_EQ(eglGetMaxDisplayDimension(&config), c.dimension) << "mask " << c.mask;
    }
    EXPECT_EQ(eglGetMaxDisplayDimension(nullptr), 0);
}

// ---- removal and the release of all objects -------------------------------------------------------

TEST_F(DisplayObjects, RemoveDisplayTellsItsSubDriverOnlyWhenItHasOne) {
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    // Never initialised: no slot to call.
    EGLDisplay plain = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    EGLDisplayRecord *plain_record = eglMapDisplay(plain, state);
    ASSERT_NE(plain_record, nullptr);
    EXPECT_EQ(plain_record->block.TerminateDisplay, nullptr);
    eglRemoveDisplay(plain_record, state);
    EXPECT_EQ(eglMapDisplay(plain, state), nullptr);
    EXPECT_EQ(lib.record->terminate_display_calls, 0u);

    ASSERT_TRUE(eglTerminate(dpy));
    eglRemoveDisplay(display, state);
    EXPECT_EQ(lib.record->terminate_display_calls, 1u);
    EXPECT_EQ(eglMapDisplay(dpy, state), nullptr);
    EGLint n = -1;
    ASSERT_TRUE(eglGetDisplays(nullptr, 0, &n));
    EXPECT_EQ(n, 0);
    // A display made anew gets a fresh record with fresh counters.
    EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
}

// Client-API tables whose slots count what the release of all objects asks.
struct FakeTables {
    static int destroyed_surfaces;
    static int destroyed_contexts;
    static void destroyClientSurface(void *, void *) { ++destroyed_surfaces; }
    static void destroyContext(void *, EGLint) { ++destroyed_contexts; }
    OGLClientAPIFunctions table = {};
    FakeTables() {
        table.oglDestroyClientSurface = destroyClientSurface;
        table.oglDestroyContext = destroyContext;
    }
};
int FakeTables::destroyed_surfaces;
int FakeTables::destroyed_contexts;

TEST_F(DisplayObjects, ReleaseAllFreesEverythingAndDestroysEachClientSurfaceOnce) {
    LibraryRecord lib(EGLTEST_PARTIAL_SUBDRIVER);
    ASSERT_NE(lib.record, nullptr);
    static FakeTables fakes;
    // Three loaded tables reach one library's destroy function.
    state->es1_table = &fakes.table;
    state->es2_table = &fakes.table;
    state->es3_table = &fakes.table;

    EGLSurfaceRecord *pbuffer = addSurface(display, EGLI_SURFACE_KIND_PBUFFER);
    ASSERT_EQ(vrl_memory_alloc_pure(4096, 0, &pbuffer->color_buffers[0]), 0);
    ASSERT_EQ(vrl_memory_alloc_pure(4096, 0, &pbuffer->color_buffers[1]), 0);
    pbuffer->client_surface = reinterpret_cast<void *>(uintptr_t{0xA1});
    EGLSurfaceRecord *window = addSurface(display, EGLI_SURFACE_KIND_WINDOW);
    window->subdriver_surface = reinterpret_cast<void *>(uintptr_t{0xB1});
    window->client_surface = reinterpret_cast<void *>(uintptr_t{0xA2});
    EGLContextRecord *first = addContext(display);
    first->gl_context = reinterpret_cast<void *>(uintptr_t{0xC1});
    EGLContextRecord *sharing = addContext(display, first->lock); // one share group
    sharing->gl_context = reinterpret_cast<void *>(uintptr_t{0xC2});
    // Members of a group apart in the list, each group's lock record freed
    // once, with its last member.
    EGLContextRecord *alone = addContext(display);
    EGLContextRecord *second_group = addContext(display);
    addContext(display, first->lock);
    addContext(display, second_group->lock);
    addContext(display, alone->lock);
    addContext(secondDisplay());
    EXPECT_EQ(vrltest_mem_live_count(), 2u);

    eglReleaseAll(0);

    EXPECT_EQ(FakeTables::destroyed_surfaces, 2) << "once per client surface";
    EXPECT_EQ(FakeTables::destroyed_contexts, 2);
    EXPECT_EQ(lib.record->destroy_surface_calls, 1u);
    EXPECT_EQ(lib.record->last_destroyed_surface, reinterpret_cast<void *>(uintptr_t{0xB1}));
    EXPECT_EQ(vrltest_mem_live_count(), 0u);
    EXPECT_EQ(vrltest_mem_bad_frees(), 0u);
    // The state is torn down; every thread record but g_thread is gone.
    EXPECT_EQ(eglGetStateIfInitialized(), nullptr);
    EXPECT_EQ(g_state.display_list, nullptr);
    EXPECT_EQ(g_state.initialised.load(), 0);
    EXPECT_EQ(g_state.es2_table, nullptr);
    EXPECT_EQ(g_thread.next, nullptr);
    EXPECT_EQ(vrltest_devices_open(), 0u);
    // What was freed was the driver's: only the five kept list locks stay.
    EXPECT_EQ(vrltest_os_heap_live(), 5);

    // Everything starts again: the display's record and counters are new.
    ASSERT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), handle(1));
    ASSERT_TRUE(eglInitialize(handle(1), nullptr, nullptr));
    EGLDisplayRecord *again = eglMapDisplay(handle(1), &g_state);
    EXPECT_EQ(addSurface(again)->handle, 1u);
}

// A pbuffer bound as a texture is on the process-wide list of bindings:
// the release of all objects takes it off before the record goes, so the
// next binding is the only one on the list.
TEST_F(DisplayObjects, ReleaseAllLeavesNoFreedPbufferOnTheTextureBindings) {
    EGLSurfaceRecord *bound = addSurface(display, EGLI_SURFACE_KIND_PBUFFER);
    EGLContextRecord *context = addContext(display);
    egliSetSurfaceTexture(bound, context, 7);

    eglReleaseAll(0);
    EXPECT_EQ(vrltest_os_heap_live(), 5) << "only the five kept list locks stay";

    EGLSurfaceRecord *next = newSurface(EGLI_SURFACE_KIND_PBUFFER);
    EGLContextRecord *other = newContext();
    egliSetSurfaceTexture(next, other, 8);
    EXPECT_EQ(next->texture_next, nullptr) << "a freed pbuffer is still bound";
    EXPECT_EQ(next->texture_prev, nullptr);
    egliSetSurfaceTexture(next, nullptr, 0);
    eglFreeMutex(next->lock);
    os_free(next);
    eglFreeMutex(other->lock);
    os_free(other);
}

// ---- initialisation faults -------------------------------------------------------------------------

constexpr uint64_t kStartUpOps = VRLTEST_OP_BIT(VRLTEST_OP_OS_CALLOC) | VRLTEST_OP_BIT(VRLTEST_OP_OS_MALLOC) |
                                 VRLTEST_OP_BIT(VRLTEST_OP_OS_MUTEX_CREATE) | VRLTEST_OP_BIT(VRLTEST_OP_OS_TLS_ALLOC) |
                                 VRLTEST_OP_BIT(VRLTEST_OP_OS_LIB_MAP) | VRLTEST_OP_BIT(VRLTEST_OP_LIBRARY_OPEN) |
                                 VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_OPEN_1) | VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_OPEN_2) |
                                 VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_OPEN_3) | VRLTEST_OP_BIT(VRLTEST_OP_DEVICE_GETINFO);

TEST(DisplayFaults, EveryInitialiseFailureLeavesTheDisplayToTryAgain) {
    setenv("EGL_SUBDRIVER", EGLTEST_PARTIAL_SUBDRIVER, 1);
    egltest::SweepResult sweep = egltest::sweepFaults(kStartUpOps, [](uint32_t n) {
        // The display exists before the faults are armed.
        vrltest_fail_nth_of(kStartUpOps, 0);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(dpy, handle(1));
        vrltest_fail_nth_of(kStartUpOps, n);
        EGLint major = 0, minor = 0;
        // The armed call fails once; the calls after it succeed.
        EGLBoolean ok = eglInitialize(dpy, &major, &minor);
        bool fired = vrltest_fault_fired();
        EGLint error = eglGetError();
        EGLDisplayRecord *display = eglMapDisplay(dpy, &g_state);
        ASSERT_NE(display, nullptr);
        if (ok) {
            EXPECT_EQ(error, EGL_SUCCESS);
            EXPECT_EQ(display->initialised.load(), 1);
            return;
        }
        EXPECT_TRUE(fired);
        EXPECT_EQ(error, EGL_NOT_INITIALIZED);
        EXPECT_EQ(display->initialised.load(), 0);
        EXPECT_EQ(display->subdriver_ready, 0);
        EXPECT_EQ(display->block.library, nullptr) << "no sub-driver left mapped";
        // The thread's own record is still counted: nothing was dropped.
        if (g_state.thread_list_lock.load()) {
            EXPECT_EQ(egliCountThreadRecords(&g_state), 1);
        }
        // And the next call gets through.
        EXPECT_TRUE(eglInitialize(dpy, &major, &minor));
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 4);
        EXPECT_EQ(display->initialised.load(), 1);
    });
    unsetenv("EGL_SUBDRIVER");
    EXPECT_FALSE(sweep.child_failed);
    EXPECT_FALSE(sweep.incomplete);
    EXPECT_GE(sweep.failure_points, 5u);
}

TEST_F(DisplayObjects, FailedInitialiseOfAnotherDisplayKeepsTablesAndCounts) {
    static FakeTables fakes;
    state->es2_table = &fakes.table;
    int threads = egliCountThreadRecords(state);
    ASSERT_EQ(threads, 1);
    setenv("EGL_SUBDRIVER", EGLTEST_REFUSING_SUBDRIVER, 1);
    EGLDisplay failing = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(3));
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(eglInitialize(failing, nullptr, nullptr));
        EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    }
    EXPECT_EQ(state->es2_table, &fakes.table) << "contexts of the first display still use it";
    EXPECT_EQ(egliCountThreadRecords(state), threads);
    // So the teardown check keeps the state while this thread has its record.
    ASSERT_TRUE(eglTerminate(dpy));
    EXPECT_EQ(eglGetStateIfInitialized(), state);
    state->es2_table = nullptr;
}

} // namespace
