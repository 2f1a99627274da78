// The profiler's EGL capture shims, koeglShimAPI_<name>: one per entry point
// of EGL_DISPATCH_SLOTS but eglGetColorBufferHALVORN, eglSetSwapRectangleANDROID
// and eglDrawCLSurface, which have none (EGL's shim table keeps those slots
// empty and gives them their driver functions).
//
// Each shim calls EGL's driver function of its slot through the indirect
// table and returns its result unchanged. The kinds differ in what they
// record:
// - AFTER: the call, then, while a host captures, an API-call message with
//   the arguments, the result and any attribute list;
// - BEFORE: the message with the arguments first (the call may end what
//   they name), then the call;
// - TEXT: a text line naming the call and its arguments, then the call;
// - PASS: only the call.
// Messages and text lines are written under the core's log lock, and only
// while an EGL instance is attached: a shim that returns after the last
// release writes nothing. A shim takes no other lock. With no host, an
// AFTER or BEFORE shim costs one test of the capture flag beyond the call;
// a TEXT shim writes its line host or not.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <type_traits>

#include "koegl_tools.h"

namespace {

enum class ShimKind { AFTER, BEFORE, TEXT, PASS, NONE };

// clang-format off
#define KOEGL_KIND_eglGetError AFTER
#define KOEGL_KIND_eglGetDisplay AFTER
#define KOEGL_KIND_eglInitialize AFTER
#define KOEGL_KIND_eglTerminate BEFORE
#define KOEGL_KIND_eglQueryString AFTER
#define KOEGL_KIND_eglGetConfigs AFTER
#define KOEGL_KIND_eglChooseConfig AFTER
#define KOEGL_KIND_eglGetConfigAttrib AFTER
#define KOEGL_KIND_eglCreateWindowSurface AFTER
#define KOEGL_KIND_eglCreatePbufferSurface AFTER
#define KOEGL_KIND_eglCreatePixmapSurface AFTER
#define KOEGL_KIND_eglDestroySurface BEFORE
#define KOEGL_KIND_eglQuerySurface AFTER
#define KOEGL_KIND_eglBindAPI BEFORE
#define KOEGL_KIND_eglQueryAPI AFTER
#define KOEGL_KIND_eglWaitClient AFTER
#define KOEGL_KIND_eglReleaseThread AFTER
#define KOEGL_KIND_eglCreatePbufferFromClientBuffer AFTER
#define KOEGL_KIND_eglSurfaceAttrib AFTER
#define KOEGL_KIND_eglBindTexImage AFTER
#define KOEGL_KIND_eglReleaseTexImage AFTER
#define KOEGL_KIND_eglSwapInterval AFTER
#define KOEGL_KIND_eglCreateContext AFTER
#define KOEGL_KIND_eglDestroyContext BEFORE
#define KOEGL_KIND_eglMakeCurrent AFTER
#define KOEGL_KIND_eglGetCurrentContext AFTER
#define KOEGL_KIND_eglGetCurrentSurface AFTER
#define KOEGL_KIND_eglGetCurrentDisplay AFTER
#define KOEGL_KIND_eglQueryContext AFTER
#define KOEGL_KIND_eglWaitGL AFTER
#define KOEGL_KIND_eglWaitNative AFTER
#define KOEGL_KIND_eglSwapBuffers AFTER
#define KOEGL_KIND_eglCopyBuffers AFTER
#define KOEGL_KIND_eglGetProcAddress BEFORE
#define KOEGL_KIND_eglLockSurfaceKHR AFTER
#define KOEGL_KIND_eglUnlockSurfaceKHR AFTER
#define KOEGL_KIND_eglQuerySurface64KHR AFTER
#define KOEGL_KIND_eglCreateImageKHR AFTER
#define KOEGL_KIND_eglDestroyImageKHR BEFORE
#define KOEGL_KIND_eglGetColorBufferHALVORN NONE
#define KOEGL_KIND_eglCreateSharedImageHALVORN AFTER
#define KOEGL_KIND_eglGetRenderBufferANDROID TEXT
#define KOEGL_KIND_eglSetBlobCacheFuncsANDROID TEXT
#define KOEGL_KIND_eglSetSwapRectangleANDROID NONE
#define KOEGL_KIND_eglDupNativeFenceFDANDROID TEXT
#define KOEGL_KIND_eglQueryDisplay TEXT
#define KOEGL_KIND_eglClientWaitSyncKHR BEFORE
#define KOEGL_KIND_eglCreateSyncKHR AFTER
#define KOEGL_KIND_eglCreateSync64KHR AFTER
#define KOEGL_KIND_eglDestroySyncKHR BEFORE
#define KOEGL_KIND_eglGetSyncAttribKHR BEFORE
#define KOEGL_KIND_eglWaitSyncKHR BEFORE
#define KOEGL_KIND_eglGetSyncObjFromEglSyncVRNX TEXT
#define KOEGL_KIND_eglQueryImageVRNX TEXT
#define KOEGL_KIND_eglGpuPerfHintVRNX TEXT
#define KOEGL_KIND_eglCreateCommandListSurface TEXT
#define KOEGL_KIND_eglDrawCLSurface NONE
#define KOEGL_KIND_eglReleaseSurfaceRef TEXT
#define KOEGL_KIND_eglGetDisplays TEXT
#define KOEGL_KIND_eglGetSurfaces TEXT
#define KOEGL_KIND_eglGetContexts TEXT
#define KOEGL_KIND_eglGetImagesKHR TEXT
#define KOEGL_KIND_eglPostSubBufferNV TEXT
#define KOEGL_KIND_eglImageAcquireInternal PASS
#define KOEGL_KIND_eglImageReleaseInternal PASS
#define KOEGL_KIND_eglSetDamageRegionKHR TEXT
// clang-format on

#define KOEGL_KIND_VALUE(kind) ShimKind::kind
#define KOEGL_KIND_ENTRY(slot, name, result, params, args, route) KOEGL_KIND_VALUE(KOEGL_KIND_##name),
constexpr ShimKind kKinds[] = {EGL_DISPATCH_SLOTS(KOEGL_KIND_ENTRY)};
#undef KOEGL_KIND_ENTRY

constexpr unsigned countKind(ShimKind kind) {
    unsigned n = 0;
    for (ShimKind k : kKinds)
        n += k == kind;
    return n;
}
static_assert(sizeof kKinds / sizeof kKinds[0] == EGL_DISPATCH_SLOT_COUNT, "one kind per slot");
static_assert(countKind(ShimKind::AFTER) == 36 && countKind(ShimKind::BEFORE) == 10 &&
                  countKind(ShimKind::TEXT) == 15 && countKind(ShimKind::PASS) == 2 &&
                  countKind(ShimKind::NONE) == 3,
              "36 shims record after the call, 10 before it, 15 write a text line, 2 only pass on, 3 do not exist");

// ---- arguments and results as message words --------------------------------------

template <typename T> uint64_t encodeValue(T value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        if constexpr (std::is_signed_v<T>)
            return static_cast<uint64_t>(static_cast<int64_t>(value));
        else
            return static_cast<uint64_t>(value);
    } else if constexpr (std::is_same_v<T, void *>) {
        // EGL handles, native displays, windows and client buffers.
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        static_assert(std::is_pointer_v<T>, "a value, a handle or a pointer");
        // Typed pointers (out-values, arrays, strings, functions) only say
        // whether they are set: no address of the application goes out.
        return value ? 1 : 0;
    }
}

constexpr unsigned kMaxArgs = 8;
constexpr unsigned kMaxLists = 2;

struct AttribList {
    const void *list;
    bool wide; // EGLAttribKHR pairs, else EGLint pairs
};

struct CallArgs {
    uint64_t values[kMaxArgs];
    unsigned count = 0;
    AttribList lists[kMaxLists];
    unsigned list_count = 0;

    template <typename... A> void add(A... args) { (addOne(args), ...); }

private:
    template <typename T> void addOne(T value) { values[count++] = encodeValue(value); }
    void addOne(const EGLint *list) {
        values[count++] = encodeValue(list);
        lists[list_count++] = {list, false};
    }
    // With 32-bit pointers an EGLAttribKHR is an EGLint, and the overload
    // above takes both kinds of list.
    template <typename T,
              std::enable_if_t<std::is_same_v<T, EGLAttribKHR> && !std::is_same_v<EGLAttribKHR, EGLint>, int> = 0>
    void addOne(const T *list) {
        values[count++] = encodeValue(list);
        lists[list_count++] = {list, true};
    }
};

// The header of the payload, the words, one pair count and the pairs of
// every list.
constexpr size_t kMaxPayload = sizeof(KOSTREAMApiCall) + (kMaxArgs + 1) * sizeof(uint64_t) +
                               kMaxLists * (sizeof(uint32_t) + KOSTREAM_MAX_LIST_PAIRS * 2 * sizeof(int64_t));

struct Payload {
    uint8_t bytes[kMaxPayload];
    size_t size = 0;
    void put(const void *data, size_t n) {
        memcpy(bytes + size, data, n);
        size += n;
    }
};

template <typename T> int64_t listWord(const T *list, unsigned index) { return static_cast<int64_t>(list[index]); }

// Pairs up to EGL_NONE, at most KOSTREAM_MAX_LIST_PAIRS; true when cut.
template <typename T> bool putList(Payload &out, const T *list) {
    uint32_t pairs = 0;
    while (list && pairs < KOSTREAM_MAX_LIST_PAIRS && list[2 * pairs] != EGL_NONE)
        ++pairs;
    out.put(&pairs, sizeof pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        const int64_t pair[2] = {listWord(list, 2 * i), listWord(list, 2 * i + 1)};
        out.put(pair, sizeof pair);
    }
    return list && pairs == KOSTREAM_MAX_LIST_PAIRS && list[2 * pairs] != EGL_NONE;
}

void writeCall(unsigned slot, const CallArgs &args, const uint64_t *result) {
    Payload payload;
    KOSTREAMApiCall head = {static_cast<uint32_t>(syscall(SYS_gettid)), result ? KOSTREAM_CALL_RESULT : 0u,
                            args.count, args.list_count};
    payload.put(&head, sizeof head);
    payload.put(args.values, args.count * sizeof(uint64_t));
    if (result)
        payload.put(result, sizeof *result);
    bool cut = false;
    for (unsigned i = 0; i < args.list_count; ++i) {
        const AttribList &list = args.lists[i];
        cut |= list.wide ? putList(payload, static_cast<const EGLAttribKHR *>(list.list))
                         : putList(payload, static_cast<const EGLint *>(list.list));
    }
    if (cut) {
        head.flags |= KOSTREAM_CALL_LIST_CUT;
        memcpy(payload.bytes, &head, sizeof head);
    }
    (void)ko3dToolsWriteMessage(KOSTREAM_CLASS_EGL, KOSTREAM_MESSAGE_ID(KOSTREAM_CLASS_EGL, KOSTREAM_KIND_API_CALL, slot),
                                payload.bytes, static_cast<uint32_t>(payload.size));
}

// "eglQueryDisplay(dpy: 1, attribute: 65535, value: 1)": the argument names
// come from the text of the argument list, "(dpy, attribute, value)".
void writeTextLine(const char *name, const char *arg_names, const CallArgs &args) {
    char line[512];
    size_t used = static_cast<size_t>(snprintf(line, sizeof line, "%s(", name));
    const char *at = arg_names + 1; // past "("
    for (unsigned i = 0; i < args.count && used < sizeof line; ++i) {
        size_t length = strcspn(at, ",)");
        used += static_cast<size_t>(snprintf(line + used, sizeof line - used, "%s%.*s: %lld", i ? ", " : "",
                                             static_cast<int>(length), at,
                                             static_cast<long long>(static_cast<int64_t>(args.values[i]))));
        at += length;
        at += strspn(at, ", ");
    }
    if (used < sizeof line)
        snprintf(line + used, sizeof line - used, ")");
    ko3dToolsTextLine(KOSTREAM_CLASS_EGL, line);
}

inline void hook(unsigned slot, int phase) {
    if (KoeglToolsTestShimHook h = g_koeglShimHook.load(std::memory_order_relaxed))
        h(slot, phase);
}

template <typename R> R noResult() {
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// The call between the two hook points.
template <typename R, typename Call> R callReal(unsigned slot, Call &call) {
    hook(slot, KOEGL_TEST_BEFORE_CALL);
    if constexpr (std::is_void_v<R>) {
        call();
        hook(slot, KOEGL_TEST_AFTER_CALL);
    } else {
        R result = call();
        hook(slot, KOEGL_TEST_AFTER_CALL);
        return result;
    }
}

template <ShimKind K, typename R, typename Call, typename Encode>
R runShim(unsigned slot, const char *name, const char *arg_names, Call call, Encode encode) {
    if constexpr (K == ShimKind::BEFORE || K == ShimKind::TEXT) {
        if (K == ShimKind::TEXT || ko3dToolsMayCapture()) {
            CallArgs args;
            encode(args);
            if constexpr (K == ShimKind::TEXT)
                writeTextLine(name, arg_names, args);
            else
                writeCall(slot, args, nullptr);
        }
        return callReal<R>(slot, call);
    } else if constexpr (K == ShimKind::AFTER) {
        if constexpr (std::is_void_v<R>) {
            callReal<R>(slot, call);
            if (ko3dToolsMayCapture()) {
                CallArgs args;
                encode(args);
                writeCall(slot, args, nullptr);
            }
        } else {
            R result = callReal<R>(slot, call);
            if (ko3dToolsMayCapture()) {
                CallArgs args;
                encode(args);
                const uint64_t word = encodeValue(result);
                writeCall(slot, args, &word);
            }
            return result;
        }
    } else {
        return callReal<R>(slot, call);
    }
}

} // namespace

// ---- the shims ----------------------------------------------------------------------

#define KOEGL_SHIM(slot, name, result, params, args, route) \
    KOEGL_SHIM_OF(KOEGL_KIND_##name, slot, name, result, params, args)
#define KOEGL_SHIM_OF(kind, ...) KOEGL_SHIM_OF_KIND(kind, __VA_ARGS__)
#define KOEGL_SHIM_OF_KIND(kind, ...) KOEGL_SHIM_##kind(kind, __VA_ARGS__)
#define KOEGL_SHIM_NONE(...)
#define KOEGL_SHIM_AFTER KOEGL_SHIM_DEFINE
#define KOEGL_SHIM_BEFORE KOEGL_SHIM_DEFINE
#define KOEGL_SHIM_TEXT KOEGL_SHIM_DEFINE
#define KOEGL_SHIM_PASS KOEGL_SHIM_DEFINE
#define KOEGL_SHIM_DEFINE(kind, slot, name, result, params, args)                                        \
    ORVANE_EXPORT result koeglShimAPI_##name params {                                                    \
        return runShim<ShimKind::kind, result>(                                                          \
            slot, #name, #args,                                                                          \
            [&]() -> result {                                                                            \
                KoeglDrvFn_##name real = g_koEGLAPIDrvFunctions.name.load(std::memory_order_relaxed);    \
                return real ? real args : noResult<result>();                                            \
            },                                                                                           \
            [&](CallArgs &a) { a.add args; });                                                           \
    }

extern "C" {
EGL_DISPATCH_SLOTS(KOEGL_SHIM)
}
