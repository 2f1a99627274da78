// Pixel utilities of the K2D module: YUV to RGBA conversion, the bits per
// pixel of the colour formats, the padded pitch of a new surface, and the
// CPU fills of YUV surfaces with one colour.
//
// Divisions: colours; bits per pixel and pitches; fills.
//
// What a fill leaves: k2d_util_clip_fill_rect has written the object's
// target_rect back as integers limited to the surface; a refused rectangle
// (starting past the surface) paints nothing. The painted bytes stay within
// the surface's rows: a 4:2:2 fill writes the chroma byte of the pixel after
// the rectangle only while that pixel lies in the row, and a 4:2:0 fill
// writes chroma rows and columns only where the plane's pitch and memory
// hold them.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "k2d_util.h"

namespace {

// ---- colours ---------------------------------------------------------------

// The integer coefficients of one conversion: R = (c + rv e + 128) >> 8,
// G = (c - gu d - gv e + 128) >> 8, B = (c + bu d + 128) >> 8, with
// c = luma_scale (Y - luma_offset), d = U - 128, e = V - 128.
struct YuvCoefficients {
    int32_t luma_scale, luma_offset, rv, gu, gv, bu;
};

const YuvCoefficients kLimitedRange = {298, 16, 409, 100, 208, 516};
const YuvCoefficients kFullRange = {256, 0, 359, 88, 183, 454};

uint32_t channel(int32_t value) { return static_cast<uint32_t>(std::clamp(value, 0, 255)); }

// The shifts are arithmetic (a negative sum stays negative, then limits to 0).
uint32_t yuvToRgba(uint32_t yuv, const YuvCoefficients &k) {
    const int32_t y = static_cast<int32_t>((yuv >> 16) & 0xFFu);
    const int32_t u = static_cast<int32_t>((yuv >> 8) & 0xFFu);
    const int32_t v = static_cast<int32_t>(yuv & 0xFFu);
    const int32_t c = k.luma_scale * (y - k.luma_offset);
    const int32_t d = u - 128;
    const int32_t e = v - 128;
    const uint32_t r = channel((c + k.rv * e + 128) >> 8);
    const uint32_t g = channel((c - k.gu * d - k.gv * e + 128) >> 8);
    const uint32_t b = channel((c + k.bu * d + 128) >> 8);
    return r << 24 | g << 16 | b << 8 | 0xFFu;
}

// ---- bits per pixel and pitches ---------------------------------------------

constexpr uint32_t kBppCodes = 0xB0;

struct BppTable {
    uint8_t bits[kBppCodes];
};

constexpr BppTable makeBppTable() {
    BppTable t = {};
    t.bits[0x00] = 1;
    t.bits[0x05] = 4;
    t.bits[0x06] = 8;
    t.bits[0x08] = 4;
    t.bits[0x09] = 8;
    t.bits[0x0B] = 16;
    t.bits[0x0C] = 24;
    t.bits[0x0D] = 16;
    t.bits[0x0E] = 16;
    t.bits[0x0F] = 24;
    t.bits[0x10] = 32;
    t.bits[0x11] = t.bits[0x12] = 16;
    t.bits[0x13] = 24;
    t.bits[0x14] = 32;
    t.bits[0x15] = t.bits[0x16] = 1;
    t.bits[0x78] = t.bits[0x79] = t.bits[0x7A] = 16;
    t.bits[0x88] = 32;
    t.bits[0x98] = 8;
    t.bits[0xA2] = 8;
    t.bits[0xAC] = t.bits[0xAD] = 8;
    t.bits[0xAF] = 8;
    return t;
}

constexpr BppTable kBpp = makeBppTable();
static_assert(sizeof kBpp.bits == 176, "one entry per format code below 0xB0");

// The pitch search works on rows of 2048 bytes.
constexpr uint64_t kPeriodBytes = 2048;
constexpr uint64_t kLargestPeriodMultiple = 131072;
constexpr uint64_t kWidthStep = 32;

// k of a candidate width w: the smallest multiple M of 2048 (up to 131072)
// that s x r divides, over s x r; 0 when there is none.
uint64_t repeatPeriod(uint64_t w, uint64_t s, uint64_t q) {
    uint64_t r = w % q;
    if (r == 0)
        r = q;
    const uint64_t sr = s * r;
    for (uint64_t m = kPeriodBytes; m <= kLargestPeriodMultiple; m += kPeriodBytes)
        if (m % sr == 0)
            return m / sr;
    return 0;
}

// ---- fills -------------------------------------------------------------------

// The byte pairs of one packed 4:2:2 layout: an even pixel's pair, an odd
// pixel's pair, and which byte of a pair is the chroma byte.
struct Layout422 {
    uint8_t even[2];
    uint8_t odd[2];
    int chroma; // 0: first byte, 1: second
};

enum Layout422Kind { kYUYV, kUYVY, kVYUY, kYVYU };

Layout422 layout422(Layout422Kind kind, uint8_t y, uint8_t u, uint8_t v) {
    switch (kind) {
    case kYUYV:
        return Layout422{{y, u}, {y, v}, 1};
    case kUYVY:
        return Layout422{{u, y}, {v, y}, 0};
    case kVYUY:
        return Layout422{{v, y}, {u, y}, 0};
    case kYVYU:
    default:
        return Layout422{{y, v}, {y, u}, 1};
    }
}

void colourBytes(uint32_t yuv, uint8_t *y, uint8_t *u, uint8_t *v) {
    *y = static_cast<uint8_t>(yuv >> 16);
    *u = static_cast<uint8_t>(yuv >> 8);
    *v = static_cast<uint8_t>(yuv);
}

// The chroma bytes of the pixels beside the rectangle (x to end - 1) that
// share a pair with its first or its last pixel; the one after it only
// while that pixel lies in the row of `width` pixels.
void paintPartners(uint8_t *row, int64_t x, int64_t end, int64_t width, const Layout422 &l) {
    if (x & 1)
        row[2 * (x - 1) + l.chroma] = l.even[l.chroma];
    if ((end & 1) && end < width)
        row[2 * end + l.chroma] = l.odd[l.chroma];
}

// The pair of an even and an odd pixel over and over: 32-byte stores keep
// a packed fill near memset's speed.
constexpr int kPatternBytes = 32;

// Pixels x to end - 1 of one row.
void paintPixels(uint8_t *row, int64_t x, int64_t end, const Layout422 &l, const uint8_t (&pattern)[kPatternBytes]) {
    int64_t p = x;
    if (p & 1) {
        row[2 * p] = l.odd[0];
        row[2 * p + 1] = l.odd[1];
        ++p;
    }
    uint8_t *out = row + 2 * p;
    for (; p + kPatternBytes / 2 <= end; p += kPatternBytes / 2, out += kPatternBytes)
        memcpy(out, pattern, kPatternBytes);
    for (; p + 2 <= end; p += 2, out += 4)
        memcpy(out, pattern, 4);
    if (p < end) {
        out[0] = l.even[0];
        out[1] = l.even[1];
    }
}

int fill422(K2D_OBJECT_STR *object, const k2d_surface_rec *surface, Layout422Kind kind) {
    const int status = k2d_util_clip_fill_rect(object, surface);
    if (status != K2D_STATUS_OK)
        return status;
    const K2D_RECT r = object->target_rect;
    if (r.width == 0 || r.height == 0)
        return K2D_STATUS_OK;
    uint8_t y, u, v;
    colourBytes(object->fg_color, &y, &u, &v);
    const Layout422 l = layout422(kind, y, u, v);
    uint8_t pattern[kPatternBytes];
    for (int i = 0; i < kPatternBytes; i += 4) {
        memcpy(pattern + i, l.even, 2);
        memcpy(pattern + i + 2, l.odd, 2);
    }
    const k2d_plane_memory &plane = surface->planes[0];
    const int64_t x = r.x;
    const int64_t end = x + r.width;
    uint8_t *row = static_cast<uint8_t *>(plane.host) + int64_t(r.y) * plane.pitch;
    for (int32_t i = 0; i < r.height; ++i, row += plane.pitch) {
        paintPixels(row, x, end, l, pattern);
        paintPartners(row, x, end, surface->width, l);
    }
    return K2D_STATUS_OK;
}

// Sets `len` bytes from column `col` of `rows` rows from row `first` (rows
// of `pitch` bytes from base); rows that are whole and next to each other
// are set at once.
void setRows(uint8_t *base, int64_t pitch, int64_t first, int64_t rows, int64_t col, int64_t len, uint8_t value) {
    uint8_t *at = base + first * pitch + col;
    if (col == 0 && len == pitch) {
        memset(at, value, static_cast<size_t>(rows * pitch));
        return;
    }
    for (int64_t i = 0; i < rows; ++i, at += pitch)
        memset(at, value, static_cast<size_t>(len));
}

// Sets `len` bytes from column `col` of `rows` rows of a plane from row
// `first`, as far as the plane's pitch and memory hold them.
void fillPlaneBytes(const k2d_plane_memory &plane, int64_t first, int64_t rows, int64_t col, int64_t len,
                    uint8_t value) {
    const int64_t pitch = plane.pitch;
    if (pitch <= 0 || col >= pitch)
        return;
    len = std::min(len, pitch - col);
    const int64_t row_end = col + len; // bytes of a row the fill reaches
    if (len <= 0 || plane.size < row_end)
        return;
    const int64_t rows_held = (static_cast<int64_t>(plane.size) - row_end) / pitch + 1;
    rows = std::min(rows, rows_held - first);
    if (rows > 0)
        setRows(static_cast<uint8_t *>(plane.host), pitch, first, rows, col, len, value);
}

// plane1_is_u: plane 1 holds U and plane 2 V (Y_U_V), else the other way.
int fill420(K2D_OBJECT_STR *object, const k2d_surface_rec *surface, bool plane1_is_u) {
    const int status = k2d_util_clip_fill_rect(object, surface);
    if (status != K2D_STATUS_OK)
        return status;
    const K2D_RECT r = object->target_rect;
    if (r.width == 0 || r.height == 0)
        return K2D_STATUS_OK;
    uint8_t y, u, v;
    colourBytes(object->fg_color, &y, &u, &v);
    const k2d_plane_memory &luma = surface->planes[0];
    setRows(static_cast<uint8_t *>(luma.host), luma.pitch, r.y, r.height, r.x, r.width, y);

    // Chroma: the start row rounds up for an odd y; the columns are those
    // of the pairs of pixels the rectangle touches.
    const int64_t first = (r.y + (r.y & 1)) / 2;
    const int64_t rows = (r.height + (r.height & 1)) / 2;
    const int64_t col = r.x / 2;
    const int64_t len = (static_cast<int64_t>(r.x) + r.width - 1) / 2 - col + 1;
    fillPlaneBytes(surface->planes[1], first, rows, col, len, plane1_is_u ? u : v);
    fillPlaneBytes(surface->planes[2], first, rows, col, len, plane1_is_u ? v : u);
    return K2D_STATUS_OK;
}

} // namespace

extern "C" {

// ---- colours ---------------------------------------------------------------

uint32_t k2d_util_yuv_to_rgba(uint32_t yuv) { return yuvToRgba(yuv, kLimitedRange); }

uint32_t k2d_util_yuv_fullrange_to_rgba(uint32_t yuv) { return yuvToRgba(yuv, kFullRange); }

uint32_t k2d_util_convert_color_to_rgba(uint32_t format, uint32_t color) {
    if (K2D_FORMAT_CODE(format) <= K2D_FORMAT_LAST_RGB)
        return color;
    return (format & K2D_FORMAT_FULL_RANGE) ? k2d_util_yuv_fullrange_to_rgba(color) : k2d_util_yuv_to_rgba(color);
}

// ---- bits per pixel and pitches ---------------------------------------------

uint32_t k2d_util_get_bpp(uint32_t format) {
    const uint32_t code = K2D_FORMAT_CODE(format);
    return code < kBppCodes ? kBpp.bits[code] : 0;
}

int k2d_util_compute_memory_padding_width(uint32_t width, uint32_t format, uint32_t max_period, uint32_t granule,
                                          uint32_t *out) {
    const uint64_t b = k2d_util_get_bpp(format) / 8;
    if (!out || b == 0 || (b & 1))
        return 1;
    const uint64_t s = static_cast<uint64_t>(granule) * b;
    const uint64_t first = (static_cast<uint64_t>(width) + kWidthStep - 1) / kWidthStep * kWidthStep;
    if (first * b > UINT32_MAX)
        return 1;
    *out = static_cast<uint32_t>(first);
    // q = 2048 / s: a granule of 0 or a group of more than 2048 bytes has
    // no repeat period to look for.
    if (s == 0 || s > kPeriodBytes)
        return 1;
    const uint64_t q = kPeriodBytes / s;

    uint64_t w = first;
    uint64_t k = repeatPeriod(w, s, q);
    if (k == 0)
        return 1;
    const uint64_t gk = granule * k;
    if (gk == granule || gk > max_period) {
        for (w = first + kWidthStep;; w += kWidthStep) {
            if (w >= first + kPeriodBytes)
                return 1;
            k = repeatPeriod(w, s, q);
            if (k == 0)
                return 1;
            if (k >= 2 && k <= max_period)
                break;
        }
    }
    if (w * b > UINT32_MAX)
        return 1;
    *out = static_cast<uint32_t>(w * b);
    return 0;
}

// ---- fills -------------------------------------------------------------------

int k2d_util_clip_fill_rect(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    if (!object || !surface) {
        K2D_LOG("Error K2D_STATUS_INVALID_PARAM");
        return K2D_STATUS_INVALID_PARAM;
    }
    K2D_RECT &r = object->target_rect;
    r.x >>= 16;
    r.y >>= 16;
    r.width >>= 16;
    r.height >>= 16;
    if (static_cast<uint32_t>(r.x) > surface->width || static_cast<uint32_t>(r.y) > surface->height)
        return K2D_STATUS_INVALID_PARAM;
    r.width = std::max(r.width, 0);
    r.height = std::max(r.height, 0);
    if (static_cast<int64_t>(r.x) + r.width > surface->width)
        r.width = static_cast<int32_t>(surface->width - static_cast<uint32_t>(r.x));
    if (static_cast<int64_t>(r.y) + r.height > surface->height)
        r.height = static_cast<int32_t>(surface->height - static_cast<uint32_t>(r.y));
    return K2D_STATUS_OK;
}

int k2d_util_fill_422_YUYV(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    return fill422(object, surface, kYUYV);
}

int k2d_util_fill_422_UYVY(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    return fill422(object, surface, kUYVY);
}

int k2d_util_fill_422_VYUY(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    return fill422(object, surface, kVYUY);
}

int k2d_util_fill_422_YVYU(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    return fill422(object, surface, kYVYU);
}

int k2d_util_fill_420_Y_V_U(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    return fill420(object, surface, false);
}

int k2d_util_fill_420_Y_U_V(K2D_OBJECT_STR *object, const k2d_surface_rec *surface) {
    return fill420(object, surface, true);
}

void *k2d_util_memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }

} // extern "C"
