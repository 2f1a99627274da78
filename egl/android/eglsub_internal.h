// Internals of the Android window-system sub-driver (eglsubAndroid.so).
//
// The library has one export, eglSubDriverMain, which stores the slot
// functions declared here into a display's EGLSubDriverBlock. Everything
// else is hidden and shared between the files of the library:
//
//   eglsub_main.cpp      entry point, start-up, configs, extension text,
//                        native-fence syncs, the debug switch, the GPU device
//   eglsub_registry.cpp  the set of live surfaces and images: a handle is
//                        dereferenced only once it is found there
//   eglsub_surface.cpp   window surfaces: creation and destruction, queries,
//                        transform hints, swap interval, make-current, cache
//   eglsub_swap.cpp      the buffers of a frame: SyncBackBuffer,
//                        GetColorBuffers, SwapBuffers, GetRenderBufferANDROID
//   eglsub_updater.cpp   the GL updater of a window surface: its thread, its
//                        active buffers and their GPU mappings
//   eglsub_image.cpp     images on native buffers
//
// Errors go to the block's error word (eglSubDriverSetError); a slot that can
// fail sets EGL_SUCCESS on entry. Log lines carry the tag "Orvane-EGLSUB".
#ifndef ORVANE_EGL_ANDROID_EGLSUB_INTERNAL_H
#define ORVANE_EGL_ANDROID_EGLSUB_INTERNAL_H

#include <pthread.h>
#include <stdint.h>

#include <mutex>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "egl_config_descriptor.h"
#include "egl_subdriver.h"
#include "platform/android/gralloc.h"
#include "platform/android/native_buffer.h"
#include "platform/android/native_window.h"
#include "platform/os.h"
#include "platform/vrl.h"

#define ANS_LOG_TAG "Orvane-EGLSUB"

// Logs one line under the sub-driver's tag with the given function name.
#define ANS_LOG(level, function, ...) os_alog((level), ANS_LOG_TAG, 0, __LINE__, (function), __VA_ARGS__)
// The same, only while the sub-driver's debug logging is on.
#define ANS_DEBUG(function, ...)                                                                   \
    do {                                                                                           \
        if (::ans::ans_debug_on())                                                                 \
            ANS_LOG(5, (function), __VA_ARGS__);                                                   \
    } while (0)

namespace ans {

// Holds a mutex for the length of a scope.
class ans_lock_guard {
public:
    explicit ans_lock_guard(pthread_mutex_t *mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~ans_lock_guard() { pthread_mutex_unlock(mutex_); }
    ans_lock_guard(const ans_lock_guard &) = delete;
    ans_lock_guard &operator=(const ans_lock_guard &) = delete;

private:
    pthread_mutex_t *mutex_;
};

// Registers a process-wide leaf mutex (one held for a few steps, with
// nothing called under it that waits) with fork(): it is taken before each
// fork and let go after it, in the parent and in the child, so a child never
// inherits it taken by a thread it does not have. Call once, at load.
template <std::mutex &(*Mutex)()>
void ans_guard_across_fork() {
    pthread_atfork([] { Mutex().lock(); }, [] { Mutex().unlock(); }, [] { Mutex().unlock(); });
}

// ---- shared helpers (eglsub_main.cpp) ------------------------------------------
// Debug logging is on while EGL_SUBDRIVER_DEBUG is set and g_alogDebugMask
// has bit 0x4; it is tested at each message.
bool ans_debug_on();
// The kernel-interface device the sub-driver maps buffers and makes fences
// with, opened on first use; null when it cannot be opened (the next call
// tries again).
vrl_device_t *ans_device();
// Whether "debug.egl.changepixelformat" asked for the RGBX_8888 to RGB_888
// switch (read by Initialize; on until then).
bool ans_change_pixel_format();
// A property holding a decimal number: its value, or `fallback` when it is
// unset or not a number.
long ans_property_number(const char *key, long fallback);
// Whether the process's login name begins with "syst" (no login: no).
bool ans_login_is_system();

// ---- the registry of live objects (eglsub_registry.cpp) -------------------------
enum ans_kind { ANS_KIND_SURFACE = 1, ANS_KIND_IMAGE = 2 };

// First word of a window surface record: "ANS".
constexpr uint32_t ANS_SURFACE_MAGIC = 0x00534E41u;
// First word of an image record: "ANI".
constexpr uint32_t ANS_IMAGE_MAGIC = 0x00494E41u;

// The head of every record the sub-driver hands out as a handle. `refs`
// counts the registration and each call in progress; the record is freed
// when the last goes, so a destruction never frees a record under a
// concurrent slot call.
struct ans_object {
    uint32_t magic;
    int kind;
    int refs;              // under the registry's lock
    ans_object *next_live; // the registry's chain, under its lock
};

// Registers a new object with the creation's reference. It takes no memory
// and cannot fail, so it comes last in a creation, after every step that can.
void ans_registry_add(ans_object *object);
// The live object of this kind behind `handle` with one more reference, or
// null. The handle is only compared, never read, unless it is live.
ans_object *ans_registry_acquire(const void *handle, int kind);
// Whether `handle` is a live object of this kind.
bool ans_registry_contains(const void *handle, int kind);
// Takes the object out of the set (later lookups fail) and drops the
// registration's reference: true for the one caller that removed it.
[[nodiscard]] bool ans_registry_remove(ans_object *object);
// Drops one reference: true when it was the last, and the caller frees the
// object.
[[nodiscard]] bool ans_registry_release(ans_object *object);

// ---- the GL updater of a window surface (eglsub_updater.cpp) -------------------
// Buffers the updater keeps at once, and frames handed over but not yet
// waited for.
constexpr int ANS_MAX_BUFFERS = 16;
constexpr int ANS_MAX_PENDING = 16;

// One of the updater's active buffers: a native buffer the window has handed
// out, with its GPU mapping, kept for as long as a frame needs it and
// afterwards reused when the window hands the same buffer out again.
struct ans_active_buffer {
    ANativeWindowBuffer *buffer; // null: free slot; the entry holds one reference
    vrl_memdesc_t memory;        // the GPU mapping; gpuaddr 0 while none
    int uses;                    // frames that still need the buffer, each with a reference
};

// The GPU mapping of a buffer no frame needs any more, waiting to be undone:
// the GPU may still run work issued before the buffer was released that
// writes it (a frame without timestamps is not waited for), so the mapping,
// and the entry's reference on the native buffer, go only once the device's
// work issued up to then has retired.
struct ans_retiring_buffer {
    ANativeWindowBuffer *buffer; // the entry's reference
    vrl_memdesc_t memory;
    uint32_t timestamp; // device-global (context 0) timestamp to wait for
};

// A queued frame on its way to the updater thread.
struct ans_handover {
    int buffer; // active buffer index, or -1 for a frame that queued nothing
    EGLSubDriverWaitFunc wait;
    void *wait_state;
    EGLTimestampNode *wait_timestamps; // owned until handed to `wait`
};

struct ans_updater {
    pthread_mutex_t mutex;
    pthread_cond_t cond; // a hand-over came, a slot freed up, a frame was done
    pthread_t thread;
    pid_t process; // the process the thread runs in (a forked child has a copy without it)
    int is_current; // bindings the window is current in (MakeCurrent adds one, MakeUncurrent takes one off)
    int stop;
    ans_active_buffer buffers[ANS_MAX_BUFFERS];
    ans_handover queue[ANS_MAX_PENDING];
    int queue_head, queue_count;
    int busy;  // a hand-over is being waited for
    int shown; // active buffer of the frame shown last, -1 for none
    // Mappings released while the GPU was busy, oldest first; the thread
    // undoes them as their work retires, and updater_destroy what is left.
    ans_retiring_buffer *retiring;
    int retiring_count, retiring_room;
    // Size and format of the window's buffers from now on: buffers of
    // another size or format are not handed out again.
    int width, height, format;
};

// Starts the updater and its thread; null when either cannot be made.
ans_updater *updater_create();
// Stops the thread once it has waited for every frame handed over, joins it
// and releases every buffer it holds, waiting for the GPU work issued so far
// before it undoes the last mappings (the caller holds no EGL lock). The
// updater is freed. In a forked child, an updater made before the fork is
// left as it is (its thread stayed in the parent).
void updater_destroy(ans_updater *updater);
void updater_make_current(ans_updater *updater);
void updater_make_uncurrent(ans_updater *updater);
// Releases the active buffers no frame needs any more (force 0), or all of
// them (force 1, only once no frame is pending): the entry is free at once;
// its GPU mapping is undone and its reference dropped now when the device
// has no work in flight, else by the updater thread once the work issued
// until now has retired. It blocks on the GPU only when there is no memory
// to hand a mapping to the thread.
void updater_release_buffers(ans_updater *updater, int force);
// Tells the updater the size and format of the window's buffers from now on.
void updater_set_geometry(ans_updater *updater, int width, int height, int format);
// A dequeued buffer becomes an active buffer with one more use (and one
// more reference on the native buffer): its index, or -1 when every slot
// is taken by buffers still in use.
int updater_take_buffer(ans_updater *updater, ANativeWindowBuffer *buffer);
// Ends one use of an active buffer (a buffer given back to the window
// unqueued).
void updater_drop_use(ans_updater *updater, int index);
// Maps the active buffer into GPU memory unless it is mapped already:
// 0, or the kernel-interface error. *memory := the mapping.
int updater_map_buffer(ans_updater *updater, int index, vrl_memdesc_t *memory);
// The mapping of an active buffer (cleared when it has none).
void updater_buffer_memory(ans_updater *updater, int index, vrl_memdesc_t *memory);
// Queues a frame for the updater thread: it calls wait(wait state, wait
// timestamps, 0) and then releases the buffer shown before this frame.
// Blocks while ANS_MAX_PENDING frames are pending.
void updater_hand_over(ans_updater *updater, const ans_handover *handover);
// Waits for a frame's timestamps and consumes its list: the wait function
// with (wait state, wait timestamps, 0), or, without one, the timestamps
// themselves. 0 when the wait failed.
int updater_wait(const ans_handover *frame);

// ---- window surfaces (eglsub_surface.cpp) --------------------------------------
struct ans_surface {
    ans_object object; // ANS_SURFACE_MAGIC
    pthread_mutex_t lock; // every field below; taken before the updater's mutex
    EGLConfigDescriptor config;
    ANativeWindow *window; // one reference held
    const anw_gralloc_module *gralloc;
    EGLint colorspace;
    int format;                 // buffers format, after the RGB_888 switch
    int width, height;          // geometry: at creation, each swap and each dequeue
    int transform_hint;         // the window's hint as of the last swap
    int prev_transform_hint;    // the hint before its last change
    int rotated_preserve;       // set by a swap that rotated the window
    int swap_interval;          // wanted by the application (-1: none)
    int swap_interval_applied;  // set on the window at a dequeue (-1: none yet)
    int current;                // active buffer dequeued for this frame, -1 none
    int current_fence;          // its dequeue fence, not yet handed out (-1 none)
    ANativeWindowBuffer *current_buffer;
    EGLint current_index;       // buffer index of the frame
    int buffer_age;             // of the buffer dequeued last
    ans_updater *updater;
};

// The live surface behind a handle with one more reference, or null.
ans_surface *ans_surface_acquire(const void *handle);
// Drops the reference of ans_surface_acquire.
void ans_surface_release(ans_surface *surface);
// Reads the debug swap-interval property into the wanted interval (called
// with the surface locked).
void ans_surface_debug_swap_interval(ans_surface *surface);
// Clamps an interval to the window's range (surface locked).
int ans_surface_clamp_interval(ans_surface *surface, int interval);

// ---- the slot functions, in slot order ------------------------------------------
int Initialize(EGLSubDriverBlock *block, EGLNativeDisplayType display, EGLint rotation_flag,
               EGLint rotation_bit5_flag);
int FixupConfig(EGLSubDriverBlock *block, EGLint config_id, EGLConfigDescriptor *descriptor);
int CreateWindowSurface(EGLSubDriverBlock *block, const EGLConfigDescriptor *config, EGLNativeWindowType window,
                        const EGLint *attrib_list, void **out_surface);
int DestroySurface(EGLSubDriverBlock *block, void *surface);
int MakeCurrent(EGLSubDriverBlock *block, void *draw, void *read, void *context);
void MakeUncurrent(EGLSubDriverBlock *block, void *draw, void *read, void *context);
int SwapBuffers(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, EGLSubDriverWaitFunc wait,
                void *wait_state, EGLTimestampNode *wait_timestamps);
int ValidSurface(EGLSubDriverBlock *block, void *surface);
int ValidNativeWindow(EGLSubDriverBlock *block, EGLNativeWindowType window);
int GetSurfaceAttributes(EGLSubDriverBlock *block, void *surface, EGLSubDriverSurfaceAttributes *out);
int GetColorBuffers(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, void **out_host,
                    uint64_t *out_gpu, uint32_t *out_size);
int GetPixelOffsets(EGLSubDriverBlock *block, void *surface, EGLint *red, EGLint *green, EGLint *blue,
                    EGLint *alpha);
int GetResolveFlag(EGLSubDriverBlock *block, void *surface);
int CreateImage(EGLSubDriverBlock *block, void *context, EGLenum target, EGLClientBuffer buffer,
                const EGLint *attrib_list, void **out_image);
int GetImageAttributes(EGLSubDriverBlock *block, void *image, EGLSubDriverImageAttributes *out);
int BindTextureExternal(EGLSubDriverBlock *block, void *image);
int DestroyImage(EGLSubDriverBlock *block, void *image);
int ValidImageTarget(EGLSubDriverBlock *block, EGLenum target);
int SetSwapInterval(EGLSubDriverBlock *block, void *surface, EGLint interval);
int QueryImage(EGLSubDriverBlock *block, void *image, EGLint attribute, EGLint *out_value);
int GetExtensionString(EGLSubDriverBlock *block, char *position, EGLint room);
int GetNumColorBuffers(EGLSubDriverBlock *block, void *surface);
int SyncBackBuffer(EGLSubDriverBlock *block, void *surface, EGLint buffer_index, void **out_host,
                   uint64_t *out_gpu, uint32_t *out_size, int *out_fence_fd);
EGLClientBuffer GetRenderBufferANDROID(EGLSubDriverBlock *block, void *surface);
int ConfigWindowMatch(EGLSubDriverBlock *block, const EGLConfigDescriptor *config, EGLNativeWindowType window);
int SurfaceAttrib(EGLSubDriverBlock *block, void *surface, EGLint attribute, EGLint value);
int CacheInvalidate(EGLSubDriverBlock *block, void *surface);
int CacheInvalidateImage(EGLSubDriverBlock *block, void *image);
int GetTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint, EGLint *out_swapped);
int GetPrevTransformHint(EGLSubDriverBlock *block, void *surface, EGLint *out_hint);
int GetRotatedPreserve(EGLSubDriverBlock *block, void *surface, EGLint *out_flag, EGLint clear);
int CacheFlush(EGLSubDriverBlock *block, void *surface);
int CacheFlushImage(EGLSubDriverBlock *block, void *image);
int CreateSync(EGLSubDriverBlock *block, EGLenum type, const EGLint *attrib_list, EGLint *out_status,
               EGLint *out_condition, EGLint *out_use_gl_fence);

} // namespace ans

#endif
