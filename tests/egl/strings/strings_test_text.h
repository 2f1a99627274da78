// The texts eglQueryString must give, written out name by name.
#ifndef ORVANE_TESTS_EGL_STRINGS_TEST_TEXT_H
#define ORVANE_TESTS_EGL_STRINGS_TEST_TEXT_H

#include <string>

namespace eglstrtest {

inline std::string joined(std::initializer_list<const char *> names) {
    std::string text;
    for (const char *name : names)
        text += std::string(name) + " ";
    return text;
}

// EGL's own 23 names, in order, each followed by a blank.
inline const std::string &eglExtensions() {
    static const std::string text = joined({
        "EGL_HALVORN_shared_image", "EGL_KHR_image", "EGL_KHR_image_base", "EGL_VRNX_create_image",
        "EGL_KHR_lock_surface", "EGL_KHR_lock_surface2", "EGL_KHR_lock_surface3", "EGL_KHR_fence_sync",
        "EGL_KHR_cl_event", "EGL_KHR_cl_event2", "EGL_IMG_context_priority", "EGL_KHR_gl_texture_2D_image",
        "EGL_KHR_gl_texture_cubemap_image", "EGL_KHR_gl_texture_3D_image", "EGL_KHR_gl_renderbuffer_image",
        "EGL_EXT_create_context_robustness", "EGL_ANDROID_blob_cache", "EGL_ANDROID_framebuffer_target",
        "EGL_KHR_create_context", "EGL_KHR_wait_sync", "EGL_KHR_gl_colorspace", "EGL_ANDROIDX_no_config_context",
        "EGL_KHR_partial_update",
    });
    return text;
}

// What the Android sub-driver appends.
inline const std::string &androidExtensions() {
    static const std::string text =
        joined({"EGL_ANDROID_image_crop", "EGL_ANDROID_recordable", "EGL_ANDROID_native_fence_sync",
                "EGL_ANDROID_image_native_buffer", "EGL_KHR_gl_colorspace", "EGL_IMG_image_plane_attribs"});
    return text;
}

// The EGL functions of eglGetProcAddress: the name asked for and the
// exported entry point it resolves to.
struct ProcName {
    const char *name;
    const char *entry_point;
};
inline const ProcName kProcNames[] = {
    {"eglCreateSharedImageHALVORN", "eglCreateSharedImageHALVORN"},
    {"eglQueryImageVRNX", "eglQueryImageVRNX"},
    {"eglQueryImageHALVORN", "eglQueryImageVRNX"},
    {"eglQueryImageKHR", "eglQueryImageVRNX"},
    {"eglCreateImageKHR", "eglCreateImageKHR"},
    {"eglDestroyImageKHR", "eglDestroyImageKHR"},
    {"eglLockSurfaceKHR", "eglLockSurfaceKHR"},
    {"eglUnlockSurfaceKHR", "eglUnlockSurfaceKHR"},
    {"eglQuerySurface64KHR", "eglQuerySurface64KHR"},
    {"eglCreateSyncKHR", "eglCreateSyncKHR"},
    {"eglCreateSync64KHR", "eglCreateSync64KHR"},
    {"eglDestroySyncKHR", "eglDestroySyncKHR"},
    {"eglClientWaitSyncKHR", "eglClientWaitSyncKHR"},
    {"eglGetSyncAttribKHR", "eglGetSyncAttribKHR"},
    {"eglDupNativeFenceFDANDROID", "eglDupNativeFenceFDANDROID"},
    {"eglSetBlobCacheFuncsANDROID", "eglSetBlobCacheFuncsANDROID"},
    {"eglWaitSyncKHR", "eglWaitSyncKHR"},
    {"eglGpuPerfHintVRNX", "eglGpuPerfHintVRNX"},
    {"eglSetDamageRegionKHR", "eglSetDamageRegionKHR"},
};

// Names eglGetProcAddress does not resolve: exported EGL functions outside
// its table, unknown EGL names, and near misses.
inline const char *const kUnresolvedEGLNames[] = {
    "eglGetDisplay", "eglInitialize", "eglQueryString", "eglGetProcAddress", "eglPostSubBufferNV",
    "eglGetRenderBufferANDROID", "eglSetSwapRectangleANDROID", "eglGetSyncObjFromEglSyncVRNX",
    "eglImageAcquireInternal", "eglGetColorBufferHALVORN", "eglCreateImageKHRx", "eglcreateimagekhr",
    "eglNoSuchFunction", "egl", "eglQueryImage",
};

} // namespace eglstrtest

#endif
