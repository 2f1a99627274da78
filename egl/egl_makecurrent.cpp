// Make-current: eglMakeCurrent, binding an OpenGL ES context with its draw
// and read surfaces to the calling thread, and releasing the thread's
// binding (all three handles zero; eglReleaseThread comes here).
//
// Divisions: the working set of one call and its locks; lookups and object
// locks; the releases of a failed or finished call; the flush of the
// previous context; binding the new pair and the undo of a failed hand-over;
// the preserve flag and the blob functions; releasing the previous pair; the
// first viewport; the driver function.
//
// A binding is the triple in the thread state plus, on each object, its
// current thread and one reference per binding (two on a surface that is
// both draw and read surface). Destroyed objects that are still bound live
// on until the make-current that drops their last binding frees them.
//
// What a call leaves:
// - A failure before the flush of the previous context changes nothing.
// - A failure after it (config mismatch, an object current to another
//   thread, a lost native window, the sub-driver's refusal, the GL library's
//   refusal of the surfaces) leaves the previous context flushed, with its
//   frame-complete timestamp recorded on its draw surface (and on a distinct
//   read surface), and the binding unchanged everywhere: a refused hand-over
//   is taken back from the sub-driver and the GL library, so both agree
//   with EGL again that the previous pair is current.
// - No reference count changes before the new pair has been handed over.
//
// Locks (the order is at the top of egl_thread.h). The previous objects are
// released under the list locks of the display they belong to, which need
// not be the display the thread looked up last, nor the display of the call.
// The call takes, before any object lock, the context-list and surface-list
// locks of every display whose objects it locks: the display of the call
// (not for a release) and the display of the thread's current objects. When
// those are two displays, each one's pair is taken in the order of the
// display handles, the lower first; make-current is the one operation that
// holds list locks of two displays, and it always nests them in that order.
// The object locks are then taken all together, the contexts' before the
// surfaces', and the objects of each kind in the order of their lock
// records' addresses, so that no two calls ever take two of them in opposite
// orders. List locks that guard no object about to be freed are let go as
// soon as the object locks are held. The client API, the sub-driver and
// eglTimestampCreate are called with the object locks held; the GPU wait of
// a freed surface comes after every lock is released.
#include <assert.h>

#include <initializer_list>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_descriptor.h"
#include "egl_display.h"
#include "egl_surface.h"
#include "egl_swap.h"
#include "ogl_client_api.h"

namespace {

// Panel settings read here.
constexpr uint32_t kPanelWord5 = 5;
constexpr uint32_t kPanelBlobFromSubDriver = 0x20u; // word 5: the sub-driver's blob functions
constexpr uint32_t kPanelWord30 = 30;               // non-zero: a resized preserved window loses preservation

bool isNative(const EGLSurfaceRecord *surface) {
    return surface && (surface->kind == EGLI_SURFACE_KIND_WINDOW || surface->kind == EGLI_SURFACE_KIND_PIXMAP);
}

// ---- the working set of one call and its locks ------------------------------------------------

// The two list locks of one display, as far as this call holds them.
struct HeldLists {
    EGLDisplayRecord *display;
    bool context_list;
    bool surface_list;
};

struct Call {
    EGLGlobalState *state;
    EGLThreadState *thread;
    EGLThreadID self;
    EGLDisplayRecord *display; // of the call; null for EGL_NO_DISPLAY
    bool release;              // draw, read and context all zero

    // The new objects, each with its lock held (new_read may be new_draw).
    EGLContextRecord *new_context;
    EGLSurfaceRecord *new_draw;
    EGLSurfaceRecord *new_read;

    // The thread's binding at entry (set while release_previous is), the
    // display it belongs to, and the locks taken of its objects that are not
    // also new objects.
    bool release_previous;
    EGLContextRecord *prev_context;
    EGLSurfaceRecord *prev_draw;
    EGLSurfaceRecord *prev_read;
    EGLDisplayRecord *prev_display;
    EGLMutexRef *prev_context_lock;
    EGLMutexRef *prev_draw_lock;
    EGLMutexRef *prev_read_lock;
    // The previous context goes with this call; some previous object does.
    bool prev_context_dies;
    bool prev_object_dies;

    OGLClientAPIFunctions *prev_table;
    OGLClientAPIFunctions *new_table;

    // The display's application blob-cache functions, read while its list
    // locks were held (the pair changes only under them).
    EGLSetBlobFuncANDROID app_blob_set;
    EGLGetBlobFuncANDROID app_blob_get;

    HeldLists lists[2]; // in the order taken; display null: unused
    int list_count;

    // Surfaces unlinked by the release of the previous pair, freed once every
    // lock is let go, and the previous context whose binding reference is
    // dropped once the surface locks are.
    EGLSurfaceRecord *dying[2];
    EGLContextRecord *context_to_release;
};

void lockLists(Call *call, EGLDisplayRecord *display) {
    for (int i = 0; i < call->list_count; ++i)
        if (call->lists[i].display == display)
            return;
    EGLMutexRef *context_list = egliGetDisplayContextListLock(display);
    EGLMutexRef *surface_list = egliGetDisplaySurfaceListLock(display);
    egliGetMutex(context_list);
    egliGetMutex(surface_list);
    call->lists[call->list_count++] = HeldLists{display, context_list != nullptr, surface_list != nullptr};
}

// The list locks of the call's display and of the thread's current objects'
// display, each display's pair in the order of the display handles.
void lockDisplayLists(Call *call) {
    EGLDisplayRecord *first = call->release ? nullptr : call->display;
    EGLDisplayRecord *second = call->prev_display;
    if (!first) {
        first = second;
        second = nullptr;
    }
    if (second == first)
        second = nullptr;
    if (first && second &&
        reinterpret_cast<uintptr_t>(second->handle) < reinterpret_cast<uintptr_t>(first->handle)) {
        EGLDisplayRecord *lower = second;
        second = first;
        first = lower;
    }
    if (first)
        lockLists(call, first);
    if (second)
        lockLists(call, second);
}

void releaseContextList(HeldLists *held) {
    if (held->context_list)
        egliReleaseMutex(egliGetDisplayContextListLock(held->display));
    held->context_list = false;
}

void releaseSurfaceList(HeldLists *held) {
    if (held->surface_list)
        egliReleaseMutex(egliGetDisplaySurfaceListLock(held->display));
    held->surface_list = false;
}

// Every list lock still held, the surface-list lock of each display before
// its context-list lock, the displays in the reverse order of taking.
void releaseLists(Call *call) {
    for (int i = call->list_count - 1; i >= 0; --i) {
        releaseSurfaceList(&call->lists[i]);
        releaseContextList(&call->lists[i]);
    }
}

// Whether the call still holds a list lock of the previous objects' display.
bool holdsPreviousLists(const Call *call) {
    for (int i = 0; i < call->list_count; ++i) {
        const HeldLists &held = call->lists[i];
        if (held.display == call->prev_display && (held.context_list || held.surface_list))
            return true;
    }
    return false;
}

[[maybe_unused]] bool holdsPreviousSurfaceList(const Call *call) {
    for (int i = 0; i < call->list_count; ++i)
        if (call->lists[i].display == call->prev_display && call->lists[i].surface_list)
            return true;
    return false;
}

bool isNewSurface(const Call *call, const EGLSurfaceRecord *surface) {
    return surface && (surface == call->new_draw || surface == call->new_read);
}

bool isDestroyPending(const EGLRefCount *ref) { return ref->destroy_pending.load(std::memory_order_acquire) != 0; }

// Which previous objects the release of the previous binding frees: a
// destroy-pending object that is not part of the new binding and holds only
// this thread's binding references. Read under the objects' locks, which no
// destruction gets past until this call lets them go. A surface that is both
// draw and read surface holds two references of the binding, and a context
// that shares the new context's lock dies as well as one that does not.
void decideDeaths(Call *call) {
    if (!call->release_previous)
        return;
    EGLContextRecord *prev = call->prev_context;
    call->prev_context_dies = prev && prev != call->new_context && isDestroyPending(&prev->ref) &&
                              prev->ref.count.load(std::memory_order_acquire) == 1;
    call->prev_object_dies = call->prev_context_dies;
    EGLSurfaceRecord *surfaces[2] = {call->prev_draw, call->prev_read != call->prev_draw ? call->prev_read : nullptr};
    const int16_t bindings = call->prev_draw == call->prev_read ? 2 : 1;
    for (EGLSurfaceRecord *surface : surfaces) {
        if (!surface || isNewSurface(call, surface))
            continue;
        if (isDestroyPending(&surface->ref) && surface->ref.count.load(std::memory_order_acquire) == bindings)
            call->prev_object_dies = true;
    }
}

// Keeps the list locks that guard the freeing of the previous objects and
// lets the others go: both of the previous display's while its context goes
// (the context leaves the context list and every surface of the display
// forgets it), its surface-list lock while only a surface goes, none of
// another display's.
void releaseUnneededLists(Call *call) {
    for (int i = 0; i < call->list_count; ++i) {
        HeldLists *held = &call->lists[i];
        const bool previous = call->release_previous && held->display == call->prev_display;
        if (!previous || !call->prev_object_dies) {
            releaseSurfaceList(held);
            releaseContextList(held);
        } else if (!call->prev_context_dies) {
            releaseContextList(held);
        }
    }
}

// ---- lookups and object locks ----------------------------------------------------------------

// A surface of the call's display by its handle, locked; null for no handle.
EGLSurfaceRecord *lookupSurface(const Call *call, EGLSurface handle) {
    return handle != EGL_NO_SURFACE ? eglMapSurface(call->display, handle) : nullptr;
}

// A lock record this call holds a reference on, added once.
void addLock(EGLMutexRef **locks, int *count, EGLMutexRef *lock) {
    if (!lock)
        return;
    for (int i = 0; i < *count; ++i)
        if (locks[i] == lock)
            return;
    locks[(*count)++] = lock;
}

// Takes the locks in the order of their records' addresses.
void lockInOrder(EGLMutexRef **locks, int count) {
    auto below = [](const EGLMutexRef *a, const EGLMutexRef *b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    };
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && below(locks[j], locks[j - 1]); --j) {
            EGLMutexRef *lower = locks[j];
            locks[j] = locks[j - 1];
            locks[j - 1] = lower;
        }
    for (int i = 0; i < count; ++i)
        egliGetMutex(locks[i]);
}

// The lock record of a previous object that is not one of the new objects,
// with a reference added for this call (released with eglReleaseMutexRef).
EGLMutexRef *referencePrevious(EGLMutexRef *lock) {
    if (lock)
        eglAddRef(&lock->ref);
    return lock;
}

// Looks the new objects up and, when the call replaces the thread's binding,
// takes references on the locks of the previous objects that are not new
// ones; then locks them all, the contexts before the surfaces and the
// objects of each kind in the one order of their lock records' addresses.
//
// Every make-current takes the object locks of one display while it holds
// that display's list locks, so no object of the display can be freed while
// its lock is not held (a free needs the list locks), and two make-currents
// never take the locks of a common object at the same time. A lookup
// returns its object locked. When the call takes more than one lock of a
// kind, the lock is let go at once (its reference is kept) and taken again
// in the common order, so that no two calls ever hold two object locks in
// opposite orders: a thread that binds what another has current while that
// one binds its objects (the new objects of each are the previous objects of
// the other) would otherwise take them the other way round. The lock of the
// one context the call takes is kept from its lookup, and so is the lock of
// the one surface it takes once that context's is held: both are then taken
// in the common order already (the pair that is current bound again takes
// each lock once).
void lookUp(Call *call, EGLSurface draw, EGLSurface read, EGLContext ctx) {
    EGLThreadState *thread = call->thread;
    bool context_held = false;
    bool surface_held = false;
    if (call->release) {
        call->release_previous = thread->current_context && thread->bound_api == EGL_OPENGL_ES_API;
    } else {
        if (ctx != EGL_NO_CONTEXT)
            call->new_context = eglMapContext(call->display, ctx);
        call->release_previous =
            thread->current_context && call->new_context && egliGetContextGLContext(call->new_context);
        // The previous context's lock is taken too unless it is of the new
        // context's share group.
        context_held = call->new_context &&
                       (!call->release_previous ||
                        egliGetContextLock(thread->current_context) == egliGetContextLock(call->new_context));
        if (call->new_context && !context_held)
            egliReleaseMutex(egliGetContextLock(call->new_context));
        if ((call->new_draw = lookupSurface(call, draw))) {
            // The one surface lock: one surface for both, and no previous
            // surface besides it.
            EGLSurfaceRecord *surface = call->new_draw;
            surface_held = context_held && read == draw &&
                           (!call->release_previous ||
                            ((!thread->draw_surface || thread->draw_surface == surface) &&
                             (!thread->read_surface || thread->read_surface == surface)));
            if (!surface_held)
                egliReleaseMutex(egliGetSurfaceLock(surface));
        }
        if (read == draw)
            call->new_read = call->new_draw;
        else if ((call->new_read = lookupSurface(call, read)))
            egliReleaseMutex(egliGetSurfaceLock(call->new_read));
    }

    EGLMutexRef *contexts[2];
    int context_count = 0;
    EGLMutexRef *surfaces[4];
    int surface_count = 0;
    if (call->new_context && !context_held)
        addLock(contexts, &context_count, egliGetContextLock(call->new_context));
    if (call->new_draw && !surface_held)
        addLock(surfaces, &surface_count, egliGetSurfaceLock(call->new_draw));
    if (call->new_read && !surface_held)
        addLock(surfaces, &surface_count, egliGetSurfaceLock(call->new_read));
    if (call->release_previous) {
        call->prev_context = thread->current_context;
        call->prev_draw = thread->draw_surface;
        call->prev_read = thread->read_surface;
        // A context of the new context's share group has its lock.
        EGLMutexRef *lock = egliGetContextLock(call->prev_context);
        if (!call->new_context || lock != egliGetContextLock(call->new_context)) {
            call->prev_context_lock = referencePrevious(lock);
            addLock(contexts, &context_count, lock);
        }
        if (call->prev_draw && !isNewSurface(call, call->prev_draw)) {
            call->prev_draw_lock = referencePrevious(egliGetSurfaceLock(call->prev_draw));
            addLock(surfaces, &surface_count, call->prev_draw_lock);
        }
        if (call->prev_read && call->prev_read != call->prev_draw && !isNewSurface(call, call->prev_read)) {
            call->prev_read_lock = referencePrevious(egliGetSurfaceLock(call->prev_read));
            addLock(surfaces, &surface_count, call->prev_read_lock);
        }
    }
    lockInOrder(contexts, context_count);
    lockInOrder(surfaces, surface_count);
    decideDeaths(call);
}

// ---- the releases of a failed or finished call ----------------------------------------------------

// Drops the previous context's binding reference; a destroy-pending context
// whose last reference this was is freed, after the sub-driver's
// DestroyContext for it, under its display's list locks (kept for it). Called
// with the surface locks let go and the context locks still held: the free
// takes the lock of every surface of the display in turn, which no thread
// may do while it holds other surface locks.
void releasePreviousContext(Call *call) {
    EGLContextRecord *prev = call->context_to_release;
    if (!prev)
        return;
    call->context_to_release = nullptr;
    if (call->prev_context_dies) {
        assert(holdsPreviousSurfaceList(call));
        EGLSubDriverBlock *block = &call->prev_display->block;
        (void)block->DestroyContext(block, prev->subdriver_context);
    }
    (void)eglContextReleaseRef(prev, 0);
}

// Lets go of every lock the call still holds, the surfaces' first (with the
// release of the previous context between them and the contexts'), then
// finishes the frees of the surfaces the release of the previous pair
// unlinked (their GPU wait happens here, without locks).
void finish(Call *call) {
    for (EGLMutexRef **lock : {&call->prev_draw_lock, &call->prev_read_lock}) {
        if (*lock)
            (void)eglReleaseMutexRef(*lock);
        *lock = nullptr;
    }
    eglReleaseMutexes(nullptr, call->new_draw, call->new_read, nullptr, nullptr, nullptr, nullptr);
    releasePreviousContext(call);
    eglReleaseMutexes(call->new_context, nullptr, nullptr, nullptr, nullptr, nullptr, call->prev_context_lock);
    call->prev_context_lock = nullptr;
    releaseLists(call);
    for (EGLSurfaceRecord *&surface : call->dying) {
        egliFinishSurfaceFree(surface, call->state);
        surface = nullptr;
    }
}

// Records the error of a failure and lets every lock go; EGL_FALSE.
EGLBoolean fail(Call *call, EGLint error) {
    EGLI_SET_ERROR(error);
    finish(call);
    return EGL_FALSE;
}

// ---- the flush of the previous context -----------------------------------------------------------

// The previous context's pending work is submitted and a frame-complete
// timestamp recorded on its draw surface, and on a distinct read surface
// that the same work read. 1, or 0 with the error recorded.
int flushPrevious(Call *call) {
    EGLContextRecord *prev = call->prev_context;
    void *gl_context = prev ? egliGetContextGLContext(prev) : nullptr;
    if (!gl_context)
        return 1;
    call->prev_table->oglFlush(gl_context);
    EGLSurfaceRecord *draw = call->prev_draw;
    if (!draw)
        return 1;
    EGLDisplayRecord *display = holdsPreviousLists(call) ? call->prev_display : nullptr;
    if (eglTimestampCreate(prev, display, draw) != 1) {
        // A failed interrupt with a display to ask may leave no error of its
        // own: the call must not report EGL_FALSE with EGL_SUCCESS.
        if (call->thread->last_error == EGL_SUCCESS)
            EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return 0;
    }
    draw->timestamps_pending = 1;
    // The new timestamp is the newest node of the draw surface's list.
    const EGLTimestampNode *node = draw->frame_timestamps;
    EGLSurfaceRecord *read = call->prev_read;
    if (read && read != draw && node)
        return egliRecordSurfaceUse(read, node->context_id, node->timestamp);
    return 1;
}

// ---- binding the new pair -----------------------------------------------------------------------

// What binding did before it failed, to be taken back.
struct BindProgress {
    bool subdriver_current;  // the sub-driver's MakeCurrent accepted the new pair
    bool client_context_set; // the GL library's current context is the new one
};

// Takes back the new pair from the sub-driver and the GL library after the
// hand-over failed, so that they agree with EGL that the previous binding
// (or none) is current: the sub-driver hears MakeUncurrent for the new pair
// it accepted (it counts a window's bindings, so a window of the previous
// binding stays current through the pair of calls), and the GL library gets
// the previous GL context back (or none).
void undoBinding(Call *call, const BindProgress &progress) {
    EGLContextRecord *context = call->new_context;
    if (progress.subdriver_current) {
        EGLSubDriverBlock *block = &call->display->block;
        block->MakeUncurrent(block, call->new_draw->subdriver_surface, call->new_read->subdriver_surface,
                             context->subdriver_context);
    }
    if (progress.client_context_set) {
        void *previous = call->prev_context ? egliGetContextGLContext(call->prev_context) : nullptr;
        if (previous && call->prev_table == call->new_table) {
            call->new_table->oglSetContext(previous);
        } else {
            call->new_table->oglSetContext(nullptr);
            if (previous && call->prev_table)
                call->prev_table->oglSetContext(previous);
        }
    }
}

// The preserve-on-swap flag of a preserved window that becomes the draw
// surface: preserved when it keeps the size of its last swap or was turned
// a quarter round since; lost before its first swap; else as panel-settings
// word 30 says.
EGLint preserveFlag(const Call *call, EGLSurfaceRecord *draw) {
    if (draw->last_swap_width == draw->width && draw->last_swap_height == draw->height)
        return 1;
    if (draw->last_swap_width == -1 || draw->last_swap_height == -1)
        return 0;
    EGLSubDriverBlock *block = &call->display->block;
    EGLint hint = 0;
    EGLint swapped = 0;
    EGLint prev_hint = 0;
    (void)block->GetTransformHint(block, draw->subdriver_surface, &hint, &swapped);
    (void)block->GetPrevTransformHint(block, draw->subdriver_surface, &prev_hint);
    if (isRotatedPreserve(draw->last_swap_width, draw->last_swap_height, prev_hint, draw->width, draw->height, hint))
        return 1;
    return egliPanelWord(call->state, kPanelWord30) == 0 ? 1 : 0;
}

// The blob-cache functions of the GL context: the application's (as the
// call read them under the display's list locks), else, when the panel
// settings ask for it, the sub-driver block's, else none.
void handBlobFunctions(const Call *call, void *gl_context) {
    EGLDisplayRecord *display = call->display;
    if (call->app_blob_set && call->app_blob_get) {
        call->new_table->oglSetBlobFunc(gl_context, call->app_blob_set, call->app_blob_get);
    } else if (egliPanelWord(call->state, kPanelWord5) & kPanelBlobFromSubDriver) {
        call->new_table->oglSetBlobFunc(gl_context, display->block.SetBlob, display->block.GetBlob);
    }
}

// Validates the new pair against the context and binds it: the sub-driver's
// MakeCurrent, the GL library's context and surfaces, the references and
// current threads. EGL_TRUE, or EGL_FALSE with the error recorded and
// nothing of the binding left behind (the caller lets the locks go).
EGLBoolean bindNew(Call *call) {
    EGLContextRecord *context = call->new_context;
    EGLSurfaceRecord *draw = call->new_draw;
    EGLSurfaceRecord *read = call->new_read;
    if (context->config_id != 0 && (context->config_id != read->config_id || context->config_id != draw->config_id)) {
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_FALSE;
    }
    if (context->current_thread.serial != 0 && !egliThreadsAreEqual(context->current_thread, call->self)) {
        EGLI_SET_ERROR(EGL_BAD_ACCESS);
        return EGL_FALSE;
    }
    if (!eglCheckSurface(draw) || !eglCheckSurface(read))
        return EGL_FALSE;
    for (EGLSurfaceRecord *surface : {draw, read}) {
        if (surface->current_thread.serial != 0 && !egliThreadsAreEqual(surface->current_thread, call->self)) {
            EGLI_SET_ERROR(EGL_BAD_ACCESS);
            return EGL_FALSE;
        }
    }

    BindProgress progress = {};
    if (isNative(draw) && isNative(read)) {
        EGLSubDriverBlock *block = &call->display->block;
        if (!block->MakeCurrent(block, draw->subdriver_surface, read->subdriver_surface, context->subdriver_context)) {
            EGLI_SET_ERROR(EGL_BAD_ACCESS);
            return EGL_FALSE;
        }
        progress.subdriver_current = true;
    }

    void *gl_context = egliGetContextGLContext(context);
    OGLClientAPIFunctions *table = gl_context ? call->new_table : nullptr;
    if (table) {
        table->oglSetContext(gl_context);
        progress.client_context_set = true;
        if (!eglGLUpdateSurfaces(gl_context, draw, read, call->thread, table)) {
            undoBinding(call, progress);
            EGLI_SET_ERROR(EGL_BAD_ALLOC);
            return EGL_FALSE;
        }
    }
    // The context's reference of this binding is checked before any count
    // changes: a context whose 16-bit count is full cannot be bound.
    if (!egliContextAddRef(context)) {
        undoBinding(call, progress);
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }

    for (EGLSurfaceRecord *surface : {draw, read}) {
        // Atomic stores: a context's freeing reads both words without the
        // surface's lock to pass over surfaces that name no context.
        __atomic_store_n(&surface->bound_context, context, __ATOMIC_RELAXED);
        __atomic_store_n(&surface->last_context, context, __ATOMIC_RELAXED);
        eglAddRef(&surface->ref);
        surface->current_thread = call->self;
    }
    if (table) {
        table->oglMakeCurrent(gl_context, draw->client_surface);
        if (draw->kind == EGLI_SURFACE_KIND_WINDOW && draw->swap_behavior == EGL_BUFFER_PRESERVED)
            table->oglSetPreserveSwaps(gl_context, preserveFlag(call, draw));
        handBlobFunctions(call, gl_context);
    }
    context->current_thread = call->self;
    return EGL_TRUE;
}

// ---- releasing the previous pair ----------------------------------------------------------------

// Leaves the previous binding: current threads cleared (except on objects
// that stay bound), the sub-driver told, the binding references dropped.
// Objects whose last reference this was are freed: the surfaces unlinked
// here and freed by finish(), the previous context by finish() too, once
// the surface locks are let go (releasePreviousContext). On a release the
// GL library's current context is cleared before any reference goes, so
// that its clean-up of the context that was current never runs on a freed
// context.
void releasePrevious(Call *call) {
    EGLContextRecord *prev = call->prev_context;
    EGLSurfaceRecord *draw = call->prev_draw;
    EGLSurfaceRecord *read = call->prev_read;
    if (prev != call->new_context)
        prev->current_thread = EGLThreadID{};
    // A previous surface that is now one of the new pair (also the other
    // one of the two) stays current to this thread.
    if (read && !isNewSurface(call, read))
        read->current_thread = EGLThreadID{};
    if (draw && !isNewSurface(call, draw))
        draw->current_thread = EGLThreadID{};

    // The previous objects' own display: its sub-driver made them current.
    EGLDisplayRecord *display = call->prev_display;
    if (isNative(draw) && isNative(read)) {
        EGLSubDriverBlock *block = &display->block;
        block->MakeUncurrent(block, draw->subdriver_surface, read->subdriver_surface, prev->subdriver_context);
    }

    if (call->release && call->prev_table && egliGetContextGLContext(prev))
        call->prev_table->oglSetContext(nullptr);

    assert(!call->prev_object_dies || holdsPreviousSurfaceList(call));
    call->dying[0] = egliReleaseSurfaceRef(draw);
    call->dying[1] = egliReleaseSurfaceRef(read);
    // The context's reference goes last, once the surface locks are let go
    // (finish).
    call->context_to_release = prev;

    if (call->release) {
        call->thread->current_context = nullptr;
        call->thread->draw_surface = nullptr;
        call->thread->read_surface = nullptr;
    }
}

// ---- the first viewport --------------------------------------------------------------------------

// The context's first binding sets viewport and scissor to the draw
// surface, turned a quarter round when the window is.
void setFirstViewport(Call *call) {
    EGLContextRecord *context = call->new_context;
    void *gl_context = egliGetContextGLContext(context);
    if (!call->new_table || !gl_context || context->viewport_initialised)
        return;
    context->viewport_initialised = 1;
    EGLSurfaceRecord *draw = call->new_draw;
    EGLSubDriverBlock *block = &call->display->block;
    EGLint hint = 0;
    EGLint swapped = 0;
    EGLint width = draw->width;
    EGLint height = draw->height;
    if (block->GetTransformHint(block, draw->subdriver_surface, &hint, &swapped) && swapped) {
        width = draw->height;
        height = draw->width;
    }
    call->new_table->oglViewport(0, 0, width, height);
    call->new_table->oglScissor(0, 0, width, height);
}

// Whether the thread's binding of its bound API already is the requested
// one (for a release: nothing is current).
bool isSameBinding(const Call *call) {
    const EGLThreadState *thread = call->thread;
    if (thread->bound_api != EGL_OPENGL_ES_API)
        return thread->vg_context == call->new_context && thread->vg_surface == call->new_draw &&
               thread->vg_surface == call->new_read;
    if (call->release)
        return !thread->current_context;
    return thread->current_context == call->new_context && thread->draw_surface == call->new_draw &&
           thread->read_surface == call->new_read;
}

} // namespace

extern "C" {

// ---- the driver function --------------------------------------------------------------------------

EGLBoolean koeglDrvAPI_eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
    EGLGlobalState *state = egliGetState();
    if (!state)
        return EGL_FALSE;
    EGLThreadRecord *record = eglGetCurrentThread();
    if (!record) {
        EGLI_SET_ERROR(EGL_BAD_ALLOC);
        return EGL_FALSE;
    }
    EGLThreadState *thread = &record->state;
    eglStateSetError(EGL_SUCCESS, thread);
    EGLI_LOG_ARGS("(dpy: %ld, draw: %ld, read: %ld, ctx: %ld)", egliLogHandle(dpy), egliLogHandle(draw),
                  egliLogHandle(read), egliLogHandle(ctx));

    Call call = {};
    call.state = state;
    call.thread = thread;
    call.self = egliGetCurrentThreadID();
    call.release = draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && ctx == EGL_NO_CONTEXT;
    if (dpy != EGL_NO_DISPLAY) {
        call.display = eglMapDisplay(dpy, state);
        if (!call.display) {
            EGLI_SET_ERROR(EGL_BAD_DISPLAY);
            return EGL_FALSE;
        }
    }
    // EGL_NO_DISPLAY is accepted only for a release.
    const bool no_display = !call.display && !call.release;

    // The display of the thread's current objects, whose list locks guard
    // their freeing.
    if (thread->current_context && thread->bound_api == EGL_OPENGL_ES_API)
        call.prev_display = thread->current_context->display;
    lockDisplayLists(&call);
    if (!call.release && call.display) {
        call.app_blob_set = call.display->app_blob_set;
        call.app_blob_get = call.display->app_blob_get;
    }
    lookUp(&call, draw, read, ctx);
    releaseUnneededLists(&call);

    // Validation.
    if (no_display)
        return fail(&call, EGL_BAD_DISPLAY);
    if (ctx != EGL_NO_CONTEXT && !call.new_context)
        return fail(&call, EGL_BAD_CONTEXT);
    if ((read != EGL_NO_SURFACE && !call.new_read) || (draw != EGL_NO_SURFACE && !call.new_draw))
        return fail(&call, EGL_BAD_SURFACE);
    if ((call.new_draw && call.new_draw->locked) || (call.new_read && call.new_read->locked))
        return fail(&call, EGL_BAD_ACCESS);
    if (isSameBinding(&call)) {
        finish(&call);
        return EGL_TRUE;
    }
    if (!call.release && !call.display->initialised.load(std::memory_order_acquire))
        return fail(&call, EGL_NOT_INITIALIZED);
    if (!call.release && (!call.new_draw || !call.new_read || !call.new_context)) {
        // Recorded once every lock is let go.
        finish(&call);
        EGLI_SET_ERROR(EGL_BAD_MATCH);
        return EGL_FALSE;
    }

    // The client-API tables and the flush of the previous context.
    if (!call.release)
        call.new_table = eglGetoglFunctionsByVersion(egliGetContextClientVersion(call.new_context));
    if (call.release_previous) {
        call.prev_table = eglGetoglFunctionsByVersion(egliGetContextClientVersion(call.prev_context));
        if (egliGetContextGLContext(call.prev_context) && !call.prev_table)
            return fail(&call, EGL_BAD_CONTEXT);
    }
    if (call.release_previous && !flushPrevious(&call)) {
        finish(&call);
        return EGL_FALSE;
    }

    // Binding.
    if (!call.release && !bindNew(&call)) {
        finish(&call);
        return EGL_FALSE;
    }

    if (call.release_previous)
        releasePrevious(&call);

    // Publishing.
    if (!call.release) {
        thread->current_context = call.new_context;
        thread->draw_surface = call.new_draw;
        thread->read_surface = call.new_read;
        if (call.new_draw->kind == EGLI_SURFACE_KIND_WINDOW)
            call.new_context->window_bound = 1;
        thread->active_display = call.display;
        setFirstViewport(&call);
    } else {
        thread->active_display = nullptr;
    }

    finish(&call);
    if (g_alogDebugMask & EGLI_DEBUG_ARGS)
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, __func__, "MakeCurrent  ok!");
    return EGL_TRUE;
}

} // extern "C"
