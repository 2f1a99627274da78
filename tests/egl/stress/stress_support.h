// What the stress tests share: the seed they start from and the names of
// EGL's errors for their messages.
#ifndef ORVANE_TESTS_EGL_STRESS_SUPPORT_H
#define ORVANE_TESTS_EGL_STRESS_SUPPORT_H

#include <EGL/egl.h>

#include <stdint.h>
#include <stdlib.h>

namespace stresstest {

// ORVANE_STRESS_SEED (decimal or 0x hex), else 1: a run is repeatable.
inline uint32_t baseSeed() {
    const char *text = getenv("ORVANE_STRESS_SEED");
    return text && *text ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : 1u;
}

inline const char *errorName(EGLint error) {
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "not an EGL error";
    }
}

// The types of the GL clear functions the tests look up, and its colour bit.
using ClearColorFn = void (*)(float, float, float, float);
using ClearFn = void (*)(uint32_t);
constexpr uint32_t kColorBufferBit = 0x4000;

} // namespace stresstest

#endif
