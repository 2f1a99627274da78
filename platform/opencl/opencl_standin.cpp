/*
 * The stand-in OpenCL library: test events and the sync-object export EGL
 * uses for syncs made from OpenCL events.
 *
 * Events live in a process-wide table behind a mutex; their handles count
 * up from 1 and are never reused, so a released or made-up handle is
 * refused instead of being read.
 */
#include "opencl_standin.h"

#include <mutex>

#include "platform/os.h"

namespace {

struct event_record {
    uintptr_t handle;
    vrl_device_t *device;
    uint32_t ctxid;
    uint32_t timestamp;
    event_record *next;
};

std::mutex g_lock;
event_record *g_events = nullptr;
uintptr_t g_next_handle = 1;

event_record *find(uintptr_t handle) {
    for (event_record *e = g_events; e; e = e->next)
        if (e->handle == handle)
            return e;
    return nullptr;
}

} // namespace

extern "C" ORVANE_EXPORT clstandin_event_t clstandin_event_create(vrl_device_t *device, uint32_t ctxid,
                                                                  uint32_t timestamp) {
    event_record *e = static_cast<event_record *>(os_calloc(1, sizeof(event_record)));
    if (!e)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    e->handle = g_next_handle++;
    e->device = device;
    e->ctxid = ctxid;
    e->timestamp = timestamp;
    e->next = g_events;
    g_events = e;
    return reinterpret_cast<clstandin_event_t>(e->handle);
}

extern "C" ORVANE_EXPORT int clstandin_event_release(clstandin_event_t event) {
    uintptr_t handle = reinterpret_cast<uintptr_t>(event);
    std::lock_guard<std::mutex> guard(g_lock);
    for (event_record **p = &g_events; *p; p = &(*p)->next) {
        if ((*p)->handle == handle) {
            event_record *e = *p;
            *p = e->next;
            os_free(e);
            return CLSTANDIN_SUCCESS;
        }
    }
    return CLSTANDIN_INVALID_EVENT;
}

extern "C" ORVANE_EXPORT int clGetSyncObjFromCLEventVRNX(clstandin_event_t event, vrl_syncobj_t **out) {
    if (!out)
        return CLSTANDIN_INVALID_VALUE;
    vrl_device_t *device;
    uint32_t ctxid, timestamp;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        event_record *e = find(reinterpret_cast<uintptr_t>(event));
        if (!e)
            return CLSTANDIN_INVALID_EVENT;
        device = e->device;
        ctxid = e->ctxid;
        timestamp = e->timestamp;
    }
    vrl_syncobj_t *sync = nullptr;
    if (vrl_syncobj_create(&sync, device, ctxid, timestamp) != VRL_SUCCESS || !sync)
        return CLSTANDIN_OUT_OF_RESOURCES;
    *out = sync;
    return CLSTANDIN_SUCCESS;
}
