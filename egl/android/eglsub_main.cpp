// The entry point of the Android window-system sub-driver and the slots that
// need no window surface: start-up, config fix-ups and matching, the
// extension text, native-fence syncs, native-window and image-target checks.
// Also the library's shared helpers: the debug switch, the GPU device, the
// properties and the login check.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "eglsub_internal.h"
#include "orvane_export.h"
#include "platform/android/login.h"
#include "platform/android/properties.h"

namespace ans {

namespace {

// Format tags of EGL_MATCH_FORMAT_KHR that the config table uses.
constexpr EGLint kFormatRGB565 = 0x30C1;   // EGL_FORMAT_RGB_565_KHR
constexpr EGLint kFormatRGBA8888 = 0x30C3; // EGL_FORMAT_RGBA_8888_KHR
constexpr EGLint kFormatRGB888 = 0x31C8;   // packed 3-byte RGB
constexpr EGLint kFormatRGBX8888 = 0x312F; // RGB in 4 bytes, no alpha

// EGL_VG_COLORSPACE_LINEAR_BIT | EGL_WINDOW_BIT | EGL_PBUFFER_BIT, and the
// same with EGL_VG_ALPHA_FORMAT_PRE_BIT.
constexpr EGLint kSurfaceBitsRGB565 = 0x25;
constexpr EGLint kSurfaceBitsRGBA8888 = 0x65;

// One row of the config table: the channel sizes and format tag a config
// must have, and what it gets.
struct ConfigRow {
    EGLint red, green, blue, alpha;
    EGLint format_tag;
    EGLint native_format;
    EGLint surface_bits;
    EGLint recordable;
    EGLint framebuffer_target;
};

constexpr ConfigRow kConfigRows[] = {
    {5, 6, 5, 0, kFormatRGB565, ANW_FORMAT_RGB_565, kSurfaceBitsRGB565, 0, 0},
    {8, 8, 8, 0, kFormatRGB888, ANW_FORMAT_RGB_888, EGL_WINDOW_BIT, 0, 0},
    {8, 8, 8, 0, kFormatRGBX8888, ANW_FORMAT_RGBX_8888, EGL_WINDOW_BIT, 0, 0},
    {8, 8, 8, 8, kFormatRGBA8888, ANW_FORMAT_RGBA_8888, kSurfaceBitsRGBA8888, 1, 1},
};

// The extensions this sub-driver adds to EGL's list, each followed by one
// blank.
constexpr char kExtensions[] = "EGL_ANDROID_image_crop EGL_ANDROID_recordable EGL_ANDROID_native_fence_sync "
                               "EGL_ANDROID_image_native_buffer EGL_KHR_gl_colorspace "
                               "EGL_IMG_image_plane_attribs ";

// The pixel-format switch of later window surfaces; Initialize reads it.
std::atomic<bool> g_change_pixel_format{true};

std::mutex g_device_mutex;
vrl_device_t *g_device = nullptr;

std::mutex &deviceMutex() { return g_device_mutex; }
__attribute__((constructor)) void guardDeviceMutex() { ans_guard_across_fork<deviceMutex>(); }

// The device goes when the library is unmapped.
__attribute__((destructor)) void closeDevice() {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    if (g_device)
        vrl_device_close(g_device);
    g_device = nullptr;
}

const char *truth(bool value) { return value ? "TRUE" : "FALSE"; }

} // namespace

bool ans_debug_on() { return (g_alogDebugMask & 0x4) && secure_getenv("EGL_SUBDRIVER_DEBUG"); }

vrl_device_t *ans_device() {
    std::lock_guard<std::mutex> lock(g_device_mutex);
    if (!g_device)
        g_device = vrl_device_open(1, 0);
    return g_device;
}

bool ans_change_pixel_format() { return g_change_pixel_format.load(std::memory_order_relaxed); }

namespace {

// A whole decimal number.
bool parseNumber(const char *text, long *number) {
    char *end = nullptr;
    errno = 0;
    *number = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno != ERANGE;
}

} // namespace

long ans_property_number(const char *key, long fallback) {
    char value[ORV_PROPERTY_VALUE_MAX];
    long number = 0;
    if (property_get(key, value, "") <= 0 || !parseNumber(value, &number))
        return fallback;
    return number;
}

bool ans_login_is_system() {
    const char *name = andr_login_name();
    return name && strncmp(name, "syst", 4) == 0;
}

int Initialize(EGLSubDriverBlock *block, EGLNativeDisplayType display, EGLint rotation_flag,
               EGLint rotation_bit5_flag) {
    // On while the value is a number other than 0 ("1" by default).
    char value[ORV_PROPERTY_VALUE_MAX];
    long number = 0;
    const bool on = property_get("debug.egl.changepixelformat", value, "1") >= 0 && parseNumber(value, &number) &&
                    number != 0;
    g_change_pixel_format.store(on, std::memory_order_relaxed);
    eglSubDriverSetError(block, EGL_SUCCESS);
    ANS_DEBUG("Initialize", "Android SubDriver");
    return 1;
}

int FixupConfig(EGLSubDriverBlock *block, EGLint config_id, EGLConfigDescriptor *descriptor) {
    if (!descriptor)
        return 0;
    EGLint *words = descriptor->words;
    for (const ConfigRow &row : kConfigRows) {
        if (words[EGL_CFG_RED_SIZE] != row.red || words[EGL_CFG_GREEN_SIZE] != row.green ||
            words[EGL_CFG_BLUE_SIZE] != row.blue || words[EGL_CFG_ALPHA_SIZE] != row.alpha ||
            words[EGL_CFG_MATCH_FORMAT_KHR] != row.format_tag)
            continue;
        words[EGL_CFG_NATIVE_VISUAL_ID] = row.native_format;
        words[EGL_CFG_SURFACE_TYPE] |= row.surface_bits;
        words[EGL_CFG_RECORDABLE_ANDROID] = row.recordable;
        words[EGL_CFG_FRAMEBUFFER_TARGET_ANDROID] = row.framebuffer_target;
        return 1;
    }
    ANS_LOG(2, "FixupConfig", "No match fmt: %d", words[EGL_CFG_MATCH_FORMAT_KHR]);
    return 0;
}

int ValidNativeWindow(EGLSubDriverBlock *block, EGLNativeWindowType window) {
    // The window is looked up among the live windows before its first word
    // is read: a stale or foreign pointer is refused without being touched.
    const bool valid = anw_window_is_valid(static_cast<const ANativeWindow *>(window)) != 0;
    ANS_DEBUG("ValidNativeWindow", "Window: %p, Valid: %s", window, truth(valid));
    return valid ? 1 : 0;
}

int ConfigWindowMatch(EGLSubDriverBlock *block, const EGLConfigDescriptor *config, EGLNativeWindowType window) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    int format = 0;
    if (!config || anw_query(static_cast<ANativeWindow *>(window), ANW_QUERY_FORMAT, &format) != 0) {
        ANS_LOG(2, "ConfigWindowMatch", "Could not get native window format.");
        return 0;
    }
    const EGLint *w = config->words;
    const bool rgb8 = w[EGL_CFG_RED_SIZE] == 8 && w[EGL_CFG_GREEN_SIZE] == 8 && w[EGL_CFG_BLUE_SIZE] == 8;
    bool match = false;
    if (w[EGL_CFG_COLOR_BUFFER_TYPE] == EGL_RGB_BUFFER) {
        switch (format) {
        case ANW_FORMAT_RGBA_8888:
        case ANW_FORMAT_SRGB_A_8888:
            match = w[EGL_CFG_BUFFER_SIZE] == 32 && rgb8 && w[EGL_CFG_ALPHA_SIZE] == 8;
            break;
        case ANW_FORMAT_RGBX_8888:
        case ANW_FORMAT_SRGB_X_8888:
        case ANW_FORMAT_RGB_888:
            match = w[EGL_CFG_BUFFER_SIZE] == 24 && rgb8;
            break;
        case ANW_FORMAT_RGB_565:
            match = w[EGL_CFG_BUFFER_SIZE] == 16 && w[EGL_CFG_RED_SIZE] == 5 && w[EGL_CFG_GREEN_SIZE] == 6 &&
                    w[EGL_CFG_BLUE_SIZE] == 5 && w[EGL_CFG_ALPHA_SIZE] == 0;
            break;
        default:
            break;
        }
    }
    if (!match) {
        ANS_LOG(2, "ConfigWindowMatch", "Format: (%d) does not match.", format);
        return 0;
    }
    return 1;
}

int ValidImageTarget(EGLSubDriverBlock *block, EGLenum target) {
    const bool valid = target == EGL_NATIVE_BUFFER_ANDROID;
    ANS_DEBUG("ValidImageTarget", "Target: %d, Valid: %s", static_cast<int>(target), truth(valid));
    return valid ? 1 : 0;
}

int GetExtensionString(EGLSubDriverBlock *block, char *position, EGLint room) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    const EGLint usable = position && room > 0 ? room : 0;
    const int length = usable ? os_snprintf(position, static_cast<size_t>(usable), "%s", kExtensions)
                              : static_cast<int>(sizeof(kExtensions) - 1);
    // The names need their terminator too: a room of exactly the text's
    // length would cut the last blank and still pass for a fit.
    if (length < 0 || length >= usable) {
        if (usable)
            position[0] = '\0'; // no cut name is left behind in EGL's list
        ANS_LOG(2, "GetExtensionString", "Not enough memory for subdriver extensions string. %i > %i",
                length + 1, static_cast<int>(room));
        eglSubDriverSetError(block, EGL_BAD_ALLOC);
        return 0;
    }
    return usable - length;
}

int CreateSync(EGLSubDriverBlock *block, EGLenum type, const EGLint *attrib_list, EGLint *out_status,
               EGLint *out_condition, EGLint *out_use_gl_fence) {
    EGLint status = EGL_UNSIGNALED_KHR, condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR, use_gl_fence = 1;
    eglSubDriverSetError(block, EGL_SUCCESS);
    auto publish = [&] {
        if (out_status)
            *out_status = status;
        if (out_condition)
            *out_condition = condition;
        if (out_use_gl_fence)
            *out_use_gl_fence = use_gl_fence;
    };
    publish();
    if (type != EGL_SYNC_NATIVE_FENCE_ANDROID) {
        ANS_LOG(2, "CreateSync", "Invalid type 0x%X.", static_cast<unsigned>(type));
        eglSubDriverSetError(block, EGL_BAD_ATTRIBUTE);
        return -1;
    }
    int fd = EGL_NO_NATIVE_FENCE_FD_ANDROID;
    bool fd_taken = false;
    for (const EGLint *a = attrib_list; a && a[0] != EGL_NONE; a += 2) {
        if (a[0] != EGL_SYNC_NATIVE_FENCE_FD_ANDROID || fd_taken) {
            ANS_LOG(2, "CreateSync", "Bad attribute 0x%X.", static_cast<unsigned>(a[0]));
            eglSubDriverSetError(block, EGL_BAD_ATTRIBUTE);
            return -1;
        }
        fd = a[1];
        if (fd != EGL_NO_NATIVE_FENCE_FD_ANDROID) {
            fd_taken = true;
            condition = EGL_SYNC_NATIVE_FENCE_SIGNALED_ANDROID;
            use_gl_fence = 0;
            publish();
        }
    }
    return fd;
}

int QueryImage(EGLSubDriverBlock *block, void *image, EGLint attribute, EGLint *out_value) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    if (out_value)
        *out_value = 0;
    return 0;
}

} // namespace ans

namespace {

// The slots this sub-driver fills; every other slot stays null for EGL's
// defaults.
void fillSlots(EGLSubDriverBlock *block) {
    block->Initialize = ans::Initialize;
    block->FixupConfig = ans::FixupConfig;
    block->CreateWindowSurface = ans::CreateWindowSurface;
    block->DestroySurface = ans::DestroySurface;
    block->MakeCurrent = ans::MakeCurrent;
    block->MakeUncurrent = ans::MakeUncurrent;
    block->SwapBuffers = ans::SwapBuffers;
    block->ValidSurface = ans::ValidSurface;
    block->ValidNativeWindow = ans::ValidNativeWindow;
    block->GetSurfaceAttributes = ans::GetSurfaceAttributes;
    block->GetColorBuffers = ans::GetColorBuffers;
    block->GetPixelOffsets = ans::GetPixelOffsets;
    block->GetResolveFlag = ans::GetResolveFlag;
    block->CreateImage = ans::CreateImage;
    block->GetImageAttributes = ans::GetImageAttributes;
    block->BindTextureExternal = ans::BindTextureExternal;
    block->DestroyImage = ans::DestroyImage;
    block->ValidImageTarget = ans::ValidImageTarget;
    block->SetSwapInterval = ans::SetSwapInterval;
    block->QueryImage = ans::QueryImage;
    block->GetExtensionString = ans::GetExtensionString;
    block->GetNumColorBuffers = ans::GetNumColorBuffers;
    block->SyncBackBuffer = ans::SyncBackBuffer;
    block->GetRenderBufferANDROID = ans::GetRenderBufferANDROID;
    block->ConfigWindowMatch = ans::ConfigWindowMatch;
    block->SurfaceAttrib = ans::SurfaceAttrib;
    block->CacheInvalidate = ans::CacheInvalidate;
    block->CacheInvalidateImage = ans::CacheInvalidateImage;
    block->GetTransformHint = ans::GetTransformHint;
    block->GetPrevTransformHint = ans::GetPrevTransformHint;
    block->GetRotatedPreserve = ans::GetRotatedPreserve;
    block->CacheFlush = ans::CacheFlush;
    block->CacheFlushImage = ans::CacheFlushImage;
    block->CreateSync = ans::CreateSync;
}

} // namespace

extern "C" ORVANE_EXPORT int eglSubDriverMain(EGLSubDriverBlock *block) {
    if (!block) {
        ANS_LOG(2, "eglSubDriverMain", "eglSubDriverMain() driver is NULL");
        return 0;
    }
    if (block->version != EGL_SUBDRIVER_VERSION_MAGIC) {
        ANS_LOG(2, "eglSubDriverMain", "eglSubDriverMain() version doesn't match");
        return 0;
    }
    fillSlots(block);
    block->reserved = 0;
    eglSubDriverSetError(block, EGL_SUCCESS);
    ANS_DEBUG("eglSubDriverMain", "Return success");
    return 1;
}
