// Sub-driver blocks for the config tests: a block whose FixupConfig follows
// the Android sub-driver's four-row format table, and recorders of what the
// config code hands to the FixupConfig, MatchNativePixmap and
// PixmapConfigMatch slots.
#ifndef ORVANE_TESTS_EGL_CONFIG_TEST_BLOCKS_H
#define ORVANE_TESTS_EGL_CONFIG_TEST_BLOCKS_H

#include <stdint.h>

#include <vector>

#include "egl_config_descriptor.h"
#include "egl_subdriver.h"

namespace cfgtest {

// What one FixupConfig call received.
struct FixupCall {
    EGLSubDriverBlock *block;
    EGLint id;
    EGLConfigDescriptor seen; // the descriptor as the slot received it
};

// Every call of the recording slots since the last reset.
struct SlotRecord {
    std::vector<FixupCall> fixups;
    std::vector<EGLNativePixmapType> match_pixmap;     // MatchNativePixmap's pixmaps
    std::vector<EGLint> pixmap_config_ids;             // PixmapConfigMatch's config ids
    std::vector<EGLNativePixmapType> pixmap_config_pixmaps;
};
SlotRecord &record();
void resetRecord();

// The Android rows: (R, G, B, A, format tag) -> native visual, surface bits,
// recordable, framebuffer target; any other format is refused.
int androidFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor);
// androidFixup, recorded.
int recordingAndroidFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor);
// Records, then answers `g_fixupResult` without touching the descriptor.
int recordingFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor);
extern int g_fixupResult;
// androidFixup, but refuses the format tag `g_refusedTag`.
int refusingFixup(EGLSubDriverBlock *block, EGLint id, EGLConfigDescriptor *descriptor);
extern EGLint g_refusedTag;

// Record, and accept only the pixmap `g_goodPixmap`.
int recordingMatchNativePixmap(EGLSubDriverBlock *block, EGLNativePixmapType pixmap);
extern EGLNativePixmapType g_goodPixmap;
// Record, and accept configs whose format tag is `g_pixmapTag`.
int recordingPixmapConfigMatch(EGLSubDriverBlock *block, const EGLConfigDescriptor *config,
                               EGLNativePixmapType pixmap);
extern EGLint g_pixmapTag;

// A cleared block with the magic and the given FixupConfig; the pixmap slots
// stay null unless set by the caller.
EGLSubDriverBlock makeBlock(EGLSubDriverFn_FixupConfig fixup);

// Decomposition of an id by the numbering 1 + ms x 16 + colour x 4 + ds.
struct IdParts {
    int colour; // 0 RGB565, 1 RGBA8888, 2 RGBx8888, 3 RGB888
    int ds;     // 0 (0,0), 1 (16,0), 2 (24,8), 3 (0,8)
    int ms;     // 0 none, 1 two samples, 2 four samples
};
IdParts partsOf(EGLint id);

// The order of eglChooseConfig for a request that every config matches,
// with the Android rows.
extern const std::vector<EGLint> kAllInOrder;
// kAllInOrder, keeping the ids for which keep(parts) holds.
template <typename Keep> std::vector<EGLint> allInOrderWhere(Keep keep) {
    std::vector<EGLint> ids;
    for (EGLint id : kAllInOrder)
        if (keep(partsOf(id)))
            ids.push_back(id);
    return ids;
}

} // namespace cfgtest

#endif
