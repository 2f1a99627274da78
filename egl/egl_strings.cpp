// Query strings, extensions and proc addresses: eglQueryString's strings and
// extension list, and eglGetProcAddress with its table of EGL extension
// functions.
//
// The extension string of a display is built once, into the display's own
// buffer, at the display's first successful initialisation
// (eglGetExtensionsString); EGL_EXTENSIONS queries return that buffer and
// never write it, so a string handed out stays whole while other threads
// query, and one display's sub-driver names never replace another's.
#include <string.h>

#include "egl_clientapi.h"
#include "egl_context.h"
#include "egl_display.h"
#include "egl_strings.h"

namespace {

const char kVendor[] = "Halvorn, Inc";
const char kClientAPIs[] = "OpenGL_ES";

// EGL's own extensions, each followed by one blank; the sub-driver's
// follow them.
const char EGLExtensionList[] =
    "EGL_HALVORN_shared_image "
    "EGL_KHR_image "
    "EGL_KHR_image_base "
    "EGL_VRNX_create_image "
    "EGL_KHR_lock_surface "
    "EGL_KHR_lock_surface2 "
    "EGL_KHR_lock_surface3 "
    "EGL_KHR_fence_sync "
    "EGL_KHR_cl_event "
    "EGL_KHR_cl_event2 "
    "EGL_IMG_context_priority "
    "EGL_KHR_gl_texture_2D_image "
    "EGL_KHR_gl_texture_cubemap_image "
    "EGL_KHR_gl_texture_3D_image "
    "EGL_KHR_gl_renderbuffer_image "
    "EGL_EXT_create_context_robustness "
    "EGL_ANDROID_blob_cache "
    "EGL_ANDROID_framebuffer_target "
    "EGL_KHR_create_context "
    "EGL_KHR_wait_sync "
    "EGL_KHR_gl_colorspace "
    "EGL_ANDROIDX_no_config_context "
    "EGL_KHR_partial_update ";
// The sub-driver's names are written after EGL's, into the room left.
static_assert(sizeof(EGLExtensionList) < EGLI_EXTENSION_BUFFER_SIZE, "EGL's names leave room in the buffer");

struct EGLProcEntry {
    const char *name;
    __eglMustCastToProperFunctionPointerType function;
};

#define EGLI_PROC(name, function) {name, reinterpret_cast<__eglMustCastToProperFunctionPointerType>(function)}

// The EGL functions eglGetProcAddress resolves, searched in this order. Each
// is the library's exported entry point, so a call through the pointer goes
// through the active dispatch table like any other call. Three names lead to
// the one image query.
const EGLProcEntry EGLProcTable[] = {
    EGLI_PROC("eglCreateSharedImageHALVORN", eglCreateSharedImageHALVORN),
    EGLI_PROC("eglQueryImageVRNX", eglQueryImageVRNX),
    EGLI_PROC("eglQueryImageHALVORN", eglQueryImageVRNX),
    EGLI_PROC("eglQueryImageKHR", eglQueryImageVRNX),
    EGLI_PROC("eglCreateImageKHR", eglCreateImageKHR),
    EGLI_PROC("eglDestroyImageKHR", eglDestroyImageKHR),
    EGLI_PROC("eglLockSurfaceKHR", eglLockSurfaceKHR),
    EGLI_PROC("eglUnlockSurfaceKHR", eglUnlockSurfaceKHR),
    EGLI_PROC("eglQuerySurface64KHR", eglQuerySurface64KHR),
    EGLI_PROC("eglCreateSyncKHR", eglCreateSyncKHR),
    EGLI_PROC("eglCreateSync64KHR", eglCreateSync64KHR),
    EGLI_PROC("eglDestroySyncKHR", eglDestroySyncKHR),
    EGLI_PROC("eglClientWaitSyncKHR", eglClientWaitSyncKHR),
    EGLI_PROC("eglGetSyncAttribKHR", eglGetSyncAttribKHR),
    EGLI_PROC("eglDupNativeFenceFDANDROID", eglDupNativeFenceFDANDROID),
    EGLI_PROC("eglSetBlobCacheFuncsANDROID", eglSetBlobCacheFuncsANDROID),
    EGLI_PROC("eglWaitSyncKHR", eglWaitSyncKHR),
    EGLI_PROC("eglGpuPerfHintVRNX", eglGpuPerfHintVRNX),
    EGLI_PROC("eglSetDamageRegionKHR", eglSetDamageRegionKHR),
};
static_assert(sizeof(EGLProcTable) / sizeof(EGLProcTable[0]) == 19, "19 EGL functions by name");

#undef EGLI_PROC

} // namespace

extern "C" {

const char *koeglDrvAPI_eglQueryString(EGLDisplay dpy, EGLint name) {
    EGLGlobalState *state = EGLI_ENTER_STATE("(dpy: %ld, name: %d)", (long)(uintptr_t)dpy, name);
    if (!state)
        return nullptr;
    // The constant strings need no display: it is neither looked up nor
    // required to be initialised.
    switch (name) {
    case EGL_VERSION:
        return egliGetFullVersion();
    case EGL_VENDOR:
        return kVendor;
    case EGL_CLIENT_APIS:
        return kClientAPIs;
    case EGL_EXTENSIONS:
        break;
    default:
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return nullptr;
    }
    // Only an initialised display's string is answered: it was built before
    // the display was first marked initialised.
    EGLDisplayRecord *display = egliOpenDisplay(dpy, state, __func__, __LINE__);
    if (!display)
        return nullptr;
    return display->extensions;
}

const char *eglGetExtensionsString(EGLDisplayRecord *display) {
    if (!display)
        return nullptr;
    char *buffer = display->extensions;
    // Terminated whatever the print and the sub-driver do.
    buffer[0] = '\0';
    char *position = buffer;
    EGLint room = EGLI_EXTENSION_BUFFER_SIZE;
    int printed = os_snprintf(buffer, EGLI_EXTENSION_BUFFER_SIZE, "%s", EGLExtensionList);
    if (printed < 0) {
        os_alog(1, EGLI_LOG_TAG, 0, __LINE__, __func__, "Error: Invalid egl extensions string.");
        buffer[0] = '\0';
    } else {
        position += printed;
        room -= printed;
    }
    // The sub-driver appends its own blank-terminated names; its result is
    // not needed (it reports a lack of room through its error word).
    if (display->block.GetExtensionString)
        (void)display->block.GetExtensionString(&display->block, position, room);
    return buffer;
}

__eglMustCastToProperFunctionPointerType eglFetchFunctionPtr(const char *name) {
    if (!name)
        return nullptr;
    for (const EGLProcEntry &entry : EGLProcTable)
        if (os_strcmp(entry.name, name) == 0)
            return entry.function;
    return nullptr;
}

__eglMustCastToProperFunctionPointerType koeglDrvAPI_eglGetProcAddress(const char *procname) {
    // No argument log, and never an error: every failure is a null result
    // with EGL_SUCCESS as the thread's last error.
    EGLThreadState *thread = eglGetCurrentThreadState();
    EGLGlobalState *state = nullptr;
    if (thread) {
        state = thread->owner;
        eglStateSetError(EGL_SUCCESS, thread);
    }
    if (__eglMustCastToProperFunctionPointerType function = eglFetchFunctionPtr(procname))
        return function;
    if (!procname || strncmp(procname, "egl", 3) == 0)
        return nullptr;
    // Other names belong to the library of the current context's client
    // version; without a current context no library is asked (or mapped).
    EGLContextRecord *context = state ? egliCurrentESContext(thread) : nullptr;
    if (!context)
        return nullptr;
    OGLClientAPIFunctions *table = egliFetchVersionTable(state, egliGetContextClientVersion(context));
    return table ? table->oglGetProcAddress(procname) : nullptr;
}

} // extern "C"
