// The geometry of a K2D draw object: 16.16 values, the quads of each draw
// kind, the target's rotations and the texture mirrors, free rotation with
// its edge data, the filter mode, clipping and the refusals.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <array>
#include <string>

#include "k2d_test_support.h"
#include "k2d_util.h"
#include "platform/vrl_test.h"

namespace {

using Quad = std::array<float, 8>;

// Every suite starts from an empty log and the records' defaults.
using K2dClipRect = k2dtest::Fixture;
using K2dClipRegion = k2dtest::Fixture;
using K2dDrawKinds = k2dtest::Fixture;
using K2dFilterMode = k2dtest::Fixture;
using K2dFixedPoint = k2dtest::Fixture;
using K2dFreeRotation = k2dtest::Fixture;
using K2dGlobalAlpha = k2dtest::Fixture;
using K2dPlanes = k2dtest::Fixture;
using K2dRecords = k2dtest::Fixture;
using K2dRefusals = k2dtest::Fixture;
using K2dSourceClip = k2dtest::Fixture;
using K2dTargetRotation = k2dtest::Fixture;
using K2dTextureCoordinates = k2dtest::Fixture;
using K2dTransform = k2dtest::Fixture;
using K2dTransformClip = k2dtest::Fixture;

// A 16.16 value of a non-negative number.
int32_t fx(double value) { return static_cast<int32_t>(value * 65536.0); }

// Builds a rectangle of 16.16 values, the form in which the tests set an object's source and
// target rectangles; scissor rectangles are set as whole pixels instead. Fractions survive as the
// lower 16 bits: 90.75 becomes 90 * 65536 + 49152 = 5947392.
K2D_RECT fxRect(double x, double y, double w, double h) { return K2D_RECT{fx(x), fx(y), fx(w), fx(h)}; }

// A quad is four x, y pairs in the order P0 top left, P1 top right, P2 bottom left, P3 bottom
// right, as it stands before any mirror or rotation. A tolerance of 0 demands exact equality,
// which the tests use where the arithmetic has no rounding.
void expectQuad(const float *got, const Quad &want, float tolerance, const std::string &what) {
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << ", value " << i;
}

// Each field has its own non-fatal check, so one wrong rectangle reports all its differing fields
// at once. The comparison is exact because clips are whole pixels.
void expectRect(const K2D_RECT &got, const K2D_RECT &want, const std::string &what) {
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
}

// A small whole number is held exactly by a float, so allUnset can compare with plain inequality.
// No quad expected in these tests contains it; a new test whose results could reach this value
// would need another marker.
constexpr float kUnset = 12345.0f;

// One object drawn on a target, with every out-array of the call preset
// to kUnset so that what a call leaves alone shows.
struct Draw {
    K2D_OBJECT_STR object = {};
    // An all-zero rectangle counts as no target scissor. The row "rotated, no target scissor"
    // below relies on this: it gets the whole target and still leaves the log empty, whereas an
    // empty intersection would log a message.
    K2D_RECT scissor = {};
    k2d_surface_rec source = {};
    bool has_source = false;
    k2d_transform_params params = {};

    // The edge array is the one with ten values: four x, y edge vectors in 0 to 7, then the slope
    // of the edge P0 to P1 in 8 and the slope of P2 to P0 in 9.
    float xy[8], uv[8], edge[10], uv_normalised[8], xy_normalised[8], xy_pixels[8], uv_pixels[8];
    float device_constants[8], uv_constants[8];
    // The presets of the clip and the filter mode lie outside the results expected here (filter
    // modes run from 1 to 4), so a refused call can be told from one that wrote something.
    K2D_RECT clip = {-7, -7, -7, -7};
    uint32_t filter = 99;

    // Connects the parameter record to this object's own members. A copied Draw would keep
    // pointers to the arrays of the one it was copied from, so the tests build each Draw in place
    // and hand it on by reference.
    Draw(int32_t kind, int32_t width, int32_t height) {
        for (float *a : {xy, uv, uv_normalised, xy_normalised, xy_pixels, uv_pixels, device_constants, uv_constants})
            std::fill(a, a + 8, kUnset);
        // Filled apart from the loop above, which covers 8 values per array; the two slopes at the
        // end would otherwise stay uninitialised and allUnset(edge, 10) would read garbage.
        std::fill(edge, edge + 10, kUnset);
        params.draw_kind = kind;
        params.target_width = width;
        params.target_height = height;
        params.object = &object;
        params.target_scissor = &scissor;
        params.xy = xy;
        params.uv = uv;
        params.edge_data = edge;
        params.uv_normalised = uv_normalised;
        params.xy_normalised = xy_normalised;
        params.clip_rect = &clip;
        params.filter_mode = &filter;
        params.xy_pixels = xy_pixels;
        params.uv_pixels = uv_pixels;
        params.device_constants = device_constants;
        params.uv_constants = uv_constants;
    }
    // Without this call run() passes a null source surface, which is how the tests ask for a draw
    // without a source. Only the size matters to the geometry, so the rest of the record stays
    // zero.
    void setSource(uint32_t width, uint32_t height) {
        source.width = width;
        source.height = height;
        has_source = true;
    }
    // Sets the mask bit together with the rectangle, since without the bit the object covers the
    // whole target. The bit is added to the mask, so a test that assigns config_mask outright must
    // do that before calling this.
    void setTargetRect(double x, double y, double w, double h) {
        object.config_mask |= K2D_OBJECT_TARGET_RECT;
        object.target_rect = fxRect(x, y, w, h);
    }
    // The source pointer is chosen at the moment of the call, so setSource may come anywhere
    // before it. For the same reason a test cannot set params.source_surface itself: the value is
    // overwritten here.
    int run() {
        params.source_surface = has_source ? &source : nullptr;
        return k2d_util_transform(&params);
    }
};

// True when none of the first n values has changed from the preset; n must not exceed the length
// of the array, which is 10 for the edge data and 8 for the quads.
bool allUnset(const float *a, int n) {
    for (int i = 0; i < n; ++i)
        if (a[i] != kUnset)
            return false;
    return true;
}

// ---- the library's records at start --------------------------------------------

// First in the file, so that it also holds when every test runs in one
// process.
TEST(K2dRecordsAtStart, NoDrawContextIdAndTheDefaultNumberOfDumps) {
    // This test is a plain TEST without the fixture. The fixture puts the records back to their
    // defaults, so under it these checks would show the fixture's values and not those the library
    // starts with.
    EXPECT_EQ(k2d_vrl_getdrawcontextid(), 0u);
    EXPECT_EQ(g_k2d_panel_settings.enableDynamicDump, 0u);
    for (const k2d_dump_settings *s :
         {&g_k2d_panel_settings.ibdump, &g_k2d_panel_settings.targetframedump, &g_k2d_panel_settings.sourceframedump}) {
        EXPECT_EQ(s->enableDumpCapture, 0u);
        EXPECT_EQ(s->numberofdumps, 12u);
    }
}

// ---- 16.16 values -----------------------------------------------------------

TEST_F(K2dFixedPoint, UpperHalfCarriesTheSignOfTheWholeValue) {
    struct Case {
        uint32_t word;
        float value;
    };
    // The upper 16 bits are read as a signed whole number and the lower 16 as a fraction that
    // takes the same sign. 0xFFFE8000 is -2 with a fraction of one half, which gives -2.5;
    // dividing the whole word by 65536 would give -1.5. The largest positive word rounds to 32768
    // as a float, on both sides of the comparison.
    const Case cases[] = {
        {0x00018000u, 1.5f},  {0xFFFE8000u, -2.5f}, {0xFFFF8000u, -1.5f}, {0x00008000u, 0.5f},
        {0x00000000u, 0.0f},  {0x00640000u, 100.0f}, {0xFFFF0000u, -1.0f}, {0x00004000u, 0.25f},
        {0x7FFFFFFFu, 32767.0f + 65535.0f / 65536.0f}, {0x80000000u, -32768.0f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(k2d_util_convert_fixed_float(static_cast<int32_t>(c.word)), c.value) << std::hex << c.word;

    // The negative value is written as a word because fx follows the other reading: fx(-2.5) would
    // be 0xFFFD8000, whose upper half is -3, and would convert to -3.5.
    const K2D_RECT rect = {static_cast<int32_t>(0x00018000u), static_cast<int32_t>(0xFFFE8000u), fx(20), fx(0.75)};
    float out[4];
    EXPECT_EQ(k2d_util_convert_rect(&rect, out), 0);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], -2.5f);
    EXPECT_EQ(out[2], 20.0f);
    EXPECT_EQ(out[3], 0.75f);
}

// ---- draw kind 0 --------------------------------------------------------------

TEST_F(K2dTransform, PlainObjectCoversTheWholeTarget) {
    Draw d(0, 100, 50);
    ASSERT_EQ(d.run(), 0);
    expectQuad(d.uv, {0, 0, 1, 0, 0, 1, 1, 1}, 0, "texture coordinates");
    expectQuad(d.xy_pixels, {0, 0, 100, 0, 0, 50, 100, 50}, 0, "pixel positions");
    // Device x is 2 * x / width - 1 and device y is 1 - 2 * y / height, so y points up. The pixel
    // corner (100, 50) becomes (1, -1).
    expectQuad(d.xy, {-1, 1, 1, 1, -1, -1, 1, -1}, 0, "device positions");
    expectQuad(d.xy_normalised, {0, 0, 1, 0, 0, 1, 1, 1}, 0, "normalised positions");
    expectQuad(d.device_constants, {-1, 1, 1, 1, -1, -1, 1, -1}, 0, "device constants");
    expectQuad(d.uv_constants, {0, 0, 1, 0, 0, 1, 1, 1}, 0, "texture constants");
    EXPECT_EQ(d.filter, 1u);
    expectRect(d.clip, {0, 0, 100, 50}, "clip");
    // No source size: no pixel or normalised texture quad; no rotation: no
    // edge data.
    EXPECT_TRUE(allUnset(d.uv_pixels, 8));
    EXPECT_TRUE(allUnset(d.uv_normalised, 8));
    EXPECT_TRUE(allUnset(d.edge, 10));
    EXPECT_EQ(k2dtest::k2dLogLines(), 0u);
}

// Follows one rectangle on each side through all the quads. The source's right edge is 100 + 200 =
// 300 texels, or 300 / 400 = 0.75; its bottom is 20 + 40 = 60, or 60 / 100 = 0.6. The target's
// left edge at 50 of 200 pixels is 0.25 normalised and 2 * 0.25 - 1 = -0.5 in device positions.
TEST_F(K2dTransform, SourceAndTargetRectanglesGiveTexelAndPixelQuads) {
    Draw d(3, 200, 100);
    d.setSource(400, 100);
    d.object.config_mask |= K2D_OBJECT_SOURCE_RECT;
    d.object.source_rect = fxRect(100, 20, 200, 40);
    d.setTargetRect(50, 25, 100, 50);
    ASSERT_EQ(d.run(), 0);
    expectQuad(d.uv_pixels, {100, 20, 300, 20, 100, 60, 300, 60}, 0, "texels");
    expectQuad(d.uv, {0.25f, 0.2f, 0.75f, 0.2f, 0.25f, 0.6f, 0.75f, 0.6f}, 1e-6f, "texture coordinates");
    expectQuad(d.xy_pixels, {50, 25, 150, 25, 50, 75, 150, 75}, 0, "pixels");
    expectQuad(d.xy, {-0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f}, 1e-6f, "device positions");
    expectQuad(d.xy_normalised, {0.25f, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}, 1e-6f, "normalised");
    expectRect(d.clip, {50, 25, 100, 50}, "clip: the target rectangle");
    // The scale is taken from the source rectangle and not from the 400 x 100 surface. The width
    // shrinks to exactly half while the height grows from 40 to 50, and such a mixed case gives
    // mode 2.
    EXPECT_EQ(d.filter, 2u); // 200 x 40 drawn as 100 x 50
}

// ---- target rotation and mirrors ----------------------------------------------

TEST_F(K2dTargetRotation, RotatesOrReordersTheQuadAndMovesTheClipOrigin) {
    // P0 (10, 20), P1 (40, 20), P2 (10, 25), P3 (40, 25) on a 100 x 50 target.
    const Quad quad = {10, 20, 40, 20, 10, 25, 40, 25};
    struct Case {
        uint32_t config;
        uint32_t mask;
        Quad want;
        K2D_RECT rect;
    };
    const uint32_t R = K2D_OBJECT_TARGET_RECT;
    // With the target rectangle bit the points really rotate on the 100 x 50 target: 0x4 maps (x,
    // y) to (y, 50 - x), 0x8 to (100 - x, 50 - y) and 0xC to (100 - y, x). P0 (10, 20) thus goes
    // to (20, 40), (90, 30) and (80, 10). Without the bit the four points keep their places and
    // only change order; 0x4 then yields P2, P0, P3, P1.
    const Case cases[] = {
        {0x0, R, quad, {10, 20, 30, 5}},
        {0x0, 0, quad, {10, 20, 30, 5}},
        {0x4, R, {20, 40, 20, 10, 25, 40, 25, 10}, {20, 10, 5, 30}},
        {0x8, R, {90, 30, 60, 30, 90, 25, 60, 25}, {60, 25, 30, 5}},
        {0xC, R, {80, 10, 80, 40, 75, 10, 75, 40}, {75, 10, 5, 30}},
        {0x4, 0, {10, 25, 10, 20, 40, 25, 40, 20}, {10, 20, 30, 5}},
        {0x8, 0, {40, 25, 10, 25, 40, 20, 10, 20}, {10, 20, 30, 5}},
        {0xC, 0, {40, 20, 40, 25, 10, 20, 10, 25}, {10, 20, 30, 5}},
        // The mirror bits of the target configuration move nothing here.
        {0x4 | K2D_TARGET_MIRROR_H | K2D_TARGET_MIRROR_V, R, {20, 40, 20, 10, 25, 40, 25, 10}, {20, 10, 5, 30}},
    };
    for (const Case &c : cases) {
        const std::string what = "config " + std::to_string(c.config) + " mask " + std::to_string(c.mask);
        Quad q = quad;
        // This function takes the mask before the configuration, while
        // k2d_util_target_rect_transform below takes the configuration first. Both are 32-bit
        // unsigned values, so exchanging them compiles without a word.
        EXPECT_EQ(k2d_util_target_transform(q.data(), c.mask, c.config, 100, 50), 0);
        expectQuad(q.data(), c.want, 0, what);
        K2D_RECT rect = {10, 20, 30, 5};
        // Must run after the quad has been transformed, because the new origin comes from the
        // rotated points: for 0x8 it is their smallest x and y, (60, 25). Width and height change
        // places for 0x4 and 0xC. Without the target rectangle bit the rectangle stays as it was.
        EXPECT_EQ(k2d_util_target_rect_transform(q.data(), c.config, c.mask, &rect), 0);
        expectRect(rect, c.rect, what);
    }
}

TEST_F(K2dTargetRotation, RotatedTargetRectangleClipsAtItsRotatedPlace) {
    // 90 degrees on a 100 x 50 target: the object's rectangle (10, 20, 30, 5)
    // lands at (20, 10) with its sides exchanged.
    Draw d(0, 100, 50);
    d.params.target_config = K2D_TARGET_ROTATE_90;
    d.setTargetRect(10, 20, 30, 5);
    ASSERT_EQ(d.run(), 0);
    expectQuad(d.xy_pixels, {20, 40, 20, 10, 25, 40, 25, 10}, 0, "pixels");
    expectRect(d.clip, {20, 10, 5, 30}, "clip");
}

TEST_F(K2dTextureCoordinates, MirrorsAndScaleModeOfTheObject) {
    // Source rectangle (10, 20, 30, 40) of a 100 x 200 source, scale 2 x 3.
    const float source_rect[4] = {10, 20, 30, 40};
    struct Case {
        uint32_t mask;
        Quad pixels;
        Quad uv;
    };
    const uint32_t S = K2D_OBJECT_SOURCE_RECT;
    const Quad plain = {10, 20, 40, 20, 10, 60, 40, 60};
    // Mirroring exchanges coordinates between the vertices and leaves the covered area alone. With
    // mirror_u P0 takes the right edge, x = 10 + 30 = 40, and P1 the left edge, x = 10; the y
    // values do not change.
    const Quad mirror_u = {40, 20, 10, 20, 40, 60, 10, 60};
    const Quad mirror_v = {10, 60, 40, 60, 10, 20, 40, 20};
    const Quad both = {40, 60, 10, 60, 40, 20, 10, 20};
    // Divides by the size of the whole source, 100 x 200, and not by that of the rectangle: the
    // corner (40, 60) becomes (0.4, 0.3).
    auto normalised = [](const Quad &p) {
        Quad n;
        for (int i = 0; i < 4; ++i) {
            n[2 * i] = p[2 * i] / 100;
            n[2 * i + 1] = p[2 * i + 1] / 200;
        }
        return n;
    };
    const Case cases[] = {
        {S, plain, normalised(plain)},
        {S | K2D_OBJECT_MIRROR_U, mirror_u, normalised(mirror_u)},
        {S | K2D_OBJECT_MIRROR_V, mirror_v, normalised(mirror_v)},
        {S | K2D_OBJECT_MIRROR_U | K2D_OBJECT_MIRROR_V, both, normalised(both)},
        // Without bit 0x1 the whole source.
        {K2D_OBJECT_MIRROR_U, {100, 0, 0, 0, 100, 200, 0, 200}, {1, 0, 0, 0, 1, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        Quad uv, pixels, alt;
        alt.fill(kUnset);
        // The scale factors 2 and 3 are passed in each of these calls but have no effect without
        // bit 0x8, and the alternative quad is then not written. The other two quads need no
        // preset because a successful call with a source size fills all eight values.
        EXPECT_EQ(k2d_util_compute_uv(uv.data(), alt.data(), 2, 3, c.mask, source_rect, 100, 200, pixels.data()), 0);
        expectQuad(pixels.data(), c.pixels, 0, "pixels, mask " + std::to_string(c.mask));
        expectQuad(uv.data(), c.uv, 1e-6f, "uv, mask " + std::to_string(c.mask));
        EXPECT_TRUE(allUnset(alt.data(), 8));
    }

    // Bit 0x8: the coordinates run to the scale factors, the normalised
    // (mirrored) quad goes to the alternative quad.
    Quad uv, pixels, alt;
    // The mirror bit does not reach the scaled coordinates: they still run from 0 to 2 and from 0
    // to 3. It shows in the texel quad and the alternative quad, so a caller in scale mode finds
    // the mirrored area there.
    EXPECT_EQ(k2d_util_compute_uv(uv.data(), alt.data(), 2, 3, S | K2D_OBJECT_MIRROR_U | K2D_OBJECT_UV_SCALE,
                                  source_rect, 100, 200, pixels.data()),
              0);
    expectQuad(uv.data(), {0, 0, 2, 0, 0, 3, 2, 3}, 0, "scaled");
    expectQuad(alt.data(), normalised(mirror_u), 1e-6f, "alternative");
    expectQuad(pixels.data(), mirror_u, 0, "pixels");

    // No source size: the unit quad, mirrored, and no other quad written.
    uv.fill(kUnset);
    pixels.fill(kUnset);
    alt.fill(kUnset);
    // A zero in one dimension is enough to count as no source size, here width 0 with height 200.
    // This comes before the scale bit: the result runs to 1 and not to 2 and 3, and the call still
    // succeeds.
    EXPECT_EQ(k2d_util_compute_uv(uv.data(), alt.data(), 2, 3, K2D_OBJECT_MIRROR_V | K2D_OBJECT_UV_SCALE, source_rect,
                                  0, 200, pixels.data()),
              0);
    expectQuad(uv.data(), {0, 1, 1, 1, 0, 0, 1, 0}, 0, "unit quad mirrored");
    EXPECT_TRUE(allUnset(pixels.data(), 8));
    EXPECT_TRUE(allUnset(alt.data(), 8));
}

// The factors are the target rectangle's size over the source's, 200 / 100 = 2 and 150 / 50 = 3;
// the 300 x 300 target plays no part in them. The alternative quad of k2d_util_compute_uv arrives
// here as uv_normalised.
TEST_F(K2dTextureCoordinates, ScaleModeThroughTheTransform) {
    Draw d(0, 300, 300);
    d.setSource(100, 50);
    d.setTargetRect(0, 0, 200, 150);
    d.object.config_mask |= K2D_OBJECT_UV_SCALE;
    ASSERT_EQ(d.run(), 0);
    expectQuad(d.uv, {0, 0, 2, 0, 0, 3, 2, 3}, 0, "scale factors");
    expectQuad(d.uv_normalised, {0, 0, 1, 0, 0, 1, 1, 1}, 0, "normalised");
    expectQuad(d.uv_pixels, {0, 0, 100, 0, 0, 50, 100, 50}, 0, "pixels");
}

// ---- free rotation ------------------------------------------------------------

// The edge data of a rotated quad: each of the four edge vectors is the
// vector from the nearest point of its edge's line to the origin (so it is
// perpendicular to the edge, and the point lies on the line), for the
// vertices moved by the hardware layer's pixel offset.
void expectEdgeData(const float *pixels, const float *edge, float offset, float target_height) {
    // Repeats the shift that precedes the edge computation: the offset is added to both
    // coordinates and the target height is taken from y. With offset 0.25 and height 50 the point
    // (10, 20) becomes (10.25, -29.75).
    float v[8];
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = pixels[2 * i] + offset;
        v[2 * i + 1] = pixels[2 * i + 1] - target_height + offset;
    }
    // The order in which the edge vectors are stored: top, bottom, left, right, with the direction
    // of each one as the vertex pair. Changing the order here would compare a vector with another
    // edge's line.
    const int edges[4][2] = {{0, 1}, {3, 2}, {2, 0}, {1, 3}};
    for (int e = 0; e < 4; ++e) {
        const float ax = v[2 * edges[e][0]], ay = v[2 * edges[e][0] + 1];
        const float bx = v[2 * edges[e][1]], by = v[2 * edges[e][1] + 1];
        const float ex = edge[2 * e], ey = -edge[2 * e + 1]; // the vector, y negated back
        // The nearest point is -vector: on the line through a and b ...
        const float px = -ex, py = -ey;
        // This is the cross product of the edge with the line from a to the point, which is zero
        // when the point lies on the edge's line. Together with the dot product below it fixes the
        // point uniquely, provided a and b differ; for a zero-length edge both products vanish and
        // prove nothing. The tolerance applies to products of lengths, hence its size.
        EXPECT_NEAR((bx - ax) * (py - ay) - (by - ay) * (px - ax), 0, 1e-2f) << "edge " << e << " point on line";
        // ... and the vector is perpendicular to the edge.
        EXPECT_NEAR(ex * (bx - ax) + ey * (by - ay), 0, 1e-2f) << "edge " << e << " perpendicular";
    }
}

TEST_F(K2dFreeRotation, RotatesAboutTheOriginFromTheTopLeftVertex) {
    // The offset is a global of the hardware layer that the transform reads while it runs, so it
    // has to be set before run(). expectEdgeData below must be given the same number.
    g_hw_capabilities.edge_pixel_offset = 0.5f;
    struct Case {
        double angle, origin_x, origin_y;
        Quad want;
        float slope_top, slope_left; // slopes of P0 to P1 and of P2 to P0
    };
    // The centre is the rectangle's top left vertex plus the object's rotation origin, and
    // positive angles turn clockwise on the screen because y points down. At 90 degrees P1 lies
    // (20, 0) from the centre (10, 10) and lands at (10, 30). At 30 degrees P0 lies (-5, -5) from
    // (15, 15), so its x is 15 - 5 * 0.8660 + 5 * 0.5 = 13.17.
    const Case cases[] = {
        // Centre (10, 10): P0 stays.
        {90, 0, 0, {10, 10, 10, 30, 0, 10, 0, 30}, INFINITY, 0},
        // Centre (15, 15).
        {30, 5, 5,
         {13.169873f, 8.169873f, 30.490381f, 18.169873f, 8.169873f, 16.830127f, 25.490381f, 26.830127f},
         0.57735027f, -1.7320508f},
    };
    for (const Case &c : cases) {
        Draw d(0, 100, 50);
        d.setTargetRect(10, 10, 20, 10);
        d.object.config_mask |= K2D_OBJECT_ROTATION;
        d.object.rotation = fx(c.angle);
        d.object.rot_orig_x = fx(c.origin_x);
        d.object.rot_orig_y = fx(c.origin_y);
        ASSERT_EQ(d.run(), 0);
        const std::string what = "angle " + std::to_string(c.angle);
        expectQuad(d.xy_pixels, c.want, 1e-4f, what);
        for (int i = 0; i < 4; ++i) {
            // The normalised quad is taken after the rotation: it is the rotated pixel quad
            // divided by the target size, 100 x 50.
            EXPECT_NEAR(d.xy_normalised[2 * i], c.want[2 * i] / 100, 1e-6f) << what;
            EXPECT_NEAR(d.xy_normalised[2 * i + 1], c.want[2 * i + 1] / 50, 1e-6f) << what;
        }
        expectEdgeData(d.xy_pixels, d.edge, 0.5f, 50);
        // INFINITY in the table only marks a vertical edge. Rounding in the cosine of 90 degrees
        // can leave a tiny run between the two points, so the slope may be huge but finite and of
        // either sign; the check therefore asks for its size alone.
        if (isinf(c.slope_top))
            EXPECT_GT(fabsf(d.edge[8]), 1e5f) << what << ": a vertical edge"; // not checked for finiteness
        else
            EXPECT_NEAR(d.edge[8], c.slope_top, 1e-4f) << what;
        EXPECT_NEAR(d.edge[9], c.slope_left, 1e-4f) << what;
        // A rotated object clips to its own scissor rectangle (here none:
        // the whole target).
        expectRect(d.clip, {0, 0, 100, 50}, what);
    }
}

TEST_F(K2dFreeRotation, EdgeDataOfAnAxisAlignedQuad) {
    // No rotation angle: the edges are the quad's sides, moved by the
    // offset and up by the target height.
    g_hw_capabilities.edge_pixel_offset = 0.25f;
    Draw d(0, 100, 50);
    d.setTargetRect(10, 20, 30, 10);
    d.object.config_mask |= K2D_OBJECT_ROTATION;
    ASSERT_EQ(d.run(), 0);
    // Moved vertices: x + 0.25, y - 50 + 0.25: top y -29.75, bottom -19.75,
    // left x 10.25, right 40.25.
    const float want[8] = {0, -29.75f, 0, -19.75f, -10.25f, 0, -40.25f, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(d.edge[i], want[i], 1e-5f) << "value " << i;
    EXPECT_EQ(d.edge[8], 0.0f);
    EXPECT_TRUE(isinf(d.edge[9])) << d.edge[9]; // the left edge is vertical
    float out[2];
    getDistfromOriginXY(out, 1, 1, 1, 1); // a zero-length edge
    // Two equal points define no line, so at least one of the two results is infinite or not a
    // number. Code that uses such a vector cannot count on finite values.
    EXPECT_FALSE(isfinite(out[0]) && isfinite(out[1]));
}

// ---- filter mode ----------------------------------------------------------------

TEST_F(K2dFilterMode, FromTheScaleAlongTheSourceAxes) {
    struct Case {
        uint32_t source_w, source_h;
        int32_t target_w, target_h;
        uint32_t config;
        uint32_t mode;
    };
    // Mode 1 stands for an unchanged size and 2 for a mixture or a mild shrink. Mode 3 needs both
    // sides to shrink and at least one of them to less than half; mode 4 needs both to grow, with
    // one at 2.5 times in these rows. The pair 150 x 400 and 150 x 399 shows the rule: a single
    // pixel less on the second side turns 2 into 3.
    const Case cases[] = {
        {400, 400, 100, 100, 0, 3},  // shrinks to a quarter
        {400, 400, 1000, 1000, 0, 4}, // grows 2.5 times
        {400, 400, 400, 400, 0, 1},  // same size
        {400, 400, 300, 300, 0, 2},  // shrinks a little
        {400, 400, 150, 400, 0, 2},  // one side shrinks to less than half, the other stays
        {400, 400, 150, 399, 0, 3},  // both shrink, one to less than half
        {400, 200, 200, 400, 0, 2},  // one side grows, one shrinks
        // A 90 or 270-degree target measures its sides the other way round.
        {400, 200, 200, 400, K2D_TARGET_ROTATE_90, 1},
        {400, 200, 200, 400, K2D_TARGET_ROTATE_270, 1},
        {400, 200, 200, 400, K2D_TARGET_ROTATE_180, 2},
        {400, 200, 400, 200, K2D_TARGET_ROTATE_180, 1},
        {100, 100, 900, 50, K2D_TARGET_ROTATE_90, 2}, // measured 50 x 900: one side shrinks, one grows
        {100, 50, 120, 250, K2D_TARGET_ROTATE_90, 4}, // measured 250 x 120: both grow, one 2.5 times
    };
    for (const Case &c : cases) {
        // No target rectangle is set, so the object fills the target and the target's size is the
        // drawn size. Likewise no source rectangle is set, so the source's full size is the other
        // half of the scale.
        Draw d(0, c.target_w, c.target_h);
        d.setSource(c.source_w, c.source_h);
        d.params.target_config = c.config;
        ASSERT_EQ(d.run(), 0);
        EXPECT_EQ(d.filter, c.mode)
            << c.source_w << "x" << c.source_h << " into " << c.target_w << "x" << c.target_h << " config "
            << c.config;
    }
}

// ---- the other draw kinds -----------------------------------------------------

TEST_F(K2dDrawKinds, StretchQuadsOverTwiceTheRectangle) {
    // A stretch makes a quad of twice the width and height and leaves it to the clip to cut it to
    // the rectangle. The device positions divide by twice the target size, so the pixel x 200
    // gives 2 * 200 / 200 - 1 = 1; the normalised positions divide by the plain size and reach 2.
    Draw d(1, 100, 50);
    d.setSource(200, 100);
    ASSERT_EQ(d.run(), 0);
    expectQuad(d.uv, {0, 0, 2, 0, 0, 2, 2, 2}, 0, "texture coordinates");
    expectQuad(d.xy_normalised, {0, 0, 2, 0, 0, 2, 2, 2}, 0, "normalised");
    expectQuad(d.xy_pixels, {0, 0, 200, 0, 0, 100, 200, 100}, 0, "pixels");
    expectQuad(d.xy, {-1, 1, 1, 1, -1, -1, 1, -1}, 0, "device positions over doubled divisors");
    expectRect(d.clip, {0, 0, 100, 50}, "clip");
    // A stretch sets no constants.
    EXPECT_TRUE(allUnset(d.device_constants, 8));
    EXPECT_TRUE(allUnset(d.uv_constants, 8));

    // Only the sizes double, not the origins. The source's right edge is 20 + 2 * 40 = 100 of 200
    // texels, or 0.5, and its bottom is 10 + 2 * 30 = 70 of 100, or 0.7. The target's right edge
    // is 10 + 2 * 20 = 50 pixels, which is 0.5 normalised and 2 * 50 / 200 - 1 = -0.5 as a device
    // position.
    Draw r(1, 100, 50);
    r.setSource(200, 100);
    r.object.config_mask |= K2D_OBJECT_SOURCE_RECT;
    r.object.source_rect = fxRect(20, 10, 40, 30);
    r.setTargetRect(10, 10, 20, 10);
    r.params.target_config = K2D_TARGET_ROTATE_90; // a stretch ignores the target rotation
    ASSERT_EQ(r.run(), 0);
    expectQuad(r.uv, {0.1f, 0.1f, 0.5f, 0.1f, 0.1f, 0.7f, 0.5f, 0.7f}, 1e-6f, "texture coordinates");
    expectQuad(r.xy_normalised, {0.1f, 0.2f, 0.5f, 0.2f, 0.1f, 0.6f, 0.5f, 0.6f}, 1e-6f, "normalised");
    expectQuad(r.xy_pixels, {10, 10, 50, 10, 10, 30, 50, 30}, 0, "pixels");
    expectQuad(r.xy, {-0.9f, 0.8f, -0.5f, 0.8f, -0.9f, 0.4f, -0.5f, 0.4f}, 1e-6f, "device positions");
    expectRect(r.clip, {10, 10, 20, 10}, "clip: the target rectangle, not rotated");

    // No source: the fixed stretch quad.
    float quad[8];
    const float rect[4] = {5, 5, 10, 10};
    // With a width of 0 there is nothing to divide by, so the rectangle is ignored and the quad
    // runs from 0 to 2 on both axes. This is a success and not a refusal.
    EXPECT_EQ(k2d_util_compute_uv_for_stretch(quad, rect, 0, 100), 0);
    expectQuad(quad, {0, 0, 2, 0, 0, 2, 2, 2}, 0, "no width");
}

TEST_F(K2dDrawKinds, HalfSizeConstantsAndNoFreeRotation) {
    g_hw_capabilities.edge_pixel_offset = 0;
    // These kinds divide by twice the target size without doubling the rectangle, so a full-target
    // quad ends at device position 2 * 100 / 200 - 1 = 0 and fills the top left quarter. The
    // device constants describe that same quarter.
    for (int32_t kind : {2, 4, 5}) {
        Draw d(kind, 100, 50);
        d.object.config_mask |= K2D_OBJECT_ROTATION;
        d.object.rotation = fx(30);
        ASSERT_EQ(d.run(), 0) << kind;
        const std::string what = "kind " + std::to_string(kind);
        expectQuad(d.device_constants, {-1, 1, 0, 1, -1, 0, 0, 0}, 0, what);
        expectQuad(d.uv_constants, {0, 0, 1, 0, 0, 1, 1, 1}, 0, what);
        expectQuad(d.xy_pixels, {0, 0, 100, 0, 0, 50, 100, 50}, 0, what + ": not rotated");
        expectQuad(d.xy_normalised, {0, 0, 1, 0, 0, 1, 1, 1}, 0, what);
        expectQuad(d.xy, {-1, 1, 0, 1, -1, 0, 0, 0}, 0, what + ": doubled divisors");
        // The edge data is still made from the unrotated quad.
        EXPECT_NEAR(d.edge[1], -50, 1e-5f) << what;
        // The clip comes from the target rectangle even with bit 0x20.
        expectRect(d.clip, {0, 0, 100, 50}, what);
    }
}

TEST_F(K2dDrawKinds, KindsAboveFiveConvertTheCallersPositionsOnly) {
    Draw d(6, 100, 50);
    const float pixels[8] = {0, 0, 50, 0, 0, 25, 50, 25};
    // For these kinds xy is input as well as output: the pixel positions in it are copied to
    // xy_pixels and then replaced by device positions. They must be stored after the constructor
    // has run, since it fills the array with kUnset.
    memcpy(d.xy, pixels, sizeof pixels);
    // With bit 0x40 the final clip reads the (empty) intermediate clip.
    d.object.config_mask |= K2D_OBJECT_SCISSOR_RECT;
    d.scissor = {10, 10, 20, 20};
    ASSERT_EQ(d.run(), 0);
    expectQuad(d.xy_pixels, {0, 0, 50, 0, 0, 25, 50, 25}, 0, "pixels");
    expectQuad(d.xy, {-1, 1, 0, 1, -1, 0, 0, 0}, 0, "device positions");
    EXPECT_TRUE(allUnset(d.uv, 8));
    EXPECT_TRUE(allUnset(d.xy_normalised, 8));
    expectRect(d.clip, {0, 0, 100, 50}, "empty intersection: the whole target");
    EXPECT_EQ(k2dtest::k2dLogCount("Scissor_RECT from the APP resulted in CLIP-W:0 CLIP-H:0 "), 1u);

    // Without bit 0x40 the clip is the whole target, silently.
    vrltest_log_clear();
    Draw plain(7, 100, 50);
    memcpy(plain.xy, pixels, sizeof pixels);
    ASSERT_EQ(plain.run(), 0);
    expectRect(plain.clip, {0, 0, 100, 50}, "no clip");
    EXPECT_EQ(k2dtest::k2dLogLines(), 0u);
}

// ---- clipping -------------------------------------------------------------------

TEST_F(K2dClipRect, IntersectionNeverNegativeNorWrapped) {
    struct Case {
        const char *what;
        K2D_RECT a, b, want;
    };
    // On each axis the result starts at the later start and ends at the earlier end, with a size
    // of at least 0. In "overlapping", x runs from 5 to 10 and y from 6 to 10, giving 5 x 4. In
    // the last row the earlier end is 2 * INT32_MAX - 10, which 32 bits cannot hold; less the
    // start INT32_MAX - 5 the width is INT32_MAX - 5, so the ends need wider arithmetic.
    const Case cases[] = {
        {"disjoint", {0, 0, 10, 10}, {20, 30, 5, 5}, {20, 30, 0, 0}},
        {"disjoint, b first", {20, 30, 5, 5}, {0, 0, 10, 10}, {20, 30, 0, 0}},
        {"touching", {0, 0, 10, 10}, {10, 10, 5, 5}, {10, 10, 0, 0}},
        {"overlapping", {0, 0, 10, 10}, {5, 6, 10, 10}, {5, 6, 5, 4}},
        {"b inside a", {0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"a inside b", {10, 20, 30, 40}, {0, 0, 100, 100}, {10, 20, 30, 40}},
        {"same start: b's size", {5, 5, 10, 10}, {5, 5, 3, 4}, {5, 5, 3, 4}},
        {"same start, b larger", {5, 5, 3, 4}, {5, 5, 10, 10}, {5, 5, 3, 4}},
        {"negative size of the later", {0, 0, 100, 100}, {10, 10, -5, -5}, {10, 10, 0, 0}},
        {"negative size of the earlier", {0, 0, -50, -50}, {10, 10, 5, 5}, {10, 10, 0, 0}},
        {"zero size", {0, 0, 100, 100}, {10, 10, 0, 5}, {10, 10, 0, 5}},
        {"negative starts", {-10, -20, 30, 40}, {0, 0, 100, 100}, {0, 0, 20, 20}},
        {"ends past 32 bits", {INT32_MAX - 10, INT32_MAX - 10, 100, 100}, {INT32_MAX - 5, INT32_MAX - 5, 1, 2},
         {INT32_MAX - 5, INT32_MAX - 5, 1, 2}},
        {"ends past 32 bits, partial", {INT32_MAX - 10, 0, INT32_MAX, 1}, {INT32_MAX - 5, 0, INT32_MAX, 1},
         {INT32_MAX - 5, 0, INT32_MAX - 5, 1}},
    };
    for (const Case &c : cases) {
        K2D_RECT out = {-7, -7, -7, -7};
        EXPECT_EQ(k2d_util_get_clip_rect(&c.a, &c.b, &out), 0);
        expectRect(out, c.want, c.what);
    }
}

TEST_F(K2dClipRegion, UsesTheRectanglesAsFlagged) {
    const K2D_RECT a = {-10, 10, 50, 100};
    const K2D_RECT b = {20, -5, 200, 30};
    struct Case {
        int use_a, use_b;
        K2D_RECT want;
    };
    // Without a flag the 100 x 50 target takes the place of that rectangle. Rectangle a spans x
    // from -10 to 40 and y from 10 to 110, so alone it is cut to (0, 10, 40, 40). With b, which
    // spans x from 20 to 220 and y from -5 to 25, the common part is x 20 to 40 and y 10 to 25.
    const Case cases[] = {
        {0, 0, {0, 0, 100, 50}},
        {1, 0, {0, 10, 40, 40}},
        {0, 1, {20, 0, 80, 25}},
        {1, 1, {20, 10, 20, 15}}, // a with b, as it is
    };
    for (const Case &c : cases) {
        K2D_RECT out;
        EXPECT_EQ(k2d_util_get_clip_region(c.use_a, c.use_b, &a, &b, 100, 50, &out), 0);
        expectRect(out, c.want, "use " + std::to_string(c.use_a) + std::to_string(c.use_b));
    }
}

// An empty clip is not passed on as empty: the transform logs one message, falls back to the whole
// target and reports success. A caller therefore cannot hide an object by moving the scissor off
// the target.
TEST_F(K2dTransformClip, ScissorMissingTheTargetGivesTheWholeTarget) {
    Draw d(0, 100, 50);
    d.object.config_mask |= K2D_OBJECT_SCISSOR_RECT;
    d.object.scissor_rect = {0, 0, 100, 50};
    d.scissor = {200, 200, 10, 10};
    ASSERT_EQ(d.run(), 0);
    expectRect(d.clip, {0, 0, 100, 50}, "clip");
    EXPECT_EQ(k2dtest::k2dLogCount("Scissor_RECT from the APP resulted in CLIP-W:0 CLIP-H:0 "), 1u);
}

TEST_F(K2dTransformClip, ScissorsIntersectWithinTheTarget) {
    struct Case {
        const char *what;
        uint32_t mask;
        K2D_RECT object_scissor, target_scissor, want;
    };
    const uint32_t S = K2D_OBJECT_SCISSOR_RECT;
    const uint32_t ROT = K2D_OBJECT_ROTATION;
    // The target's bounds count as a further rectangle in each intersection. In the first row x is
    // the overlap of 10 to 60 and 30 to 130, and y that of 5 to 35 and 0 to 20, giving (30, 5, 30,
    // 15). In "rotated, beyond the target" the two scissors share x from 50 to 240, which the
    // target cuts at 100.
    const Case cases[] = {
        {"both scissors", S, {10, 5, 50, 30}, {30, 0, 100, 20}, {30, 5, 30, 15}},
        {"target scissor only", S, {0, 0, 1000, 1000}, {-10, -10, 40, 30}, {0, 0, 30, 20}},
        // A rotated object's own scissor is taken unchanged; with the target
        // scissor their intersection still stays within the target.
        {"rotated, beyond the target", S | ROT, {40, 0, 200, 200}, {50, 10, 300, 300}, {50, 10, 50, 40}},
        {"rotated, before the target", S | ROT, {-100, -100, 300, 300}, {-50, -50, 100, 100}, {0, 0, 50, 50}},
        {"rotated, no target scissor", S | ROT, {-100, -100, 300, 300}, {0, 0, 0, 0}, {0, 0, 100, 50}},
    };
    for (const Case &c : cases) {
        Draw d(0, 100, 50);
        // For the rotated rows the mask bit alone selects the other clip path; the angle stays 0,
        // since the clip does not depend on it here.
        d.object.config_mask |= c.mask;
        d.object.scissor_rect = c.object_scissor;
        d.scissor = c.target_scissor;
        ASSERT_EQ(d.run(), 0) << c.what;
        expectRect(d.clip, c.want, c.what);
    }
    EXPECT_EQ(k2dtest::k2dLogLines(), 0u);
}

TEST_F(K2dSourceClip, SourceRectangleWithinTheSourceSurface) {
    K2D_OBJECT_STR object = {};
    K2D_RECT out = {-7, -7, -7, -7};
    // A null source is a valid argument and yields an empty rectangle, unlike a null object or a
    // null output, which are refused further down.
    EXPECT_EQ(k2d_util_get_source_clip_for_2d(nullptr, &object, &out), 0);
    expectRect(out, {0, 0, 0, 0}, "no source");

    k2d_surface_rec source = {};
    source.width = 100;
    source.height = 50;
    EXPECT_EQ(k2d_util_get_source_clip_for_2d(&source, &object, &out), 0);
    expectRect(out, {0, 0, 100, 50}, "whole source");

    object.config_mask = K2D_OBJECT_SOURCE_RECT;
    object.source_rect = fxRect(90.75, 40.5, 20, 20);
    EXPECT_EQ(k2d_util_get_source_clip_for_2d(&source, &object, &out), 0);
    // The 16.16 origin (90.75, 40.5) loses its fraction and becomes (90, 40). The 20 x 20
    // rectangle would then end at (110, 60), so the 100 x 50 surface leaves 10 x 10 of it.
    expectRect(out, {90, 40, 10, 10}, "truncated and clipped");

    EXPECT_EQ(k2d_util_get_source_clip_for_2d(&source, nullptr, &out), K2D_STATUS_INVALID_PARAM);
    EXPECT_EQ(k2d_util_get_source_clip_for_2d(&source, &object, nullptr), K2D_STATUS_INVALID_PARAM);
    EXPECT_EQ(k2dtest::k2dLogCount("Error K2D_STATUS_INVALID_PARAM"), 2u);
}

// ---- refusals -------------------------------------------------------------------

TEST_F(K2dRefusals, StatusThreeWithTheMessageAndNothingWritten) {
    struct Case {
        const char *what;
        // Each row spoils one part of a Draw that would otherwise succeed. The lambdas capture
        // nothing, which lets them convert to this plain function pointer; a capturing one would
        // not compile here.
        void (*prepare)(Draw &);
        std::string message;
    };
    // The messages print the mask in decimal: 0x200 with the target rectangle bit 0x10 is 512 + 16
    // = 528. They must match the library's text down to the trailing space, so a change of wording
    // there has to be made here too.
    const Case cases[] = {
        {"mask bit 0x200", [](Draw &d) { d.object.config_mask = 0x200 | K2D_OBJECT_TARGET_RECT; },
         "Error K2D_STATUS_INVALID_PARAM, k2d_object->config_mask=528 is not yet implemented "},
        {"mask bit 0x10000", [](Draw &d) { d.object.config_mask = 0x10000; },
         "Error K2D_STATUS_INVALID_PARAM, k2d_object->config_mask=65536 is not yet implemented "},
        {"target width 0", [](Draw &d) { d.params.target_width = 0; },
         "Error K2D_STATUS_INVALID_PARAM, target_width=0, target_height=50 "},
        {"target height 0", [](Draw &d) { d.params.target_height = 0; },
         "Error K2D_STATUS_INVALID_PARAM, target_width=100, target_height=0 "},
        {"no clip array", [](Draw &d) { d.params.clip_rect = nullptr; }, "Error K2D_STATUS_INVALID_PARAM"},
        {"no texture array", [](Draw &d) { d.params.uv = nullptr; }, "Error K2D_STATUS_INVALID_PARAM"},
        {"no edge array for a rotation",
         [](Draw &d) {
             // The edge array is required only because the rotation bit is set; both lines are
             // needed for the refusal to be about the edge data.
             d.object.config_mask = K2D_OBJECT_ROTATION;
             d.params.edge_data = nullptr;
         },
         "Error K2D_STATUS_INVALID_PARAM"},
        {"no target scissor for bit 0x40",
         [](Draw &d) {
             d.object.config_mask = K2D_OBJECT_SCISSOR_RECT;
             d.params.target_scissor = nullptr;
         },
         "Error K2D_STATUS_INVALID_PARAM"},
        {"no object", [](Draw &d) { d.params.object = nullptr; }, "Error K2D_STATUS_INVALID_PARAM"},
    };
    for (const Case &c : cases) {
        // Emptied for each row, because the counts of one message and one line in total are meant
        // for a single refused call.
        vrltest_log_clear();
        Draw d(0, 100, 50);
        c.prepare(d);
        EXPECT_EQ(d.run(), K2D_STATUS_INVALID_PARAM) << c.what;
        EXPECT_EQ(k2dtest::k2dLogCount(c.message), 1u) << c.what;
        EXPECT_EQ(k2dtest::k2dLogLines(), 1u) << c.what;
        // Checks the Draw's own arrays and not the pointers in params, one of which may be null in
        // this row. All arguments must be checked before the first write, or a late refusal would
        // leave some of these changed.
        for (const float *a : {d.xy, d.uv, d.uv_normalised, d.xy_normalised, d.xy_pixels, d.uv_pixels,
                               d.device_constants, d.uv_constants})
            EXPECT_TRUE(allUnset(a, 8)) << c.what;
        EXPECT_TRUE(allUnset(d.edge, 10)) << c.what;
        expectRect(d.clip, {-7, -7, -7, -7}, c.what);
        EXPECT_EQ(d.filter, 99u) << c.what;
    }
    EXPECT_EQ(k2d_util_transform(nullptr), K2D_STATUS_INVALID_PARAM);
}

TEST_F(K2dRefusals, NullClipAndTextureArguments) {
    K2D_RECT a = {0, 0, 1, 1}, b = {0, 0, 2, 2}, out = {-7, -7, -7, -7};
    EXPECT_EQ(k2d_util_get_clip_region(1, 1, nullptr, &b, 10, 10, &out), K2D_STATUS_INVALID_PARAM);
    // Both rectangles must be given even when the flags say that neither is used: a null pointer
    // is refused although use_a and use_b are 0.
    EXPECT_EQ(k2d_util_get_clip_region(0, 0, &a, nullptr, 10, 10, &out), K2D_STATUS_INVALID_PARAM);
    EXPECT_EQ(k2d_util_get_clip_region(0, 0, &a, &b, 10, 10, nullptr), K2D_STATUS_INVALID_PARAM);
    expectRect(out, {-7, -7, -7, -7}, "untouched");
    using k2dtest::hex;
    const std::string prefix = "Error K2D_STATUS_INVALID_PARAM, target_scissor=";
    // Null pointers are printed as 0x0 and the others by address, so each of the three calls
    // leaves its own message and can be counted separately.
    EXPECT_EQ(k2dtest::k2dLogCount(prefix + "0x0, source_scissor=" + hex(&b) + ", intersecting_scissor=" + hex(&out) +
                                   " "),
              1u);
    EXPECT_EQ(k2dtest::k2dLogCount(prefix + hex(&a) + ", source_scissor=0x0, intersecting_scissor=" + hex(&out) +
                                   " "),
              1u);
    EXPECT_EQ(k2dtest::k2dLogCount(prefix + hex(&a) + ", source_scissor=" + hex(&b) + ", intersecting_scissor=0x0 "),
              1u);

    float uv[8], pixels[8], alt[8];
    // Only uv is preset, as it is the one output checked after the refusals; pixels and alt are
    // handed over uninitialised and never read here.
    std::fill(uv, uv + 8, kUnset);
    const float rect[4] = {0, 0, 1, 1};
    EXPECT_EQ(k2d_util_compute_uv(nullptr, alt, 1, 1, 0, rect, 1, 1, pixels), K2D_STATUS_INVALID_PARAM);
    EXPECT_EQ(k2d_util_compute_uv(uv, alt, 1, 1, 0, nullptr, 1, 1, pixels), K2D_STATUS_INVALID_PARAM);
    EXPECT_TRUE(allUnset(uv, 8));
    EXPECT_EQ(k2dtest::k2dLogCount("Error K2D_STATUS_INVALID_PARAM, uv_coords=0x0, source_rect=" + hex(rect) + " "), 1u);
    EXPECT_EQ(k2dtest::k2dLogCount("Error K2D_STATUS_INVALID_PARAM, uv_coords=" + hex(uv) + ", source_rect=0x0 "), 1u);
}

// ---- colours and planes ---------------------------------------------------------

TEST_F(K2dGlobalAlpha, LimitedTo255Over255) {
    // The value is limited to 255 before it is divided by 255, so the result stays within 0 to 1;
    // 51 / 255 is 0.2.
    EXPECT_EQ(k2d_util_compute_global_alpha(300), 1.0f);
    EXPECT_EQ(k2d_util_compute_global_alpha(255), 1.0f);
    EXPECT_EQ(k2d_util_compute_global_alpha(0), 0.0f);
    EXPECT_FLOAT_EQ(k2d_util_compute_global_alpha(51), 0.2f);
    EXPECT_EQ(k2d_util_compute_global_alpha(0xFFFFFFFFu), 1.0f); // -1 read as unsigned
}

TEST_F(K2dPlanes, CountByFormatCode) {
    // Only the lowest byte of the code decides, so 0x1000A9 counts like 0xA9. The rows hold the
    // values on both sides of each change: 0x95 and 0x96 from one plane to two, 0xA9 and 0xAA from
    // two to three, and 0xBE as a single-plane code between three-plane neighbours.
    const std::pair<uint32_t, int> cases[] = {
        {0x00, 1}, {0x10, 1}, {0x95, 1}, {0x96, 2}, {0xA0, 2}, {0xA9, 2}, {0xAA, 3}, {0xBD, 3},
        {0xBE, 1}, {0xBF, 3}, {0xFF, 3}, {0x1000A9, 2}, {0x1234AA, 3}, {0xFFFFFF10u, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(k2d_util_get_numofplanes(c.first), c.second) << std::hex << c.first;
}

TEST_F(K2dPlanes, SizesOfTheChromaPlanesOnOddSizes) {
    struct Case {
        uint32_t format;
        k2d_plane_size p1, p2;
    };
    const k2d_plane_size kept = {111, 222};
    // From a first plane of 7 x 5, halving and quartering round down: 7 / 2 = 3, 5 / 2 = 2 and 7 /
    // 4 = 1. The odd sizes make a change to rounding up visible, which 8 x 4 would hide. Where
    // only p1 is given a size, the format's third entry is left untouched.
    const Case cases[] = {
        {0x97, {3, 5}, kept},  {0xA1, {3, 5}, kept},  {0x98, {3, 2}, kept},   {0xA2, {3, 2}, kept},
        {0xAB, {1, 5}, {1, 5}}, {0xAC, {3, 2}, {3, 2}}, {0xAD, {3, 2}, {3, 2}}, {0xAE, {3, 5}, {3, 5}},
        {0xAF, {7, 5}, {7, 5}}, {0x100AC, {3, 2}, {3, 2}},
        // Other formats leave planes 1 and 2 as they were.
        {0x96, kept, kept},    {0xAA, kept, kept},    {0x10, kept, kept},
    };
    for (const Case &c : cases) {
        // The first entry is input and has to hold the image size before the call; it comes back
        // unchanged. The marker sizes in the other two show whether they were written.
        k2d_plane_size planes[3] = {{7, 5}, kept, kept};
        k2d_util_get_width_and_height(c.format, planes);
        EXPECT_EQ(planes[0].width, 7u);
        EXPECT_EQ(planes[0].height, 5u);
        EXPECT_EQ(planes[1].width, c.p1.width) << std::hex << c.format;
        EXPECT_EQ(planes[1].height, c.p1.height) << std::hex << c.format;
        EXPECT_EQ(planes[2].width, c.p2.width) << std::hex << c.format;
        EXPECT_EQ(planes[2].height, c.p2.height) << std::hex << c.format;
    }
}

// ---- the library's records ------------------------------------------------------

TEST_F(K2dRecords, DumpSettingsAndDrawContextId) {
    k2d_vrl_setdrawcontextid(42);
    EXPECT_EQ(k2d_vrl_getdrawcontextid(), 42u);

    // The counters start from nonzero values so that the zeros checked at the end prove a reset;
    // new settings restart the counting for all three kinds of dump.
    g_k2d_panel_settings.ibdump_count = 5;
    g_k2d_panel_settings.targetframedump_count = 6;
    g_k2d_panel_settings.sourceframedump_count = 7;
    k2d_panel_settings_rec settings = {};
    settings.enableDynamicDump = 1;
    // The three values are the capture switch, the number of dumps and the stop flag. A number of
    // 0 is replaced by the default of 12, here and for the source frames, while the 3 of the
    // target frames is kept even though its capture is off.
    settings.ibdump = {1, 0, 1};
    settings.targetframedump = {0, 3, 0};
    settings.sourceframedump = {1, 0, 0};
    settings.ibdump_count = 99; // not read
    k2d_config_set_panel_settings(&settings);
    const k2d_panel_settings_rec &s = g_k2d_panel_settings;
    EXPECT_EQ(s.enableDynamicDump, 1u);
    EXPECT_EQ(s.ibdump.enableDumpCapture, 1u);
    EXPECT_EQ(s.ibdump.numberofdumps, 12u);
    EXPECT_EQ(s.ibdump.stopafternumberofdumps, 1u);
    EXPECT_EQ(s.targetframedump.enableDumpCapture, 0u);
    EXPECT_EQ(s.targetframedump.numberofdumps, 3u);
    EXPECT_EQ(s.sourceframedump.numberofdumps, 12u);
    EXPECT_EQ(s.ibdump_count, 0u);
    EXPECT_EQ(s.targetframedump_count, 0u);
    EXPECT_EQ(s.sourceframedump_count, 0u);
}

} // namespace
