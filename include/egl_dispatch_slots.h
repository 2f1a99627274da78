/*
 * The 66 dispatch slots of the EGL library.
 *
 * Every exported EGL entry point but eglInitialize and eglTerminate jumps
 * through its slot of the active dispatch table, which holds either the
 * driver functions (koeglDrvAPI_<name>), the trace wrappers
 * (koeglTraceAPI_<name>) or the profiler library's capture shims
 * (koeglShimAPI_<name>, looked up by name). All of them have the parameter
 * list and result of the entry point of their slot.
 *
 * EGL_DISPATCH_SLOTS is the one place the slots are written down: the EGL
 * library derives its entry points, tables, declarations and name strings
 * from it, and the profiler library its shims. The order is the layout of
 * the table: never sort it.
 *
 *   X(slot, name, result, parameters, arguments, route)
 *
 * route is TABLE for an entry point that jumps through the active table and
 * DIRECT for the two that always reach their driver function.
 *
 * The standard entry points have their Khronos signatures; the vendor and
 * internal ones are declared at the end of this file.
 */
#ifndef ORVANE_EGL_DISPATCH_SLOTS_H
#define ORVANE_EGL_DISPATCH_SLOTS_H

#include <stdint.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "orvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by eglImageAcquireInternal: the image's size, pitch, format and a
 * copy of its memory descriptor (defined with the image records). */
typedef struct EGLImageAcquireInfo EGLImageAcquireInfo;
/* A kernel-interface sync object (platform/vrl.h). */
struct vrl_syncobj;

/* Written by hand, not derived from the list below, so the two must change together: the rows are
   numbered 0 to 65 without a gap, and the last number plus one is this count. A table of this size
   has valid indexes 0 to 65; a further row would be slot 66 and need a count of 67. Each row's
   number is also typed by hand and has to match its position. Parameters and arguments carry their
   own parentheses, so their inner commas stay within one macro argument. Rows have no separator
   between them, so the X passed in must supply any semicolon or comma it needs. */
#define EGL_DISPATCH_SLOT_COUNT 66

/* clang-format off */
#define EGL_DISPATCH_SLOTS(X)                                                                        \
    X(0, eglGetError, EGLint, (void), (), TABLE)                                                     \
    X(1, eglGetDisplay, EGLDisplay, (EGLNativeDisplayType display_id), (display_id), TABLE)          \
    X(2, eglInitialize, EGLBoolean, (EGLDisplay dpy, EGLint *major, EGLint *minor),                  \
      (dpy, major, minor), DIRECT)                                                                   \
    X(3, eglTerminate, EGLBoolean, (EGLDisplay dpy), (dpy), DIRECT)                                  \
    X(4, eglQueryString, const char *, (EGLDisplay dpy, EGLint name), (dpy, name), TABLE)            \
    X(5, eglGetConfigs, EGLBoolean,                                                                  \
      (EGLDisplay dpy, EGLConfig *configs, EGLint config_size, EGLint *num_config),                  \
      (dpy, configs, config_size, num_config), TABLE)                                                \
    X(6, eglChooseConfig, EGLBoolean,                                                                \
      (EGLDisplay dpy, const EGLint *attrib_list, EGLConfig *configs, EGLint config_size,            \
       EGLint *num_config),                                                                          \
      (dpy, attrib_list, configs, config_size, num_config), TABLE)                                   \
    X(7, eglGetConfigAttrib, EGLBoolean,                                                             \
      (EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint *value),                           \
      (dpy, config, attribute, value), TABLE)                                                        \
    X(8, eglCreateWindowSurface, EGLSurface,                                                         \
      (EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win, const EGLint *attrib_list),        \
      (dpy, config, win, attrib_list), TABLE)                                                        \
    X(9, eglCreatePbufferSurface, EGLSurface,                                                        \
      (EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list), (dpy, config, attrib_list),     \
      TABLE)                                                                                         \
    X(10, eglCreatePixmapSurface, EGLSurface,                                                        \
      (EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap, const EGLint *attrib_list),     \
      (dpy, config, pixmap, attrib_list), TABLE)                                                     \
    X(11, eglDestroySurface, EGLBoolean, (EGLDisplay dpy, EGLSurface surface), (dpy, surface),       \
      TABLE)                                                                                         \
    X(12, eglQuerySurface, EGLBoolean,                                                               \
      (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value),                         \
      (dpy, surface, attribute, value), TABLE)                                                       \
    X(13, eglBindAPI, EGLBoolean, (EGLenum api), (api), TABLE)                                       \
    X(14, eglQueryAPI, EGLenum, (void), (), TABLE)                                                   \
    X(15, eglWaitClient, EGLBoolean, (void), (), TABLE)                                              \
    X(16, eglReleaseThread, EGLBoolean, (void), (), TABLE)                                           \
    X(17, eglCreatePbufferFromClientBuffer, EGLSurface,                                              \
      (EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer, EGLConfig config,                    \
       const EGLint *attrib_list),                                                                   \
      (dpy, buftype, buffer, config, attrib_list), TABLE)                                            \
    X(18, eglSurfaceAttrib, EGLBoolean,                                                              \
      (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value),                          \
      (dpy, surface, attribute, value), TABLE)                                                       \
    X(19, eglBindTexImage, EGLBoolean, (EGLDisplay dpy, EGLSurface surface, EGLint buffer),          \
      (dpy, surface, buffer), TABLE)                                                                 \
    X(20, eglReleaseTexImage, EGLBoolean, (EGLDisplay dpy, EGLSurface surface, EGLint buffer),       \
      (dpy, surface, buffer), TABLE)                                                                 \
    X(21, eglSwapInterval, EGLBoolean, (EGLDisplay dpy, EGLint interval), (dpy, interval), TABLE)    \
    X(22, eglCreateContext, EGLContext,                                                              \
      (EGLDisplay dpy, EGLConfig config, EGLContext share_context, const EGLint *attrib_list),       \
      (dpy, config, share_context, attrib_list), TABLE)                                              \
    X(23, eglDestroyContext, EGLBoolean, (EGLDisplay dpy, EGLContext ctx), (dpy, ctx), TABLE)        \
    X(24, eglMakeCurrent, EGLBoolean,                                                                \
      (EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx), (dpy, draw, read, ctx),    \
      TABLE)                                                                                         \
    X(25, eglGetCurrentContext, EGLContext, (void), (), TABLE)                                       \
    X(26, eglGetCurrentSurface, EGLSurface, (EGLint readdraw), (readdraw), TABLE)                    \
    X(27, eglGetCurrentDisplay, EGLDisplay, (void), (), TABLE)                                       \
    X(28, eglQueryContext, EGLBoolean,                                                               \
      (EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint *value),                             \
      (dpy, ctx, attribute, value), TABLE)                                                           \
    X(29, eglWaitGL, EGLBoolean, (void), (), TABLE)                                                  \
    X(30, eglWaitNative, EGLBoolean, (EGLint engine), (engine), TABLE)                               \
    X(31, eglSwapBuffers, EGLBoolean, (EGLDisplay dpy, EGLSurface surface), (dpy, surface), TABLE)   \
    X(32, eglCopyBuffers, EGLBoolean,                                                                \
      (EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target), (dpy, surface, target),      \
      TABLE)                                                                                         \
    X(33, eglGetProcAddress, __eglMustCastToProperFunctionPointerType, (const char *procname),       \
      (procname), TABLE)                                                                             \
    X(34, eglLockSurfaceKHR, EGLBoolean,                                                             \
      (EGLDisplay dpy, EGLSurface surface, const EGLint *attrib_list), (dpy, surface, attrib_list),  \
      TABLE)                                                                                         \
    X(35, eglUnlockSurfaceKHR, EGLBoolean, (EGLDisplay dpy, EGLSurface surface), (dpy, surface),     \
      TABLE)                                                                                         \
    X(36, eglQuerySurface64KHR, EGLBoolean,                                                          \
      (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLAttribKHR *value),                   \
      (dpy, surface, attribute, value), TABLE)                                                       \
    X(37, eglCreateImageKHR, EGLImageKHR,                                                            \
      (EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,                       \
       const EGLint *attrib_list),                                                                   \
      (dpy, ctx, target, buffer, attrib_list), TABLE)                                                \
    X(38, eglDestroyImageKHR, EGLBoolean, (EGLDisplay dpy, EGLImageKHR image), (dpy, image), TABLE)  \
    X(39, eglGetColorBufferHALVORN, EGLClientBuffer, (void), (), TABLE)                              \
    X(40, eglCreateSharedImageHALVORN, EGLImageKHR,                                                  \
      (EGLDisplay dpy, EGLContext ctx, const EGLint *share_list, const EGLint *attrib_list),         \
      (dpy, ctx, share_list, attrib_list), TABLE)                                                    \
    X(41, eglGetRenderBufferANDROID, EGLClientBuffer, (EGLDisplay dpy, EGLSurface draw),             \
      (dpy, draw), TABLE)                                                                            \
    X(42, eglSetBlobCacheFuncsANDROID, void,                                                         \
      (EGLDisplay dpy, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get), (dpy, set, get),       \
      TABLE)                                                                                         \
    X(43, eglSetSwapRectangleANDROID, EGLBoolean,                                                    \
      (EGLDisplay dpy, EGLSurface draw, EGLint left, EGLint top, EGLint width, EGLint height),       \
      (dpy, draw, left, top, width, height), TABLE)                                                  \
    X(44, eglDupNativeFenceFDANDROID, EGLint, (EGLDisplay dpy, EGLSyncKHR sync), (dpy, sync), TABLE) \
    X(45, eglQueryDisplay, EGLBoolean, (EGLDisplay dpy, EGLint attribute, EGLint *value),            \
      (dpy, attribute, value), TABLE)                                                                \
    X(46, eglClientWaitSyncKHR, EGLint,                                                              \
      (EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout),                           \
      (dpy, sync, flags, timeout), TABLE)                                                            \
    X(47, eglCreateSyncKHR, EGLSyncKHR, (EGLDisplay dpy, EGLenum type, const EGLint *attrib_list),   \
      (dpy, type, attrib_list), TABLE)                                                               \
    X(48, eglCreateSync64KHR, EGLSyncKHR,                                                            \
      (EGLDisplay dpy, EGLenum type, const EGLAttribKHR *attrib_list), (dpy, type, attrib_list),     \
      TABLE)                                                                                         \
    X(49, eglDestroySyncKHR, EGLBoolean, (EGLDisplay dpy, EGLSyncKHR sync), (dpy, sync), TABLE)      \
    X(50, eglGetSyncAttribKHR, EGLBoolean,                                                           \
      (EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint *value),                            \
      (dpy, sync, attribute, value), TABLE)                                                          \
    X(51, eglWaitSyncKHR, EGLint, (EGLDisplay dpy, EGLSyncKHR sync, EGLint flags),                   \
      (dpy, sync, flags), TABLE)                                                                     \
    X(52, eglGetSyncObjFromEglSyncVRNX, EGLint,                                                      \
      (EGLDisplay dpy, EGLSyncKHR sync, struct vrl_syncobj **sync_object), (dpy, sync, sync_object), \
      TABLE)                                                                                         \
    X(53, eglQueryImageVRNX, EGLBoolean,                                                             \
      (EGLDisplay dpy, EGLImageKHR image, EGLint attribute, EGLAttribKHR *value),                    \
      (dpy, image, attribute, value), TABLE)                                                         \
    X(54, eglGpuPerfHintVRNX, EGLBoolean,                                                            \
      (EGLDisplay dpy, EGLContext ctx, const EGLint *attrib_list), (dpy, ctx, attrib_list), TABLE)   \
    X(55, eglCreateCommandListSurface, EGLSurface,                                                   \
      (EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list), (dpy, config, attrib_list),     \
      TABLE)                                                                                         \
    X(56, eglDrawCLSurface, EGLBoolean, (EGLDisplay dpy, EGLSurface surface), (dpy, surface), TABLE) \
    X(57, eglReleaseSurfaceRef, EGLBoolean, (EGLDisplay dpy, EGLSurface surface), (dpy, surface),    \
      TABLE)                                                                                         \
    X(58, eglGetDisplays, EGLBoolean,                                                                \
      (EGLDisplay *displays, EGLint max_displays, EGLint *num_displays),                             \
      (displays, max_displays, num_displays), TABLE)                                                 \
    X(59, eglGetSurfaces, EGLBoolean,                                                                \
      (EGLDisplay dpy, EGLSurface *surfaces, EGLint max_surfaces, EGLint *num_surfaces),             \
      (dpy, surfaces, max_surfaces, num_surfaces), TABLE)                                            \
    X(60, eglGetContexts, EGLBoolean,                                                                \
      (EGLDisplay dpy, EGLContext *contexts, EGLint max_contexts, EGLint *num_contexts),             \
      (dpy, contexts, max_contexts, num_contexts), TABLE)                                            \
    X(61, eglGetImagesKHR, EGLBoolean,                                                               \
      (EGLDisplay dpy, EGLImageKHR *images, EGLint max_images, EGLint *num_images),                  \
      (dpy, images, max_images, num_images), TABLE)                                                  \
    X(62, eglPostSubBufferNV, EGLBoolean,                                                            \
      (EGLDisplay dpy, EGLSurface surface, EGLint x, EGLint y, EGLint width, EGLint height),         \
      (dpy, surface, x, y, width, height), TABLE)                                                    \
    X(63, eglImageAcquireInternal, EGLint,                                                           \
      (EGLDisplay dpy, EGLImageKHR image, EGLImageAcquireInfo *info), (dpy, image, info), TABLE)     \
    X(64, eglImageReleaseInternal, void, (EGLDisplay dpy, EGLImageKHR image), (dpy, image), TABLE)   \
    X(65, eglSetDamageRegionKHR, EGLBoolean,                                                         \
      (EGLDisplay dpy, EGLSurface surface, EGLint *rects, EGLint n_rects),                           \
      (dpy, surface, rects, n_rects), TABLE)
/* clang-format on */

/* Every entry point, with its slot's signature. The standard ones repeat
 * the declarations of the Khronos headers; the vendor and internal ones
 * (slots 39, 40, 41, 43, 45, 52 to 61, 63 and 64) are declared only here. */
#define EGL_DISPATCH_DECLARE_ENTRY(slot, name, result, params, args, route) \
    ORVANE_EXPORT result name params;
/* Expands to one prototype per row; slot 3, for example, becomes ORVANE_EXPORT EGLBoolean
   eglTerminate(EGLDisplay dpy) with its semicolon, which is why none follows here. The slot
   number, arguments and route are dropped, so the two DIRECT entry points are declared like the
   rest. Repeating a declaration is legal only while the types agree, so a row whose signature
   departs from a prototype already seen in the Khronos headers stops the compile. The forward
   declaration of struct vrl_syncobj must come before this point: in C, a struct first named inside
   slot 52's parameter list would be a separate type, visible only in that prototype. */
EGL_DISPATCH_SLOTS(EGL_DISPATCH_DECLARE_ENTRY)
#undef EGL_DISPATCH_DECLARE_ENTRY

/* Targets of koeglToolsJumpTableSelectTarget. */
#define EGL_JT_TARGET_DRIVER 0
#define EGL_JT_TARGET_SHIM 1
#define EGL_JT_TARGET_TRACE 2

/* Replaces the active dispatch table with the driver table (0, and any value
 * other than 1 and 2), the profiler's shims (1, only while the profiler
 * library is loaded) or the trace table (2). No result. */
ORVANE_EXPORT void koeglToolsJumpTableSelectTarget(EGLint target);

#ifdef __cplusplus
}
#endif

#endif
