// The utility library's surface alignment: the width rounds up to the
// alignment in pixels (32 when it is 0), the height to 32 rows, and a bad
// argument gives -1 with the outputs untouched.
#include <gtest/gtest.h>

#include <stdint.h>

#include "platform/orvane_utils.h"

namespace {

// Pins down compute_aligned_width_and_height with two tables of cases, one of calls that must
// succeed and one of calls that must be refused. Each loop presets the two outputs to negative
// markers, makes the call, then checks the return value and both outputs. The row's own values are
// streamed into the failure message, since the line number alone would not tell which row failed.
struct AlignCase {
    int32_t width, height, bytesPerPixel, alignment;
    int32_t alignedWidth, alignedHeight;
};

TEST(AlignedSize, RoundsWidthToTheAlignmentAndHeightTo32) {
    // In the third row 129 rounds up to the next multiple of 16, 144, and 33 rows round up to 64.
    const AlignCase cases[] = {
        {100, 50, 4, 0, 128, 64},
        {100, 50, 4, 128, 128, 64},
        {129, 33, 2, 16, 144, 64},
        {0, 0, 1, 0, 0, 0},
        {0, 0, 16, 64, 0, 0},
        {1, 1, 4, 0, 32, 32},
        {64, 32, 4, 0, 64, 32},    // already aligned: unchanged
        {33, 65, 3, 1, 33, 96},    // alignment 1 keeps the width
        {65536, 65536, 4, 32, 65536, 65536},
    };
    for (const AlignCase &c : cases) {
        // No row expects -7, so a call that returned 0 without writing its outputs would fail
        // here.
        int32_t w = -7, h = -7;
        EXPECT_EQ(compute_aligned_width_and_height(c.width, c.height, c.bytesPerPixel, 0, 0, c.alignment, &w, &h),
                  0)
            << c.width << "x" << c.height;
        EXPECT_EQ(w, c.alignedWidth) << c.width << "x" << c.height << " align " << c.alignment;
        EXPECT_EQ(h, c.alignedHeight) << c.width << "x" << c.height << " align " << c.alignment;
    }
}

TEST(AlignedSize, RefusesBadArgumentsAndLeavesTheOutputs) {
    struct Refused {
        const char *what;
        int32_t width, height, bytesPerPixel, flagsA, flagsB, alignment;
    };
    // Each row spoils one argument of a 100x50 call that is otherwise accepted, so a refusal can
    // only come from that argument. Together with the rows accepted above, they fix the limits:
    // 65536 passes and 65537 does not, 16 bytes per pixel pass and 17 do not.
    const Refused cases[] = {
        {"negative width", -1, 50, 4, 0, 0, 0},
        {"negative height", 100, -1, 4, 0, 0, 0},
        {"over-large width", 65537, 50, 4, 0, 0, 0},
        {"over-large height", 100, 65537, 4, 0, 0, 0},
        {"flags_a set", 100, 50, 4, 1, 0, 0},
        {"flags_b set", 100, 50, 4, 0, 1, 0},
        {"no bytes per pixel", 100, 50, 0, 0, 0, 0},
        {"negative bytes per pixel", 100, 50, -4, 0, 0, 0},
        {"over-large bytes per pixel", 100, 50, 17, 0, 0, 0},
        {"negative alignment", 100, 50, 4, 0, 0, -32},
    };
    for (const Refused &c : cases) {
        int32_t w = -7, h = -9;
        EXPECT_EQ(compute_aligned_width_and_height(c.width, c.height, c.bytesPerPixel, c.flagsA, c.flagsB,
                                                   c.alignment, &w, &h),
                  -1)
            << c.what;
        EXPECT_EQ(w, -7) << c.what;
        EXPECT_EQ(h, -9) << c.what;
    }
    // With one output pointer null, the other output must stay as it was, so both pointers have to
    // be checked before either is written.
    int32_t w = -7, h = -9;
    EXPECT_EQ(compute_aligned_width_and_height(100, 50, 4, 0, 0, 0, nullptr, &h), -1);
    EXPECT_EQ(h, -9);
    EXPECT_EQ(compute_aligned_width_and_height(100, 50, 4, 0, 0, 0, &w, nullptr), -1);
    EXPECT_EQ(w, -7);
}

} // namespace
