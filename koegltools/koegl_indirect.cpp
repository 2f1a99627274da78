// The indirect table of EGL's driver functions: EGL mapped back by its path
// and its functions found by name, counted across the tools instances.
#include <stdint.h>

#include "koegl_tools.h"
#include "platform/android/log.h"
#include "platform/os.h"

KoEGLAPIDrvFunctions g_koEGLAPIDrvFunctions = {};
std::atomic<KoEGLAPIDrvFunctions *> g_pKoEGLAPIDrvFunctionsInstance{nullptr};

namespace {

const char kEglPath[] = "/vendor/lib/egl/libEGL_orvane.so";

// A second mapping of the same library gives the same addresses, so a slot
// is rewritten with the value it already holds while a shim may read it.
void lookUp(void *egl) {
    KoEGLAPIDrvFunctions &t = g_koEGLAPIDrvFunctions;
#define KOEGL_LOOK_UP(slot, name, result, params, args, route) \
    t.name.store(reinterpret_cast<KoeglDrvFn_##name>(os_lib_getaddr(egl, "koeglDrvAPI_" #name)), std::memory_order_relaxed);
    EGL_DISPATCH_SLOTS(KOEGL_LOOK_UP)
#undef KOEGL_LOOK_UP
}

} // namespace

bool koeglIndirectAcquire(void) {
    KoEGLAPIDrvFunctions &t = g_koEGLAPIDrvFunctions;
    if (t.count > 0) {
        ++t.count;
        return true;
    }
    void *egl = os_lib_map(kEglPath);
    if (!egl) {
        __android_log_print(ANW_LOG_ERROR, KO3DTOOLS_LOG_TAG, "Unable to load %s: %s", kEglPath, os_lib_error());
        return false;
    }
    KoeglSelectFn select = reinterpret_cast<KoeglSelectFn>(os_lib_getaddr(egl, "koeglToolsJumpTableSelectTarget"));
    if (!select) {
        __android_log_print(ANW_LOG_ERROR, KO3DTOOLS_LOG_TAG, "%s has no koeglToolsJumpTableSelectTarget", kEglPath);
        (void)os_lib_unmap(egl);
        return false;
    }
    lookUp(egl);
    t.koeglToolsJumpTableSelectTarget.store(select, std::memory_order_relaxed);
    t.egl = egl;
    t.count = 1;
    g_pKoEGLAPIDrvFunctionsInstance.store(&t, std::memory_order_release);
    return true;
}

void koeglIndirectRelease(void) {
    KoEGLAPIDrvFunctions &t = g_koEGLAPIDrvFunctions;
    if (t.count == 0 || --t.count > 0)
        return;
    g_pKoEGLAPIDrvFunctionsInstance.store(nullptr, std::memory_order_release);
    (void)os_lib_unmap(t.egl);
    t.egl = nullptr;
}
