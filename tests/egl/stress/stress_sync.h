// The sync operations the stress tests share: a sync of a random type, and
// each call on a sync that other threads may destroy, wait on and bind the
// contexts of at any moment, checked against the errors the call may give
// then. The sync stress test runs them on syncs that two displays share;
// the cross-area stress test runs them among its other operations, with a
// second display that threads terminate and initialise again.
#ifndef ORVANE_TESTS_EGL_STRESS_SYNC_H
#define ORVANE_TESTS_EGL_STRESS_SYNC_H

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <stddef.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <random>

#include "egl_dispatch_slots.h"
#include "platform/vrl.h"

namespace stresstest {

// Whether error is one of errors.
inline bool oneOf(EGLint error, std::initializer_list<EGLint> errors) {
    for (EGLint e : errors)
        if (e == error)
            return true;
    return false;
}

// Where a sync call is made, and what may have happened there meanwhile.
struct SyncScene {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    // The calling thread has a context of dpy current.
    bool current_here = false;
    // Another thread may terminate dpy and initialise it again: a call that
    // asks for an initialised display may find it terminated, and the
    // thread's current context may be of an earlier initialisation.
    bool terminable = false;
    // Told of an outcome the call may not have: the call and the error (or
    // the result) it gave.
    std::function<void(const char *call, EGLint got)> refuse;

    // Whether a failure's error is one of the call's own, or one a
    // terminated display gives (for a call that asks for an initialised
    // display).
    bool allowed(EGLint error, std::initializer_list<EGLint> own, bool asks_initialised = true) const {
        return oneOf(error, own) || (terminable && asks_initialised && error == EGL_NOT_INITIALIZED);
    }
    // Without a context of dpy current (or with one of an earlier
    // initialisation), EGL_BAD_MATCH is the call's own.
    bool mayMiss() const { return !current_here || terminable; }
};

// A sync on the calling thread's current context of dpy: a fence, a native
// fence from the GL or from an fd that is signalled already, or, with
// events, the sync of one of the OpenCL events. None of them keeps the GPU
// or a waiter from finishing.
inline EGLSyncKHR makeRandomSync(EGLDisplay dpy, std::mt19937 &rng, const uintptr_t *events = nullptr,
                                 size_t event_count = 0) {
    switch (rng() % (event_count ? 4 : 3)) {
    case 0:
        return eglCreateSyncKHR(dpy, EGL_SYNC_FENCE_KHR, nullptr);
    case 1:
        return eglCreateSyncKHR(dpy, EGL_SYNC_NATIVE_FENCE_ANDROID, nullptr);
    case 2: {
        const int fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); // signalled already
        const EGLint list[] = {EGL_SYNC_NATIVE_FENCE_FD_ANDROID, fd, EGL_NONE};
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_NATIVE_FENCE_ANDROID, list);
        if (sync == EGL_NO_SYNC_KHR)
            close(fd); // still the caller's
        return sync;
    }
    default: {
        const EGLAttribKHR list[] = {EGL_CL_EVENT_HANDLE_KHR, static_cast<EGLAttribKHR>(events[rng() % event_count]),
                                     EGL_NONE};
        return eglCreateSync64KHR(dpy, EGL_SYNC_CL_EVENT_KHR, list);
    }
    }
}

// makeRandomSync, refused only for want of a current context of the
// display; EGL_NO_SYNC_KHR when it was refused.
inline EGLSyncKHR createSync(const SyncScene &s, std::mt19937 &rng, const uintptr_t *events = nullptr,
                             size_t event_count = 0) {
    EGLSyncKHR made = makeRandomSync(s.dpy, rng, events, event_count);
    if (made == EGL_NO_SYNC_KHR) {
        const EGLint e = eglGetError();
        if (!s.allowed(e, {}) && !(e == EGL_BAD_MATCH && s.mayMiss()))
            s.refuse("eglCreateSyncKHR", e);
    }
    return made;
}

// Destroys a sync the caller owns; EGL_SUCCESS, or the error. A sync of a
// context of another display (when of_another may say so) is refused with
// EGL_BAD_MATCH, and a terminated display keeps the sync.
inline EGLint destroySync(const SyncScene &s, EGLSyncKHR sync, bool of_another = false) {
    if (eglDestroySyncKHR(s.dpy, sync))
        return EGL_SUCCESS;
    const EGLint e = eglGetError();
    if (!s.allowed(e, {}) && !(of_another && e == EGL_BAD_MATCH))
        s.refuse("eglDestroySyncKHR", e);
    return e;
}

// A client wait with or without the flush bit: a poll, 1 ms or no limit. A
// sync destroyed meanwhile is unknown, or refused while others wait on it;
// another display's is not this display's to wait on.
inline void clientWaitSync(const SyncScene &s, EGLSyncKHR sync, std::mt19937 &rng) {
    static const EGLTimeKHR kTimeouts[] = {0, 1000000, EGL_FOREVER_KHR};
    const EGLint flags = static_cast<EGLint>(rng() % 2);
    const EGLint r = eglClientWaitSyncKHR(s.dpy, sync, flags, kTimeouts[rng() % 3]);
    const EGLint e = eglGetError();
    if (r == EGL_FALSE) {
        if (!s.allowed(e, {EGL_BAD_PARAMETER, EGL_BAD_ACCESS, EGL_BAD_MATCH}))
            s.refuse("eglClientWaitSyncKHR", e);
    } else if (r != EGL_CONDITION_SATISFIED_KHR && r != EGL_TIMEOUT_EXPIRED_KHR) {
        s.refuse("eglClientWaitSyncKHR", r);
    }
}

// A query of the status, the type or the condition; the status poll may
// record its own refusal.
inline void querySync(const SyncScene &s, EGLSyncKHR sync, std::mt19937 &rng) {
    static const EGLint kAttributes[] = {EGL_SYNC_STATUS_KHR, EGL_SYNC_TYPE_KHR, EGL_SYNC_CONDITION_KHR};
    EGLint v = 0;
    if (!eglGetSyncAttribKHR(s.dpy, sync, kAttributes[rng() % 3], &v)) {
        const EGLint e = eglGetError();
        if (!s.allowed(e, {EGL_BAD_PARAMETER}))
            s.refuse("eglGetSyncAttribKHR", e);
    }
}

// A server wait on the calling thread's current context.
inline void serverWaitSync(const SyncScene &s, EGLSyncKHR sync) {
    if (!eglWaitSyncKHR(s.dpy, sync, 0)) {
        const EGLint e = eglGetError();
        if (!s.allowed(e, {EGL_BAD_PARAMETER}) && !(e == EGL_BAD_MATCH && s.mayMiss()))
            s.refuse("eglWaitSyncKHR", e);
    }
}

// The native-fence fd and the kernel object, each let go at once. Neither
// asks for an initialised display.
inline void exportSync(const SyncScene &s, EGLSyncKHR sync) {
    const int fd = eglDupNativeFenceFDANDROID(s.dpy, sync);
    const EGLint e = eglGetError();
    if (fd >= 0)
        close(fd);
    else if (!s.allowed(e, {EGL_BAD_PARAMETER, EGL_BAD_ATTRIBUTE}, false))
        s.refuse("eglDupNativeFenceFDANDROID", e);
    vrl_syncobj_t *object = nullptr;
    const EGLint r = eglGetSyncObjFromEglSyncVRNX(s.dpy, sync, &object);
    if (r != EGL_SUCCESS && r != EGL_BAD_PARAMETER)
        s.refuse("eglGetSyncObjFromEglSyncVRNX", r);
    if (r == EGL_SUCCESS)
        vrl_syncobj_destroy(object);
}

} // namespace stresstest

#endif
