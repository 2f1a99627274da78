/*
 * Builds sub-driver blocks whose slots answer from a fixed format table and a few globals, so that
 * tests can predict which configs survive. A test installs a slot through makeBlock or directly,
 * sets the global it answers by, runs the config code and reads the calls back through record().
 * The record and the globals are shared by the whole test program, and resetRecord clears only the
 * record.
 */
#include "config_test_blocks.h"

#include <cstring>

namespace cfgtest {

namespace {

struct Row {
    EGLint red, green, blue, alpha, tag;
    EGLint native_visual, surface_bits, recordable, framebuffer_target;
};

// The second and third rows have the same channel sizes, so only the tag tells them apart. The row
// order is not the colour numbering of IdParts.
const Row kRows[] = {
    {5, 6, 5, 0, 0x30C1, 4, 0x25, 0, 0},
    {8, 8, 8, 0, 0x31C8, 3, 0x4, 0, 0},
    {8, 8, 8, 0, 0x312F, 2, 0x4, 0, 0},
    {8, 8, 8, 8, 0x30C3, 1, 0x65, 1, 1},
};

SlotRecord g_record;

} // namespace

int g_fixupResult = 1;
EGLint g_refusedTag = 0;
EGLNativePixmapType g_goodPixmap = reinterpret_cast<EGLNativePixmapType>(0x1234);
EGLint g_pixmapTag = 0x30C3;

SlotRecord &record() { return g_record; }
void resetRecord() { g_record = SlotRecord(); }

int androidFixup(EGLSubDriverBlock *, EGLint, EGLConfigDescriptor *descriptor) {
    EGLint *w = descriptor->words;
    for (const Row &row : kRows) {
        if (w[EGL_CFG_RED_SIZE] == row.red && w[EGL_CFG_GREEN_SIZE] == row.green &&
            w[EGL_CFG_BLUE_SIZE] == row.blue && w[EGL_CFG_ALPHA_SIZE] == row.alpha &&
            w[EGL_CFG_MATCH_FORMAT_KHR] == row.tag) {
            w[EGL_CFG_NATIVE_VISUAL_ID] = row.native_visual;
            // OR-ed in, so surface bits already in the descriptor survive; the other three words
            // are overwritten.
            w[EGL_CFG_SURFACE_TYPE] |= row.surface_bits;
            w[EGL_CFG_RECORDABLE_ANDROID] = row.recordable;
            w[EGL_CFG_FRAMEBUFFER_TARGET_ANDROID] = row.framebuffer_target;
            return 1;
        }
    }
    return 0;
}

int recordingAndroidFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    // Copied before androidFixup edits the descriptor, so the record holds the words as received.
    g_record.fixups.push_back({block, id, *descriptor});
    return androidFixup(block, id, descriptor);
}

int recordingFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    g_record.fixups.push_back({block, id, *descriptor});
    return g_fixupResult;
}

int refusingFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor) {
    if (descriptor->words[EGL_CFG_MATCH_FORMAT_KHR] == g_refusedTag)
        return 0;
    return androidFixup(block, id, descriptor);
}

int recordingMatchNativePixmap(EGLSubDriverBlock *, EGLNativePixmapType pixmap) {
    g_record.match_pixmap.push_back(pixmap);
    return pixmap == g_goodPixmap ? 1 : 0;
}

int recordingPixmapConfigMatch(EGLSubDriverBlock *, const EGLConfigDescriptor *config,
                               EGLNativePixmapType pixmap) {
    g_record.pixmap_config_ids.push_back(config->words[EGL_CFG_CONFIG_ID]);
    g_record.pixmap_config_pixmaps.push_back(pixmap);
    return config->words[EGL_CFG_MATCH_FORMAT_KHR] == g_pixmapTag ? 1 : 0;
}

EGLSubDriverBlock makeBlock(EGLSubDriverFn_FixupConfig fixup) {
    EGLSubDriverBlock block;
    memset(&block, 0, sizeof block);
    block.version = EGL_SUBDRIVER_VERSION_MAGIC;
    block.FixupConfig = fixup;
    return block;
}

IdParts partsOf(EGLint id) {
    // Ids start at 1, so id 40 gives n = 39: colour (39 % 16) / 4 = 1, ds 39 % 4 = 3, ms 39 / 16 =
    // 2.
    const int n = id - 1;
    return {(n % 16) / 4, n % 4, n / 16};
}

// As the order is written down for the Android sub-driver: buffer size
// first (no channel counted), then samples, depth, stencil and id.
const std::vector<EGLint> kAllInOrder = {
    1,  4,  2,  3,  17, 20, 18, 19, 33, 36, 34, 35, 9,  13, 12, 16, 10, 14, 11, 15, 25, 29, 28, 32,
    26, 30, 27, 31, 41, 45, 44, 48, 42, 46, 43, 47, 5,  8,  6,  7,  21, 24, 22, 23, 37, 40, 38, 39};

} // namespace cfgtest
