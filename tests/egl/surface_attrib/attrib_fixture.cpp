/*
 * Puts replacement functions into a display's sub-driver block so that tests can steer its answers
 * and see what was asked of it. The fixture's SetUp saves the block's own pointers, and the
 * replacements pass calls on through those copies, with the answers a test sets in Slots laid over
 * the result. The copies and the Slots fields are static, so one block is served at a time. Pixmap
 * and metrics replacements go in separately, when a test asks for them.
 */
#include "attrib_fixture.h"

#include "egl_test_log.h"

namespace eglattrtest {

EGLint Slots::metric_horizontal, Slots::metric_vertical;
int Slots::metric_result, Slots::metric_calls;
std::vector<Slots::AttribCall> Slots::attrib_calls;
int Slots::attrib_result = 1;
EGLint Slots::attrib_error = EGL_BAD_SURFACE;
void (*Slots::during)(void);
int Slots::attributes_result = 1;
EGLint Slots::buffer_age = -1;
int Slots::attributes_calls;
int Slots::pixmap_surface;

namespace {

// The Android sub-driver's slots that the replacements fall back on.
EGLSubDriverFn_FixupConfig g_real_fixup;
EGLSubDriverFn_SurfaceAttrib g_real_surface_attrib;
EGLSubDriverFn_GetSurfaceAttributes g_real_attributes;
EGLSubDriverFn_DestroySurface g_real_destroy;
EGLint g_add_surface_bits;

// The real fixup runs first, so the extra bits are added to the surface type it leaves; with no
// bits to add the descriptor stays as it was.
int fixupConfig(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    const int result = g_real_fixup(block, id, descriptor);
    descriptor->words[EGL_CFG_SURFACE_TYPE] |= g_add_surface_bits;
    return result;
}

int getDisplayMetrics(EGLSubDriverBlock *, void *, EGLint *horizontal, EGLint *vertical) {
    ++Slots::metric_calls;
    *horizontal = Slots::metric_horizontal;
    *vertical = Slots::metric_vertical;
    return Slots::metric_result;
}

int surfaceAttrib(EGLSubDriverBlock *block, void *surface, EGLint attribute, EGLint value) {
    Slots::attrib_calls.push_back({surface, attribute, value});
    if (Slots::during)
        Slots::during();
    // The real slot runs even when a refusal is wanted, and before the error is set, so that the
    // test's error is the last one written.
    const int real = g_real_surface_attrib(block, surface, attribute, value);
    if (!Slots::attrib_result) {
        eglSubDriverSetError(block, Slots::attrib_error);
        return 0;
    }
    return real;
}

int pixmapMatch(EGLSubDriverBlock *, EGLNativePixmapType) { return 1; }
int pixmapConfigMatch(EGLSubDriverBlock *, const EGLConfigDescriptor *, EGLNativePixmapType) { return 1; }
int createPixmap(EGLSubDriverBlock *block, const EGLConfigDescriptor *, EGLNativePixmapType, const EGLint *,
                 void **out) {
    eglSubDriverSetError(block, EGL_SUCCESS);
    *out = &Slots::pixmap_surface;
    return 1;
}
// A forced failure comes last: the call is still counted and `out`, if given, still filled in. The
// pixmap handle is answered here because the real sub-driver never created it.
int attributes(EGLSubDriverBlock *block, void *surface, EGLSubDriverSurfaceAttributes *out) {
    ++Slots::attributes_calls;
    int result = 1;
    if (surface != &Slots::pixmap_surface)
        result = g_real_attributes(block, surface, out);
    else if (out)
        *out = {20, 10, 16, 64, 0, 0};
    if (out && Slots::buffer_age != -1)
        out->buffer_age = Slots::buffer_age;
    return Slots::attributes_result ? result : 0;
}
// The pixmap handle is the address of a static int, so there is nothing to free and it must not
// reach the real sub-driver.
int destroySurface(EGLSubDriverBlock *block, void *surface) {
    return surface == &Slots::pixmap_surface ? 1 : g_real_destroy(block, surface);
}

} // namespace

// Resets every answer, since statics outlive a test. Call it once per block: a second call would
// save the replacements as the real slots, and they would then call themselves without end.
void Slots::install(EGLSubDriverBlock *block) {
    metric_horizontal = metric_vertical = 0;
    metric_result = 1;
    metric_calls = 0;
    attrib_calls.clear();
    attrib_result = 1;
    attrib_error = EGL_BAD_SURFACE;
    during = nullptr;
    attributes_result = 1;
    buffer_age = -1;
    attributes_calls = 0;
    g_add_surface_bits = 0;
    g_real_fixup = block->FixupConfig;
    g_real_surface_attrib = block->SurfaceAttrib;
    g_real_attributes = block->GetSurfaceAttributes;
    g_real_destroy = block->DestroySurface;
    block->FixupConfig = fixupConfig;
    block->SurfaceAttrib = surfaceAttrib;
    block->GetSurfaceAttributes = attributes;
}

void Slots::installMetrics(EGLSubDriverBlock *block) { block->GetDisplayMetrics = getDisplayMetrics; }

// Must follow install, which clears the added bits and saves the real DestroySurface that
// destroySurface falls back on.
void Slots::installPixmaps(EGLSubDriverBlock *block) {
    g_add_surface_bits = EGL_PIXMAP_BIT;
    block->MatchNativePixmap = pixmapMatch;
    block->PixmapConfigMatch = pixmapConfigMatch;
    block->CreatePixmapSurface = createPixmap;
    block->DestroySurface = destroySurface;
}

void AttribTest::SetUp() {
    eglsurftest::SurfaceTest::SetUp();
    if (display_)
        Slots::install(&display_->block);
}

void AttribTest::TearDown() {
    g_alogDebugMask = 0;
    eglsurftest::SurfaceTest::TearDown();
}

EGLContext AttribTest::makeContext(EGLint client_version) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, client_version, EGL_NONE};
    EGLContext context = eglCreateContext(dpy_, configOf(kRGBA8888), EGL_NO_CONTEXT, attributes);
    EXPECT_NE(context, EGL_NO_CONTEXT) << std::hex << eglGetError() << egltest::logDump();
    return context;
}

// The mutex reference is given back before returning, so the caller gets the record without
// holding its lock.
EGLContextRecord *AttribTest::contextRecord(EGLContext context) {
    EGLContextRecord *record = eglMapContext(display_, context);
    if (record)
        (void)eglReleaseMutexRef(record->lock);
    return record;
}

void AttribTest::drawAndLeave(EGLContextRecord *context, EGLSurfaceRecord *surface, float red, float green,
                              float blue, float alpha) {
    bind(context, surface, surface);
    clear(red, green, blue, alpha);
    leave();
}

EGLSurface AttribTest::pixmapSurface() {
    Slots::installPixmaps(&display_->block);
    // Static so that its address outlives this call; the fake slots accept any pixmap and never
    // read it.
    static int pixmap = 0;
    EGLSurface surface = eglCreatePixmapSurface(dpy_, configOf(kRGB565), &pixmap, nullptr);
    EXPECT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError() << egltest::logDump();
    return surface;
}

// Bytes between row_bytes and pitch are left alone. Values wrap at 256: with seed 0x40, byte 2 of
// row 1 is 0x40 + 7 + 2 = 0x49.
void writePattern(void *pixels, EGLint pitch, EGLint rows, EGLint row_bytes, uint8_t seed) {
    auto *bytes = static_cast<uint8_t *>(pixels);
    for (EGLint y = 0; y < rows; ++y)
        for (EGLint b = 0; b < row_bytes; ++b)
            bytes[y * pitch + b] = static_cast<uint8_t>(seed + 7 * y + b);
}

bool hasPattern(const void *pixels, EGLint pitch, EGLint rows, EGLint row_bytes, uint8_t seed) {
    const auto *bytes = static_cast<const uint8_t *>(pixels);
    for (EGLint y = 0; y < rows; ++y)
        for (EGLint b = 0; b < row_bytes; ++b)
            if (bytes[y * pitch + b] != static_cast<uint8_t>(seed + 7 * y + b))
                return false;
    return true;
}

} // namespace eglattrtest
