/*
 * The stand-in OpenCL library (libOpenCL.so): only the sync-object export
 * that EGL looks up, and test events to feed it.
 *
 * A test event stands for an OpenCL event that completes when a GPU
 * timestamp of a kernel-interface context retires. Events are small integer
 * handles (they fit the 32-bit attribute lists of eglCreateSyncKHR as well
 * as EGLAttribKHR lists), created and released by the test-only functions
 * below; a handle is never reused.
 *
 * clGetSyncObjFromCLEventVRNX(event, out) creates a new sync object for the
 * event's (context, timestamp), owned by the caller, and returns
 * CLSTANDIN_SUCCESS; an unknown or released event gives
 * CLSTANDIN_INVALID_EVENT, a null out-pointer CLSTANDIN_INVALID_VALUE, a
 * kernel-interface failure CLSTANDIN_OUT_OF_RESOURCES (the OpenCL codes).
 */
#ifndef ORVANE_PLATFORM_OPENCL_STANDIN_H
#define ORVANE_PLATFORM_OPENCL_STANDIN_H

#include <stdint.h>

#include "orvane_export.h"
#include "platform/vrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLSTANDIN_SUCCESS 0
#define CLSTANDIN_OUT_OF_RESOURCES (-5)
#define CLSTANDIN_INVALID_VALUE (-30)
#define CLSTANDIN_INVALID_EVENT (-58)

/* An OpenCL event handle as EGL passes it (EGL_CL_EVENT_HANDLE_KHR). */
typedef void *clstandin_event_t;

ORVANE_EXPORT int clGetSyncObjFromCLEventVRNX(clstandin_event_t event, vrl_syncobj_t **out);
typedef int clGetSyncObjFromCLEventVRNX_fn(clstandin_event_t event, vrl_syncobj_t **out);
#define CLSTANDIN_SYNC_EXPORT_NAME "clGetSyncObjFromCLEventVRNX"

/* Test-only: an event that completes when `timestamp` of kernel context
 * `ctxid` on `device` retires; 0 when out of memory. */
ORVANE_EXPORT clstandin_event_t clstandin_event_create(vrl_device_t *device, uint32_t ctxid, uint32_t timestamp);
/* Test-only: forgets the event; CLSTANDIN_INVALID_EVENT for an unknown one. */
ORVANE_EXPORT int clstandin_event_release(clstandin_event_t event);
typedef clstandin_event_t clstandin_event_create_fn(vrl_device_t *device, uint32_t ctxid, uint32_t timestamp);
typedef int clstandin_event_release_fn(clstandin_event_t event);

#ifdef __cplusplus
}
#endif

#endif
