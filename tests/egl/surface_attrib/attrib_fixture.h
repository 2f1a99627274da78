// What the tests of surface attributes, queries and locking share, on top of
// the surface fixture: contexts made through eglCreateContext (so that they
// live in the display's list and can be destroyed), a surface bound to a
// context and left as make-current leaves it, and sub-driver slots that the
// tests replace (display metrics, SurfaceAttrib, the config's surface bits,
// pixmaps) while passing every other call to the Android sub-driver.
#ifndef ORVANE_TESTS_EGL_SURFACE_ATTRIB_ATTRIB_FIXTURE_H
#define ORVANE_TESTS_EGL_SURFACE_ATTRIB_ATTRIB_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "surface_fixture.h"

namespace eglattrtest {

using eglsurftest::configIdOf;
using eglsurftest::eglLines;
using eglsurftest::configOf;
using eglsurftest::kRGB565;
using eglsurftest::kRGB888;
using eglsurftest::kRGBA8888;
using eglsurftest::kRGBX8888;
using eglsurftest::surfaceHandle;

// The sub-driver slots the tests replace, and what they saw.
struct Slots {
    // GetDisplayMetrics: the two values it writes and its result.
    static EGLint metric_horizontal, metric_vertical;
    static int metric_result, metric_calls;
    // SurfaceAttrib: its calls (surface, attribute, value), and the result
    // and error it gives (0 and EGL_BAD_SURFACE, as Android's does for a
    // null surface). `during` runs inside the call when set.
    struct AttribCall {
        void *surface;
        EGLint attribute, value;
    };
    static std::vector<AttribCall> attrib_calls;
    static int attrib_result;
    static EGLint attrib_error;
    static void (*during)(void);
    // GetSurfaceAttributes: its result and, when not -1, the buffer age it
    // reports in place of the sub-driver's.
    static int attributes_result;
    static EGLint buffer_age;
    static int attributes_calls;
    // One pixmap surface (handle &pixmap_surface) of 20 x 10 pixels, 16 bits.
    static int pixmap_surface;

    // SurfaceAttrib, GetSurfaceAttributes and FixupConfig (the slots pass
    // on to the Android sub-driver's until a test changes what they answer).
    static void install(EGLSubDriverBlock *block);
    // GetDisplayMetrics, which the Android sub-driver does not provide.
    static void installMetrics(EGLSubDriverBlock *block);
    static void installPixmaps(EGLSubDriverBlock *block);
};

class AttribTest : public eglsurftest::SurfaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // An OpenGL ES context of the display (through eglCreateContext) and its
    // record.
    EGLContext makeContext(EGLint client_version = 2);
    EGLContextRecord *contextRecord(EGLContext context);
    // The surface bound to the context as make-current binds it, cleared to
    // a colour by the GL library (a window dequeues its buffer for that),
    // and left again: bound context set, current to no thread.
    void drawAndLeave(EGLContextRecord *context, EGLSurfaceRecord *surface, float red, float green, float blue,
                      float alpha);
    // A pixmap surface from the fake pixmap slots (config RGB565).
    EGLSurface pixmapSurface();
    // The references the context holds now.
    static int references(EGLContextRecord *context) { return context->ref.count.load(); }
};

// Bytes of a locked surface, row by row: byte b of row y is (seed + 7y + b).
void writePattern(void *pixels, EGLint pitch, EGLint rows, EGLint row_bytes, uint8_t seed);
bool hasPattern(const void *pixels, EGLint pitch, EGLint rows, EGLint row_bytes, uint8_t seed);

} // namespace eglattrtest

#endif
