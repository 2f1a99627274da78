// Pixel utilities of the K2D module: YUV to RGBA conversion, bits per pixel,
// padded pitches, and the six YUV fills checked byte by byte against a model
// of what each layout paints, on planes with guard bytes around them.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "k2d_test_support.h"
#include "k2d_util.h"

namespace {

using K2dColour = k2dtest::Fixture;
using K2dBitsPerPixel = k2dtest::Fixture;
using K2dPitch = k2dtest::Fixture;
using K2dFill = k2dtest::Fixture;
using K2dCopy = k2dtest::Fixture;

// ---- colours ---------------------------------------------------------------------

uint32_t yuv(uint32_t y, uint32_t u, uint32_t v) { return y << 16 | u << 8 | v; }

TEST_F(K2dColour, LimitedAndFullRangeConversions) {
    struct Case {
        uint32_t yuv;
        uint32_t limited, full;
    };
    const Case cases[] = {
        {yuv(16, 128, 128), 0x000000FFu, 0x101010FFu},
        {yuv(235, 128, 128), 0xFFFFFFFFu, 0xEBEBEBFFu}, // limited: each channel limited to 255
        {yuv(81, 90, 240), 0xFF0000FFu, 0xEE0E0EFFu},   // limited: blue's sum is negative, limited to 0
        {yuv(0, 128, 128), 0x000000FFu, 0x000000FFu},
        {yuv(255, 128, 128), 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0xAB000000u | yuv(16, 128, 128), 0x000000FFu, 0x101010FFu}, // the top byte is ignored
    };
    for (const Case &c : cases) {
        EXPECT_EQ(k2d_util_yuv_to_rgba(c.yuv), c.limited) << std::hex << c.yuv;
        EXPECT_EQ(k2d_util_yuv_fullrange_to_rgba(c.yuv), c.full) << std::hex << c.yuv;
    }
}

TEST_F(K2dColour, FormatPicksTheConversion) {
    const uint32_t colour = yuv(16, 128, 128) | 0x5A000000u;
    // RGB codes (up to 0x14) keep the colour, alpha included.
    EXPECT_EQ(k2d_util_convert_color_to_rgba(0x10, 0x12345678u), 0x12345678u);
    EXPECT_EQ(k2d_util_convert_color_to_rgba(0x14, 0x12345678u), 0x12345678u);
    EXPECT_EQ(k2d_util_convert_color_to_rgba(0x100014, 0x12345678u), 0x12345678u);
    // YUV codes: limited range unless bit 0x100000 is set.
    EXPECT_EQ(k2d_util_convert_color_to_rgba(0x15, colour), 0x000000FFu);
    EXPECT_EQ(k2d_util_convert_color_to_rgba(0xAC, colour), 0x000000FFu);
    EXPECT_EQ(k2d_util_convert_color_to_rgba(0x1000AC, colour), 0x101010FFu);
}

// ---- bits per pixel --------------------------------------------------------------

TEST_F(K2dBitsPerPixel, TableByFormatCode) {
    EXPECT_EQ(k2d_util_get_bpp(0xB0), 0u);
    EXPECT_EQ(k2d_util_get_bpp(0x10), 32u);
    EXPECT_EQ(k2d_util_get_bpp(0x07), 0u);
    const std::map<uint32_t, uint32_t> listed = {
        {0x00, 1},  {0x05, 4},  {0x06, 8},  {0x08, 4},  {0x09, 8},  {0x0B, 16}, {0x0C, 24}, {0x0D, 16},
        {0x0E, 16}, {0x0F, 24}, {0x10, 32}, {0x11, 16}, {0x12, 16}, {0x13, 24}, {0x14, 32}, {0x15, 1},
        {0x16, 1},  {0x78, 16}, {0x79, 16}, {0x7A, 16}, {0x88, 32}, {0x98, 8},  {0xA2, 8},  {0xAC, 8},
        {0xAD, 8},  {0xAF, 8},
    };
    for (uint32_t code = 0; code < 0x100; ++code) {
        const auto it = listed.find(code);
        const uint32_t want = it == listed.end() ? 0 : it->second;
        EXPECT_EQ(k2d_util_get_bpp(code), want) << std::hex << code;
        EXPECT_EQ(k2d_util_get_bpp(0x100000 | 0x4200 | code), want) << "format word of code " << std::hex << code;
    }
}

// ---- pitches ---------------------------------------------------------------------

TEST_F(K2dPitch, PaddedPitchOfSurfaceRows) {
    struct Case {
        uint32_t width, format;
        int status;
        uint32_t pitch;
    };
    const Case cases[] = {
        {100, 0x10, 0, 512},    // 128 pixels repeat every 4 rows of 2048 bytes
        {512, 0x10, 0, 2560},   // 2048 bytes repeat every row: 640 pixels
        {100, 0x0B, 0, 512},    // 16-bit: 256 pixels
        {1920, 0x10, 0, 7680},
        {2048, 0x10, 0, 8704},
        {1, 0x10, 0, 512},      // 32 pixels repeat every 16 rows: on to 128
    };
    for (const Case &c : cases) {
        uint32_t pitch = 0xDEAD;
        EXPECT_EQ(k2d_util_compute_memory_padding_width(c.width, c.format, 4, 1, &pitch), c.status) << c.width;
        EXPECT_EQ(pitch, c.pitch) << c.width << " pixels of format " << std::hex << c.format;
    }
}

TEST_F(K2dPitch, NoPitchGivesOne) {
    uint32_t pitch = 0xDEAD;
    // Odd or no whole bytes per pixel.
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x0C, 4, 1, &pitch), 1); // 24-bit
    EXPECT_EQ(k2d_util_compute_memory_padding_width(64, 0x06, 4, 1, &pitch), 1);  // 8-bit
    EXPECT_EQ(k2d_util_compute_memory_padding_width(64, 0x05, 4, 1, &pitch), 1);  // 4-bit
    EXPECT_EQ(k2d_util_compute_memory_padding_width(64, 0x07, 4, 1, &pitch), 1);  // no entry
    EXPECT_EQ(pitch, 0xDEADu);
    // No period of 2 to max_period rows within 2048 pixels.
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x10, 1, 1, &pitch), 1);
    // A granule of 0, or a granule of more than 2048 bytes: no period to
    // look for (no division by zero).
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x10, 4, 0, &pitch), 1);
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x10, 4, 1024, &pitch), 1);
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x0B, 4, 2048, &pitch), 1);
    // A pitch that does not fit 32 bits.
    EXPECT_EQ(k2d_util_compute_memory_padding_width(0xFFFFFFF0u, 0x10, 4, 1, &pitch), 1);
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x10, 4, 1, nullptr), 1);
}

TEST_F(K2dPitch, LargerGranules) {
    // Granule 2 at 32 bits: groups of 8 bytes; 128 pixels repeat every 2
    // rows of 2048 bytes (k = 2), and granule x k = 4 passes max_period 4.
    uint32_t pitch = 0;
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x10, 4, 2, &pitch), 0);
    EXPECT_EQ(pitch, 512u);
    // Granule 512 at 32 bits: 2048-byte groups, every width has period 1.
    EXPECT_EQ(k2d_util_compute_memory_padding_width(100, 0x10, 4, 512, &pitch), 1);
}

// ---- fills -----------------------------------------------------------------------

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xEE;
constexpr uint8_t kOldByte = 0x11;
constexpr uint8_t kY = 0x50, kU = 0x80, kV = 0x90;

// One plane with guard bytes before and after its memory.
struct GuardedPlane {
    std::vector<uint8_t> bytes;
    uint32_t pitch = 0, rows = 0;

    void make(uint32_t plane_pitch, uint32_t plane_rows) {
        pitch = plane_pitch;
        rows = plane_rows;
        bytes.assign(kGuard + size_t(pitch) * rows + kGuard, kGuardByte);
        memset(bytes.data() + kGuard, kOldByte, size_t(pitch) * rows);
    }
    uint8_t *memory() { return bytes.data() + kGuard; }
    uint32_t size() const { return pitch * rows; }
};

enum FillKind { k422, k420 };

struct Layout {
    const char *name;
    int (*fill)(K2D_OBJECT_STR *, const k2d_surface_rec *);
    FillKind kind;
    // 4:2:2: the luma byte of a pair (0 or 1) and the chroma of an even and
    // an odd pixel. 4:2:0: the values of planes 1 and 2.
    int luma_byte;
    uint8_t first, second;
};

const Layout kLayouts[] = {
    {"YUYV", k2d_util_fill_422_YUYV, k422, 0, kU, kV},
    {"UYVY", k2d_util_fill_422_UYVY, k422, 1, kU, kV},
    {"VYUY", k2d_util_fill_422_VYUY, k422, 1, kV, kU},
    {"YVYU", k2d_util_fill_422_YVYU, k422, 0, kV, kU},
    {"Y_V_U", k2d_util_fill_420_Y_V_U, k420, 0, kV, kU},
    {"Y_U_V", k2d_util_fill_420_Y_U_V, k420, 0, kU, kV},
};

// A surface of one layout: a packed plane of two bytes a pixel, or a luma
// plane with two chroma planes of half the width and height (rounded up),
// every pitch exactly the row's bytes so that a byte past a row shows.
struct FillSurface {
    k2d_surface_rec rec = {};
    GuardedPlane planes[3];

    FillSurface(FillKind kind, uint32_t width, uint32_t height) {
        rec.format = kind == k422 ? 0x78 : 0xAC;
        rec.width = width;
        rec.height = height;
        if (kind == k422) {
            planes[0].make(2 * width, height);
        } else {
            planes[0].make(width, height);
            planes[1].make((width + 1) / 2, (height + 1) / 2);
            planes[2].make((width + 1) / 2, (height + 1) / 2);
        }
        rec.stride = planes[0].pitch;
        for (int i = 0; i < 3; ++i)
            rec.planes[i] = k2d_plane_memory{planes[i].bytes.empty() ? nullptr : planes[i].memory(), planes[i].size(),
                                             planes[i].pitch};
    }
};

// What a fill of the rectangle (already clipped) should leave in each
// plane: 4:2:2 paints each pixel's luma and chroma bytes and the chroma byte
// of its pair's other pixel while that pixel is in the row; 4:2:0 paints the
// luma rectangle and, from chroma row (y + 1) / 2 for an odd y, the chroma
// of every pixel pair it touches, where the chroma planes have the row.
std::vector<std::vector<uint8_t>> model(const Layout &l, const FillSurface &s, int64_t x, int64_t y, int64_t w,
                                        int64_t h) {
    std::vector<std::vector<uint8_t>> out(3);
    for (int i = 0; i < 3; ++i)
        out[i].assign(s.planes[i].size(), kOldByte);
    const int64_t width = s.rec.width;
    if (l.kind == k422) {
        const int chroma_byte = 1 - l.luma_byte;
        auto paintChroma = [&](int64_t row, int64_t p) {
            if (p >= 0 && p < width)
                out[0][row * s.planes[0].pitch + 2 * p + chroma_byte] = (p & 1) ? l.second : l.first;
        };
        for (int64_t row = y; row < y + h; ++row)
            for (int64_t p = x; p < x + w; ++p) {
                out[0][row * s.planes[0].pitch + 2 * p + l.luma_byte] = kY;
                paintChroma(row, p);
                paintChroma(row, p ^ 1);
            }
        return out;
    }
    for (int64_t row = y; row < y + h; ++row)
        for (int64_t p = x; p < x + w; ++p)
            out[0][row * s.planes[0].pitch + p] = kY;
    if (w <= 0 || h <= 0)
        return out;
    const int64_t first = (y + (y & 1)) / 2;
    const int64_t rows = (h + (h & 1)) / 2;
    for (int64_t row = first; row < first + rows && row < s.planes[1].rows; ++row)
        for (int64_t col = x / 2; col <= (x + w - 1) / 2; ++col) {
            out[1][row * s.planes[1].pitch + col] = l.first;
            out[2][row * s.planes[2].pitch + col] = l.second;
        }
    return out;
}

struct FillCase {
    const char *what;
    uint32_t width, height;
    K2D_RECT rect;  // 16.16 as handed to the fill
    int status;
    K2D_RECT clipped; // the integers written back; what is painted
};

K2D_RECT fx(int32_t x, int32_t y, int32_t w, int32_t h) {
    return K2D_RECT{static_cast<int32_t>(static_cast<uint32_t>(x) << 16), static_cast<int32_t>(static_cast<uint32_t>(y) << 16),
                    static_cast<int32_t>(static_cast<uint32_t>(w) << 16), static_cast<int32_t>(static_cast<uint32_t>(h) << 16)};
}

const FillCase kFillCases[] = {
    {"x 1, width 2", 8, 4, fx(1, 0, 2, 1), 0, {1, 0, 2, 1}},
    {"odd x, odd width", 7, 5, fx(1, 1, 3, 2), 0, {1, 1, 3, 2}},
    {"even x, odd width", 7, 5, fx(2, 0, 3, 3), 0, {2, 0, 3, 3}},
    {"one pixel at an odd x", 7, 5, fx(1, 2, 1, 1), 0, {1, 2, 1, 1}},
    {"one pixel at an odd x and odd row", 7, 5, fx(1, 1, 1, 1), 0, {1, 1, 1, 1}},
    {"the last column and row", 7, 5, fx(6, 4, 1, 1), 0, {6, 4, 1, 1}},
    {"the whole surface", 7, 5, fx(0, 0, 7, 5), 0, {0, 0, 7, 5}},
    {"past the right and bottom: shortened", 7, 5, fx(5, 3, 10, 10), 0, {5, 3, 2, 2}},
    {"an odd row that is the last", 4, 2, fx(0, 1, 4, 1), 0, {0, 1, 4, 1}},
    {"from an odd row to the last", 6, 5, fx(1, 3, 4, 2), 0, {1, 3, 4, 2}},
    {"fractions dropped", 7, 5, {0x0001C000, 0x00008000, 0x0002FFFF, 0x00014000}, 0, {1, 0, 2, 1}},
    {"x at the width", 7, 5, fx(7, 0, 2, 2), 0, {7, 0, 0, 2}},
    {"y at the height", 7, 5, fx(0, 5, 2, 2), 0, {0, 5, 2, 0}},
    {"a negative width", 7, 5, fx(1, 1, -3, 2), 0, {1, 1, 0, 2}},
    {"a negative height", 7, 5, fx(1, 1, 3, -2), 0, {1, 1, 3, 0}},
    {"x past the width", 7, 5, fx(8, 0, 2, 2), K2D_STATUS_INVALID_PARAM, {8, 0, 2, 2}},
    {"y past the height", 7, 5, fx(0, 6, 2, 2), K2D_STATUS_INVALID_PARAM, {0, 6, 2, 2}},
    {"a negative x", 7, 5, fx(-1, 0, 2, 2), K2D_STATUS_INVALID_PARAM, {-1, 0, 2, 2}},
};

TEST_F(K2dFill, EveryLayoutPaintsItsPixelsAndNothingElse) {
    for (const Layout &l : kLayouts) {
        for (const FillCase &c : kFillCases) {
            const std::string what = std::string(l.name) + ": " + c.what;
            FillSurface s(l.kind, c.width, c.height);
            K2D_OBJECT_STR object = {};
            object.fg_color = 0xA5000000u | yuv(kY, kU, kV);
            object.target_rect = c.rect;
            EXPECT_EQ(l.fill(&object, &s.rec), c.status) << what;
            EXPECT_EQ(object.target_rect.x, c.clipped.x) << what;
            EXPECT_EQ(object.target_rect.y, c.clipped.y) << what;
            EXPECT_EQ(object.target_rect.width, c.clipped.width) << what;
            EXPECT_EQ(object.target_rect.height, c.clipped.height) << what;
            const bool painted = c.status == 0;
            const auto want = model(l, s, c.clipped.x, c.clipped.y, painted ? c.clipped.width : 0,
                                    painted ? c.clipped.height : 0);
            for (int i = 0; i < 3; ++i) {
                GuardedPlane &p = s.planes[i];
                if (p.bytes.empty())
                    continue;
                for (size_t g = 0; g < kGuard; ++g) {
                    ASSERT_EQ(p.bytes[g], kGuardByte) << what << ": before plane " << i;
                    ASSERT_EQ(p.bytes[kGuard + p.size() + g], kGuardByte) << what << ": after plane " << i;
                }
                for (size_t b = 0; b < p.size(); ++b)
                    ASSERT_EQ(p.memory()[b], want[i][b])
                        << what << ": plane " << i << " row " << b / p.pitch << " byte " << b % p.pitch;
            }
        }
    }
}

TEST_F(K2dFill, PartOfARowOfEachLayout) {
    // Pixels 1 and 2 of an 8-pixel row: the pair (0, 1) and the pair (2, 3)
    // end with the fill's chroma; luma of pixels 0 and 3 stays.
    struct Case {
        int (*fill)(K2D_OBJECT_STR *, const k2d_surface_rec *);
        uint8_t row[8];
    };
    const uint8_t o = kOldByte;
    const Case cases[] = {
        {k2d_util_fill_422_YUYV, {o, kU, kY, kV, kY, kU, o, kV}},
        {k2d_util_fill_422_UYVY, {kU, o, kV, kY, kU, kY, kV, o}},
        {k2d_util_fill_422_VYUY, {kV, o, kU, kY, kV, kY, kU, o}},
        {k2d_util_fill_422_YVYU, {o, kV, kY, kU, kY, kV, o, kU}},
    };
    for (const Case &c : cases) {
        FillSurface s(k422, 8, 1);
        K2D_OBJECT_STR object = {};
        object.fg_color = yuv(kY, kU, kV);
        object.target_rect = fx(1, 0, 2, 1);
        ASSERT_EQ(c.fill(&object, &s.rec), 0);
        EXPECT_EQ(0, memcmp(s.planes[0].memory(), c.row, 8));
        for (size_t b = 8; b < 16; ++b)
            EXPECT_EQ(s.planes[0].memory()[b], kOldByte) << b;
    }
}

TEST_F(K2dFill, MissingObjectOrSurfaceIsRefused) {
    FillSurface s(k420, 4, 4);
    K2D_OBJECT_STR object = {};
    EXPECT_EQ(k2d_util_fill_420_Y_U_V(nullptr, &s.rec), K2D_STATUS_INVALID_PARAM);
    EXPECT_EQ(k2d_util_fill_422_YUYV(&object, nullptr), K2D_STATUS_INVALID_PARAM);
    EXPECT_EQ(k2dtest::k2dLogCount("Error K2D_STATUS_INVALID_PARAM"), 2u);
}

TEST_F(K2dCopy, MemoryCopyAndTgaFormats) {
    const char src[] = "k2d copy";
    char dst[sizeof src] = {};
    EXPECT_EQ(k2d_util_memcpy(dst, src, sizeof src), dst);
    EXPECT_STREQ(dst, src);
    k2d_surface_rec s = {};
    for (uint32_t code = 0; code < 0x100; ++code) {
        s.format = 0x100000 | code;
        EXPECT_EQ(k2d_tga_can_dump(&s), code == 0x0B || code == 0x0D || code == 0x10) << std::hex << code;
    }
}

} // namespace
