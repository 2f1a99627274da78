// Blob cache: EGL_ANDROID_blob_cache, the cache shared between processes in
// named shared memory and its file.
//
// Not built yet. The driver function is a stub: it makes its opening and
// returns, recording nothing. The sub-driver defaults of the blob slots do
// nothing and find nothing; the lock global receives the blob lock at
// start-up, and no shared table is ever attached.
#include "egl_common.h"
#include "egl_subdriver_ops.h"

std::atomic<EGLMutexRef *> g_thread_mutex{nullptr};
std::atomic<void *> g_cached_object_table{nullptr};

extern "C" {

// Not built yet. The display's pair is to be stored under its context-list
// and surface-list locks, as eglTerminate clears it and make-current reads
// it.
void koeglDrvAPI_eglSetBlobCacheFuncsANDROID(EGLDisplay dpy, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get) {
    (void)eglGetCurrentThreadState();
}

// Not built yet.
void defaultSetBlob(const void *key, EGLsizeiANDROID key_size, const void *value, EGLsizeiANDROID value_size) {}

// Not built yet.
EGLsizeiANDROID defaultGetBlob(const void *key, EGLsizeiANDROID key_size, void *value, EGLsizeiANDROID value_size) {
    return 0;
}

// Not built yet: no table is ever attached.
void cacheobj_release_table(void) { g_cached_object_table.store(nullptr, std::memory_order_release); }

} // extern "C"
